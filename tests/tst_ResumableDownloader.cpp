// The downloader with the real /usr/bin/curl against the real loopback server: fresh and resumed
// transfers, dropped connections, servers that never let a transfer progress, pauses at every
// point, the destination's preparation, the lock against a second transfer of the same file, and
// what becomes of curl when the program quits or is killed. Retry waits run through a pacer
// that compresses time, so a hundred unproductive attempts take seconds.

#include "ResumableDownloader.h"

#include "DownloadCheckpoint.h"
#include "FastPacer.h"
#include "FileLock.h"
#include "ProcessLiveness.h"
#include "PseudoRandomBytes.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::FastPacer;
using testsupport::pseudoRandomBytes;
using testsupport::readFile;
using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::writeFile;

namespace {

// A route serving `body`, with `tweak` applied (designated initialisers would trip
// -Wmissing-field-initializers).
Route serving(const QByteArray& body, const std::function<void(Route&)>& tweak = {})
{
    // The route starts from its defaults and receives the body before the tweak runs, so a tweak
    // may read or replace the body. Calling an empty std::function throws, hence the test before
    // the call.
    Route route;
    route.body = body;
    if (tweak)
        tweak(route);
    return route;
}

// Children of this process right now (curl runs are its only children in these tests).
QList<pid_t> childProcesses(pid_t parent = ::getpid())
{
    // Linux lists children per thread, under the thread that started them, so the lists of all
    // threads in the task folder are joined. Reading only the main thread's list could miss a
    // process started elsewhere.
    QList<pid_t> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(parent));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray text = readFile(tasks.filePath(task + QStringLiteral("/children")));
        // Splitting an empty list still yields one empty piece. Without the check below it would
        // be turned into process 0 and a process without children would seem to have one.
        for (const QByteArray& id : text.simplified().split(' '))
            if (!id.isEmpty())
                children.append(static_cast<pid_t>(id.toInt()));
    }
    return children;
}

// A process that has ended but was not yet reaped counts as gone.
bool processGone(pid_t pid)
{
    // No entry in the process table and an entry marked as ended both count, so callers can wait
    // for the end of a process without collecting it first.
    const auto process = platform::process::processState(pid);
    return !process || process->ended();
}

// A pause leaves no message in the phase. Tests compare against the whole value, so a leftover
// error text would fail them as well as a wrong kind.
const ResumableDownloader::Phase pausedPhase{ResumableDownloader::Phase::paused, {}};

// Sums the waits after a run of failures: 3 steps after the first, 6 after the second, and so on
// up to 30 from the tenth. Three failures give 3 + 6 + 9 = 18 steps, fifty give 165 + 40 × 30 =
// 1365, and a hundred give 165 + 90 × 30 = 2865.
constexpr int retryStepsForAttempts(int unproductive)
{
    int steps = 0;
    for (int n = 1; n <= unproductive; ++n)
        steps += std::min(3 * n, 30);
    return steps;
}

} // namespace

// Each test gets its own folder, server and pacer from init(), and cleanup() insists that no curl
// outlives the test. Tests set a route, run a download to its end with QCoro::waitFor, then
// compare the file, the server's record of requests and the pacer's count of steps.
class TestResumableDownloader : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // A new server per test means that request and byte counts begin at zero, so the tests can
    // compare them exactly.
    std::unique_ptr<TestHttpServer> m_server;
    // Shared with the downloaders, so a test can set its hook before a download and read its count
    // of steps afterwards.
    std::shared_ptr<FastPacer> m_pacer;

    QString destination(const QString& name = QStringLiteral("Orvanta.pkg")) const
    {
        // init() does not create the "payloads" folder. Tests that put something there beforehand
        // make it themselves, and the others rely on the downloader to make it.
        return m_dir->filePath(QStringLiteral("payloads/") + name);
    }

    // Another copy of the program (the helper) downloads "/p.pkg", served slowly, into the same
    // destination; returns once its file has begun to grow.
    void startDownloadHelper(QProcess& helper, const QByteArray& body, QStringList extraArguments)
    {
        // At 256 KiB per second the 4 MiB bodies of the callers take about 16 seconds, which
        // leaves time to inspect, refuse or kill while the transfer is under way.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.bytesPerSecond = 256 * 1024; }));
        // The helper's error output goes straight to the test's own, so its complaints show up in
        // the test log.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A helper may end with its download still suspended, as the program does at quit; a leak
        // checker would count that coroutine's frame, which only the end of the process reclaims.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        helper.setProcessEnvironment(environment);
        // The helper takes its arguments by position: URL, destination, expected size, then
        // whatever the caller adds.
        const QStringList arguments = QStringList{m_server->url(QStringLiteral("/p.pkg")).toString(), destination(),
                                                  QString::number(body.size())} +
                                      extraArguments;
        helper.start(QStringLiteral(ORVANTA_DOWNLOAD_HELPER), arguments);
        QVERIFY(helper.waitForStarted());
        // A failed check here leaves only this function, not the test that called it. Callers must
        // therefore look at QTest::currentTestFailed() before they go on.
        QTRY_VERIFY(ResumableDownloader::fileSize(destination()) > 0);
    }

private slots:
    // The setting holds for the life of this process, so once is enough. Without it an orphaned
    // curl would be handed to some other ancestor, and a check that this process has no children
    // would prove nothing about it.
    void initTestCase()
    {
        // Orphaned curl runs of a killed helper come back to this process, which reaps them.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<TestHttpServer>();
        m_pacer = std::make_shared<FastPacer>();
        // The checkpoint is kept outside this fixture's members, so it has to be cleared
        // explicitly. Every test then begins with no validator recorded.
        DownloadCheckpoint::clear();
    }

    void cleanup()
    {
        // The wait keeps the event loop turning, so processes that are just ending can still be
        // noticed and collected. If it times out, the macro returns before the resets, and the
        // next init() replaces the server and the folder instead.
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 10'000);
        m_server.reset();
        m_dir.reset();
    }

    void freshDownload()
    {
        // The odd 11 bytes keep the size off any round block boundary, so a lost last partial
        // block would show. The second argument tells the random sequences of the tests apart.
        const QByteArray body = pseudoRandomBytes(3 * 1'048'576 + 11, 1);
        m_server->setRoute(QStringLiteral("/Orvanta.pkg"), serving(body));
        ResumableDownloader downloader(m_pacer);
        QList<ResumableDownloader::Phase> phases;
        // The phase is read at each notification, so the list records the order of states and not
        // just the final one.
        connect(&downloader, &ResumableDownloader::phaseChanged, this,
                [&] { phases.append(downloader.phase()); });
        QSignalSpy expectedChanges(&downloader, &ResumableDownloader::expectedBytesChanged);

        // waitFor runs the event loop until the coroutine ends, which the curl process, the
        // polling and the loopback server all depend on.
        const auto result =
            QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/Orvanta.pkg")), destination(), body.size()));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readFile(destination()), body);
        QCOMPARE(downloader.bytesDownloaded(), body.size());
        QCOMPARE(downloader.expectedBytes(), body.size());
        // The size is known before the transfer, so it is published once and the server's answer,
        // which states the same size, must not announce it again.
        QCOMPARE(expectedChanges.count(), 1);
        // Exactly two changes are allowed: into downloading and back to the default phase. An
        // extra notification for an unchanged phase would fail here.
        const QList<ResumableDownloader::Phase> expectedPhases{{ResumableDownloader::Phase::downloading, {}}, {}};
        QCOMPARE(phases, expectedPhases);
        QCOMPARE(m_pacer->retrySteps, 0);
        QVERIFY(!QFile::exists(ResumableDownloader::lockPath(destination())));
    }

    // The rows cover both ends of the range: with one byte held the request starts at offset 1,
    // and with 1,199,999 of 1,200,000 held a single byte is left to fetch.
    void resumeFetchesOnlyMissingBytes_data()
    {
        QTest::addColumn<qint64>("held");
        QTest::addRow("one byte held") << qint64(1);
        QTest::addRow("half held") << qint64(600'000);
        QTest::addRow("all but one byte held") << qint64(1'199'999);
    }

    void resumeFetchesOnlyMissingBytes()
    {
        QFETCH(qint64, held);
        const QByteArray body = pseudoRandomBytes(1'200'000, 2);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        // The file begins with the true start of the body, so the final comparison succeeds only
        // if the missing part is added at exactly the right offset.
        QVERIFY(writeFile(destination(), body.left(held)));

        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(result);
        QCOMPARE(readFile(destination()), body);
        // Equal content alone would also come from fetching everything again. The count of bytes
        // sent and the single open-ended range show that only the missing part travelled.
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/p.pkg")), body.size() - held);
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().range, "bytes=" + QByteArray::number(held) + '-');
    }

    void droppedConnectionsEndInSuccess()
    {
        const QByteArray body = pseudoRandomBytes(2 * 1'048'576, 3);
        // The body has 2,097,152 bytes. Six dropped connections bring 1,800,000 of them, and the
        // remaining 297,152 fit under the limit of 300,000, so the seventh request finishes.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.dropAfterBytes = 300'000; }));
        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readFile(destination()), body);
        QCOMPARE(m_server->requests().size(), 7); // 6 × 300 000 bytes, then the rest
        QCOMPARE(m_pacer->retrySteps, 0);          // every attempt grew the file: no waits
        QCOMPARE(downloader.phase(), ResumableDownloader::Phase{});
    }

    // Each run fails without growing the file; after the wait that follows the 100th, the call
    // gives up with the last text curl printed.
    void unproductiveAttemptsGiveUp_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("curlSays");
        // The file already holds 5 bytes, so curl asks for a range. An answer that ignores it
        // cannot be appended, and curl gives up without touching the file.
        QTest::addRow("server ignores Range") << serving(QByteArray(5000, 'x'), [](Route& r) { r.ranges = false; })
                                              << QStringLiteral("byte ranges");
        // The server answers each attempt, but with an error. Its body "broken" must not end up in
        // the package file either.
        QTest::addRow("server error") << serving("broken", [](Route& r) { r.status = 500; }) << QStringLiteral("500");
    }

    void unproductiveAttemptsGiveUp()
    {
        QFETCH(Route, route);
        QFETCH(QString, curlSays);
        m_server->setRoute(QStringLiteral("/p.pkg"), route);
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        // These five bytes are not the start of any route's body. They serve as a mark that must
        // still be there, unchanged, after a hundred attempts.
        QVERIFY(writeFile(destination(), "12345"));

        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 5000));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), SetupError::Domain::Download);
        // The phase carries curl's bare message, while the returned error puts "Download failed: "
        // before it. The two must stay in step, since both describe the same failure.
        QCOMPARE(downloader.phase().kind, ResumableDownloader::Phase::failed);
        const QString message = downloader.phase().message;
        QVERIFY2(message.startsWith(QStringLiteral("curl: (")) && message.contains(curlSays), qPrintable(message));
        QCOMPARE(result.error().description(), QStringLiteral("Download failed: ") + message);
        QCOMPARE(m_server->requests().size(), 100);
        // One request per attempt, and 2865 steps of waiting: the wait after the hundredth failure
        // is served too before the call gives up.
        QCOMPARE(m_pacer->retrySteps, retryStepsForAttempts(100));
        QCOMPARE(readFile(destination()), QByteArray("12345"));
        QVERIFY(!QFile::exists(ResumableDownloader::lockPath(destination())));
    }

    // While a transfer keeps failing, its last error, the count of unproductive attempts and the
    // time of the next attempt are observable, each notifying only when it really changes.
    void failingTransferIsObservable()
    {
        const QByteArray body = pseudoRandomBytes(100'000, 13);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving("gone", [](Route& r) { r.status = 404; }));
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        QVERIFY(writeFile(destination(), body.left(10)));

        ResumableDownloader downloader(m_pacer);
        // Before the first download there is no error, no count and no time. The figures are also
        // read as properties by name, so renaming a property would fail here even if the getters
        // remain.
        QCOMPARE(downloader.lastError(), QString());
        QCOMPARE(downloader.unproductiveAttempts(), 0);
        QVERIFY(!downloader.nextAttemptAt().isValid());
        QCOMPARE(downloader.property("lastError").toString(), QString());
        QSignalSpy errorChanges(&downloader, &ResumableDownloader::lastErrorChanged);
        QSignalSpy nextAttemptChanges(&downloader, &ResumableDownloader::nextAttemptAtChanged);
        QList<int> counts;
        connect(&downloader, &ResumableDownloader::unproductiveAttemptsChanged, this,
                [&] { counts.append(downloader.unproductiveAttempts()); });

        // Seen from inside each wait: the attempts so far and when the next one is due.
        QList<int> waitedAfter;
        bool nextAttemptInTheWait = true;
        // The hook runs at each step of a wait, but a wait is recorded only at its first step,
        // when the count of attempts differs from the last one noted.
        m_pacer->onRetryStep = [&](int) {
            const int attempts = downloader.unproductiveAttempts();
            if (waitedAfter.isEmpty() || waitedAfter.last() != attempts) {
                waitedAfter.append(attempts);
                // The time is measured on the pacer's clock, because the waits run in compressed
                // time and the real clock would not fit them. A step stands for 1000 ms: after two
                // failures the next attempt may be at most 6000 ms ahead.
                const qint64 ahead = m_pacer->now().msecsTo(downloader.nextAttemptAt());
                const qint64 wait = 1000LL * std::min(3 * attempts, 30);
                nextAttemptInTheWait = nextAttemptInTheWait && ahead > 0 && ahead <= wait;
            }
            // After three failures the server starts sending bytes; then it fails again.
            if (attempts == 3 && downloader.bytesDownloaded() == 10)
                m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.dropAfterBytes = 1000; }));
        };
        // As soon as bytes have arrived the route goes back to 404, so the next attempt fails. The
        // file then holds more than 10 bytes, so the hook above does not switch the route again
        // when the count passes 3 a second time.
        connect(&downloader, &ResumableDownloader::bytesDownloadedChanged, this, [&] {
            if (downloader.bytesDownloaded() > 10)
                m_server->setRoute(QStringLiteral("/p.pkg"), serving("gone", [](Route& r) { r.status = 404; }));
        });

        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(!result);
        QVERIFY2(downloader.lastError().startsWith(QStringLiteral("curl: (")) && downloader.lastError().contains(QStringLiteral("404")),
                 qPrintable(downloader.lastError()));
        // After giving up, the last error and the message of the failed phase are the same text.
        // The count stays at 100, but no next attempt is announced any more.
        QCOMPARE(downloader.phase().message, downloader.lastError());
        QCOMPARE(downloader.unproductiveAttempts(), 100);
        QVERIFY(!downloader.nextAttemptAt().isValid());
        QVERIFY(nextAttemptInTheWait);

        // 1, 2, 3, back to 0 when bytes flowed, then 1 to 100 again.
        QList<int> expectedCounts{1, 2, 3, 0};
        for (int n = 1; n <= 100; ++n)
            expectedCounts.append(n);
        QCOMPARE(counts, expectedCounts);
        // Three waits before the productive attempt and a hundred after it. The attempt that
        // brought bytes is followed by no wait, although its connection was dropped.
        QCOMPARE(waitedAfter.size(), 103);
        // The 404 text, the text of the dropped connection, the 404 text again: repeats of the
        // same text notify nobody. Each wait sets and then clears the time.
        QCOMPARE(errorChanges.count(), 3);
        QCOMPARE(nextAttemptChanges.count(), 2 * 103);
        QCOMPARE(downloader.property("unproductiveAttempts").toInt(), 100);
        QVERIFY(!downloader.property("nextAttemptAt").toDateTime().isValid());

        // A new call starts from nothing.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        // The file still holds the bytes gained earlier, so this call resumes. The old error is
        // cleared with one more notification, which makes four, and no new one appears.
        const auto resumed = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(resumed);
        QCOMPARE(downloader.lastError(), QString());
        QCOMPARE(downloader.unproductiveAttempts(), 0);
        QCOMPARE(errorChanges.count(), 4);
    }

    // A pause during a wait leaves no time of a next attempt behind.
    void pauseDuringAWaitClearsTheNextAttempt()
    {
        m_server->setRoute(QStringLiteral("/p.pkg"), serving("gone", [](Route& r) { r.status = 404; }));
        ResumableDownloader downloader(m_pacer);
        // The first failure brings a wait of 3 steps, so the pause at step 2 falls inside it,
        // while a time for the next attempt is set.
        m_pacer->onRetryStep = [&](int steps) {
            if (steps == 2) {
                QVERIFY(downloader.nextAttemptAt().isValid());
                downloader.pause();
            }
        };
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 100));
        QVERIFY(!result && result.error().isCancellation());
        QVERIFY(!downloader.nextAttemptAt().isValid());
        // The pause removes only the time. The count and the last error stay readable, so it
        // remains visible why the download was waiting.
        QCOMPARE(downloader.unproductiveAttempts(), 1);
        QVERIFY(downloader.lastError().contains(QStringLiteral("404")));
    }

    // One productive attempt after 50 unproductive ones starts the count again.
    void progressResetsTheAttemptCount()
    {
        const QByteArray body = pseudoRandomBytes(100'000, 4);
        // With 10 bytes held, this route fails every attempt because it ignores the range. The
        // other one delivers 1000 bytes and then drops the connection, which counts as progress.
        const Route stuck = serving(body, [](Route& r) { r.ranges = false; });
        const Route trickle = serving(body, [](Route& r) { r.dropAfterBytes = 1000; });
        m_server->setRoute(QStringLiteral("/p.pkg"), stuck);
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        QVERIFY(writeFile(destination(), body.left(10)));

        ResumableDownloader downloader(m_pacer);
        // The wait after the 50th request has 30 steps, and the request count stays at 50 during
        // all of them. The flag makes the switch happen once instead of at every step.
        bool trickling = false;
        m_pacer->onRetryStep = [&](int) {
            if (!trickling && m_server->requests().size() == 50) {
                trickling = true;
                m_server->setRoute(QStringLiteral("/p.pkg"), trickle);
            }
        };
        // The first growth of the file puts the failing route back before the next request, so
        // exactly one attempt is productive.
        connect(&downloader, &ResumableDownloader::bytesDownloadedChanged, this, [&] {
            if (downloader.bytesDownloaded() > 10)
                m_server->setRoute(QStringLiteral("/p.pkg"), stuck);
        });
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(!result);
        // The 10 bytes held at the start plus the 1000 of the one productive attempt.
        QCOMPARE(downloader.bytesDownloaded(), 1010);
        QCOMPARE(m_server->requests().size(), 50 + 1 + 100);
        // 1365 steps for the first fifty failures and 2865 for the hundred that follow, 4230 in
        // all. Had the count not been reset, the call would have ended after 50 more failures.
        QCOMPARE(m_pacer->retrySteps, retryStepsForAttempts(50) + retryStepsForAttempts(100));
    }

    void pauseWhileCurlRuns()
    {
        const QByteArray body = pseudoRandomBytes(4 * 1'048'576, 5);
        // 4 MiB at 512 KiB per second take about 8 seconds, so the pause comes well before the
        // end.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.bytesPerSecond = 512 * 1024; }));
        ResumableDownloader downloader(m_pacer);
        // The download starts running when it is called, not when it is awaited. The test keeps
        // the task and watches the file grow before it asks for the result.
        auto task = downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size());
        QTRY_VERIFY(ResumableDownloader::fileSize(destination()) > 0);
        QCOMPARE(childProcesses().size(), 1);
        downloader.pause();
        const auto result = QCoro::waitFor(std::move(task));
        QVERIFY(!result);
        // A pause is reported as an error of its own kind, so callers can tell it from a failed
        // transfer.
        QVERIFY(result.error().isCancellation());
        QCOMPARE(downloader.phase(), pausedPhase);
        // By the time the call returns curl must be gone already. A curl still writing would
        // change the size that is read next.
        QVERIFY(childProcesses().isEmpty());
        const qint64 kept = ResumableDownloader::fileSize(destination());
        QVERIFY(kept > 0 && kept < body.size());
        QCOMPARE(downloader.bytesDownloaded(), kept);
        QCOMPARE(m_pacer->retrySteps, 0);

        // The next call continues where the file ends. The paced answer to the stopped transfer
        // may still write a last piece into its closed connection on a loaded machine: the count
        // starts once that has gone quiet.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        // The start value -1 can never equal a byte count, so the loop runs at least once. It ends
        // when the count has stayed the same for 300 ms.
        for (qint64 sent = -1; sent != m_server->bodyBytesSent(QStringLiteral("/p.pkg"));) {
            sent = m_server->bodyBytesSent(QStringLiteral("/p.pkg"));
            QTest::qWait(300);
        }
        // Clears what the stopped transfer left in the server's records, so the checks below see
        // the second call alone.
        m_server->resetCounters();
        const auto resumed = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(resumed);
        QCOMPARE(readFile(destination()), body);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().range, "bytes=" + QByteArray::number(kept) + "-");
        // Together with the range starting at the kept size, this shows that the second call
        // neither repeats nor skips a byte of the first.
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/p.pkg")), body.size() - kept);
    }

    void pauseWhileWaitingBetweenAttempts()
    {
        // The server ignores ranges and one byte is already held, so the first attempt fails and
        // the downloader goes into its wait of 3 steps.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(QByteArray(100, 'x'), [](Route& r) { r.ranges = false; }));
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        QVERIFY(writeFile(destination(), "1"));
        ResumableDownloader downloader(m_pacer);
        m_pacer->onRetryStep = [&](int steps) {
            if (steps == 2)
                downloader.pause();
        };
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 100));
        QVERIFY(!result);
        QVERIFY(result.error().isCancellation());
        QCOMPARE(downloader.phase(), pausedPhase);
        // The pause must end the wait itself. If it were noticed only after a further attempt, a
        // second request would be recorded.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_pacer->retrySteps, 2); // the wait of 3 steps stopped after the step under way
    }

    void pauseWhileIdleDoesNotStopTheNextDownload()
    {
        const QByteArray body = pseudoRandomBytes(50'000, 6);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        ResumableDownloader downloader(m_pacer);
        // With nothing to stop, the pause must leave no mark behind. A remembered pause would end
        // the download below as cancelled.
        downloader.pause();
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(result);
        QCOMPARE(readFile(destination()), body);
        QCOMPARE(downloader.phase(), ResumableDownloader::Phase{});
    }

    // A file that already has the expected size or more ends the call before curl is started. The
    // size alone decides; the content is not looked at.
    void nothingToFetch_data()
    {
        QTest::addColumn<qint64>("held"); // -1: no file
        QTest::addColumn<qint64>("expected");
        QTest::addRow("file holds expected") << qint64(10) << qint64(10);
        QTest::addRow("file holds more") << qint64(12) << qint64(10);
    }

    void nothingToFetch()
    {
        QFETCH(qint64, held);
        QFETCH(qint64, expected);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(QByteArray(100, 'x')));
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        if (held >= 0)
            QVERIFY(writeFile(destination(), QByteArray(held, 'h')));
        ResumableDownloader downloader(m_pacer);
        QSignalSpy phaseChanges(&downloader, &ResumableDownloader::phaseChanged);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), expected));
        QVERIFY(result);
        QCOMPARE(downloader.phase(), ResumableDownloader::Phase{});
        // The call succeeds without ever entering the downloading phase, so an observer sees no
        // short flicker for a file that is already there.
        QCOMPARE(phaseChanges.count(), 0);
        QVERIFY(m_server->requests().isEmpty());
        // A file that is too long is neither cut nor fetched again: 12 bytes stay 12 although 10
        // were expected, and the progress figure reports the 12.
        QCOMPARE(ResumableDownloader::fileSize(destination()), std::max<qint64>(held, 0));
        QCOMPARE(downloader.bytesDownloaded(), std::max<qint64>(held, 0));
    }

    // The size an answer's head states, as curl reports the head.
    void sizeInAnswer_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size"); // -1: none

        // Lines may end in CR LF or in LF alone, and header names count in any case, as the next
        // row shows.
        QTest::addRow("200 with a length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\nVary: x\r\n") << qint64(3000000);
        QTest::addRow("HTTP/2, lower-case names") << QByteArray("HTTP/2 200\ncontent-length: 42\n") << qint64(42);
        QTest::addRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\nContent-Length:7\n") << qint64(7);
        // In a partial answer Content-Length covers only the part sent, here 10 bytes. The size of
        // the whole file is the number after the slash, 1010.
        QTest::addRow("206 with a range") << QByteArray("HTTP/1.1 206 Partial Content\nContent-Length: 10\n"
                                                      "Content-Range: bytes 1000-1009/1010\n")
                                          << qint64(1010);
        QTest::addRow("416 names the total") << QByteArray("HTTP/1.1 416 Range Not Satisfiable\nContent-Range: bytes */1010\n")
                                             << qint64(1010);
        // A star after the slash means that the server does not know the total, so nothing is
        // learned from it.
        QTest::addRow("206 of an unknown total") << QByteArray("HTTP/1.1 206 Partial\nContent-Range: bytes 0-9/*\n") << qint64(-1);
        // The length in a refusal is that of the refusal's own body. Taking 354 as the package
        // size would make the download end at the wrong place.
        QTest::addRow("416 without a range") << QByteArray("HTTP/1.1 416 No\nContent-Length: 354\n") << qint64(-1);
        QTest::addRow("200 without a length") << QByteArray("HTTP/1.1 200 OK\nContent-Encoding: gzip\n") << qint64(-1);
        // With chunked transfer the stated length does not describe the body, so it is ignored
        // even though it is a valid number.
        QTest::addRow("200 chunked beside a length") << QByteArray("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nContent-Length: 9\n")
                                                     << qint64(-1);
        // Lengths of error pages and redirects belong to those answers and not to the package, so
        // the status is judged before the length.
        QTest::addRow("an error page's length") << QByteArray("HTTP/1.1 404 Not Found\nContent-Length: 1234\n") << qint64(-1);
        QTest::addRow("a redirect's length") << QByteArray("HTTP/1.1 302 Found\nLocation: /x\nContent-Length: 5\n") << qint64(-1);
        QTest::addRow("a proxy's tunnel") << QByteArray("HTTP/1.1 200 Connection established\n") << qint64(-1);
        // A stated size of 0 gives no size, which fits the use of 0 elsewhere for an unknown size.
        QTest::addRow("zero") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 0\n") << qint64(-1);
        // Only plain digits are accepted. A number parser that allows a sign would read +5 as 5.
        QTest::addRow("signed") << QByteArray("HTTP/1.1 200 OK\nContent-Length: +5\n") << qint64(-1);
        QTest::addRow("not digits") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 4.2\n") << qint64(-1);
        // The number exceeds the largest signed 64-bit value, 9223372036854775807. It must be
        // turned down rather than wrapped or clamped.
        QTest::addRow("beyond 64 bits") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 99999999999999999999\n") << qint64(-1);
        // Two lengths that contradict each other leave no way to choose, so neither counts. A
        // repeated equal value, as in the next row, is harmless.
        QTest::addRow("two lengths that differ") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 5\nContent-Length: 6\n")
                                                 << qint64(-1);
        QTest::addRow("the same length twice") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 5\nContent-Length: 5\n")
                                               << qint64(5);
        QTest::addRow("not an HTTP head") << QByteArray("Content-Length: 5\n") << qint64(-1);
    }

    void sizeInAnswer()
    {
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QCOMPARE(ResumableDownloader::sizeInAnswer(head), size < 0 ? std::nullopt : std::optional<qint64>(size));
    }

    // Without a size beforehand the transfer runs until the server's answer ends, learns the size
    // the answer states, and resumes by range like any other.
    void unknownSizeDownloadsUntilTheAnswerEnds_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<qint64>("held");        // bytes on disk before the call
        QTest::addColumn<qint64>("learned");     // the size learned; 0: none
        QTest::addColumn<QByteArrayList>("ranges"); // the "Range" header of each request
        QTest::addColumn<int>("waits");          // retry steps waited

        const QByteArray body = pseudoRandomBytes(1'000'000, 16);
        // The one empty entry in the list means one request sent without a Range header.
        QTest::addRow("length in the answer") << serving(body) << qint64(0) << qint64(body.size()) << QByteArrayList{""} << 0;
        // Without a stated length, the end of the answer is all that marks the end of the file.
        // The call still succeeds, and the expected size stays 0.
        QTest::addRow("no length at all") << serving(body, [](Route& r) { r.omitContentLength = true; }) << qint64(0)
                                          << qint64(0) << QByteArrayList{""} << 0;
        // The first answer states the size, so the two dropped connections are recognised as
        // incomplete. Each attempt made the file grow, so neither is followed by a wait.
        QTest::addRow("dropped twice, resumed by range")
            << serving(body, [](Route& r) { r.dropAtOffsets = {300'000, 700'000}; }) << qint64(0) << qint64(body.size())
            << QByteArrayList{"", "bytes=300000-", "bytes=700000-"} << 0;
        QTest::addRow("partial file, total from the range")
            << serving(body) << qint64(400'000) << qint64(body.size()) << QByteArrayList{"bytes=400000-"} << 0;
        // curl fails on a refusal that names the total; the file is complete by that total, which
        // the loop finds after the wait that follows any run that ends in an error.
        QTest::addRow("complete file, total from the refusal")
            << serving(body) << qint64(body.size()) << qint64(body.size())
            << QByteArrayList{"bytes=" + QByteArray::number(body.size()) + '-'} << 3;
    }

    void unknownSizeDownloadsUntilTheAnswerEnds()
    {
        QFETCH(Route, route);
        QFETCH(qint64, held);
        QFETCH(qint64, learned);
        QFETCH(QByteArrayList, ranges);
        QFETCH(int, waits);
        m_server->setRoute(QStringLiteral("/p.pkg"), route);
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        if (held > 0)
            QVERIFY(writeFile(destination(), route.body.left(held)));

        ResumableDownloader downloader(m_pacer);
        QList<qint64> told;
        // Returning an empty result accepts the size and lets the transfer go on. The list keeps
        // each call, so being told twice would be noticed.
        ResumableDownloader::SizeLearned onSize = [&](qint64 size) -> Result<void> {
            told.append(size);
            return {};
        };
        const auto result = QCoro::waitFor(
            downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 0, std::move(onSize)));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readFile(destination()), route.body);
        QCOMPARE(downloader.phase(), ResumableDownloader::Phase{});
        QCOMPARE(downloader.expectedBytes(), learned);
        // The callback runs once per download, even in the row where three answers in a row state
        // a size. It does not run at all when no answer states one.
        QCOMPARE(told, learned > 0 ? QList<qint64>{learned} : QList<qint64>{});
        QByteArrayList sent;
        for (const auto& request : m_server->requests())
            sent.append(request.range);
        QCOMPARE(sent, ranges);
        // Over all requests together only the missing bytes are sent. For the file that is
        // complete already that is 1,000,000 - 1,000,000 = 0.
        QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/p.pkg")), route.body.size() - held);
        QCOMPARE(m_pacer->retrySteps, waits);
    }

    // The progress figures have a whole to measure against as soon as the answer states it, long
    // before the transfer ends.
    void unknownSizeShowsProgressOnceTheAnswerStatesIt()
    {
        const QByteArray body = pseudoRandomBytes(1'048'576, 17);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) {
                               r.bytesPerSecond = 512 * 1024;
                               r.headWithoutLength = true;
                           }));
        ResumableDownloader downloader(m_pacer);
        QSignalSpy expectedChanges(&downloader, &ResumableDownloader::expectedBytesChanged);
        // The marker -1 means not seen yet. Only the first update between empty and complete is
        // kept, so the size must be known before any progress is published.
        qint64 knownWhileRunning = -1;   // the size after the first bytes
        bool estimateWhileRunning = false;
        connect(&downloader, &ResumableDownloader::bytesDownloadedChanged, this, [&] {
            const qint64 bytes = downloader.bytesDownloaded();
            if (bytes > 0 && bytes < body.size()) {
                if (knownWhileRunning < 0)
                    knownWhileRunning = downloader.expectedBytes();
                // One update with an estimate is enough, because the first figures may come before
                // a speed is known.
                estimateWhileRunning = estimateWhileRunning || downloader.estimatedSecondsRemaining().has_value();
            }
        });
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 0));
        QVERIFY(result);
        QCOMPARE(knownWhileRunning, body.size());
        QVERIFY(estimateWhileRunning);
        // The size changes from unknown to known once. The end of the transfer must not publish it
        // again.
        QCOMPARE(expectedChanges.count(), 1);
        QCOMPARE(readFile(destination()), body);
    }

    // The caller may refuse a size it learns (no room for it): curl stops at once, the call fails
    // with the caller's error, and the bytes so far stay.
    void refusedSizeEndsTheTransfer()
    {
        const QByteArray body = pseudoRandomBytes(2 * 1'048'576, 18);
        // At this rate the body takes about 4 seconds, so a refusal that follows the head of the
        // answer comes while most of it is still missing.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.bytesPerSecond = 512 * 1024; }));
        ResumableDownloader downloader(m_pacer);
        const SetupError refusal = SetupError::fileSystem(QStringLiteral("No room for it."));
        QList<qint64> told;
        ResumableDownloader::SizeLearned onSize = [&](qint64 size) -> Result<void> {
            told.append(size);
            return std::unexpected(refusal);
        };
        const auto result = QCoro::waitFor(
            downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 0, std::move(onSize)));
        QVERIFY(!result);
        // The caller's error comes back as it was given, without the prefix that other download
        // errors get, so the caller can recognise it.
        QCOMPARE(result.error(), refusal);
        QCOMPARE(told, QList<qint64>{body.size()});
        QCOMPARE(downloader.phase(), ResumableDownloader::Phase::failedWith(refusal.description()));
        QVERIFY(childProcesses().isEmpty());
        // A refusal is final. It is not counted as a failed attempt, so there is no retry and the
        // caller is asked only once.
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(ResumableDownloader::fileSize(destination()) < body.size());
        QVERIFY(!QFile::exists(ResumableDownloader::lockPath(destination())));
    }

    void folderAtTheDestinationIsReplaced()
    {
        const QByteArray body = pseudoRandomBytes(70'000, 7);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        QVERIFY(QDir().mkpath(destination() + QStringLiteral("/inner")));
        // The folder is not empty, so a plain removal of a directory would fail. It has to be
        // removed together with its contents before the file can take its place.
        QVERIFY(writeFile(destination() + QStringLiteral("/inner/file"), "data"));
        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(result);
        QCOMPARE(readFile(destination()), body);
    }

    void destinationThatCannotBePrepared()
    {
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(QByteArray(100, 'x')));
        // A regular file named "payloads" stands where the parent folder belongs, so the folder
        // cannot be created and the call fails during preparation.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("payloads")), "a file where the folder should be"));
        ResumableDownloader downloader(m_pacer);
        QSignalSpy phaseChanges(&downloader, &ResumableDownloader::phaseChanged);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), 100));
        QVERIFY(!result);
        QCOMPARE(result.error().domain(), SetupError::Domain::FileSystem);
        QVERIFY2(result.error().description().startsWith(QStringLiteral("Download failed: ")),
                 qPrintable(result.error().description()));
        // The failure comes before the transfer begins, so the phase and the expected size keep
        // their initial values and the server hears nothing. The error is reported by the return
        // value alone.
        QCOMPARE(phaseChanges.count(), 0);
        QCOMPARE(downloader.expectedBytes(), 0);
        QVERIFY(m_server->requests().isEmpty());
    }

    // Every name a package file may have (up to 255 bytes) can be downloaded: the names derived
    // from it (the lock beside it) stay within the file system's limit too.
    void longestFileNamesDownload_data()
    {
        QTest::addColumn<QString>("name");
        // The suffix ".lock" has 5 bytes: a name of 250 bytes still fits exactly at 255, and one
        // of 251 would reach 256. These two rows stand on both sides of that limit.
        QTest::addRow("250 bytes") << QString(246, u'n') + QStringLiteral(".pkg");
        QTest::addRow("251 bytes") << QString(247, u'n') + QStringLiteral(".pkg");
        QTest::addRow("255 bytes") << QString(251, u'n') + QStringLiteral(".pkg");
        // The limit is in bytes, not characters: 127 × 2 + 1 = 255 here and 84 × 3 + 2 = 254 in
        // the next row. Shortening such a name by bytes can fall in the middle of a character.
        QTest::addRow("255 bytes in two-byte characters") << QString(127, u'é') + QStringLiteral("x");
        QTest::addRow("254 bytes in three-byte characters") << QString(84, u'€') + QStringLiteral("xx");
    }

    void longestFileNamesDownload()
    {
        QFETCH(QString, name);
        QVERIFY(name.toUtf8().size() <= 255);
        const QByteArray body = pseudoRandomBytes(200'000, 14);
        // Half a second of transfer is enough to find the lock file in place while curl is still
        // running.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.bytesPerSecond = 400'000; }));
        ResumableDownloader downloader(m_pacer);
        const QString lock = ResumableDownloader::lockPath(destination(name));
        QVERIFY2(QFileInfo(lock).fileName().toUtf8().size() <= 255, qPrintable(lock));
        // The lock lies in the same folder as the package, also when its name had to be derived
        // differently for length, and it must never be the package file itself.
        QCOMPARE(QFileInfo(lock).path(), QFileInfo(destination(name)).path());
        QVERIFY(lock != destination(name));

        auto task = downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(name), body.size());
        QTRY_VERIFY(ResumableDownloader::fileSize(destination(name)) > 0);
        QVERIFY(QFileInfo(lock).isFile());
        const auto result = QCoro::waitFor(std::move(task));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readFile(destination(name)), body);
        QVERIFY(!QFileInfo::exists(lock));
    }

    // Two long names that differ only past the part the lock's name keeps get different locks.
    void longNamesThatShareABeginningGetDifferentLocks()
    {
        const QString common(240, u'n');
        const QString first = ResumableDownloader::lockPath(destination(common + QStringLiteral("-first.pkg")));
        const QString second = ResumableDownloader::lockPath(destination(common + QStringLiteral("-other.pkg")));
        QVERIFY(first != second);
        // A short name simply gets ".lock" appended, so its lock can be recognised beside the
        // package.
        QCOMPARE(ResumableDownloader::lockPath(destination(QStringLiteral("short.pkg"))), destination(QStringLiteral("short.pkg.lock")));
    }

    // A link or another odd item at the package's place or at its lock's place is replaced, never
    // written through; a link in the place of the folder refuses the transfer. Nothing outside
    // the folder is written either way.
    void linksInThePayloadsFolderAreNotFollowed_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addRow("package file links to a file outside") << QStringLiteral("package");
        QTest::addRow("package file links to nowhere") << QStringLiteral("package-dangling");
        QTest::addRow("package file is a FIFO") << QStringLiteral("package-fifo");
        QTest::addRow("lock file links to nowhere") << QStringLiteral("lock");
        QTest::addRow("lock file is a FIFO") << QStringLiteral("lock-fifo");
        QTest::addRow("payloads folder links outside") << QStringLiteral("folder");
    }

    void linksInThePayloadsFolderAreNotFollowed()
    {
        QFETCH(QString, where);
        const QByteArray body = pseudoRandomBytes(100'000, 15);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        const QString outside = m_dir->filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        // Stands for a file that a followed link would reach. In some rows it exists and in others
        // it does not, so both overwriting and creating through a link are covered.
        const QString victim = outside + QStringLiteral("/victim");
        const QString payloads = QFileInfo(destination()).path();
        const auto link = [](const QString& target, const QString& at) {
            return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
        };
        // The link has to take the folder's own name, so in this row the folder must not be
        // created first.
        if (where == u"folder") {
            QVERIFY(link(outside, payloads));
        } else {
            QVERIFY(QDir().mkpath(payloads));
            if (where == u"package") {
                QVERIFY(writeFile(victim, body.left(1000))); // looks like a partial download to curl
                QVERIFY(link(victim, destination()));
            } else if (where == u"package-dangling") {
                QVERIFY(link(victim, destination()));
            } else if (where == u"lock") {
                QVERIFY(link(victim, ResumableDownloader::lockPath(destination())));
            } else if (where.endsWith(u"-fifo")) {
                // Opening a FIFO can block until another process opens its other end. If the item
                // were opened instead of replaced, the download would hang rather than fail.
                const QString at = where == u"lock-fifo" ? ResumableDownloader::lockPath(destination()) : destination();
                QCOMPARE(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
            }
        }
        // Empty in the rows where the file does not exist. The same value later decides whether
        // the outside folder should list one file or none.
        const QByteArray before = readFile(victim);

        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QCOMPARE(readFile(victim), before);
        // Hidden entries are listed too, so a lock or a temporary file written through a link
        // would also be noticed.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 before.isEmpty() ? QStringList() : QStringList{QStringLiteral("victim")});
        // A replaced folder could hold other things, so this case is refused instead of repaired,
        // and before any request is sent.
        if (where == u"folder") {
            QVERIFY(!result);
            QVERIFY2(result.error().description().startsWith(QStringLiteral("Download failed: ")),
                     qPrintable(result.error().description()));
            QVERIFY(m_server->requests().isEmpty());
            return;
        }
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(!QFileInfo(destination()).isSymLink());
        QCOMPARE(readFile(destination()), body);
        // isSymLink() looks at the link itself, whereas a test for existence would follow it and
        // miss a link that leads nowhere.
        QVERIFY(!QFileInfo(ResumableDownloader::lockPath(destination())).isSymLink());
    }

    void spacesAndQuotesReachCurlUnchanged()
    {
        const QByteArray body = pseudoRandomBytes(40'000, 8);
        // Spaces, both kinds of quotes, a variable and backticks would each be changed or expanded
        // by a shell. The name has to arrive at the server letter for letter.
        const QString path = QStringLiteral("/rel eases/it's \"the\" $HOME `pkg`.pkg");
        m_server->setRoute(path, serving(body));
        // The target is treated the same way, with a command substitution and a wildcard. Its
        // folder does not exist yet, so it must be created under this exact name.
        const QString target = m_dir->filePath(QStringLiteral("it's a \"folder\"/O'rvanta \"x\" $(pkg) *.pkg"));
        QUrl url = m_server->url(QString());
        // Setting the path on the finished URL leaves the encoding of the special characters to
        // QUrl.
        url.setPath(path);
        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(url, target, body.size()));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QCOMPARE(readFile(target), body);
        QCOMPARE(m_server->requests().value(0).path, path);
    }

    void figuresFollowTheFileWhileCurlRuns()
    {
        const QByteArray body = pseudoRandomBytes(1'048'576, 9);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.bytesPerSecond = 512 * 1024; }));
        ResumableDownloader downloader(m_pacer);
        QList<qint64> sizes;
        QList<double> speeds;
        int remainingChanges = 0;
        connect(&downloader, &ResumableDownloader::bytesDownloadedChanged, this, [&] { sizes.append(downloader.bytesDownloaded()); });
        connect(&downloader, &ResumableDownloader::bytesPerSecondChanged, this, [&] { speeds.append(downloader.bytesPerSecond()); });
        connect(&downloader, &ResumableDownloader::estimatedSecondsRemainingChanged, this, [&] { ++remainingChanges; });
        // The event loop keeps turning while the transfer runs: this timer fires all along.
        int ticks = 0;
        // If the downloader blocked while it waited for curl, this timer would hardly fire. About
        // 200 ticks fit into the two seconds; the check asks for only 20, to allow for a busy
        // machine.
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(10);

        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(result);
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks))); // the transfer takes about two seconds
        QVERIFY2(sizes.size() >= 3, "the polling pass publishes sizes between start and end");
        // Sizes may repeat but never fall, so a progress bar does not jump back.
        QVERIFY(std::is_sorted(sizes.begin(), sizes.end()));
        QCOMPARE(sizes.last(), body.size());
        QVERIFY(!speeds.isEmpty() && std::all_of(speeds.begin(), speeds.end(), [](double s) { return s >= 0; }));
        // The remaining time depends on the size, so it has to be announced at least as often as
        // the size.
        QVERIFY(remainingChanges >= sizes.size());
    }

    void secondTransferOfTheSameFileIsRefused()
    {
        const QByteArray body = pseudoRandomBytes(2 * 1'048'576, 10);
        // Two seconds of transfer leave room for both refusals while the first download is still
        // running.
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) { r.bytesPerSecond = 1024 * 1024; }));
        ResumableDownloader first(m_pacer);
        ResumableDownloader second(m_pacer);
        auto running = first.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size());
        QTRY_VERIFY(ResumableDownloader::fileSize(destination()) > 0);

        // Watches that a refused call leaves the second downloader's phase alone. The refusal is
        // known only from the returned error.
        QSignalSpy secondPhase(&second, &ResumableDownloader::phaseChanged);
        const auto refused = QCoro::waitFor(second.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(!refused);
        QVERIFY(!refused.error().isCancellation());
        QCOMPARE(refused.error(), ResumableDownloader::DownloadError::transferFailed(ResumableDownloader::alreadyRunningMessage()));
        QCOMPARE(secondPhase.count(), 0);
        QCOMPARE(m_server->requests().size(), 1);

        // The same downloader asked twice is refused the same way, and the first call is unharmed.
        const auto again = QCoro::waitFor(first.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(!again);
        // The refused call belongs to the same object as the running one, so it must not overwrite
        // that object's phase. The first task still finishes below with the full file.
        QCOMPARE(first.phase().kind, ResumableDownloader::Phase::downloading);
        const auto finished = QCoro::waitFor(std::move(running));
        QVERIFY(finished);
        QCOMPARE(readFile(destination()), body);
    }

    // Another copy of the program downloads the same file and is killed outright: its curl ends
    // with it, a download here is refused while that curl still runs, and afterwards resumes.
    void killedProgramLeavesNoCurlBehind()
    {
        const QByteArray body = pseudoRandomBytes(4 * 1'048'576, 11);
        QProcess helper;
        startDownloadHelper(helper, body, {});
        // The checks inside startDownloadHelper() return only from there. Without this line the
        // test would go on with a helper that never started.
        if (QTest::currentTestFailed())
            return;
        // The id of curl is noted while the helper lives. After the kill, curl is no longer listed
        // under the helper, and it could not be looked up there.
        const QList<pid_t> curls = childProcesses(static_cast<pid_t>(helper.processId()));
        QCOMPARE(curls.size(), 1);

        ResumableDownloader here(m_pacer);
        const auto refused = QCoro::waitFor(here.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(!refused);
        QCOMPARE(refused.error(), ResumableDownloader::DownloadError::transferFailed(ResumableDownloader::alreadyRunningMessage()));

        ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished());
        // The orphaned curl becomes a child of this process and stays in the process table after
        // its end until the waitpid below collects it. That is why processGone() accepts a process
        // that has ended.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(curls.first()), 10'000);
        ::waitpid(curls.first(), nullptr, WNOHANG);

        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body));
        // The same downloader that was refused before is used again, so a refusal must not leave
        // it unusable. The lock of the killed program must not stand in the way either.
        const auto resumed = QCoro::waitFor(here.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY2(resumed, qPrintable(resumed ? QString() : resumed.error().description()));
        QCOMPARE(readFile(destination()), body);
    }

    // Quitting the program ends a running curl before the program is gone; the partial file stays.
    void quittingTerminatesCurl()
    {
        const QByteArray body = pseudoRandomBytes(4 * 1'048'576, 12);
        QProcess helper;
        // The extra argument makes the helper quit by itself once its file grows, so this test
        // sends it no signal.
        startDownloadHelper(helper, body, {QStringLiteral("quit-when-growing")});
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(helper.state(), QProcess::NotRunning);
        // A crash would also stop the helper, but it would say nothing about an orderly quit.
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        // The helper waited for its curl: none was orphaned to this process (the subreaper).
        QVERIFY(childProcesses().isEmpty());
        const qint64 kept = ResumableDownloader::fileSize(destination());
        // An unchanged size over 300 ms shows that no writer is left. At the rate set by the
        // helper's route, a running curl would add roughly 75 KiB in that time.
        QTest::qWait(300);
        QCOMPARE(ResumableDownloader::fileSize(destination()), kept); // nobody writes any more
        QVERIFY(kept > 0 && kept < body.size());
        QVERIFY(!QFileInfo::exists(ResumableDownloader::lockPath(destination())));
    }

    // The lock of a transfer nobody runs any more is removed; one that is held stays.
    // A partial file is appended to only while the server still has the package its first bytes
    // came from. The first answer's validator goes back as If-Range with the resumed request: a
    // changed package comes whole (curl refuses it, status 33) and the download starts again from
    // byte 0, saying so; an unchanged one comes as the missing range.
    void ifRangeDecidesBetweenResumingAndStartingAgain_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<bool>("replaced");
        const QByteArray date = "Tue, 15 Dec 2026 10:00:00 GMT";
        QTest::addRow("ETag, unchanged") << QByteArray("\"v1\"") << date << false;
        QTest::addRow("ETag, replaced") << QByteArray("\"v1\"") << date << true;
        QTest::addRow("Last-Modified, unchanged") << QByteArray() << date << false;
        QTest::addRow("Last-Modified, replaced") << QByteArray() << date << true;
        // If-Range needs a strong validator, and a tag that starts with W/ is weak. The
        // modification date is used in its place.
        QTest::addRow("weak ETag: Last-Modified, replaced") << QByteArray("W/\"v1\"") << date << true;
    }

    void ifRangeDecidesBetweenResumingAndStartingAgain()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(bool, replaced);
        const QByteArray old = pseudoRandomBytes(2 * 1'048'576, 20);
        // Old and new package have the same length, so the size cannot reveal the change. Only the
        // validator can prevent a file made of two halves that do not belong together.
        const QByteArray fresh = pseudoRandomBytes(old.size(), 21);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(old, [&](Route& r) {
            r.etag = etag;
            r.lastModified = lastModified;
        }));
        ResumableDownloader downloader(m_pacer);
        const QUrl url = m_server->url(QStringLiteral("/p.pkg"));
        QVERIFY(QCoro::waitFor(downloader.download(url, destination(), old.size())));
        // A strong tag begins with its quote. An empty tag and a weak one do not, and for both the
        // date is expected.
        const QString validator = QString::fromLatin1(etag.startsWith('"') ? etag : lastModified);
        QCOMPARE(DownloadCheckpoint::load(destination())->validator, validator);
        // What an interrupted transfer leaves: the first part of the old package.
        QVERIFY(QFile::resize(destination(), 700'000));
        if (replaced)
            m_server->setRoute(QStringLiteral("/p.pkg"), serving(fresh, [&](Route& r) {
                // The closing quote is cut off and put back after the addition, so \"v1\" becomes
                // \"v1-2\" and the weak form stays weak. An empty tag stays empty.
                r.etag = etag.isEmpty() ? etag : etag.chopped(1) + "-2\"";
                r.lastModified = "Wed, 16 Dec 2026 10:00:00 GMT";
            }));
        // The first, complete download has left its own request behind; from here on only the
        // resumed one is counted.
        m_server->resetCounters();

        const auto result = QCoro::waitFor(downloader.download(url, destination(), old.size()));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        const auto requests = m_server->requests();
        QCOMPARE(requests.value(0).range, QByteArray("bytes=700000-"));
        QCOMPARE(requests.value(0).ifRange, validator.toLatin1());
        // The first request brings the whole new package, which cannot be appended, so a second
        // one without a range starts from byte 0. The old 700,000 bytes must not survive in the
        // result.
        if (replaced) {
            QCOMPARE(readFile(destination()), fresh);
            QCOMPARE(requests.size(), 2);
            QCOMPARE(requests.value(1).range, QByteArray());
            // The call succeeds, yet the last error still says that the package changed, which
            // explains why the progress went back to the start.
            QVERIFY2(downloader.lastError().contains(QStringLiteral("changed")), qPrintable(downloader.lastError()));
            QCOMPARE(m_pacer->retrySteps, 0); // started again at once
            // The new package's validator is the one the next resume sends.
            QCOMPARE(DownloadCheckpoint::load(destination())->validator,
                     QString::fromLatin1(etag.startsWith('"') ? etag.chopped(1) + "-2\"" : QByteArray("Wed, 16 Dec 2026 10:00:00 GMT")));
        } else {
            QCOMPARE(readFile(destination()), old);
            QCOMPARE(requests.size(), 1);
            // 2,097,152 - 700,000 = 1,397,152 bytes, the missing rest and nothing more.
            QCOMPARE(m_server->bodyBytesSent(QStringLiteral("/p.pkg")), old.size() - 700'000);
        }
    }

    // Without a validator recorded (a partial file from an older build) nothing is sent; a server
    // that ignores ranges but still has the same package is not made to start again either: the
    // attempts go on as before, and the bytes held stay.
    void noValidatorOrUnchangedValidatorKeepsThePartialFile_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addRow("no validator recorded") << false;
        QTest::addRow("unchanged validator, ranges ignored") << true;
    }

    void noValidatorOrUnchangedValidatorKeepsThePartialFile()
    {
        QFETCH(bool, recorded);
        const QByteArray body = pseudoRandomBytes(5000, 22);
        m_server->setRoute(QStringLiteral("/p.pkg"), serving(body, [](Route& r) {
            // The server answers a ranged request with the whole body but with an unchanged tag.
            // That looks like the answer for a replaced package except for the tag, so the tag has
            // to be compared before the held bytes are given up.
            r.ranges = false;
            r.etag = "\"same\"";
        }));
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        QVERIFY(writeFile(destination(), body.left(1000)));
        if (recorded)
            DownloadCheckpoint::storeValidator(destination(), QStringLiteral("\"same\""));
        ResumableDownloader downloader(m_pacer);
        const auto result = QCoro::waitFor(downloader.download(m_server->url(QStringLiteral("/p.pkg")), destination(), body.size()));
        QVERIFY(!result);
        // Neither row starts again from byte 0, which would have succeeded with this server. Both
        // use up their hundred attempts and keep the 1000 bytes.
        QCOMPARE(m_server->requests().size(), 100);
        QCOMPARE(m_server->requests().value(0).ifRange, recorded ? QByteArray("\"same\"") : QByteArray());
        QCOMPARE(readFile(destination()), body.left(1000));
    }

    void validatorOfTheLastAnswer_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QString>("validator");
        // When both are present the strong tag wins over the date.
        QTest::addRow("strong ETag first") << QByteArray("HTTP/1.1 200 OK\r\nETag: \"abc\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n\r\n")
                                           << QStringLiteral("\"abc\"");
        QTest::addRow("weak ETag: the date") << QByteArray("HTTP/1.1 200 OK\r\netag: W/\"abc\"\r\nlast-modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n\r\n")
                                             << QStringLiteral("Tue, 15 Dec 2026 10:00:00 GMT");
        // A tag without quotes is not a valid one, and there is no date to fall back on, so
        // nothing is recorded.
        QTest::addRow("unquoted ETag: nothing") << QByteArray("HTTP/1.1 200 OK\r\nETag: abc\r\n\r\n") << QString();
        // The text holds the headers of every hop, separated by blank lines. Only the last block
        // describes the package, so the redirect's tag is dropped even though the final answer has
        // none.
        QTest::addRow("the redirect's tag does not count")
            << QByteArray("HTTP/1.1 302 Found\r\nETag: \"hop\"\r\nLocation: /x\r\n\r\nHTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\n")
            << QString();
        QTest::addRow("the last hop's tag")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nHTTP/2 200\r\netag: \"last\"\r\n\r\n") << QStringLiteral("\"last\"");
        // The value is later sent back as a request header, so one that contains control
        // characters is not used at all.
        QTest::addRow("control characters: nothing") << QByteArray("HTTP/1.1 200 OK\r\nETag: \"a\x01b\"\r\n\r\n") << QString();
        QTest::addRow("no headers") << QByteArray() << QString();
    }

    void validatorOfTheLastAnswer()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QString, validator);
        QCOMPARE(ResumableDownloader::validatorOf(headers), validator);
    }

    void staleLocksAreRemovedHeldOnesStay()
    {
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        const QString lock = ResumableDownloader::lockPath(destination());
        // The file exists but no process holds a lock on it. The presence of the file alone
        // therefore does not mean that a transfer is running.
        QVERIFY(writeFile(lock, {}));
        ResumableDownloader::removeStaleLock(destination());
        QVERIFY(!QFileInfo::exists(lock));
        ResumableDownloader::removeStaleLock(destination()); // nothing there: nothing happens
        QVERIFY(!QFileInfo::exists(lock));

        // The lock lasts as long as this object, so it has to stay in scope through the checks
        // below.
        auto held = platform::FileLock::tryLock(lock, QStringLiteral("busy"));
        QVERIFY(held);
        ResumableDownloader::removeStaleLock(destination());
        QVERIFY(QFileInfo(lock).isFile());
        // If the held file were removed, another program could create a new one under the same
        // name and lock that, and two transfers would write one package. A second attempt must
        // still fail, with the text given to it.
        QCOMPARE(platform::FileLock::tryLock(lock, QStringLiteral("busy")).error(), QStringLiteral("busy"));
    }
};

// Runs the tests with a core application only, which has the event loop that processes and timers
// need but requires no display.
QTEST_GUILESS_MAIN(TestResumableDownloader)
#include "tst_ResumableDownloader.moc"
