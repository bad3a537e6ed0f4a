// The administrator helper, the one program that runs as root: it installs exactly the bytes it
// checked itself, keeps the package out of its user's reach meanwhile, hands it back, writes
// only through descriptors of its own root-owned folder, and refuses what it cannot vouch for.
// The tests' copy installs into a private root; running it needs root, as in CI.

#include "ChildProcessReaper.h"
#include "DebianPackages.h"
#include "InstallManager.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "TestFiles.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr uid_t otherUser = 65534; // nobody

const QString helperPath = QStringLiteral(ORVANTA_TEST_INSTALL_HELPER);

struct HelperRun
{
    int status = -1;
    QString pid;
    QString workFolder;
    QString error;
};

HelperRun runHelper(const QStringList& arguments, const QMap<QString, QString>& environment = {})
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PKEXEC_UID"));
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    helper.setProcessEnvironment(env);
    helper.start(helperPath, arguments);
    HelperRun run;
    if (!helper.waitForFinished(60000) || helper.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = helper.exitCode();
    const QStringList lines = QString::fromUtf8(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.pid = lines.value(0);
    run.workFolder = lines.value(1);
    run.error = QString::fromUtf8(helper.readAllStandardError()).trimmed();
    return run;
}

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The log once it holds the marker (empty when it never does).
QByteArray logWithMarker(const QString& logPath)
{
    for (int i = 0; i < 600; ++i) {
        const QByteArray log = readFile(logPath);
        if (log.contains("EXITCODE:"))
            return log;
        QTest::qWait(50);
    }
    return {};
}

struct stat statusOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

bool chownTree(const QString& path, uid_t owner)
{
    QProcess chown;
    chown.start(QStringLiteral("/bin/chown"), QStringList{QStringLiteral("-R"), QString::number(owner), path});
    return chown.waitForFinished() && chown.exitCode() == 0;
}

} // namespace

class TestInstallHelper : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;
    QTemporaryDir m_scratch;
    QByteArray m_package;    // installs /usr/share/orvanta-helper-probe/hello.txt
    QByteArray m_substitute; // another valid package: what a swap would put in its place
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_support;
    QString m_payloads;
    QString m_root;

    QString packageFile() const { return m_payloads + QStringLiteral("/Orvanta.deb"); }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the administrator helper runs as root");
        QVERIFY(QFileInfo(helperPath).isExecutable());
        testsupport::DebianPackageSpec probe;
        probe.name = QStringLiteral("orvanta-helper-probe");
        probe.files.insert(QStringLiteral("usr/share/orvanta-helper-probe/hello.txt"), "hello from the probe\n");
        m_package = readFile(testsupport::buildDebianPackage(m_scratch.path(), QStringLiteral("probe.deb"), probe));
        QVERIFY(!m_package.isEmpty());
        testsupport::DebianPackageSpec substitute;
        substitute.name = QStringLiteral("orvanta-helper-substitute");
        substitute.files.insert(QStringLiteral("usr/share/orvanta-helper-probe/planted.txt"), "planted\n");
        m_substitute = readFile(testsupport::buildDebianPackage(m_scratch.path(), QStringLiteral("other.deb"), substitute));
        QVERIFY(!m_substitute.isEmpty());
    }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        QVERIFY(::chmod(QFile::encodeName(m_home->path()).constData(), 0755) == 0);
        m_support = m_home->filePath(QStringLiteral("OrvantaSetup"));
        m_payloads = m_support + QStringLiteral("/payloads");
        QVERIFY(QDir().mkpath(m_payloads));
        QVERIFY(writeFile(packageFile(), m_package));
        QVERIFY(::chmod(QFile::encodeName(packageFile()).constData(), 0640) == 0);
        m_root = testsupport::freshTestInstallRoot();
    }

    void cleanup()
    {
        // The jobs end by themselves, a moment after their marker.
        QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty());
        m_home.reset();
    }

    // The whole round: out of reach, checked, installed, back to its owner as it was.
    void installsAndHandsTheCheckedPackageBack_data()
    {
        QTest::addColumn<bool>("asUser"); // through pkexec for another user, or root's own package
        QTest::addRow("root's own package") << false;
        QTest::addRow("a user's package through pkexec") << true;
    }

    void installsAndHandsTheCheckedPackageBack()
    {
        QFETCH(bool, asUser);
        QMap<QString, QString> environment;
        const uid_t owner = asUser ? otherUser : 0;
        if (asUser) {
            QVERIFY(chownTree(m_support, otherUser));
            environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(otherUser));
        }

        // The digest may come in either case.
        const HelperRun run = runHelper(QStringList{packageFile(), digestOf(m_package).toUpper()}, environment);
        QCOMPARE(run.status, 0);
        QVERIFY(run.pid.toInt() > 0);
        QVERIFY(run.workFolder.startsWith(m_support + QStringLiteral("/OrvantaSetup-Install-")));
        // Out of the user's reach while the job runs: root's folder, root's read-only file.
        const struct stat folder = statusOf(run.workFolder);
        QCOMPARE(folder.st_uid, uid_t(0));
        QCOMPARE(folder.st_mode & 07777, mode_t(0755));

        const QByteArray log = logWithMarker(run.workFolder + QStringLiteral("/install.log"));
        QVERIFY2(log.endsWith("EXITCODE:0\n"), log.constData());
        QVERIFY(log.contains("installer: The install was successful."));
        QCOMPARE(readFile(run.workFolder + QStringLiteral("/pid.txt")), run.pid.toUtf8() + '\n');
        QCOMPARE(statusOf(run.workFolder + QStringLiteral("/install.log")).st_mode & 07777, mode_t(0644));
        QCOMPARE(readFile(m_root + QStringLiteral("/usr/share/orvanta-helper-probe/hello.txt")),
                 QByteArray("hello from the probe\n"));
        QCOMPARE(testsupport::packageStatus(m_root, QStringLiteral("orvanta-helper-probe")),
                 QStringLiteral("install ok installed"));

        // Handed back before the marker, as it was.
        QCOMPARE(readFile(packageFile()), m_package);
        const struct stat back = statusOf(packageFile());
        QCOMPARE(back.st_uid, owner);
        QCOMPARE(back.st_mode & 07777, mode_t(0640));
        // The job removes its folder a while after the marker.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(run.workFolder), 20000);
    }

    // The swap between the user's check and the installation: root hashes what it installs and
    // refuses bytes that are not the ones verified. Nothing is installed and the package is gone.
    void refusesBytesChangedAfterVerification()
    {
        const QString verified = digestOf(m_package);
        QVERIFY(writeFile(packageFile(), m_substitute));

        InstallManager::Options options;
        options.helperPath = helperPath;
        options.runner = std::make_shared<platform::ProcessAdministratorRunner>(platform::polkit::directInvocation,
                                                                                platform::polkit::interpretDirectExit);
        options.pollInterval = std::chrono::milliseconds(50);
        QStringList lines;
        const auto result = QCoro::waitFor(InstallManager::installPackage(
            packageFile(), verified, {}, [&lines](QStringList read) { lines.append(read); }, options));
        QVERIFY(!result.has_value());
        QCOMPARE(result.error().description(),
                 QStringLiteral("Installation failed: Integrity check failed.\nExpected SHA-256: ") + verified +
                     QStringLiteral("\nGot:              ") + digestOf(m_substitute) +
                     QStringLiteral("\nThe partial file was deleted. Please download again."));
        QVERIFY(!QFileInfo::exists(packageFile()));
        QCOMPARE(testsupport::packageStatus(m_root, QStringLiteral("orvanta-helper-substitute")), QString());
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/usr/share/orvanta-helper-probe/planted.txt")));
        QVERIFY(!lines.contains(QStringLiteral("installer: The install was successful.")));
    }

    // What the helper cannot vouch for, it refuses before anything runs: one line on standard
    // error, status 1 (2 for a wrong call), never pkexec's 126 or 127; the package stays as it was.
    void refuses_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::addRow("digest not hexadecimal") << "digest" << 1 << "must be 64 hexadecimal digits";
        QTest::addRow("not in a payloads folder") << "elsewhere" << 1 << "is not a package in a payloads folder";
        QTest::addRow("path with ..") << "dots" << 1 << "is not a package in a payloads folder";
        QTest::addRow("package is a link") << "link" << 1 << "is not a plain file";
        QTest::addRow("payloads folder is a link") << "folder link" << 1 << "payloads folder cannot be opened";
        QTest::addRow("second hard link") << "hard link" << 1 << "is not a plain file";
        QTest::addRow("another user's package") << "other owner" << 1 << "do not belong to the user";
        QTest::addRow("open for writing elsewhere") << "writer" << 1 << "still has the package open for writing";
        QTest::addRow("shared writable mapping") << "mapping" << 1 << "still has the package open for writing";
        QTest::addRow("missing package") << "missing" << 1 << "cannot be found";
        QTest::addRow("wrong call") << "usage" << 2 << "usage: install-helper PACKAGE SHA256";
    }

    void refuses()
    {
        QFETCH(QString, what);
        QFETCH(int, status);
        QFETCH(QString, error);

        QString package = packageFile();
        QString digest = digestOf(m_package);
        QMap<QString, QString> environment;
        const QString victim = m_home->filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "precious\n"));
        int writer = -1;
        void* mapping = MAP_FAILED;
        if (what == u"digest") {
            digest = digest.left(63) + u'g';
        } else if (what == u"elsewhere") {
            package = m_home->filePath(QStringLiteral("Orvanta.deb"));
            QVERIFY(QFile::copy(packageFile(), package));
        } else if (what == u"dots") {
            package = m_payloads + QStringLiteral("/../payloads/Orvanta.deb");
        } else if (what == u"link") {
            package = m_payloads + QStringLiteral("/Linked.deb");
            QVERIFY(QFile::link(victim, package));
        } else if (what == u"folder link") {
            QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("Other"))));
            QVERIFY(QFile::link(m_payloads, m_home->filePath(QStringLiteral("Other/payloads"))));
            package = m_home->filePath(QStringLiteral("Other/payloads/Orvanta.deb"));
        } else if (what == u"hard link") {
            QVERIFY(::link(QFile::encodeName(packageFile()).constData(),
                           QFile::encodeName(m_home->filePath(QStringLiteral("second"))).constData()) == 0);
        } else if (what == u"other owner") {
            QVERIFY(chownTree(m_support, otherUser));
            environment.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("1234"));
        } else if (what == u"writer") {
            writer = ::open(QFile::encodeName(packageFile()).constData(), O_RDWR);
            QVERIFY(writer >= 0);
        } else if (what == u"mapping") {
            const int fd = ::open(QFile::encodeName(packageFile()).constData(), O_RDWR);
            QVERIFY(fd >= 0);
            mapping = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ::close(fd); // the mapping alone still writes to the file
            QVERIFY(mapping != MAP_FAILED);
        } else if (what == u"missing") {
            package = m_payloads + QStringLiteral("/Absent.deb");
        }
        const struct stat before = statusOf(packageFile());

        const QStringList arguments = what == u"usage" ? QStringList{package} : QStringList{package, digest};
        const HelperRun run = runHelper(arguments, environment);
        if (writer >= 0)
            ::close(writer);
        if (mapping != MAP_FAILED)
            ::munmap(mapping, 4096);

        QCOMPARE(run.status, status);
        QVERIFY2(run.error.contains(error), qPrintable(run.error));
        QVERIFY(run.pid.isEmpty());
        // Nothing moved, nothing changed hands, nothing outside was touched, no folder left.
        QCOMPARE(readFile(packageFile()), m_package);
        const struct stat after = statusOf(packageFile());
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        QCOMPARE(statusOf(victim).st_uid, uid_t(0));
        QCOMPARE(QDir(m_support).entryList(QStringList{QStringLiteral("OrvantaSetup-Install-*")}, QDir::AllEntries),
                 QStringList());
    }

    // The user can rename the root-owned work folder (it lies in their own folder) and put a
    // folder of their own in its place with links at the places of the log and the pid file:
    // root writes only through its descriptors and never follows them.
    void linksPlantedAtTheLogsPlaceAreNotFollowed()
    {
        const QString victim = m_home->filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "precious\n"));
        const HelperRun run = runHelper(QStringList{packageFile(), digestOf(m_package)});
        QCOMPARE(run.status, 0);

        const QString moved = m_support + QStringLiteral("/moved-away");
        QVERIFY(QDir().rename(run.workFolder, moved));
        QVERIFY(QDir().mkpath(run.workFolder));
        QVERIFY(QFile::link(victim, run.workFolder + QStringLiteral("/install.log")));
        QVERIFY(QFile::link(victim, run.workFolder + QStringLiteral("/pid.txt")));

        const QByteArray log = logWithMarker(moved + QStringLiteral("/install.log"));
        QVERIFY2(log.endsWith("EXITCODE:0\n"), log.constData());
        QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty());
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        QVERIFY(QFileInfo(run.workFolder + QStringLiteral("/install.log")).isSymLink());
        QCOMPARE(readFile(packageFile()), m_package); // handed back all the same
    }

    // The next run sweeps what a crash left: a package in a dead job's folder goes back to its
    // user; a folder root does not own is not ours and stays untouched, links and all.
    void sweepsWhatACrashLeft()
    {
        QProcess ended;
        ended.start(QStringLiteral("/bin/true"), QStringList());
        QVERIFY(ended.waitForFinished());
        const QString deadPid = QString::number(ended.processId());

        const QString crashed = m_support + QStringLiteral("/OrvantaSetup-Install-00000000-0000-4000-8000-000000000001");
        QVERIFY(QDir().mkpath(crashed));
        QVERIFY(writeFile(crashed + QStringLiteral("/Left.deb"), "left behind\n"));
        QVERIFY(::chmod(QFile::encodeName(crashed + QStringLiteral("/Left.deb")).constData(), 0444) == 0);
        QVERIFY(writeFile(crashed + QStringLiteral("/pid.txt"), deadPid.toUtf8() + '\n'));
        QVERIFY(writeFile(crashed + QStringLiteral("/install.log"), "installer:%:40\n"));

        const QString victim = m_home->filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "precious\n"));
        const QString planted = m_support + QStringLiteral("/OrvantaSetup-Install-00000000-0000-4000-8000-000000000002");
        QVERIFY(QDir().mkpath(planted));
        QVERIFY(QFile::link(victim, planted + QStringLiteral("/Victim.deb")));
        QVERIFY(QFile::link(victim, planted + QStringLiteral("/install.log")));
        QVERIFY(writeFile(planted + QStringLiteral("/pid.txt"), deadPid.toUtf8()));
        QVERIFY(::chown(QFile::encodeName(planted).constData(), otherUser, otherUser) == 0);

        const HelperRun run = runHelper(QStringList{packageFile(), digestOf(m_package)});
        QCOMPARE(run.status, 0);
        QVERIFY(!QFileInfo::exists(crashed));
        QCOMPARE(readFile(m_payloads + QStringLiteral("/Left.deb")), QByteArray("left behind\n"));
        QCOMPARE(statusOf(m_payloads + QStringLiteral("/Left.deb")).st_mode & 07777, mode_t(0644));
        QVERIFY(QFileInfo(planted + QStringLiteral("/Victim.deb")).isSymLink());
        QVERIFY(QFileInfo(planted + QStringLiteral("/install.log")).isSymLink());
        QCOMPARE(readFile(victim), QByteArray("precious\n"));
        QVERIFY(!QFileInfo::exists(m_payloads + QStringLiteral("/Victim.deb")));
        QVERIFY(!logWithMarker(run.workFolder + QStringLiteral("/install.log")).isEmpty());
    }

    // The package asked for may itself be the one a dead job left (the program checks it where it
    // lies): it is swept back first, then taken and installed as any other.
    void installsThePackageADeadJobLeft()
    {
        QProcess ended;
        ended.start(QStringLiteral("/bin/true"), QStringList());
        QVERIFY(ended.waitForFinished());
        const QString crashed = m_support + QStringLiteral("/OrvantaSetup-Install-00000000-0000-4000-8000-000000000003");
        QVERIFY(QDir().mkpath(crashed));
        QVERIFY(QFile::rename(packageFile(), crashed + QStringLiteral("/Orvanta.deb")));
        QVERIFY(writeFile(crashed + QStringLiteral("/pid.txt"), QByteArray::number(ended.processId()) + '\n'));

        const HelperRun run = runHelper(QStringList{packageFile(), digestOf(m_package)});
        QCOMPARE(run.status, 0);
        QVERIFY(!QFileInfo::exists(crashed));
        QVERIFY2(logWithMarker(run.workFolder + QStringLiteral("/install.log")).endsWith("EXITCODE:0\n"),
                 readFile(run.workFolder + QStringLiteral("/install.log")).constData());
        QCOMPARE(testsupport::packageStatus(m_root, QStringLiteral("orvanta-helper-probe")),
                 QStringLiteral("install ok installed"));
        QCOMPARE(readFile(packageFile()), m_package);
    }
};

QTEST_GUILESS_MAIN(TestInstallHelper)
#include "tst_InstallHelper.moc"
