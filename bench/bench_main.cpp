// Drives the downloader and the verifier for bench/verify.sh and bench/download.sh, and reports
// what only the process itself can see: its CPU time and its peak resident memory over idle.
//   orvanta-bench verify FILE
//   orvanta-bench download URL DESTINATION SIZE
//   orvanta-bench pause-resume FILE DESTINATION   (serves FILE itself, pauses half-way, resumes)
// Prints `name: value` lines.

#include "IntegrityVerifier.h"
#include "ResumableDownloader.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double peakResidentMiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double cpuSeconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The longest time the event loop went without turning, while `work` ran.
struct StallWatch
{
    QElapsedTimer last;
    qint64 longest = 0;
    QTimer timer;

    StallWatch()
    {
        last.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = std::max(longest, last.restart());
        });
        timer.start(5);
    }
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
    std::printf("main_thread_longest_stall_ms: %lld\n", static_cast<long long>(stalls.longest));
    return 0;
}

int download(const QUrl& url, const QString& destination, qint64 size, double idleMiB)
{
    ResumableDownloader downloader;
    StallWatch stalls;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    const auto result = QCoro::waitFor(downloader.download(url, destination, size));
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!result) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
        return 1;
    }
    std::printf("seconds: %.3f\n", seconds);
    std::printf("cpu_seconds: %.3f\n", cpuSeconds(RUSAGE_SELF) - cpuBefore);
    std::printf("rss_growth_mib: %.1f\n", peakResidentMiB() - idleMiB);
    std::printf("main_thread_longest_stall_ms: %lld\n", static_cast<long long>(stalls.longest));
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double idleMiB = peakResidentMiB();
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QStringLiteral("verify") && arguments.size() == 3)
        return verify(arguments.at(2), idleMiB);
    if (mode == QStringLiteral("download") && arguments.size() == 5)
        return download(QUrl(arguments.at(2)), arguments.at(3), arguments.at(4).toLongLong(), idleMiB);
    if (mode == QStringLiteral("pause-resume") && arguments.size() == 4)
        return pauseResume(arguments.at(2), arguments.at(3));
    std::fprintf(stderr, "usage: orvanta-bench verify FILE | download URL DESTINATION SIZE | pause-resume FILE DESTINATION\n");
    return 2;
}
