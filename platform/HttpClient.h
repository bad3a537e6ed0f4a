#pragma once
// The process-wide HTTP client. Lives on the main thread; requests are asynchronous, so the
// thread stays free while they wait. Redirects follow Qt's default (no less safe) policy and the
// system proxy configuration is used.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <expected>
#include <optional>

class QNetworkAccessManager;

namespace platform::http {

struct Response {
    int status = 0;  // 0 when the reply was not HTTP
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Header names match without regard to case; the first occurrence wins.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct TransportError {
    QString description;
    bool cancelled = false;
};

using Result = std::expected<Response, TransportError>;

QNetworkAccessManager& sharedClient();

// What a request may take; zero means no limit.
struct Limits {
    // Given up, as a transport error, after this long without a byte arriving.
    std::chrono::milliseconds noProgress = std::chrono::milliseconds::zero();
    // Given up, as a transport error, once more body bytes than this have arrived.
    qint64 maximumBody = 0;
};

// GET with the client's defaults: no cache policy or header of our own. An answer whose body
// breaks off before its announced length is a transport error, not a short answer.
QCoro::Task<Result> get(QUrl url, Limits limits = {});
// HEAD with headers of the caller's besides the client's own, given up after `noProgress`
// without a byte arriving; the body is empty.
using Headers = QList<QPair<QByteArray, QByteArray>>;
QCoro::Task<Result> head(QUrl url, std::chrono::milliseconds noProgress, Headers headers = {});
// GET with headers of the caller's, given up after `noProgress` without a byte arriving, and
// redirects answered as they are (status and Location) instead of followed, so a header never
// travels to a host the caller did not name.
struct RequestOptions {
    QList<QPair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds timeout = std::chrono::milliseconds::zero();
};
QCoro::Task<Result> getWithoutRedirects(QUrl url, RequestOptions options);

} // namespace platform::http
