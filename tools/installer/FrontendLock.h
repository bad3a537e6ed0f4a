#pragma once
// The package database's front-end lock, taken the way apt takes it: an fcntl write lock on
// <admindir>/lock-frontend. Whoever holds it (apt, a software centre, unattended upgrades, a dpkg
// run by hand) is the one package manager at work; dpkg started with DPKG_FRONTEND_LOCKED=1 by the
// holder takes only the database lock beneath it. The lock ends when the holder closes it or ends.

#include <chrono>
#include <functional>
#include <string>

class FrontendLock
{
public:
    enum class Outcome {
        held,        // this process holds the lock
        timedOut,    // another process held it for the whole wait
        unavailable, // the lock file cannot be opened (not permitted): dpkg decides for itself
    };

    FrontendLock() = default;
    FrontendLock(const FrontendLock&) = delete;
    FrontendLock& operator=(const FrontendLock&) = delete;
    ~FrontendLock();

    // Takes the lock of the package database in `adminFolder`, waiting while another process holds
    // it, at most `limit`; `onFirstWait` runs once when the first try finds it held. `error` says
    // why the file could not be opened (unavailable).
    Outcome take(const std::string& adminFolder, std::chrono::milliseconds limit,
                 const std::function<void()>& onFirstWait, std::string& error);

private:
    int m_fd = -1;
};
