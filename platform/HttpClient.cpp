#include "HttpClient.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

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

static QCoro::Task<Result> finish(QNetworkReply* reply)
{
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP error status is an answer, not a transport failure: the caller judges the status.
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        co_return std::unexpected(TransportError{reply->errorString(),
                                                 reply->error() == QNetworkReply::OperationCanceledError});
    }
    Response response;
    response.status = status.isValid() ? status.toInt() : 0;
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

QCoro::Task<Result> get(QUrl url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    if (timeout.count() > 0)
        request.setTransferTimeout(static_cast<int>(timeout.count()));
    auto result = co_await finish(sharedClient().get(request));
    co_return result;
}

QCoro::Task<Result> getWithoutRedirects(QUrl url, RequestOptions options)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : options.headers)
        request.setRawHeader(name, value);
    if (options.timeout.count() > 0)
        request.setTransferTimeout(static_cast<int>(options.timeout.count()));
    auto result = co_await finish(sharedClient().get(request));
    co_return result;
}

QCoro::Task<Result> head(QUrl url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    auto result = co_await finish(sharedClient().head(request));
    co_return result;
}

} // namespace platform::http
