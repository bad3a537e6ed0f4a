// Input from outside that tries to break out: package URLs whose last path part is not a plain file
// name, names full of shell and AppleScript metacharacters, manifests and download records that
// are huge, deeply nested or not UTF-8, and a manifest that trickles in byte by byte. Each goes
// through the whole flow (the model, the real curl, the verifier); the program must stay inside
// its support folder, run nothing it was handed, and keep its memory bounded.

#include "PhasePrinting.h"
#include "ManifestLoader.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "ReleaseSite.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using testsupport::Route;
using testsupport::TestHttpServer;
using Phase = SetupViewModel::Phase;
using Selection = SetupViewModel::PayloadSelection;

namespace {

constexpr qint64 GiB = 1073741824LL;

const QByteArray package = QByteArray("a small package\n").repeated(4096);

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The largest resident set this process has had so far, in bytes.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Every file below the home folder except the support folder and the caches: what the program
// may not write into.
QStringList filesOutsideTheSupportFolder()
{
    QStringList files;
    const QString support = SetupPaths::applicationSupport();
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(support + u'/') && !path.contains(QStringLiteral("/.cache/")))
            files.append(path);
    }
    files.sort();
    return files;
}

// A canary that a shell or AppleScript run of a hostile name would create.
QString canary()
{
    return QDir::currentPath() + QStringLiteral("/orvanta-pwned");
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;

    std::unique_ptr<SetupViewModel> loadedModel()
    {
        auto model = std::make_unique<SetupViewModel>(testsupport::releaseSiteEnvironment(*m_server));
        QCoro::waitFor(model->load());
        return model;
    }

private slots:
    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        QFile::remove(canary());
        m_server = std::make_unique<TestHttpServer>();
    }

    void cleanup() { m_server.reset(); }

    void customUrlsWhoseLastPartIsNoPlainName_data()
    {
        QTest::addColumn<QString>("path");        // as typed after the server's address
        QTest::addColumn<QString>("servedAt");    // the path the server sees, decoded
        QTest::addColumn<QString>("fileName");    // the package file's name; empty: a name of the program's own

        const QString sh = QStringLiteral("$(touch orvanta-pwned);`touch orvanta-pwned`");
        QTest::addRow("empty") << QStringLiteral("/pkgs/") << QStringLiteral("/pkgs/") << QString();
        QTest::addRow("dot") << QStringLiteral("/pkgs/.") << QStringLiteral("/pkgs/") << QString();
        QTest::addRow("dot dot") << QStringLiteral("/pkgs/a/..") << QStringLiteral("/pkgs/") << QString();
        QTest::addRow("encoded dot dot") << QStringLiteral("/pkgs/%2E%2E") << QStringLiteral("/pkgs/..") << QString();
        QTest::addRow("encoded slash") << QStringLiteral("/pkgs/..%2F..%2Fescape.pkg") << QStringLiteral("/pkgs/../../escape.pkg")
                                       << QString();
        QTest::addRow("encoded NUL") << QStringLiteral("/pkgs/a%00b.pkg") << QStringLiteral("/pkgs/a") + QChar(0) + QStringLiteral("b.pkg")
                                     << QString();
        QTest::addRow("300 characters") << QStringLiteral("/pkgs/") + QString(300, u'x') << QStringLiteral("/pkgs/") + QString(300, u'x')
                                        << QString();
        QTest::addRow("255 bytes, the longest name") << QStringLiteral("/pkgs/") + QString(251, u'y') + QStringLiteral(".pkg")
                                                     << QStringLiteral("/pkgs/") + QString(251, u'y') + QStringLiteral(".pkg")
                                                     << QString(251, u'y') + QStringLiteral(".pkg");
        QTest::addRow("shell metacharacters")
            << QStringLiteral("/pkgs/") + QString::fromUtf8(QUrl::toPercentEncoding(sh + QStringLiteral(" ;|&<>*?!'\"\\#~%.pkg")))
            << QStringLiteral("/pkgs/") + sh + QStringLiteral(" ;|&<>*?!'\"\\#~%.pkg")
            << sh + QStringLiteral(" ;|&<>*?!'\"\\#~%.pkg");
        QTest::addRow("AppleScript quoting")
            << QStringLiteral("/pkgs/") +
                   QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("a\" & (do shell script \"touch orvanta-pwned\") & \"b.pkg")))
            << QStringLiteral("/pkgs/a\" & (do shell script \"touch orvanta-pwned\") & \"b.pkg")
            << QStringLiteral("a\" & (do shell script \"touch orvanta-pwned\") & \"b.pkg");
        QTest::addRow("a line break") << QStringLiteral("/pkgs/a%0Ab.pkg") << QStringLiteral("/pkgs/a\nb.pkg") << QStringLiteral("a\nb.pkg");
    }

    void customUrlsWhoseLastPartIsNoPlainName()
    {
        QFETCH(QString, path);
        QFETCH(QString, servedAt);
        QFETCH(QString, fileName);
        Route route;
        route.body = package;
        m_server->setRoute(servedAt, route);
        const QStringList before = filesOutsideTheSupportFolder();

        auto model = loadedModel();
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()) + path;
        model->setSelection({Selection::custom, url, QString::fromLatin1(digestOf(package))});
        QCoro::waitFor(model->refreshLocalPayloadStatus());
        QCoro::waitFor(model->startDownload());

        QVERIFY(model->activeDestination().has_value());
        const QString destination = *model->activeDestination();
        QVERIFY2(SetupPaths::isInsidePayloadsFolder(destination), qPrintable(destination));
        if (!fileName.isEmpty())
            QCOMPARE(QFileInfo(destination).fileName(), fileName);
        QStringList asked;
        for (const auto& request : m_server->requests())
            asked.append(QString::fromUtf8(request.method) + u' ' + request.path);
        if (model->phase().kind == Phase::verified) {
            // Whatever name it got, it is the package, checked.
            QCOMPARE(QFileInfo(destination).size(), qint64(package.size()));
            QCOMPARE(QDir(SetupPaths::payloadsFolder()).entryList(QDir::Files).size(), 1);
        } else {
            // curl asked for another path than the one typed (it folds dot segments): the server
            // did not know it, and the user hears so.
            QCOMPARE(model->phase().kind, Phase::failed);
            QVERIFY2(model->phase().message.startsWith(QStringLiteral("Download failed: ")) &&
                         model->phase().message.contains(QStringLiteral("404")),
                     qPrintable(model->phase().message));
            QVERIFY(!asked.contains(QStringLiteral("GET ") + servedAt));
        }
        QCOMPARE(filesOutsideTheSupportFolder(), before);
        QVERIFY(!QFileInfo::exists(canary()));
    }

    void manifestsThatAreNoManifest_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("padding"); // bytes of white space after the body, made on the fly

        const QByteArray valid = R"({"version":"9.9.9","full":{"url":"http://127.0.0.1/f.pkg","sizeBytes":1,"sha256":"00",)"
                                 R"("displayName":"F","summary":"f"},"light":{"url":"http://127.0.0.1/l.pkg","sizeBytes":1,)"
                                 R"("sha256":"00","displayName":"L","summary":"l"}})";
        QTest::addRow("1 GB") << valid << qint64(GiB);
        QTest::addRow("nested a million deep") << QByteArray(1000000, '[') << qint64(0);
        QTest::addRow("objects nested deep") << QByteArray("{\"a\":").repeated(200000) << qint64(0);
        QTest::addRow("not UTF-8") << QByteArray(valid).replace("\"F\"", "\"\xff\xfe\xc0\xaf\"") << qint64(0);
    }

    void manifestsThatAreNoManifest()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, padding);
        Route route;
        route.body = body;
        route.paddingBytes = padding;
        m_server->setRoute(testsupport::manifestPath, route);
        const qint64 peakBefore = peakResidentBytes();

        auto model = loadedModel();
        // The embedded manifest takes over, and the user is told.
        QCOMPARE(model->phase(), Phase(Phase::ready));
        QVERIFY(model->manifest().has_value());
        QCOMPARE(model->manifest()->version, ManifestLoader::fallback().version);
        QVERIFY(model->errorMessage().has_value() && !model->errorMessage()->isEmpty());
        const qint64 grown = peakResidentBytes() - peakBefore;
        QVERIFY2(grown < 128 * 1024 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 bytes").arg(grown)));
        // A huge body is abandoned early, not read to its end.
        if (padding > 0)
            QVERIFY2(m_server->totalBodyBytesSent() < 256 * 1024 * 1024,
                     qPrintable(QString::number(m_server->totalBodyBytesSent())));
    }

    void recordsThatAreNoRecord_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("size"); // the file is made this long (a hole after the bytes)

        QTest::addRow("1 GB") << QByteArray("{\"payloadKey\":\"full\",") << qint64(GiB);
        QTest::addRow("nested a million deep") << QByteArray(1000000, '[') << qint64(0);
        QTest::addRow("not UTF-8") << QByteArray("{\"payloadKey\":\"\xff\xfe\",\"url\":\"http://127.0.0.1/\xc0\xaf\"}") << qint64(0);
        QTest::addRow("a package outside the payloads folder")
            << QByteArray(R"({"payloadKey":"full","url":"http://127.0.0.1/x.pkg","destinationPath":"/etc/passwd",)"
                          R"("expectedBytes":99999999,"sha256":"00"})")
            << qint64(0);
    }

    void recordsThatAreNoRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QDir().mkpath(SetupPaths::applicationSupport());
        {
            QFile file(ResumeState::stateURL());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
            if (size > 0)
                QVERIFY(file.resize(size)); // sparse: no gigabyte of disk spent
        }
        Route route;
        route.status = 404;
        m_server->setRoute(testsupport::manifestPath, route);
        const qint64 peakBefore = peakResidentBytes();

        auto model = loadedModel();
        QCOMPARE(model->phase(), Phase(Phase::ready));
        QVERIFY(!model->resumeState().has_value());
        const qint64 grown = peakResidentBytes() - peakBefore;
        QVERIFY2(grown < 128 * 1024 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 bytes").arg(grown)));
        // "Try Again" with no record to follow starts the selected package instead; it never
        // touches the file the record named.
        const QDateTime passwdTime = QFileInfo(QStringLiteral("/etc/passwd")).lastModified();
        QCoro::waitFor(model->resumeDownload());
        QCOMPARE(model->phase(), Phase(Phase::ready));
        QCOMPARE(QFileInfo(QStringLiteral("/etc/passwd")).lastModified(), passwdTime);
    }

    void manifestServedByteByByte()
    {
        const QByteArray body = R"({"version":"7.7.7","full":{"url":"http://127.0.0.1/f.pkg","sizeBytes":1,"sha256":"00",)"
                                R"("displayName":"F","summary":"f"},"light":{"url":"http://127.0.0.1/l.pkg","sizeBytes":1,)"
                                R"("sha256":"00","displayName":"L","summary":"l"}})";
        Route route;
        route.body = body;
        route.bytesPerSecond = 40; // one byte every 25 ms or so: about six seconds in all
        m_server->setRoute(testsupport::manifestPath, route);
        QElapsedTimer clock;
        clock.start();
        auto model = loadedModel();
        // Slow is not broken: it arrives whole and is used.
        QCOMPARE(model->manifest()->version, QStringLiteral("7.7.7"));
        QVERIFY(!model->errorMessage().has_value());
        qInfo("manifest of %lld bytes took %lld ms", qint64(body.size()), clock.elapsed());
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_HostileInput.moc"
