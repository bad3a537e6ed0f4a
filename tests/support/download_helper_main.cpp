// A second copy of the program, as far as the downloader is concerned: runs one download in its own
// process so that tests can kill it, make it quit, or race it against a download of their own.
//   orvanta-download-helper URL DESTINATION EXPECTED [quit-when-growing]
// Prints "done" or the error's description when download() ends. With quit-when-growing it asks
// the application to quit as soon as the destination holds more bytes than at the start.

#include "ResumableDownloader.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<> run(ResumableDownloader* downloader, QUrl url, QString destination, qint64 expected)
{
    const auto result = co_await downloader->download(url, destination, expected);
    std::printf("%s\n", result ? "done" : qPrintable(result.error().description()));
    std::fflush(stdout);
    QCoreApplication::exit(result ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4)
        return 2;
    const QUrl url(arguments.at(1));
    const QString destination = arguments.at(2);
    const qint64 expected = arguments.at(3).toLongLong();
    ResumableDownloader downloader;

    if (arguments.value(4) == QStringLiteral("quit-when-growing")) {
        const qint64 startSize = ResumableDownloader::fileSize(destination);
        auto* watch = new QTimer(&app);
        QObject::connect(watch, &QTimer::timeout, &app, [destination, startSize] {
            if (ResumableDownloader::fileSize(destination) > startSize)
                QCoreApplication::quit();
        });
        watch->start(10);
    }
    QTimer::singleShot(0, &app, [&] { run(&downloader, url, destination, expected); });
    return app.exec();
}
