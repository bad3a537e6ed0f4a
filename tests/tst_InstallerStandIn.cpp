// The Linux stand-in for the system installer: real dpkg installations of a tiny package built
// here, into a private root, and the refusals, each of which leaves the package database as it
// was and says why; then the whole chain of the installer driver, the administrator helper and
// the stand-in.

#include "CallerRunner.h"
#include "ChildProcessReaper.h"
#include "DebianPackages.h"
#include "InstallManager.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "SystemInstaller.h"
#include "TestFiles.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Runs the built installer as a child process and judges it by its exit status, its merged output
// and the dpkg database it leaves in a temporary root. One probe package is built before the tests
// and shared by them; tests that need a faulty one build a variant under the same package name.
// The direct tests go through run() or a QProcess of their own, then compare output lines and
// installedStatus(). The last test hands the package to InstallManager instead, with its SHA-256
// digest, and checks the log lines, progress updates and error text that come back. After each
// test, cleanup() requires that no child process is left.
const QString packageName = QStringLiteral("orvanta-standin-probe");

// The build directory is a string literal joined in at compile time, so the path holds for the
// build tree this test was compiled for.
QString standInPath()
{
    return QStringLiteral(ORVANTA_BINARY_DIR "/libexec/orvanta-setup/installer");
}

struct Run
{
    // Stays -1 when the program did not start, ran out of time or crashed, which keeps those cases
    // apart from a real exit status.
    int status = -1;
    QStringList lines; // standard output and standard error together, as the log receives them
};

// Runs a program to its end and collects what it wrote. The channels are merged before the start,
// so error lines keep their place among the progress lines.
Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    // After two minutes the caller gets status -1 and no lines; the QProcess destructor then kills
    // a child that is still running.
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Blank lines are dropped, so the last entry is the last line with text even though the output
    // ends in a newline.
    result.lines = QString::fromUtf8(process.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return result;
}

// A binary package with one file; `extraControl` adds fields (a dependency that cannot be met,
// say) and `postinst` a maintainer script.
QString buildPackage(const QString& folder, const QString& name, const QByteArray& extraControl = {},
                     const QByteArray& postinst = {})
{
    testsupport::DebianPackageSpec spec;
    // The package name is the same for each build; the `name` parameter only names the .deb file.
    // That is why dpkg takes a second build for an upgrade of the first, and why installedStatus()
    // needs no package argument.
    spec.name = packageName;
    spec.extraControl = extraControl;
    spec.files.insert(QStringLiteral("usr/share/orvanta-probe/hello.txt"), "hello from the probe\n");
    if (!postinst.isEmpty())
        spec.scripts.insert(QStringLiteral("postinst"), postinst);
    return testsupport::buildDebianPackage(folder, name + QStringLiteral(".deb"), spec);
}

// Gives dpkg's three-word status, such as "install ok installed", or an empty string when the
// root's database does not know the package.
QString installedStatus(const QString& root)
{
    return testsupport::packageStatus(root, packageName);
}

} // namespace

class TestInstallerStandIn : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;
    // Holds the shared package, so it has to live as long as the test object and not just for one
    // test.
    QTemporaryDir m_scratch;
    QString m_package;

private slots:
    // Qt Test runs this once before the other slots, and a failure here skips them all, so they
    // can rely on the installer and m_package being there.
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        QVERIFY(QFileInfo(standInPath()).isExecutable());
        m_package = buildPackage(m_scratch.path(), QStringLiteral("probe"));
        QVERIFY(!m_package.isEmpty());
    }

    // Runs after each test function and each data row, also after a failed one, so a leftover
    // child is reported against the row that started it.
    void cleanup() { QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty()); }

    // The program's default installer is this stand-in, found beside the program in the build
    // tree as it is once installed.
    void isTheProgramsSystemInstaller()
    {
        // canonicalFilePath() is empty for a file that does not exist, and two empty paths would
        // compare equal; initTestCase() has already made sure that the right-hand one exists.
        QCOMPARE(QFileInfo(platform::installer::systemInstallerPath()).canonicalFilePath(),
                 QFileInfo(standInPath()).canonicalFilePath());
    }

    void installsADebianPackageIntoAPrivateRoot()
    {
        QTemporaryDir root;
        const Run installed = run(standInPath(), QStringList{"-pkg", m_package, "-target", root.path(), "-dumplog",
                                                             "-verboseR"});
        QCOMPARE(installed.status, 0);
        // value() gives an empty string for index -1, so an installer that printed nothing fails
        // the comparison instead of reading outside the list.
        QCOMPARE(installed.lines.value(installed.lines.size() - 1), QStringLiteral("installer: The install was successful."));

        // The progress is the driver's language: phases, statuses and rising percentages to 100.
        QStringList phases;
        QStringList statuses;
        QList<double> fractions;
        for (const QString& line : installed.lines) {
            const auto parsed = InstallManager::detail::parseInstallerLine(line);
            if (line.startsWith(QStringLiteral("installer:PHASE:")) && parsed)
                phases.append(*parsed->message);
            if (line.startsWith(QStringLiteral("installer:STATUS:")) && parsed)
                statuses.append(*parsed->message);
            // Percentage lines are held to more than the others: a phase or status line that does
            // not parse is passed over, but a percentage without a fraction fails the test.
            if (line.startsWith(QStringLiteral("installer:%:"))) {
                QVERIFY2(parsed && parsed->fraction, qPrintable(line));
                fractions.append(*parsed->fraction);
            }
        }
        QVERIFY2(phases.contains(QStringLiteral("Unpacking ") + packageName + QStringLiteral("…")),
                 qPrintable(phases.join(u'\n')));
        QVERIFY(phases.contains(QStringLiteral("Configuring ") + packageName + QStringLiteral("…")));
        QVERIFY(!statuses.isEmpty());
        // Three values at least, so that a single jump to the end does not count as progress.
        QVERIFY(fractions.size() >= 3);
        // Equal neighbours are allowed: 0.2, 0.2, 1.0 passes, while 0.5, 0.4, 1.0 does not.
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QCOMPARE(fractions.last(), 1.0);
        // -dumplog passes dpkg's own account through.
        QVERIFY(installed.lines.contains(QStringLiteral("Setting up ") + packageName + QStringLiteral(" (1.0) ...")));

        QFile hello(root.filePath(QStringLiteral("usr/share/orvanta-probe/hello.txt")));
        QVERIFY(hello.open(QIODevice::ReadOnly));
        QCOMPARE(hello.readAll(), QByteArray("hello from the probe\n"));
        QCOMPARE(installedStatus(root.path()), QStringLiteral("install ok installed"));
    }

    // Another package manager holds the package database (as apt holds it: an fcntl lock on
    // lock-frontend, here the private root's): the stand-in says it waits, as the install
    // message, and installs once the lock is released instead of failing at once.
    void waitsForAnotherPackageManager()
    {
        QTemporaryDir root;
        const QString admin = root.filePath(QStringLiteral("var/lib/dpkg"));
        // The root is still empty, so the database folder must be made before the lock file can be
        // created in it.
        QVERIFY(QDir().mkpath(admin));
        const int held = ::open(QFile::encodeName(admin + QStringLiteral("/lock-frontend")).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        QVERIFY(held >= 0);
        // The zeroed l_start and l_len, with SEEK_SET, cover the whole file, since a length of 0
        // means up to its end. Such a lock belongs to the process and is lost when the process
        // closes any descriptor of that file, so nothing here may open and close lock-frontend
        // while the lock is needed.
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        // F_SETLK does not wait: if the lock cannot be had, the test fails here at once.
        QCOMPARE(::fcntl(held, F_SETLK, &request), 0);

        QProcess installer;
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(standInPath(), QStringList{"-pkg", m_package, "-target", root.path(), "-verboseR"});
        QVERIFY(installer.waitForStarted());
        QByteArray output;
        const QByteArray waiting = "installer:STATUS:Waiting for another package manager to finish…\n";
        // The macro evaluates its expression again on each try, so the output is appended rather
        // than replaced. A message split over two reads is still found, and an extra evaluation
        // loses nothing.
        QTRY_VERIFY_WITH_TIMEOUT((output += installer.readAll()).contains(waiting), 60000);
        // Saying that it waits is not enough: the process must still be alive and the database
        // must not know the package yet.
        QCOMPARE(installer.state(), QProcess::Running);
        QCOMPARE(installedStatus(root.path()), QString());
        // The line break is trimmed off because the parser is given single lines without their
        // ends, as in the test above.
        const auto message = InstallManager::detail::parseInstallerLine(QString::fromUtf8(waiting).trimmed());
        QVERIFY(message);
        QCOMPARE(message->message, QStringLiteral("Waiting for another package manager to finish…"));

        ::close(held); // the other package manager has finished
        QVERIFY(installer.waitForFinished(120000));
        output += installer.readAll();
        QVERIFY2(installer.exitCode() == 0, output.constData());
        QVERIFY(output.endsWith("installer: The install was successful.\n"));
        QCOMPARE(installedStatus(root.path()), QStringLiteral("install ok installed"));
    }

    // Every refusal leaves the package database exactly as it was, and its last line on standard
    // error is the reason: "installer: Error - …".
    void refuses_data()
    {
        // Selects the branch in refuses() that prepares the faulty input.
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason"); // the last error line starts with "installer: Error - " and this

        QTest::addRow("text file") << "text" << "'Orvanta.deb' is not a Debian package";
        QTest::addRow("ar archive of another kind") << "ar" << "'library.deb' is not a Debian package";
        QTest::addRow("missing package") << "missing" << "The package path specified was invalid";
        QTest::addRow("dependency that cannot be met")
            << "unmet"
            << "The install failed: " + packageName +
                   " depends on orvanta-nonexistent-dependency (>= 2); however: Package orvanta-nonexistent-dependency "
                   "is not installed.";
        // The expected text stops before the number, so the row does not depend on how dpkg words
        // the script's exit status of 3.
        QTest::addRow("maintainer script fails")
            << "script" << "The install failed: installed " + packageName +
                               " package post-installation script subprocess returned error exit status";
        QTest::addRow("target is a file") << "target file" << "The target";
        QTest::addRow("no target") << "no target" << "both -pkg and -target are required";
    }

    // Each row starts from a root with one installed package, spoils one thing about an otherwise
    // good call, and compares the status file byte for byte with the copy taken before.
    void refuses()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);

        QTemporaryDir folder;
        QTemporaryDir root;
        // Something is installed already: the database the refusal must leave as it was.
        testsupport::DebianPackageSpec resident;
        resident.name = QStringLiteral("orvanta-resident");
        resident.files.insert(QStringLiteral("usr/share/orvanta-resident/r.txt"), "r\n");
        const QString residentPackage = testsupport::buildDebianPackage(folder.path(), QStringLiteral("resident.deb"), resident);
        QCOMPARE(run(standInPath(), QStringList{"-pkg", residentPackage, "-target", root.path()}).status, 0);
        const QByteArray databaseBefore = readFile(root.filePath(QStringLiteral("var/lib/dpkg/status")));
        // Guards the comparison at the end: if the file could not be read, two empty results would
        // pass as an unchanged database.
        QVERIFY(databaseBefore.contains("Package: orvanta-resident"));

        // The defaults are a good package and a good target, so a row fails for the one thing its
        // branch changes. "no target" has no branch; it is handled where the arguments are put
        // together.
        QString package = m_package;
        QString target = root.path();
        if (what == QStringLiteral("text")) {
            package = folder.filePath(QStringLiteral("Orvanta.deb"));
            QVERIFY(writeFile(package, "this is not a package\n"));
        } else if (what == QStringLiteral("ar")) {
            // A well-formed ar archive whose first member is not debian-binary.
            package = folder.filePath(QStringLiteral("library.deb"));
            // An ar member header has fixed columns padded with spaces: name 16, time 12, owner 6,
            // group 6, mode 8, size 10 and the two closing bytes, 60 in all. The size of 4 is the
            // length of "note", and being even it needs no padding byte.
            QByteArray header = QByteArray("notes.txt/").leftJustified(16, ' ') + QByteArray("0").leftJustified(12, ' ') +
                                QByteArray("0").leftJustified(6, ' ') + QByteArray("0").leftJustified(6, ' ') +
                                QByteArray("100644").leftJustified(8, ' ') + QByteArray("4").leftJustified(10, ' ') + "`\n";
            QVERIFY(writeFile(package, "!<arch>\n" + header + "note"));
        } else if (what == QStringLiteral("missing")) {
            package = folder.filePath(QStringLiteral("absent.deb"));
        } else if (what == QStringLiteral("unmet")) {
            package = buildPackage(folder.path(), QStringLiteral("unmet"), "Depends: orvanta-nonexistent-dependency (>= 2)\n");
            QVERIFY(!package.isEmpty());
        } else if (what == QStringLiteral("script")) {
            package = buildPackage(folder.path(), QStringLiteral("script"), {}, "#!/bin/sh\nexit 3\n");
            // dpkg runs this script after unpacking, so the row fails late, with files already in
            // the root. The checks at the end then show that they were removed again.
            QVERIFY(!package.isEmpty());
        } else if (what == QStringLiteral("target file")) {
            target = folder.filePath(QStringLiteral("plain-file"));
            QVERIFY(writeFile(target, "x"));
        }

        QStringList arguments{"-pkg", package};
        if (what != QStringLiteral("no target"))
            arguments << "-target" << target;
        arguments << "-dumplog" << "-verboseR";
        const Run refused = run(standInPath(), arguments);
        // Greater than 0 rules out success and also the -1 of a crash or a timeout, neither of
        // which is a refusal.
        QVERIFY(refused.status > 0);
        QVERIFY(!refused.lines.contains(QStringLiteral("installer: The install was successful.")));
        QStringList errors;
        for (const QString& line : refused.lines) {
            if (line.startsWith(QStringLiteral("installer: Error - ")))
                errors.append(line);
        }
        // The last error line counts, as earlier ones may precede it. The emptiness test must come
        // first because last() needs a non-empty list.
        QVERIFY2(!errors.isEmpty() && errors.last().startsWith(QStringLiteral("installer: Error - ") + reason),
                 qPrintable(refused.lines.join(u'\n')));

        // The database as it was before: the resident package alone, nothing half-installed.
        QCOMPARE(readFile(root.filePath(QStringLiteral("var/lib/dpkg/status"))), databaseBefore);
        QCOMPARE(installedStatus(root.path()), QString());
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("usr/share/orvanta-probe/hello.txt"))));
    }

    // A failed upgrade is left as dpkg leaves it (the earlier version's files are not purged),
    // with the reason shown.
    void failedUpgradeIsLeftAsDpkgLeavesIt()
    {
        QTemporaryDir folder;
        QTemporaryDir root;
        QCOMPARE(run(standInPath(), QStringList{"-pkg", m_package, "-target", root.path()}).status, 0);
        // Same package name with an unmet dependency added: dpkg unpacks it over the installed one
        // and then cannot configure it.
        const QString upgrade = buildPackage(folder.path(), QStringLiteral("upgrade"), "Depends: orvanta-nonexistent-dependency\n");
        const Run failed = run(standInPath(), QStringList{"-pkg", upgrade, "-target", root.path(), "-dumplog"});
        QCOMPARE(failed.status, 1);
        QVERIFY(failed.lines.last().startsWith(QStringLiteral("installer: Error - The install failed: ") + packageName +
                                               QStringLiteral(" depends on orvanta-nonexistent-dependency")));
        // Removing the package, as after a failed first installation, would here take away
        // something the user already had, so this message must not appear.
        QVERIFY(!failed.lines.contains(QStringLiteral("installer: Removing what was unpacked, so that the system stays as it was…")));
        // Unpacked but not configured: the new files are in place, and the package is still known
        // to dpkg.
        QCOMPARE(installedStatus(root.path()), QStringLiteral("install ok unpacked"));
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("usr/share/orvanta-probe/hello.txt"))));
    }

    // The whole chain as the setup program runs it, minus the prompt: the driver, the tests' copy
    // of the administrator helper (built for a private root), the stand-in and its log. A failure
    // reaches the user with its reason on a second line.
    void drivenByTheInstallManager_data()
    {
        QTest::addColumn<QString>("what");
        // Compared as a whole, line break included, unlike the reasons in refuses_data(), which
        // need only match the beginning.
        QTest::addColumn<QString>("description"); // empty: installed
        QTest::addRow("installs") << "probe" << QString();
        QTest::addRow("dependency missing")
            << "unmet"
            << "Installation failed: installer exited with status 1.\nThe install failed: " + packageName +
                   " depends on orvanta-nonexistent-dependency; however: Package orvanta-nonexistent-dependency is "
                   "not installed.";
        QTest::addRow("not a Debian package")
            << "text"
            << "Installation failed: installer exited with status 1.\n'Orvanta.deb' is not a Debian package; this "
               "installer installs Debian packages (.deb) only.";
    }

    void drivenByTheInstallManager()
    {
        QFETCH(QString, what);
        QFETCH(QString, description);
        ORVANTA_REQUIRE_ROOT("the administrator helper installs only as root");

        // No option below names this root, because the helper has its own built in; a
        // QTemporaryDir with a random name would not be the place it installs to.
        const QString root = testsupport::freshTestInstallRoot();
        QTemporaryDir home;
        // A QTemporaryDir is open to its owner alone. Read and search permission for others lets
        // other accounts get to the package inside.
        QVERIFY(QFile::setPermissions(home.path(), QFile::permissions(home.path()) | QFile::ReadOther | QFile::ExeOther));
        const QString payloads = home.filePath(QStringLiteral("OrvantaSetup/payloads"));
        QVERIFY(QDir().mkpath(payloads));
        const QString package = payloads + QStringLiteral("/Orvanta.deb");
        // The rows differ only in these bytes. They are written under one file name, so the
        // messages speak of Orvanta.deb in each case.
        QByteArray bytes = readFile(m_package);
        if (what == QStringLiteral("unmet"))
            bytes = readFile(buildPackage(home.path(), QStringLiteral("unmet"), "Depends: orvanta-nonexistent-dependency\n"));
        else if (what == QStringLiteral("text"))
            bytes = "this is not a package\n";
        QVERIFY(writeFile(package, bytes));

        // Guards both lists, since the callbacks may arrive on another thread. The checks further
        // down read without it and so rely on no callback coming after waitFor() has returned.
        QMutex mutex;
        QStringList lines;
        QList<InstallManager::ProgressUpdate> updates;
        InstallManager::Options options;
        options.helperPath = QStringLiteral(ORVANTA_TEST_INSTALL_HELPER);
        options.runner = std::make_shared<platform::ProcessAdministratorRunner>(platform::polkit::directInvocation,
                                                                                platform::polkit::interpretDirectExit);
        options.pollInterval = std::chrono::milliseconds(50);
        // Taken from the bytes really written, so the text row has a matching digest and fails for
        // not being a Debian package rather than for a mismatch.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        const auto result = QCoro::waitFor(InstallManager::installPackage(
            package, digest,
            [&](InstallManager::ProgressUpdate update) {
                QMutexLocker lock(&mutex);
                updates.append(update);
            },
            [&](QStringList read) {
                QMutexLocker lock(&mutex);
                lines.append(read);
            },
            options));

        // Success is turned into an empty string, which matches the empty description of the
        // "installs" row, so one comparison serves all rows.
        QCOMPARE(result ? QString() : result.error().description(), description);
        QCOMPARE(readFile(package), bytes); // handed back whatever the outcome
        if (!description.isEmpty()) {
            QCOMPARE(installedStatus(root), QString());
            // The log ends with the installer's exit status, the same 1 that the description
            // mentions.
            QCOMPARE(lines.last(), QStringLiteral("EXITCODE:1"));
            return;
        }
        QCOMPARE(lines.value(0), QStringLiteral("installer:PHASE:Checking the package…"));
        QVERIFY(lines.contains(QStringLiteral("installer: Package name is Orvanta.deb")));
        QVERIFY(lines.contains(QStringLiteral("installer: The install was successful.")));
        QCOMPARE(lines.last(), QStringLiteral("EXITCODE:0"));
        QVERIFY(updates.size() >= 3);
        // The final update must be complete in itself: the closing message, the fraction 1.0 and
        // an empty last member.
        QCOMPARE(updates.last(), (InstallManager::ProgressUpdate{QStringLiteral("Installation complete"), 1.0, {}}));
        QCOMPARE(installedStatus(root), QStringLiteral("install ok installed"));
    }
};

// Provides a QCoreApplication, so no display is needed while QCoro::waitFor() still has an event
// loop. The .moc file is included because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestInstallerStandIn)
#include "tst_InstallerStandIn.moc"
