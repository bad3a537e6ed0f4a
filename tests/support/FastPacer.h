#pragma once
// The downloader's clock and sleeps, a thousand times faster: a one-second retry step takes a
// millisecond and the clock that measures speed windows advances to match, so a hundred
// unproductive attempts take seconds. Main thread only, like the downloader.

#include "DownloadPacer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <functional>

namespace testsupport {

class FastPacer : public DownloadPacer
{
public:
    FastPacer();

    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    QDateTime now() const override;

    int retrySteps = 0;                   // one-second steps of the retry waits so far
    std::function<void(int)> onRetryStep; // called with the number of steps so far, before sleeping

private:
    QDateTime m_start;
    QElapsedTimer m_elapsed;
};

} // namespace testsupport
