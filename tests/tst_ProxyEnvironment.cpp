// curl's proxy environment: how a resolved route is written for curl, how the system's settings
// are resolved, and that the real curl started by the downloader takes that route.

#include "ProxyEnvironment.h"
#include "PseudoRandomBytes.h"
#include "ResumableDownloader.h"
#include "TestHttpServer.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

using testsupport::Route;
using testsupport::TestHttpServer;

namespace {

QNetworkProxy proxy(QNetworkProxy::ProxyType type, const QString& host = {}, quint16 port = 0,
                    const QString& user = {}, const QString& password = {})
{
    return QNetworkProxy(type, host, port, user, password);
}

QProcessEnvironment staleEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HTTP_PROXY"), QStringLiteral("http://stale.example:1"));
    environment.insert(QStringLiteral("HTTPS_PROXY"), QStringLiteral("http://stale.example:2"));
    environment.insert(QStringLiteral("all_proxy"), QStringLiteral("socks5://stale.example:3"));
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("stale.example"));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("other.example"));
    return environment;
}

// Sets (or, for an empty value, removes) a variable of this process until the end of the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

class tst_ProxyEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void writesTheRouteForCurl_data();
    void writesTheRouteForCurl();
    void resolvesTheSystemSettings_data();
    void resolvesTheSystemSettings();
    void curlTakesTheRoute_data();
    void curlTakesTheRoute();
};

void tst_ProxyEnvironment::writesTheRouteForCurl_data()
{
    QTest::addColumn<QList<QNetworkProxy>>("resolved");
    QTest::addColumn<QString>("proxyVariable"); // expected http_proxy and https_proxy; empty: unset
    QTest::addColumn<QString>("noProxy");       // expected no_proxy; empty: unset
    QTest::addColumn<bool>("unchanged");

    QTest::addRow("HTTP proxy") << QList{proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128)}
                                << QStringLiteral("http://proxy.example:3128") << QString() << false;
    // curl splits the user information at its first colon, so one in the password may stay.
    QTest::addRow("credentials percent-encoded")
        << QList{proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, QStringLiteral("ann smith"),
                       QStringLiteral("p@ss:w/rd"))}
        << QStringLiteral("http://ann%20smith:p%40ss:w%2Frd@proxy.example:3128") << QString() << false;
    QTest::addRow("IPv6 proxy address") << QList{proxy(QNetworkProxy::HttpProxy, QStringLiteral("2001:db8::1"), 8080)}
                                        << QStringLiteral("http://[2001:db8::1]:8080") << QString() << false;
    QTest::addRow("SOCKS5 resolves names itself")
        << QList{proxy(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.example"), 1080)}
        << QStringLiteral("socks5h://socks.example:1080") << QString() << false;
    QTest::addRow("direct overrides stale variables") << QList{proxy(QNetworkProxy::NoProxy)} << QString()
                                                      << QStringLiteral("*") << false;
    QTest::addRow("first usable entry wins")
        << QList{proxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.example"), 21),
                 proxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("cache.example"), 8080),
                 proxy(QNetworkProxy::NoProxy)}
        << QStringLiteral("http://cache.example:8080") << QString() << false;
    QTest::addRow("nothing curl can use") << QList{proxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.example"), 21)}
                                          << QString() << QString() << true;
    QTest::addRow("empty answer") << QList<QNetworkProxy>{} << QString() << QString() << true;
}

void tst_ProxyEnvironment::writesTheRouteForCurl()
{
    QFETCH(QList<QNetworkProxy>, resolved);
    QFETCH(QString, proxyVariable);
    QFETCH(QString, noProxy);
    QFETCH(bool, unchanged);

    const QProcessEnvironment base = staleEnvironment();
    const QProcessEnvironment result = platform::proxy::curlEnvironment(resolved, base);
    if (unchanged) {
        QCOMPARE(result, base);
        return;
    }
    QCOMPARE(result.value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin"));
    for (const char* name : {"http_proxy", "https_proxy"}) {
        QCOMPARE(result.contains(QLatin1String(name)), !proxyVariable.isEmpty());
        QCOMPARE(result.value(QLatin1String(name)), proxyVariable);
    }
    QCOMPARE(result.contains(QStringLiteral("no_proxy")), !noProxy.isEmpty());
    QCOMPARE(result.value(QStringLiteral("no_proxy")), noProxy);
    // Nothing left that curl would read in their place.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY"})
        QVERIFY2(!result.contains(QLatin1String(name)), name);
}

void tst_ProxyEnvironment::resolvesTheSystemSettings_data()
{
    QTest::addColumn<QByteArray>("httpProxy"); // the system setting (this desktop-less machine: the environment)
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("expected"); // the route curl gets: a proxy URL or "direct"

    const QByteArray corporate("http://127.0.0.1:3128");
    QTest::addRow("proxy for a remote host") << corporate << QByteArray() << QUrl(QStringLiteral("http://mirror.example/p.deb"))
                                             << QStringLiteral("http://127.0.0.1:3128");
    QTest::addRow("host excluded by the settings") << corporate << QByteArray("mirror.example")
                                                   << QUrl(QStringLiteral("http://mirror.example/p.deb"))
                                                   << QStringLiteral("direct");
    QTest::addRow("no proxy configured") << QByteArray() << QByteArray() << QUrl(QStringLiteral("http://mirror.example/p.deb"))
                                         << QStringLiteral("direct");
    QTest::addRow("loopback address is never proxied") << corporate << QByteArray()
                                                       << QUrl(QStringLiteral("http://127.0.0.1:47080/p.deb"))
                                                       << QStringLiteral("direct");
    QTest::addRow("localhost is never proxied") << corporate << QByteArray() << QUrl(QStringLiteral("http://localhost:47080/p.deb"))
                                                << QStringLiteral("direct");
}

void tst_ProxyEnvironment::resolvesTheSystemSettings()
{
    QFETCH(QByteArray, httpProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(QUrl, url);
    QFETCH(QString, expected);

    ScopedVariable http("http_proxy", httpProxy);
    ScopedVariable exclusions("no_proxy", noProxy);
    const QProcessEnvironment environment = QCoro::waitFor(platform::proxy::curlEnvironmentFor(url));
    const QString route = environment.value(QStringLiteral("no_proxy")) == QLatin1String("*")
                              ? QStringLiteral("direct")
                              : environment.value(QStringLiteral("http_proxy"));
    QCOMPARE(route, expected);
}

void tst_ProxyEnvironment::curlTakesTheRoute_data()
{
    QTest::addColumn<bool>("throughProxy");
    // A name curl itself resolves to the loopback address and Qt does not treat as local: through
    // the proxy the server sees the absolute URL; curl going straight there would find no server.
    QTest::addRow("through the system's proxy") << true;
    // The system names a proxy that does not exist, but the package lies on the loopback server:
    // only a curl told to go direct gets it.
    QTest::addRow("direct to loopback despite a proxy setting") << false;
}

void tst_ProxyEnvironment::curlTakesTheRoute()
{
    QFETCH(bool, throughProxy);
    TestHttpServer server;
    const QByteArray body = testsupport::pseudoRandomBytes(300 * 1024, 11);
    Route route;
    route.body = body;
    QUrl url;
    QByteArray proxySetting;
    if (throughProxy) {
        url = QUrl(QStringLiteral("http://orvanta-packages.localhost/Orvanta.deb"));
        server.setRoute(url.toString(), route);
        proxySetting = server.url(QString()).toString().toUtf8();
    } else {
        url = server.url(QStringLiteral("/Orvanta.deb"));
        server.setRoute(QStringLiteral("/Orvanta.deb"), route);
        proxySetting = "http://127.0.0.1:1"; // nothing listens there
    }
    ScopedVariable http("http_proxy", proxySetting);
    ScopedVariable exclusions("no_proxy", QByteArray());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString destination = dir.filePath(QStringLiteral("Orvanta.deb"));
    ResumableDownloader downloader;
    // A curl sent the wrong way fails and would be retried for long: a pause ends the test.
    QTimer::singleShot(15s, &downloader, &ResumableDownloader::pause);
    const auto result = QCoro::waitFor(downloader.download(url, destination, body.size()));
    QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
    QFile file(destination);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == body);
    const QList<testsupport::RequestRecord> requests = server.requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().path, throughProxy ? url.toString() : QStringLiteral("/Orvanta.deb"));
}

QTEST_GUILESS_MAIN(tst_ProxyEnvironment)
#include "tst_ProxyEnvironment.moc"
