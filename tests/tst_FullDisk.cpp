// The support folder on a small file system of its own (a size-limited tmpfs): the free-space check
// refuses a package that cannot fit, and a disk that fills anyway under a running transfer (another
// program writing) fails the transfer with a clear message, keeps the partial file and the record,
// and lets the download go on once room is made. Mounting needs the rights of root; where they are
// missing the cases are skipped and say so.

#include "CallerRunner.h"
#include "PhasePrinting.h"
#include "PseudoRandomBytes.h"
#include "ReleaseSite.h"
#include "TestFiles.h"
#include "ByteFormatter.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <sys/statvfs.h>

using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::readFile;
using testsupport::writeFile;
using Phase = SetupViewModel::Phase;

namespace {

// Runs the full-package download with the support folder on a 12 MiB tmpfs and checks two ways of
// running out of room. initTestCase mounts the disk and points XDG_DATA_HOME at it before a case
// asks for a path; init then clears the disk and starts a fresh server for each case. loadedModel
// decides whether the real volume is consulted: one case needs that to refuse the download, the
// other needs it out of the way so that the transfer starts and meets the full disk.
constexpr qint64 MiB = 1024 * 1024;
const QString packagePath = testsupport::fullPackagePath;


// Room in bytes for an unprivileged program, counted in f_frsize units; -1 if the file system
// cannot be asked.
qint64 freeBytes(const QString& path)
{
    struct statvfs figures{};
    if (::statvfs(QFile::encodeName(path).constData(), &figures) != 0)
        return -1;
    return qint64(figures.f_bavail) * qint64(figures.f_frsize);
}

// True only for a normal exit with code 0 within 30 seconds; a program that cannot be started
// gives false. The error output is handed over on failure too, for the skip message.
bool run(const QString& program, const QStringList& arguments, QByteArray* errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (errors)
        *errors = process.readAllStandardError();
    return ok;
}

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

    QString m_mountPoint;
    // Set once the mount has worked, so cleanupTestCase unmounts nothing after a skip.
    bool m_mounted = false;
    std::unique_ptr<TestHttpServer> m_server;
    QByteArray m_package = testsupport::pseudoRandomBytes(8 * MiB, 5);

    // Worked out on each call, because the payloads folder depends on XDG_DATA_HOME, which
    // initTestCase sets after this object is built.
    QString destination() const { return SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg"); }

    std::unique_ptr<SetupViewModel> loadedModel(bool realVolume, qint64 bytesPerSecond)
    {
        const auto full = testsupport::servePackage(*m_server, packagePath, m_package, bytesPerSecond);
        testsupport::serveManifest(*m_server, full, full);
        SetupViewModel::Environment env = testsupport::releaseSiteEnvironment(*m_server);
        if (realVolume)
            env.volume = SetupViewModel::defaultEnvironment().volume;
        auto model = std::make_unique<SetupViewModel>(env);
        QCoro::waitFor(model->load());
        model->setSelection(SetupViewModel::PayloadSelection::full);
        return model;
    }

private slots:
    void initTestCase()
    {
        m_mountPoint = QDir::homePath() + QStringLiteral("/small-disk");
        QVERIFY(QDir().mkpath(m_mountPoint));
        ORVANTA_REQUIRE_ROOT("a small file system is mounted to fill it up");
        QByteArray errors;
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=12m"), QStringLiteral("tmpfs"), m_mountPoint},
                 &errors))
            QSKIP(qPrintable(QStringLiteral("cannot mount a small file system here (needs root): ") +
                             QString::fromLocal8Bit(errors).trimmed()));
        m_mounted = true;
        // The support folder, and with it the download record and the payloads, live there.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_mountPoint));
        // init deletes the support folder with all its contents, so the cases must not run unless
        // it lies on the small disk. The slash keeps a sibling such as small-disk2 from matching.
        QVERIFY(SetupPaths::applicationSupport().startsWith(m_mountPoint + u'/'));
        QVERIFY(ResumeState::stateURL().startsWith(m_mountPoint + u'/'));
    }

    void cleanupTestCase()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {m_mountPoint});
    }

    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        // The filler lies beside the support folder, so the line above does not remove it.
        QFile::remove(m_mountPoint + QStringLiteral("/filler"));
        m_server = std::make_unique<TestHttpServer>();
    }

    void cleanup() { m_server.reset(); }

    void theFreeSpaceCheckRefusesAPackageThatCannotFit()
    {
        auto model = loadedModel(true, 0);
        QCoro::waitFor(model->startDownload());
        // The empty disk has 12 MiB and the package 8, so the check has to ask for more than the
        // package size, although the message names that size alone.
        QCOMPARE(model->phase(), Phase::failedWith(QStringLiteral("Not enough free disk space. Need ") +
                                                  ByteFormatter::size(m_package.size()) +
                                                  QStringLiteral(" on the destination volume.")));
        QCOMPARE(m_server->bodyBytesSent(packagePath), qint64(0));
        QVERIFY(!QFileInfo::exists(ResumeState::stateURL()));
    }

    void aDiskThatFillsUnderTheTransferFailsItAndFreeingRoomResumesIt()
    {
        // At 2 MiB a second the 8 MiB take about four seconds. The filler starts after the first
        // MiB, with about 3.5 seconds of transfer left.
        auto model = loadedModel(false, 2 * MiB);
        auto download = model->startDownload();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(destination()).size() > MiB, 20000);

        // Another program takes every byte that is left.
        {
            QFile filler(m_mountPoint + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'f');
            // flush() is needed because write() can succeed with bytes still in QFile's buffer.
            // The loop ends at the first 64 KiB block that does not fit.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        QVERIFY(freeBytes(m_mountPoint) < 64 * 1024);
        QCoro::waitFor(std::move(download));

        const Phase phase = model->phase();
        QCOMPARE(phase.kind, Phase::failed);
        QVERIFY2(phase.message.startsWith(QStringLiteral("Download failed: ")), qPrintable(phase.message));
        QVERIFY2(phase.message.startsWith(QStringLiteral("Download failed: The disk is full (")), qPrintable(phase.message));
        const qint64 partial = QFileInfo(destination()).size();
        QVERIFY(partial > MiB && partial < m_package.size());
        // The retry continues after these bytes, so they have to be an exact beginning of the
        // package.
        QCOMPARE(readFile(destination()), m_package.left(partial));
        QVERIFY(ResumeState::load().has_value());

        // Room again: "Try Again" continues where the file stopped.
        QVERIFY(QFile::remove(m_mountPoint + QStringLiteral("/filler")));
        // The count at the end must cover the retry alone.
        m_server->resetCounters();
        QCoro::waitFor(model->retry());
        QCOMPARE(model->phase(), Phase(Phase::verified));
        QCOMPARE(readFile(destination()), m_package);
        // With 3 MiB saved, for example, the server may send just 5 MiB more; a restart from the
        // beginning would send 8.
        QCOMPARE(m_server->bodyBytesSent(packagePath), m_package.size() - partial);
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_FullDisk.moc"
