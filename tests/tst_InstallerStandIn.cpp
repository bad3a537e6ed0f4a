// The Linux stand-in for the system installer: real dpkg installations of a tiny package built
// here, into a private root, and the refusals; then the installer driver running it.

#include "ChildProcessReaper.h"
#include "InstallManager.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "SystemInstaller.h"
#include "TestFiles.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::writeFile;

namespace {

const QString packageName = QStringLiteral("orvanta-standin-probe");

QString standInPath()
{
    return QStringLiteral(ORVANTA_BINARY_DIR "/libexec/orvanta-setup/installer");
}

struct Run
{
    int status = -1;
    QStringList lines; // standard output and standard error together, as the log receives them
};

Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = QString::fromUtf8(process.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return result;
}

// A binary package with one file; `control` adds fields (a dependency that cannot be met, say).
QString buildPackage(const QString& folder, const QString& name, const QByteArray& extraControl = {})
{
    const QString tree = QDir(folder).filePath(name + QStringLiteral("-tree"));
    const QByteArray control = "Package: " + packageName.toUtf8() +
                               "\nVersion: 1.0\nArchitecture: all\nMaintainer: Orvanta Setup tests "
                               "<tests@example.invalid>\nDescription: probe package of the installer tests\n" +
                               extraControl;
    if (!writeFile(tree + QStringLiteral("/DEBIAN/control"), control) ||
        !writeFile(tree + QStringLiteral("/usr/share/orvanta-probe/hello.txt"), "hello from the probe\n"))
        return {};
    const QString package = QDir(folder).filePath(name + QStringLiteral(".deb"));
    // --root-owner-group: files owned by root in the archive without needing fakeroot.
    const Run built = run(QStringLiteral("dpkg-deb"),
                          QStringList{QStringLiteral("--root-owner-group"), QStringLiteral("--build"), tree, package});
    return built.status == 0 ? package : QString();
}

QString installedStatus(const QString& root)
{
    const Run query = run(QStringLiteral("dpkg-query"),
                          QStringList{QStringLiteral("--admindir=") + root + QStringLiteral("/var/lib/dpkg"),
                                      QStringLiteral("-W"), QStringLiteral("-f=${Status}"), packageName});
    return query.lines.value(0);
}

} // namespace

class TestInstallerStandIn : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;
    QTemporaryDir m_scratch;
    QString m_package;

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        QVERIFY(QFileInfo(standInPath()).isExecutable());
        m_package = buildPackage(m_scratch.path(), QStringLiteral("probe"));
        QVERIFY(!m_package.isEmpty());
    }

    void cleanup() { QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty()); }

    // The program's default installer is this stand-in, found beside the program in the build
    // tree as it is once installed.
    void isTheProgramsSystemInstaller()
    {
        QCOMPARE(QFileInfo(platform::installer::systemInstallerPath()).canonicalFilePath(),
                 QFileInfo(standInPath()).canonicalFilePath());
    }

    void installsADebianPackageIntoAPrivateRoot()
    {
        QTemporaryDir root;
        const Run installed = run(standInPath(), QStringList{"-pkg", m_package, "-target", root.path(), "-dumplog",
                                                             "-verboseR"});
        QCOMPARE(installed.status, 0);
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
            if (line.startsWith(QStringLiteral("installer:%:"))) {
                QVERIFY2(parsed && parsed->fraction, qPrintable(line));
                fractions.append(*parsed->fraction);
            }
        }
        QVERIFY2(phases.contains(QStringLiteral("Unpacking ") + packageName + QStringLiteral("…")),
                 qPrintable(phases.join(u'\n')));
        QVERIFY(phases.contains(QStringLiteral("Configuring ") + packageName + QStringLiteral("…")));
        QVERIFY(!statuses.isEmpty());
        QVERIFY(fractions.size() >= 3);
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        QCOMPARE(fractions.last(), 1.0);
        // -dumplog passes dpkg's own account through.
        QVERIFY(installed.lines.contains(QStringLiteral("Setting up ") + packageName + QStringLiteral(" (1.0) ...")));

        QFile hello(root.filePath(QStringLiteral("usr/share/orvanta-probe/hello.txt")));
        QVERIFY(hello.open(QIODevice::ReadOnly));
        QCOMPARE(hello.readAll(), QByteArray("hello from the probe\n"));
        QCOMPARE(installedStatus(root.path()), QStringLiteral("install ok installed"));
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error"); // a line of the output starts with it

        QTest::addRow("text file") << "text" << "installer: Error - '";
        QTest::addRow("ar archive of another kind") << "ar" << "installer: Error - '";
        QTest::addRow("missing package") << "missing" << "installer: Error - the package path specified was invalid";
        QTest::addRow("dependency that cannot be met") << "unmet" << "installer: Error - the install failed: dependency problems";
        QTest::addRow("target is a file") << "target file" << "installer: Error - the target";
        QTest::addRow("no target") << "no target" << "installer: Error - both -pkg and -target are required";
    }

    void refuses()
    {
        QFETCH(QString, what);
        QFETCH(QString, error);

        QTemporaryDir folder;
        QTemporaryDir root;
        QString package = m_package;
        QString target = root.path();
        if (what == QStringLiteral("text")) {
            package = folder.filePath(QStringLiteral("Orvanta.deb"));
            QVERIFY(writeFile(package, "this is not a package\n"));
        } else if (what == QStringLiteral("ar")) {
            // A well-formed ar archive whose first member is not debian-binary.
            package = folder.filePath(QStringLiteral("library.deb"));
            QByteArray header = QByteArray("notes.txt/").leftJustified(16, ' ') + QByteArray("0").leftJustified(12, ' ') +
                                QByteArray("0").leftJustified(6, ' ') + QByteArray("0").leftJustified(6, ' ') +
                                QByteArray("100644").leftJustified(8, ' ') + QByteArray("4").leftJustified(10, ' ') + "`\n";
            QVERIFY(writeFile(package, "!<arch>\n" + header + "note"));
        } else if (what == QStringLiteral("missing")) {
            package = folder.filePath(QStringLiteral("absent.deb"));
        } else if (what == QStringLiteral("unmet")) {
            package = buildPackage(folder.path(), QStringLiteral("unmet"), "Depends: orvanta-nonexistent-dependency\n");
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
        QVERIFY(refused.status > 0);
        QVERIFY2(std::any_of(refused.lines.begin(), refused.lines.end(),
                             [&](const QString& line) { return line.startsWith(error); }),
                 qPrintable(refused.lines.join(u'\n')));
        QVERIFY(!refused.lines.contains(QStringLiteral("installer: The install was successful.")));
        QVERIFY(installedStatus(root.path()) != QStringLiteral("install ok installed"));
    }

    // The whole chain as the setup program runs it, minus the prompt: the default installer,
    // the real shell, the background job and its log.
    void drivenByTheInstallManager()
    {
        QTemporaryDir root;
        QMutex mutex;
        QStringList lines;
        QList<InstallManager::ProgressUpdate> updates;
        InstallManager::Options options;
        options.target = root.path();
        options.runner = std::make_shared<platform::ProcessAdministratorRunner>(
            QString::fromLatin1(platform::polkit::shellProgram), platform::polkit::shellArguments,
            platform::polkit::interpretShellExit);
        options.pollInterval = std::chrono::milliseconds(50);
        const auto result = QCoro::waitFor(InstallManager::installPackage(
            m_package,
            [&](InstallManager::ProgressUpdate update) {
                QMutexLocker lock(&mutex);
                updates.append(update);
            },
            [&](QString line) {
                QMutexLocker lock(&mutex);
                lines.append(line);
            },
            options));

        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        QVERIFY(lines.contains(QStringLiteral("installer: The install was successful.")));
        QCOMPARE(lines.last(), QStringLiteral("EXITCODE:0"));
        QVERIFY(updates.size() >= 3);
        QCOMPARE(updates.last(), (InstallManager::ProgressUpdate{QStringLiteral("Installation complete"), 1.0, {}}));
        QCOMPARE(installedStatus(root.path()), QStringLiteral("install ok installed"));
    }
};

QTEST_GUILESS_MAIN(TestInstallerStandIn)
#include "tst_InstallerStandIn.moc"
