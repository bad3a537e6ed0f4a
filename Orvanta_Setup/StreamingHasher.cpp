#include "StreamingHasher.h"

#include "DownloadCheckpoint.h"
#include "OpenFileReader.h"
#include "ThreadPriority.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr qint64 chunkSize = 1'048'576;
// How long the thread waits when it has caught up with the transfer: far below the time a
// transfer takes to write what would be worth a read, far above a busy loop.
constexpr auto catchUpWait = 50ms;
constexpr auto progressPeriod = 50ms;
constexpr auto blockSize = static_cast<qint64>(Sha256State::blockSize);

Q_LOGGING_CATEGORY(hashing, "orvanta.hashing")

} // namespace

struct StreamingHasher::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool finishing = false;
    bool ended = false;
    std::atomic<qint64> hashed = 0;
    std::function<void(double)> progress;
    std::optional<QPromise<Result<QString>>> outcome;
    // What the checkpoint should hold next, when it should change: a state, or none (dropped).
    std::optional<std::optional<DownloadCheckpoint::Hash>> pending;
    std::thread thread;
    // Runs the follower on the calling thread, streaming (false) or finishing (true). Cleared when
    // the owner lets go, which ends the reference cycle through the follower.
    std::function<void(bool)> run;
};

namespace {

using Shared = StreamingHasher::Shared;

class Follower
{
public:
    Follower(std::shared_ptr<Shared> shared, QString path, Sha256State state,
             std::optional<platform::fs::FileIdentity> restoredFrom, std::function<void()> announce)
        : m_shared(std::move(shared)), m_path(std::move(path)), m_state(std::move(state)),
          m_restoredFrom(restoredFrom), m_announce(std::move(announce))
    {
        m_nextSave = nextSaveAfter(m_state.bytes());
    }

    // Streaming runs only on otherwise idle CPU time, so that it never slows the transfer; it ends
    // when finishing is asked for, and the finishing run, on a thread of ordinary priority (the
    // user now waits for it), takes up the state where it stopped.
    void run(bool finishing)
    {
        if (finishing)
            platform::thread::lowerCurrentThreadPriority();
        else if (!platform::thread::runCurrentThreadOnlyWhenIdle())
            qCDebug(hashing, "Hashing ahead runs at the ordinary priority: the system refused the idle class.");
        m_buffer.resize(chunkSize);
        std::optional<Result<QString>> result;
        while (!result) {
            {
                std::lock_guard lock(m_shared->mutex);
                if (m_shared->stop)
                    break;
                if (m_shared->finishing && !finishing)
                    return;
            }
            result = step(finishing);
        }
        // The file as it is now: when the transfer has ended, exactly what the next start finds.
        const auto file = m_reader.isOpen() ? m_reader.identity() : std::nullopt;
        std::lock_guard lock(m_shared->mutex);
        if (const auto saved = m_state.save(); saved && file && saved->bytes > 0)
            m_shared->pending = DownloadCheckpoint::Hash{*saved, *file};
        if (result && m_shared->outcome) {
            m_shared->outcome->addResult(std::move(*result));
            m_shared->outcome->finish();
            m_shared->outcome.reset();
        }
        m_shared->ended = true;
        m_shared->wake.notify_all();
    }

private:
    static quint64 nextSaveAfter(quint64 bytes)
    {
        return (bytes / StreamingHasher::saveInterval + 1) * StreamingHasher::saveInterval;
    }

    // One read and hash, or one check that finds nothing new. A result ends the thread.
    std::optional<Result<QString>> step(bool finishing)
    {
        if (!m_reader.isOpen() && !openFile()) {
            if (finishing)
                return std::unexpected(SetupError::fileSystem(QStringLiteral("The package file is missing.")));
            waitForMore();
            return std::nullopt;
        }
        const auto mine = m_reader.identity();
        const auto there = platform::fs::identityAt(m_path);
        if (!mine || !there || !there->isSameFile(*mine)) {
            // Deleted, or another file put in its place: what was hashed belongs to no file there.
            m_reader.close();
            startAgain();
            return std::nullopt;
        }
        if (mine->size < static_cast<qint64>(m_state.bytes()))
            startAgain();
        qint64 available = mine->size - static_cast<qint64>(m_state.bytes());
        // While the transfer runs, whole blocks only, so that the state can always be saved.
        if (!finishing)
            available -= available % blockSize;
        if (available <= 0) {
            if (finishing) {
                report(1.0);
                return QString::fromStdString(m_state.hex());
            }
            waitForMore();
            return std::nullopt;
        }
        qint64 got = m_reader.readAt(static_cast<qint64>(m_state.bytes()), m_buffer.data(), std::min(available, chunkSize));
        if (got < 0) {
            if (finishing)
                return std::unexpected(SetupError::fileSystem(QStringLiteral("The package file cannot be read.")));
            waitForMore();
            return std::nullopt;
        }
        if (!finishing)
            got -= got % blockSize;
        if (got == 0)
            return std::nullopt;
        m_state.update(m_buffer.data(), static_cast<std::size_t>(got));
        m_shared->hashed = static_cast<qint64>(m_state.bytes());
        if (m_state.bytes() >= m_nextSave) {
            if (const auto saved = m_state.save())
                publish(DownloadCheckpoint::Hash{*saved, *mine});
            m_nextSave = nextSaveAfter(m_state.bytes());
        }
        if (finishing && mine->size > 0)
            report(static_cast<double>(m_state.bytes()) / static_cast<double>(mine->size));
        return std::nullopt;
    }

    bool openFile()
    {
        if (!m_reader.open(m_path))
            return false;
        // The restored state belongs to the file it was checked against, not to one put there since.
        if (m_restoredFrom) {
            const auto opened = m_reader.identity();
            if (!opened || !opened->isSameFile(*m_restoredFrom))
                startAgain();
            m_restoredFrom.reset();
        }
        return true;
    }

    void startAgain()
    {
        if (m_state.bytes() == 0 && m_dropped)
            return;
        m_state.reset();
        m_shared->hashed = 0;
        m_nextSave = nextSaveAfter(0);
        m_dropped = true;
        publish(std::nullopt);
    }

    void publish(std::optional<DownloadCheckpoint::Hash> hash)
    {
        if (hash)
            m_dropped = false;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->pending = std::move(hash);
        }
        m_announce();
    }

    void waitForMore()
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->wake.wait_for(lock, catchUpWait, [this] { return m_shared->stop || m_shared->finishing; });
    }

    void report(double fraction)
    {
        const auto now = std::chrono::steady_clock::now();
        if (fraction < 1.0 && now - m_lastReport < progressPeriod)
            return;
        m_lastReport = now;
        std::function<void(double)> progress;
        {
            std::lock_guard lock(m_shared->mutex);
            progress = m_shared->progress;
        }
        if (progress)
            progress(fraction);
    }

    std::shared_ptr<Shared> m_shared;
    QString m_path;
    Sha256State m_state;
    std::optional<platform::fs::FileIdentity> m_restoredFrom;
    std::function<void()> m_announce;
    platform::fs::OpenFileReader m_reader;
    std::vector<char> m_buffer;
    quint64 m_nextSave = 0;
    bool m_dropped = false; // the checkpoint's state was dropped and nothing hashed since
    std::chrono::steady_clock::time_point m_lastReport{};
};

} // namespace

StreamingHasher::StreamingHasher(QObject* parent) : QObject(parent)
{
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &StreamingHasher::stop);
}

StreamingHasher::~StreamingHasher()
{
    stop();
}

void StreamingHasher::follow(const QString& path)
{
    if (m_shared && m_path == path) {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->ended && !m_shared->finishing)
            return;
    }
    stop();

    Sha256State state;
    std::optional<platform::fs::FileIdentity> restoredFrom;
    const auto checkpoint = DownloadCheckpoint::load(path);
    const auto file = platform::fs::identityAt(path);
    if (checkpoint && checkpoint->hash) {
        if (file && checkpoint->hash->fits(*file) && state.restore(checkpoint->hash->state))
            restoredFrom = checkpoint->hash->file;
        else
            DownloadCheckpoint::storeHash(path, std::nullopt);
    }
    m_path = path;
    m_restoredBytes = static_cast<qint64>(state.bytes());
    if (m_restoredBytes > 0)
        qCInfo(hashing, "Hashing continues from byte %lld, where an earlier run saved it.", m_restoredBytes);
    m_shared = std::make_shared<Shared>();
    m_shared->hashed = m_restoredBytes;
    const quint64 generation = ++m_generation;
    QPointer<StreamingHasher> self(this);
    // Runs on the hashing thread: only a queued call reaches the owner, which may be gone by then.
    auto announce = [self, path, generation] {
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [self, path, generation] {
                if (self)
                    self->storeSnapshot(path, generation);
            }, Qt::QueuedConnection);
    };
    auto follower = std::make_shared<Follower>(m_shared, path, std::move(state), restoredFrom, std::move(announce));
    m_shared->run = [follower](bool finishing) { follower->run(finishing); };
    m_shared->thread = std::thread([follower] { follower->run(false); });
}

qint64 StreamingHasher::hashedBytes() const
{
    return m_shared ? m_shared->hashed.load() : 0;
}

void StreamingHasher::storeSnapshot(const QString& path, quint64 generation)
{
    if (generation != m_generation || !m_shared)
        return;
    std::optional<std::optional<DownloadCheckpoint::Hash>> pending;
    {
        std::lock_guard lock(m_shared->mutex);
        pending.swap(m_shared->pending);
    }
    if (pending)
        DownloadCheckpoint::storeHash(path, std::move(*pending));
}

void StreamingHasher::stop()
{
    end(true);
}

void StreamingHasher::end(bool save)
{
    if (!m_shared)
        return;
    const std::shared_ptr<Shared> shared = std::move(m_shared);
    bool ended = false;
    {
        std::unique_lock lock(shared->mutex);
        shared->stop = true;
        shared->wake.notify_all();
        ended = shared->wake.wait_for(lock, stopLimit, [&shared] { return shared->ended; });
    }
    if (ended) {
        shared->thread.join();
    } else {
        // Stuck in the kernel on a read (a hung network file system): it holds nothing of this
        // object's, reads the stop flag as soon as the read returns, and ends with the process.
        qCWarning(hashing) << "The hashing thread did not stop in time; leaving it behind.";
        shared->thread.detach();
    }
    std::optional<std::optional<DownloadCheckpoint::Hash>> pending;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->outcome) {
            shared->outcome->addResult(std::unexpected(SetupError::cancellation()));
            shared->outcome->finish();
            shared->outcome.reset();
        }
        pending.swap(shared->pending);
        shared->run = nullptr;
    }
    if (pending && save)
        DownloadCheckpoint::storeHash(m_path, std::move(*pending));
    m_path.clear();
}

QCoro::Task<Result<QString>> StreamingHasher::finish(std::function<void(double)> progress)
{
    if (!m_shared)
        co_return std::unexpected(SetupError::cancellation());
    QFuture<Result<QString>> future;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->ended)
            co_return std::unexpected(SetupError::cancellation());
        QPromise<Result<QString>> promise;
        future = promise.future();
        promise.start();
        m_shared->outcome = std::move(promise);
        m_shared->progress = std::move(progress);
        m_shared->finishing = true;
        m_shared->wake.notify_all();
        // The streaming thread ends within one chunk; the finishing one waits for it, never this one.
        auto run = std::exchange(m_shared->run, nullptr);
        m_shared->thread = std::thread([streaming = std::move(m_shared->thread), run = std::move(run)]() mutable {
            streaming.join();
            run(true);
        });
    }
    QPointer<StreamingHasher> self(this);
    const std::shared_ptr<Shared> shared = m_shared;
    Result<QString> digest = co_await future;
    // The thread has ended: joined here.
    if (self && m_shared == shared)
        end(false);
    co_return digest;
}
