// Drives the downloader and the verifier for bench/verify.sh and bench/download.sh, and reports
// what only the process itself can see: its CPU time, its peak resident memory over idle and how
// long its event loop went without turning.
//   orvanta-bench verify FILE
//   orvanta-bench evp-loop FILE                  (the like-for-like reference for verify)
//   orvanta-bench idle SECONDS                   (the event loop alone, for its stalls)
//   orvanta-bench download URL DESTINATION SIZE  (CPU and memory; nothing of the bench's own runs)
//   orvanta-bench download-stalls URL DESTINATION SIZE
//   orvanta-bench pause-resume FILE DESTINATION  (serves FILE itself, pauses half-way, resumes)
//   orvanta-bench flow MANIFEST_URL              (the model: download, or resume a partial file, and
//                                                verify; the wait from the last byte to `verified`)
// Downloads run with the package hashed as it arrives, as the program does.
// Prints `name: value` lines.

#include "IntegrityVerifier.h"
#include "ResumableDownloader.h"
#include "SetupViewModel.h"
#include "StreamingHasher.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr qint64 chunkSize = 1'048'576;

double peakResidentMiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Nanoseconds the calling thread has spent runnable but waiting for a CPU, so that a stall can be
// told apart from work of the thread's own.
qint64 waitingForCpuNs()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    return schedstat.readAll().split(' ').value(1).toLongLong();
}

// The longest time the event loop went without turning while it lived, and how much of that time
// the main thread sat waiting for a CPU. Its own timer costs CPU: CPU figures are taken without it.
class StallWatch
{
public:
    StallWatch()
    {
        m_waitedAtTick = waitingForCpuNs();
        m_sinceTick.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(5);
    }

    void print() const
    {
        std::printf("main_thread_longest_stall_ms: %lld\n", static_cast<long long>(m_longestMs));
        std::printf("main_thread_longest_stall_waiting_for_cpu_ms: %lld\n",
                    static_cast<long long>(m_longestWaitingNs / 1'000'000));
    }

private:
    void tick()
    {
        const qint64 waited = waitingForCpuNs();
        const qint64 gapMs = m_sinceTick.restart();
        if (gapMs > m_longestMs) {
            m_longestMs = gapMs;
            m_longestWaitingNs = waited - m_waitedAtTick;
        }
        m_waitedAtTick = waited;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_waitedAtTick = 0;
    qint64 m_longestMs = 0;
    qint64 m_longestWaitingNs = 0;
};

int verify(const QString& path, double idleMiB)
{
    StallWatch stalls;
    QElapsedTimer clock;
    clock.start();
    const auto digest = QCoro::waitFor(IntegrityVerifier::sha256Hex(path, [](double) {}));
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!digest) {
        std::fprintf(stderr, "%s\n", qPrintable(digest.error().description()));
        return 1;
    }
    std::printf("digest: %s\n", qPrintable(*digest));
    std::printf("seconds: %.3f\n", seconds);
    std::printf("rss_growth_mib: %.1f\n", peakResidentMiB() - idleMiB);
    stalls.print();
    return 0;
}

// What a careful programmer would write without the verifier's read-ahead: one thread at the
// process's own priority, 1 MiB reads, each fed to the digest.
int evpLoop(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
        return 1;
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return 1;
    std::vector<char> buffer(chunkSize);
    for (;;) {
        const qint64 got = file.read(buffer.data(), chunkSize);
        if (got < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
            return 1;
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    std::printf("digest: %s\n", QByteArray(reinterpret_cast<const char*>(digest.data()), length).toHex().constData());
    std::printf("seconds: %.3f\n", static_cast<double>(clock.nsecsElapsed()) / 1e9);
    return 0;
}

// The program with nothing to do: what the machine's load alone does to the event loop.
int idle(double seconds)
{
    StallWatch stalls;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    stalls.print();
    return 0;
}

int download(const QUrl& url, const QString& destination, qint64 size, double idleMiB)
{
    ResumableDownloader downloader;
    StreamingHasher hasher;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // ORVANTA_BENCH_NO_HASH=1: the transfer alone, to tell what the hashing costs it.
    if (qEnvironmentVariableIntValue("ORVANTA_BENCH_NO_HASH") != 1)
        hasher.follow(destination);
    const auto result = QCoro::waitFor(downloader.download(url, destination, size));
    hasher.stop();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    if (!result) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
        return 1;
    }
    std::printf("seconds: %.3f\n", seconds);
    std::printf("cpu_seconds: %.3f\n", cpu);
    std::printf("rss_growth_mib: %.1f\n", peakResidentMiB() - idleMiB);
    return 0;
}

int downloadStalls(const QUrl& url, const QString& destination, qint64 size)
{
    ResumableDownloader downloader;
    StreamingHasher hasher;
    StallWatch stalls;
    hasher.follow(destination);
    const auto result = QCoro::waitFor(downloader.download(url, destination, size));
    hasher.stop();
    if (!result) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
        return 1;
    }
    stalls.print();
    return 0;
}

int pauseResume(const QString& file, const QString& destination)
{
    testsupport::TestHttpServer server;
    testsupport::Route route;
    route.filePath = file;
    // Slow enough that the pause lands half-way: a loopback transfer runs at memory speed.
    route.bytesPerSecond = 256 * 1024 * 1024;
    server.setRoute(QStringLiteral("/package.pkg"), route);
    const QUrl url = server.url(QStringLiteral("/package.pkg"));
    const qint64 size = QFileInfo(file).size();

    ResumableDownloader downloader;
    QObject::connect(&downloader, &ResumableDownloader::bytesDownloadedChanged, &downloader, [&downloader, size] {
        if (downloader.bytesDownloaded() >= size / 2 && downloader.phase().kind == ResumableDownloader::Phase::downloading)
            downloader.pause();
    });
    const auto paused = QCoro::waitFor(downloader.download(url, destination, size));
    if (paused || !paused.error().isCancellation()) {
        std::fprintf(stderr, "the transfer was not paused\n");
        return 1;
    }
    const qint64 kept = ResumableDownloader::fileSize(destination);
    QObject::disconnect(&downloader, &ResumableDownloader::bytesDownloadedChanged, nullptr, nullptr);
    const auto resumed = QCoro::waitFor(downloader.download(url, destination, size));
    if (!resumed) {
        std::fprintf(stderr, "%s\n", qPrintable(resumed.error().description()));
        return 1;
    }
    std::printf("size: %lld\n", static_cast<long long>(size));
    std::printf("kept_at_pause: %lld\n", static_cast<long long>(kept));
    std::printf("served: %lld\n", static_cast<long long>(server.totalBodyBytesSent()));
    return 0;
}

// The model's own way from a download (or the resumption of a partial file that an earlier run
// left) to `verified`, timed from the moment the last byte is on disk (the transfer has ended and
// verification begins) to the verified phase; then a full hash of the same file, for comparison.
int flow(const QUrl& manifestUrl)
{
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = manifestUrl;
    SetupViewModel model(environment);
    QElapsedTimer clock;
    clock.start();
    qint64 verifyingAt = -1;
    qint64 verifiedAt = -1;
    QObject::connect(&model, &SetupViewModel::phaseChanged, &model, [&] {
        if (model.phase().kind == SetupViewModel::Phase::verifying)
            verifyingAt = clock.nsecsElapsed();
        if (model.phase().kind == SetupViewModel::Phase::verified)
            verifiedAt = clock.nsecsElapsed();
    });
    QCoro::waitFor(model.load());
    const auto record = model.resumeState();
    const bool partial = record && ResumableDownloader::fileSize(record->destinationPath) > 0 &&
                         ResumableDownloader::fileSize(record->destinationPath) < record->expectedBytes;
    QCoro::waitFor(partial ? model.retry() : model.startDownload());
    if (model.phase().kind != SetupViewModel::Phase::verified || verifyingAt < 0 || verifiedAt < 0) {
        std::fprintf(stderr, "not verified: %s\n", qPrintable(model.phase().message));
        return 1;
    }
    QElapsedTimer full;
    full.start();
    const auto digest = QCoro::waitFor(IntegrityVerifier::sha256Hex(model.activeDestination().value_or(QString()), {}));
    const double fullMs = static_cast<double>(full.nsecsElapsed()) / 1e6;
    if (!digest)
        return 1;
    std::printf("verify_wait_ms: %.1f\n", static_cast<double>(verifiedAt - verifyingAt) / 1e6);
    std::printf("full_hash_ms: %.1f\n", fullMs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double idleMiB = peakResidentMiB();
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QStringLiteral("verify") && arguments.size() == 3)
        return verify(arguments.at(2), idleMiB);
    if (mode == QStringLiteral("evp-loop") && arguments.size() == 3)
        return evpLoop(arguments.at(2));
    if (mode == QStringLiteral("idle") && arguments.size() == 3)
        return idle(arguments.at(2).toDouble());
    if (mode == QStringLiteral("download") && arguments.size() == 5)
        return download(QUrl(arguments.at(2)), arguments.at(3), arguments.at(4).toLongLong(), idleMiB);
    if (mode == QStringLiteral("download-stalls") && arguments.size() == 5)
        return downloadStalls(QUrl(arguments.at(2)), arguments.at(3), arguments.at(4).toLongLong());
    if (mode == QStringLiteral("pause-resume") && arguments.size() == 4)
        return pauseResume(arguments.at(2), arguments.at(3));
    if (mode == QStringLiteral("flow") && arguments.size() == 3)
        return flow(QUrl(arguments.at(2)));
    std::fprintf(stderr, "usage: orvanta-bench verify FILE | evp-loop FILE | idle SECONDS | download URL DESTINATION SIZE | "
                         "download-stalls URL DESTINATION SIZE | pause-resume FILE DESTINATION | flow MANIFEST_URL\n");
    return 2;
}
