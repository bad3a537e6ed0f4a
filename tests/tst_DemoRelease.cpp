// The demo release as the setup program meets it: built and signed by tools/demo/build-release.sh
// (small sizes), served by tools/demo/serve.sh (the real nginx, slowed down) on a loopback port,
// fetched and its signature checked with the demo's public key, downloaded with a pause, verified,
// and installed into a private root by the installer stand-in.

#include "DownloadCheckpoint.h"
#include "HttpClient.h"
#include "IntegrityVerifier.h"
#include "ManifestLoader.h"
#include "ManifestSignature.h"
#include "PseudoRandomBytes.h"
#include "ResumableDownloader.h"
#include "TestFiles.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Drives the demo's shell scripts as child processes and then runs the setup program's own
// fetching, downloading and verifying code against the server they start. One release, one server
// and one key serve the whole class: initTestCase picks the port, builds, decodes the public key
// and starts the server, in that order, and cleanupTestCase stops the server again. The tests
// reach the release in two ways, over HTTP through site() and directly as files under m_dir, and
// compare the two. Coroutines are awaited with QCoro::waitFor, which keeps the event loop turning
// so that timers can pause a running download.
const QString demoTools = QStringLiteral(ORVANTA_SOURCE_DIR "/tools/demo");

// What a child process left behind. A status of -1 means there is no exit code to report: the
// process did not start, ran out of time or crashed.
struct Run
{
    int status = -1;
    QString output;
};

// Blocks until the program ends, for two minutes at most. Both output channels arrive merged in
// `output`, so a failed check can print the script's error messages along with the rest.
Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not be started at all, so a missing script ends here too.
    // The QProcess destructor kills a child that is still running.
    if (!process.waitForFinished(120'000))
        return {-1, QStringLiteral("did not finish: ") + QString::fromUtf8(process.readAll())};
    // After a crash exitCode() means nothing, hence the look at exitStatus() first.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// Port 0 lets the system choose a free port. The probe closes on return, which frees the port for
// nginx to bind. A result of 0 means that listening failed.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Shared by the first build, the rebuild and the server start. The rebuild compares digests with
// the first build, so both need the same sizes. The rate has to stay low enough for a pause after
// one second to land inside the 3 MB package.
QProcessEnvironment smallRelease()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANTA_DEMO_FULL_MB"), QStringLiteral("3"));
    environment.insert(QStringLiteral("ORVANTA_DEMO_LIGHT_MB"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ORVANTA_DEMO_RATE"), QStringLiteral("1m"));
    // A test that crashes leaves no server behind.
    environment.insert(QStringLiteral("ORVANTA_DEMO_OWNER_PID"), QString::number(QCoreApplication::applicationPid()));
    return environment;
}

} // namespace

class tst_DemoRelease : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void manifestDescribesTheServedPackages();
    void downloadPausedAndResumedVerifies();
    void packageReplacedWhilePausedIsDownloadedAgain_data();
    void packageReplacedWhilePausedIsDownloadedAgain();
    void lightPackageInstallsThePlaceholder();
    void rebuildGivesTheSameDigests();
    void takenPortIsNamed();

private:
    // Goes into the build as well as into the requests: the package addresses in the manifest
    // carry this port, so the port must be known before building.
    QString site() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString key() const { return m_dir.filePath(QStringLiteral("release-key.pem")); }
    QUrl manifestUrl() const { return QUrl(site() + QStringLiteral("/download/Orvanta-manifest.json")); }
    PayloadManifest fetchManifest();

    // Holds the release, the key, the server's state, the downloads and the install root. It is
    // removed with the test object, after cleanupTestCase has stopped the server working in it.
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QByteArray m_publicKey;
    // Set only once the server has started. Qt Test calls cleanupTestCase even after a failed
    // initTestCase, which then has nothing to stop.
    bool m_serving = false;
};

void tst_DemoRelease::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral("/usr/sbin/nginx")), "nginx is missing: tools/deps.sh installs it");
    QVERIFY(m_dir.isValid());
    m_port = freeLoopbackPort();
    QVERIFY(m_port != 0);
    const Run built = run(demoTools + QStringLiteral("/build-release.sh"),
                          {m_dir.filePath(QStringLiteral("release")), site(), key()}, smallRelease());
    QVERIFY2(built.status == 0, qPrintable(built.output));
    // What the demo's build is configured with.
    const Run publicKey = run(demoTools + QStringLiteral("/release-key.sh"), {key()});
    QVERIFY2(publicKey.status == 0, qPrintable(publicKey.output));
    // An Ed25519 public key has 32 bytes, which makes 44 characters in base64; the line break is
    // the 45th. As run() merges the channels, a warning from the script would fail this check too.
    QCOMPARE(publicKey.output.size(), 45);
    // A key that cannot be decoded becomes an empty array and fails the size check below.
    m_publicKey = ManifestSignature::decodePublicKey(publicKey.output.trimmed().toLatin1()).value_or(QByteArray());
    QCOMPARE(m_publicKey.size(), ManifestSignature::publicKeyBytes);
    // Qt on Unix reports the current user's rights beside the owner's, so those bits are masked
    // out first. What remains must be exactly mode 0600: nothing for group or others.
    QCOMPARE(QFile::permissions(key()) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    const Run started = run(demoTools + QStringLiteral("/serve.sh"),
                            {QStringLiteral("start"), m_dir.filePath(QStringLiteral("release")), QString::number(m_port),
                             m_dir.filePath(QStringLiteral("server"))},
                            smallRelease());
    QVERIFY2(started.status == 0, qPrintable(started.output));
    m_serving = true;
}

void tst_DemoRelease::cleanupTestCase()
{
    if (!m_serving)
        return;
    const Run stopped = run(demoTools + QStringLiteral("/serve.sh"), {QStringLiteral("stop"), m_dir.filePath(QStringLiteral("server"))});
    QCOMPARE(stopped.status, 0);
    QVERIFY2(!QFile::exists(m_dir.filePath(QStringLiteral("server/nginx.pid"))), "nginx is still running");
}

// QVERIFY cannot be used in a function that returns a value. A failure is logged and gives an
// empty manifest, on which the caller's own checks then fail.
PayloadManifest tst_DemoRelease::fetchManifest()
{
    const auto manifest = QCoro::waitFor(ManifestLoader::fetch(manifestUrl(), m_publicKey));
    if (!manifest) {
        qWarning() << manifest.error().description();
        return {};
    }
    return *manifest;
}

void tst_DemoRelease::manifestDescribesTheServedPackages()
{
    const PayloadManifest manifest = fetchManifest();
    QCOMPARE(manifest.version, QStringLiteral("0.5.9"));
    QCOMPARE(manifest.full.summary, QStringLiteral("All models bundled — installs fully offline."));
    QCOMPARE(manifest.light.summary, QStringLiteral("Smaller install — chat models download on first launch."));
    QVERIFY(manifest.full.sizeBytes > manifest.light.sizeBytes);
    for (const PayloadManifest::Payload* payload : {&manifest.full, &manifest.light}) {
        QCOMPARE(payload->url.scheme(), QStringLiteral("http"));
        QCOMPARE(payload->url.port(), int(m_port));
        // The path in the address is also the path below the release folder, so the announced size
        // can be compared with the file on disk.
        const QString file = m_dir.filePath(QStringLiteral("release") + payload->url.path());
        QCOMPARE(QFileInfo(file).size(), payload->sizeBytes);
        // The sidecar beside the package, as the program fetches it for a custom URL.
        QUrl sidecar = payload->url;
        sidecar.setPath(payload->url.path() + QStringLiteral(".sha256"));
        const auto response = QCoro::waitFor(platform::http::get(sidecar, {.noProgress = 10s}));
        QVERIFY(response.has_value());
        QCOMPARE(response->status, 200);
        // A SHA-256 digest is 64 hexadecimal characters; whatever follows it in the sidecar is
        // left out of the comparison.
        QCOMPARE(QString::fromLatin1(response->body.left(64)), payload->sha256);
    }
}

void tst_DemoRelease::downloadPausedAndResumedVerifies()
{
    const PayloadManifest manifest = fetchManifest();
    QVERIFY(manifest.full.sizeBytes > 0);
    const QString destination = m_dir.filePath(QStringLiteral("payloads/") + manifest.full.url.fileName());
    ResumableDownloader downloader;
    // At 1 MiB/s the 3 MB package is a third through after a second.
    QTimer::singleShot(1s, &downloader, &ResumableDownloader::pause);
    // The timer fires inside this wait. A paused download returns an error value, not a success,
    // which the next line relies on.
    const auto paused = QCoro::waitFor(downloader.download(manifest.full.url, destination, manifest.full.sizeBytes));
    QVERIFY(!paused.has_value());
    const qint64 partial = QFileInfo(destination).size();
    // Both bounds matter: with nothing on disk, or with the whole file there, the second download
    // would have nothing to resume.
    QVERIFY2(partial > 0 && partial < manifest.full.sizeBytes, qPrintable(QString::number(partial)));

    // No offset is passed: the same address and destination are enough for the downloader to
    // continue.
    const auto resumed = QCoro::waitFor(downloader.download(manifest.full.url, destination, manifest.full.sizeBytes));
    QVERIFY2(resumed.has_value(), qPrintable(resumed ? QString() : resumed.error().description()));
    const auto digest = QCoro::waitFor(IntegrityVerifier::sha256Hex(destination, {}));
    QVERIFY(digest.has_value());
    QCOMPARE(*digest, manifest.full.sha256);
    // The second run asked for the rest only.
    const QByteArray log = readFile(m_dir.filePath(QStringLiteral("server/access.log")));
    // 206 is HTTP's Partial Content; a server sending the whole file answers 200. The spaces keep
    // digits inside a longer number from matching.
    QVERIFY2(log.contains(" 206 "), log.constData());
}

void tst_DemoRelease::packageReplacedWhilePausedIsDownloadedAgain_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::addRow("replaced") << true;
    QTest::addRow("unchanged") << false;
}

// nginx's own ETag and If-Range handling: a release file replaced on the server between two
// attempts is fetched again whole, one left alone is resumed.
void tst_DemoRelease::packageReplacedWhilePausedIsDownloadedAgain()
{
    QFETCH(bool, replaced);
    const QByteArray old = testsupport::pseudoRandomBytes(3'000'000, 31);
    // The same length as the old content but other bytes, so the size cannot give the replacement
    // away.
    const QByteArray fresh = testsupport::pseudoRandomBytes(old.size(), 32);
    const QString served = m_dir.filePath(QStringLiteral("release/r/changing.bin"));
    QVERIFY(QDir().mkpath(QFileInfo(served).path()));
    // Writes beside the served file and renames over it, so nginx sees either the old file or the
    // new one, never half of one. It calls ::rename because QFile::rename refuses an existing
    // target. The modification time is set explicitly because nginx derives its ETag from time and
    // size: with equal sizes, the 600 seconds between the two calls are what makes the tags
    // differ.
    const auto place = [&served](const QByteArray& bytes, const QDateTime& modified) {
        QFile file(served + QStringLiteral(".new"));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
               file.setFileTime(modified, QFileDevice::FileModificationTime) &&
               ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(served).constData()) == 0;
    };
    QVERIFY(place(old, QDateTime::fromSecsSinceEpoch(1'700'000'000)));
    const QUrl url(site() + QStringLiteral("/r/changing.bin"));
    // Each row has its own destination, so the second does not find the file the first one
    // completed.
    const QString destination = m_dir.filePath(QStringLiteral("payloads/changing-%1.bin").arg(replaced));
    DownloadCheckpoint::clear();

    ResumableDownloader downloader;
    // At 1 MiB/s the file is a third through after a second.
    QTimer::singleShot(1s, &downloader, &ResumableDownloader::pause);
    QVERIFY(!QCoro::waitFor(downloader.download(url, destination, old.size())).has_value());
    const qint64 partial = QFileInfo(destination).size();
    QVERIFY2(partial > 0 && partial < old.size(), qPrintable(QString::number(partial)));
    // A strong ETag starts with a quotation mark, a weak one with W/ and a date with neither.
    // If-Range needs a strong tag to resume by.
    QVERIFY(DownloadCheckpoint::load(destination)->validator.startsWith(u'"'));
    if (replaced)
        QVERIFY(place(fresh, QDateTime::fromSecsSinceEpoch(1'700'000'600)));

    const auto resumed = QCoro::waitFor(downloader.download(url, destination, old.size()));
    QVERIFY2(resumed.has_value(), qPrintable(resumed ? QString() : resumed.error().description()));
    QCOMPARE(readFile(destination), replaced ? fresh : old);
    // The message remains readable although the download succeeded, and it must appear only in the
    // row that replaced the file.
    QCOMPARE(downloader.lastError().contains(QStringLiteral("changed")), replaced);
}

// Takes the package straight from the release folder, without a download, and installs it below a
// root of its own, so the system's own files are not the target.
void tst_DemoRelease::lightPackageInstallsThePlaceholder()
{
    const PayloadManifest manifest = fetchManifest();
    const QString package = m_dir.filePath(QStringLiteral("release") + manifest.light.url.path());
    const QString root = m_dir.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root));
    const Run installed = run(QStringLiteral(ORVANTA_BINARY_DIR "/libexec/orvanta-setup/installer"),
                              {QStringLiteral("-pkg"), package, QStringLiteral("-target"), root, QStringLiteral("-verboseR")});
    QVERIFY2(installed.status == 0, qPrintable(installed.output));
    QVERIFY(installed.output.contains(QStringLiteral("The install was successful.")));
    // Runs the installed program from inside the private root, which shows that it is executable
    // as well as present.
    const Run version = run(root + QStringLiteral("/usr/bin/orvanta"), {QStringLiteral("--version")});
    QCOMPARE(version.output.trimmed(), QStringLiteral("Orvanta 0.5.9 (Light) — placeholder application of the demo release"));
    QVERIFY(QFile::exists(root + QStringLiteral("/usr/share/applications/com.talvecor.Orvanta.desktop")));
    QVERIFY(QFile::exists(root + QStringLiteral("/usr/share/icons/hicolor/scalable/apps/com.talvecor.Orvanta.svg")));
    // The Light summary says that chat models are downloaded on first launch, so this one must not
    // be in the package.
    QVERIFY(!QFile::exists(root + QStringLiteral("/usr/share/orvanta/models/chat-large.bin")));
}

// The inputs must match the first build's: the address is written into the manifest, the sizes
// shape the packages and the key makes the signature. Only the output folder differs.
void tst_DemoRelease::rebuildGivesTheSameDigests()
{
    const QString again = m_dir.filePath(QStringLiteral("again"));
    const Run built = run(demoTools + QStringLiteral("/build-release.sh"), {again, site(), key()}, smallRelease());
    QVERIFY2(built.status == 0, qPrintable(built.output));
    // Ed25519 signatures are deterministic: the same key signs the same manifest alike.
    const QStringList files = {QStringLiteral("/orvanta-releases/Orvanta-0.5.9-full.deb.sha256"),
                               QStringLiteral("/orvanta-releases/Orvanta-0.5.9-light.deb.sha256"),
                               QStringLiteral("/download/Orvanta-manifest.json"),
                               QStringLiteral("/download/Orvanta-manifest.json.sig")};
    for (const QString& file : files)
        QCOMPARE(readFile(again + file), readFile(m_dir.filePath(QStringLiteral("release")) + file));
}

// Uses the port of the server that is already running, but a state folder of its own, so the
// running server's files stay as they are for cleanupTestCase. The exact status 1 tells the
// script's own refusal from the -1 that run() gives for a crash or a timeout.
void tst_DemoRelease::takenPortIsNamed()
{
    const Run second = run(demoTools + QStringLiteral("/serve.sh"),
                           {QStringLiteral("start"), m_dir.filePath(QStringLiteral("release")), QString::number(m_port),
                            m_dir.filePath(QStringLiteral("second-server"))});
    QCOMPARE(second.status, 1);
    QVERIFY2(second.output.contains(QStringLiteral("port %1 on 127.0.0.1 is taken").arg(m_port)), qPrintable(second.output));
}

// Creates a QCoreApplication, which supplies the event loop for timers and coroutines without
// needing a display.
QTEST_GUILESS_MAIN(tst_DemoRelease)
#include "tst_DemoRelease.moc"
