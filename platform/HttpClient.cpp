#include "HttpClient.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace platform::http {

std::optional<QByteArray> Response::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QNetworkAccessManager& sharedClient()
{
    // Created on first use and deliberately never destroyed: replies may still be finishing when
    // static destructors run.
    static QNetworkAccessManager* client = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return new QNetworkAccessManager;
    }();
    return *client;
}

namespace {

// Errors that Qt reports for an answer the server gave (4xx, 5xx and their kin): the caller
// judges the status. Everything else (the network, a proxy, the protocol) is a failed transfer,
// even after a status line has arrived.
bool isServerAnswer(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// abort() finishes the reply at once, and the awaiting coroutine would then resume (and destroy
// the watchdog) inside the very handler that called it: abort from the event loop instead.
void abortLater(QNetworkReply* reply)
{
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

} // namespace

static QCoro::Task<Result> finish(QNetworkReply* reply, Limits limits)
{
    // Every byte that arrives (headers or body) restarts the watchdog; silence for the whole
    // limit ends the request. Qt's own transfer time-out would report the same end as a
    // cancellation, which callers rightly do not show as a failure.
    bool timedOut = false;
    bool tooLarge = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    if (limits.noProgress.count() > 0) {
        watchdog.setInterval(limits.noProgress);
        QObject::connect(&watchdog, &QTimer::timeout, reply, [reply, &timedOut] {
            timedOut = true;
            abortLater(reply);
        });
        const auto progressed = [&watchdog] { watchdog.start(); };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &watchdog, progressed);
        QObject::connect(reply, &QNetworkReply::downloadProgress, &watchdog, progressed);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &watchdog, progressed);
        watchdog.start();
    }
    if (limits.maximumBody > 0) {
        // The network thread reads ahead of this one without bound unless told otherwise: on a
        // busy machine hundreds of megabytes of an endless answer would pile up before the abort
        // is handled. With the buffer one byte larger than allowed, reading stops there; the
        // buffer is judged on every arrival (progress signals are rate-limited, and the last one
        // may never come once reading has stopped).
        reply->setReadBufferSize(limits.maximumBody + 1);
        QObject::connect(reply, &QNetworkReply::readyRead, &watchdog,
                         [reply, &tooLarge, maximum = limits.maximumBody] {
                             if (reply->bytesAvailable() > maximum && !tooLarge) {
                                 tooLarge = true;
                                 abortLater(reply);
                             }
                         });
    }

    co_await qCoro(reply).waitForFinished();
    watchdog.stop();
    reply->deleteLater();
    if (timedOut)
        co_return std::unexpected(TransportError{
            QStringLiteral("No data arrived for %1 seconds; the request was given up.").arg(secondsText(limits.noProgress))});
    if (tooLarge)
        co_return std::unexpected(TransportError{
            QStringLiteral("The answer is larger than the %1 bytes expected at most; it was not read.").arg(limits.maximumBody)});

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && !(status.isValid() && isServerAnswer(error))) {
        if (status.isValid() && error != QNetworkReply::OperationCanceledError) {
            // The answer began and then broke off: say so, rather than hand on a partial body.
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            const qint64 received = reply->bytesAvailable();
            const QString amount = announced.isValid()
                                       ? QStringLiteral(" (%1 of %2 bytes)").arg(received).arg(announced.toLongLong())
                                       : QString();
            co_return std::unexpected(
                TransportError{QStringLiteral("The connection ended before the whole answer arrived%1.").arg(amount)});
        }
        co_return std::unexpected(TransportError{reply->errorString(), error == QNetworkReply::OperationCanceledError});
    }
    Response response;
    response.status = status.isValid() ? status.toInt() : 0;
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

QCoro::Task<Result> get(QUrl url, Limits limits)
{
    QNetworkRequest request(url);
    auto result = co_await finish(sharedClient().get(request), limits);
    co_return result;
}

QCoro::Task<Result> getWithoutRedirects(QUrl url, RequestOptions options)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : options.headers)
        request.setRawHeader(name, value);
    Limits limits;
    limits.noProgress = options.timeout;
    auto result = co_await finish(sharedClient().get(request), limits);
    co_return result;
}

QCoro::Task<Result> head(QUrl url, std::chrono::milliseconds noProgress, Headers headers)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    Limits limits;
    limits.noProgress = noProgress;
    auto result = co_await finish(sharedClient().head(request), limits);
    co_return result;
}

} // namespace platform::http
