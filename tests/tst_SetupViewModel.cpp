// The setup model's start-up, its observation rule, package resolution (custom URLs and their
// HEAD size probe) and the detection and discarding of packages already on disk.

#include "ByteFormatter.h"
#include "FileSystem.h"
#include "ManifestLoader.h"
#include "SetupPaths.h"
#include "SetupViewModel.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>

using testsupport::Route;
using testsupport::TestHttpServer;
using testsupport::writeFile;
using Phase = SetupViewModel::Phase;
using Selection = SetupViewModel::PayloadSelection;
using Status = SetupViewModel::LocalPayloadStatus;

namespace {

// 2 to the power of 30 bytes. The recommendation texts print multiples of it as GB: 64 * GiB
// appears as "64 GB".
constexpr qint64 GiB = 1073741824LL;

// A release manifest with adjustable sizes. Its version 9.9.9 differs from the embedded release's
// 0.5.9, so a file name alone tells which of the two a model is using. The last part of each URL
// becomes the file name in the payloads folder.
QByteArray manifestJson(qint64 fullSize = 2000, qint64 lightSize = 1000)
{
    // The first arg() fills %1 with the full size and the second fills %2 with the light size; the
    // order of the two calls matters.
    return QStringLiteral(R"({"version":"9.9.9",
        "full":{"url":"https://cdn.test/r/Orvanta-9.9.9-full.pkg","sizeBytes":%1,"sha256":"aa","displayName":"Full","summary":"f"},
        "light":{"url":"https://cdn.test/r/Orvanta-9.9.9-light.pkg","sizeBytes":%2,"sha256":"bb","displayName":"Light","summary":"l"}})")
        .arg(fullSize)
        .arg(lightSize)
        .toUtf8();
}

// The default environment with the manifest address, the memory and the volume replaced, so that
// results do not depend on the machine. The default 64 GiB of memory and 500 GiB of free space
// lead to the Full recommendation; 16 GiB of memory leads to Light.
SetupViewModel::Environment environment(const QUrl& manifestURL, qint64 ram = 64 * GiB, qint64 disk = 500 * GiB)
{
    SetupViewModel::Environment env = SetupViewModel::defaultEnvironment();
    env.manifestURL = manifestURL;
    // Captured by value, because the function is called long after this one has returned.
    env.physicalMemory = [ram] { return ram; };
    // Two lookups make up the volume. The first reports the fixed amount of free space whatever
    // the path, and the second has no value to give.
    env.volume = {[disk](const QString&) { return std::optional<qint64>(disk); },
                  [](const QString&) { return std::optional<qint64>(); }};
    return env;
}

// A port on which nothing listens.
QUrl unreachableManifestURL()
{
    quint16 port;
    {
        // The server exists only inside these braces. It takes a free port on being built, and its
        // destruction at the closing brace leaves that port with no listener while the number is
        // kept.
        TestHttpServer closed;
        port = closed.port();
    }
    return QUrl(QStringLiteral("http://127.0.0.1:%1/download/Orvanta-manifest.json").arg(port));
}

} // namespace

// Every test gets its own server and an empty application support folder, and then drives a model
// as the window would: load(), setSelection(), a refresh of the local status, and in some cases a
// download or a discard. waitFor() runs the event loop, which also lets the test server answer in
// between.
class TestSetupViewModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;

    // Publishes a manifest on this test's server and returns its address. Only the full size can
    // be chosen; Light stays at 1000 bytes. The address contains the server's port, so it has to
    // be asked for again in each test.
    QUrl servedManifest(qint64 fullSize = 2000)
    {
        Route route;
        route.body = manifestJson(fullSize);
        m_server->setRoute(QStringLiteral("/download/Orvanta-manifest.json"), route);
        return m_server->url(QStringLiteral("/download/Orvanta-manifest.json"));
    }

private slots:
    void init()
    {
        // Removes packages, locks and the saved resume record together. load() reads all of these,
        // so anything left behind would change the next test's starting point.
        QDir(SetupPaths::applicationSupport()).removeRecursively();
        // A new server has no routes and no recorded requests, which the tests that count requests
        // rely on.
        m_server = std::make_unique<TestHttpServer>();
    }

    // The server goes after the test function has returned, and so after the models local to it.
    void cleanup() { m_server.reset(); }

    // Building a model must have no effect on disk; load() is what creates the support folder.
    // init() has removed that folder, so its absence at the end shows that the constructor did not
    // make it.
    void newModelHasItsInitialValuesAndTouchesNothing()
    {
        SetupViewModel model;
        // A Phase holds a kind and a message. Wrapping the bare kind makes this a comparison of
        // both, so a stray message would fail it too.
        QCOMPARE(model.phase(), Phase(Phase::loading));
        QCOMPARE(model.installMessage(), QStringLiteral("Installing Orvanta…"));
        QVERIFY(model.keepPayload());
        QCOMPARE(model.localPayloadStatus(), Status{});
        QCOMPARE(model.selection(), Selection(Selection::full));
        QVERIFY(!model.manifest() && !model.profile() && !model.errorMessage() && !model.resumeState());
        QVERIFY(model.downloader() != nullptr);
        QVERIFY(!QFileInfo::exists(SetupPaths::applicationSupport()));
    }

    void observationNotifiesOnlyRealChanges()
    {
        SetupViewModel model;
        // The spies count only signals sent after they are attached, so they come before the first
        // setter.
        QSignalSpy phase(&model, &SetupViewModel::phaseChanged);
        QSignalSpy selection(&model, &SetupViewModel::selectionChanged);
        QSignalSpy keep(&model, &SetupViewModel::keepPayloadChanged);

        model.setSelection(Selection::full); // the same card clicked again
        QCOMPARE(selection.count(), 0);
        // Light is the first change and the custom URL the second. The same URL again is none. A
        // checksum of one blank is the third, because the text is compared as typed, although
        // surrounding blanks are dropped when the package is resolved.
        model.setSelection(Selection::light);
        model.setSelection(Selection::customWith(QStringLiteral("https://h/x.pkg"), {}));
        model.setSelection(Selection::customWith(QStringLiteral("https://h/x.pkg"), {}));
        model.setSelection(Selection::customWith(QStringLiteral("https://h/x.pkg"), QStringLiteral(" ")));
        QCOMPARE(selection.count(), 3);

        // The message counts as part of the phase: "a" is one change, "a" again is none, and "b"
        // is another, although the kind stays failed throughout.
        model.setPhase(Phase::failedWith(QStringLiteral("a")));
        model.setPhase(Phase::failedWith(QStringLiteral("a")));
        model.setPhase(Phase::failedWith(QStringLiteral("b")));
        QCOMPARE(phase.count(), 2);

        // The model starts with this flag set, so setting it to true again is no change.
        model.setKeepPayload(true);
        QCOMPARE(keep.count(), 0);
        model.setKeepPayload(false);
        QCOMPARE(keep.count(), 1);
    }

    // The successful path from start to end: manifest read, profile measured, recommendation made,
    // selection set to it and the destination worked out, all by the time load() completes.
    void loadWithManifestReachesReadyWithoutNotice()
    {
        SetupViewModel model(environment(servedManifest()));
        QSignalSpy manifest(&model, &SetupViewModel::manifestChanged);
        QCoro::waitFor(model.load());
        QCOMPARE(model.phase(), Phase(Phase::ready));
        QCOMPARE(model.manifest()->version, QStringLiteral("9.9.9"));
        QVERIFY(!model.errorMessage().has_value());
        QCOMPARE(model.recommendation(), Selection(Selection::full));
        // load() moves the selection to its recommendation, so the window opens with the
        // recommended card chosen.
        QCOMPARE(model.selection(), model.recommendation());
        QCOMPARE(model.recommendationReason(),
                 QStringLiteral("This computer has 64 GB memory and 500 GB free disk space, so the Full installer is recommended."));
        QCOMPARE(*model.profile(), (SetupViewModel::SystemProfile{64 * GiB, 500 * GiB}));
        // The destination is the payloads folder plus the last part of the package's URL.
        QCOMPARE(*model.activeDestination(), SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg"));
        QCOMPARE(manifest.count(), 1);
        // A second load with the very same manifest still tells every reader.
        QCoro::waitFor(model.load());
        QCOMPARE(manifest.count(), 2);
    }

    // Five ways for the manifest to fail, each of which must still end in a usable setup.
    // noticeEnd is the text expected after the common prefix of the notice.
    void loadFallsBackWithANotice_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("dropAfter");  // body bytes before the connection closes; -1: all
        QTest::addColumn<qint64>("stallAfter"); // body bytes before the server falls silent; -1: never
        QTest::addColumn<QString>("noticeEnd");

        // The text for a refused connection comes from the network layer, so the row leaves it
        // empty and the test only asks for some description.
        QTest::addRow("no server") << 0 << QByteArray() << qint64(-1) << qint64(-1) << QString();
        // The full sentence contains the server's address with its port, which is not known yet
        // when rows are declared. The marker tells the test to build the sentence itself.
        QTest::addRow("404") << 404 << manifestJson() << qint64(-1) << qint64(-1) << QStringLiteral("MANIFEST_ERROR");
        // The status is a success here, so it is the parsing of the incomplete JSON that fails.
        QTest::addRow("garbage body") << 200 << QByteArray("{\"version\":") << qint64(-1) << qint64(-1)
                                      << QStringLiteral("The data couldn’t be read");
        // The connection closes after 100 bytes of the body. The notice quotes both numbers, so
        // the expected total is taken from the same manifest text that is served.
        QTest::addRow("body cut off") << 200 << manifestJson() << qint64(100) << qint64(-1)
                                      << QStringLiteral("The connection ended before the whole answer arrived (100 of %1 bytes).")
                                             .arg(manifestJson().size());
        // The connection stays open after 100 bytes and nothing more comes, so only a timeout can
        // end the request. This row takes at least 15 seconds.
        QTest::addRow("silent server") << 200 << manifestJson() << qint64(-1) << qint64(100)
                                       << QStringLiteral("No data arrived for 15 seconds; the request was given up.");
    }

    void loadFallsBackWithANotice()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, dropAfter);
        QFETCH(qint64, stallAfter);
        QFETCH(QString, noticeEnd);
        // A row with status 0 keeps this address; the others replace it with one on the running
        // server.
        QUrl url = unreachableManifestURL();
        if (status != 0) {
            Route route;
            route.status = status;
            route.body = body;
            route.dropAfterBytes = dropAfter;
            route.stallAfterBytes = stallAfter;
            m_server->setRoute(QStringLiteral("/download/Orvanta-manifest.json"), route);
            url = m_server->url(QStringLiteral("/download/Orvanta-manifest.json"));
        }
        // 16 GiB of memory makes Light the recommendation, so the fallback is shown to go through
        // the same choice as a served manifest.
        SetupViewModel model(environment(url, 16 * GiB));
        QElapsedTimer clock;
        // Started just before load(). The check after it works in both directions: the silent row
        // must take 15 seconds or more, and every other row must finish sooner.
        clock.start();
        QCoro::waitFor(model.load());
        // A silent server is given up after 15 seconds without progress, not sooner.
        QVERIFY2((stallAfter >= 0) == (clock.elapsed() >= 15'000), qPrintable(QString::number(clock.elapsed())));
        // A failed manifest is not a failed setup. The phase is ready and the embedded release
        // takes the manifest's place; only the notice tells of the trouble.
        QCOMPARE(model.phase(), Phase(Phase::ready));
        QCOMPARE(*model.manifest(), ManifestLoader::fallback());
        QCOMPARE(model.selection(), Selection(Selection::light));
        QVERIFY(model.recommendationReason().startsWith(QStringLiteral("This computer has 16 GB memory.")));
        // The notice names the host without its port, then says what is used instead; the cause
        // follows.
        const QString prefix = QStringLiteral("Could not reach 127.0.0.1 — using embedded release info. ");
        QVERIFY2(model.errorMessage()->startsWith(prefix), qPrintable(*model.errorMessage()));
        const QString description = model.errorMessage()->mid(prefix.size());
        QVERIFY(!description.isEmpty());
        if (noticeEnd == u"MANIFEST_ERROR")
            QCOMPARE(description, QStringLiteral("The release manifest returned an invalid response from ") +
                                      url.toString() + u'.');
        else if (!noticeEnd.isEmpty())
            QVERIFY2(description.startsWith(noticeEnd), qPrintable(description));
        // 0.5.9 is the embedded release's version, and the file name shows that the destination
        // follows the fallback too.
        QCOMPARE(*model.activeDestination(), SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-0.5.9-light.pkg"));
    }

    void noticeNamesTheReleaseHost()
    {
        const QString host = ManifestLoader::manifestURL().host();
        // With an empty host the notice would have a gap where the name belongs.
        QVERIFY(!host.isEmpty());
        // The address is replaced by a local one, so this test sends nothing to the real release
        // host. That the default environment points to that host is compared separately on the
        // next line.
        SetupViewModel::Environment env = environment(unreachableManifestURL());
        QCOMPARE(SetupViewModel::defaultEnvironment().manifestURL, ManifestLoader::manifestURL());
        SetupViewModel model(env);
        QCoro::waitFor(model.load());
        QVERIFY(model.errorMessage()->startsWith(QStringLiteral("Could not reach ") + env.manifestURL.host() +
                                                 QStringLiteral(" — ")));
    }

    void firstStartCreatesTheSupportFolderAndReadsNoRecord()
    {
        // Confirms the starting point, without which the check that the folder exists after load()
        // would prove nothing.
        QVERIFY(!QFileInfo::exists(SetupPaths::applicationSupport()));
        SetupViewModel model(SetupViewModel::defaultEnvironment());
        SetupViewModel::Environment env = environment(servedManifest());
        // Only the volume lookup is the real one. The manifest still comes from the test server
        // and the memory figure is still the fixed one. Free space has to be found although the
        // support folder did not exist beforehand.
        env.volume = SetupViewModel::defaultEnvironment().volume; // the real volume
        SetupViewModel real(env);
        QCoro::waitFor(real.load());
        QVERIFY(QFileInfo(SetupPaths::applicationSupport()).isDir());
        QVERIFY(real.profile()->freeDiskBytes > 0);
        QVERIFY(real.profile()->totalRAMBytes > 0);
        // No record is the normal state on a first start: it is neither an error nor a package
        // found on disk.
        QVERIFY(!real.resumeState().has_value());
        QCOMPARE(real.localPayloadStatus(), Status{});
    }

    void loadIgnoresACorruptRecordAndKeepsIt()
    {
        QDir().mkpath(SetupPaths::applicationSupport());
        QFile state(ResumeState::stateURL());
        QVERIFY(state.open(QIODevice::WriteOnly));
        // The JSON breaks off after a key, as when a write was interrupted.
        state.write("{\"payloadKey\":\"light\",\"url\":");
        // Closing flushes the text, so that load() reads it in full.
        state.close();
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        QCOMPARE(model.phase(), Phase(Phase::ready));
        QVERIFY(!model.resumeState().has_value());
        // The unreadable record must be ignored without being deleted or rewritten, so its bytes
        // are compared with what was written.
        QCOMPARE(*platform::fs::readWholeFile(ResumeState::stateURL()), QByteArray("{\"payloadKey\":\"light\",\"url\":"));
    }

    void selectionStartsAtTheRecommendationWhateverTheRecord()
    {
        const QString lightFile = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-light.pkg");
        QVERIFY(writeFile(lightFile, QByteArray(300, 'x')));
        // The record names the Light package with an expected size of 1000, and the file holds 300
        // bytes. It has to be saved before load(), which is where records are read.
        ResumeState{QStringLiteral("light"), QStringLiteral("https://cdn.test/r/Orvanta-9.9.9-light.pkg"), lightFile,
                    1000, QStringLiteral("bb"), 300}
            .save();
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        QCOMPARE(model.selection(), Selection(Selection::full));
        // The record is loaded and kept although the selection does not follow it.
        QCOMPARE(model.resumeState()->payloadKey, QStringLiteral("light"));
        QCOMPARE(model.localPayloadStatus(), Status{}); // describes the Full file
        model.setSelection(Selection::light);
        // The status describes the package resolved last, so the refresh is awaited after a new
        // selection before the status is read.
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        // 300 bytes are there of the 1000 in the manifest, so the package counts as partial.
        QCOMPARE(model.localPayloadStatus(), (Status{Status::partial, 300, 1000}));
    }

    // The rows lie around the expected 2000 bytes: 1999 is still partial and 2000 is complete.
    // Anything above is complete too, so the test is "at least" and not "equal". A file of zero
    // bytes counts as no package at all.
    void localStatusBySize_data()
    {
        QTest::addColumn<qint64>("size"); // -1: no file, -2 and -3: a folder in its place
        QTest::addColumn<int>("kind");

        QTest::addRow("no file") << qint64(-1) << int(Status::none);
        QTest::addRow("empty file") << qint64(0) << int(Status::none);
        QTest::addRow("one byte") << qint64(1) << int(Status::partial);
        QTest::addRow("one byte short") << qint64(1999) << int(Status::partial);
        QTest::addRow("exactly complete") << qint64(2000) << int(Status::complete);
        QTest::addRow("larger than expected") << qint64(2500) << int(Status::complete);
        QTest::addRow("folder in its place") << qint64(-2) << int(Status::partial);
        QTest::addRow("folder as large as expected") << qint64(-3) << int(Status::complete);
    }

    void localStatusBySize()
    {
        QFETCH(qint64, size);
        QFETCH(int, kind);
        const QString file = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg");
        qint64 expected = 2000;
        if (size >= 0) {
            // The file has to be there before load(), which looks for it.
            QVERIFY(writeFile(file, QByteArray(size, 'x')));
        } else if (size < -1) {
            // A folder is measured by its own size attribute, like a file.
            QDir().mkpath(file);
            // The size a folder reports depends on the file system, so it is measured here and
            // cannot stand in the row. If it were 4096, an expected size of 4097 would make it
            // partial and 4096 complete.
            const qint64 folderSize = platform::fs::itemSize(file);
            QVERIFY(folderSize > 0);
            expected = size == -2 ? folderSize + 1 : folderSize;
        }
        // The expected size reaches the model by way of the manifest, as the size of the Full
        // package.
        SetupViewModel model(environment(servedManifest(expected)));
        QCoro::waitFor(model.load());
        QCOMPARE(int(model.localPayloadStatus().kind), kind);
        // With no package, only the kind is checked here and not the byte counts.
        if (kind != Status::none) {
            QCOMPARE(model.localPayloadStatus().bytes, platform::fs::itemSize(file));
            QCOMPARE(model.localPayloadStatus().expected, expected);
        }
    }

    // Discarding removes the active package, with the resume record only if that record belongs to
    // it. Full is discarded first while the record names Light, then Light itself.
    void discardKeepsARecordOfAnotherPackage()
    {
        SetupViewModel model(environment(servedManifest()));
        const QString fullFile = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg");
        const QString lightFile = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-light.pkg");
        QVERIFY(writeFile(fullFile, QByteArray(2000, 'x')));
        QVERIFY(writeFile(lightFile, QByteArray(10, 'x')));
        // The lock a program that quit mid-transfer may have left behind goes with its package.
        QVERIFY(writeFile(ResumableDownloader::lockPath(fullFile), {}));
        // The record names Light while Full is the recommended and so active package.
        ResumeState{QStringLiteral("light"), {}, lightFile, 1000, {}, {}}.save();
        QCoro::waitFor(model.load());
        QCOMPARE(model.localPayloadStatus().kind, Status::complete);

        // Acts on the active destination, which is the Full file after load(). The record has to
        // stay: without it the Light download could no longer be taken up where it stopped.
        model.discardLocalPayload();
        QVERIFY(!QFileInfo::exists(fullFile));
        QVERIFY(!QFileInfo::exists(ResumableDownloader::lockPath(fullFile)));
        QVERIFY(QFileInfo::exists(lightFile));
        QVERIFY(model.resumeState().has_value());
        QVERIFY(QFileInfo::exists(ResumeState::stateURL()));
        QCOMPARE(model.localPayloadStatus(), Status{});
        QCOMPARE(*model.activeDestination(), fullFile); // the next start downloads the same package afresh

        model.setSelection(Selection::light);
        // Makes the Light file the active destination. Discarding before this had finished could
        // still act on the Full package.
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        model.discardLocalPayload();
        QVERIFY(!QFileInfo::exists(lightFile));
        // Now the record does belong to the discarded package, so it goes both from the model and
        // from disk.
        QVERIFY(!model.resumeState().has_value());
        QVERIFY(!QFileInfo::exists(ResumeState::stateURL()));
        model.discardLocalPayload(); // nothing left: still quiet
        QCOMPARE(model.localPayloadStatus(), Status{});
    }

    // A link at the payloads folder's place would carry the package (and the free-space probe's
    // folder) elsewhere: the download is refused before anything is written there.
    void payloadsFolderThatIsALinkIsRefused()
    {
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        // Only the parent folder is created, because the link has to take the place where the
        // payloads folder would be.
        QVERIFY(QDir().mkpath(SetupPaths::applicationSupport()));
        QVERIFY(QFile::link(outside, SetupPaths::payloadsFolder()));
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        // A refused download does not throw. The coroutine finishes, and the outcome is read from
        // the phase.
        QCoro::waitFor(model.startDownload());
        QCOMPARE(model.phase().kind, Phase::failed);
        QVERIFY2(model.phase().message.startsWith(QStringLiteral("Download failed: ")), qPrintable(model.phase().message));
        // isEmpty() has to be told about hidden entries, or a leftover file whose name starts with
        // a dot would go unnoticed.
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // A record would offer to resume a download that never started.
        QVERIFY(!model.resumeState());
    }

    void discardRemovesAFolderStandingInThePackagesPlace()
    {
        SetupViewModel model(environment(servedManifest()));
        const QString fullFile = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-full.pkg");
        // Writing "inner" beneath the package's path turns that path into a folder with something
        // in it, so discarding has to remove a whole tree and not just a file.
        QVERIFY(writeFile(fullFile + QStringLiteral("/inner"), QByteArray(5, 'x')));
        QCoro::waitFor(model.load());
        model.discardLocalPayload();
        QVERIFY(!QFileInfo::exists(fullFile));
        // The removal must stop at the package's own path and leave the folder around it.
        QVERIFY(QFileInfo(SetupPaths::payloadsFolder()).isDir());
    }

    void customUrlsMapToAPlainFileInThePayloadsFolder_data()
    {
        QTest::addColumn<QString>("path"); // appended to the server's URL
        QTest::addColumn<QString>("fileName"); // empty: a generated name

        // The slash and the dots in the query would mislead code that looks for the last slash in
        // the whole text. Only the path counts, with %20 decoded to a space.
        QTest::addRow("query plays no part") << QStringLiteral("/files/My%20Package.pkg?token=a/b&x=..") << QStringLiteral("My Package.pkg");
        QTest::addRow("fragment plays no part") << QStringLiteral("/files/p.pkg#frag") << QStringLiteral("p.pkg");
        QTest::addRow("host only") << QString() << QString();
        QTest::addRow("trailing slash") << QStringLiteral("/files/") << QString();
        QTest::addRow("dot") << QStringLiteral("/files/.") << QString();
        QTest::addRow("dot dot") << QStringLiteral("/files/..") << QString();
        // %2E%2E decodes to "..", so the check has to be made on the decoded name; the encoded
        // text looks harmless.
        QTest::addRow("encoded dot dot") << QStringLiteral("/files/%2E%2E") << QString();
        // Decoded, the last part reads "../../.bashrc" and would climb out of the payloads folder
        // when joined to it, so a generated name is used.
        QTest::addRow("encoded separator") << QStringLiteral("/files/..%2F..%2F.bashrc") << QString();
        // A NUL ends the path for the operating system, which would see only "a" instead of the
        // whole name.
        QTest::addRow("encoded NUL") << QStringLiteral("/files/a%00b.pkg") << QString();
        // 300 characters exceed the 255-byte limit that common file systems set for one name.
        QTest::addRow("overlong name") << QStringLiteral("/") + QString(300, u'n') << QString();
        // Qt reads a path that starts with ":" as a resource of its own, not as a name in a folder.
        QTest::addRow("name starting with a colon") << QStringLiteral("/files/:Orvanta.pkg") << QStringLiteral(":Orvanta.pkg");
    }

    void customUrlsMapToAPlainFileInThePayloadsFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        // The address is joined as plain text, so dots and percent signs reach the model just as a
        // user would type them.
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()) + path;
        model.setSelection(Selection::customWith(url, QStringLiteral("  ABC\n")));
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        QCOMPARE(model.phase(), Phase(Phase::ready));
        const QString destination = *model.activeDestination();
        // The parent must be the payloads folder itself, so the name may not bring along a
        // subfolder either.
        QCOMPARE(QFileInfo(destination).path(), SetupPaths::payloadsFolder());
        QVERIFY(SetupPaths::isInsidePayloadsFolder(destination));
        // A generated name is not pinned to a fixed text; what matters is its place and that the
        // same URL yields it again.
        if (!fileName.isEmpty())
            QCOMPARE(QFileInfo(destination).fileName(), fileName);
        QCOMPARE(SetupPaths::payloadFile(QUrl(url)), destination); // the same URL finds the same file again
        // The blanks and the line break around the checksum are gone, while its upper case is
        // kept.
        QCOMPARE(model.activePayloadInfo()->sha256, QStringLiteral("ABC"));
        QCOMPARE(model.activePayloadInfo()->displayName, QStringLiteral("Custom"));
        QCOMPARE(model.activePayloadInfo()->summary, QStringLiteral("Custom package"));
        QVERIFY(!model.activePayloadInfo()->notes.has_value());
    }

    // Texts that cannot be read as a URL at all: an empty one, a host with a space in it, and a
    // port above 65535. They lead to a failed phase, unlike the unfinished but readable ones in
    // incompleteUrlsAreNotAskedAbout().
    void customUrlThatDoesNotParseFails_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addRow("empty") << QString();
        QTest::addRow("space in host") << QStringLiteral("https://exa mple.test/x.pkg");
        QTest::addRow("bad port") << QStringLiteral("http://127.0.0.1:99999999/x.pkg");
    }

    void customUrlThatDoesNotParseFails()
    {
        QFETCH(QString, url);
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        // The destination of the recommended package, kept to show that a failed lookup leaves it
        // as it was.
        const auto destination = model.activeDestination();
        model.setSelection(Selection::customWith(url, {}));
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        QCOMPARE(model.phase(), Phase::failedWith(QStringLiteral("Enter a valid package URL.")));
        QCOMPARE(model.localPayloadStatus(), Status{});
        QCOMPARE(model.activeDestination(), destination);
        // Going back returns to the ready phase but keeps the typed text, so the user can correct
        // it instead of starting over.
        model.goBack();
        QCOMPARE(model.phase(), Phase(Phase::ready));
        QCOMPARE(model.selection().url, url);
    }

    void customSizeComesFromHead_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentLength"); // null: the real length of a 7-byte body
        QTest::addColumn<qint64>("expected");

        QTest::addRow("real length") << 200 << QByteArray() << qint64(7);
        // An error page's length is not the package's size.
        QTest::addRow("404 with a length") << 404 << QByteArray("1234") << qint64(0);
        QTest::addRow("500 with a length") << 500 << QByteArray("1234") << qint64(0);
        // A leading plus sign is accepted as part of the number.
        QTest::addRow("plus sign") << 200 << QByteArray("+42") << qint64(42);
        // The value is above 4,294,967,295, so it would be cut short if it passed through a 32-bit
        // integer.
        QTest::addRow("beyond 32 bits") << 200 << QByteArray("42811488027") << qint64(42811488027LL);
    }

    void customSizeComesFromHead()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentLength);
        QFETCH(qint64, expected);
        Route route;
        route.status = status;
        route.body = "1234567";
        // Replaces the announced length without changing the seven-byte body; a null value leaves
        // the real length in place.
        route.contentLength = contentLength;
        m_server->setRoute(QStringLiteral("/c/pkg.bin"), route);
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        model.setSelection(Selection::customWith(m_server->url(QStringLiteral("/c/pkg.bin")).toString(), {}));
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        QCOMPARE(model.activePayloadInfo()->sizeBytes, expected);
        // The size has to be learnt from the headers alone. A GET would begin to fetch the whole
        // package.
        QCOMPARE(m_server->requests().last().method, QByteArray("HEAD"));
    }

    // A size announced by a server (or a manifest) so large that the size plus the margin
    // overflows is still compared with the free space, and refused with the usual text.
    void sizeNoDiskCanHoldIsRefused_data()
    {
        // The margin is 1 GiB. The second size plus the margin is exactly one above the 64-bit
        // maximum, and the third plus the margin is exactly the maximum, so the two rows lie on
        // either side of the overflow.
        QTest::addColumn<qint64>("size");
        QTest::addRow("largest 64-bit size") << std::numeric_limits<qint64>::max();
        QTest::addRow("smallest size whose sum overflows") << std::numeric_limits<qint64>::max() - GiB + 1;
        QTest::addRow("largest size whose sum does not") << std::numeric_limits<qint64>::max() - GiB;
    }

    void sizeNoDiskCanHoldIsRefused()
    {
        QFETCH(qint64, size);
        Route route;
        route.body = "1234567";
        route.contentLength = QByteArray::number(size);
        m_server->setRoute(QStringLiteral("/c/huge.pkg"), route);
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        // The checksum has 64 hexadecimal digits, the length of a SHA-256 digest, so the size is
        // what stands in the way of this package.
        model.setSelection(Selection::customWith(m_server->url(QStringLiteral("/c/huge.pkg")).toString(), QString(64, u'a')));
        // Should a transfer start after all, it is paused at once rather than left to retry.
        connect(&model, &SetupViewModel::phaseChanged, this, [&model] {
            if (model.phase().kind == Phase::downloading)
                model.pauseDownload();
        });
        QCoro::waitFor(model.startDownload());
        // The text names the package's own size, without the margin that was added for the
        // comparison.
        QCOMPARE(model.phase(), Phase::failedWith(QStringLiteral("Not enough free disk space. Need ") +
                                                  ByteFormatter::size(size) + QStringLiteral(" on the destination volume.")));
        // The list is fetched once, so that begin() and end() below belong to the same container.
        const auto requests = m_server->requests();
        // The HEAD request that learnt the size is expected; a GET for the package would mean that
        // a transfer had begun.
        QVERIFY(std::none_of(requests.begin(), requests.end(), [](const auto& r) { return r.method == "GET" && r.path == u"/c/huge.pkg"; }));
        QVERIFY(!model.resumeState());
    }

    // Text typed halfway is never sent to a server: it is resolved at once, with no size.
    void incompleteUrlsAreNotAskedAbout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("scheme only") << QStringLiteral("http:");
        QTest::addRow("one slash") << QStringLiteral("http:/");
        QTest::addRow("no host yet") << QStringLiteral("http://");
        QTest::addRow("path without a host") << QStringLiteral("http:///c/pkg.bin");
        // Without a scheme the text is read as a relative path and not as a host.
        QTest::addRow("bare word") << QStringLiteral("127.0.0.1");
        QTest::addRow("another scheme") << QStringLiteral("ftp://127.0.0.1/c/pkg.bin");
        QTest::addRow("a local file") << QStringLiteral("file:///c/pkg.bin");
    }

    void incompleteUrlsAreNotAskedAbout()
    {
        QFETCH(QString, text);
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        // load() has just fetched the manifest, and that request must not count here.
        m_server->resetCounters();
        model.setSelection(Selection::customWith(text, {}));
        // The coroutine runs as soon as it is called, up to its first real wait. The event loop
        // has not turned since, so being ready at this point means that it finished in one go.
        auto lookup = model.refreshLocalPayloadStatus();
        QVERIFY(lookup.isReady()); // nothing was awaited
        // An unfinished address is not an error. Failing here would show a message at nearly every
        // keystroke.
        QCOMPARE(model.phase(), Phase(Phase::ready));
        QCOMPARE(model.activePayloadInfo()->url, QUrl(text, QUrl::StrictMode));
        QCOMPARE(model.activePayloadInfo()->sizeBytes, qint64(0));
        QVERIFY(!SetupViewModel::isCompleteHttpUrl(QUrl(text)));
        QVERIFY(m_server->requests().isEmpty());
    }

    // The server's answer for a URL is kept for the session: a new checksum alone asks nothing.
    void aChecksumEditDoesNotAskTheServerAgain()
    {
        Route route;
        route.body = "1234567";
        m_server->setRoute(QStringLiteral("/c/pkg.bin"), route);
        m_server->setRoute(QStringLiteral("/c/other.bin"), route);
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        m_server->resetCounters();
        const QString url = m_server->url(QStringLiteral("/c/pkg.bin")).toString();
        // The same URL with four checksums, as if one were being typed. Each round has to take up
        // the new checksum and still know the size 7 from the first answer.
        for (const QString& checksum : {QString(), QStringLiteral("a"), QStringLiteral("ab"), QString(64, u'c')}) {
            model.setSelection(Selection::customWith(url, checksum));
            QCoro::waitFor(model.refreshLocalPayloadStatus());
            QCOMPARE(model.activePayloadInfo()->sizeBytes, qint64(7));
            QCOMPARE(model.activePayloadInfo()->sha256, checksum);
        }
        // Four lookups but one request: the answer is kept per URL, whatever the checksum.
        QCOMPARE(m_server->requests().size(), 1);
        // The checksum is the same as in the last round and only the URL is new, so exactly one
        // more request is due.
        model.setSelection(Selection::customWith(m_server->url(QStringLiteral("/c/other.bin")).toString(), QString(64, u'c')));
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().last().path, QStringLiteral("/c/other.bin"));
    }

    // A lookup that answers after the selection moved on changes nothing of what is shown.
    void aLookupOfAnEarlierSelectionIsDropped()
    {
        Route slow;
        slow.body = "1234567";
        m_server->setRoute(QStringLiteral("/c/pkg.bin"), slow);
        const QString lightFile = SetupPaths::payloadsFolder() + QStringLiteral("/Orvanta-9.9.9-light.pkg");
        // Gives the Light package a status of its own, so that a late answer overwriting it would
        // be noticed.
        QVERIFY(writeFile(lightFile, QByteArray(300, 'x')));
        SetupViewModel model(environment(servedManifest()));
        QCoro::waitFor(model.load());
        model.setSelection(Selection::customWith(m_server->url(QStringLiteral("/c/pkg.bin")).toString(), {}));
        // Starts the lookup and keeps its task without waiting for it. The request's answer can
        // arrive only once the event loop runs again.
        auto custom = model.refreshLocalPayloadStatus();
        QVERIFY(!custom.isReady()); // waits for its HEAD answer
        model.setSelection(Selection::light);
        // The event loop turns here for the first time since the custom lookup began, so the older
        // answer may arrive during or after this one.
        QCoro::waitFor(model.refreshLocalPayloadStatus());
        // A task can only be moved, not copied. Waiting for it makes sure that the late answer has
        // been handled before the checks; otherwise they might pass simply because it had not
        // arrived yet.
        QCoro::waitFor(std::move(custom));
        QCOMPARE(*model.activeDestination(), lightFile);
        // 1000 is Light's size in the manifest; 7 would mean that the older lookup had overwritten
        // it.
        QCOMPARE(model.activePayloadInfo()->sizeBytes, qint64(1000));
        QCOMPARE(model.localPayloadStatus(), (Status{Status::partial, 300, 1000}));
    }

    // Three reasons for not knowing the size: no length in the answer, no server, and no host in
    // the address. Each gives 0 and no error, so a caller cannot tell them apart and has to read 0
    // as "unknown".
    void headProbeGivesZeroWhenTheSizeIsUnknown()
    {
        Route noLength;
        noLength.omitContentLength = true;
        m_server->setRoute(QStringLiteral("/none"), noLength);
        QCOMPARE(QCoro::waitFor(SetupViewModel::remoteSizeOrZero(m_server->url(QStringLiteral("/none")))), qint64(0));
        QCOMPARE(QCoro::waitFor(SetupViewModel::remoteSizeOrZero(unreachableManifestURL())), qint64(0));
        QCOMPARE(QCoro::waitFor(SetupViewModel::remoteSizeOrZero(QUrl(QStringLiteral("word")))), qint64(0));
    }

    void contentLengthParse_data()
    {
        QTest::addColumn<QByteArray>("value");
        // An invalid QVariant stands for text that must be rejected.
        QTest::addColumn<QVariant>("expected");

        QTest::addRow("plain") << QByteArray("42") << QVariant(qint64(42));
        QTest::addRow("plus") << QByteArray("+42") << QVariant(qint64(42));
        // A negative number is well formed and is returned as such: the parser judges the form,
        // not whether the value makes sense as a length.
        QTest::addRow("minus") << QByteArray("-42") << QVariant(qint64(-42));
        QTest::addRow("largest") << QByteArray("9223372036854775807") << QVariant(qint64(9223372036854775807LL));
        // One more than the largest 64-bit value is rejected; it is neither wrapped round nor cut
        // down to the maximum.
        QTest::addRow("too large") << QByteArray("9223372036854775808") << QVariant();
        // Blanks are not trimmed, neither here nor in the next row.
        QTest::addRow("trailing space") << QByteArray("42 ") << QVariant();
        QTest::addRow("leading space") << QByteArray(" 42") << QVariant();
        QTest::addRow("fraction") << QByteArray("4.2") << QVariant();
        QTest::addRow("empty") << QByteArray("") << QVariant();
        QTest::addRow("sign only") << QByteArray("+") << QVariant();
        QTest::addRow("two signs") << QByteArray("+-4") << QVariant();
        QTest::addRow("hex") << QByteArray("0x10") << QVariant();
    }

    void contentLengthParse()
    {
        QFETCH(QByteArray, value);
        QFETCH(QVariant, expected);
        const std::optional<qint64> parsed = SetupViewModel::parseContentLength(value);
        // An invalid expectation and an empty optional have to go together. The value is compared
        // only when there is one, since reading an empty optional is undefined.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected.toLongLong());
    }
};

// A QCoreApplication without a GUI suffices: the model, the test server and waitFor() need an
// event loop but no display.
QTEST_GUILESS_MAIN(TestSetupViewModel)
#include "tst_SetupViewModel.moc"
