#include "IntegrityVerifier.h"

#include "BackgroundWork.h"
#include "CryptoLibrary.h"
#include "FileSystem.h"
#include "Sha256Digest.h"
#include "ThreadPriority.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFile>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace IntegrityVerifier {

namespace {

constexpr qint64 chunkSize = 1'048'576;
// Chunks read ahead of the hashing. Reading from the page cache takes a fraction of the time
// hashing does, so a few buffers keep the hasher busy; memory stays at a few MiB.
constexpr int readAheadChunks = 4;

// Progress is reported at most this often (and once more for the last chunk): the window redraws
// for each report, and a 1 MiB chunk takes under a millisecond to hash.
constexpr qint64 progressIntervalNs = 50'000'000;

// Fills 1 MiB buffers from the file on a thread of its own while the caller hashes the previous
// ones. Each buffer is filled completely unless the end of the file comes first, so the chunks
// are exactly the ones a plain read loop would see.
class ChunkReader
{
public:
    explicit ChunkReader(QFile& file)
        : m_file(file)
    {
        for (auto& buffer : m_buffers)
            buffer.resize(chunkSize);
        m_thread = std::thread([this] { run(); });
    }

    ~ChunkReader()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    struct Chunk
    {
        const char* data = nullptr;
        qint64 size = 0; // 0: end of file
        std::optional<QString> error;
    };

    // The next chunk; valid until release() is called for it.
    Chunk next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_filled > m_consumed; });
        const Slot& slot = m_slots[m_consumed % readAheadChunks];
        return {m_buffers[m_consumed % readAheadChunks].data(), slot.size, slot.error};
    }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_consumed;
        }
        m_changed.notify_all();
    }

private:
    struct Slot
    {
        qint64 size = 0;
        std::optional<QString> error;
    };

    void run()
    {
        for (;;) {
            qint64 index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_filled - m_consumed < readAheadChunks; });
                if (m_stop)
                    return;
                index = m_filled;
            }
            std::vector<char>& buffer = m_buffers[index % readAheadChunks];
            Slot slot;
            while (slot.size < chunkSize) {
                const qint64 got = m_file.read(buffer.data() + slot.size, chunkSize - slot.size);
                if (got < 0) {
                    slot.error = m_file.errorString();
                    break;
                }
                if (got == 0)
                    break;
                slot.size += got;
            }
            // A plain read loop ends at the first read that returns nothing, or at an error.
            const bool ended = slot.error || slot.size == 0;
            {
                std::lock_guard lock(m_mutex);
                m_slots[index % readAheadChunks] = std::move(slot);
                ++m_filled;
            }
            m_changed.notify_all();
            if (ended)
                return;
        }
    }

    QFile& m_file;
    std::array<std::vector<char>, readAheadChunks> m_buffers;
    std::array<Slot, readAheadChunks> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_filled = 0;
    qint64 m_consumed = 0;
    bool m_stop = false;
    std::thread m_thread;
};

Result<QString> hashFile(const QString& path, const std::function<void(double)>& progress,
                         const std::stop_token& stop)
{
    // Hashing threads are lowered once and then only ever hash, so the lowered priority (which an
    // unprivileged thread cannot undo) never reaches other work.
    static thread_local const bool lowered = [] {
        platform::thread::lowerCurrentThreadPriority();
        return true;
    }();
    Q_UNUSED(lowered);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::unexpected(SetupError::fileSystem(file.errorString()));
    const qint64 total = platform::fs::itemSize(path);

    Sha256Digest digest;
    if (!digest.isUsable())
        return std::unexpected(SetupError::fileSystem(QStringLiteral("SHA-256 is not available.")));

    std::optional<QString> failure;
    bool stopped = false;
    qint64 done = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    {
        ChunkReader reader(file);
        for (;;) {
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            const ChunkReader::Chunk chunk = reader.next();
            if (chunk.error) {
                failure = chunk.error;
                break;
            }
            if (chunk.size == 0)
                break;
            digest.update(chunk.data, static_cast<size_t>(chunk.size));
            reader.release();
            done += chunk.size;
            if (total >= 1 && progress && (done >= total || sinceReport.nsecsElapsed() >= progressIntervalNs)) {
                sinceReport.restart();
                progress(static_cast<double>(done) / static_cast<double>(total));
            }
        }
    }
    file.close();
    if (stopped)
        return std::unexpected(SetupError::cancellation());
    if (failure)
        return std::unexpected(SetupError::fileSystem(*failure));

    return QString::fromStdString(digest.finalHex());
}

} // namespace

QCoro::Task<Result<QString>> sha256Hex(QString path, std::function<void(double)> progress)
{
    // The job is a named local: GCC 12 destroys a lambda temporary inside a co_await expression
    // twice, which frees the captured callback while the hashing thread still uses it.
    auto job = [path = std::move(path), progress = std::move(progress)](std::stop_token stop) {
        Result<QString> digest = hashFile(path, progress, stop);
        crypto_library::releaseThreadState();
        return digest;
    };
    QFuture<Result<QString>> future =
        platform::BackgroundWork::instance().run(platform::BackgroundWork::Lane::hashing, std::move(job));
    co_return co_await future;
}

QString mismatchText(const QString& expected, const QString& computed)
{
    return QStringLiteral("Integrity check failed.\nExpected SHA-256: ") + expected +
           QStringLiteral("\nGot:              ") + computed +
           QStringLiteral("\nThe partial file was deleted. Please download again.");
}

} // namespace IntegrityVerifier
