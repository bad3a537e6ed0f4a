#include "ProxyEnvironment.h"

#include "BackgroundWork.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace platform::proxy {

namespace {

// Every variable curl takes a proxy or a proxy exception from; only the lower-case http_proxy
// counts for http (the upper-case one is ignored on purpose), the others in either case.
const QStringList curlProxyVariables{
    QStringLiteral("http_proxy"),  QStringLiteral("HTTP_PROXY"), QStringLiteral("https_proxy"),
    QStringLiteral("HTTPS_PROXY"), QStringLiteral("all_proxy"),  QStringLiteral("ALL_PROXY"),
    QStringLiteral("no_proxy"),    QStringLiteral("NO_PROXY"),
};

QString proxyUrl(const QNetworkProxy& proxy, const QString& scheme)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    url.setUserName(proxy.user());
    url.setPassword(proxy.password());
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QProcessEnvironment curlEnvironment(const QList<QNetworkProxy>& resolved, QProcessEnvironment base)
{
    for (const QNetworkProxy& proxy : resolved) {
        QString route;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            break;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            route = proxyUrl(proxy, QStringLiteral("http"));
            break;
        case QNetworkProxy::Socks5Proxy:
            // socks5h: the proxy resolves host names, as Qt lets it.
            route = proxyUrl(proxy, QStringLiteral("socks5h"));
            break;
        default:
            continue; // not one curl can take for an HTTP(S) transfer
        }
        for (const QString& name : curlProxyVariables)
            base.remove(name);
        if (route.isEmpty()) {
            base.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
        } else {
            base.insert(QStringLiteral("http_proxy"), route);
            base.insert(QStringLiteral("https_proxy"), route);
        }
        return base;
    }
    return base;
}

QList<QNetworkProxy> resolve(const QUrl& url)
{
    // Qt's client never sends loopback traffic through a proxy; curl must not either.
    const QString host = url.host();
    if (host == QLatin1String("localhost") || host.startsWith(QLatin1String("localhost.")) ||
        QHostAddress(host).isLoopback())
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
}

QCoro::Task<QProcessEnvironment> curlEnvironmentFor(QUrl url)
{
    // On a lane of the program's own, not Qt's global pool, whose end the application object
    // waits for without a limit: a proxy script that hangs must not hang quitting.
    // Named first: GCC 12 destroys temporaries of a co_await expression twice.
    auto lookUp = [url](std::stop_token quitting) {
        return quitting.stop_requested() ? QList<QNetworkProxy>{} : resolve(url);
    };
    QFuture<QList<QNetworkProxy>> resolving = BackgroundWork::instance().run(BackgroundWork::Lane::lookups, std::move(lookUp));
    const QList<QNetworkProxy> resolved = co_await resolving;
    co_return curlEnvironment(resolved, QProcessEnvironment::systemEnvironment());
}

} // namespace platform::proxy
