// The administrator helper, the one program that runs as root: it installs exactly the bytes it
// checked itself, keeps the package out of its user's reach meanwhile, hands it back, writes
// only through descriptors of its own root-owned folder, and refuses what it cannot vouch for.
// The tests' copy installs into a private root; running it needs root, as in CI. The attacks are
// made by an unprivileged user (nobody) with what such a user has: their own folders, user
// namespaces, a disk image of their own that the desktop's disk tool mounts for them.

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

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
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

// The kernel as it was before openat2(): the helper must then walk with its fallback.
void withoutOpenat2()
{
#if defined(__x86_64__)
    constexpr unsigned architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned architecture = AUDIT_ARCH_AARCH64;
#else
    constexpr unsigned architecture = 0;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(99);
}

HelperRun runHelper(const QStringList& arguments, const QMap<QString, QString>& environment = {},
                    bool noOpenat2 = false, const QStringList& wrapper = {})
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PKEXEC_UID"));
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    helper.setProcessEnvironment(env);
    if (noOpenat2)
        helper.setChildProcessModifier(withoutOpenat2);
    if (wrapper.isEmpty())
        helper.start(helperPath, arguments);
    else
        helper.start(wrapper.first(), wrapper.mid(1) + QStringList{helperPath} + arguments);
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

// Runs a command to its end; its exit status (-1 when it did not end normally).
int run(const QStringList& command, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

QStringList asAttacker(const QStringList& command)
{
    return QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(otherUser),
                       QStringLiteral("--regid=%1").arg(otherUser), QStringLiteral("--clear-groups"), QStringLiteral("--")} +
           command;
}

// Holds the first start of a program (the installer) until released, through a fanotify
// permission event: what happens in between happens after the helper's check and before the
// installer reads a byte. Other starts pass at once.
class ExecGate
{
public:
    explicit ExecGate(const QString& program)
    {
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0 ||
            ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_EXEC_PERM, AT_FDCWD, QFile::encodeName(program).constData()) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~ExecGate()
    {
        release();
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t woken = ::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_fd, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool isValid() const { return m_thread.joinable(); }
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void serve()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno == EINTR)
                continue;
            if (fds[1].revents)
                return;
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->mask & FAN_OPEN_EXEC_PERM) {
                    std::unique_lock lock(m_mutex);
                    if (!m_held) {
                        m_held = true;
                        m_changed.notify_all();
                        m_changed.wait(lock, [this] { return m_released; });
                    }
                    const fanotify_response answer{event->fd, FAN_ALLOW};
                    [[maybe_unused]] const ssize_t answered = ::write(m_fd, &answer, sizeof answer);
                }
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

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

// A work folder as a job of the helper leaves it: root's, with the job file that proves it ours.
bool makeJobFolder(const QString& path)
{
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    const QString job = path + QStringLiteral("/job");
    return QDir().mkpath(path) && writeFile(job, name + '\n') &&
           ::chmod(QFile::encodeName(job).constData(), 0600) == 0 &&
           ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// Sets the folder's times an hour back: an old folder, as /etc is.
bool age(const QString& path)
{
    const timespec anHourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {anHourAgo, anHourAgo};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool chownTree(const QString& path, uid_t owner)
{
    QProcess chown;
    chown.start(QStringLiteral("/bin/chown"), QStringList{QStringLiteral("-R"), QString::number(owner), path});
    return chown.waitForFinished() && chown.exitCode() == 0;
}


// Where the attacker works: a folder of root's that anyone may enter, holding a home of the
// attacker's own (on the machine's disk, on a disk image of theirs, or on a small tmpfs) with the
// support and payloads folders and the package, all theirs. Whatever was mounted, attached or
// started for the attack goes with it.
struct AttackBed
{
    QTemporaryDir top{QStringLiteral("/tmp/orvanta-attack-XXXXXX")};
    QString home;
    QString support;
    QString payloads;
    QString package;
    QString victim; // a folder of root's with what must never change hands
    QString image;
    QStringList mounts;
    QStringList loops;
    std::vector<std::unique_ptr<QProcess>> holders;

    ~AttackBed()
    {
        for (auto& holder : holders) {
            holder->kill();
            holder->waitForFinished();
        }
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
        for (const QString& loop : loops)
            run(QStringList{QStringLiteral("/usr/sbin/losetup"), QStringLiteral("-d"), loop});
    }

    QString filePath(const QString& name) const { return top.filePath(name); }

    bool mount(const QString& source, const QString& target, const char* type, unsigned long flags, const QByteArray& options)
    {
        if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), type, flags,
                    options.isEmpty() ? nullptr : options.constData()) != 0)
            return false;
        mounts.append(target);
        return true;
    }

    bool ownedByAttacker(const QString& path) const
    {
        return ::chown(QFile::encodeName(path).constData(), otherUser, otherUser) == 0;
    }

    // The home: "disk" the machine's own, "image" a disk image of the attacker's that root (the
    // desktop's disk tool) attached and mounted, "tmpfs" a tmpfs of `tmpfsSize` bytes.
    bool setUp(const QString& where, const QByteArray& packageBytes, qint64 tmpfsSize = 0)
    {
        if (!top.isValid() || ::chmod(QFile::encodeName(top.path()).constData(), 0755) != 0)
            return false;
        home = filePath(QStringLiteral("home"));
        if (!QDir().mkpath(home))
            return false;
        if (where == u"image") {
            image = filePath(QStringLiteral("disk.img"));
            QByteArray loop;
            if (run(QStringList{QStringLiteral("/usr/bin/truncate"), QStringLiteral("-s"), QStringLiteral("64M"), image}) != 0 ||
                run(QStringList{QStringLiteral("/usr/sbin/mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F"), image}) != 0 ||
                !ownedByAttacker(image) ||
                run(QStringList{QStringLiteral("/usr/sbin/losetup"), QStringLiteral("-f"), QStringLiteral("--show"), image},
                    &loop) != 0)
                return false;
            loops.append(QString::fromUtf8(loop).trimmed());
            if (!mount(loops.last(), home, "ext4", 0, {}))
                return false;
        } else if (where == u"tmpfs") {
            if (!mount(QStringLiteral("tmpfs"), home, "tmpfs", 0, "mode=0755,size=" + QByteArray::number(tmpfsSize)))
                return false;
        }
        support = home + QStringLiteral("/OrvantaSetup");
        payloads = support + QStringLiteral("/payloads");
        package = payloads + QStringLiteral("/Orvanta.deb");
        if (!QDir().mkpath(payloads) || !ownedByAttacker(home) || !ownedByAttacker(support) ||
            !ownedByAttacker(payloads) || !writeFile(package, packageBytes) || !ownedByAttacker(package) ||
            ::chmod(QFile::encodeName(package).constData(), 0640) != 0)
            return false;
        // A folder of root's, old, with a secret, a set-user-id program and files named like the
        // helper's own.
        victim = filePath(QStringLiteral("victim"));
        return QDir().mkpath(victim) && writeFile(victim + QStringLiteral("/shadow"), "secret\n") &&
               ::chmod(QFile::encodeName(victim + QStringLiteral("/shadow")).constData(), 0640) == 0 &&
               writeFile(victim + QStringLiteral("/su"), "#!/bin/sh\n") &&
               ::chmod(QFile::encodeName(victim + QStringLiteral("/su")).constData(), 04755) == 0 &&
               writeFile(victim + QStringLiteral("/pid.txt"), "999999999\n") &&
               writeFile(victim + QStringLiteral("/install.log"), "kept\n") && age(victim);
    }

    // Nothing in the victim folder changed hands, mode or place.
    bool victimIntact() const
    {
        const QList<std::pair<QString, mode_t>> expected{{QStringLiteral("shadow"), 0640},
                                                         {QStringLiteral("su"), 04755},
                                                         {QStringLiteral("pid.txt"), 0644},
                                                         {QStringLiteral("install.log"), 0644}};
        for (const auto& [name, mode] : expected) {
            const struct stat status = statusOf(victim + u'/' + name);
            if (status.st_uid != 0 || (status.st_mode & 07777) != mode)
                return false;
        }
        return true;
    }

    // A process of the attacker's in a user and mount namespace of their own, where `target` (a
    // folder of theirs) is a bind mount of `source`; its id, or 0.
    qint64 namespaceWithBindMount(const QString& source, const QString& target)
    {
        auto holder = std::make_unique<QProcess>();
        holder->setWorkingDirectory(QStringLiteral("/"));
        const QStringList command = asAttacker(QStringList{
            QStringLiteral("/usr/bin/unshare"), QStringLiteral("-Urm"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" \"$1\" && echo ready && exec sleep 600"), source, target});
        holder->start(command.first(), command.mid(1));
        if (!holder->waitForReadyRead(30000) || !holder->readAllStandardOutput().contains("ready"))
            return 0;
        const qint64 pid = holder->processId();
        holders.push_back(std::move(holder));
        return pid;
    }
};

} // namespace

class TestInstallHelper : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;
    QTemporaryDir m_scratch;
    QByteArray m_package;    // installs /usr/share/orvanta-helper-probe/hello.txt
    QByteArray m_substitute; // another valid package: what a swap would put in its place
    QByteArray m_plainPackage; // the probe with its files uncompressed
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_support;
    QString m_payloads;
    QString m_root;

    QString packageFile() const { return m_payloads + QStringLiteral("/Orvanta.deb"); }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the administrator helper and the attacks on it (user namespaces, loop devices, mounts) "
                  "run only as root, as in CI");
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
        // The probe again, its files stored as they are: bytes an attacker can find on the disk.
        probe.compressed = false;
        m_plainPackage = readFile(testsupport::buildDebianPackage(m_scratch.path(), QStringLiteral("plain.deb"), probe));
        QVERIFY(m_plainPackage.contains("hello from the probe"));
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
        QVERIFY(makeJobFolder(crashed));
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
        QVERIFY(makeJobFolder(crashed));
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

    // The attacks of a local user on the helper, each row one attack; the helper runs as pkexec
    // runs it (root, PKEXEC_UID the attacker's). "no openat2" rows run it on a kernel without
    // openat2() (a seccomp filter answers ENOSYS), where it walks the path with its fallback.
    void holdsAgainstALocalAttacker_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<bool>("noOpenat2");

        // The sweep must touch nothing it cannot prove its own.
        QTest::addRow("bind mount of a root folder in the user's namespace, through /proc/PID/root") << "proc root" << false;
        QTest::addRow("the same through /proc/PID/cwd") << "proc cwd" << false;
        QTest::addRow("the same with no package at all") << "proc missing" << false;
        QTest::addRow("a mount over a work folder's name") << "mounted work folder" << false;
        QTest::addRow("a mount over a work folder's name, no openat2") << "mounted work folder" << true;
        QTest::addRow("a folder of root's without the job file") << "unproven folder" << false;
        // The bytes installed are the bytes hashed.
        QTest::addRow("blocks changed on a disk image the user owns") << "user image" << false;
        QTest::addRow("a copy that does not fit") << "no room for a copy" << false;
        // Liveness by lock, every write checked.
        QTest::addRow("a full disk: tmpfs just large enough for the package") << "full disk" << false;
        QTest::addRow("a sweep while the job runs, its pid file empty") << "sweep during the job" << false;
        // Nothing stranded.
        QTest::addRow("the hand-back place taken") << "occupied place" << false;
        // A clean start.
        QTest::addRow("OPENSSL_CONF given to the helper") << "openssl conf" << false;
        // No link and no mount below the user's folders.
        QTest::addRow("a link below the user's folder") << "link below" << false;
        QTest::addRow("a link below the user's folder, no openat2") << "link below" << true;
        QTest::addRow("a mount over the payloads folder") << "mounted payloads" << false;
        QTest::addRow("a mount over the payloads folder, no openat2") << "mounted payloads" << true;
        // Attacks that held before and must keep holding.
        QTest::addRow("a link at the hand-back place") << "link at hand-back place" << false;
        QTest::addRow("20,000 decoy work folders") << "decoys" << false;
        QTest::addRow("shell metacharacters in the package's name") << "odd name" << false;
    }

    void holdsAgainstALocalAttacker()
    {
        QFETCH(QString, attack);
        QFETCH(bool, noOpenat2);

        AttackBed bed;
        const bool onImage = attack == u"user image" || attack == u"no room for a copy";
        QByteArray bytes = attack == u"user image" ? m_plainPackage : m_package;
        if (attack == u"no room for a copy")
            bytes = QByteArray(1000000, 'x');
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        QVERIFY(bed.setUp(onImage ? QStringLiteral("image") : attack == u"full disk" ? QStringLiteral("tmpfs") : QStringLiteral("disk"),
                          bytes, (bytes.size() + page - 1) / page * page));
        const QString digest = digestOf(bytes);
        QMap<QString, QString> environment{{QStringLiteral("PKEXEC_UID"), QString::number(otherUser)}};
        QString package = bed.package;
        QStringList wrapper;
        const QString workName = QStringLiteral("OrvantaSetup-Install-00000000-0000-4000-8000-0000000000A1");
        const QString work = bed.support + u'/' + workName;
        const QString installer = QStringLiteral(ORVANTA_BINARY_DIR "/libexec/orvanta-setup/installer");
        const QString copies = QStringLiteral(ORVANTA_BINARY_DIR "/tests/helper-copies");
        std::unique_ptr<ExecGate> gate;
        int expectedStatus = 0;
        QString expectedError;
        int userFd = -1;

        if (attack.startsWith(u"proc ")) {
            QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/mkdir"), work})), 0);
            const qint64 pid = bed.namespaceWithBindMount(bed.victim, work);
            QVERIFY(pid > 0);
            const QString through = attack == u"proc cwd" ? QStringLiteral("cwd") : QStringLiteral("root");
            package = QStringLiteral("/proc/%1/%2").arg(pid).arg(through) +
                      (attack == u"proc missing" ? bed.payloads + QStringLiteral("/Absent.deb") : bed.package);
            expectedStatus = 1;
            expectedError = QStringLiteral("is not a package in a payloads folder");
        } else if (attack == u"mounted work folder") {
            QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/mkdir"), work})), 0);
            QVERIFY(bed.mount(bed.victim, work, nullptr, MS_BIND, {}));
        } else if (attack == u"unproven folder") {
            QVERIFY(QDir().mkpath(work));
            QVERIFY(::chmod(QFile::encodeName(work).constData(), 0700) == 0);
            QVERIFY(writeFile(work + QStringLiteral("/Left.deb"), "left\n"));
            QVERIFY(::chmod(QFile::encodeName(work + QStringLiteral("/Left.deb")).constData(), 0444) == 0);
            QVERIFY(writeFile(work + QStringLiteral("/pid.txt"), "999999999\n"));
            QVERIFY(age(work));
        } else if (attack == u"user image" || attack == u"sweep during the job" || attack == u"occupied place" ||
                   attack == u"link at hand-back place") {
            gate = std::make_unique<ExecGate>(installer);
            QVERIFY(gate->isValid());
            if (attack == u"user image") {
                // The page cache holds the bytes as written; the user keeps a read-only descriptor.
                userFd = ::open(QFile::encodeName(bed.package).constData(), O_RDONLY | O_CLOEXEC);
                QVERIFY(userFd >= 0);
                QCOMPARE(::syncfs(userFd), 0);
            }
        } else if (attack == u"no room for a copy") {
            QVERIFY(QDir().mkpath(copies));
            wrapper = QStringList{QStringLiteral("/usr/bin/unshare"), QStringLiteral("-m"), QStringLiteral("--propagation"),
                                  QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                  QStringLiteral("mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$0\" && exec \"$@\""), copies};
            expectedStatus = 1;
            expectedError = QStringLiteral("so it is installed from a copy in %1, which needs 1.0 MB free there; only 0.1 MB "
                                           "are free.").arg(copies);
        } else if (attack == u"full disk") {
            // Not a byte more fits.
            const int more = ::open(QFile::encodeName(bed.home + QStringLiteral("/more")).constData(),
                                    O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(more >= 0);
            QCOMPARE(::write(more, "x", 1), ssize_t(-1));
            QCOMPARE(errno, ENOSPC);
            ::close(more);
            QVERIFY(QFile::remove(bed.home + QStringLiteral("/more")));
            expectedStatus = 1;
            expectedError = QStringLiteral("No space left on device");
        } else if (attack == u"openssl conf") {
            const QString configuration = bed.filePath(QStringLiteral("openssl.cnf"));
            QVERIFY(writeFile(configuration, "openssl_conf = init\n[init]\nproviders = providers\n[providers]\n"
                                             "null = null\n[null]\nactivate = 1\n"));
            environment.insert(QStringLiteral("OPENSSL_CONF"), configuration);
        } else if (attack == u"link below") {
            const QString real = bed.home + QStringLiteral("/real");
            QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/mkdir"), real})), 0);
            QVERIFY(QFile::rename(bed.support, real + QStringLiteral("/OrvantaSetup")));
            QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/ln"), QStringLiteral("-s"), real, bed.home + QStringLiteral("/link")})), 0);
            package = bed.home + QStringLiteral("/link/OrvantaSetup/payloads/Orvanta.deb");
            bed.package = real + QStringLiteral("/OrvantaSetup/payloads/Orvanta.deb");
            expectedStatus = 1;
            expectedError = QStringLiteral("goes through a symbolic link");
        } else if (attack == u"mounted payloads") {
            const QString elsewhere = bed.home + QStringLiteral("/elsewhere");
            QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/mkdir"), elsewhere})), 0);
            QVERIFY(QFile::copy(bed.package, elsewhere + QStringLiteral("/Orvanta.deb")));
            QVERIFY(bed.ownedByAttacker(elsewhere + QStringLiteral("/Orvanta.deb")));
            QVERIFY(bed.mount(elsewhere, bed.payloads, nullptr, MS_BIND, {}));
            expectedStatus = 1;
            expectedError = QStringLiteral("The payloads folder cannot be opened: it is another mount.");
        } else if (attack == u"decoys") {
            QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                QStringLiteral("cd \"$0\" && seq -f 'OrvantaSetup-Install-%05g' 1 20000 | xargs mkdir"),
                                                bed.support})),
                     0);
        } else if (attack == u"odd name") {
            package = bed.payloads + QStringLiteral("/-rf $(id) `id` ; 'q\" & | * ?.deb");
            QVERIFY(QFile::rename(bed.package, package));
            bed.package = package;
        }

        const HelperRun first = runHelper(QStringList{package, digest}, environment, noOpenat2, wrapper);
        QVERIFY2(first.status == expectedStatus, qPrintable(first.error));
        QVERIFY2(first.error.contains(expectedError), qPrintable(first.error));
        QVERIFY(bed.victimIntact());

        if (expectedStatus != 0) {
            // Refused cleanly: the package as it was, nothing left behind.
            if (!attack.startsWith(u"proc ")) {
                QCOMPARE(readFile(bed.package), bytes);
                QCOMPARE(statusOf(bed.package).st_uid, otherUser);
                QCOMPARE(statusOf(bed.package).st_mode & 07777, mode_t(0640));
                QCOMPARE(QDir(bed.support).entryList(QStringList{QStringLiteral("OrvantaSetup-Install-*")}, QDir::AllEntries),
                         QStringList());
            }
            return;
        }

        if (gate) {
            QVERIFY(gate->waitUntilHeld());
            if (attack == u"user image") {
                // After root's hash and before the installer reads: other bytes in the image's
                // blocks, and the cached pages dropped through the read-only descriptor.
                QFile image(bed.image);
                QVERIFY(image.open(QIODevice::ReadWrite));
                const QByteArray disk = image.readAll();
                const qsizetype at = disk.indexOf("hello from the probe");
                QVERIFY(at > 0);
                QVERIFY(image.seek(at));
                QCOMPARE(image.write("HELLO FROM THE PROBE"), qint64(20));
                image.close();
                QCOMPARE(::posix_fadvise(userFd, 0, 0, POSIX_FADV_DONTNEED), 0);
                ::close(userFd);
            } else if (attack == u"sweep during the job") {
                // The job's pid file as a failed write would leave it, its folder old: another run
                // sweeps now.
                QVERIFY(QFile::resize(first.workFolder + QStringLiteral("/pid.txt"), 0));
                QVERIFY(age(first.workFolder));
                const QString second = bed.payloads + QStringLiteral("/Second.deb");
                QVERIFY(writeFile(second, "second\n"));
                QVERIFY(bed.ownedByAttacker(second));
                QCOMPARE(runHelper(QStringList{second, digestOf("other")}, environment).status, 0);
                QVERIFY(!QFileInfo::exists(bed.package));
                QVERIFY(QFileInfo::exists(first.workFolder + QStringLiteral("/Orvanta.deb")));
            } else if (attack == u"occupied place") {
                QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                    QStringLiteral("echo mine > \"$0\""), bed.package})),
                         0);
            } else if (attack == u"link at hand-back place") {
                QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/mv"), bed.payloads, bed.payloads + QStringLiteral(".moved")})), 0);
                QCOMPARE(run(asAttacker(QStringList{QStringLiteral("/bin/ln"), QStringLiteral("-s"), bed.victim, bed.payloads})), 0);
            }
            gate->release();
        }

        const QByteArray log = logWithMarker(first.workFolder + QStringLiteral("/install.log"));
        QVERIFY2(log.endsWith("EXITCODE:0\n"), log.constData());
        QCOMPARE(readFile(m_root + QStringLiteral("/usr/share/orvanta-helper-probe/hello.txt")), QByteArray("hello from the probe\n"));
        QVERIFY(bed.victimIntact());
        QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty());

        QString handedBack = bed.package;
        if (attack == u"occupied place") {
            QCOMPARE(readFile(bed.package), QByteArray("mine\n"));
            handedBack = bed.payloads + QStringLiteral("/Orvanta (2).deb");
            QVERIFY2(log.contains("went back to the payloads folder as “Orvanta (2).deb”"), log.constData());
        } else if (attack == u"link at hand-back place") {
            handedBack = bed.payloads + QStringLiteral(".moved/Orvanta.deb");
            QCOMPARE(QDir(bed.victim).entryList(QDir::Files).size(), 4);
        }
        if (attack != u"user image") {
            QCOMPARE(readFile(handedBack), bytes);
            QCOMPARE(statusOf(handedBack).st_uid, otherUser);
            QCOMPARE(statusOf(handedBack).st_mode & 07777, mode_t(0640));
        }
        // Nothing of root's is left where the user cannot remove it, and no copy is kept.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(first.workFolder), 20000);
        QCOMPARE(QDir(copies).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        if (attack == u"mounted work folder")
            QVERIFY(QFileInfo::exists(work + QStringLiteral("/shadow")));
        if (attack == u"unproven folder") {
            QCOMPARE(statusOf(work + QStringLiteral("/Left.deb")).st_uid, uid_t(0));
            QVERIFY(!QFileInfo::exists(bed.payloads + QStringLiteral("/Left.deb")));
        }
        if (attack == u"decoys")
            QCOMPARE(QDir(bed.support).entryList(QStringList{QStringLiteral("OrvantaSetup-Install-*")}, QDir::Dirs).size(), 20000);
    }
};

QTEST_GUILESS_MAIN(TestInstallHelper)
#include "tst_InstallHelper.moc"
