// Serves a folder over HTTP on 127.0.0.1 with byte ranges, for benchmarks, manual runs and the
// end-to-end tests:
//   orvanta-test-server FOLDER [--port N] [--drop PATH BYTES TIMES]…
// --port: that port instead of one the system chooses. --drop (repeatable): the first TIMES
// downloads of PATH (a path below FOLDER, such as /orvanta-releases/x.deb) are cut off after BYTES
// body bytes. Prints "port: N" once listening, then one line per request ("GET /path bytes=N-"),
// and serves until it is terminated.

#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: orvanta-test-server FOLDER [--port N] [--drop PATH BYTES TIMES]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString folder = arguments.first();
    quint16 port = 0;
    QList<QPair<QString, testsupport::Route>> drops;
    for (qsizetype i = 1; i < arguments.size();) {
        bool ok = true;
        if (arguments[i] == u"--port" && i + 1 < arguments.size()) {
            port = arguments[i + 1].toUShort(&ok);
            i += 2;
        } else if (arguments[i] == u"--drop" && i + 3 < arguments.size()) {
            bool timesOk = false;
            testsupport::Route drop;
            const QString path = arguments[i + 1];
            drop.dropAfterBytes = arguments[i + 2].toLongLong(&ok);
            drop.dropTimes = arguments[i + 3].toInt(&timesOk);
            drop.filePath = QDir(folder).filePath(path.mid(1));
            ok = ok && timesOk && drop.dropAfterBytes > 0 && drop.dropTimes > 0 && path.startsWith(u'/');
            drops.append({path, drop});
            i += 4;
        } else {
            ok = false;
        }
        if (!ok)
            return usage();
    }

    testsupport::TestHttpServer server(port);
    if (server.port() == 0) {
        std::fprintf(stderr, "orvanta-test-server: port %u on 127.0.0.1 is taken\n", static_cast<unsigned>(port));
        return 1;
    }
    server.serveFolder(folder);
    for (const auto& [path, route] : drops)
        server.setRoute(path, route);
    std::printf("port: %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    qsizetype logged = 0;
    QTimer requestLog;
    QObject::connect(&requestLog, &QTimer::timeout, [&server, &logged] {
        const QList<testsupport::RequestRecord> requests = server.requests();
        for (; logged < requests.size(); ++logged) {
            const auto& request = requests[logged];
            std::printf("%s %s %s\n", request.method.constData(), qPrintable(request.path),
                        request.range.isEmpty() ? "-" : request.range.constData());
        }
        std::fflush(stdout);
    });
    requestLog.start(100);
    return app.exec();
}
