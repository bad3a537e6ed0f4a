// The administrator runner: how each platform's prompt program is called, how its exit is read,
// the runner around real (stand-in) prompt programs, and the process liveness probe.

#include "AppleScriptCommand.h"
#include "ChildProcessReaper.h"
#include "InstallManager.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "ProcessLiveness.h"
#include "ShellScript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using platform::AdministratorRunner;
using platform::ProcessAdministratorRunner;
using Failure = AdministratorRunner::Failure;

namespace {

// Reads an AppleScript string literal back into its text, as AppleScript does; absent when it
// is not a well-formed literal.
std::optional<QString> decodeAppleScriptLiteral(QStringView literal)
{
    if (literal.size() < 2 || literal.front() != u'"' || literal.back() != u'"')
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i < literal.size() - 1; ++i) {
        QChar c = literal.at(i);
        if (c == u'"')
            return std::nullopt; // an unescaped quote would end the literal early
        if (c == u'\\') {
            if (++i >= literal.size() - 1)
                return std::nullopt;
            c = literal.at(i);
            if (c != u'\\' && c != u'"')
                return std::nullopt;
        }
        text += c;
    }
    return text;
}

// The shell command inside `do shell script "…" with administrator privileges`.
std::optional<QString> shellCommandOf(const QString& script)
{
    const QString head = QStringLiteral("do shell script ");
    const QString tail = QStringLiteral(" with administrator privileges");
    if (!script.startsWith(head) || !script.endsWith(tail))
        return std::nullopt;
    return decodeAppleScriptLiteral(QStringView(script).mid(head.size(), script.size() - head.size() - tail.size()));
}

enum Method { shell, pkexec, osascript };

AdministratorRunner::Result interpret(int method, const AdministratorRunner::Exit& exit)
{
    switch (method) {
    case pkexec:
        return platform::polkit::interpretPkexecExit(exit);
    case osascript:
        return platform::applescript::interpretOsascriptExit(exit);
    default:
        return platform::polkit::interpretShellExit(exit);
    }
}

QString describe(const AdministratorRunner::Result& result)
{
    if (result)
        return QStringLiteral("output:") + *result;
    switch (result.error().kind) {
    case Failure::cancelled:
        return QStringLiteral("cancelled");
    case Failure::failed:
        return QStringLiteral("failed %1:%2").arg(result.error().status).arg(result.error().message);
    case Failure::couldNotStart:
        return QStringLiteral("could not start");
    }
    return {};
}

} // namespace

class TestAdministratorRunner : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;

private slots:
    void cleanup() { QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty()); }

    void appleScriptLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal"); // empty: only the round trip is checked

        QTest::addRow("plain") << "echo hi" << "\"echo hi\"";
        QTest::addRow("double quotes") << "say \"hi\"" << "\"say \\\"hi\\\"\"";
        QTest::addRow("backslashes") << "a\\b\\\\c" << "\"a\\\\b\\\\\\\\c\"";
        QTest::addRow("backslash before quote") << "\\\"" << "\"\\\\\\\"\"";
        QTest::addRow("single quotes untouched") << "it's" << "\"it's\"";
        QTest::addRow("line break and tab kept") << "a\nb\tc" << "\"a\nb\tc\"";
        QTest::addRow("non-ASCII") << "Orvanta — ü ✓" << "\"Orvanta — ü ✓\"";
        QTest::addRow("empty") << "" << "\"\"";
        QTest::addRow("a whole installer command")
            << InstallManager::detail::commandText(QStringLiteral("/usr/sbin/installer"),
                                                   QStringLiteral("/Users/a'b/\"c\"\\d $e `f` ü.pkg"),
                                                   QStringLiteral("/"), QStringLiteral("/tmp/w/install.log"),
                                                   QStringLiteral("/tmp/w/pid.txt"))
            << QString();
    }

    void appleScriptLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);

        if (!literal.isEmpty())
            QCOMPARE(platform::applescript::stringLiteral(text), literal);
        const QStringList arguments = platform::applescript::osascriptArguments(text);
        QCOMPARE(arguments.size(), 2);
        QCOMPARE(arguments.at(0), QStringLiteral("-e"));
        QCOMPARE(shellCommandOf(arguments.at(1)), std::optional<QString>(text));
    }

    // The command that osascript would hand to the administrator shell, decoded from the script
    // text and run by the real /bin/sh, gives the installer the package path unchanged.
    void appleScriptCommandReachesTheShellUnchanged()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString record = folder.filePath(QStringLiteral("argv"));
        const QString installer = testsupport::writeShellScript(
            folder.path(), QStringLiteral("installer"),
            QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > ") +
                InstallManager::detail::shellQuoted(record));
        const QString package = folder.filePath(QStringLiteral("a'b\"c\\d$e`f` g\nü.pkg"));
        const QString command = InstallManager::detail::commandText(
            installer, package, QStringLiteral("/"), folder.filePath(QStringLiteral("install.log")),
            folder.filePath(QStringLiteral("pid.txt")));

        const auto decoded = shellCommandOf(platform::applescript::osascriptArguments(command).at(1));
        QVERIFY(decoded.has_value());
        const ProcessAdministratorRunner shellRunner(QString::fromLatin1(platform::polkit::shellProgram),
                                                     platform::polkit::shellArguments,
                                                     platform::polkit::interpretShellExit);
        const auto pid = shellRunner.run(*decoded);
        QVERIFY(pid.has_value());
        QVERIFY(InstallManager::detail::parseDecimalInt32(*pid).has_value());
        QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty());

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> expected{"-pkg", package.toUtf8(), "-target", "/", "-dumplog", "-verboseR", ""};
        QCOMPARE(file.readAll().split('\0'), expected);
        QFile log(folder.filePath(QStringLiteral("install.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("EXITCODE:0\n"));
    }

    void readsTheExit_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("outcome");

        QTest::addRow("shell: output trimmed") << int(shell) << 0 << QByteArray(" \n4242\n") << QByteArray("noise")
                                               << "output:4242";
        QTest::addRow("shell: output not UTF-8") << int(shell) << 0 << QByteArray("\xff 12") << QByteArray()
                                                 << "output:";
        QTest::addRow("shell: 126 is a failure") << int(shell) << 126 << QByteArray() << QByteArray()
                                                 << "failed 126:";
        QTest::addRow("shell: error text") << int(shell) << 2 << QByteArray("out") << QByteArray("  sh: bad  \n")
                                           << "failed 2:sh: bad";
        QTest::addRow("pkexec: dismissed") << int(pkexec) << 126 << QByteArray() << QByteArray("Not authorized")
                                           << "cancelled";
        QTest::addRow("pkexec: no authority") << int(pkexec) << 127 << QByteArray()
                                              << QByteArray("Error getting authority: Could not connect\n")
                                              << "failed 127:Error getting authority: Could not connect";
        QTest::addRow("pkexec: silent failure") << int(pkexec) << 1 << QByteArray() << QByteArray() << "failed 1:";
        QTest::addRow("pkexec: error text not UTF-8") << int(pkexec) << 5 << QByteArray() << QByteArray("\xc3(")
                                                      << "failed 5:";
        QTest::addRow("pkexec: success") << int(pkexec) << 0 << QByteArray("77\n") << QByteArray() << "output:77";
        QTest::addRow("osascript: user canceled")
            << int(osascript) << 1 << QByteArray() << QByteArray("0:60: execution error: User canceled. (-128)")
            << "cancelled";
        QTest::addRow("osascript: canceled in other case") << int(osascript) << 1 << QByteArray()
                                                           << QByteArray("USER CANCELED") << "cancelled";
        QTest::addRow("osascript: status -128") << int(osascript) << -128 << QByteArray() << QByteArray()
                                                << "cancelled";
        QTest::addRow("osascript: other error") << int(osascript) << 1 << QByteArray()
                                                << QByteArray("execution error: The administrator user name or "
                                                              "password was incorrect. (-60007)\n")
                                                << "failed 1:execution error: The administrator user name or password "
                                                   "was incorrect. (-60007)";
        QTest::addRow("osascript: silent failure") << int(osascript) << 3 << QByteArray() << QByteArray()
                                                   << "failed 3:";
        QTest::addRow("osascript: success") << int(osascript) << 0 << QByteArray("501") << QByteArray()
                                            << "output:501";
    }

    void readsTheExit()
    {
        QFETCH(int, method);
        QFETCH(int, status);
        QFETCH(QByteArray, standardOutput);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, outcome);

        QCOMPARE(describe(interpret(method, AdministratorRunner::Exit{status, standardOutput, standardError})), outcome);
    }

    // The runner around prompt programs that really run: stand-ins for pkexec and osascript,
    // since the real prompts need a desktop and a person.
    void runsThePromptProgram_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("prompt"); // body of the prompt program; empty: none exists
        QTest::addColumn<QString>("outcome");

        QTest::addRow("pkexec runs the shell") << int(pkexec) << "exec \"$@\"" << "output:hello world";
        QTest::addRow("pkexec dismissed") << int(pkexec) << "exit 126" << "cancelled";
        QTest::addRow("pkexec not authorised")
            << int(pkexec) << "echo 'Error executing command as another user: Not authorized' >&2\nexit 127"
            << "failed 127:Error executing command as another user: Not authorized";
        QTest::addRow("osascript cancelled")
            << int(osascript) << "echo '0:83: execution error: User canceled. (-128)' >&2\nexit 1" << "cancelled";
        QTest::addRow("osascript fails silently") << int(osascript) << "exit 1" << "failed 1:";
        QTest::addRow("prompt program crashes") << int(pkexec) << "kill -SEGV $$" << "could not start";
        QTest::addRow("prompt program missing") << int(pkexec) << QString() << "could not start";
    }

    void runsThePromptProgram()
    {
        QFETCH(int, method);
        QFETCH(QString, prompt);
        QFETCH(QString, outcome);

        QTemporaryDir folder;
        const QString program = prompt.isEmpty() ? folder.filePath(QStringLiteral("missing"))
                                                 : testsupport::writeShellScript(folder.path(), QStringLiteral("prompt"), prompt);
        const auto arguments = method == osascript ? platform::applescript::osascriptArguments
                                                   : platform::polkit::pkexecArguments;
        const ProcessAdministratorRunner runner(program, arguments, [method](const AdministratorRunner::Exit& exit) {
            return interpret(method, exit);
        });
        QCOMPARE(describe(runner.run(QStringLiteral("echo '  hello world  '"))), outcome);
    }

    // As root the platform's runner needs no prompt and runs the command itself.
    void systemRunnerAsRoot()
    {
        if (::geteuid() != 0)
            QSKIP("only root runs commands without the desktop's prompt");
        const auto result = AdministratorRunner::system()->run(QStringLiteral("echo \"$(id -u)\"; echo oops >&2"));
        QCOMPARE(describe(result), QStringLiteral("output:0"));
        QCOMPARE(describe(AdministratorRunner::system()->run(QStringLiteral("echo denied >&2; exit 9"))),
                 QStringLiteral("failed 9:denied"));
    }

    void probesLiveness()
    {
        using platform::process::Liveness;
        using platform::process::liveness;

        QCOMPARE(liveness(qint32(::getpid())), Liveness::alive);
        QCOMPARE(liveness(0), Liveness::gone);
        QCOMPARE(liveness(-1), Liveness::gone);
        QCOMPARE(liveness(1), ::geteuid() == 0 ? Liveness::alive : Liveness::aliveNotPermitted);

        QProcess running;
        running.start(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("600")});
        QVERIFY(running.waitForStarted());
        const auto pid = qint32(running.processId());
        QCOMPARE(liveness(pid), Liveness::alive);
        running.kill();
        QVERIFY(running.waitForFinished());
        QCOMPARE(liveness(pid), Liveness::gone);

        // Ended but not yet collected by its parent: a zombie answers signal 0, yet it is gone.
        const pid_t zombie = ::fork();
        if (zombie == 0)
            ::_exit(0);
        QVERIFY(zombie > 0);
        QTRY_COMPARE(liveness(qint32(zombie)), Liveness::gone);
        QCOMPARE(::kill(zombie, 0), 0);
        QCOMPARE(::waitpid(zombie, nullptr, 0), zombie);
    }
};

QTEST_GUILESS_MAIN(TestAdministratorRunner)
#include "tst_AdministratorRunner.moc"
