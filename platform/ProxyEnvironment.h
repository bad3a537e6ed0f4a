#pragma once
// The environment that sends a child curl the way the HTTP client goes: curl reads its proxy from
// http_proxy, https_proxy and no_proxy, so the proxy Qt resolves for a URL (the system's settings,
// a PAC script included) is written into those, and curl's argument list stays as it is.

#include <QCoroTask>
#include <QList>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QUrl>

namespace platform::proxy {

// `base` with the route of `resolved` (the answer of a proxy query, first entry first): an HTTP
// or SOCKS5 proxy becomes http_proxy and https_proxy, no proxy becomes no_proxy="*"; every other
// proxy variable curl would read is removed so that none contradicts them. Without an entry curl
// can use, `base` is returned unchanged.
QProcessEnvironment curlEnvironment(const QList<QNetworkProxy>& resolved, QProcessEnvironment base);

// The proxies Qt's HTTP client uses for `url`: none for the loopback host, otherwise the
// system's configuration. May block (a PAC script may be fetched and run): call off the main thread.
QList<QNetworkProxy> resolve(const QUrl& url);

// The program's environment for a curl run fetching `url`. The proxy is resolved on the background
// work's look-up lane; the awaiting thread stays free.
QCoro::Task<QProcessEnvironment> curlEnvironmentFor(QUrl url);

} // namespace platform::proxy
