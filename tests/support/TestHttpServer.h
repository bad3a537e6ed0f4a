#pragma once
// A real HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, for tests and benchmarks.
// It runs on a thread of its own, so a test may block its main thread (or await a coroutine)
// while the server answers. Behaviour is chosen per path; every method is thread-safe.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QThread;

namespace testsupport {

struct Route
{
    int status = 200;
    QByteArray body;                // served when filePath is empty
    QString filePath;               // served from disk in chunks (large files)
    bool ranges = true;             // honour "Range: bytes=N-" with 206; false ignores it (200, whole body)
    qint64 dropAfterBytes = -1;     // close the connection after this many body bytes of each answer
    int dropTimes = -1;             // with dropAfterBytes: cut only this many GET answers, then serve whole
    qint64 stallAfterBytes = -1;    // after this many body bytes send nothing more, and keep the connection open
    qint64 bytesPerSecond = 0;      // throttle the body; 0 means as fast as possible
    bool omitContentLength = false;
    QByteArray contentLength;       // raw "Content-Length" value to send instead of the real one
    QList<QPair<QByteArray, QByteArray>> headers;
    QString redirectTo;             // answer 302 with this Location
    // Close the connection when the body reaches each of these offsets of the whole body, in
    // every answer that starts below one: several drops in one transfer, wherever it resumes.
    QList<qint64> dropAtOffsets;
    qint64 stallMilliseconds = 0;   // with stallAfterBytes: go on sending after this long; 0 never
    int failFirstRequests = 0;      // answer this many GET requests with failStatus, then normally
    int failStatus = 503;
    QList<QPair<QByteArray, QByteArray>> failHeaders; // sent with those failures (Retry-After)
    qint64 paddingBytes = 0;        // after `body`, this many copies of paddingByte, made on the fly
    char paddingByte = ' ';
    bool headWithoutLength = false; // HEAD answers carry no "Content-Length" (GET answers do)
    // As Apache's mod_deflate: a request whose "Accept-Encoding" takes gzip gets the whole body
    // gzip-compressed, without "Content-Length" and without ranges, the end of the body marked
    // by the closed connection; a HEAD request gets the same head.
    bool gzipWhenAccepted = false;
    // Validators sent with every answer (empty: none). A ranged request whose "If-Range" names
    // neither gets the whole body with 200, as for a package that has changed.
    QByteArray etag;         // as sent, quotes included
    QByteArray lastModified; // an HTTP date
};

struct RequestRecord
{
    QByteArray method;
    QString path;
    QByteArray range; // the "Range" header as received, empty when none
    QByteArray authorization; // the "Authorization" header as received, empty when none
    QByteArray acceptEncoding; // the "Accept-Encoding" header as received, empty when none
    QByteArray ifRange; // the "If-Range" header as received, empty when none
};

class TestHttpServer
{
public:
    // port 0: one the system chooses; another that cannot be had leaves port() at 0.
    explicit TestHttpServer(quint16 port = 0);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 port() const;
    QUrl url(const QString& path) const; // http://127.0.0.1:PORT + path

    void setRoute(const QString& path, Route route); // exact path (query ignored)
    void removeRoute(const QString& path);
    // Serves every file below `folder` at "/" + its relative path, with ranges.
    void serveFolder(const QString& folder);

    qint64 bodyBytesSent(const QString& path) const;
    qint64 totalBodyBytesSent() const;
    QList<RequestRecord> requests() const;
    void resetCounters();

    struct State;

private:
    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    quint16 m_port = 0;
};

} // namespace testsupport
