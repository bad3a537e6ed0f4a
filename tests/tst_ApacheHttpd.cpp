// The custom package path against Debian's real Apache httpd, set up as such servers often are:
// mod_deflate compresses every answer of every type for a client that takes gzip, HEAD answers
// included, and those then carry no length. The server runs in the foreground as a child of this
// test, from a private configuration in the test's folder, on a free loopback port.

#include "FastPacer.h"
#include "HttpClient.h"
#include "PseudoRandomBytes.h"
#include "ResumableDownloader.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::FastPacer;
using testsupport::pseudoRandomBytes;
using testsupport::readFile;
using testsupport::writeFile;
using Phase = SetupViewModel::Phase;
using Selection = SetupViewModel::PayloadSelection;

namespace {

const QString apache = QStringLiteral("/usr/sbin/apache2");
const QString modules = QStringLiteral("/usr/lib/apache2/modules");
constexpr qint64 GiB = 1073741824LL;

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class tst_ApacheHttpd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void compressedHeadAnswersCarryNoLength();
    void customUrlDownloadsAndVerifies();
    void unknownSizeIsLearnedAndResumedByRange_data();
    void unknownSizeIsLearnedAndResumedByRange();

private:
    QString folder(const QString& name) const { return m_dir.filePath(name); }
    QUrl packageUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/r/Orvanta-custom.deb").arg(m_port)); }
    void letTheServerReadTheDocuments();
    bool startServer();
    // Apache writes a request's line once it has answered: wait for it with QTRY_VERIFY.
    QByteArray accessLog() const { return readFile(folder(QStringLiteral("server/access.log"))); }

    QTemporaryDir m_dir;
    QByteArray m_package;
    QProcess m_server;
    quint16 m_port = 0;
    QList<std::pair<QString, mode_t>> m_loosened; // folders given passage for the server, with their modes before
};

void tst_ApacheHttpd::initTestCase()
{
    QVERIFY2(QFileInfo(apache).isExecutable(), "Apache httpd is missing: tools/deps.sh installs it");
    QVERIFY(m_dir.isValid());
    m_package = pseudoRandomBytes(3 * 1024 * 1024 + 7, 51);
    QVERIFY(writeFile(folder(QStringLiteral("www/r/Orvanta-custom.deb")), m_package));
    QVERIFY(QDir().mkpath(folder(QStringLiteral("server"))));
    letTheServerReadTheDocuments();
    // A port found free may be taken before the server binds it: try a few.
    bool started = false;
    for (int tries = 0; tries < 5 && !started; ++tries)
        started = startServer();
    QVERIFY2(started, readFile(folder(QStringLiteral("server/error.log"))).constData());
}

// Started by root, the server reads documents as "nobody": that user may pass through (not list)
// the folders above the documents, and read the documents themselves.
void tst_ApacheHttpd::letTheServerReadTheDocuments()
{
    if (::geteuid() != 0)
        return;
    for (QString path = m_dir.path(); path != u'/' && !path.isEmpty(); path = QFileInfo(path).path()) {
        struct stat status{};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != 0 || (status.st_mode & S_IXOTH))
            continue;
        m_loosened.append({path, status.st_mode & 07777});
        ::chmod(QFile::encodeName(path).constData(), (status.st_mode & 07777) | S_IXOTH);
    }
    const QString documents = folder(QStringLiteral("www"));
    for (const QString& path : {documents, documents + QStringLiteral("/r")})
        ::chmod(QFile::encodeName(path).constData(), 0755);
    ::chmod(QFile::encodeName(documents + QStringLiteral("/r/Orvanta-custom.deb")).constData(), 0644);
}

bool tst_ApacheHttpd::startServer()
{
    m_port = freeLoopbackPort();
    const QString state = folder(QStringLiteral("server"));
    QString user;
    if (::geteuid() == 0) {
        // Apache refuses to serve as root; its parent stays root only to bind and to log.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            return false;
        user = QStringLiteral("User #%1\nGroup #%2\n").arg(nobody->pw_uid).arg(nobody->pw_gid);
    }
    const QString configuration = QStringLiteral(R"(# Written by tst_ApacheHttpd.
ServerRoot "%1"
LoadModule mpm_event_module %2/mod_mpm_event.so
LoadModule authz_core_module %2/mod_authz_core.so
LoadModule deflate_module %2/mod_deflate.so
%3ServerName 127.0.0.1
Listen 127.0.0.1:%4
PidFile "%1/httpd.pid"
DefaultRuntimeDir "%1"
ErrorLog "%1/error.log"
LogFormat "%m %U %>s \"%{Range}i\" \"%{Accept-Encoding}i\"" requests
CustomLog "%1/access.log" requests
DocumentRoot "%5"
# Every answer, whatever its type, compressed for a client that takes gzip.
SetOutputFilter DEFLATE
<Directory "%5">
    Require all granted
</Directory>
)")
                                        .arg(state, modules, user)
                                        .arg(m_port)
                                        .arg(folder(QStringLiteral("www")));
    if (!writeFile(state + QStringLiteral("/httpd.conf"), configuration.toUtf8()))
        return false;

    m_server.setProgram(apache);
    m_server.setArguments({QStringLiteral("-f"), state + QStringLiteral("/httpd.conf"), QStringLiteral("-DFOREGROUND")});
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes leaves no server behind.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.start();
    if (!m_server.waitForStarted())
        return false;
    for (int wait = 0; wait < 400 && m_server.state() == QProcess::Running; ++wait) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(100))
            return true;
        QTest::qWait(50);
    }
    m_server.kill();
    m_server.waitForFinished();
    return false;
}

void tst_ApacheHttpd::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate(); // the parent stops its children and removes its pid file
        QVERIFY(m_server.waitForFinished(20'000));
        QVERIFY2(!QFile::exists(folder(QStringLiteral("server/httpd.pid"))), "Apache did not stop in order");
    }
    for (const auto& [path, mode] : m_loosened)
        ::chmod(QFile::encodeName(path).constData(), mode);
}

void tst_ApacheHttpd::init()
{
    QDir(SetupPaths::applicationSupport()).removeRecursively();
}

// What the program met before it asked for the bytes as they are: the client's own HEAD takes
// gzip and gets a compressed head without a length. The size probe asks for no compression.
void tst_ApacheHttpd::compressedHeadAnswersCarryNoLength()
{
    const auto compressed = QCoro::waitFor(platform::http::head(packageUrl(), 10s));
    QVERIFY(compressed.has_value());
    QCOMPARE(compressed->status, 200);
    QCOMPARE(compressed->header("Content-Encoding"), std::optional<QByteArray>("gzip"));
    QVERIFY(!compressed->header("Content-Length").has_value());

    QCOMPARE(QCoro::waitFor(SetupViewModel::remoteSizeOrZero(packageUrl())), m_package.size());
    QTRY_VERIFY2(accessLog().contains("HEAD /r/Orvanta-custom.deb 200 \"-\" \"identity\""), accessLog().constData());
}

// A custom URL and its checksum, as the user gives them: downloaded and verified.
void tst_ApacheHttpd::customUrlDownloadsAndVerifies()
{
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:%1/download/Orvanta-manifest.json").arg(m_port));
    environment.physicalMemory = [] { return 64 * GiB; };
    environment.volume = {[](const QString&) { return std::optional<qint64>(500 * GiB); },
                          [](const QString&) { return std::optional<qint64>(); }};
    environment.pacer = std::make_shared<FastPacer>();
    SetupViewModel model(environment);
    QCoro::waitFor(model.load());
    model.setSelection(Selection::customWith(packageUrl().toString(), sha256Hex(m_package)));
    QCoro::waitFor(model.refreshLocalPayloadStatus());
    QCOMPARE(model.activePayloadInfo()->sizeBytes, m_package.size());

    QCoro::waitFor(model.startDownload());
    QCOMPARE(model.phase(), Phase(Phase::verified));
    const QString file = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-custom.deb");
    QCOMPARE(readFile(file), m_package);
    QCOMPARE(ResumeState::load()->expectedBytes, m_package.size());
    QTRY_VERIFY2(accessLog().contains("GET /r/Orvanta-custom.deb 200 \"-\" \"-\""), accessLog().constData());
}

// A transfer that knows no size beforehand learns it from Apache's answer (the whole length, or
// the total of a partial answer) and ends when the answer ends; a partial file is resumed by range.
void tst_ApacheHttpd::unknownSizeIsLearnedAndResumedByRange_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("learned"); // 0: none
    QTest::addColumn<QByteArray>("logged");
    QTest::addRow("fresh") << qint64(0) << qint64(3 * 1024 * 1024 + 7) << QByteArray("GET /r/Orvanta-custom.deb 200 \"-\"");
    QTest::addRow("partial") << qint64(1'000'000) << qint64(3 * 1024 * 1024 + 7)
                             << QByteArray("GET /r/Orvanta-custom.deb 206 \"bytes=1000000-\"");
    // Apache's refusal of a range past the end states no total: the answer ends, the file is whole.
    QTest::addRow("complete") << qint64(3 * 1024 * 1024 + 7) << qint64(0)
                              << QByteArray("GET /r/Orvanta-custom.deb 416 \"bytes=3145735-\"");
}

void tst_ApacheHttpd::unknownSizeIsLearnedAndResumedByRange()
{
    QFETCH(qint64, held);
    QFETCH(qint64, learned);
    QFETCH(QByteArray, logged);
    const QString destination = folder(QStringLiteral("payloads-%1/Orvanta-custom.deb").arg(QTest::currentDataTag()));
    if (held > 0)
        QVERIFY(writeFile(destination, m_package.left(held)));
    ResumableDownloader downloader(std::make_shared<FastPacer>());
    const auto result = QCoro::waitFor(downloader.download(packageUrl(), destination, 0));
    QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
    QCOMPARE(readFile(destination), m_package);
    QCOMPARE(downloader.expectedBytes(), learned);
    QCOMPARE(downloader.unproductiveAttempts(), 0);
    QTRY_VERIFY2(accessLog().contains(logged), accessLog().constData());
}

QTEST_GUILESS_MAIN(tst_ApacheHttpd)
#include "tst_ApacheHttpd.moc"
