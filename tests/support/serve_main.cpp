// Serves a folder over HTTP on 127.0.0.1 with byte ranges, for benchmarks and manual runs:
//   orvanta-test-server FOLDER
// Prints "port: N" once listening and serves until it is terminated.

#include "TestHttpServer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: orvanta-test-server FOLDER\n");
        return 2;
    }
    testsupport::TestHttpServer server;
    server.serveFolder(app.arguments().at(1));
    std::printf("port: %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return app.exec();
}
