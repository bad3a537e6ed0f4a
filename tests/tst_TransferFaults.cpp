// What a flaky network or a badly behaved server does to a transfer, through the whole flow as a
// user drives it: the model, the real curl, the real verifier, a real loopback server that
// misbehaves in one way per row. Every row ends either with the package complete and its digest
// right, or in `failed` with a message that says why; a corrupt file never reaches `verified` and
// a partial download that could go on is never thrown away.

#include "PhasePrinting.h"
#include "PseudoRandomBytes.h"
#include "ReleaseSite.h"
#include "TestFiles.h"
#include "IntegrityVerifier.h"
#include "ResumeState.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "FastPacer.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::readFile;
using testsupport::writeFile;
using Phase = SetupViewModel::Phase;

namespace {

constexpr qint64 packageSize = 2 * 1024 * 1024;
const QString packagePath = testsupport::fullPackagePath;

// The retry waits a thousand times faster, and curl gives up on a silent server after two seconds
// instead of a minute.
class StallPacer : public testsupport::FastPacer
{
public:
    std::chrono::seconds stallLimit() const override { return std::chrono::seconds(2); }
};

constexpr qint64 half()
{
    return packageSize / 2;
}

enum class Fault {
    dropsAtSeveralOffsets,
    stallShorterThanCurlsLimit,
    stallLongerThanCurlsLimit,
    burstOf503,
    burstOf503WithRetryAfter,
    only503,
    ignoresRangeOnResume,
    rangeNotSatisfiable,
    serverFileShorterThanThePartial,
    redirects,
    redirectLoop,
    bodyLongerThanAnnounced,
    fileLongerThanTheManifestSays,
    fileReplacedUnderAPartialDownload,
};

enum class Outcome { verified, failed };

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Outcome)

class TestTransferFaults : public QObject
{
    Q_OBJECT

    QByteArray m_package = testsupport::pseudoRandomBytes(packageSize, 7);
    std::unique_ptr<TestHttpServer> m_server;

    QString destination() const { return SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg"); }

    void serveManifest()
    {
        const testsupport::ReleaseEntry full = testsupport::releaseEntry(packagePath, m_package);
        testsupport::serveManifest(*m_server, full, testsupport::unusedLightEntry());
    }

    std::unique_ptr<SetupViewModel> loadedModel()
    {
        SetupViewModel::Environment env = testsupport::releaseSiteEnvironment(*m_server);
        env.pacer = std::make_shared<StallPacer>();
        auto model = std::make_unique<SetupViewModel>(env);
        QCoro::waitFor(model->load());
        model->setSelection(SetupViewModel::PayloadSelection::full);
        return model;
    }

    qint64 getRequests() const
    {
        qint64 count = 0;
        for (const auto& request : m_server->requests())
            count += request.method == "GET" && request.path == packagePath;
        return count;
    }

private slots:
    void init()
    {
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        m_server = std::make_unique<TestHttpServer>();
        serveManifest();
    }

    void cleanup() { m_server.reset(); }

    void faultMatrix_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("partialBefore"); // bytes of the package already on disk, with its record
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("messagePart");  // in the failure text
        QTest::addColumn<qint64>("fileAfter");     // size of the package file after a failure; -1 none

        const qint64 half = ::half();
        QTest::addRow("connection dropped at three offsets") << Fault::dropsAtSeveralOffsets << qint64(0) << Outcome::verified << QString() << qint64(-1);
        QTest::addRow("stall shorter than curl's limit") << Fault::stallShorterThanCurlsLimit << qint64(0) << Outcome::verified << QString() << qint64(-1);
        QTest::addRow("stall longer than curl's limit") << Fault::stallLongerThanCurlsLimit << qint64(0) << Outcome::verified << QString() << qint64(-1);
        QTest::addRow("burst of 503") << Fault::burstOf503 << half << Outcome::verified << QString() << qint64(-1);
        QTest::addRow("burst of 503 with Retry-After") << Fault::burstOf503WithRetryAfter << half << Outcome::verified << QString() << qint64(-1);
        QTest::addRow("503 for good") << Fault::only503 << half << Outcome::failed << QStringLiteral("503") << half;
        // Rewriting from the start would be the server's bytes again, but curl refuses; the
        // partial file must survive for a later try against a better server.
        QTest::addRow("200 with the whole file to a resume") << Fault::ignoresRangeOnResume << half << Outcome::failed
                                                            << QStringLiteral("byte ranges") << half;
        QTest::addRow("416 to every request") << Fault::rangeNotSatisfiable << half << Outcome::failed << QStringLiteral("The server sent nothing more after") << half;
        QTest::addRow("416 to a resume past the server's end") << Fault::serverFileShorterThanThePartial << half << Outcome::failed
                                                               << QStringLiteral("416") << half;
        QTest::addRow("two redirects") << Fault::redirects << half << Outcome::verified << QString() << qint64(-1);
        QTest::addRow("redirect loop") << Fault::redirectLoop << half << Outcome::failed << QStringLiteral("redirects") << half;
        QTest::addRow("body longer than announced") << Fault::bodyLongerThanAnnounced << qint64(0) << Outcome::verified << QString() << qint64(-1);
        // The file on disk is as long as announced, but not the package: never verified.
        QTest::addRow("file longer than the manifest says") << Fault::fileLongerThanTheManifestSays << qint64(0) << Outcome::failed
                                                            << QStringLiteral("Integrity check failed") << qint64(-1);
        QTest::addRow("file replaced under a partial download") << Fault::fileReplacedUnderAPartialDownload << half << Outcome::failed
                                                                << QStringLiteral("Integrity check failed") << qint64(-1);
    }

    void faultMatrix()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, partialBefore);
        QFETCH(Outcome, outcome);
        QFETCH(QString, messagePart);
        QFETCH(qint64, fileAfter);
        QElapsedTimer clock;
        clock.start();

        Route route;
        route.body = m_package;
        switch (fault) {
        case Fault::dropsAtSeveralOffsets:
            route.dropAtOffsets = {100000, 700001, 1500007};
            break;
        case Fault::stallShorterThanCurlsLimit:
            route.stallAfterBytes = 600000;
            route.stallMilliseconds = 1000;
            break;
        case Fault::stallLongerThanCurlsLimit:
            route.stallAfterBytes = 800000; // in every answer: three runs that curl has to give up on
            break;
        case Fault::burstOf503:
            route.failFirstRequests = 5;
            break;
        case Fault::burstOf503WithRetryAfter:
            route.failFirstRequests = 5;
            route.failHeaders = {{"Retry-After", "1"}};
            break;
        case Fault::only503:
            route.status = 503;
            route.body = "busy\n";
            break;
        case Fault::ignoresRangeOnResume:
            route.ranges = false;
            break;
        case Fault::rangeNotSatisfiable:
            route.status = 416;
            route.body = {};
            break;
        case Fault::serverFileShorterThanThePartial:
            route.body = m_package.left(half() - 1000);
            break;
        case Fault::redirects: {
            Route second;
            second.redirectTo = m_server->url(packagePath + QStringLiteral(".real")).toString();
            m_server->setRoute(packagePath + QStringLiteral(".next"), second);
            m_server->setRoute(packagePath + QStringLiteral(".real"), route);
            route = Route{};
            route.redirectTo = m_server->url(packagePath + QStringLiteral(".next")).toString();
            break;
        }
        case Fault::redirectLoop:
            route = Route{};
            route.redirectTo = m_server->url(packagePath).toString();
            break;
        case Fault::bodyLongerThanAnnounced:
            route.contentLength = QByteArray::number(packageSize - 300000);
            break;
        case Fault::fileLongerThanTheManifestSays:
            route.body += QByteArray(4096, 'x');
            break;
        case Fault::fileReplacedUnderAPartialDownload:
            route.body = testsupport::pseudoRandomBytes(packageSize, 8); // a new build under the same name
            break;
        }
        m_server->setRoute(packagePath, route);

        if (partialBefore > 0) {
            QVERIFY(writeFile(destination(), m_package.left(partialBefore)));
        }
        auto model = loadedModel();
        QCoro::waitFor(model->startDownload());
        const Phase phase = model->phase();

        if (outcome == Outcome::verified) {
            QCOMPARE(phase, Phase(Phase::verified));
            QCOMPARE(readFile(destination()), m_package);
        } else {
            QCOMPARE(phase.kind, Phase::failed);
            QVERIFY2(phase.message.contains(messagePart, Qt::CaseInsensitive), qPrintable(phase.message));
            if (fileAfter >= 0) {
                QVERIFY2(phase.message.startsWith(QStringLiteral("Download failed: ")), qPrintable(phase.message));
                QCOMPARE(readFile(destination()), m_package.left(fileAfter));
            } else {
                QVERIFY(!QFileInfo::exists(destination())); // a mismatching file never stays to be installed
            }
            // The record stays for "Try Again".
            QVERIFY(ResumeState::load().has_value());
        }

        switch (fault) {
        case Fault::dropsAtSeveralOffsets:
            QCOMPARE(getRequests(), qint64(4));
            QCOMPARE(m_server->bodyBytesSent(packagePath), packageSize);
            break;
        case Fault::stallShorterThanCurlsLimit:
            QCOMPARE(getRequests(), qint64(1)); // curl waited out the pause
            break;
        case Fault::stallLongerThanCurlsLimit:
            QCOMPARE(getRequests(), qint64(3));
            break;
        case Fault::burstOf503:
        case Fault::burstOf503WithRetryAfter:
            QCOMPARE(getRequests(), qint64(6));
            // The package's bytes once, and the five short refusals.
            QCOMPARE(m_server->bodyBytesSent(packagePath), packageSize - partialBefore + 5 * qint64(sizeof("try later\n") - 1));
            break;
        case Fault::fileReplacedUnderAPartialDownload: {
            // Once the server has the package the manifest describes, Try Again fetches it afresh.
            m_server->setRoute(packagePath, [&] {
                Route fresh;
                fresh.body = m_package;
                return fresh;
            }());
            QCoro::waitFor(model->retry());
            QCOMPARE(model->phase(), Phase(Phase::verified));
            QCOMPARE(readFile(destination()), m_package);
            break;
        }
        default:
            break;
        }
        qInfo("%s: %lld requests, %lld ms", QTest::currentDataTag(), getRequests(), clock.elapsed());
    }
};

QTEST_GUILESS_MAIN(TestTransferFaults)
#include "tst_TransferFaults.moc"
