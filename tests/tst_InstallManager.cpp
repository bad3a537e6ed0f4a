// The installer driver: its line parser, the following of a growing log, and whole installations
// through scripted administrator helpers (real shell scripts that answer as the helper does and
// run scripted installers that write their log over time). The real helper has its own tests.

#include "CallerRunner.h"
#include "ChildProcessReaper.h"
#include "InstallManager.h"
#include "AppleScriptCommand.h"
#include "PolkitCommand.h"
#include "ProcessLiveness.h"
#include "ProcessAdministratorRunner.h"
#include "ShellScript.h"
#include "TestFiles.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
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

// The pause between two reads of the log. At 20 ms a run of several reads takes a fraction of a
// second; a test that needs the driver to sleep long sets its own interval instead.
constexpr std::chrono::milliseconds fastPolling{20};

// Sixty-four hex digits with capitals in the second group of sixteen. The tests expect these
// characters at the helper exactly as written, so the driver has to accept both cases and must not
// change the case on the way.
const QString someDigest = QStringLiteral("0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef");

// The helper run directly, no prompt: as root when the tests run as root, and saying which.
std::shared_ptr<const AdministratorRunner> promptless()
{
    // A new runner for each call. Nothing is kept between calls, so the runners below can ask one
    // instance for its rights and another to run the program and still get consistent answers.
    return std::make_shared<testsupport::CallerRunner>();
}

// A runner that answers with a fixed outcome and remembers what it was handed. It runs nothing,
// so it claims administrator rights only when a test asks it to.
class ScriptedRunner : public AdministratorRunner
{
public:
    // With the defaults the runner has no remark for the log and claims no elevation, so the
    // ownership check on the helper does not stand in its way. Passing true for `elevating` is
    // what makes the driver apply that check before it calls `run`.
    explicit ScriptedRunner(Result outcome, QString notice = {}, bool elevating = false)
        : m_outcome(std::move(outcome)), m_notice(std::move(notice)), m_elevates(elevating)
    {
    }
    bool elevates() const override { return m_elevates; }
    Result run(const QString& program, const QStringList& arguments) const override
    {
        // The driver may call this from a thread other than the one the test reads from, so both
        // sides take the lock. `run` is const in the interface, which is why the mutex and the
        // list it guards are mutable.
        QMutexLocker lock(&m_mutex);
        // The program comes first and its arguments follow in the same list. An expected call is
        // therefore written as {helper, package, digest}, and an extra, missing or split argument
        // changes the list's size.
        m_calls.append(QStringList(program) + arguments);
        return m_outcome;
    }
    QString notice(const QString&) const override { return m_notice; }
    QList<QStringList> calls() const
    {
        // The list is copied while the lock is held, so the caller can go through the result
        // without it.
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    Result m_outcome;
    QString m_notice;
    bool m_elevates;
    mutable QMutex m_mutex;
    mutable QList<QStringList> m_calls;
};

// Runs the helper for real, then spoils its answer the way a chatty environment would.
class WarningRunner : public AdministratorRunner
{
public:
    // Answers as the runner it wraps does, so the driver puts the helper through the same checks
    // as it would without the wrapper.
    bool elevates() const override { return promptless()->elevates(); }
    Result run(const QString& program, const QStringList& arguments) const override
    {
        // Only the output of a successful run gets the extra line; an error passes through
        // unchanged. The answer then begins with text instead of a process id, with the helper's
        // own lines after it.
        auto output = promptless()->run(program, arguments);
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
    // Guards the lists and the thread set while callbacks arrive on the driver's thread. The tests
    // read the fields without it, which works because they do so after the driver has returned.
    QMutex mutex;
    QStringList events; // "log:<line>" and "progress:<message>|<fraction>"
    QStringList lines;
    QList<int> batches; // the number of lines of each delivery
    QStringList updates;
    QSet<QThread*> threads;
    // Optional. Called once for each delivery, not for each line, with the delivery's last line; a
    // test uses it to act on the job as soon as something has been read.
    std::function<void(const QString&)> afterLine;

    // The returned callback keeps a pointer to this object, so the recording has to outlive the
    // run it is handed to. The same holds for the one from `log`.
    std::function<void(ProgressUpdate)> progress()
    {
        return [this](ProgressUpdate update) {
            QMutexLocker lock(&mutex);
            threads.insert(QThread::currentThread());
            updates.append(describe(update));
            events.append(QStringLiteral("progress:") + describe(update));
        };
    }
    std::function<void(QStringList)> log()
    {
        return [this](QStringList delivered) {
            {
                // The lock ends with this inner block, before `afterLine` is called. The mutex is
                // not recursive, so a hook that called back into the recording under the lock
                // would block forever.
                QMutexLocker lock(&mutex);
                threads.insert(QThread::currentThread());
                lines.append(delivered);
                // Kept apart from `lines` because the joined list no longer shows how the lines
                // were grouped; the burst test checks exactly that.
                batches.append(int(delivered.size()));
                for (const QString& line : delivered)
                    events.append(QStringLiteral("log:") + line);
            }
            // Taking the last line requires a non-empty delivery, so a recording with a hook
            // relies on the driver not delivering empty lists.
            if (afterLine)
                afterLine(delivered.constLast());
        };
    }
};

// Whether `part` is `whole` with some entries left out, the rest in the same order.
bool isSubsequence(const QStringList& part, const QStringList& whole)
{
    // One walk through `whole` is enough: each entry is matched at its earliest possible place,
    // which leaves the most room for those that follow. An empty `part` is a subsequence of
    // anything.
    qsizetype at = 0;
    for (const QString& entry : part) {
        while (at < whole.size() && whole.at(at) != entry)
            ++at;
        if (at == whole.size())
            return false;
        // Moves past the match so that one entry of `whole` cannot serve twice. With "Installation
        // complete|1" twice in `whole`, a third one in `part` finds nothing and the answer is
        // false.
        ++at;
    }
    return true;
}

// A process that looks like the helper's job from outside: started as ".../install-helper
// <payloads>/Orvanta.pkg <digest>" (a link to the shell, which runs the "package" as its script).
// It writes a phase line to `work`'s log, waits for the file `go`, then writes the marker.
std::unique_ptr<QProcess> startJobLookAlike(const QString& payloads, const QString& work, const QString& go)
{
    // The link is placed beside the work folder, not in it. Its name matters because the process
    // is recognised by its command line, whose first entry is the path it was started by.
    const QString folder = QFileInfo(work).path();
    const QString helper = folder + QStringLiteral("/install-helper");
    QFile::link(QStringLiteral("/bin/sh"), helper);
    // Quoted as a shell word because it is pasted into the script below, where a space or a quote
    // in the temporary path would otherwise split the redirection target.
    const QString log = platform::applescript::shellWord(work + QStringLiteral("/install.log"));
    const QString package = payloads + QStringLiteral("/Orvanta.pkg");
    // The folder `payloads` must exist by now. The script appends with >>, as a growing log
    // requires, and %1 stands in it twice, so one `arg` fills both places. The loop holds the job
    // alive until the test creates `go`; the digest arrives as the script's first parameter and is
    // not used.
    testsupport::writeFile(package, QStringLiteral("echo installer:PHASE:Installing >> %1\n"
                                                   "while [ ! -e %2 ]; do sleep 0.02; done\n"
                                                   "echo EXITCODE:0 >> %1\n")
                                        .arg(log, platform::applescript::shellWord(go))
                                        .toUtf8());
    // The caller owns the process. Destroying a QProcess that still runs kills it, so a test that
    // wants the job to end by itself creates `go` and waits before the pointer goes out of scope.
    auto job = std::make_unique<QProcess>();
    job->start(helper, {package, someDigest});
    return job;
}

// A started process is not yet readable as the program it became: the kernel closes the start-up
// pipe (which is what tells QProcess that the program runs) before it sets up the new program's
// arguments. Whoever looks the job up by its command line waits until it reads as the job.
bool startedAsAJob(QProcess& job)
{
    // Covers a program that could not be started at all; without it the loop below would be asking
    // about a process that does not exist.
    if (!job.waitForStarted())
        return false;
    QDeadlineTimer deadline(std::chrono::seconds(30));
    for (;;) {
        const auto arguments = platform::process::commandLine(job.processId());
        // The finished command line has three entries: the helper, the package and the digest.
        // Until it reads so, the answer may be empty or belong to the moment before the new
        // program was set up.
        if (arguments && arguments->size() == 3)
            return true;
        // Gives up after 30 seconds, or at once when the job has ended, since its command line
        // cannot turn into the expected one any more.
        if (deadline.hasExpired() || job.state() != QProcess::Running)
            return false;
        QThread::msleep(2);
    }
}

} // namespace

// Each data function fills a table and the function of the same name without "_data" runs once for
// each row. Tests build their helper, log and work folder in a temporary folder of their own, so
// rows do not see each other's files; the two members are what they share.
class TestInstallManager : public QObject
{
    Q_OBJECT

    testsupport::ChildProcessReaper m_reaper;
    // Serves as the payloads folder of somebody else's job: a place that exists but is not the one
    // the driver is asked about. It lives as long as the test object.
    QTemporaryDir m_scratch;

private slots:
    // Qt Test calls this after each test function and each data row, so a process that outlives
    // its test is reported against the row that started it. Jobs get up to 30 seconds, since some
    // are still writing their last line when the driver has already returned.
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

        // An invalid QVariant tells "not set" apart from an empty text or the number 0. The row
        // for 0 percent needs that: it expects a fraction of 0.0, not a missing one.
        const QVariant none;
        // The texts contain characters outside ASCII, such as the ellipsis, so the literals are
        // read as UTF-8.
        auto text = [](const char* value) { return QVariant(QString::fromUtf8(value)); };
        QTest::addRow("phase") << "installer:PHASE:Preparing for installation…" << text("Preparing for installation…")
                               << none << true;
        QTest::addRow("status") << "installer:STATUS:Writing files" << text("Writing files") << none << true;
        QTest::addRow("phase rest trimmed") << "installer:PHASE:   Validating \t" << text("Validating") << none << true;
        QTest::addRow("marker mid-line") << "12:00 installd installer:PHASE:Running scripts"
                                         << text("Running scripts") << none << true;
        // The message is everything behind the first marker, including a second marker: the line
        // is not cut into several messages.
        QTest::addRow("first occurrence") << "installer:STATUS:A installer:STATUS:B" << text("A installer:STATUS:B")
                                          << none << true;
        // The order of the tests decides here and in the next row. A phase line is taken as text
        // even when that text looks like a percentage or like the success sentence.
        QTest::addRow("phase before percent") << "installer:PHASE:installer:%:50" << text("installer:%:50") << none
                                              << true;
        QTest::addRow("phase before success") << "installer:PHASE:The install was successful"
                                              << text("The install was successful") << none << true;
        QTest::addRow("empty phase") << "installer:PHASE:" << none << none << false;
        QTest::addRow("blank phase") << "installer:PHASE:  \t " << none << none << false;
        QTest::addRow("empty status") << "installer:STATUS:" << none << none << false;
        // A valid 50 percent stands in front, yet there is no result: finding the phase marker
        // settles what kind of line it is, and an empty rest does not send the parser on to the
        // percentage.
        QTest::addRow("empty phase ends the tests") << "installer:%:50 installer:PHASE:" << none << none << false;
        // The two adjacent literals join into one line. Its first status marker has a rest that is
        // not empty, so that rest, trimmed and with the second marker still in it, becomes the
        // message, and the success sentence within it is not acted on.
        QTest::addRow("empty status ends the tests") << "installer:STATUS: The install was successful." "installer:STATUS:"
                                                     << text("The install was successful.installer:STATUS:") << none
                                                     << true;
        QTest::addRow("markers are case-sensitive") << "installer:phase:Lower" << none << none << false;
        // The number is a percentage and the fraction its hundredth: 42.5 becomes 0.425.
        QTest::addRow("percent") << "installer:%:42.5" << none << QVariant(0.425) << true;
        QTest::addRow("percent zero") << "installer:%:0" << none << QVariant(0.0) << true;
        QTest::addRow("percent whole") << "installer:%:100" << none << QVariant(1.0) << true;
        // Values outside the range are clamped, not refused: 250 gives 1.0 and, in the next row,
        // -3 gives 0.0. Whoever draws the fraction can count on 0 to 1.
        QTest::addRow("percent above 100") << "installer:%:250" << none << QVariant(1.0) << true;
        QTest::addRow("percent negative") << "installer:%:-3" << none << QVariant(0.0) << true;
        // The number may be written with an exponent: 5e1 is 50, hence 0.5.
        QTest::addRow("percent exponent") << "installer:%:5e1" << none << QVariant(0.5) << true;
        QTest::addRow("percent letters") << "installer:%:abc" << none << none << false;
        // All of the text behind the marker has to be the number. A leading number followed by
        // words is not used in part, so no fraction of 0.125 comes out of it.
        QTest::addRow("percent with trailing text") << "installer:%:12.5 done" << none << none << false;
        QTest::addRow("percent empty") << "installer:%:" << none << none << false;
        // Success yields a fixed message and a full bar, whatever the wording around the sentence.
        // The next row shows that this sentence is matched without regard to case, unlike the
        // markers.
        QTest::addRow("success") << "installer: The install was successful." << text("Installation complete")
                                 << QVariant(1.0) << true;
        QTest::addRow("success mixed case") << "INSTALLER: the INSTALL Was Successful" << text("Installation complete")
                                            << QVariant(1.0) << true;
        QTest::addRow("failure") << "installer: The install failed." << none << none << false;
        QTest::addRow("plain text") << "Unpacking orvanta (1.0) ..." << none << none << false;
        // The exit marker means nothing to the line parser. Whoever follows the log handles it,
        // because it ends the run instead of reporting progress.
        QTest::addRow("exit marker") << "EXITCODE:0" << none << none << false;
    }

    void parsesInstallerLines()
    {
        QFETCH(QString, line);
        QFETCH(QVariant, message);
        QFETCH(QVariant, fraction);
        QFETCH(bool, hasResult);

        const auto result = InstallManager::detail::parseInstallerLine(line);
        // Compared first, since the checks below look into the result. A row that expects none
        // ends here.
        QCOMPARE(result.has_value(), hasResult);
        if (!result)
            return;
        // Presence is compared before the value in both halves: reading an optional that is not
        // set is undefined. For the fraction, QCOMPARE allows the small rounding error of a
        // division by 100.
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
        // The columns `lines` and `updates` hold all that the callbacks must receive, in order.
        // `passes` is the number of reads until the follower returns, so a row also fails when the
        // right outcome comes too early or too late.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("jobEndsBefore");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QString>("failure"); // empty: success
        QTest::addColumn<int>("passes");

        using Chunks = QList<QByteArray>;
        // The first pass gives "Preparing…" with fraction 0. The second reads 10 percent and a
        // status, which together make one update, "Writing files|0.1". In the third the success
        // sentence and the exit marker each complete the installation, which is why the last entry
        // stands twice.
        QTest::addRow("progress in order, fraction carried over")
            << Chunks{"Preparing\ninstaller:PHASE:Preparing…\n", "installer:%:10\ninstaller:STATUS:Writing files\n",
                      "installer: The install was successful.\nEXITCODE:0\n"}
            << -1
            << QStringList{"Preparing", "installer:PHASE:Preparing…", "installer:%:10", "installer:STATUS:Writing files",
                           "installer: The install was successful.", "EXITCODE:0"}
            << QStringList{"Preparing…|0", "Writing files|0.1", "Installation complete|1", "Installation complete|1"}
            << QString() << 3;
        // Until a message has been read, a percentage is shown with a default text. The last chunk
        // has no line break, and its marker counts all the same.
        QTest::addRow("percentage before any message")
            << Chunks{"installer:%:42.5\n", "EXITCODE:0"} << -1 << QStringList{"installer:%:42.5", "EXITCODE:0"}
            << QStringList{"Installing Orvanta…|0.425", "Installation complete|1"} << QString() << 2;
        // Empty chunks write nothing, so the first two passes find no file. That is a state to
        // wait in, not a failure.
        QTest::addRow("log created late")
            << Chunks{"", "", "installer:PHASE:Late\nEXITCODE:0\n"} << -1
            << QStringList{"installer:PHASE:Late", "EXITCODE:0"}
            << QStringList{"Late|0", "Installation complete|1"} << QString() << 3;
        // A line is handed on as far as it has been written, without waiting for its end: "Unpa"
        // comes with the first pass and "cking" as a line of its own with the second. The
        // remainder has no marker any more and so causes no update.
        QTest::addRow("line split across passes")
            << Chunks{"installer:PHASE:Unpa", "cking\nEXITCODE:0\n"} << -1
            << QStringList{"installer:PHASE:Unpa", "cking", "EXITCODE:0"}
            << QStringList{"Unpa|0", "Installation complete|1"} << QString() << 2;
        // A line that is not UTF-8 is dropped alone: the marker behind it in the same read counts.
        QTest::addRow("line that is not UTF-8 dropped alone")
            << Chunks{"installer:PHASE:A\n", "installer:PHASE:\xff\xfe\nEXITCODE:1\n", "installer:PHASE:C\nEXITCODE:0\n"}
            << -1 << QStringList{"installer:PHASE:A", "EXITCODE:1"} << QStringList{"A|0"}
            << "installer exited with status 1." << 2;
        // A read that ends inside a character leaves the character's start for the next read.
        QTest::addRow("character cut between reads completed")
            << Chunks{"installer:PHASE:A\n", "installer:PHASE:Caf\xc3", "\xa9 latte\n", "EXITCODE:0\n"} << -1
            << QStringList{"installer:PHASE:A", "installer:PHASE:Caf", "\u00e9 latte", "EXITCODE:0"}
            << QStringList{"A|0", "Caf|0", "Installation complete|1"} << QString() << 4;
        // The first read ends after two of the three bytes of U+2026. They are held back and
        // joined with \xa6 from the next read; were they dropped, or the second read rejected as a
        // whole, the exit marker in it would be lost too. The job's end is set for pass 3, which
        // is not reached.
        QTest::addRow("marker after a cut character not lost")
            << Chunks{"installer:STATUS:Unpacking\xe2\x80", "\xa6\nEXITCODE:0\n"} << 3
            << QStringList{"installer:STATUS:Unpacking", "\u2026", "EXITCODE:0"}
            << QStringList{"Unpacking|0", "Installation complete|1"} << QString() << 2;
        // Of several error lines the last one explains the failure, trimmed, below the status. The
        // sentence after it lacks the "Error - " prefix, so it is logged but does not replace the
        // explanation. None of these lines counts as progress, so there is no update.
        QTest::addRow("last error line on a second line")
            << Chunks{"installer: Error - first\ninstaller: Error -   The install failed: p depends on d.  \n"
                      "installer: The install failed.\nEXITCODE:1\n"}
            << -1
            << QStringList{"installer: Error - first", "installer: Error -   The install failed: p depends on d.",
                           "installer: The install failed.", "EXITCODE:1"}
            << QStringList() << "installer exited with status 1.\nThe install failed: p depends on d." << 1;
        // An error line is only kept in case the run fails. With status 0 the message stays empty,
        // although the log shows the line.
        QTest::addRow("error line does not outlive success")
            << Chunks{"installer: Error - harmless\nEXITCODE:0\n"} << -1
            << QStringList{"installer: Error - harmless", "EXITCODE:0"} << QStringList{"Installation complete|1"}
            << QString() << 1;
        // Covers CR LF, CR, vertical tab, form feed, U+0085, U+2028 and U+2029. The literal is
        // split after some escapes because a hex escape takes every hex digit that follows:
        // "\x0bd" would be read as one escape and not as a tab and the letter d.
        QTest::addRow("every kind of line break")
            << Chunks{"a\r\nb\rc\x0b" "d\x0c" "e\xc2\x85" "f\xe2\x80\xa8g\xe2\x80\xa9h\n\n \t\nEXITCODE:0"} << -1
            << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "EXITCODE:0"}
            << QStringList{"Installation complete|1"} << QString() << 1;
        // Trimming applies to both ends of a line and leaves the spaces within it, so the log
        // shows "EXITCODE:  0" with its gap. The status is still read as 0.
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
        // The status is a signed number. A negative one is a proper answer of the installer and
        // ends the run at once, unlike text that is no number.
        QTest::addRow("negative marker") << Chunks{"EXITCODE:-2\n"} << -1 << QStringList{"EXITCODE:-2"} << QStringList()
                                         << "installer exited with status -2." << 1;
        // The job ends and the marker is written before the same pass. The log must be read before
        // the missing process is judged, or a finished installation would be reported as one that
        // ended unexpectedly.
        QTest::addRow("marker in the pass that finds the job gone")
            << Chunks{"installer:%:50\n", "EXITCODE:0\n"} << 1 << QStringList{"installer:%:50", "EXITCODE:0"}
            << QStringList{"Installing Orvanta…|0.5", "Installation complete|1"} << QString() << 2;
        // A marker without a number does not end the run. What ends it is the missing job, and
        // only after six passes that find it gone, so a marker that reaches the file late still
        // gets its chance.
        QTest::addRow("garbage marker, job gone")
            << Chunks{"EXITCODE:abc\n"} << 0 << QStringList{"EXITCODE:abc"} << QStringList()
            << "Installer process ended unexpectedly." << 6;
        // The last marker of a read counts, even when it is unreadable. The 0 in front is
        // discarded, so no completion is reported and the run ends as in the row above.
        QTest::addRow("later garbage marker overrides an earlier one")
            << Chunks{"EXITCODE:0\nEXITCODE:x\n"} << 0 << QStringList{"EXITCODE:0", "EXITCODE:x"} << QStringList()
            << "Installer process ended unexpectedly." << 6;
        // The value is 2 to the power of 31, one more than a signed 32-bit number can hold. It is
        // treated like text that is no number, not wrapped into a negative status.
        QTest::addRow("marker out of range") << Chunks{"EXITCODE:2147483648\n"} << 0
                                             << QStringList{"EXITCODE:2147483648"} << QStringList()
                                             << "Installer process ended unexpectedly." << 6;
        // The job is gone from the third pass on. That pass still delivers the 20 percent written
        // before it, and with the five after it makes six passes without a job: eight in all. The
        // message of the first pass is carried over to the new fraction.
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

        // Any process will do, because the follower only asks whether it is alive; it lasts longer
        // than the test needs. It is waited for so that its id is known before it is handed over.
        QProcess job;
        job.start(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("600")});
        QVERIFY(job.waitForStarted());
        // Waiting after the kill also collects the process. Without that it would remain as a
        // zombie, whose id still exists, and the follower could take it for running. A second
        // call, as at the end of the test, finds nothing to do.
        auto endJob = [&job] {
            job.kill();
            job.waitForFinished();
        };

        int pass = 0;
        // Sets the scene for one pass. The job ends before the chunk is appended, so a row can
        // have a pass that finds both the final lines and no job. Passes beyond the table add
        // nothing, and an empty chunk does not create the file.
        auto prepare = [&](int index) {
            if (index == jobEndsBefore)
                endJob();
            if (index < chunks.size() && !chunks.at(index).isEmpty()) {
                QFile log(logPath);
                QVERIFY(log.open(QIODevice::Append));
                log.write(chunks.at(index));
            }
        };
        // The first read happens before the first pause, so its chunk has to be there before the
        // follower starts; the later ones are written from within the pauses.
        prepare(0);
        Recording recording;
        // The last argument stands in for the wait between two reads. It runs on this thread,
        // which makes the log grow in step with the passes without any timing, and returning true
        // tells the follower to go on.
        const auto result = InstallManager::detail::streamInstallerLog(logPath, qint32(job.processId()),
                                                                       recording.progress(), recording.log(), [&] {
                                                                           prepare(++pass);
                                                                           return true;
                                                                       });
        endJob();

        // A failed installation is still a value, with `success` false and the reason in
        // `message`. The error side is for a run that was not followed to its end, such as a
        // cancelled one.
        QVERIFY(result.has_value());
        QCOMPARE(recording.lines, lines);
        QCOMPARE(recording.updates, updates);
        QCOMPARE(result->success, failure.isEmpty());
        QCOMPARE(result->message, failure);
        // The counter counts pauses and there is one between each two reads, so the number of
        // reads is one higher.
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
        // The test's own process id stands for the job: it is alive for certain, so neither a
        // missing job nor a marker can end the loop. What is left is the pause answering false, as
        // an interrupted sleep does.
        const auto result = InstallManager::detail::streamInstallerLog(
            logPath, qint32(QCoreApplication::applicationPid()), recording.progress(), recording.log(), [&] {
                ++pauses;
                return false;
            });
        QVERIFY(!result.has_value());
        QVERIFY(result.error().isCancellation());
        // The request is honoured at the first pause, without another read. The line read before
        // it has been delivered nevertheless.
        QCOMPARE(pauses, 1);
        QCOMPARE(recording.lines, QStringList{"installer:PHASE:Working"});
    }

    // A burst of thousands of lines in one read (dpkg unpacking a large package) reaches the
    // caller as one delivery and one progress update, not as one event per line.
    void aBurstInOneReadIsOneDelivery()
    {
        QTemporaryDir folder;
        const QString logPath = folder.filePath(QStringLiteral("install.log"));
        QByteArray burst;
        // Two lines a round: a message, and a percentage that rises by 0.01. With the marker this
        // makes 20001 lines, and the last round gives message number 9999 and 99.99 percent.
        for (int i = 0; i < 10000; ++i)
            burst += "installer:STATUS:Unpacking file " + QByteArray::number(i) + "\ninstaller:%:" +
                     QByteArray::number(i / 100.0) + '\n';
        burst += "EXITCODE:0\n";
        QVERIFY(testsupport::writeFile(logPath, burst));

        Recording recording;
        // The pause answers true at once, so nothing here depends on time. The marker is in the
        // first read, and the number of deliveries shows how that read was handed over.
        const auto result = InstallManager::detail::streamInstallerLog(
            logPath, qint32(QCoreApplication::applicationPid()), recording.progress(), recording.log(), [] { return true; });
        QVERIFY(result.has_value() && result->success);
        QCOMPARE(recording.batches, QList<int>{20001});
        QCOMPARE(recording.lines.constLast(), QStringLiteral("EXITCODE:0"));
        // The burst leaves only its final state, the last message with the last fraction. The exit
        // marker adds an update of its own instead of being folded into the first.
        QCOMPARE(recording.updates, (QStringList{"Unpacking file 9999|0.9999", "Installation complete|1"}));
    }

    void installsThroughAHelper_data()
    {
        QTest::addColumn<QString>("installerBody");
        QTest::addColumn<QString>("description"); // empty: success
        QTest::addColumn<QStringList>("lastLines");
        QTest::addColumn<QString>("lastUpdate");

        // The pauses let the log grow over several reads, though where it is cut remains open. One
        // line goes to standard error to show that it reaches the same log as the rest.
        QTest::addRow("success") << "echo 'installer:PHASE:Preparing…'; sleep 0.05\n"
                                    "echo 'installer:%:30'; sleep 0.05\n"
                                    "echo 'installer:STATUS:Writing files'; echo 'to stderr' >&2; sleep 0.05\n"
                                    "echo 'installer:%:100'\necho 'installer: The install was successful.'"
                                 << QString()
                                 << QStringList{"installer: The install was successful.", "EXITCODE:0"}
                                 << "Installation complete|1";
        // The reason is written to standard error and still ends up below the status. The exit
        // status of the script comes back as the 3 in the marker.
        QTest::addRow("installer fails")
            << "echo 'installer:PHASE:Preparing…'\necho 'installer: Error - No space left.' >&2\nexit 3"
            << "Installation failed: installer exited with status 3.\nNo space left."
            << QStringList{"installer: Error - No space left.", "EXITCODE:3"} << "Preparing…|0";
        // The mismatch line carries the digest that was found. It replaces the usual message about
        // the exit status, and the text sets it under the expected digest so that the two can be
        // compared by eye.
        QTest::addRow("root refuses the bytes")
            << "echo 'installer:PHASE:Checking the package…'\necho 'SHA256-MISMATCH:" + QString(64, u'e') + "'\nexit 1"
            << "Installation failed: Integrity check failed.\nExpected SHA-256: " + someDigest +
                   "\nGot:              " + QString(64, u'e') + "\nThe partial file was deleted. Please download again."
            << QStringList{"SHA256-MISMATCH:" + QString(64, u'e'), "EXITCODE:1"} << "Checking the package…|0";
        // The installer takes its whole job down with it: the marker is never written.
        QTest::addRow("job vanishes") << "echo 'installer:%:40'\nkill -9 $PPID"
                                      << "Installation failed: Installer process ended unexpectedly."
                                      << QStringList{"installer:%:40"} << "Installing Orvanta…|0.4";
        // An unreadable marker followed by the end of the job. No line here is progress, so the
        // expected last update is empty, meaning that there was none.
        QTest::addRow("garbage marker, then the job vanishes")
            << "echo 'EXITCODE:none'\nkill -9 $PPID" << "Installation failed: Installer process ended unexpectedly."
            << QStringList{"EXITCODE:none"} << QString();
    }

    void installsThroughAHelper()
    {
        QFETCH(QString, installerBody);
        QFETCH(QString, description);
        QFETCH(QStringList, lastLines);
        QFETCH(QString, lastUpdate);

        QTemporaryDir folder;
        Recording recording;
        InstallManager::Options options;
        // The scripted helper puts its work folder next to itself, in `folder`. That is why the
        // arguments it received are read from work/argv further down.
        options.helperPath = testsupport::writeScriptedAdministratorHelper(folder.path(), installerBody);
        options.runner = promptless();
        options.pollInterval = fastPolling;
        // Remembered so that the threads of the callbacks can be compared with the one that waits
        // here.
        QThread* const caller = QThread::currentThread();
        const QString package = folder.filePath(QStringLiteral("payloads/Orvanta.deb"));
        // Runs an event loop until the installation is done, so the test reads as one plain call
        // although the work goes on elsewhere.
        const auto result =
            QCoro::waitFor(InstallManager::installPackage(package, someDigest, recording.progress(), recording.log(), options));

        QCOMPARE(result ? QString() : result.error().description(), description);
        // Only the end of the log is compared: what precedes it differs from row to row and is not
        // what the row is about.
        QCOMPARE(recording.lines.mid(recording.lines.size() - lastLines.size()), lastLines);
        // `value` with an index out of range gives an empty text. With no updates the index is -1,
        // which matches the row that expects none.
        QCOMPARE(recording.updates.value(recording.updates.size() - 1), lastUpdate);
        if (description.isEmpty()) {
            // One update per read of the log: how the lines fall into reads depends on timing.
            const QStringList everyState{"Preparing…|0", "Preparing…|0.3", "Writing files|0.3",
                                         "Writing files|1", "Installation complete|1", "Installation complete|1"};
            // If the phase and the 30 percent fall into one read, "Preparing…|0" is not seen and
            // the list begins with "Preparing…|0.3". Such gaps are allowed; a state that is not in
            // the list, or one in the wrong order, is not.
            QVERIFY2(isSubsequence(recording.updates, everyState), qPrintable(recording.updates.join(u',')));
            QVERIFY(recording.lines.contains(QStringLiteral("to stderr")));
        }
        // The helper was handed the package and the digest, nothing else.
        const QList<QByteArray> expected{package.toUtf8(), someDigest.toUtf8(), QByteArray()};
        // Each argument is followed by a zero byte, so splitting leaves an empty piece at the end.
        // A third argument would appear in front of it and fail the comparison.
        QCOMPARE(readFile(folder.filePath(QStringLiteral("work/argv"))).split('\0'), expected);

        // One background thread for both callbacks, never the caller's.
        QCOMPARE(recording.threads.size(), 1);
        QVERIFY(!recording.threads.contains(caller));
    }

    // What reaches the runner is the helper and the two checked arguments, each one whole: the
    // path with every character a shell or a prompt could misread, and a digest of 64 hex digits.
    void theRunnerGetsOnlyCheckedArguments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("refusal"); // empty: handed over

        // Sixty-three small letters and a capital one: valid in length and in both cases. The rows
        // about the path use it so that only the path can be the reason for a refusal.
        const QString digest = QString(63, u'a') + u'F';
        QTest::addRow("single quotes") << QStringLiteral("it's 'quoted'") << digest << QString();
        QTest::addRow("double quotes and backslashes") << QStringLiteral("say \"hi\" \\n \\\\ \\") << digest << QString();
        QTest::addRow("shell specials") << QStringLiteral("$HOME `id` $(id) ; & | * ? ~ #!") << digest << QString();
        QTest::addRow("leading dash") << QStringLiteral("-rf") << digest << QString();
        QTest::addRow("non-ASCII") << QStringLiteral("Orvanta — Ünïcødé ✓ 日本語") << digest << QString();
        // The one path in the table that is refused. The other characters are harmless to pass
        // because no shell takes the arguments apart.
        QTest::addRow("line break in the path") << QStringLiteral("two\nlines") << digest
                                                << QStringLiteral("cannot be handed to the administrator helper");
        QTest::addRow("digest too short") << QStringLiteral("p.deb") << digest.left(63)
                                          << QStringLiteral("no verified SHA-256");
        QTest::addRow("digest with a shell word") << QStringLiteral("p.deb") << digest.left(60) + QStringLiteral(";id")
                                                  << QStringLiteral("no verified SHA-256");
        // The blank and 63 digits make 64 characters, so the length alone would let it through;
        // the check has to look at each character and must not trim first.
        QTest::addRow("digest with a space") << QStringLiteral("p.deb") << QStringLiteral(" ") + digest.left(63)
                                             << QStringLiteral("no verified SHA-256");
        QTest::addRow("no digest") << QStringLiteral("p.deb") << QString() << QStringLiteral("no verified SHA-256");
    }

    void theRunnerGetsOnlyCheckedArguments()
    {
        QFETCH(QString, name);
        QFETCH(QString, digest);
        QFETCH(QString, refusal);

        QTemporaryDir folder;
        // Answers in the form of the helper: a process id on the first line and the work folder on
        // the second. The folder does not exist, so the run ends soon after the call that is of
        // interest here.
        const auto runner = std::make_shared<ScriptedRunner>(QStringLiteral("77\n/nonexistent/work"));
        InstallManager::Options options;
        options.helperPath = testsupport::writeShellScript(folder.path(), QStringLiteral("helper"), QStringLiteral("exit 0"));
        options.runner = runner;
        options.pollInterval = fastPolling;
        const QString package = folder.filePath(QStringLiteral("payloads/") + name);
        // Both callbacks are left empty, which the driver has to accept: a caller need not listen
        // to progress or to the log.
        const auto result = QCoro::waitFor(InstallManager::installPackage(package, digest, {}, {}, options));
        QVERIFY(!result.has_value()); // the scripted answer names no log; only what was handed over matters
        if (!refusal.isEmpty()) {
            QVERIFY2(result.error().description().contains(refusal), qPrintable(result.error().description()));
            // The refusal has to come before the runner is called. On a real system that call
            // brings up the administrator's prompt, and nobody should be asked about arguments
            // that are turned down anyway.
            QCOMPARE(runner->calls().size(), 0);
            return;
        }
        // One call and no more: the driver does not try again after a failure, which would prompt
        // the user twice.
        QCOMPARE(runner->calls(), (QList<QStringList>{QStringList{options.helperPath, package, digest}}));
    }

    // The helper follows no link below the user's folders and nothing through /proc: it is handed
    // the package's folder as it really is, and a package still in /proc is refused here already.
    void theHelperGetsThePackagesFolderWithoutLinks_data()
    {
        QTest::addColumn<QString>("through"); // how the package is named
        QTest::addColumn<QString>("handed");  // what the helper gets; empty: refused
        QTest::addRow("a link to the support folder") << "link/payloads/p.deb" << "real/payloads/p.deb";
        QTest::addRow("a link to the payloads folder") << "real/linked/p.deb" << "real/payloads/p.deb";
        QTest::addRow("no link") << "real/payloads/p.deb" << "real/payloads/p.deb";
        // Absolute, so it is used as it stands. The expected text is empty because nothing may be
        // handed over.
        QTest::addRow("inside /proc") << "/proc/sys/payloads/p.deb" << "";
    }

    void theHelperGetsThePackagesFolderWithoutLinks()
    {
        QFETCH(QString, through);
        QFETCH(QString, handed);

        QTemporaryDir folder;
        // The temporary folder may itself be reached through a link. The expected paths are
        // compared as text, so they have to begin with the resolved name, or each row would fail
        // on such a system.
        const QString base = QDir(folder.path()).canonicalPath() + u'/';
        QVERIFY(QDir().mkpath(base + QStringLiteral("real/payloads")));
        // One link stands for the support folder and the next for the payloads folder itself:
        // "link/payloads" and "real/linked" both resolve to "real/payloads". The package is not
        // created, so the driver has to resolve the folder and append the file name, not resolve
        // the whole path.
        QVERIFY(QFile::link(base + QStringLiteral("real"), base + QStringLiteral("link")));
        QVERIFY(QFile::link(base + QStringLiteral("real/payloads"), base + QStringLiteral("real/linked")));
        const auto runner = std::make_shared<ScriptedRunner>(QStringLiteral("77\n/nonexistent/work"));
        InstallManager::Options options;
        options.helperPath = testsupport::writeShellScript(folder.path(), QStringLiteral("helper"), QStringLiteral("exit 0"));
        options.runner = runner;
        options.pollInterval = fastPolling;
        const QString package = through.startsWith(u'/') ? through : base + through;
        const auto result = QCoro::waitFor(InstallManager::installPackage(package, someDigest, {}, {}, options));
        QVERIFY(!result.has_value());
        if (handed.isEmpty()) {
            QVERIFY2(result.error().description().contains(QStringLiteral("lies in /proc")),
                     qPrintable(result.error().description()));
            QCOMPARE(runner->calls().size(), 0);
            return;
        }
        QCOMPARE(runner->calls(), (QList<QStringList>{QStringList{options.helperPath, base + handed, someDigest}}));
    }

    // The real shell between the runner and the helper would change nothing either: the helper
    // gets each argument byte for byte.
    void pathsReachTheHelperUnchanged()
    {
        QTemporaryDir folder;
        // Both kinds of quotes, a backslash, a dollar sign, a backtick, blanks, a semicolon and a
        // letter outside ASCII. Any of them would come out changed if the path passed through a
        // shell without quoting.
        const QString name = QStringLiteral("a'b\"c\\d$e`f g ü'' ;x");
        InstallManager::Options options;
        options.helperPath = testsupport::writeScriptedAdministratorHelper(folder.path(), QStringLiteral("echo 'installer: The install was successful.'"));
        options.runner = promptless();
        options.pollInterval = fastPolling;
        const QString package = folder.filePath(name);
        const auto result = QCoro::waitFor(InstallManager::installPackage(package, someDigest, {}, {}, options));
        // The message may be evaluated even when the check passes, and asking a successful result
        // for its error is not allowed. The condition inside the message avoids that.
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        const QList<QByteArray> expected{package.toUtf8(), someDigest.toUtf8(), QByteArray()};
        QCOMPARE(readFile(folder.filePath(QStringLiteral("work/argv"))).split('\0'), expected);
    }

    void processIdFromThePidFileWhenTheOutputIsNotANumber()
    {
        QTemporaryDir folder;
        InstallManager::Options options;
        options.helperPath = testsupport::writeScriptedAdministratorHelper(folder.path(), QStringLiteral("echo 'installer: The install was successful.'"));
        // The added line stands where the process id is expected. The installation can succeed
        // only if the driver takes the id from the file in the work folder, which it must still
        // find in the remaining lines.
        options.runner = std::make_shared<WarningRunner>();
        options.pollInterval = fastPolling;
        // The package does not exist. The driver does not open it itself, so the scripted helper
        // can succeed without one.
        const auto result =
            QCoro::waitFor(InstallManager::installPackage(QStringLiteral("/x/payloads/x.deb"), someDigest, {}, {}, options));
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
    }

    // Failures before the log is followed: nothing has run.
    void earlyFailures_data()
    {
        QTest::addColumn<QString>("prompt");   // body of a stand-in pkexec; empty: use `output`
        QTest::addColumn<QString>("output");   // the outcome's output when there is no prompt program
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("domain");

        const int install = int(SetupError::Domain::Install);
        // Status 126 means that the user declined. It is reported as a cancellation, with a text
        // that does not begin with "Installation failed".
        QTest::addRow("prompt dismissed") << "exit 126" << QString()
                                          << "Installation was cancelled — no changes were made." << install;
        // Status 127 has several causes, which only the printed text tells apart. Here no one
        // could be asked at all, and the message says so instead of claiming a refusal.
        QTest::addRow("no polkit authority")
            << "echo 'Error getting authority: Error initializing authority: Could not connect' >&2\nexit 127"
            << QString()
            << "Installation failed: The system could not ask for the administrator's approval (the polkit service did "
               "not answer). Nothing was installed."
            << install;
        // The sequence '"'"' closes the quoted text, adds an apostrophe in double quotes and opens
        // it again. What the helper prints is shown to the user as its own explanation, without
        // the status.
        QTest::addRow("helper refuses") << "echo 'The package was replaced while it was being taken out of the user'\"'\"'s reach.' >&2\nexit 1"
                                        << QString()
                                        << "Installation failed: The package was replaced while it was being taken out "
                                           "of the user's reach."
                                        << install;
        QTest::addRow("fails silently") << "exit 1" << QString() << "Installation failed: Could not start installer (status 1)"
                                        << install;
        // The two octal escapes are bytes that cannot occur in UTF-8. Unreadable text is left out
        // and the message falls back to the status, as for a program that printed nothing.
        QTest::addRow("error text not UTF-8") << "printf '\\377\\376' >&2\nexit 4" << QString()
                                              << "Installation failed: Could not start installer (status 4)" << install;
        // \303 begins a two-byte character whose second byte is missing. The text is then dropped
        // as a whole, so the readable "broken" is not shown either.
        QTest::addRow("error text ends inside a character") << "printf 'broken \\303' >&2\nexit 4" << QString()
                                                            << "Installation failed: Could not start installer (status 4)"
                                                            << install;
        // The script ends itself by a signal, so there is no exit status to interpret. That needs
        // its own message, or a meaningless number would be shown.
        QTest::addRow("prompt crashes") << "kill -SEGV $$" << QString()
                                        << "Installation failed: The administrator prompt (pkexec) crashed." << install;
        // The output has no number and names no work folder either, so there is no file in which
        // the id could be looked up.
        QTest::addRow("no process id anywhere") << QString() << "Password:"
                                                << "Installation failed: Could not read installer process ID." << install;
        // The id alone is not enough: without the folder the driver does not know which log to
        // follow.
        QTest::addRow("no work folder") << QString() << "4242"
                                        << "Installation failed: The administrator helper did not name its work folder."
                                        << install;
        // The placeholder becomes a path at which nothing exists. This failure comes from starting
        // a program, hence the other domain; its wording is left open, and the test only demands
        // that there is one.
        QTest::addRow("prompt program missing") << "<missing>" << QString() << QString()
                                                << int(SetupError::Domain::FileSystem);
    }

    void earlyFailures()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, output);
        QFETCH(QString, description);
        QFETCH(int, domain);

        QTemporaryDir folder;
        // A witness: the helper's only act is to create this file. If it is missing at the end,
        // the helper was not run.
        const QString record = folder.filePath(QStringLiteral("ran"));
        InstallManager::Options options;
        options.helperPath = testsupport::writeShellScript(folder.path(), QStringLiteral("helper"),
                                                           QStringLiteral("touch ") + platform::applescript::shellWord(record));
        options.pollInterval = fastPolling;
        // The script is also written in rows without a prompt, where nothing uses it.
        const QString pkexec = prompt == QStringLiteral("<missing>")
                                   ? folder.filePath(QStringLiteral("no-pkexec"))
                                   : testsupport::writeShellScript(folder.path(), QStringLiteral("pkexec"), prompt);
        // The arguments come from the function that builds the real pkexec call, and the exit is
        // read by the real interpreter; only the program is exchanged. The lambda holds the path
        // by value because the runner keeps it.
        if (!prompt.isEmpty())
            options.runner = std::make_shared<testsupport::CallerRunner>(
                [pkexec](const QString& program, const QStringList& arguments) {
                    return ProcessAdministratorRunner::Invocation{
                        pkexec, platform::polkit::pkexecInvocation(program, arguments).arguments};
                },
                platform::polkit::interpretPkexecExit);
        else
            options.runner = std::make_shared<ScriptedRunner>(output);

        const auto result =
            QCoro::waitFor(InstallManager::installPackage(QStringLiteral("/x/payloads/x.deb"), someDigest, {}, {}, options));
        QVERIFY(!result.has_value());
        QCOMPARE(int(result.error().domain()), domain);
        if (!description.isEmpty())
            QCOMPARE(result.error().description(), description);
        else
            QVERIFY(!result.error().description().isEmpty());
        // The cancellation has a code of its own, so a caller can recognise it without comparing
        // texts that may be reworded.
        if (description.startsWith(QStringLiteral("Installation was cancelled")))
            QCOMPARE(result.error().code(), int(InstallManager::InstallError::cancelled));
        QVERIFY(!QFile::exists(record));
    }

    // pkexec's outcomes reach the screen as plain sentences; what pkexec itself printed is kept in
    // the installer log and nowhere else.
    void pkexecOutcomesAreToldPlainlyAndItsTextIsLogged_data()
    {
        QTest::addColumn<QString>("said"); // what the stand-in pkexec prints on its standard error
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");

        QTest::addRow("dismissed (126)") << "Error executing command as another user: Request dismissed" << 126
                                         << "Installation was cancelled — no changes were made.";
        // The status is the same as in the next row, so it cannot decide alone. The blank line in
        // the text is there to show that empty lines do not reach the log.
        QTest::addRow("not authorised (127)")
            << "Error executing command as another user: Not authorized\n\nThis incident has been reported." << 127
            << "Installation failed: The administrator's approval was not given: this account may not install "
               "software, or no one answered the prompt. Nothing was installed.";
        // The last line also says "Not authorized". The lines before it have to be looked at
        // first, or a session without an agent would be described as a refusal.
        QTest::addRow("no agent in the session (127)")
            << "==== AUTHENTICATING FOR com.talvecor.orvanta.setup.install ====\n"
               "polkit-agent-helper-1: error response to PolicyKit daemon: GDBus.Error:"
               "org.freedesktop.PolicyKit1.Error.Failed: No session for cookie\n"
               "==== AUTHENTICATION FAILED ====\n"
               "Error executing command as another user: Not authorized"
            << 127
            << "Installation failed: No administrator prompt could be shown, because no authentication agent runs in "
               "this desktop session. Nothing was installed.";
    }

    void pkexecOutcomesAreToldPlainlyAndItsTextIsLogged()
    {
        QFETCH(QString, said);
        QFETCH(int, status);
        QFETCH(QString, description);

        QTemporaryDir folder;
        InstallManager::Options options;
        options.helperPath = testsupport::writeShellScript(folder.path(), QStringLiteral("helper"), QStringLiteral("exit 0"));
        options.pollInterval = fastPolling;
        // The text is passed as one quoted word and printed through %s, so line breaks and percent
        // signs in it come out as they are. `arg` fills only %1 and %2 and leaves %s alone.
        const QString pkexec = testsupport::writeShellScript(
            folder.path(), QStringLiteral("pkexec"),
            QStringLiteral("printf '%s\\n' %1 >&2\nexit %2").arg(platform::applescript::shellWord(said)).arg(status));
        // The stand-in pkexec runs the helper as the caller, and says so.
        options.runner = std::make_shared<testsupport::CallerRunner>(
            [pkexec](const QString& program, const QStringList& arguments) {
                return ProcessAdministratorRunner::Invocation{pkexec,
                                                              platform::polkit::pkexecInvocation(program, arguments).arguments};
            },
            platform::polkit::interpretPkexecExit);
        QStringList log;
        // The list is written from the driver's thread and read here after the call has returned,
        // so it needs no lock.
        const auto result = QCoro::waitFor(InstallManager::installPackage(
            QStringLiteral("/x/payloads/x.deb"), someDigest, {}, [&log](QStringList lines) { log.append(lines); }, options));
        QVERIFY(!result.has_value());
        const QString shown = result.error().description();
        QCOMPARE(shown, description);
        // All the lines in their order and nothing else, without the empty ones. The log is the
        // place where the technical cause can still be looked up.
        QCOMPARE(log, said.split(u'\n', Qt::SkipEmptyParts));
        for (const QString& line : log)
            QVERIFY2(!shown.contains(line), qPrintable(line));
        // The names of the programs are checked separately, because a message could mention them
        // without repeating a whole line.
        QVERIFY(!shown.contains(QStringLiteral("pkexec")) && !shown.contains(QStringLiteral("polkit-agent")));
    }

    // A helper that another user could have changed is never run as root, on any way there: the
    // platform's own runner (pkexec, or the helper directly when the tests run as root) and any
    // other runner that says it elevates. The text says how to install it properly.
    void refusesAHelperOthersCanChange_data()
    {
        QTest::addColumn<bool>("platformsOwn");
        QTest::addRow("the platform's runner") << true;
        QTest::addRow("another elevating runner") << false;
    }

    void refusesAHelperOthersCanChange()
    {
        QFETCH(bool, platformsOwn);
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("ran"));
        const QString helper = testsupport::writeShellScript(folder.path(), QStringLiteral("helper"),
                                                             QStringLiteral("touch ") + platform::applescript::shellWord(record));
        // The user's own folder (a desktop user) or, for root, one that everybody may write to.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::WriteOther));
        // Claims to elevate, so the driver has to treat it like the platform's own runner. It
        // would answer as if the helper had run, and the list of its calls shows whether it was
        // asked.
        const auto scripted = std::make_shared<ScriptedRunner>(QStringLiteral("77\n/nonexistent/work"), QString(), true);
        InstallManager::Options options;
        options.helperPath = helper;
        // Without a runner the driver chooses the platform's own. The polling interval is left
        // alone in this test because no log is ever followed.
        if (!platformsOwn)
            options.runner = scripted;
        const auto result =
            QCoro::waitFor(InstallManager::installPackage(QStringLiteral("/x/payloads/x.deb"), someDigest, {}, {}, options));
        QVERIFY(!result.has_value());
        const QString text = result.error().description();
        QVERIFY2(text.startsWith(QStringLiteral("Installation failed: The administrator helper ") + helper +
                                 QStringLiteral(" is not safe to run as root: ")),
                 qPrintable(text));
        // Root owns the files it created here, so for root it is the folder's permissions that
        // count. For any other user the ownership is the first thing wrong, and the text names
        // that user's id.
        QVERIFY(text.contains(::geteuid() == 0 ? QStringLiteral("writable by other users")
                                               : QStringLiteral("is owned by user %1").arg(::geteuid())));
        QVERIFY(text.contains(QStringLiteral("sudo cmake --install")));
        QCOMPARE(scripted->calls().size(), 0);
        // Covers the row in which the scripted runner is not installed: there its empty list of
        // calls proves nothing, but a helper that had run would have left the file.
        QVERIFY(!QFile::exists(record));
    }

    // Only a runner that starts the helper as the calling user, not as root, may run one the user owns.
    void aRunnerThatDoesNotElevateRunsTheUsersHelper()
    {
        QTemporaryDir folder;
        const QString helper = testsupport::writeShellScript(folder.path(), QStringLiteral("helper"), QStringLiteral("exit 0"));
        // The same permissions as in the refusal test above. The runner's answer about elevation
        // is the only difference that matters, which shows that the check depends on it.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFile::WriteOther));
        const auto runner = std::make_shared<ScriptedRunner>(QStringLiteral("77\n/nonexistent/work"));
        InstallManager::Options options;
        options.helperPath = helper;
        options.runner = runner;
        options.pollInterval = fastPolling;
        const auto result =
            QCoro::waitFor(InstallManager::installPackage(QStringLiteral("/x/payloads/x.deb"), someDigest, {}, {}, options));
        // The helper was handed over. The run still fails because the named work folder does not
        // exist, so what is checked below is that the reason is not the refusal.
        QCOMPARE(runner->calls().size(), 1);
        QVERIFY(!result.has_value());
        QVERIFY2(!result.error().description().contains(QStringLiteral("not safe to run as root")),
                 qPrintable(result.error().description()));
    }

    // The runner's remark (no polkit action installed, say) is the log's first line.
    void runnersNoticeIsTheFirstLogLine()
    {
        QTemporaryDir folder;
        InstallManager::Options options;
        const QString helper = testsupport::writeScriptedAdministratorHelper(folder.path(), QStringLiteral("echo 'installer: The install was successful.'"));
        options.helperPath = helper;
        options.pollInterval = fastPolling;
        // Runs the helper as usual and differs only in its remark. The remark contains the program
        // it was asked about, which lets the test see that the driver passes the helper's path and
        // not the package.
        class NoticingRunner : public AdministratorRunner
        {
        public:
            Result run(const QString& program, const QStringList& arguments) const override
            {
                return promptless()->run(program, arguments);
            }
            bool elevates() const override { return promptless()->elevates(); }
            QString notice(const QString& program) const override { return QStringLiteral("no action for ") + program; }
        };
        options.runner = std::make_shared<NoticingRunner>();
        Recording recording;
        const auto result = QCoro::waitFor(
            InstallManager::installPackage(QStringLiteral("/x/payloads/x.deb"), someDigest, {}, recording.log(), options));
        QVERIFY(result.has_value());
        // `value` returns an empty text for an empty list, so a missing log fails the comparison
        // instead of reading past the end.
        QCOMPARE(recording.lines.value(0), QStringLiteral("no action for ") + helper);
        QCOMPARE(recording.lines.last(), QStringLiteral("EXITCODE:0"));
    }

    void stopRequestWhileFollowingCancels()
    {
        QTemporaryDir folder;
        // The installer waits for this file, so the job cannot finish before the request to stop
        // is made; the result can then only come from the request.
        const QString go = folder.filePath(QStringLiteral("go"));
        std::stop_source stop;
        Recording recording;
        // Requested from another thread while the driver sleeps between passes; asking from a
        // log callback would leave the request unmade whenever the first pass finds no line yet.
        std::jthread requester([&stop] {
            // Long enough for the driver to have started the helper and gone to sleep as a rule.
            // The thread is declared after the stop source, so it is joined before the source is
            // destroyed.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
        InstallManager::Options options;
        options.helperPath = testsupport::writeScriptedAdministratorHelper(folder.path(), QStringLiteral("echo 'installer:PHASE:Waiting'\nwhile [ ! -e ") +
                                                               platform::applescript::shellWord(go) +
                                                               QStringLiteral(" ]; do sleep 0.02; done"));
        options.runner = promptless();
        options.pollInterval = std::chrono::seconds(60); // only the stop request ends the pause
        // The token has to interrupt the sleep itself. If it were looked at only between two
        // passes, this test would last for the full minute set above.
        options.stopToken = stop.get_token();
        const auto result = QCoro::waitFor(InstallManager::installPackage(
            QStringLiteral("/x/payloads/x.deb"), someDigest, recording.progress(), recording.log(), options));

        QVERIFY(!result.has_value());
        QVERIFY(result.error().isCancellation());
        // The job was left alone and is still running; let it finish by itself.
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        // Waits while the temporary folder still exists. Were the folder removed first, `go` would
        // vanish with it and an installer that had not yet seen the file would wait for good.
        QVERIFY(m_reaper.waitUntilNoneRun(std::chrono::seconds(30)).isEmpty());
    }

    // What a start of the program takes for an installation still under way: only a work folder
    // whose job still runs the helper on a package of this payloads folder. A process id named
    // by a folder whose job has gone is soon someone else's.
    void findsOnlyAJobThatStillRuns_data()
    {
        QTest::addColumn<QString>("pidFile"); // "helper", "ended", "self", "other payloads", "none"
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("stranded"); // the package copy in the folder counts as left behind
        // A work folder is recognised by its name, a fixed beginning followed by a UUID. The last
        // row uses a name without that form.
        const QString workName = QStringLiteral("OrvantaSetup-Install-0A1B2C3D-0000-4000-8000-000000000001");
        // A copy of the package belongs to the job as long as the job runs. It must not count as
        // left behind, or it could be cleared away under a working installer.
        QTest::addRow("the helper's job runs") << "helper" << workName << true << false;
        QTest::addRow("the job has ended") << "ended" << workName << false << true;
        QTest::addRow("its process id now names another program") << "self" << workName << false << true;
        // This job is alive and its command line has the right form, but its package lies
        // elsewhere. For the payloads folder asked about there is thus no job, and the copy counts
        // as left behind.
        QTest::addRow("a job for another payloads folder") << "other payloads" << workName << false << true;
        // A folder without an id may belong to a job that is just starting. It is not yet a
        // running job, but its copy must not be taken for a leftover either.
        QTest::addRow("no process id yet") << "none" << workName << false << false;
        // A folder with another name is ignored by both questions, even though a fitting job and a
        // process id are present.
        QTest::addRow("not a work folder") << "helper" << QStringLiteral("Unrelated") << false << false;
    }

    void findsOnlyAJobThatStillRuns()
    {
        ORVANTA_REQUIRE_ROOT("only a root-owned work folder is a job's, and only root makes one");
        QFETCH(QString, pidFile);
        QFETCH(QString, folderName);
        QFETCH(bool, found);
        QFETCH(bool, stranded);
        QTemporaryDir support;
        const QString payloads = support.filePath(QStringLiteral("payloads"));
        const QString work = support.filePath(folderName);
        QVERIFY(QDir().mkpath(payloads) && QDir().mkpath(work));
        const QString go = support.filePath(QStringLiteral("go"));
        // The job runs until the file exists. The guard creates it also when a failed check leaves
        // the test early.
        const auto release = qScopeGuard([&go] { QFile(go).open(QIODevice::WriteOnly); });
        auto job = startJobLookAlike(pidFile == QStringLiteral("other payloads") ? m_scratch.path() : payloads, work, go);
        // Looking too soon would read a command line that is not yet the job's, and the rows that
        // expect a job would fail now and then.
        QVERIFY(startedAsAJob(*job));

        qint64 pid = job->processId();
        if (pidFile == QStringLiteral("ended")) {
            QProcess ended;
            ended.start(QStringLiteral("/bin/true"));
            QVERIFY(ended.waitForFinished());
            pid = ended.processId();
        } else if (pidFile == QStringLiteral("self")) {
            // A process that certainly runs but is not the helper. Being alive is not enough; the
            // command line has to match as well.
            pid = QCoreApplication::applicationPid();
        }
        if (pidFile != QStringLiteral("none"))
            QVERIFY(testsupport::writeFile(work + QStringLiteral("/pid.txt"), QByteArray::number(pid) + '\n'));

        const auto running = InstallManager::runningJob(support.path(), payloads);
        QCOMPARE(running.has_value(), found);
        // The process file holds only the id. The package and the digest can come only from the
        // job's command line, and the time is that of the file's last change.
        if (found)
            QCOMPARE(*running, (InstallManager::RunningJob{work, qint32(pid), payloads + QStringLiteral("/Orvanta.pkg"),
                                                           someDigest,
                                                           QFileInfo(work + QStringLiteral("/pid.txt")).lastModified()}));
        const QString copy = work + QStringLiteral("/Orvanta.pkg");
        QVERIFY(testsupport::writeFile(copy, "the package's bytes"));
        // Asked with the path the package has in the payloads folder; the answer is the copy of
        // the same name in the work folder. While the job still runs, nothing is reported.
        QCOMPARE(InstallManager::strandedPackage(support.path(), payloads + QStringLiteral("/Orvanta.pkg")),
                 stranded ? std::optional(copy) : std::nullopt);
        // Lets the job end and waits for it here, before its folder is removed and before
        // `cleanup` looks for processes left running.
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QVERIFY(job->waitForFinished(30000));
    }

    // A job found running is followed as one just started: its lines, then its outcome.
    void followsAJobFoundRunning()
    {
        ORVANTA_REQUIRE_ROOT("only a root-owned work folder is a job's, and only root makes one");
        QTemporaryDir support;
        const QString payloads = support.filePath(QStringLiteral("payloads"));
        const QString work = support.filePath(QStringLiteral("OrvantaSetup-Install-0A1B2C3D-0000-4000-8000-000000000002"));
        QVERIFY(QDir().mkpath(payloads) && QDir().mkpath(work));
        const QString go = support.filePath(QStringLiteral("go"));
        auto job = startJobLookAlike(payloads, work, go);
        QVERIFY(startedAsAJob(*job));
        // The file is written by the test, since the look-alike only plays the part of the job and
        // does not record its own id.
        QVERIFY(testsupport::writeFile(work + QStringLiteral("/pid.txt"), QByteArray::number(job->processId()) + '\n'));
        const auto running = InstallManager::runningJob(support.path(), payloads);
        QVERIFY(running);

        Recording recording;
        // The job goes on only after the follower has delivered its first line. The marker is
        // therefore written while the log is being followed, and the test covers waiting for it as
        // well as reading what was already there.
        recording.afterLine = [&go](const QString&) { QFile(go).open(QIODevice::WriteOnly); };
        // Neither a helper nor a runner is set: following a job starts nothing, so there is
        // nothing to prompt for.
        InstallManager::Options options;
        options.pollInterval = fastPolling;
        const auto result =
            QCoro::waitFor(InstallManager::followRunningJob(*running, recording.progress(), recording.log(), options));
        QVERIFY2(result.has_value(), qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(recording.lines, (QStringList{QStringLiteral("installer:PHASE:Installing"), QStringLiteral("EXITCODE:0")}));
        // Built with the same function as the recorded texts, so the comparison does not depend on
        // how a fraction is written.
        QCOMPARE(recording.updates.last(), describe(ProgressUpdate{QStringLiteral("Installation complete"), 1.0, std::nullopt}));
        // The follower returns as soon as it has read the marker, when the shell may not have
        // ended yet. The macro keeps the event loop going, which QProcess needs to notice the end.
        QTRY_COMPARE_WITH_TIMEOUT(job->state(), QProcess::NotRunning, 30000);
    }
};

// Provides a QCoreApplication without a display: the tests need an event loop for the coroutines
// and processes, but no window.
QTEST_GUILESS_MAIN(TestInstallManager)
#include "tst_InstallManager.moc"
