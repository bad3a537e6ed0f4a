// The installer driver: its line parser, the following of a growing log, and whole installations
// run through the real /bin/sh with scripted installers that write their log over time.

#include "ChildProcessReaper.h"
#include "InstallManager.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "ShellScript.h"
#include "TestFiles.h"

#include <QCoroTask>
#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <stop_token>
#include <thread>

using InstallManager::ProgressUpdate;
using platform::AdministratorRunner;
using platform::ProcessAdministratorRunner;
using testsupport::readFile;

namespace {

constexpr std::chrono::milliseconds fastPolling{20};

// The shell directly, as for a program that already runs as root: no prompt, whoever runs the tests.
std::shared_ptr<const AdministratorRunner> promptlessShell()
{
    return std::make_shared<ProcessAdministratorRunner>(QString::fromLatin1(platform::polkit::shellProgram),
                                                        platform::polkit::shellArguments,
                                                        platform::polkit::interpretShellExit);
}

// A runner that answers with a fixed outcome without running anything.
class ScriptedRunner : public AdministratorRunner
{
public:
    explicit ScriptedRunner(Result outcome) : m_outcome(std::move(outcome)) {}
    Result run(const QString&) const override { return m_outcome; }

private:
    Result m_outcome;
};

// Runs the command for real, then spoils its output the way a chatty shell profile would.
class WarningShell : public AdministratorRunner
{
public:
    Result run(const QString& command) const override
    {
        auto output = promptlessShell()->run(command);
        if (output)
            *output = QStringLiteral("warning: locale not set\n") + *output;
        return output;
    }
};

QString describe(const ProgressUpdate& update)
{
    return QStringLiteral("%1|%2%3")
        .arg(update.message.value_or(QStringLiteral("<none>")))
        .arg(update.fraction ? QString::number(*update.fraction) : QStringLiteral("<none>"))
        .arg(update.rawLine ? QStringLiteral("|raw") : QString());
}

// Everything the callbacks saw, in the order they saw it, and on which threads.
struct Recording
{
    QMutex mutex;
    QStringList events; // "log:<line>" and "progress:<message>|<fraction>"
    QStringList lines;
    QStringList updates;
    QSet<QThread*> threads;
    std::function<void(const QString&)> afterLine;

    std::function<void(ProgressUpdate)> progress()
    {
        return [this](ProgressUpdate update) {
            QMutexLocker lock(&mutex);
            threads.insert(QThread::currentThread());
            updates.append(describe(update));
            events.append(QStringLiteral("progress:") + describe(update));
        };
    }
    std::function<void(QString)> log()
    {
        return [this](QString line) {
            {
                QMutexLocker lock(&mutex);
                threads.insert(QThread::currentThread());
                lines.append(line);
                events.append(QStringLiteral("log:") + line);
            }
            if (afterLine)
                afterLine(line);
        };
    }
};

QStringList workFolders()
{
    return QDir(QDir::tempPath())
        .entryList(QStringList{QStringLiteral("OrvantaSetup-Install-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

void removeWorkFolders()
{
    for (const QString& folder : workFolders())
        QDir(QDir(QDir::tempPath()).filePath(folder)).removeRecursively();
}

} // namespace

class TestInstallManager : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;
    QTemporaryDir m_scratch;

private slots:
    void init() { removeWorkFolders(); }

    void cleanup()
    {
        // Every background job a test started has ended by itself.
        const QList<qint64> leftOver = m_reaper.waitUntilNoneRun(std::chrono::seconds(30));
        QVERIFY2(leftOver.isEmpty(), "a process was left running");
    }

    void parsesInstallerLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QVariant>("message");  // invalid: no message
        QTest::addColumn<QVariant>("fraction"); // invalid: no fraction
        QTest::addColumn<bool>("hasResult");

        const QVariant none;
        auto text = [](const char* value) { return QVariant(QString::fromUtf8(value)); };
        QTest::addRow("phase") << "installer:PHASE:Preparing for installation…" << text("Preparing for installation…")
                               << none << true;
        QTest::addRow("status") << "installer:STATUS:Writing files" << text("Writing files") << none << true;
        QTest::addRow("phase rest trimmed") << "installer:PHASE:   Validating \t" << text("Validating") << none << true;
        QTest::addRow("marker mid-line") << "12:00 installd installer:PHASE:Running scripts"
                                         << text("Running scripts") << none << true;
        QTest::addRow("first occurrence") << "installer:STATUS:A installer:STATUS:B" << text("A installer:STATUS:B")
                                          << none << true;
        QTest::addRow("phase before percent") << "installer:PHASE:installer:%:50" << text("installer:%:50") << none
                                              << true;
        QTest::addRow("phase before success") << "installer:PHASE:The install was successful"
                                              << text("The install was successful") << none << true;
        QTest::addRow("empty phase") << "installer:PHASE:" << none << none << false;
        QTest::addRow("blank phase") << "installer:PHASE:  \t " << none << none << false;
        QTest::addRow("empty status") << "installer:STATUS:" << none << none << false;
        QTest::addRow("empty phase ends the tests") << "installer:%:50 installer:PHASE:" << none << none << false;
        QTest::addRow("empty status ends the tests") << "installer:STATUS: The install was successful." "installer:STATUS:"
                                                     << text("The install was successful.installer:STATUS:") << none
                                                     << true;
        QTest::addRow("markers are case-sensitive") << "installer:phase:Lower" << none << none << false;
        QTest::addRow("percent") << "installer:%:42.5" << none << QVariant(0.425) << true;
        QTest::addRow("percent zero") << "installer:%:0" << none << QVariant(0.0) << true;
        QTest::addRow("percent whole") << "installer:%:100" << none << QVariant(1.0) << true;
        QTest::addRow("percent above 100") << "installer:%:250" << none << QVariant(1.0) << true;
        QTest::addRow("percent negative") << "installer:%:-3" << none << QVariant(0.0) << true;
        QTest::addRow("percent exponent") << "installer:%:5e1" << none << QVariant(0.5) << true;
        QTest::addRow("percent letters") << "installer:%:abc" << none << none << false;
        QTest::addRow("percent with trailing text") << "installer:%:12.5 done" << none << none << false;
        QTest::addRow("percent empty") << "installer:%:" << none << none << false;
        QTest::addRow("success") << "installer: The install was successful." << text("Installation complete")
                                 << QVariant(1.0) << true;
        QTest::addRow("success mixed case") << "INSTALLER: the INSTALL Was Successful" << text("Installation complete")
                                            << QVariant(1.0) << true;
        QTest::addRow("failure") << "installer: The install failed." << none << none << false;
        QTest::addRow("plain text") << "Unpacking orvanta (1.0) ..." << none << none << false;
        QTest::addRow("exit marker") << "EXITCODE:0" << none << none << false;
    }

    void parsesInstallerLines()
    {
        QFETCH(QString, line);
        QFETCH(QVariant, message);
        QFETCH(QVariant, fraction);
        QFETCH(bool, hasResult);

        const auto result = InstallManager::detail::parseInstallerLine(line);
        QCOMPARE(result.has_value(), hasResult);
        if (!result)
            return;
        QCOMPARE(result->message.has_value(), message.isValid());
        if (message.isValid())
            QCOMPARE(*result->message, message.toString());
        QCOMPARE(result->fraction.has_value(), fraction.isValid());
        if (fraction.isValid())
            QCOMPARE(*result->fraction, fraction.toDouble());
    }

    // The log grows between passes exactly as the table says: chunk i is appended before pass i
    // (the file appears with the first non-empty chunk). The job is a real process that the
    // test ends before pass `jobEndsBefore` (-1: it runs throughout).
    void followsTheLog_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("jobEndsBefore");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QString>("failure"); // empty: success
        QTest::addColumn<int>("passes");

        using Chunks = QList<QByteArray>;
        QTest::addRow("progress in order, fraction carried over")
            << Chunks{"Preparing\ninstaller:PHASE:Preparing…\n", "installer:%:10\ninstaller:STATUS:Writing files\n",
                      "installer: The install was successful.\nEXITCODE:0\n"}
            << -1
            << QStringList{"Preparing", "installer:PHASE:Preparing…", "installer:%:10", "installer:STATUS:Writing files",
                           "installer: The install was successful.", "EXITCODE:0"}
            << QStringList{"Preparing…|0", "Preparing…|0.1", "Writing files|0.1", "Installation complete|1",
                           "Installation complete|1"}
            << QString() << 3;
        QTest::addRow("percentage before any message")
            << Chunks{"installer:%:42.5\n", "EXITCODE:0"} << -1 << QStringList{"installer:%:42.5", "EXITCODE:0"}
            << QStringList{"Installing Orvanta…|0.425", "Installation complete|1"} << QString() << 2;
        QTest::addRow("log created late")
            << Chunks{"", "", "installer:PHASE:Late\nEXITCODE:0\n"} << -1
            << QStringList{"installer:PHASE:Late", "EXITCODE:0"}
            << QStringList{"Late|0", "Installation complete|1"} << QString() << 3;
        QTest::addRow("line split across passes")
            << Chunks{"installer:PHASE:Unpa", "cking\nEXITCODE:0\n"} << -1
            << QStringList{"installer:PHASE:Unpa", "cking", "EXITCODE:0"}
            << QStringList{"Unpa|0", "Installation complete|1"} << QString() << 2;
        QTest::addRow("invalid UTF-8 piece dropped")
            << Chunks{"installer:PHASE:A\n", "installer:PHASE:\xff\xfe\nEXITCODE:1\n", "installer:PHASE:C\nEXITCODE:0\n"}
            << -1 << QStringList{"installer:PHASE:A", "installer:PHASE:C", "EXITCODE:0"}
            << QStringList{"A|0", "C|0", "Installation complete|1"} << QString() << 3;
        QTest::addRow("every kind of line break")
            << Chunks{"a\r\nb\rc\x0b" "d\x0c" "e\xc2\x85" "f\xe2\x80\xa8g\xe2\x80\xa9h\n\n \t\nEXITCODE:0"} << -1
            << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "EXITCODE:0"}
            << QStringList{"Installation complete|1"} << QString() << 1;
        QTest::addRow("lines trimmed, blank lines skipped")
            << Chunks{"   installer:STATUS:  Spaced out \t\n\n\t\n  EXITCODE:  0 \t\n"} << -1
            << QStringList{"installer:STATUS:  Spaced out", "EXITCODE:  0"}
            << QStringList{"Spaced out|0", "Installation complete|1"} << QString() << 1;
        QTest::addRow("empty phase still logged")
            << Chunks{"installer:PHASE:\nEXITCODE:0\n"} << -1 << QStringList{"installer:PHASE:", "EXITCODE:0"}
            << QStringList{"Installation complete|1"} << QString() << 1;
        QTest::addRow("marker 1") << Chunks{"installer:%:30\nEXITCODE:1\n"} << -1
                                  << QStringList{"installer:%:30", "EXITCODE:1"}
                                  << QStringList{"Installing Orvanta…|0.3"} << "installer exited with status 1." << 1;
        QTest::addRow("negative marker") << Chunks{"EXITCODE:-2\n"} << -1 << QStringList{"EXITCODE:-2"} << QStringList()
                                         << "installer exited with status -2." << 1;
        QTest::addRow("marker in the pass that finds the job gone")
            << Chunks{"installer:%:50\n", "EXITCODE:0\n"} << 1 << QStringList{"installer:%:50", "EXITCODE:0"}
            << QStringList{"Installing Orvanta…|0.5", "Installation complete|1"} << QString() << 2;
        QTest::addRow("garbage marker, job gone")
            << Chunks{"EXITCODE:abc\n"} << 0 << QStringList{"EXITCODE:abc"} << QStringList()
            << "Installer process ended unexpectedly." << 6;
        QTest::addRow("later garbage marker overrides an earlier one")
            << Chunks{"EXITCODE:0\nEXITCODE:x\n"} << 0 << QStringList{"EXITCODE:0", "EXITCODE:x"} << QStringList()
            << "Installer process ended unexpectedly." << 6;
        QTest::addRow("marker out of range") << Chunks{"EXITCODE:2147483648\n"} << 0
                                             << QStringList{"EXITCODE:2147483648"} << QStringList()
                                             << "Installer process ended unexpectedly." << 6;
        QTest::addRow("job vanishes without the marker")
            << Chunks{"installer:PHASE:Working\n", "", "installer:%:20\n"} << 2
            << QStringList{"installer:PHASE:Working", "installer:%:20"}
            << QStringList{"Working|0", "Working|0.2"} << "Installer process ended unexpectedly." << 8;
    }

    void followsTheLog()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, jobEndsBefore);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, updates);
        QFETCH(QString, failure);
        QFETCH(int, passes);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString logPath = folder.filePath(QStringLiteral("install.log"));

        QProcess job;
        job.start(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("600")});
        QVERIFY(job.waitForStarted());
        auto endJob = [&job] {
            job.kill();
            job.waitForFinished();
        };

        int pass = 0;
        auto prepare = [&](int index) {
            if (index == jobEndsBefore)
                endJob();
            if (index < chunks.size() && !chunks.at(index).isEmpty()) {
                QFile log(logPath);
                QVERIFY(log.open(QIODevice::Append));
                log.write(chunks.at(index));
            }
        };
        prepare(0);
        Recording recording;
        const auto result = InstallManager::detail::streamInstallerLog(logPath, qint32(job.processId()),
                                                                       recording.progress(), recording.log(), [&] {
                                                                           prepare(++pass);
                                                                           return true;
                                                                       });
        endJob();

        QVERIFY(result.has_value());
        QCOMPARE(recording.lines, lines);
        QCOMPARE(recording.updates, updates);
        QCOMPARE(result->success, failure.isEmpty());
        QCOMPARE(result->message, failure);
        QCOMPARE(pass + 1, passes);
    }

    void stopRequestDuringThePauseCancels()
    {
        QTemporaryDir folder;
        const QString logPath = folder.filePath(QStringLiteral("install.log"));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("installer:PHASE:Working\n");
        log.close();

        Recording recording;
        int pauses = 0;
        const auto result = InstallManager::detail::streamInstallerLog(
            logPath, qint32(QCoreApplication::applicationPid()), recording.progress(), recording.log(), [&] {
                ++pauses;
                return false;
            });
        QVERIFY(!result.has_value());
        QVERIFY(result.error().isCancellation());
        QCOMPARE(pauses, 1);
        QCOMPARE(recording.lines, QStringList{"installer:PHASE:Working"});
    }

    void installsThroughTheShell_data()
    {
        QTest::addColumn<QString>("installerBody");
        QTest::addColumn<QString>("description"); // empty: success
        QTest::addColumn<QStringList>("lastLines");
        QTest::addColumn<QString>("lastUpdate");

        QTest::addRow("success") << "echo 'installer:PHASE:Preparing…'; sleep 0.05\n"
                                    "echo 'installer:%:30'; sleep 0.05\n"
                                    "echo 'installer:STATUS:Writing files'; echo 'to stderr' >&2; sleep 0.05\n"
                                    "echo 'installer:%:100'\necho 'installer: The install was successful.'"
                                 << QString()
                                 << QStringList{"installer: The install was successful.", "EXITCODE:0"}
                                 << "Installation complete|1";
        QTest::addRow("installer fails")
            << "echo 'installer:PHASE:Preparing…'\necho 'installer: Error - no space' >&2\nexit 3"
            << "Installation failed: installer exited with status 3."
            << QStringList{"installer: Error - no space", "EXITCODE:3"} << "Preparing…|0";
        // The installer takes its whole job down with it: the marker is never written.
        QTest::addRow("job vanishes") << "echo 'installer:%:40'\nkill -9 $PPID"
                                      << "Installation failed: Installer process ended unexpectedly."
                                      << QStringList{"installer:%:40"} << "Installing Orvanta…|0.4";
        QTest::addRow("garbage marker, then the job vanishes")
            << "echo 'EXITCODE:none'\nkill -9 $PPID" << "Installation failed: Installer process ended unexpectedly."
            << QStringList{"EXITCODE:none"} << QString();
    }

    void installsThroughTheShell()
    {
        QFETCH(QString, installerBody);
        QFETCH(QString, description);
        QFETCH(QStringList, lastLines);
        QFETCH(QString, lastUpdate);

        const QString installer = testsupport::writeShellScript(m_scratch.path(), QStringLiteral("installer"), installerBody);
        QVERIFY(!installer.isEmpty());

        Recording recording;
        QStringList foldersDuringRun;
        bool logFilesPresent = false;
        recording.afterLine = [&](const QString&) {
            if (!foldersDuringRun.isEmpty())
                return;
            foldersDuringRun = workFolders();
            const QDir work(QDir(QDir::tempPath()).filePath(foldersDuringRun.value(0)));
            logFilesPresent = work.exists(QStringLiteral("install.log")) && work.exists(QStringLiteral("pid.txt"));
        };

        InstallManager::Options options;
        options.installerPath = installer;
        options.runner = promptlessShell();
        options.pollInterval = fastPolling;
        QThread* const caller = QThread::currentThread();
        const auto result = QCoro::waitFor(InstallManager::installPackage(
            m_scratch.filePath(QStringLiteral("Orvanta.pkg")), recording.progress(), recording.log(), options));

        QCOMPARE(result ? QString() : result.error().description(), description);
        QCOMPARE(recording.lines.mid(recording.lines.size() - lastLines.size()), lastLines);
        QCOMPARE(recording.updates.value(recording.updates.size() - 1), lastUpdate);
        if (description.isEmpty()) {
            const QStringList expectedUpdates{"Preparing…|0", "Preparing…|0.3", "Writing files|0.3",
                                              "Writing files|1", "Installation complete|1", "Installation complete|1"};
            QCOMPARE(recording.updates, expectedUpdates);
            QVERIFY(recording.lines.contains(QStringLiteral("to stderr")));
        }

        // One background thread for both callbacks, never the caller's.
        QCOMPARE(recording.threads.size(), 1);
        QVERIFY(!recording.threads.contains(caller));

        // The folder existed with both files while the log was followed, and is gone afterwards.
        QCOMPARE(foldersDuringRun.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^OrvantaSetup-Install-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                     .match(foldersDuringRun.first())
                     .hasMatch(),
                 qPrintable(foldersDuringRun.first()));
        QVERIFY(logFilesPresent);
        QCOMPARE(workFolders(), QStringList());
    }

    // Each path reaches the installer as one argument, byte for byte, through the real shell.
    void pathsReachTheInstallerUnchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("single quotes") << QStringLiteral("it's 'quoted'");
        QTest::addRow("only a quote") << QStringLiteral("'");
        QTest::addRow("double quotes and backslashes") << QStringLiteral("say \"hi\" \\n \\\\ \\");
        QTest::addRow("shell specials") << QStringLiteral("$HOME `id` $(id) ; & | * ? ~ #!");
        QTest::addRow("spaces and line break") << QStringLiteral("  two  spaces\tand\nbreak ");
        QTest::addRow("non-ASCII") << QStringLiteral("Orvanta — Ünïcødé ✓ 日本語");
        QTest::addRow("everything") << QStringLiteral("a'b\"c\\d$e`f g ü''");
    }

    void pathsReachTheInstallerUnchanged()
    {
        QFETCH(QString, name);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The installer itself and the target live under the same awkward name.
        const QString place = folder.filePath(name);
        QVERIFY(QDir().mkpath(place));
        const QString record = folder.filePath(QStringLiteral("argv"));
        const QString installer = testsupport::writeShellScript(
            place, QStringLiteral("installer"),
            QStringLiteral("for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > ") +
                InstallManager::detail::shellQuoted(record) + QStringLiteral("\necho 'installer: The install was successful.'"));
        QVERIFY(!installer.isEmpty());

        InstallManager::Options options;
        options.installerPath = installer;
        options.target = place;
        options.runner = promptlessShell();
        options.pollInterval = fastPolling;
        const QString package = QDir(place).filePath(name + QStringLiteral(".pkg"));
        const auto result = QCoro::waitFor(InstallManager::installPackage(package, {}, {}, options));
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));

        QList<QByteArray> argv = readFile(record).split('\0');
        QCOMPARE(argv.takeLast(), QByteArray());
        const QList<QByteArray> expected{installer.toUtf8(), "-pkg", package.toUtf8(), "-target", place.toUtf8(),
                                         "-dumplog", "-verboseR"};
        QCOMPARE(argv, expected);
    }

    void processIdFromThePidFileWhenTheOutputIsNotANumber()
    {
        const QString installer = testsupport::writeShellScript(
            m_scratch.path(), QStringLiteral("quiet-installer"), QStringLiteral("echo 'installer: The install was successful.'"));
        InstallManager::Options options;
        options.installerPath = installer;
        options.runner = std::make_shared<WarningShell>();
        options.pollInterval = fastPolling;
        const auto result = QCoro::waitFor(InstallManager::installPackage(QStringLiteral("/x.pkg"), {}, {}, options));
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(workFolders(), QStringList());
    }

    // Failures before the log is followed leave the work folder behind, and nothing has run.
    void earlyFailuresKeepTheWorkFolder_data()
    {
        QTest::addColumn<QString>("prompt");   // body of a stand-in pkexec; empty: use `outcome`
        QTest::addColumn<QString>("output");   // the outcome's output when there is no prompt program
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("domain");

        const int install = int(SetupError::Domain::Install);
        QTest::addRow("prompt dismissed") << "exit 126" << QString()
                                          << "Installation was cancelled — no changes were made." << install;
        QTest::addRow("not authorised, with text")
            << "echo 'Error getting authority: Error initializing authority: Could not connect' >&2\nexit 127"
            << QString() << "Installation failed: Error getting authority: Error initializing authority: Could not connect"
            << install;
        QTest::addRow("fails silently") << "exit 1" << QString() << "Installation failed: Could not start installer (status 1)"
                                        << install;
        QTest::addRow("error text not UTF-8") << "printf '\\377\\376' >&2\nexit 4" << QString()
                                              << "Installation failed: Could not start installer (status 4)" << install;
        QTest::addRow("no process id anywhere") << QString() << "Password:"
                                                << "Installation failed: Could not read installer process ID." << install;
        QTest::addRow("prompt program missing") << "<missing>" << QString() << QString()
                                                << int(SetupError::Domain::FileSystem);
    }

    void earlyFailuresKeepTheWorkFolder()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, output);
        QFETCH(QString, description);
        QFETCH(int, domain);

        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("ran"));
        const QString installer = testsupport::writeShellScript(
            folder.path(), QStringLiteral("installer"), QStringLiteral("touch ") + InstallManager::detail::shellQuoted(record));

        InstallManager::Options options;
        options.installerPath = installer;
        options.pollInterval = fastPolling;
        if (prompt == QStringLiteral("<missing>"))
            options.runner = std::make_shared<ProcessAdministratorRunner>(folder.filePath(QStringLiteral("no-pkexec")),
                                                                          platform::polkit::pkexecArguments,
                                                                          platform::polkit::interpretPkexecExit);
        else if (!prompt.isEmpty())
            options.runner = std::make_shared<ProcessAdministratorRunner>(
                testsupport::writeShellScript(folder.path(), QStringLiteral("pkexec"), prompt),
                platform::polkit::pkexecArguments, platform::polkit::interpretPkexecExit);
        else
            options.runner = std::make_shared<ScriptedRunner>(output);

        const auto result = QCoro::waitFor(InstallManager::installPackage(QStringLiteral("/x.pkg"), {}, {}, options));
        QVERIFY(!result.has_value());
        QCOMPARE(int(result.error().domain()), domain);
        if (!description.isEmpty())
            QCOMPARE(result.error().description(), description);
        else
            QVERIFY(!result.error().description().isEmpty());
        if (description.startsWith(QStringLiteral("Installation was cancelled")))
            QCOMPARE(result.error().code(), int(InstallManager::InstallError::cancelled));

        QCOMPARE(workFolders().size(), 1);
        QVERIFY(!QFile::exists(record));
    }

    void stopRequestWhileFollowingCancelsAndKeepsTheFolder()
    {
        QTemporaryDir folder;
        const QString go = folder.filePath(QStringLiteral("go"));
        const QString installer = testsupport::writeShellScript(
            folder.path(), QStringLiteral("installer"),
            QStringLiteral("echo 'installer:PHASE:Waiting'\nwhile [ ! -e ") + InstallManager::detail::shellQuoted(go) +
                QStringLiteral(" ]; do sleep 0.02; done"));

        std::stop_source stop;
        Recording recording;
        // Requested from another thread while the driver sleeps between passes; asking from a
        // log callback would leave the request unmade whenever the first pass finds no line yet.
        std::jthread requester([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
        InstallManager::Options options;
        options.installerPath = installer;
        options.runner = promptlessShell();
        options.pollInterval = std::chrono::seconds(60); // only the stop request ends the pause
        options.stopToken = stop.get_token();
        const auto result = QCoro::waitFor(
            InstallManager::installPackage(QStringLiteral("/x.pkg"), recording.progress(), recording.log(), options));

        QVERIFY(!result.has_value());
        QVERIFY(result.error().isCancellation());
        QCOMPARE(workFolders().size(), 1);
        // The job was left alone and is still running; let it finish by itself while its folder
        // is still there.
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstallManager)
#include "tst_InstallManager.moc"
