/*
 * Divides sleeps by a thousand and multiplies elapsed time by the same factor, so waits and clock
 * readings stay in proportion.
 */
#include "FastPacer.h"

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace testsupport {

FastPacer::FastPacer() : m_start(QDateTime::currentDateTimeUtc())
{
    m_elapsed.start();
}

QCoro::Task<> FastPacer::sleep(std::chrono::milliseconds duration)
{
    if (duration == 1s) {
        ++retrySteps;
        if (onRetryStep)
            onRetryStep(retrySteps);
    }
    // Integer division: one second becomes 1 ms, anything below it becomes 0.
    co_await QCoro::sleepFor(duration / 1000);
}

QDateTime FastPacer::now() const
{
    return m_start.addMSecs(m_elapsed.elapsed() * 1000);
}

} // namespace testsupport
