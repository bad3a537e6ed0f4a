#pragma once
// An exclusive advisory lock on a small file, taken without waiting. It excludes every other
// holder of the same lock file: another FileLock in this process, another copy of the program,
// and a child process that inherited the lock (see inheritInChild). Not thread-safe; a FileLock
// belongs to the thread that took it.

#include <QString>
#include <expected>

namespace platform {

class FileLock
{
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Closes the lock file. The lock itself ends only when no child that inherited it still runs.
    ~FileLock();

    // Creates the lock file when missing and locks it. Fails at once, with `busyMessage`, when
    // someone else holds it, or with the operating system's text when the file cannot be opened.
    static std::expected<FileLock, QString> tryLock(const QString& path, const QString& busyMessage);

    bool isLocked() const { return m_fd >= 0; }

    // Makes a child process started from this thread keep the lock for as long as it runs.
    // Only async-signal-safe calls: meant for a child-process modifier between fork and exec.
    void inheritInChild() const;

    // Removes the lock file and ends the lock. Only for when no child holding it runs any more:
    // a child still running would otherwise keep writing under a lock nobody can see.
    void unlockAndRemove();

private:
    explicit FileLock(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    QString m_path;
};

} // namespace platform
