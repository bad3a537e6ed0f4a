#pragma once
// The clock and the sleeps of ResumableDownloader: its polling period, its retry waits and its
// speed windows all go through one of these. The program uses this class as it is (the real
// clock, timers on the calling thread's event loop); tests derive from it to run hours of retry
// waits in seconds. Used on the main thread only.

#include <QCoroTask>
#include <QDateTime>
#include <chrono>

class DownloadPacer
{
public:
    virtual ~DownloadPacer();

    // Resumes the awaiting coroutine after `duration` without blocking the thread.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration);
    // The wall-clock time.
    virtual QDateTime now() const;
    // How long curl may receive less than its speed limit before it gives up on a run.
    virtual std::chrono::seconds stallLimit() const;
};
