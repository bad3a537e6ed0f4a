// The program killed outright (SIGKILL: no clean-up of its own runs) at random moments and started
// again, as a power cut or an impatient user does it. A copy of the whole flow runs in a process
// of its own (orvanta-flow-driver) against a real loopback server, with the real curl.

#include "CallerRunner.h"
#include "PseudoRandomBytes.h"
#include "ReleaseSite.h"
#include "TestFiles.h"
#include "DebianPackages.h"
#include "DownloadCheckpoint.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr qint64 GiB = 1073741824LL;
const QString packagePath = QStringLiteral("/r/Orvanta-9.9.9-full.pkg");

// The curl processes whose command line names `destination`, seen in /proc.
int curlWritersOf(const QString& destination)
{
    int writers = 0;
    const QByteArray wanted = destination.toUtf8();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        entry.toInt(&isNumber);
        if (!isNumber)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.value(0).endsWith("curl") && arguments.contains(wanted))
            ++writers;
    }
    return writers;
}

// Watches /proc from a thread of its own for as long as it lives and keeps the largest number of
// curl writers of one file seen at once.
class WriterWatch
{
public:
    explicit WriterWatch(QString destination)
        : m_thread([this, destination] {
              while (!m_stop) {
                  m_most = std::max(m_most.load(), curlWritersOf(destination));
                  ++m_samples;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~WriterWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    int most() const { return m_most; }
    int samples() const { return m_samples; }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_most = 0;
    std::atomic<int> m_samples = 0;
    std::thread m_thread;
};

} // namespace

class TestCrashRestart : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    QByteArray m_package;

    QString destination() const { return SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg"); }

    void serve(qint64 bytesPerSecond)
    {
        const auto full = testsupport::servePackage(*m_server, packagePath, m_package, bytesPerSecond);
        testsupport::serveManifest(*m_server, full, testsupport::unusedLightEntry());
    }

    // Starts the flow in another process; `quitAt`: the step while which it quits.
    std::unique_ptr<QProcess> startDriver(const QString& action, const QString& quitAt = {})
    {
        auto driver = std::make_unique<QProcess>();
        if (!quitAt.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ORVANTA_DRIVER_QUIT_AT"), quitAt);
            driver->setProcessEnvironment(environment);
        }
        driver->setProgram(QStringLiteral(ORVANTA_FLOW_DRIVER));
        driver->setArguments({m_server->url(testsupport::manifestPath).toString(), action});
        driver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver->start();
        return driver;
    }

    static void kill(QProcess& driver)
    {
        ::kill(pid_t(driver.processId()), SIGKILL);
        driver.waitForFinished(10000);
    }

    // Reads the driver's output until a line starts with `prefix` or the driver ends.
    static bool waitForLine(QProcess& driver, const QByteArray& prefix, QByteArray* seen, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (driver.canReadLine()) {
                const QByteArray line = driver.readLine();
                *seen += line;
                if (line.startsWith(prefix))
                    return true;
            }
            if (driver.state() == QProcess::NotRunning && !driver.canReadLine())
                return false;
            driver.waitForReadyRead(20);
        }
        return false;
    }

private slots:
    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        m_server = std::make_unique<TestHttpServer>();
    }

    void cleanup() { m_server.reset(); }

    void killedTwentyTimesDuringTheTransferEndsWithTheRightFile()
    {
        m_package = testsupport::pseudoRandomBytes(32 * 1024 * 1024, 11);
        serve(2 * 1024 * 1024);
        WriterWatch watch(destination());
        QRandomGenerator random(QRandomGenerator::global()->generate());
        qint64 lastSize = 0;
        int kills = 0;
        int refusedWhileAnotherWrites = 0;
        for (int round = 0; round < 20; ++round) {
            const auto sizeOnDisk = [this] {
                const QFileInfo file(destination());
                return file.isFile() ? file.size() : qint64(0);
            };
            const qint64 sizeBefore = sizeOnDisk();
            auto driver = startDriver(QStringLiteral("download"));
            QVERIFY(driver->waitForStarted());
            QByteArray output;
            // Every fourth round waits for new bytes first, so that some kills land in the middle
            // of a transfer however slowly this machine starts one.
            if (round % 4 == 3)
                QTRY_VERIFY_WITH_TIMEOUT(sizeOnDisk() > sizeBefore || driver->state() != QProcess::Running, 30000);
            // A random moment after the transfer has begun (or while it begins).
            QTest::qWait(int(random.bounded(50, 450)));
            if (driver->state() == QProcess::Running) {
                kill(*driver);
                ++kills;
            }
            output += driver->readAll();
            refusedWhileAnotherWrites += output.contains("already being downloaded");
            // Killed before the transfer began, the free-space probe's empty folder may stand there.
            const QFileInfo file(destination());
            const qint64 size = file.isFile() ? file.size() : 0;
            QVERIFY2(size >= lastSize, "a restart threw away bytes already downloaded");
            QVERIFY2(size < m_package.size(), "the package finished before the kills were over; slow the server");
            QCOMPARE(readFile(destination()), m_package.left(size)); // every byte in its place
            lastSize = size;
        }
        QCOMPARE(kills, 20);
        QVERIFY(lastSize > 0);

        serve(0);
        auto last = startDriver(QStringLiteral("download"));
        QVERIFY(last->waitForFinished(60000));
        const QByteArray output = last->readAll();
        QVERIFY2(last->exitCode() == 0, output.constData());
        QCOMPARE(readFile(destination()), m_package);

        // Every request continued the file where the one before left it; none went back (a
        // request without a range is one for an empty file, killed before its first byte).
        qint64 previousStart = 0;
        for (const auto& request : m_server->requests()) {
            if (request.path != packagePath || request.method != "GET")
                continue;
            const qint64 start = request.range.isEmpty() ? 0 : request.range.mid(6).chopped(1).toLongLong();
            QVERIFY2(start >= previousStart, request.range.constData());
            previousStart = start;
        }
        QVERIFY(watch.samples() > 100);
        QCOMPARE(watch.most(), 1);
        qInfo("kills: %d, start-ups refused while a killed copy's curl still ran: %d, /proc samples: %d", kills,
              refusedWhileAnotherWrites, watch.samples());
    }

    // Killed after the hashing thread saved its state part-way through the transfer: the next
    // start takes the state up from there (its log names the byte) and the package verifies.
    void killedMidTransferContinuesTheHashWhereItWasSaved()
    {
        constexpr qint64 MiB = 1'048'576;
        QTemporaryDir served;
        const QString file = served.filePath(QStringLiteral("package.pkg"));
        QCryptographicHash digest(QCryptographicHash::Sha256);
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            for (quint32 i = 0; i < 320; ++i) {
                const QByteArray piece = testsupport::pseudoRandomBytes(MiB, 1000 + i);
                digest.addData(piece);
                QCOMPARE(out.write(piece), MiB);
            }
        }
        const qint64 size = 320 * MiB;
        Route manifest;
        manifest.body = QStringLiteral(R"({"version":"9.9.9",
            "full":{"url":"%1","sizeBytes":%2,"sha256":"%3","displayName":"Full","summary":"f"},
            "light":{"url":"%4","sizeBytes":10,"sha256":"00","displayName":"Light","summary":"l"}})")
                            .arg(m_server->url(packagePath).toString())
                            .arg(size)
                            .arg(QString::fromLatin1(digest.result().toHex()))
                            .arg(m_server->url(QStringLiteral("/r/light.pkg")).toString())
                            .toUtf8();
        m_server->setRoute(QStringLiteral("/download/Orvanta-manifest.json"), manifest);
        Route package;
        package.filePath = file;
        package.bytesPerSecond = 32 * MiB;
        // Hashing ahead only takes idle CPU time, which a busy machine may not give it before the
        // end: the last 32 MiB wait (well within curl's patience) until the first save has landed
        // and the kill has come.
        package.stallAfterBytes = size - 32 * MiB;
        package.stallMilliseconds = 40'000;
        m_server->setRoute(packagePath, package);

        auto first = startDriver(QStringLiteral("download"));
        QTRY_VERIFY_WITH_TIMEOUT(DownloadCheckpoint::load(destination()) && DownloadCheckpoint::load(destination())->hash, 120'000);
        kill(*first);
        const auto saved = DownloadCheckpoint::load(destination());
        QVERIFY(saved && saved->hash);
        const qint64 savedBytes = qint64(saved->hash->state.bytes);
        QVERIFY2(savedBytes >= 256 * MiB && savedBytes < size, qPrintable(QString::number(savedBytes)));
        if (QFileInfo(destination()).size() >= size)
            QSKIP("the transfer ended before the kill landed; nothing to learn from this run");

        QProcess second;
        second.setProgram(QStringLiteral(ORVANTA_FLOW_DRIVER));
        second.setArguments({m_server->url(QStringLiteral("/download/Orvanta-manifest.json")).toString(), QStringLiteral("download")});
        second.start();
        QVERIFY(second.waitForFinished(180'000));
        const QByteArray log = second.readAllStandardError();
        QVERIFY2(second.exitCode() == 0, second.readAllStandardOutput().constData());
        QVERIFY2(log.contains("Hashing continues from byte " + QByteArray::number(savedBytes)), log.constData());
    }

    void killedDuringVerificationVerifiesAgainAtTheNextStart()
    {
        m_package = testsupport::pseudoRandomBytes(96 * 1024 * 1024, 12);
        serve(0);
        auto first = startDriver(QStringLiteral("download"));
        QByteArray seen;
        QVERIFY2(waitForLine(*first, "phase 4", &seen, 60000), seen.constData()); // verifying
        kill(*first);
        seen += first->readAll();
        if (seen.contains("phase 5"))
            QSKIP("the check finished before the kill landed; nothing to learn from this run");
        QCOMPARE(QFileInfo(destination()).size(), qint64(m_package.size()));
        QVERIFY(ResumeState::load().has_value());

        // The next start finds the complete file, but only a new check reaches `verified`.
        auto second = startDriver(QStringLiteral("local"));
        QVERIFY(second->waitForFinished(60000));
        const QByteArray output = second->readAll();
        QVERIFY2(output.contains("status 2 "), output.constData()); // complete
        QVERIFY2(output.indexOf("phase 4") >= 0 && output.indexOf("phase 4") < output.indexOf("phase 5"), output.constData());
        QCOMPARE(second->exitCode(), 0);
    }

    // Quitting while the package is verified: the hashing stops at its next chunk and every
    // background thread has ended, joined within the limit, when main returns; nothing fails on
    // the way out. The next start verifies again.
    void quittingWhileVerifyingLeavesNoThread()
    {
        constexpr qint64 size = 16 * GiB; // sparse: hashing it takes seconds, storing it nothing
        QVERIFY(QDir().mkpath(SetupPaths::payloadsFolder()));
        QFile package(destination());
        QVERIFY(package.open(QIODevice::WriteOnly) && package.resize(size));
        package.close();
        testsupport::serveManifest(*m_server, {packagePath, size, QString(64, u'a')}, testsupport::unusedLightEntry());

        for (int start = 0; start < 2; ++start) {
            auto driver = startDriver(QStringLiteral("local"), QStringLiteral("verifying"));
            QVERIFY(driver->waitForFinished(120000));
            const QByteArray output = driver->readAll();
            QVERIFY2(output.contains("status 2 "), output.constData()); // complete, so verified again
            QVERIFY2(output.contains("phase 4 "), output.constData());
            QVERIFY2(!output.contains("phase 9"), output.constData()); // no failure on the way out
            QVERIFY2(output.contains("joined 1\nthreads 0\n"), output.constData());
            QCOMPARE(driver->exitCode(), 0);
        }
    }

    // Quitting while the administrator's job installs: following its log stops at the next pass
    // and no thread is left; the job itself runs to its end as root.
    void quittingWhileInstallingLeavesNoThread()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        testsupport::freshTestInstallRoot();
        QTemporaryDir work;
        testsupport::DebianPackageSpec spec;
        spec.name = QStringLiteral("orvanta-quit-test");
        spec.files.insert(QStringLiteral("/opt/orvanta/quit.bin"), testsupport::pseudoRandomBytes(1024 * 1024, 14));
        const QString deb = testsupport::buildDebianPackage(work.path(), QStringLiteral("p.deb"), spec);
        QVERIFY(!deb.isEmpty());
        m_package = readFile(deb);
        serve(0);
        auto driver = startDriver(QStringLiteral("install:") + QStringLiteral(ORVANTA_TEST_INSTALL_HELPER),
                                  QStringLiteral("installing"));
        QVERIFY(driver->waitForFinished(120000));
        const QByteArray output = driver->readAll();
        QVERIFY2(output.contains("log "), output.constData());
        QVERIFY2(output.contains("joined 1\nthreads 0\n"), output.constData());
        QCOMPARE(driver->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!workFoldersLeft(), 120000);
    }

private:
    // Into a fresh private root: serves a small Debian package as the Full package, starts an
    // installation of it in a driver process and kills the driver once the administrator's job
    // runs (its first line is in the log). With `holdJob` the job and what it started are stopped
    // first (a session and process group of its own), so that the installation is certainly still
    // under way afterwards. The job's process id, 0 when the installation did not get that far.
    // No maintainer script: dpkg runs those inside the private root, which has no shell.
    qint64 killDuringInstallation(const QString& packageName, bool holdJob, QByteArray* seen)
    {
        testsupport::freshTestInstallRoot();
        QTemporaryDir work;
        testsupport::DebianPackageSpec spec;
        spec.name = packageName;
        spec.files.insert(QStringLiteral("/opt/orvanta/crash.bin"), testsupport::pseudoRandomBytes(1024 * 1024, 13));
        const QString deb = testsupport::buildDebianPackage(work.path(), QStringLiteral("p.deb"), spec);
        if (deb.isEmpty())
            return 0;
        m_package = readFile(deb);
        serve(0);
        auto driver = startDriver(QStringLiteral("install:") + QStringLiteral(ORVANTA_TEST_INSTALL_HELPER));
        if (!waitForLine(*driver, "log installer:PHASE:", seen, 60000))
            return 0;
        const qint64 job = jobPid();
        if (holdJob && job > 0)
            ::kill(pid_t(-job), SIGSTOP);
        kill(*driver);
        return job;
    }

    // The administrator's job of the one installation under way: the process id its work folder names.
    static qint64 jobPid()
    {
        const QDir support(SetupPaths::applicationSupport());
        const QStringList folders = support.entryList({QStringLiteral("OrvantaSetup-Install-*")}, QDir::Dirs);
        if (folders.size() != 1)
            return 0;
        return readFile(support.filePath(folders.first()) + QStringLiteral("/pid.txt")).trimmed().toLongLong();
    }

    static bool workFoldersLeft()
    {
        return !QDir(SetupPaths::applicationSupport())
                    .entryList({QStringLiteral("OrvantaSetup-Install-*")}, QDir::Dirs)
                    .isEmpty();
    }

    int packageRequests() const
    {
        int count = 0;
        for (const auto& request : m_server->requests())
            count += request.path == packagePath && request.method == "GET";
        return count;
    }

private slots:
    void killedDuringInstallationStartsSaneAgain()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        const QString name = QStringLiteral("orvanta-crash-test");
        QByteArray seen;
        QVERIFY2(killDuringInstallation(name, false, &seen) > 0, seen.constData());

        // The administrator's job runs on by itself and, when it ends, hands the package back to
        // the payloads folder; the next start then finds the package and its record as they were,
        // in `ready`, and goes through the check again.
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::packageStatus(QStringLiteral(ORVANTA_TEST_INSTALL_ROOT), name), QStringLiteral("install ok installed"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!workFoldersLeft(), 15000);
        const auto record = ResumeState::load();
        QVERIFY(record.has_value());
        QCOMPARE(readFile(record->destinationPath), m_package);
        auto second = startDriver(QStringLiteral("local"));
        QVERIFY(second->waitForFinished(60000));
        const QByteArray output = second->readAll();
        QVERIFY2(output.startsWith("phase 1 \nstatus 2 "), output.constData()); // ready, complete
        QVERIFY2(output.contains("phase 4") && output.contains("phase 5"), output.constData());
        QCOMPARE(second->exitCode(), 0);
    }

    // Started again while the administrator's job still installs (the program was killed, or
    // quit): the package is with the job, not missing. The start shows the installation going on
    // and follows it to its end; nothing is downloaded and no second installation starts.
    void startedAgainDuringTheInstallationFollowsIt()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        const QString name = QStringLiteral("orvanta-crash-follow");
        QByteArray seen;
        const qint64 job = killDuringInstallation(name, true, &seen);
        QVERIFY2(job > 0, seen.constData());
        const auto release = qScopeGuard([job] { ::kill(pid_t(-job), SIGCONT); }); // a failed check leaves nothing stopped
        QVERIFY(!QFileInfo::exists(destination()));
        QVERIFY(ResumeState::load().has_value());
        const int requestsBefore = packageRequests();

        const qint64 secondStart = QDateTime::currentMSecsSinceEpoch();
        auto second = startDriver(QStringLiteral("local"));
        QByteArray output;
        QVERIFY2(waitForLine(*second, "phase 6", &output, 60000), output.constData()); // installing
        // The elapsed time counts from the job's start, not from this one.
        QVERIFY2(waitForLine(*second, "started ", &output, 10000), output.constData());
        const qint64 started = output.mid(output.lastIndexOf("started ") + 8).trimmed().toLongLong();
        QVERIFY2(started > 0 && started < secondStart, output.constData());
        QTest::qWait(1000);
        QCOMPARE(second->state(), QProcess::Running); // still following, nothing else started
        QVERIFY(!QFileInfo::exists(destination()));
        QCOMPARE(packageRequests(), requestsBefore);

        QCOMPARE(::kill(pid_t(-job), SIGCONT), 0);
        QVERIFY(second->waitForFinished(60000));
        output += second->readAll();
        // Installed (the package kept, its record gone); then the kept package is found complete.
        QVERIFY2(output.contains("phase 7"), output.constData());
        QVERIFY2(output.indexOf("phase 7") < output.indexOf("status 2 "), output.constData());
        QVERIFY2(!output.contains("phase 2"), output.constData()); // never downloading
        QCOMPARE(testsupport::packageStatus(QStringLiteral(ORVANTA_TEST_INSTALL_ROOT), name), QStringLiteral("install ok installed"));
        QCOMPARE(readFile(destination()), m_package);
        QVERIFY(!ResumeState::load().has_value());
        QCOMPARE(packageRequests(), requestsBefore);
    }

    // The job ended for real before handing the package back (the machine lost power): its work
    // folder keeps the package and names a process that is gone. The next start is not stuck
    // following it, and the package is not lost: it is found complete where it lies, checked
    // there, and the helper puts it back before it installs it. Nothing is downloaded again.
    void startedAgainAfterTheJobDiedFindsThePackage()
    {
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");
        const QString name = QStringLiteral("orvanta-crash-gone");
        QByteArray seen;
        const qint64 job = killDuringInstallation(name, true, &seen);
        QVERIFY2(job > 0, seen.constData());
        QCOMPARE(::kill(pid_t(-job), SIGKILL), 0); // the job and whatever it had started
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(job)));
        QVERIFY(workFoldersLeft());
        QVERIFY(!QFileInfo::exists(destination()));
        const int requestsBefore = packageRequests();

        auto second = startDriver(QStringLiteral("local-install:") + QStringLiteral(ORVANTA_TEST_INSTALL_HELPER));
        QVERIFY(second->waitForFinished(60000));
        const QByteArray output = second->readAll();
        // ready and complete; checked; installed
        QVERIFY2(output.startsWith("phase 1 \nstatus 2 "), output.constData());
        for (const QByteArray phase : {"phase 4", "phase 5", "phase 6", "phase 7"})
            QVERIFY2(output.contains(phase), output.constData());
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(testsupport::packageStatus(QStringLiteral(ORVANTA_TEST_INSTALL_ROOT), name),
                 QStringLiteral("install ok installed"));
        QCOMPARE(readFile(destination()), m_package);
        QVERIFY(!ResumeState::load().has_value());
        QCOMPARE(packageRequests(), requestsBefore);
        QTRY_VERIFY_WITH_TIMEOUT(!workFoldersLeft(), 15000);
    }
};

QTEST_GUILESS_MAIN(TestCrashRestart)
#include "tst_CrashRestart.moc"
