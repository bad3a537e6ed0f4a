#include "BackgroundWork.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

using namespace std::chrono_literals;

// What the application object's destruction waits for at most when main did not join earlier.
constexpr auto lateJoinLimit = 2s;

std::mutex instanceMutex;
BackgroundWork* current = nullptr;

} // namespace

BackgroundWork::BackgroundWork()
{
    const int cores = std::max(1, QThread::idealThreadCount());
    const auto make = [this](Lane lane, const char* name, int threads) {
        auto* pool = new QThreadPool;
        pool->setObjectName(QString::fromLatin1(name));
        pool->setMaxThreadCount(threads);
        m_pools[static_cast<int>(lane)] = pool;
    };
    // Each verification holds one hashing thread; its reader is a thread of the job's own.
    make(Lane::hashing, "hashing", cores);
    make(Lane::installation, "installation", 4);
    // One keyring call at a time: two saves never interleave their update-then-add steps.
    make(Lane::keyring, "keyring", 1);
    make(Lane::lookups, "lookups", 4);
    make(Lane::pictures, "pictures", cores);
    // The installation is what the user waits for.
    m_pools[static_cast<int>(Lane::installation)]->setThreadPriority(QThread::HighPriority);
}

BackgroundWork::~BackgroundWork()
{
    // Reached only after a join that succeeded: every pool is idle and without threads.
    if (!m_abandoned)
        qDeleteAll(std::begin(m_pools), std::end(m_pools));
}

BackgroundWork& BackgroundWork::instance()
{
    std::lock_guard lock(instanceMutex);
    if (!current) {
        current = new BackgroundWork;
        if (auto* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] {
                std::lock_guard lock(instanceMutex);
                if (current)
                    current->requestStop();
            });
        // Whoever did not join earlier joins while the application object goes; an owner whose
        // threads did not all end is left behind rather than destroyed under them.
        qAddPostRoutine([] {
            BackgroundWork* owner = nullptr;
            {
                std::lock_guard lock(instanceMutex);
                owner = std::exchange(current, nullptr);
            }
            if (owner && owner->stopAndJoin(lateJoinLimit))
                delete owner;
        });
    }
    return *current;
}

QThreadPool& BackgroundWork::pool(Lane lane)
{
    return *m_pools[static_cast<int>(lane)];
}

bool BackgroundWork::stopAndJoin(std::chrono::milliseconds limit)
{
    requestStop();
    const QDeadlineTimer deadline(limit);
    bool joined = true;
    for (QThreadPool* pool : m_pools) {
        // waitForDone ends the pool's threads, idle ones included, once its jobs have returned.
        if (!pool->waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime()))))
            joined = false;
    }
    // A thread still runs in a pool: it is never destroyed under that thread.
    m_abandoned = m_abandoned || !joined;
    return joined;
}

int BackgroundWork::joinBeforeExit(int status, std::chrono::milliseconds limit)
{
    if (instance().stopAndJoin(limit))
        return status;
    qWarning("A background task did not end in time; the program ends without waiting for it.");
    std::fflush(nullptr);
    std::_Exit(status);
}

int BackgroundWork::activeThreadCount() const
{
    int threads = 0;
    for (const QThreadPool* pool : m_pools)
        threads += pool->activeThreadCount();
    return threads;
}

} // namespace platform
