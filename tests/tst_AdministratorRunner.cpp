// The administrator runner: how each platform's prompt program is called, how its exit is read,
// the runner around real (stand-in) prompt programs, the polkit action, which programs root may
// run, and the process liveness probe.

#include "AppleScriptCommand.h"
#include "ChildProcessReaper.h"
#include "InstallManager.h"
#include "PolkitCommand.h"
#include "ProcessAdministratorRunner.h"
#include "ProcessLiveness.h"
#include "RootOwnedPath.h"
#include "ShellScript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::AdministratorRunner;
using platform::ProcessAdministratorRunner;
using Failure = AdministratorRunner::Failure;
using Invocation = ProcessAdministratorRunner::Invocation;

namespace {

// Reads an AppleScript string literal back into its text, as AppleScript does; absent when it
// is not a well-formed literal.
std::optional<QString> decodeAppleScriptLiteral(QStringView literal)
{
    // Without the length test a lone quote mark would pass, since it is both the first and the
    // last character.
    if (literal.size() < 2 || literal.front() != u'"' || literal.back() != u'"')
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i < literal.size() - 1; ++i) {
        QChar c = literal.at(i);
        if (c == u'"')
            return std::nullopt; // an unescaped quote would end the literal early
        if (c == u'\\') {
            // Steps over the backslash to the character it escapes. The bound keeps the closing
            // quote out of reach: in the four characters "a\" the backslash is at index 2, so i
            // becomes 3, which is size - 1, and the literal counts as unterminated.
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
    // Both ends must match to the character, so that what remains between them is the literal with
    // its quotes and nothing else.
    if (!script.startsWith(head) || !script.endsWith(tail))
        return std::nullopt;
    return decodeAppleScriptLiteral(QStringView(script).mid(head.size(), script.size() - head.size() - tail.size()));
}

// Unscoped, so the names convert to int: the data tables keep the method in an int column, and
// interpret() can switch on that int.
enum Method { direct, pkexec, osascript };

// Chooses the exit reader that belongs to the prompt program. A number that is neither pkexec nor
// osascript is read as a direct run.
AdministratorRunner::Result interpret(int method, const AdministratorRunner::Exit& exit)
{
    switch (method) {
    case pkexec:
        return platform::polkit::interpretPkexecExit(exit);
    case osascript:
        return platform::applescript::interpretOsascriptExit(exit);
    default:
        return platform::polkit::interpretDirectExit(exit);
    }
}

// The outcome, and in brackets what the prompt program said that is kept for the log only.
QString describe(const AdministratorRunner::Result& result)
{
    // The prefix keeps a program that prints "cancelled" apart from a prompt that was cancelled.
    if (result)
        return QStringLiteral("output:") + *result;
    // The brackets appear only when promptText holds something, so an expected outcome without
    // brackets also asserts that nothing was kept for the log.
    const QString kept = result.error().promptText.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(result.error().promptText);
    // There is no default, so a compiler that checks switches over enums can point out a new kind.
    // The empty text after the switch matches no row's outcome, so an unhandled kind fails its
    // test.
    switch (result.error().kind) {
    case Failure::cancelled:
        return QStringLiteral("cancelled") + kept;
    case Failure::failed:
        // The message is filled in last, so a percent sign and digit inside it are not taken for a
        // placeholder.
        return QStringLiteral("failed %1:%2").arg(result.error().status).arg(result.error().message) + kept;
    case Failure::crashed:
        return QStringLiteral("crashed:") + result.error().message + kept;
    case Failure::couldNotStart:
        return QStringLiteral("could not start") + kept;
    }
    return {};
}

// The tests compare these three sentences word for word with what interpretPkexecExit puts in the
// message, so a change of wording there has to be made here too.
const QString notAuthorisedSentence = QStringLiteral(
    "The administrator's approval was not given: this account may not install software, or no one answered the "
    "prompt. Nothing was installed.");
const QString noAgentSentence = QStringLiteral(
    "No administrator prompt could be shown, because no authentication agent runs in this desktop session. Nothing "
    "was installed.");
const QString noAuthoritySentence = QStringLiteral(
    "The system could not ask for the administrator's approval (the polkit service did not answer). Nothing was "
    "installed.");

} // namespace

// QTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row, and cleanup() runs after every one of
// those runs.
class TestAdministratorRunner : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;

private slots:
    // Runs after failed tests as well, so a child process left behind is reported at the test that
    // started it and cannot disturb the next one. The wait lasts up to 30 seconds.
    void cleanup() { QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty()); }

    void appleScriptLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal"); // empty: only the round trip is checked

        QTest::addRow("plain") << "echo hi" << "\"echo hi\"";
        QTest::addRow("double quotes") << "say \"hi\"" << "\"say \\\"hi\\\"\"";
        // The text holds one backslash and then two, and each is doubled, so the literal holds two
        // and then four. The C++ source doubles them all once more.
        QTest::addRow("backslashes") << "a\\b\\\\c" << "\"a\\\\b\\\\\\\\c\"";
        // Guards the order of escaping. Were quotes escaped before backslashes, \" would first
        // become \\" and then \\\\", whose quote is bare and ends the literal early.
        QTest::addRow("backslash before quote") << "\\\"" << "\"\\\\\\\"\"";
        QTest::addRow("single quotes untouched") << "it's" << "\"it's\"";
        QTest::addRow("line break and tab kept") << "a\nb\tc" << "\"a\nb\tc\"";
        QTest::addRow("non-ASCII") << "Orvanta — ü ✓" << "\"Orvanta — ü ✓\"";
        QTest::addRow("empty") << "" << "\"\"";
        // Two layers of quoting at once: shellCommand quotes the words for the shell, and the
        // script literal then quotes that command. The exact form is left open by the missing
        // literal, so only the round trip counts.
        QTest::addRow("a whole helper command")
            << platform::applescript::shellCommand(QStringLiteral("/usr/libexec/orvanta-setup/install-helper"),
                                                   QStringList{QStringLiteral("/Users/a'b/\"c\"\\d $e `f` ü.pkg"),
                                                               QString(64, u'a')})
            << QString();
    }

    void appleScriptLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);

        if (!literal.isEmpty())
            QCOMPARE(platform::applescript::stringLiteral(text), literal);
        // Checks the frame as well as the literal: shellCommandOf gives nothing unless
        // shellScriptText begins and ends the script exactly as expected.
        QCOMPARE(shellCommandOf(platform::applescript::shellScriptText(text)), std::optional<QString>(text));
    }

    // The command that osascript would hand to the administrator shell, decoded from the script
    // text and run by the real /bin/sh, gives the program its arguments unchanged.
    void appleScriptCommandReachesTheProgramUnchanged()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString record = folder.filePath(QStringLiteral("argv"));
        // The program's own name has spaces, an apostrophe and double quotes, so the quoting of
        // the path is tested along with the arguments. The script writes each argument it gets,
        // followed by a NUL, to the record file and then prints 4242.
        const QString program = testsupport::writeShellScript(
            folder.path(), QStringLiteral("it's a \"helper\""),
            QStringLiteral("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > ") +
                platform::applescript::shellWord(record) + QStringLiteral("\necho 4242"));
        // Besides the special characters, the list has an empty argument, which must arrive as an
        // argument of its own, and one made of two apostrophes, which must not turn into an empty
        // one.
        const QStringList arguments{folder.filePath(QStringLiteral("a'b\"c\\d$e`f` g\nü.pkg")), QString(64, u'F'),
                                    QString(), QStringLiteral("''")};

        const Invocation invocation = platform::applescript::osascriptInvocation(program, arguments);
        QCOMPARE(invocation.program, QStringLiteral("/usr/bin/osascript"));
        QCOMPARE(invocation.arguments.size(), 2);
        QCOMPARE(invocation.arguments.at(0), QStringLiteral("-e"));
        const auto decoded = shellCommandOf(invocation.arguments.at(1));
        // QVERIFY leaves the test when it fails, so the lambda below never dereferences an empty
        // optional.
        QVERIFY(decoded.has_value());
        // The lambda ignores the program and arguments given to run(), because the decoded command
        // already contains both. It holds decoded by reference, which works because decoded is
        // declared before the runner and outlives it.
        const ProcessAdministratorRunner administratorShell(
            [&decoded](const QString&, const QStringList&) {
                return Invocation{QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), *decoded}};
            },
            platform::polkit::interpretDirectExit);
        // The echo's line break is gone because interpretDirectExit trims the output.
        QCOMPARE(describe(administratorShell.run(program, arguments)), QStringLiteral("output:4242"));

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> expected;
        for (const QString& argument : arguments)
            expected.append(argument.toUtf8());
        // Every argument ends with a NUL, so splitting yields one empty piece after the last: four
        // arguments give five pieces. NUL is the separator because one argument contains a line
        // break.
        expected.append(QByteArray());
        QCOMPARE(file.readAll().split('\0'), expected);
    }

    // pkexec and a direct run get the program and each argument as they are: no shell between.
    void invocationsPassArgumentsAsTheyAre()
    {
        const QStringList arguments{QStringLiteral("/home/a b/it's $(id) `x`;\\.deb"), QString(64, u'0')};
        const Invocation viaPkexec = platform::polkit::pkexecInvocation(QStringLiteral("/usr/libexec/h"), arguments);
        QCOMPARE(viaPkexec.program, QStringLiteral("/usr/bin/pkexec"));
        // The comparison is exact: the helper comes first and no pkexec option stands before it,
        // so adding one means changing this test.
        QCOMPARE(viaPkexec.arguments, QStringList(QStringLiteral("/usr/libexec/h")) + arguments);
        // Within this function the variable hides the enumerator of the same name.
        const Invocation direct = platform::polkit::directInvocation(QStringLiteral("/usr/libexec/h"), arguments);
        QCOMPARE(direct.program, QStringLiteral("/usr/libexec/h"));
        QCOMPARE(direct.arguments, arguments);
    }

    void readsTheExit_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("outcome");

        // Output is trimmed at both ends, and the error stream is disregarded when the status is
        // 0.
        QTest::addRow("direct: output trimmed") << int(direct) << 0 << QByteArray(" \n4242\n") << QByteArray("noise")
                                               << "output:4242";
        // Output that is not valid UTF-8 is dropped as a whole: the result is empty, not the
        // readable 12 after the bad byte.
        QTest::addRow("direct: output not UTF-8") << int(direct) << 0 << QByteArray("\xff 12") << QByteArray()
                                                 << "output:";
        // The byte c3 opens a two-byte character whose second byte never comes, so the valid 12
        // before it is dropped too.
        QTest::addRow("direct: output ends inside a character") << int(direct) << 0 << QByteArray("12\xc3")
                                                               << QByteArray() << "output:";
        // The same status means a dismissed prompt under pkexec. In a direct run there is no
        // prompt, so it is the program's own failure.
        QTest::addRow("direct: 126 is a failure") << int(direct) << 126 << QByteArray() << QByteArray()
                                                 << "failed 126:";
        // On failure the message comes from the error stream, trimmed, and the standard output is
        // left out.
        QTest::addRow("direct: error text") << int(direct) << 2 << QByteArray("out") << QByteArray("  sh: bad  \n")
                                           << "failed 2:sh: bad";
        // Status 126 alone decides that the user cancelled, as the silent row below shows. The
        // text only goes into the brackets.
        QTest::addRow("pkexec: dismissed") << int(pkexec) << 126 << QByteArray()
                                           << QByteArray("Error executing command as another user: Request dismissed\n")
                                           << "cancelled [Error executing command as another user: Request dismissed]";
        QTest::addRow("pkexec: dismissed silently") << int(pkexec) << 126 << QByteArray() << QByteArray() << "cancelled";
        // Status 127 covers several cases, which the error text tells apart: this row, the next
        // two and the one without a word. The message is then a sentence for the user, and
        // pkexec's own text is kept in brackets.
        QTest::addRow("pkexec: no authority") << int(pkexec) << 127 << QByteArray()
                                              << QByteArray("Error getting authority: Could not connect\n")
                                              << "failed 127:" + noAuthoritySentence +
                                                     " [Error getting authority: Could not connect]";
        QTest::addRow("pkexec: not authorised")
            << int(pkexec) << 127 << QByteArray()
            << QByteArray("Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")
            << "failed 127:" + notAuthorisedSentence +
                   " [Error executing command as another user: Not authorized\n\nThis incident has been reported.]";
        // This text also contains "Not authorized", yet the missing session must win. Looking for
        // "Not authorized" first would tell the user that approval was refused when no prompt
        // could be shown.
        QTest::addRow("pkexec: its text agent found no session")
            << int(pkexec) << 127 << QByteArray()
            << QByteArray("polkit-agent-helper-1: error response to PolicyKit daemon: GDBus.Error:"
                          "org.freedesktop.PolicyKit1.Error.Failed: No session for cookie\n"
                          "Error executing command as another user: Not authorized\n")
            << "failed 127:" + noAgentSentence +
                   " [polkit-agent-helper-1: error response to PolicyKit daemon: GDBus.Error:"
                   "org.freedesktop.PolicyKit1.Error.Failed: No session for cookie\n"
                   "Error executing command as another user: Not authorized]";
        QTest::addRow("pkexec: 127 without a word") << int(pkexec) << 127 << QByteArray() << QByteArray()
                                                    << "failed 127:" + noAuthoritySentence;
        // Statuses other than 126 and 127 belong to the helper, so its error text is the message
        // itself and nothing goes into brackets.
        QTest::addRow("pkexec: the helper's own failure") << int(pkexec) << 3 << QByteArray()
                                                          << QByteArray("The package is gone.") << "failed 3:The package is gone.";
        QTest::addRow("pkexec: silent failure") << int(pkexec) << 1 << QByteArray() << QByteArray() << "failed 1:";
        QTest::addRow("pkexec: error text not UTF-8") << int(pkexec) << 5 << QByteArray() << QByteArray("\xc3(")
                                                      << "failed 5:";
        QTest::addRow("pkexec: success") << int(pkexec) << 0 << QByteArray("77\n") << QByteArray() << "output:77";
        // osascript ends with 1 both here and for the wrong password below, so the text has to
        // decide. Unlike with pkexec, none of it is kept in brackets.
        QTest::addRow("osascript: user canceled")
            << int(osascript) << 1 << QByteArray() << QByteArray("0:60: execution error: User canceled. (-128)")
            << "cancelled";
        // The words are enough without the -128, in whatever case they are written.
        QTest::addRow("osascript: canceled in other case") << int(osascript) << 1 << QByteArray()
                                                           << QByteArray("USER CANCELED") << "cancelled";
        // The converse of the row above: the status is enough when there is no text.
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

        // Kind, status, message and kept text are compared as one string, so a mismatch shows the
        // whole outcome at once.
        QCOMPARE(describe(interpret(method, AdministratorRunner::Exit{status, standardOutput, standardError})), outcome);
    }

    // The runner around prompt programs that really run: stand-ins for pkexec and osascript,
    // since the real prompts need a desktop and a person.
    void runsThePromptProgram_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("prompt"); // body of the prompt program; empty: none exists
        QTest::addColumn<QString>("outcome");

        // The helper is the first argument, so the script turns into /bin/echo with the padded
        // text as its argument. The outer spaces are printed and then trimmed from the output.
        QTest::addRow("pkexec runs the shell") << int(pkexec) << "exec \"$@\"" << "output:hello world";
        QTest::addRow("pkexec dismissed") << int(pkexec) << "exit 126" << "cancelled";
        QTest::addRow("pkexec not authorised")
            << int(pkexec) << "echo 'Error executing command as another user: Not authorized' >&2\nexit 127"
            << "failed 127:" + notAuthorisedSentence + " [Error executing command as another user: Not authorized]";
        QTest::addRow("osascript cancelled")
            << int(osascript) << "echo '0:83: execution error: User canceled. (-128)' >&2\nexit 1" << "cancelled";
        QTest::addRow("osascript fails silently") << int(osascript) << "exit 1" << "failed 1:";
        // $$ is the script's own process id, so it ends by a signal and has no exit status to
        // interpret. The expected message is the program's file name without its folder.
        QTest::addRow("prompt program crashes") << int(pkexec) << "kill -SEGV $$" << "crashed:prompt";
        // The null text makes the test use the path "missing" in a fresh folder, where no such
        // file exists.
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
        // The stand-in prompt gets what the real one would, and runs its arguments as a program.
        const ProcessAdministratorRunner runner(
            [method, program](const QString& helper, const QStringList& arguments) {
                const Invocation real = method == osascript
                                            ? platform::applescript::osascriptInvocation(helper, arguments)
                                            : platform::polkit::pkexecInvocation(helper, arguments);
                // The pkexec prompts get the list that pkexecInvocation built, with the helper
                // first. The osascript prompts get the helper and its arguments instead of -e and
                // a script, and do not read them.
                return Invocation{program, method == osascript ? QStringList(helper) + arguments : real.arguments};
            },
            [method](const AdministratorRunner::Exit& exit) { return interpret(method, exit); });
        QCOMPARE(describe(runner.run(QStringLiteral("/bin/echo"), QStringList{QStringLiteral("  hello world  ")})),
                 outcome);
    }

    // As root the platform's runner needs no prompt and runs the program itself.
    void systemRunnerAsRoot()
    {
        // For other users the system's runner would open a real prompt and wait for a person to
        // answer.
        if (::geteuid() != 0)
            QSKIP("needs root: only root runs programs without the desktop's prompt");
        const auto runner = AdministratorRunner::system();
        const QString shell = QStringLiteral("/bin/sh");
        // Two checks in one: the 0 is the user id the program itself sees, and the text on the
        // error stream does not reach the output of a successful run.
        QCOMPARE(describe(runner->run(shell, QStringList{QStringLiteral("-c"), QStringLiteral("echo \"$(id -u)\"; echo oops >&2")})),
                 QStringLiteral("output:0"));
        QCOMPARE(describe(runner->run(shell, QStringList{QStringLiteral("-c"), QStringLiteral("echo denied >&2; exit 9")})),
                 QStringLiteral("failed 9:denied"));
        QCOMPARE(runner->notice(QStringLiteral("/usr/libexec/orvanta-setup/install-helper")), QString());
    }

    // The action file the build installs names the installed helper, asks for an administrator
    // and says what for; a folder without it gets the log's notice.
    void polkitAction()
    {
        // Both macros come from the build and must expand to string literals, since the first is
        // joined to the text after it at compile time.
        const QString built = QStringLiteral(ORVANTA_BINARY_DIR "/tools/install-helper");
        const QString helper = QStringLiteral(ORVANTA_INSTALLED_HELPER);
        // pkexec finds the action for a program by its full path, so a relative helper path could
        // not be matched.
        QVERIFY(QDir::isAbsolutePath(helper));
        QVERIFY(platform::polkit::hasActionFor(helper, built));
        QCOMPARE(platform::polkit::missingActionNotice(helper, built), QString());
        QFile policy(QDir(built).filePath(QStringLiteral("com.talvecor.orvanta.setup.install.policy")));
        QVERIFY(policy.open(QIODevice::ReadOnly));
        const QByteArray text = policy.readAll();
        QVERIFY(text.contains("<message>Authentication is required to install Orvanta</message>"));
        // The closing tag is part of the search, so auth_admin_keep, which lets an approval last
        // for a while, does not count. The number 1 keeps a second such entry from slipping in.
        QCOMPARE(text.count("<allow_active>auth_admin</allow_active>"), 1);

        // The path has to match as a whole: a longer path that merely begins with the helper's
        // must not count as covered.
        QVERIFY(!platform::polkit::hasActionFor(helper + QStringLiteral("-other"), built));
        QTemporaryDir empty;
        QVERIFY(!platform::polkit::hasActionFor(helper, empty.path()));
        const QString notice = platform::polkit::missingActionNotice(helper, empty.path());
        QVERIFY(notice.startsWith(QStringLiteral("No polkit action for Orvanta Setup is installed")));
        // A broken file is no action, and no reason to stop looking.
        QVERIFY(testsupport::writeShellScript(empty.path(), QStringLiteral("broken.policy"), QStringLiteral("<annotate")) != QString());
        QVERIFY(!platform::polkit::hasActionFor(helper, empty.path()));
    }

    // Root runs only programs that nobody else can change, all the way up their path.
    void rootOwnedPaths_data()
    {
        QTest::addColumn<QString>("layout"); // steps applied to a fresh folder tree a/b/program
        QTest::addColumn<QString>("fault");  // empty: safe; otherwise a part of the reason

        QTest::addRow("root's, not writable by others") << "" << "";
        // In 775 the middle digit gives the group write access; in 757 below it is the last digit
        // that gives it to others, so each row has a single fault.
        QTest::addRow("program writable by its group") << "chmod 775 a/b/program" << "writable by its group";
        QTest::addRow("program writable by others") << "chmod 757 a/b/program" << "writable by other users";
        // Mode 777 opens the folder to its group and to others alike, and the reason expected here
        // is the one about other users.
        QTest::addRow("a folder writable by others") << "chmod 777 a" << "writable by other users";
        // In a sticky folder only the owner of an entry, the folder's owner or root may rename or
        // delete it, so others cannot swap root's program. Temporary folders usually lie below
        // such a folder, so refusing it would fail the harmless rows too.
        QTest::addRow("a sticky folder writable by others") << "chmod 1777 a" << "";
        QTest::addRow("program of another user") << "chown 65534 a/b/program" << "owned by user 65534";
        QTest::addRow("folder of another user") << "chown 65534 a/b" << "owned by user 65534";
        QTest::addRow("root's link to root's program") << "link" << "";
        // The folder that holds the link counts, not just the target: whoever owns it could point
        // the link at another program. The next row covers the target's side.
        QTest::addRow("link in another user's folder") << "link;chown 65534 l" << "owned by user 65534";
        QTest::addRow("link to another user's program") << "link;chown 65534 a/b/program" << "owned by user 65534";
        QTest::addRow("missing program") << "rm a/b/program" << "is missing or is not a folder";
    }

    void rootOwnedPaths()
    {
        QFETCH(QString, layout);
        QFETCH(QString, fault);
        // Only root may give files away with chown, and for another user even the rows without a
        // fault would fail, since the tree would belong to that user.
        if (::geteuid() != 0)
            QSKIP("needs root: the fixtures hand files to another user");

        QTemporaryDir folder;
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("a/b"))));
        // mkpath applies the umask, so a umask of 002 would leave the folders writable by their
        // group and add a fault that the row does not ask for.
        QVERIFY(::chmod(QFile::encodeName(folder.filePath(QStringLiteral("a"))).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder.filePath(QStringLiteral("a/b"))).constData(), 0755) == 0);
        QVERIFY(!testsupport::writeShellScript(folder.filePath(QStringLiteral("a/b")), QStringLiteral("program"),
                                               QStringLiteral("exit 0")).isEmpty());
        QString program = folder.filePath(QStringLiteral("a/b/program"));
        // Steps run in the order written, which matters for "link;chown 65534 l": the folder l
        // exists only after the first. An empty layout gives no steps at all.
        for (const QString& step : layout.split(u';', Qt::SkipEmptyParts)) {
            if (step == u"link") {
                QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("l"))));
                QVERIFY(::chmod(QFile::encodeName(folder.filePath(QStringLiteral("l"))).constData(), 0755) == 0);
                // The target is resolved from the folder l, so it leads to a/b/program in the same
                // tree.
                QVERIFY(QFile::link(QStringLiteral("../a/b/program"), folder.filePath(QStringLiteral("l/program"))));
                program = folder.filePath(QStringLiteral("l/program"));
                continue;
            }
            QProcess shell;
            // Lets the steps name their files relative to the fresh tree, as in "chmod 777 a".
            shell.setWorkingDirectory(folder.path());
            shell.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), step});
            // A step that fails must stop the row here, or the check below would judge a tree that
            // was never changed.
            QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);
        }

        // An empty result means that no fault was found; otherwise it holds the reason as text.
        const auto why = platform::trust::whyNotRootOwned(program.toStdString());
        if (fault.isEmpty())
            QVERIFY2(!why, why ? why->c_str() : "");
        else
            QVERIFY2(why && QString::fromStdString(*why).contains(fault), why ? why->c_str() : "safe");
        // A relative path is refused whatever it points to, as its meaning depends on the current
        // folder.
        QVERIFY(platform::trust::whyNotRootOwned("relative/program").has_value());
    }

    void probesLiveness()
    {
        using platform::process::Liveness;
        using platform::process::liveness;

        QCOMPARE(liveness(qint32(::getpid())), Liveness::alive);
        // To kill(), 0 means the caller's process group and -1 every process it may signal, so
        // handing these on would make them look alive.
        QCOMPARE(liveness(0), Liveness::gone);
        QCOMPARE(liveness(-1), Liveness::gone);
        // Process 1 exists on every running system. Another user may not signal it, and that
        // refusal itself proves that it exists.
        QCOMPARE(liveness(1), ::geteuid() == 0 ? Liveness::alive : Liveness::aliveNotPermitted);

        QProcess running;
        running.start(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("600")});
        QVERIFY(running.waitForStarted());
        // Kept in a variable because processId() is 0 once the process has finished, and read
        // after waitForStarted() because it is 0 before the start as well.
        const auto pid = qint32(running.processId());
        QCOMPARE(liveness(pid), Liveness::alive);
        running.kill();
        // Waiting also collects the child, so its id is really free when it is probed next.
        QVERIFY(running.waitForFinished());
        QCOMPARE(liveness(pid), Liveness::gone);

        // Ended but not yet collected by its parent: a zombie answers signal 0, yet it is gone.
        const pid_t zombie = ::fork();
        // The child is a copy of the test process. _exit ends it without running exit handlers or
        // writing out the buffered output it inherited, which would otherwise appear twice.
        if (zombie == 0)
            ::_exit(0);
        // A failed fork gives -1, which kill() and waitpid() below would take to mean many
        // processes or any child.
        QVERIFY(zombie > 0);
        // Retries, since the child may need a moment to end, and until then it counts as alive.
        QTRY_COMPARE(liveness(qint32(zombie)), Liveness::gone);
        // Shows that the id still exists, so the answer above came from recognising a zombie and
        // not from a missing process. This must come before waitpid, which removes the entry.
        QCOMPARE(::kill(zombie, 0), 0);
        QCOMPARE(::waitpid(zombie, nullptr, 0), zombie);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAdministratorRunner)
#include "tst_AdministratorRunner.moc"
