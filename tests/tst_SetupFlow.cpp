// The whole flow end to end, as a user drives it: a real loopback server, the real curl, the
// real SHA-256 verifier and the real installer stand-in installing a Debian package into a
// private root. Every case runs in the private home of run-isolated.sh.

#include "PhasePrinting.h"
#include "ByteFormatter.h"
#include "CallerRunner.h"
#include "DebianPackages.h"
#include "FastPacer.h"
#include "FileLock.h"
#include "HttpClient.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "PseudoRandomBytes.h"
#include "SetupPaths.h"
#include "SetupPresenter.h"
#include "SetupViewModel.h"
#include "ShellScript.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace std::chrono_literals;
using testsupport::FastPacer;
using testsupport::pseudoRandomBytes;
using testsupport::readFile;
using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::writeFile;
using Phase = SetupViewModel::Phase;
using Selection = SetupViewModel::PayloadSelection;
using Status = SetupViewModel::LocalPayloadStatus;

// Lets QCOMPARE print phases.
namespace {

// Besides sizing the machine the model sees, this is the margin a download needs on top of its
// missing bytes. The boundary rows of freeSpaceCheckAtItsBoundary depend on that second use.
constexpr qint64 GiB = 1073741824LL;

// The digest comes out in lower case, while m_fullDigest is kept in upper case; comparisons of
// message texts depend on which of the two is used.
QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A Debian package "orvanta-test" that installs /opt/orvanta/model.bin (`payload` bytes, stored
// uncompressed so the package is about as large as the payload).
QByteArray buildDebianPackage(const QString& workFolder, qint64 payload)
{
    // dpkg-deb takes the package's description from DEBIAN/control and packs the rest of the
    // staging tree as the files to install. A failing step returns an empty array, which
    // initTestCase() turns into a failure of the whole program.
    const QString staging = workFolder + QStringLiteral("/staging");
    if (!writeFile(staging + QStringLiteral("/DEBIAN/control"),
                   "Package: orvanta-test\nVersion: 1.0\nArchitecture: all\nMaintainer: Tests <t@example.test>\n"
                   "Description: package for the setup flow tests\n"))
        return {};
    // The fixed seed gives the same bytes on each run. The other generated packages use 43 and 44,
    // so that their contents differ from these.
    if (!writeFile(staging + QStringLiteral("/opt/orvanta/model.bin"), pseudoRandomBytes(payload, 42)))
        return {};
    const QString output = workFolder + QStringLiteral("/orvanta-test.deb");
    QProcess dpkgDeb;
    // Without --root-owner-group the packed files would belong to whoever runs the tests.
    dpkgDeb.start(QStringLiteral("/usr/bin/dpkg-deb"),
                  {QStringLiteral("--root-owner-group"), QStringLiteral("-Znone"), QStringLiteral("--build"), staging, output});
    // waitForFinished() is also false when the program could not be started, so a machine without
    // dpkg-deb ends up here as well.
    if (!dpkgDeb.waitForFinished(60000) || dpkgDeb.exitCode() != 0)
        return {};
    return readFile(output);
}

// Holds the administrator step until the test approves it, as a prompt waits for its user.
class ApprovalGate : public platform::AdministratorRunner
{
public:
    explicit ApprovalGate(std::shared_ptr<const AdministratorRunner> inner) : m_inner(std::move(inner)) {}
    Result run(const QString& program, const QStringList& arguments) const override
    {
        // Announces the request first and then blocks the calling thread until approve(). This has
        // to run off the main thread, because that is where the test polls asked() and gives the
        // approval. An approval given early is not lost, since the semaphore counts it.
        m_asked.release();
        m_approved.acquire();
        return m_inner->run(program, arguments);
    }
    bool elevates() const override { return m_inner->elevates(); }
    // Looks at the semaphore without taking from it, so the answer stays true once the step has
    // been asked for.
    bool asked() const { return m_asked.available() > 0; }
    void approve() const { m_approved.release(); }

private:
    std::shared_ptr<const AdministratorRunner> m_inner;
    mutable QSemaphore m_asked;
    mutable QSemaphore m_approved;
};

QString payloadPath(const QString& name)
{
    return SetupPaths::payloadsFolder() + u'/' + name;
}

// The administrator step of the tests, counting how often the prompt would have been raised.
class CountingRunner : public platform::AdministratorRunner
{
public:
    explicit CountingRunner(std::shared_ptr<const platform::AdministratorRunner> inner) : m_inner(std::move(inner)) {}
    Result run(const QString& program, const QStringList& arguments) const override
    {
        // Counted before the inner runner is called, so a step that fails counts as well. The
        // counter is atomic because the step may run on another thread than the test that reads
        // it.
        ++runs;
        return m_inner->run(program, arguments);
    }
    bool elevates() const override { return m_inner->elevates(); }
    mutable std::atomic<int> runs{0};

private:
    std::shared_ptr<const platform::AdministratorRunner> m_inner;
};

// A server on the main thread that takes requests and answers none until told to: a HEAD
// request that is still under way when the test moves on.
class HeldAnswers
{
public:
    HeldAnswers()
    {
        // Port 0 lets the system pick a free port, which url() reads back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        // One signal can stand for several connections, hence the loop. The sockets are only
        // collected, never read, so waiting() counts connections and says nothing about the
        // requests sent over them.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                m_waiting.append(socket);
        });
    }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path)); }
    qsizetype waiting() const { return m_waiting.size(); }
    // Sends the same bytes to every connection collected so far. The sockets stay in the list, so
    // a second call would write to them again.
    void answerAll(const QByteArray& answer)
    {
        for (QTcpSocket* socket : std::as_const(m_waiting)) {
            socket->write(answer);
            socket->flush();
        }
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket*> m_waiting; // children of the server
};

} // namespace

// The two packages are built once, while server, install root and free space are fresh for every
// test. A test changes a route or m_freeBytes, creates a model and drives it by its public calls;
// the results are read from the phase, the files on disk and the server's counters. Tests that
// install for real have to run as root.
class TestSetupFlow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    QByteArray m_deb;   // served as the Full package: installs for real
    QByteArray m_blob;  // served as the Light package: not a Debian package, the installer refuses it
    std::unique_ptr<TestHttpServer> m_server;
    QString m_root; // the private root the tests' administrator helper installs into
    // In upper case, as the manifest gives it. The record and the mismatch text after a download
    // show it in that spelling, while the administrator step reports it in lower case.
    QString m_fullDigest;
    // What the model is told about free space. The environment's function reads it on each call,
    // so a test can still change it after init().
    qint64 m_freeBytes = 500 * GiB;

    void serveManifest()
    {
        // Size and digest come from m_deb and m_blob, not from the routes. A test that serves
        // other bytes under a package's name therefore gets a mismatch without touching the
        // manifest.
        const QString json = QStringLiteral(R"({"version":"1.0.0",
            "full":{"url":"%1","sizeBytes":%2,"sha256":"%3","displayName":"Full","summary":"f"},
            "light":{"url":"%4","sizeBytes":%5,"sha256":"%6","displayName":"Light","summary":"l"}})")
                                 .arg(m_server->url(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")).toString())
                                 .arg(m_deb.size())
                                 .arg(m_fullDigest)
                                 .arg(m_server->url(QStringLiteral("/r/Orvanta-1.0.0-light.pkg")).toString())
                                 .arg(m_blob.size())
                                 .arg(QString::fromLatin1(sha256Hex(m_blob)));
        Route route;
        route.body = json.toUtf8();
        m_server->setRoute(QStringLiteral("/download/Orvanta-manifest.json"), route);
    }

    // Calling this again for the same name replaces the route, which is how tests swap in slow,
    // tampered or repaired packages. The name may contain a folder, as in "c/pkg.bin".
    void servePackage(const QString& name, const QByteArray& bytes, qint64 bytesPerSecond = 0)
    {
        Route route;
        route.body = bytes;
        route.bytesPerSecond = bytesPerSecond;
        m_server->setRoute(QStringLiteral("/r/") + name, route);
    }

    SetupViewModel::Environment environment()
    {
        SetupViewModel::Environment env = SetupViewModel::defaultEnvironment();
        env.manifestURL = m_server->url(QStringLiteral("/download/Orvanta-manifest.json"));
        // With 64 GiB of memory and 500 GiB free the model recommends Full, which many tests rely
        // on when they start a download without choosing a package.
        env.physicalMemory = [] { return 64 * GiB; };
        // The function holds a pointer to this object and not a copy of the number, so a changed
        // m_freeBytes reaches a model that already exists.
        env.volume = {[this](const QString&) { return std::optional<qint64>(m_freeBytes); },
                      [](const QString&) { return std::optional<qint64>(); }};
        env.install.helperPath = QStringLiteral(ORVANTA_TEST_INSTALL_HELPER);
        env.install.pollInterval = std::chrono::milliseconds(50);
        // No desktop prompt here: the helper runs as it would after authentication (as root only
        // when the tests run as root; the real helper installs nothing otherwise).
        env.install.runner = std::make_shared<testsupport::CallerRunner>();
        env.pacer = std::make_shared<FastPacer>();
        return env;
    }

    // Each call builds a new model over the same disk. A second call within one test therefore
    // plays the part of a restarted program, which knows only what the first one left in files.
    std::unique_ptr<SetupViewModel> loadedModel()
    {
        auto model = std::make_unique<SetupViewModel>(environment());
        QCoro::waitFor(model->load());
        return model;
    }

    QString installedFile() const { return m_root + QStringLiteral("/opt/orvanta/model.bin"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_deb = buildDebianPackage(m_work.path(), 3 * 1024 * 1024);
        QVERIFY2(!m_deb.isEmpty(), "dpkg-deb could not build the test package");
        m_fullDigest = QString::fromLatin1(sha256Hex(m_deb)).toUpper(); // the manifest may use either case
        // The data of tryAgainAfterAnInstallationFailure repeats this size as a number of its own,
        // so the two have to change together.
        m_blob = pseudoRandomBytes(512 * 1024, 43);
    }

    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        // The server has to exist before serveManifest(), because the manifest contains the
        // server's own address and port.
        m_server = std::make_unique<TestHttpServer>();
        m_root = testsupport::freshTestInstallRoot();
        m_freeBytes = 500 * GiB;
        serveManifest();
        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), m_deb);
        servePackage(QStringLiteral("Orvanta-1.0.0-light.pkg"), m_blob);
    }

    void cleanup()
    {
        m_server.reset();
    }

    void wholeRunFromDownloadToInstalled_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addRow("keep the package") << true;
        QTest::addRow("delete the package") << false;
    }

    void wholeRunFromDownloadToInstalled()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        QFETCH(bool, keep);
        auto model = loadedModel();
        QCOMPARE(model->selection(), Selection(Selection::full));
        QSignalSpy phases(model.get(), &SetupViewModel::phaseChanged);
        // Collects the phase at each change, so the comparison further down also catches a phase
        // that is skipped, repeated or out of order, which the final phase alone would not show.
        QList<Phase::Case> seen;
        connect(model.get(), &SetupViewModel::phaseChanged, this, [&] { seen.append(model->phase().kind); });

        // The task is kept instead of awaited, so the test can look at the record while the
        // transfer is under way. QTRY_COMPARE runs the event loop in the meantime and so lets the
        // download advance.
        auto download = model->startDownload();
        QTRY_COMPARE(model->phase(), Phase(Phase::downloading));
        // The record is written before the transfer starts.
        const auto record = ResumeState::load();
        QVERIFY(record.has_value());
        QCOMPARE(record->payloadKey, QStringLiteral("full"));
        QCOMPARE(record->expectedBytes, qint64(m_deb.size()));
        QCOMPARE(record->sha256, m_fullDigest);
        QCOMPARE(record->destinationPath, payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg")));
        // The count is missing as long as the transfer runs; pausing is what puts it into the
        // record, as the pause test below shows.
        QVERIFY(!record->downloadedBytes.has_value());
        QCoro::waitFor(std::move(download));
        QCOMPARE(model->phase(), Phase(Phase::verified));
        QCOMPARE(model->verifyProgress(), 1.0);
        QCOMPARE(readFile(*model->activeDestination()), m_deb);

        // Has to be set before install(), since the package is kept or deleted as part of the
        // installation.
        model->setKeepPayload(keep);
        // As a copy of the program that quit mid-transfer may have left it.
        const QString lock = ResumableDownloader::lockPath(*model->activeDestination());
        QVERIFY(writeFile(lock, {}));
        QCoro::waitFor(model->install());
        QCOMPARE(model->phase(), Phase(Phase::installed));
        QVERIFY(!QFileInfo::exists(lock));
        QCOMPARE((QList<Phase::Case>{Phase::downloading, Phase::verifying, Phase::verified, Phase::installing,
                                     Phase::installed}),
                 seen);
        QCOMPARE(QFileInfo(installedFile()).size(), qint64(3 * 1024 * 1024));
        QCOMPARE(QFileInfo::exists(payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"))), keep);
        // A finished installation clears the record and the model's active package even when the
        // file itself is kept.
        QVERIFY(!QFileInfo::exists(ResumeState::stateURL()));
        QVERIFY(!model->resumeState() && !model->activeDestination() && !model->activePayloadInfo());
        QTRY_VERIFY(model->installStartTime().has_value());
        // Progress reaches the model through the main thread, possibly after the phase changed.
        QTRY_COMPARE(model->installProgress(), 1.0);
        QTRY_COMPARE(model->installMessage(), QStringLiteral("Installation complete"));
        QVERIFY(model->installHasReceivedFraction());
        // The marker line carries the exit code and is part of the log the model shows.
        QTRY_VERIFY(model->installLogLines().contains(QStringLiteral("EXITCODE:0")));
        QVERIFY(model->installLogLines().contains(QStringLiteral("installer: The install was successful.")));

        // The next start finds a kept package complete.
        auto again = loadedModel();
        // The record is gone by now, so the kept package is recognised by the file on disk and the
        // manifest alone.
        QCOMPARE(again->localPayloadStatus().kind, keep ? Status::complete : Status::none);
    }

    // While the administrator prompt is open the screen says it waits for the approval and no
    // clock runs; the clock starts when the helper has answered.
    void theInstallClockStartsWhenTheAdministratorApproves()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        SetupViewModel::Environment env = environment();
        // The gate wraps the runner the tests use anyway, so the helper still runs for real after
        // the approval. It has to be in the environment before the model is built from it.
        const auto gate = std::make_shared<ApprovalGate>(env.install.runner);
        env.install.runner = gate;
        SetupViewModel model(env);
        SetupPresenter presenter(model.state());
        QStringList clock; // the installing screen's elapsed line, as it changes
        // Records each change of the elapsed text. An empty list while the prompt is open proves
        // that the clock did not tick in between, which a look at the current text could miss.
        connect(&presenter, &SetupPresenter::elapsedTextChanged, this, [&] { clock.append(presenter.elapsedText()); });
        QCoro::waitFor(model.load());
        QCoro::waitFor(model.startDownload());
        QCOMPARE(model.phase(), Phase(Phase::verified));

        auto install = model.install();
        QTRY_VERIFY(gate->asked());
        QCOMPARE(model.phase(), Phase(Phase::installing));
        QCOMPARE(model.installMessage(), QStringLiteral("Waiting for the administrator's approval…"));
        QVERIFY(!model.installStartTime().has_value());
        QCOMPARE(presenter.elapsedText(), QString());
        QCOMPARE(clock, QStringList());

        // Taken before approve(), so the start time cannot be earlier unless the clock began while
        // the prompt was still open.
        const QDateTime approvedAt = QDateTime::currentDateTime();
        gate->approve();
        QCoro::waitFor(std::move(install));
        QCOMPARE(model.phase(), Phase(Phase::installed));
        QTRY_VERIFY(model.installStartTime().has_value());
        QVERIFY(*model.installStartTime() >= approvedAt);
        // The clock ran from the approval on, and stopped with the installation.
        QVERIFY2(!clock.isEmpty() && clock.first().startsWith(QStringLiteral("Elapsed: 00:0")), qPrintable(clock.join(u'|')));
        QCOMPARE(presenter.elapsedText(), QString());
    }

    void pauseQuitRestartAndResumeFetchesOnlyTheMissingBytes()
    {
        // Slow enough to pause in the middle.
        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), m_deb, 1024 * 1024);
        {
            // The inner block ends the model's life, and that stands for quitting the program; the
            // model created after it starts from the files alone.
            auto model = loadedModel();
            auto download = model->startDownload();
            const QString file = payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"));
            // At 1 MiB per second the package of a little over 3 MiB takes about three seconds.
            // Waiting for more than 512 KiB on disk puts the pause well inside the transfer, with
            // most of the bytes still missing.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 512 * 1024, 20000);
            model->pauseDownload();
            QCoro::waitFor(std::move(download));
            QCOMPARE(model->phase(), Phase(Phase::paused));
            QCOMPARE(model->downloader()->phase(), (ResumableDownloader::Phase{ResumableDownloader::Phase::paused, {}}));
            const auto record = ResumeState::load();
            QVERIFY(record && record->downloadedBytes.has_value());
            QVERIFY(*record->downloadedBytes > 0);
            QVERIFY(*record->downloadedBytes < m_deb.size());
        } // quit

        // Has to be read before resetCounters(), which would wipe the count of the first transfer.
        const qint64 servedBefore = m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg"));
        // Measured after the model is gone, so no transfer adds to the file any more and the
        // number can serve as the exact starting point of the resumed one.
        const qint64 onDisk = QFileInfo(payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"))).size();
        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), m_deb);
        m_server->resetCounters();

        auto model = loadedModel();
        QCOMPARE(model->localPayloadStatus(), (Status{Status::partial, onDisk, m_deb.size()}));
        QCoro::waitFor(model->startDownload()); // "Resume Download"
        QCOMPARE(model->phase(), Phase(Phase::verified));
        // Exact equality shows that nothing was fetched twice and nothing left out: what the
        // server sent now and what lay on disk add up to one package.
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), m_deb.size() - onDisk);
        // More may have left the server than reached the disk before the pause, hence "at least"
        // and not "equal".
        QVERIFY(servedBefore >= onDisk);
        // The range is open-ended and starts at the first missing byte. With N bytes on disk these
        // are the bytes 0 to N - 1, so the request begins at N.
        QCOMPARE(m_server->requests().last().range, QByteArray("bytes=" + QByteArray::number(onDisk) + '-'));
        QCOMPARE(readFile(*model->activeDestination()), m_deb);
    }

    void freeSpaceCheckAtItsBoundary_data()
    {
        QTest::addColumn<qint64>("present"); // bytes of a partial file already on disk
        // Added to the exact requirement: 0 leaves just enough room, -1 is one byte short.
        QTest::addColumn<qint64>("slack");
        QTest::addColumn<bool>("starts");
        QTest::addRow("nothing on disk, exactly size + 1 GiB") << qint64(0) << qint64(0) << true;
        QTest::addRow("nothing on disk, one byte less") << qint64(0) << qint64(-1) << false;
        // Less free space than the package and its margin, but more than what is missing of it.
        QTest::addRow("partial, exactly missing + 1 GiB") << qint64(1000000) << qint64(0) << true;
        QTest::addRow("partial, one byte less") << qint64(1000000) << qint64(-1) << false;
    }

    void freeSpaceCheckAtItsBoundary()
    {
        QFETCH(qint64, present);
        QFETCH(qint64, slack);
        QFETCH(bool, starts);
        // A partial file is continued ("Resume Download" runs this same start): only the bytes
        // still missing and the margin must fit.
        if (present > 0)
            QVERIFY(writeFile(payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg")), m_deb.left(present)));
        // With 1000000 bytes present, the requirement is the package size less 1000000 plus 1 GiB.
        // The free space equals that sum or misses it by one byte, so a check that ignored the
        // partial file would refuse both partial rows, and one using "greater than" would refuse
        // the exact ones.
        m_freeBytes = m_deb.size() - present + GiB + slack;
        auto model = loadedModel();
        QCOMPARE(model->selection(), Selection(Selection::light)); // too little room for Full to be recommended
        model->setSelection(Selection::full);
        QCoro::waitFor(model->startDownload());
        if (starts) {
            QCOMPARE(model->phase(), Phase(Phase::verified));
        } else {
            // The text names the missing bytes without the 1 GiB margin, although the margin took
            // part in the decision.
            QCOMPARE(model->phase(), Phase::failedWith(QStringLiteral("Not enough free disk space. Need ") +
                                                      ByteFormatter::size(m_deb.size() - present) +
                                                      QStringLiteral(" on the destination volume.")));
            // The refusal comes before the record is written and before the first byte is
            // requested, so a later start finds no trace of this attempt.
            QVERIFY(!QFileInfo::exists(ResumeState::stateURL()));
            QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), qint64(0));
            return;
        }
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), m_deb.size() - present);
    }

    void tryAgainAfterATransferFailureResumes()
    {
        // A partial file and its record, as a paused download leaves them.
        const QString file = payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"));
        QVERIFY(writeFile(file, m_deb.left(100000)));
        auto model = loadedModel();
        Route missing;
        missing.status = 404;
        // The route changes after the model has loaded the manifest, so the 404 hits the transfer
        // and not the lookup of the package.
        m_server->setRoute(QStringLiteral("/r/Orvanta-1.0.0-full.pkg"), missing);
        QCoro::waitFor(model->startDownload());
        QCOMPARE(model->phase().kind, Phase::failed);
        QVERIFY2(model->phase().message.startsWith(QStringLiteral("Download failed: ")), qPrintable(model->phase().message));
        QVERIFY2(model->phase().message.contains(QStringLiteral("404")), qPrintable(model->phase().message));
        // A transfer that fails, unlike a failed integrity check, leaves the partial file and the
        // record in place; retry() depends on both.
        QCOMPARE(QFileInfo(file).size(), qint64(100000));
        QVERIFY(ResumeState::load().has_value());

        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), m_deb);
        m_server->resetCounters();
        QCoro::waitFor(model->retry());
        QCOMPARE(model->phase(), Phase(Phase::verified));
        // retry() went on from the 100000 bytes on disk instead of starting again.
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), m_deb.size() - 100000);
    }

    void checksumMismatchDeletesTheFileAndTryAgainDownloadsAfresh()
    {
        // One byte is replaced by one other, so the size still agrees with the manifest and the
        // digest is what gives the file away.
        const QByteArray tampered = QByteArray(m_deb).replace(100, 1, "!");
        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), tampered);
        auto model = loadedModel();
        QCoro::waitFor(model->startDownload());
        // The expected digest appears in the manifest's upper case and the computed one in lower
        // case; the text does not bring them to one spelling.
        const QString expectedText = QStringLiteral("Integrity check failed.\nExpected SHA-256: ") + m_fullDigest +
                                     QStringLiteral("\nGot:              ") + QString::fromLatin1(sha256Hex(tampered)) +
                                     QStringLiteral("\nThe partial file was deleted. Please download again.");
        QCOMPARE(model->phase(), Phase::failedWith(expectedText));
        QVERIFY(!QFileInfo::exists(payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"))));
        // The file is gone but its record remains. Trying again then finds no bytes to continue
        // from, so the server has to send the whole package below.
        QVERIFY(ResumeState::load().has_value());

        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), m_deb);
        m_server->resetCounters();
        QCoro::waitFor(model->retry());
        QCOMPARE(model->phase(), Phase(Phase::verified));
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), qint64(m_deb.size()));
    }

    void packageOnDiskIsVerifiedBeforeInstalling_data()
    {
        QTest::addColumn<bool>("matches");
        QTest::addRow("matching") << true;
        QTest::addRow("tampered") << false;
    }

    void packageOnDiskIsVerifiedBeforeInstalling()
    {
        QFETCH(bool, matches);
        const QString file = payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"));
        // The altered package keeps its length, so it counts as complete on disk just like the
        // good one. "Complete" speaks of the size; the content is judged in useLocalPayload().
        const QByteArray bytes = matches ? m_deb : QByteArray(m_deb).replace(0, 1, "?");
        QVERIFY(writeFile(file, bytes));
        auto model = loadedModel();
        QCOMPARE(model->localPayloadStatus().kind, Status::complete);
        QCoro::waitFor(model->useLocalPayload());
        if (matches) {
            QCOMPARE(model->phase(), Phase(Phase::verified));
            QTRY_COMPARE(model->verifyProgress(), 1.0);
        } else {
            QCOMPARE(model->phase().kind, Phase::failed);
            QVERIFY(model->phase().message.startsWith(QStringLiteral("Integrity check failed.\nExpected SHA-256: ") +
                                                      m_fullDigest + QStringLiteral("\nGot:              ") +
                                                      QString::fromLatin1(sha256Hex(bytes))));
            // A mismatch deletes the file even though this run did not download it.
            QVERIFY(!QFileInfo::exists(file));
        }
        // Holds for both rows: using the package on disk fetches nothing, not even a replacement
        // after a failed check.
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), qint64(0));
    }

    void tryAgainAfterAnInstallationFailure_data()
    {
        QTest::addColumn<QString>("change"); // what happens to the verified file before "Try Again"
        // Stored as int so that QtTest can carry the list as it is; the enumerators convert by
        // themselves.
        QTest::addColumn<QList<int>>("phases"); // Phase::Case values, in order
        QTest::addColumn<qint64>("downloaded");

        const qint64 light = 512 * 1024;
        QTest::addRow("unchanged: installs again at once")
            << QStringLiteral("none") << QList<int>{Phase::installing, Phase::failed} << qint64(0);
        QTest::addRow("touched: verified again, then installed")
            << QStringLiteral("touch") << QList<int>{Phase::verifying, Phase::verified, Phase::installing, Phase::failed}
            << qint64(0);
        // This list ends at verified: after a fresh download, trying again stops there and leaves
        // the installation to another press of the button.
        QTest::addRow("deleted: downloaded and verified again")
            << QStringLiteral("delete") << QList<int>{Phase::downloading, Phase::verifying, Phase::verified} << light;
    }

    void tryAgainAfterAnInstallationFailure()
    {
        QFETCH(QString, change);
        QFETCH(QList<int>, phases);
        QFETCH(qint64, downloaded);
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        auto model = loadedModel();
        model->setSelection(Selection::light); // not a Debian package: the installer refuses it
        // Changing the selection does not wait for the package's status, so the lookup is awaited
        // before the download starts.
        QCoro::waitFor(model->refreshLocalPayloadStatus());
        QCoro::waitFor(model->startDownload());
        QCOMPARE(model->phase(), Phase(Phase::verified));
        QCoro::waitFor(model->install());
        // The digest is right, so the package passes verification; the refusal comes from the
        // installer, and its own words are part of the phase's text.
        const Phase refused = Phase::failedWith(QStringLiteral(
            "Installation failed: installer exited with status 1.\n'Orvanta-1.0.0-light.pkg' is "
            "not a Debian package; this installer installs Debian packages (.deb) only."));
        QCOMPARE(model->phase(), refused);
        QTRY_VERIFY(!model->installLogLines().isEmpty());
        const QString file = payloadPath(QStringLiteral("Orvanta-1.0.0-light.pkg"));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(ResumeState::load().has_value());

        if (change == u"touch") {
            QFile same(file);
            QVERIFY(same.open(QIODevice::ReadWrite));
            // Sets the modification time back by a minute and leaves the bytes alone. That is
            // enough for the earlier verification to stop counting, which is why this row passes
            // through verifying again.
            QVERIFY(same.setFileTime(QFileInfo(file).lastModified().addSecs(-60), QFileDevice::FileModificationTime));
        } else if (change == u"delete") {
            QVERIFY(QFile::remove(file));
        }
        // Cleared after the first download, so that the count at the end belongs to retry() alone.
        m_server->resetCounters();
        QList<int> seen;
        // Connected only now, so the list begins with the first phase of retry() and holds nothing
        // of the run before.
        connect(model.get(), &SetupViewModel::phaseChanged, this, [&] { seen.append(model->phase().kind); });
        QCoro::waitFor(model->retry());
        QCOMPARE(seen, phases);
        if (phases.last() == Phase::failed)
            QCOMPARE(model->phase(), refused);
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-light.pkg")), downloaded);
    }

    // A second press of "Install" while the first installation runs raises no second prompt.
    void installPressedTwiceRunsOneAdministratorStep()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        SetupViewModel::Environment env = environment();
        // The test keeps its own pointer to the runner, because the environment holds it by its
        // base type, which has no counter.
        auto runner = std::make_shared<CountingRunner>(env.install.runner);
        env.install.runner = runner;
        SetupViewModel model(env);
        QCoro::waitFor(model.load());
        QCoro::waitFor(model.startDownload());
        QCOMPARE(model.phase(), Phase(Phase::verified));
        // Neither task is awaited before the other is started, so the second call meets an
        // installation still under way.
        auto first = model.install();
        auto second = model.install();
        // Both are awaited before the checks, so a second administrator step would have been
        // counted by then.
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(std::move(first));
        QCOMPARE(model.phase(), Phase(Phase::installed));
        QCOMPARE(runner->runs.load(), 1);
        QCOMPARE(QFileInfo(installedFile()).size(), qint64(3 * 1024 * 1024));
    }

    // A custom URL's lookup that answers only after the Full download has started must not make
    // its package the one installed: the installation is the package that was verified.
    void aLateLookupDoesNotRedirectTheInstallation()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        HeldAnswers slow;
        auto model = loadedModel();
        // The length matches the Content-Length of 2000 in the delayed answer. When the lookup
        // gets its answer it therefore finds a complete package on disk, which is the strongest
        // case for switching to the wrong one.
        const QByteArray other = QByteArray(2000, 'o');
        const QString otherFile = payloadPath(QStringLiteral("other.deb"));
        QVERIFY(writeFile(otherFile, other)); // a complete custom package from an earlier day
        model->setSelection(Selection::customWith(slow.url(QStringLiteral("/c/other.deb")).toString(),
                                                  QString::fromLatin1(sha256Hex(other))));
        auto lookup = model->refreshLocalPayloadStatus();
        // The lookup has to be connected before the selection changes; otherwise it might not have
        // begun and there would be no late answer to test.
        QTRY_COMPARE(slow.waiting(), 1);

        model->setSelection(Selection::full);
        // The answer is released by the phase change itself, so it arrives after the Full download
        // has begun, without relying on a delay.
        connect(model.get(), &SetupViewModel::phaseChanged, this, [&] {
            if (model->phase().kind == Phase::downloading)
                slow.answerAll("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n");
        });
        auto download = model->startDownload();
        QCoro::waitFor(std::move(lookup)); // answered while the transfer runs
        QCoro::waitFor(std::move(download));
        QCOMPARE(model->phase(), Phase(Phase::verified));
        const QString fullFile = payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"));
        // Both the active destination and the verified package are checked, because a late lookup
        // could upset one and leave the other right.
        QCOMPARE(*model->activeDestination(), fullFile);
        QCOMPARE(model->verifiedPackage()->file, fullFile);

        QCoro::waitFor(model->install());
        QCOMPARE(model->phase(), Phase(Phase::installed));
        // The size on disk is that of the Full package's model file; other.deb holds plain letters
        // and could not have produced it.
        QCOMPARE(QFileInfo(installedFile()).size(), qint64(3 * 1024 * 1024));
        QCOMPARE(readFile(otherFile), other);
    }

    // Started again with a paused download of another package recorded: the caption names it,
    // and downloading the selected package keeps that partial file (found again when its card is
    // selected) and removes the lock a killed transfer left beside it.
    void aPausedDownloadOfAnotherPackageStaysFindable()
    {
        const QString lightFile = payloadPath(QStringLiteral("Orvanta-1.0.0-light.pkg"));
        const QString lightUrl = m_server->url(QStringLiteral("/r/Orvanta-1.0.0-light.pkg")).toString();
        QVERIFY(writeFile(lightFile, m_blob.left(200000)));
        QVERIFY(writeFile(ResumableDownloader::lockPath(lightFile), {}));
        // The record agrees with the partial file: 200000 bytes are on disk and the same number is
        // recorded.
        ResumeState{QStringLiteral("light"), lightUrl, lightFile, m_blob.size(), QString::fromLatin1(sha256Hex(m_blob)), 200000}
            .save();

        auto model = loadedModel();
        // The presenter reads the model's state when asked, so this one object serves for the
        // checks before and after the selection changes.
        const SetupPresenter presenter(model->state());
        QCOMPARE(model->selection(), Selection(Selection::full)); // the recommendation, as always
        // The status belongs to the selected package, Full, of which nothing is on disk; the Light
        // file shows up in the sentence below instead.
        QCOMPARE(model->localPayloadStatus(), Status{});
        QCOMPARE(presenter.otherDownloadSentence(),
                 QStringLiteral("A paused download of Light was found (") + ByteFormatter::size(200000) +
                     QStringLiteral(" of ") + ByteFormatter::size(m_blob.size()) + QStringLiteral(")."));
        model->selectOtherDownload();
        QCOMPARE(model->selection(), Selection(Selection::light));
        QCoro::waitFor(model->refreshLocalPayloadStatus());
        QCOMPARE(model->localPayloadStatus(), (Status{Status::partial, 200000, m_blob.size()}));
        QCOMPARE(presenter.otherDownloadSentence(), QString()); // it is the selected one now

        // Return on the fresh screen: the recommended package, not the paused one.
        model->setSelection(Selection::full);
        QCoro::waitFor(model->refreshLocalPayloadStatus());
        QCoro::waitFor(model->startDownload());
        QCOMPARE(model->phase(), Phase(Phase::verified));
        // There is one record, and it names Full from now on. What is left of the Light download
        // is its partial file.
        QCOMPARE(ResumeState::load()->payloadKey, QStringLiteral("full"));
        QCOMPARE(QFileInfo(lightFile).size(), qint64(200000));
        QVERIFY(!QFileInfo::exists(ResumableDownloader::lockPath(lightFile)));

        // This model cannot learn of the Light download from the record any more. It finds the
        // file when Light is selected and takes the full size from the manifest.
        auto again = loadedModel();
        again->setSelection(Selection::light);
        QCoro::waitFor(again->refreshLocalPayloadStatus());
        QCOMPARE(again->localPayloadStatus(), (Status{Status::partial, 200000, m_blob.size()}));
        m_server->resetCounters();
        QCoro::waitFor(again->startDownload()); // "Resume Download"
        QCOMPARE(again->phase(), Phase(Phase::verified));
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-light.pkg")), m_blob.size() - 200000);
    }

    void aSecondStartWhileOneIsPendingIsIgnored()
    {
        // At 4 MiB per second the package takes the better part of a second, so the calls below
        // meet a download in progress.
        servePackage(QStringLiteral("Orvanta-1.0.0-full.pkg"), m_deb, 4 * 1024 * 1024);
        auto model = loadedModel();
        auto first = model->startDownload();
        QVERIFY(model->isBusy());
        // Both calls finish without doing anything, since a download is pending. A second transfer
        // would show in the byte count below, which is exactly one package.
        QCoro::waitFor(model->startDownload());
        QCoro::waitFor(model->retry());
        QCoro::waitFor(std::move(first));
        QCOMPARE(model->phase(), Phase(Phase::verified));
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), qint64(m_deb.size()));
        QVERIFY(!model->isBusy());
    }

    void aTransferOfTheSameFileElsewhereIsRefusedAtOnce()
    {
        auto model = loadedModel();
        const QString file = payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"));
        // The lock file lies beside the package, and the folder does not exist yet because nothing
        // has been downloaded.
        QDir().mkpath(SetupPaths::payloadsFolder());
        // The lock stays in a local variable so that it is held for as long as startDownload()
        // runs, as it would be by another copy of the program.
        auto other = platform::FileLock::tryLock(ResumableDownloader::lockPath(file), QStringLiteral("busy"));
        if (!other)
            QSKIP("the downloader keeps its lock elsewhere");
        QCoro::waitFor(model->startDownload());
        QCOMPARE(model->phase().kind, Phase::failed);
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/Orvanta-1.0.0-full.pkg")), qint64(0));
    }

    void blankCustomChecksumComesFromTheSidecar_data()
    {
        QTest::addColumn<int>("sidecarStatus");
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<QString>("outcome"); // empty: verified

        QTest::addRow("sha256sum format") << 200 << QByteArray(sha256Hex(QByteArray(512 * 1024, 'c')) + "  pkg.bin\n")
                                          << QString();
        QTest::addRow("bare upper-case digest") << 200 << sha256Hex(QByteArray(512 * 1024, 'c')).toUpper() << QString();
        QTest::addRow("missing") << 404 << QByteArray("not found") << QStringLiteral("Could not fetch the checksum file ");
        // Eight hexadecimal digits are no SHA-256 digest, which has 64.
        QTest::addRow("malformed") << 200 << QByteArray("deadbeef  pkg.bin\n") << QStringLiteral("holds no SHA-256 digest");
        // Well formed, but not the digest of these bytes. Of the failing rows this is the one
        // where the package is downloaded before the error shows.
        QTest::addRow("wrong digest") << 200 << QByteArray(64, 'a') << QStringLiteral("Integrity check failed.");
    }

    void blankCustomChecksumComesFromTheSidecar()
    {
        QFETCH(int, sidecarStatus);
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, outcome);
        servePackage(QStringLiteral("c/pkg.bin"), QByteArray(512 * 1024, 'c'));
        Route digest;
        digest.status = sidecarStatus;
        digest.body = sidecar;
        m_server->setRoute(QStringLiteral("/r/c/pkg.bin.sha256"), digest);
        auto model = loadedModel();
        // The query is there on purpose: the ".sha256" has to be added to the path, not to the end
        // of "?t=1", to reach the sidecar's route. A checksum made of white space alone counts as
        // blank.
        model->setSelection(Selection::customWith(m_server->url(QStringLiteral("/r/c/pkg.bin?t=1")).toString(),
                                                  QStringLiteral("  \n")));
        QCoro::waitFor(model->refreshLocalPayloadStatus());
        QCOMPARE(model->activePayloadInfo()->sizeBytes, qint64(512 * 1024));
        QCoro::waitFor(model->startDownload());
        if (outcome.isEmpty()) {
            QCOMPARE(model->phase(), Phase(Phase::verified));
            // Compared in lower case because one row serves the digest in upper case.
            QCOMPARE(ResumeState::load()->sha256.toLower(), QString::fromLatin1(sha256Hex(QByteArray(512 * 1024, 'c'))));
            QCOMPARE(ResumeState::load()->payloadKey, QStringLiteral("custom"));
            return;
        }
        QCOMPARE(model->phase().kind, Phase::failed);
        QVERIFY2(model->phase().message.contains(outcome), qPrintable(model->phase().message));
        // The four letters pick out the "wrong digest" row, whose package has to be fetched before
        // it can fail. A missing or malformed sidecar stops the start before that.
        if (sidecarStatus != 200 || !sidecar.startsWith("aaaa")) // refused before anything was fetched
            QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/r/c/pkg.bin")), qint64(0));
    }

    // A custom package whose server states no size before the transfer, or compresses its HEAD
    // answer for a client that takes gzip (as Apache's mod_deflate does, leaving out the length):
    // downloaded and verified all the same; the size the transfer learns goes into the record and
    // is held against the free space then.
    void customPackageOfUnknownSize_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("roomy"); // room for the whole package
        QTest::addRow("HEAD answer compressed for gzip") << QStringLiteral("gzip") << true;
        QTest::addRow("HEAD answer without a length") << QStringLiteral("head") << true;
        QTest::addRow("no length in any answer") << QStringLiteral("none") << true;
        QTest::addRow("HEAD without a length, transfer cut once") << QStringLiteral("cut") << true;
        // The size is known before curl has written (or even created) the file.
        QTest::addRow("HEAD without a length, body after a pause") << QStringLiteral("late") << true;
        QTest::addRow("HEAD without a length, too little room") << QStringLiteral("head") << false;
    }

    void customPackageOfUnknownSize()
    {
        QFETCH(QString, server);
        QFETCH(bool, roomy);
        const QByteArray package = pseudoRandomBytes(2 * 1024 * 1024, 44);
        Route route;
        route.body = package;
        route.gzipWhenAccepted = server == u"gzip";
        route.headWithoutLength = server == u"head" || server == u"cut" || server == u"late";
        route.omitContentLength = server == u"none";
        // The server drops the connection once after 700000 bytes, so the second request has to
        // continue there; the ranges at the end of the test show it.
        if (server == u"cut") {
            route.dropAfterBytes = 700'000;
            route.dropTimes = 1;
        }
        // The headers arrive at once and the body a second later, which gives the model time to
        // learn the size while nothing is on disk.
        if (server == u"late") {
            route.stallAfterBytes = 0;
            route.stallMilliseconds = 1000;
        }
        if (!roomy) {
            // Room for the margin and half the package: enough to start, too little once the
            // size is known. Paced, so that the transfer is stopped long before it ends.
            route.bytesPerSecond = 512 * 1024;
            // The package has 2097152 bytes, so 1048576 are free beyond the margin. With 100000 on
            // disk 1997152 are still missing, which is too much as soon as the size is known.
            m_freeBytes = GiB + package.size() / 2;
            // A part already on disk: the transfer resumes, and the size comes from the range.
            QVERIFY(writeFile(payloadPath(QStringLiteral("unknown.pkg")), package.left(100'000)));
        }
        m_server->setRoute(QStringLiteral("/r/c/unknown.pkg"), route);
        const QUrl url = m_server->url(QStringLiteral("/r/c/unknown.pkg"));
        const QString file = payloadPath(QStringLiteral("unknown.pkg"));
        if (server == u"gzip") {
            // The client's own HEAD takes gzip and gets no length; its GET gets the bytes back.
            const auto head = QCoro::waitFor(platform::http::head(url, 10s));
            QVERIFY(head && !head->header("Content-Length") && head->header("Content-Encoding") == "gzip");
            const auto whole = QCoro::waitFor(platform::http::get(url));
            QVERIFY(whole && whole->body == package);
        }
        auto model = loadedModel();
        // Clears the manifest request and, in the gzip row, the two direct requests above, so that
        // the model's probe is the single request counted below.
        m_server->resetCounters();
        model->setSelection(Selection::customWith(url.toString(), QString::fromLatin1(sha256Hex(package))));
        QCoro::waitFor(model->refreshLocalPayloadStatus());
        // The gzip row learns the size because the probe asks for uncompressed bytes. For the
        // other servers 0 stands for "not known yet".
        QCOMPARE(model->activePayloadInfo()->sizeBytes, server == u"gzip" ? package.size() : qint64(0));
        // The probe asks for the bytes as they are.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().method, QByteArray("HEAD"));
        QCOMPARE(m_server->requests().first().acceptEncoding, QByteArray("identity"));

        QCoro::waitFor(model->startDownload());
        if (!roomy) {
            QCOMPARE(model->phase().kind, Phase::failed);
            QVERIFY2(model->phase().message.startsWith(QStringLiteral("Not enough free disk space. Need ")),
                     qPrintable(model->phase().message));
            // At least the part that was there before has to remain, and less than half the
            // package: at 512 KiB per second the transfer would need about two seconds to reach
            // that mark.
            const qint64 kept = QFileInfo(file).size();
            QVERIFY2(kept >= 100'000 && kept < package.size() / 2, qPrintable(QString::number(kept)));
            QCOMPARE(ResumeState::load()->expectedBytes, package.size());
            // The part kept is found again as a part of the size learned, not as a whole package.
            QCoro::waitFor(model->refreshLocalPayloadStatus());
            QCOMPARE(model->localPayloadStatus(), (Status{Status::partial, kept, package.size()}));
            return;
        }
        QCOMPARE(model->phase(), Phase(Phase::verified));
        QCOMPARE(readFile(file), package);
        // A server that never states a length leaves the size at 0 to the end, and the package is
        // still verified by its digest.
        const qint64 known = server == u"none" ? 0 : package.size();
        QCOMPARE(ResumeState::load()->expectedBytes, known);
        QCOMPARE(model->downloader()->expectedBytes(), known);
        // The first request asks for the whole file and has an empty range. Only the cut transfer
        // adds a second one, which starts at the 700000 bytes already received.
        QByteArrayList ranges;
        for (const auto& request : m_server->requests())
            if (request.method == "GET" && request.path == u"/r/c/unknown.pkg")
                ranges.append(request.range);
        QCOMPARE(ranges, server == u"cut" ? (QByteArrayList{"", "bytes=700000-"}) : QByteArrayList{""});
    }

    // Bytes swapped after the check and before the installation: root checks again against the
    // digest that was verified, installs nothing and deletes the package, as its text says.
    void bytesSwappedAfterVerificationAreNotInstalled()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        auto model = loadedModel();
        QCoro::waitFor(model->startDownload());
        QCOMPARE(model->phase(), Phase(Phase::verified));
        const QString file = payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg"));
        // The replacement differs from the verified package in size as well as in content and is
        // not a Debian package either. The expected text names the digest, so the digest check has
        // to come before the installer sees the file.
        QVERIFY(writeFile(file, m_blob));

        QCoro::waitFor(model->install());
        QCOMPARE(model->phase(),
                 Phase::failedWith(QStringLiteral("Installation failed: ") +
                                   SetupViewModel::checksumMismatchText(m_fullDigest.toLower(),
                                                                        QString::fromLatin1(sha256Hex(m_blob)))));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(installedFile()));
        // No status for the package in the private root shows that dpkg did not even begin to
        // register it.
        QCOMPARE(testsupport::packageStatus(m_root, QStringLiteral("orvanta-test")), QString());
    }

    void installLogKeepsTheNewest500Lines_data()
    {
        QTest::addColumn<int>("printed");
        QTest::addRow("500 lines and the marker") << 500;
        QTest::addRow("1000 lines and the marker") << 1000;
    }

    void installLogKeepsTheNewest500Lines()
    {
        QFETCH(int, printed);
        QTemporaryDir helperFolder;
        SetupViewModel::Environment env = environment();
        // The scripted helper prints numbered lines in place of a real installation, so each line
        // kept in the log can be identified.
        env.install.helperPath = testsupport::writeScriptedAdministratorHelper(
            helperFolder.path(), QStringLiteral("i=1\nwhile [ $i -le %1 ]; do echo \"line $i\"; i=$((i+1)); done").arg(printed));
        SetupViewModel model(env);
        QCoro::waitFor(model.load());
        // The package is placed on disk and used from there, which brings the model to verified
        // without a download.
        QVERIFY(writeFile(payloadPath(QStringLiteral("Orvanta-1.0.0-full.pkg")), m_deb));
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        QCoro::waitFor(model.useLocalPayload());
        QCOMPARE(model.phase(), Phase(Phase::verified));
        QCoro::waitFor(model.install());
        QCOMPARE(model.phase(), Phase(Phase::installed));
        // The log may still be arriving after the phase has changed, so the test waits for the
        // marker, which comes last, before it copies the lines.
        QTRY_COMPARE(model.installLogLines().last(), QStringLiteral("EXITCODE:0"));
        const QStringList lines = model.installLogLines();
        QCOMPARE(lines.size(), 500);
        // Everything printed plus the marker, newest 500 kept in order.
        const int first = printed + 1 - 499;
        for (int i = 0; i < 499; ++i)
            QCOMPARE(lines[i], QStringLiteral("line %1").arg(first + i));
        QCOMPARE(model.installMessage(), QStringLiteral("Installation complete"));
    }

    void installWithoutAPackageFails()
    {
        // The model has not loaded anything here, so install() runs without an active package and
        // has to end in a failed phase with a text.
        SetupViewModel model(environment());
        QCoro::waitFor(model.install());
        QCOMPARE(model.phase(), Phase::failedWith(QStringLiteral("Missing downloaded package.")));
    }

    void resumeWithoutARecordReturnsToTheChoice()
    {
        auto model = loadedModel();
        // The phase is forced because a real pause would write a record. Without one
        // resumeDownload() has nothing to continue and goes back to ready instead of failing.
        model->setPhase(Phase::paused);
        QCoro::waitFor(model->resumeDownload());
        QCOMPARE(model->phase(), Phase(Phase::ready));
    }
};

QTEST_GUILESS_MAIN(TestSetupFlow)
#include "tst_SetupFlow.moc"
