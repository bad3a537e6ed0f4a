/*
 * Serves HTTP on the loopback address from a thread of its own, with faults chosen per route. The
 * test's thread sets routes and reads counters in a shared State; each accepted socket gets a
 * Connection that reads one request head, copies the matching route, writes the response head and
 * then sends the body piece by piece as the socket drains. Drops, stalls and speed limits work by
 * ending or holding back that sending.
 */
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <zlib.h>

namespace testsupport {

// Shared by the test's thread and the connections on the server thread, so the fields are read and
// written under the mutex.
struct TestHttpServer::State
{
    mutable QMutex mutex;
    QHash<QString, Route> routes;
    QString folder;
    QHash<QString, qint64> sentPerPath;
    qint64 sentTotal = 0;
    QList<RequestRecord> requests;
    QHash<QString, int> failuresSent;

    void countSent(const QString& path, qint64 bytes)
    {
        QMutexLocker lock(&mutex);
        sentPerPath[path] += bytes;
        sentTotal += bytes;
    }
};

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Whether an "Accept-Encoding" value takes gzip (named, and not with a weight of 0).
bool acceptsGzip(const QByteArray& acceptEncoding)
{
    // The first item named gzip decides: "br, gzip;q=0.5" is accepted, "gzip;q=0" is not. A bare
    // "*" does not count as gzip.
    for (const QByteArray& item : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        if (parts.value(0).trimmed().toLower() != "gzip")
            continue;
        const QByteArray weight = parts.value(1).trimmed().toLower();
        return !(weight.startsWith("q=") && weight.mid(2).toDouble() == 0.0);
    }
    return false;
}

QByteArray gzipped(const QByteArray& bytes)
{
    z_stream stream{};
    // Adding 16 to the window size of 15 bits makes zlib write a gzip wrapper instead of its own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the largest size the result can have, so a single deflate call with
    // Z_FINISH is enough and the buffer is cut to the real length afterwards.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

// One connection: reads one request, answers it, closes. Lives on the server thread.
class Connection : public QObject
{
public:
    // The socket is the parent, so the connection is deleted together with it, and the socket
    // deletes itself once disconnected. bytesWritten drives pump: room in the socket's buffer
    // brings the next piece.
    Connection(QTcpSocket* socket, std::shared_ptr<TestHttpServer::State> state)
        : QObject(socket), m_socket(socket), m_state(std::move(state))
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onReadyRead()
    {
        // One request per connection: whatever the client sends after the first head is read and
        // dropped.
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_request += m_socket->readAll();
        // The head may arrive in several pieces, so nothing is answered before the blank line that
        // ends it.
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_answered = true;
        answer(m_request.left(end));
    }

    void answer(const QByteArray& head)
    {
        // value() yields an empty array for a missing part, so a malformed request line leads to
        // an empty method or path instead of an index out of range. Trimming removes the '\r' that
        // splitting at '\n' leaves.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray method = requestLine.value(0);
        QByteArray target = requestLine.value(1);
        // The query is cut off before percent-decoding, so an encoded question mark stays part of
        // the path.
        if (const qsizetype q = target.indexOf('?'); q >= 0)
            target.truncate(q);
        m_path = QString::fromUtf8(QByteArray::fromPercentEncoding(target));
        QByteArray range;
        QByteArray authorization;
        QByteArray acceptEncoding;
        QByteArray ifRange;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
            if (line.toLower().startsWith("authorization:"))
                authorization = line.mid(14).trimmed();
            if (line.toLower().startsWith("accept-encoding:"))
                acceptEncoding = line.mid(16).trimmed();
            if (line.toLower().startsWith("if-range:"))
                ifRange = line.mid(9).trimmed();
        }
        Route route;
        bool found = false;
        {
            // The route is copied under the lock; a later setRoute changes only the requests that
            // come after it.
            QMutexLocker lock(&m_state->mutex);
            m_state->requests.append({method, m_path, range, authorization, acceptEncoding, ifRange});
            if (auto it = m_state->routes.find(m_path); it != m_state->routes.end()) {
                route = *it;
                found = true;
                // The copy above is taken before the count goes down. With dropTimes 2, the first
                // and second GET both carry the drop, and the second switches it off in the stored
                // route for the third. A dropTimes of 0 from the start leaves the drop on for
                // good.
                if (method == "GET" && it->dropAfterBytes >= 0 && it->dropTimes > 0 && --it->dropTimes == 0)
                    it->dropAfterBytes = -1;
            } else if (!m_state->folder.isEmpty() && !m_path.contains(QStringLiteral(".."))) {
                // Without its leading slash the path is taken relative to the folder; with it,
                // QDir would return it unchanged as an absolute path.
                const QString file = QDir(m_state->folder).filePath(m_path.mid(1));
                if (QFileInfo(file).isFile()) {
                    route.filePath = file;
                    found = true;
                }
            }
        }
        if (!found) {
            route.status = 404;
            route.body = "not found\n";
        } else if (route.failFirstRequests > 0 && method == "GET") {
            // The old count is compared, then raised: with failFirstRequests 2, the GETs that see
            // 0 and 1 fail and the one that sees 2 gets the real route. Other methods neither fail
            // nor count.
            QMutexLocker lock(&m_state->mutex);
            if (m_state->failuresSent[m_path]++ < route.failFirstRequests) {
                Route failure;
                failure.status = route.failStatus;
                failure.headers = route.failHeaders;
                failure.body = "try later\n";
                route = failure;
            }
        }
        const bool compressed = route.gzipWhenAccepted && route.status == 200 && route.redirectTo.isEmpty() &&
                                acceptsGzip(acceptEncoding);
        // The body is compressed whole in memory. Length and ranges of the plain bytes would not
        // fit what is sent, so both are dropped and the closing connection marks the end.
        if (compressed) {
            QByteArray whole = route.body + QByteArray(route.paddingBytes, route.paddingByte);
            if (!route.filePath.isEmpty()) {
                QFile file(route.filePath);
                whole = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
            route.body = gzipped(whole);
            route.filePath.clear();
            route.paddingBytes = 0;
            route.ranges = false;
            route.omitContentLength = true;
            route.contentLength.clear();
            route.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
            route.headers.append(qMakePair(QByteArray("Vary"), QByteArray("Accept-Encoding")));
        }
        if (route.headWithoutLength && method == "HEAD") {
            route.omitContentLength = true;
            route.contentLength.clear();
        }
        // pump reads m_route, so changes to the local copy must be made before this point to
        // affect the body. The failed open below therefore changes m_route itself.
        m_route = route;

        QByteArray response;
        auto header = [&response](const QByteArray& name, const QByteArray& value) {
            response += name + ": " + value + "\r\n";
        };
        int status = route.status;
        // The padding follows the body and is produced piece by piece in pump, so a huge download
        // needs no huge buffer unless it is compressed.
        qint64 total = route.body.size() + route.paddingBytes;
        if (!route.filePath.isEmpty()) {
            m_file.setFileName(route.filePath);
            if (!m_file.open(QIODevice::ReadOnly)) {
                status = 500;
                m_route.filePath.clear();
                m_route.body = "cannot open\n";
                total = m_route.body.size();
            } else {
                total = m_file.size();
            }
        }
        m_offset = 0;
        m_end = total;
        QList<QPair<QByteArray, QByteArray>> extra = route.headers;
        if (!route.etag.isEmpty())
            extra.append({"ETag", route.etag});
        if (!route.lastModified.isEmpty())
            extra.append({"Last-Modified", route.lastModified});
        // If-Range: the range only while the named validator is still the package's (an entity
        // tag compared strongly, a date exactly).
        const bool rangeStillValid = ifRange.isEmpty() ||
                                     (!route.etag.isEmpty() && !route.etag.startsWith("W/") && ifRange == route.etag) ||
                                     (!route.lastModified.isEmpty() && ifRange == route.lastModified);
        if (!route.redirectTo.isEmpty()) {
            status = 302;
            extra.append({"Location", route.redirectTo.toUtf8()});
            m_end = 0;
        } else if (status == 200 && route.ranges && rangeStillValid && range.startsWith("bytes=")) {
            // Only the number before the dash is read. For 1000 bytes, "bytes=100-" gives 206 with
            // "bytes 100-999/1000", and "bytes=1000-" gives 416. "bytes=-5" has no start number,
            // so the whole body goes out with 200.
            const QByteArray spec = range.mid(6);
            const qsizetype dash = spec.indexOf('-');
            bool ok = false;
            const qint64 from = spec.left(dash).toLongLong(&ok);
            if (ok && from >= total) {
                status = 416;
                extra.append({"Content-Range", "bytes */" + QByteArray::number(total)});
                m_end = 0;
            } else if (ok) {
                status = 206;
                m_offset = from;
                extra.append({"Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                                   QByteArray::number(total - 1) + '/' + QByteArray::number(total)});
            }
        }
        response += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        if (route.ranges)
            header("Accept-Ranges", "bytes");
        // A length set by the route is sent as it stands, even when it differs from the body; only
        // a null one gives way to the computed length.
        if (!route.contentLength.isNull())
            header("Content-Length", route.contentLength);
        else if (!route.omitContentLength)
            header("Content-Length", QByteArray::number(m_end - m_offset));
        header("Connection", "close");
        for (const auto& [name, value] : extra)
            header(name, value);
        response += "\r\n";
        m_socket->write(response);
        // Done after the head is written, so a HEAD answer names the length a GET would have but
        // sends no body.
        if (method == "HEAD")
            m_end = m_offset;
        m_limit = route.dropAfterBytes >= 0 ? route.dropAfterBytes : -1;
        // These offsets count from the start of the package, while m_limit counts from the start
        // of this response. The nearest one beyond the start wins: with drops at 300 and 700 of
        // 1000 bytes, a request from 300 skips the first and ends after 400 bytes, so a resumed
        // download gets past each point.
        for (const qint64 offset : route.dropAtOffsets) {
            if (offset > m_offset && offset < m_end && (m_limit < 0 || offset - m_offset < m_limit))
                m_limit = offset - m_offset;
        }
        // A stall replaces any drop limit found above.
        if (route.stallAfterBytes >= 0) {
            m_limit = route.stallAfterBytes;
            m_stalls = true;
        }
        // The timer fires 20 times a second and each tick adds a twentieth of the rate: 1000000
        // bytes per second gives 50000 per tick. At least one byte is added, so rates below 20
        // still move. The budget starts at 0, so the body waits for the first tick.
        if (route.bytesPerSecond > 0) {
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] {
                m_budget += std::max<qint64>(1, m_route.bytesPerSecond / 20);
                pump();
            });
            timer->start(50);
            m_budget = 0;
        }
        pump();
    }

    // Called when the answer starts, when the socket has written bytes, on each speed tick and at
    // the end of a pause, so a call with nothing to do must return without effect.
    void pump()
    {
        if (!m_answered || m_finished || m_paused)
            return;
        constexpr qint64 chunk = 256 * 1024;
        // At most about 1 MiB waits in the socket's buffer; bytesWritten calls back in for the
        // rest, so large bodies are not queued at once.
        while (m_socket->bytesToWrite() < 4 * chunk && m_offset < m_end && m_limit != 0) {
            qint64 n = std::min(chunk, m_end - m_offset);
            if (m_limit > 0)
                n = std::min(n, m_limit);
            if (m_route.bytesPerSecond > 0) {
                n = std::min(n, m_budget);
                if (n <= 0)
                    return;
                m_budget -= n;
            }
            QByteArray piece;
            if (!m_route.filePath.isEmpty()) {
                m_file.seek(m_offset);
                piece = m_file.read(n);
            } else if (m_offset < m_route.body.size()) {
                // mid stops at the end of the body, so a piece never mixes body and padding; the
                // next turn starts the padding.
                piece = m_route.body.mid(m_offset, n);
            } else {
                piece = QByteArray(n, m_route.paddingByte);
            }
            if (piece.isEmpty())
                break;
            m_socket->write(piece);
            m_offset += piece.size();
            // Pieces are cut to the limit, so it lands exactly on 0; -1 stays untouched as "no
            // limit".
            if (m_limit > 0)
                m_limit -= piece.size();
            // Counts bytes handed to the socket, which can be more than the client has received.
            m_state->countSent(m_path, piece.size());
        }
        if (m_stalls && m_limit == 0 && m_offset < m_end) {
            if (m_route.stallMilliseconds > 0) {
                // A pause in the flow, after which the rest arrives. Nothing is sent before it ends,
                // not even when the socket reports the bytes before the pause as written.
                m_limit = -1;
                m_stalls = false;
                m_paused = true;
                QTimer::singleShot(m_route.stallMilliseconds, this, [this] {
                    m_paused = false;
                    pump();
                });
                return;
            }
            m_finished = true; // silent from here on, like a network that drops every packet
        } else if (m_offset >= m_end || m_limit == 0) {
            // Reached at the end of the body and at a drop alike. disconnectFromHost still sends
            // what is buffered, so the client gets the bytes up to the drop and then a close short
            // of the announced length.
            m_finished = true;
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket* m_socket;
    std::shared_ptr<TestHttpServer::State> m_state;
    QByteArray m_request;
    bool m_answered = false;
    bool m_finished = false;
    QString m_path;
    Route m_route;
    QFile m_file;
    qint64 m_offset = 0;
    qint64 m_end = 0;
    // Body bytes still allowed before the drop or stall: -1 for no limit, 0 once it is reached.
    qint64 m_limit = -1;
    bool m_paused = false;
    bool m_stalls = false;
    // Bytes the speed limit allows right now; what is not spent carries over to the next tick.
    qint64 m_budget = 0;
};

} // namespace

TestHttpServer::TestHttpServer(quint16 port)
    : m_state(std::make_shared<State>())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("TestHttpServer"));
    m_thread->start();
    QSemaphore ready;
    auto* server = new QTcpServer;
    // Moved before it listens, so the sockets it accepts and their connections live on the server
    // thread too.
    server->moveToThread(m_thread);
    auto state = m_state;
    // Runs on the server thread. It holds `ready` by reference and writes m_port, which works only
    // because the constructor waits in acquire() until the lambda is done; after that the port is
    // known to the caller.
    QMetaObject::invokeMethod(server, [this, server, state, port, &ready] {
        QObject::connect(server, &QTcpServer::newConnection, server, [server, state] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                new Connection(socket, state);
        });
        // A requested port of 0 lets the system choose a free one; a resulting port of 0 means
        // that listening failed.
        m_port = server->listen(QHostAddress::LocalHost, port) ? server->serverPort() : 0;
        ready.release();
    });
    ready.acquire();
    // The accepted sockets are children of the server, so deleting it as the thread finishes takes
    // open connections along.
    QObject::connect(m_thread, &QThread::finished, server, &QObject::deleteLater);
}

TestHttpServer::~TestHttpServer()
{
    m_thread->quit();
    // A QThread must not be deleted while it runs, so the destructor blocks until the event loop
    // has ended.
    m_thread->wait();
    delete m_thread;
}

quint16 TestHttpServer::port() const
{
    return m_port;
}

QUrl TestHttpServer::url(const QString& path) const
{
    // The path follows the port directly, so it must begin with a slash.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void TestHttpServer::setRoute(const QString& path, Route route)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.insert(path, std::move(route));
    // Setting a route again starts its count of failed requests from zero.
    m_state->failuresSent.remove(path);
}

void TestHttpServer::removeRoute(const QString& path)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.remove(path);
}

void TestHttpServer::serveFolder(const QString& folder)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->folder = folder;
}

qint64 TestHttpServer::bodyBytesSent(const QString& path) const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->sentPerPath.value(path);
}

qint64 TestHttpServer::totalBodyBytesSent() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->sentTotal;
}

QList<RequestRecord> TestHttpServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

void TestHttpServer::resetCounters()
{
    QMutexLocker lock(&m_state->mutex);
    // Counters and request records go, but failuresSent stays: a route that has used up its
    // failures does not begin to fail again.
    m_state->sentPerPath.clear();
    m_state->sentTotal = 0;
    m_state->requests.clear();
}

} // namespace testsupport
