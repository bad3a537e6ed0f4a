// The texts the presenter builds for the screens from the flow's figures, the elapsed clock it
// runs while the installing screen shows it, the custom-field bindings, and the installer log's
// list model, which must follow the model's lines with row inserts and removes rather than resets.

#include "InstallLogModel.h"
#include "PackageDatabase.h"
#include "SetupPresenter.h"
#include "SetupViewModel.h"
#include "SetupViewModelStage.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using Selection = SetupViewModel::PayloadSelection;
using Profile = SetupViewModel::SystemProfile;
using Phase = SetupViewModel::Phase;

namespace {

// A model in a chosen state, and what the screens see of it.
struct Staged
{
    SetupViewModelStage stage;
    SetupViewModel model;
    SetupPresenter presenter{model.state()};

    explicit Staged(SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment())
        : model(stage.environment(std::move(environment)))
    {
    }
};

// A package database of dpkg's own form in `folder`, with one entry per record given.
bool writePackageDatabase(const QString& folder, const QString& records)
{
    if (!QDir().mkpath(folder + QStringLiteral("/info")) || !QDir().mkpath(folder + QStringLiteral("/updates")))
        return false;
    QFile status(folder + QStringLiteral("/status"));
    return status.open(QIODevice::WriteOnly) && status.write(records.toUtf8()) == records.toUtf8().size();
}

QString packageRecord(const QString& name, const QString& status, const QString& version)
{
    return QStringLiteral("Package: %1\nStatus: %2\nPriority: optional\nSection: misc\nInstalled-Size: 1\n"
                          "Maintainer: Tests <t@example.test>\nArchitecture: all\nVersion: %3\nDescription: test entry\n\n")
        .arg(name, status, version);
}

} // namespace

class TestSetupViewModelScreens : public QObject
{
    Q_OBJECT

private slots:
    // The choice screen's line about the installed application, read from a real package
    // database through dpkg-query, for release 1.4.2.
    void installedVersionLine_data()
    {
        QTest::addColumn<QString>("records"); // the database's status file; "<corrupt>" for one dpkg refuses
        QTest::addColumn<QString>("version"); // what the model learns, "<none>" for nothing
        QTest::addColumn<QString>("line");

        const QString installed = QStringLiteral("install ok installed");
        QTest::addRow("not installed") << packageRecord(QStringLiteral("orvanta-tools"), installed, QStringLiteral("1.0"))
                                       << "<none>" << "";
        QTest::addRow("removed, its configuration kept")
            << packageRecord(QStringLiteral("orvanta"), QStringLiteral("deinstall ok config-files"), QStringLiteral("0.5.9"))
            << "<none>" << "";
        QTest::addRow("an older version") << packageRecord(QStringLiteral("orvanta"), installed, QStringLiteral("0.5.9"))
                                          << "0.5.9" << "Orvanta 0.5.9 is installed. This release, 1.4.2, is newer.";
        QTest::addRow("older by the number, not the letters")
            << packageRecord(QStringLiteral("orvanta"), installed, QStringLiteral("1.4.10")) << "1.4.10"
            << "Orvanta 1.4.10 is installed, which is newer than this release (1.4.2). Installing replaces it with the "
               "older version.";
        QTest::addRow("the same version, with epoch and revision")
            << packageRecord(QStringLiteral("orvanta"), installed, QStringLiteral("1:1.4.2-3")) << "1:1.4.2-3"
            << "Orvanta 1.4.2 is installed, the same version as this release. Installing it again reinstalls it.";
        QTest::addRow("a newer version") << packageRecord(QStringLiteral("orvanta"), installed, QStringLiteral("2.0~rc1"))
                                         << "2.0~rc1"
                                         << "Orvanta 2.0~rc1 is installed, which is newer than this release (1.4.2). "
                                            "Installing replaces it with the older version.";
        QTest::addRow("the query fails") << "<corrupt>" << "<none>" << "";
    }

    void installedVersionLine()
    {
        QFETCH(QString, records);
        QFETCH(QString, version);
        QFETCH(QString, line);

        QTemporaryDir folder;
        const QString database = folder.filePath(QStringLiteral("dpkg"));
        QVERIFY(writePackageDatabase(database, records == u"<corrupt>"
                                                   ? QStringLiteral("Package: orvanta\nStatus: half here\nVersion: 1\n\n")
                                                   : records));
        SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
        environment.packageDatabase = database;
        Staged staged(environment);
        SetupViewModel& model = staged.model;
        staged.stage.manifest(SetupViewModelStage::manifest(QStringLiteral("1.4.2")));
        QSignalSpy changed(&staged.presenter, &SetupPresenter::installedVersionChanged);
        QCoro::waitFor(model.refreshInstalledVersion());
        QCOMPARE(model.installedVersion().value_or(QStringLiteral("<none>")), version);
        QCOMPARE(staged.presenter.installedVersionText(), line);
        QCOMPARE(changed.count(), version == u"<none>" ? 0 : 1);
        // The line follows the release it is compared with.
        if (version != u"<none>") {
            staged.stage.manifest(SetupViewModelStage::manifest(QStringLiteral("99")));
            QCOMPARE(changed.count(), 2);
            QVERIFY(staged.presenter.installedVersionText().endsWith(QStringLiteral("This release, 99, is newer.")));
        }
    }

    // What the package tools answer for the database itself, told apart from "not installed".
    void packageDatabaseAnswers()
    {
        QTemporaryDir folder;
        QVERIFY(writePackageDatabase(folder.path(), QStringLiteral("Package: orvanta\nStatus: half here\nVersion: 1\n\n")));
        const auto failed = QCoro::waitFor(platform::packages::installedVersion(QStringLiteral("orvanta"), folder.path()));
        QVERIFY(!failed.has_value());
        QVERIFY2(failed.error().contains(QStringLiteral("status")), qPrintable(failed.error()));
        QVERIFY(writePackageDatabase(folder.path(), QString()));
        const auto none = QCoro::waitFor(platform::packages::installedVersion(QStringLiteral("orvanta"), folder.path()));
        QVERIFY(none.has_value() && !none->has_value());
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // the sign of a compared with b
        QTest::addRow("equal") << "1.4.2" << "1.4.2" << 0;
        QTest::addRow("numbers, not letters") << "1.10" << "1.9" << 1;
        QTest::addRow("leading zeros") << "1.01" << "1.1" << 0;
        QTest::addRow("a tilde before the end") << "1.0~rc1" << "1.0" << -1;
        QTest::addRow("a letter after the end") << "1.0a" << "1.0" << 1;
        QTest::addRow("a shorter version first") << "1.0" << "1.0.0" << -1;
        QTest::addRow("epoch first") << "1:0.1" << "2.0" << 1;
        QTest::addRow("revisions by number") << "1.0-2" << "1.0-10" << -1;
        QTest::addRow("no revision before one") << "1.0" << "1.0-1" << -1;
    }

    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        QCOMPARE(sign(platform::packages::compareVersions(a, b)), order);
        QCOMPARE(sign(platform::packages::compareVersions(b, a)), -order);
    }

    void percentages_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << 0.0 << "0%";
        QTest::addRow("truncated") << 0.4267 << "42%";
        QTest::addRow("whole") << 1.0 << "100%";
        QTest::addRow("past the end") << 1.05 << "105%";
        QTest::addRow("billions") << 4.0e7 << "4000000000%";
        QTest::addRow("beyond 64 bits saturates") << 1e300 << "9223372036854775807%";
    }

    void percentages()
    {
        QFETCH(double, fraction);
        QFETCH(QString, text);
        QCOMPARE(SetupPresenter::percentOf(fraction), text);
    }

    void downloadFractionAndPercent()
    {
        Staged staged;
        SetupViewModelStage& stage = staged.stage;
        stage.download(500, 0, 0);
        QCOMPARE(staged.presenter.downloadFraction(), 0.0);
        QCOMPARE(staged.presenter.percentText(), QStringLiteral("0%"));
        stage.download(std::numeric_limits<qint64>::max(), 1, 0); // a share of billions of billions
        QCOMPARE(staged.presenter.percentText(), QStringLiteral("9223372036854775807%"));
        stage.download(1050, 1000, 0);
        QCOMPARE(staged.presenter.downloadFraction(), 1.05);
    }

    void elapsed_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        QTest::addRow("just started") << qint64(0) << "00:00";
        QTest::addRow("75 seconds") << qint64(75000) << "01:15";
        QTest::addRow("truncated") << qint64(75999) << "01:15";
        QTest::addRow("2:03:04") << qint64((2 * 3600 + 3 * 60 + 4) * 1000LL) << "2:03:04";
        QTest::addRow("clock set back") << qint64(-42000) << "00:00";
    }

    void elapsed()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(SetupPresenter::elapsedString(now.addMSecs(-milliseconds), now), text);
    }

    // The installing screen's clock: renewed by the presenter as each second passes while the
    // installing screen shows it, and empty and still on every other screen and while the
    // administrator has not approved yet.
    void elapsedTicksOnlyWhileInstalling()
    {
        Staged staged;
        const SetupPresenter& presenter = staged.presenter;
        QSignalSpy ticked(&presenter, &SetupPresenter::elapsedTextChanged);
        const QDateTime since = QDateTime::currentDateTime().addSecs(-75);
        staged.stage.install(std::nullopt, InstallManager::installingMessage(), since);
        QCOMPARE(presenter.elapsedText(), QString()); // the choice screen has no clock
        QCOMPARE(ticked.count(), 0);

        staged.stage.phase({Phase::installing});
        const QString shown = presenter.elapsedText();
        QVERIFY2(shown.startsWith(QStringLiteral("Elapsed: 01:1")), qPrintable(shown));
        // Nothing else changes, and still the next second is shown.
        QTRY_VERIFY(presenter.elapsedText() != shown);
        QVERIFY2(presenter.elapsedText() > shown, qPrintable(presenter.elapsedText()));

        // Leaving the screen stops the clock.
        staged.stage.phase({Phase::installed});
        QCOMPARE(presenter.elapsedText(), QString());
        const qsizetype afterLeaving = ticked.count();
        QTest::qWait(1300);
        QCOMPARE(ticked.count(), afterLeaving);

        // Waiting for the administrator's approval: the screen shows no clock, and none runs.
        staged.stage.install(std::nullopt, InstallManager::installingMessage(), std::nullopt).phase({Phase::installing});
        QCOMPARE(presenter.elapsedText(), QString());
        QTest::qWait(1300);
        QCOMPARE(ticked.count(), afterLeaving);
        // Approved: the clock starts at once.
        staged.stage.install(std::nullopt, InstallManager::installingMessage(), QDateTime::currentDateTime());
        QCOMPARE(presenter.elapsedText(), QStringLiteral("Elapsed: 00:00"));
    }

    void diskWarningSaturatesNearTheLimit()
    {
        Staged staged;
        SetupViewModelStage& stage = staged.stage;
        const SetupPresenter& model = staged.presenter;
        stage.typicalChoice()
            .manifest(SetupViewModelStage::manifest(QStringLiteral("1"), std::numeric_limits<qint64>::max() - 10, 1))
            .profile(Profile{1, std::numeric_limits<qint64>::max() - 1});
        QCOMPARE(model.selectionWarning(),
                 QStringLiteral("Not enough free disk space. You need at least 9223.37 PB available."));
        stage.selection(Selection::customWith(QString(), QString())).profile(Profile{1, 1073741823});
        QCOMPARE(model.selectionWarning(), QStringLiteral("Not enough free disk space. You need at least 1.07 GB available."));
        stage.profile(Profile{1, 1073741824});
        QCOMPARE(model.selectionWarning(), QString());
    }

    // A partial file of the selection is continued, so the warning asks only for what is
    // missing of it, plus the margin.
    void diskWarningCountsAPartialFile_data()
    {
        QTest::addColumn<qint64>("present"); // bytes of the selected package on disk
        QTest::addColumn<QString>("warning");
        QTest::addRow("nothing on disk") << qint64(0)
                                         << QStringLiteral("Not enough free disk space. You need at least 11.07 GB available.");
        QTest::addRow("missing part fits") << qint64(6000000000LL) << QString();
        QTest::addRow("missing part exactly fits") << qint64(5000000000LL) << QString();
        QTest::addRow("missing part one byte too large") << qint64(4999999999LL)
                                                         << QStringLiteral("Not enough free disk space. You need at least 6.07 GB available.");
    }

    void diskWarningCountsAPartialFile()
    {
        QFETCH(qint64, present);
        QFETCH(QString, warning);
        Staged staged;
        SetupViewModelStage& stage = staged.stage;
        const SetupPresenter& model = staged.presenter;
        const qint64 full = 10000000000LL;
        stage.typicalChoice()
            .manifest(SetupViewModelStage::manifest(QStringLiteral("1"), full, 1))
            .profile(Profile{1, 5000000000LL + 1073741824LL});
        if (present > 0)
            stage.localPayload({SetupViewModel::LocalPayloadStatus::partial, present, full});
        QCOMPARE(model.selectionWarning(), warning);
    }

    void otherDownloadIsNamed_data()
    {
        QTest::addColumn<QString>("key");       // of the record
        QTest::addColumn<bool>("thisRelease");  // the record's URL is the manifest's
        QTest::addColumn<qint64>("onDisk");     // -1: no file
        QTest::addColumn<QString>("selected");  // "full", "light" or a custom URL
        QTest::addColumn<QString>("sentence");

        const QString paused = QStringLiteral("A paused download of Full was found (157.3 MB of 400 MB).");
        QTest::addRow("paused Full, Light selected") << "full" << true << qint64(157300000) << "light" << paused;
        QTest::addRow("paused Full, a custom URL typed") << "full" << true << qint64(157300000) << "https://h/x.deb" << paused;
        QTest::addRow("complete Full, Light selected") << "full" << true << qint64(400000000) << "light"
                                                        << QStringLiteral("A complete download of Full was found (400 MB of 400 MB).");
        QTest::addRow("paused Full, Full selected") << "full" << true << qint64(157300000) << "full" << QString();
        QTest::addRow("file gone") << "full" << true << qint64(-1) << "light" << QString();
        QTest::addRow("an earlier release's Full") << "full" << false << qint64(157300000) << "light" << QString();
        QTest::addRow("custom package, Full selected") << "custom" << false << qint64(1000000) << "full"
                                                        << QStringLiteral("A paused download of the custom package was found (1 MB of 400 MB).");
        QTest::addRow("custom package, its URL typed") << "custom" << false << qint64(1000000) << "RECORDED" << QString();
    }

    void otherDownloadIsNamed()
    {
        QFETCH(QString, key);
        QFETCH(bool, thisRelease);
        QFETCH(qint64, onDisk);
        QFETCH(QString, selected);
        QFETCH(QString, sentence);
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("package"));
        if (onDisk >= 0) {
            QFile partial(file);
            QVERIFY(partial.open(QIODevice::WriteOnly) && partial.resize(onDisk));
        }
        Staged staged;
        SetupViewModelStage& stage = staged.stage;
        SetupViewModel& model = staged.model;
        const SetupPresenter& presenter = staged.presenter;
        stage.typicalChoice().manifest(SetupViewModelStage::manifest(QStringLiteral("1.4.2"), 400000000, 150000000));
        const QString recordedUrl = key == u"custom" ? QStringLiteral("https://h/c/my%20package.deb")
                                    : thisRelease    ? model.manifest()->full.url.toString()
                                                     : QStringLiteral("http://127.0.0.1:9/r/Orvanta-1.4.1-full.pkg");
        const Selection chosen = selected == u"full"       ? Selection{Selection::full}
                                 : selected == u"light"    ? Selection{Selection::light}
                                 : selected == u"RECORDED" ? Selection::customWith(recordedUrl, QString())
                                                           : Selection::customWith(selected, QString());
        stage.selection(chosen);
        QSignalSpy changed(&presenter, &SetupPresenter::otherDownloadChanged);
        stage.record(ResumeState{key, recordedUrl, file, 400000000, QString(64, u'a'), std::nullopt});
        QVERIFY(changed.count() > 0);
        QCOMPARE(presenter.otherDownloadSentence(), sentence);
        // Only the choice screen names it, and only there does the model select it.
        stage.phase({SetupViewModel::Phase::downloading});
        QCOMPARE(presenter.otherDownloadSentence(), QString());
        model.selectOtherDownload();
        QCOMPARE(model.selection(), chosen);
        stage.phase({SetupViewModel::Phase::ready});

        model.selectOtherDownload();
        if (sentence.isEmpty()) {
            QCOMPARE(model.selection(), chosen);
            return;
        }
        QCOMPARE(model.selection(), key == u"full" ? Selection{Selection::full}
                                                   : Selection::customWith(recordedUrl, QString(64, u'a')));
        QCOMPARE(presenter.otherDownloadSentence(), QString());
    }

    void customFieldsKeepTheOtherText()
    {
        Staged staged;
        SetupViewModel& model = staged.model;
        staged.stage.selection(Selection{Selection::light});
        QSignalSpy warning(&staged.presenter, &SetupPresenter::selectionWarningChanged);
        model.setCustomSha256(QStringLiteral("ab"));
        QCOMPARE(model.selection(), Selection::customWith(QString(), QStringLiteral("ab")));
        model.setCustomUrl(QStringLiteral("u"));
        QCOMPARE(model.selection(), Selection::customWith(QStringLiteral("u"), QStringLiteral("ab")));
        model.setCustomUrl(QString());
        model.setCustomSha256(QString());
        QCOMPARE(model.selection(), Selection::customWith(QString(), QString())); // still custom
        QCOMPARE(warning.count(), 4);
        model.selectPackage(SetupFlowState::Full);
        QCOMPARE(model.customUrl(), QString());
        QCOMPARE(staged.presenter.selectedPackage(), SetupFlowState::Full);
        // The cards select the release's packages; a custom package is chosen by typing it.
        model.selectPackage(SetupFlowState::Custom);
        QCOMPARE(model.selection(), Selection{Selection::full});
        model.selectPackage(SetupFlowState::Light);
        QCOMPARE(staged.presenter.selectedPackage(), SetupFlowState::Light);
    }

    void logFollowsWithRowInsertsAndRemoves()
    {
        Staged staged;
        SetupViewModelStage& stage = staged.stage;
        const SetupViewModel& model = staged.model;
        InstallLogModel* log = staged.presenter.installLog();
        QAbstractItemModelTester tester(log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(log, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(log, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(log, &QAbstractItemModel::modelReset);

        for (int i = 0; i < 500; ++i)
            stage.appendLogLine(QStringLiteral("line %1").arg(i));
        QCOMPARE(log->count(), 500);
        QCOMPARE(inserted.count(), 500);
        QCOMPARE(removed.count(), 0);

        stage.appendLogLine(QStringLiteral("line 500"));
        QCOMPARE(log->count(), 500);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.last().at(1).toInt(), 0);
        QCOMPARE(inserted.last().at(1).toInt(), 499);
        QCOMPARE(log->data(log->index(0), InstallLogModel::LineRole).toString(), QStringLiteral("line 1"));
        QCOMPARE(log->data(log->index(499), InstallLogModel::LineRole).toString(), QStringLiteral("line 500"));

        // Repeated lines are still followed exactly.
        for (int i = 0; i < 3; ++i)
            stage.appendLogLine(QStringLiteral("same"));
        QCOMPARE(log->lines().mid(497), QStringList({"same", "same", "same"}));
        QCOMPARE(log->lines(), model.installLogLines());
        QCOMPARE(reset.count(), 0);
    }

    // A burst of thousands of lines from one read of the log is one insert (and one remove of
    // what it pushes out): the newest 500 lines stay, the view is never reset.
    void aBurstOfLinesIsOneInsert()
    {
        Staged staged;
        SetupViewModelStage& stage = staged.stage;
        const SetupViewModel& model = staged.model;
        InstallLogModel* log = staged.presenter.installLog();
        QAbstractItemModelTester tester(log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < 300; ++i)
            stage.appendLogLine(QStringLiteral("early %1").arg(i));
        QSignalSpy inserted(log, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(log, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(log, &QAbstractItemModel::modelReset);
        QSignalSpy linesChanged(&model, &SetupViewModel::installLogLinesChanged);

        QStringList burst;
        for (int i = 0; i < 10000; ++i)
            burst.append(QStringLiteral("Unpacking file %1").arg(i));
        stage.appendLogLines(burst);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(linesChanged.count(), 1);
        QCOMPARE(log->count(), 500);
        QCOMPARE(log->lines(), burst.mid(9500));
        QCOMPARE(model.installLogLines(), burst.mid(9500));

        // A batch that fits beside what is kept pushes out only as many as it brings.
        stage.appendLogLines({"a", "b"});
        QCOMPARE(removed.last().at(2).toInt(), 1); // rows 0 and 1
        QCOMPARE(log->lines().mid(498), QStringList({"a", "b"}));
    }

    void aNewInstallationStartsAnEmptyLog()
    {
        InstallLogModel log;
        QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy countChanged(&log, &InstallLogModel::countChanged);
        log.append({"a", "b", "c"});
        log.clear();
        QCOMPARE(log.count(), 0);
        log.clear(); // nothing to remove: no change
        log.append({});
        QCOMPARE(countChanged.count(), 2);
        log.append({"x", "y"});
        QCOMPARE(log.lines(), QStringList({"x", "y"}));
        QCOMPARE(log.data(log.index(1), InstallLogModel::LineRole).toString(), QStringLiteral("y"));
    }
};

QTEST_GUILESS_MAIN(TestSetupViewModelScreens)
#include "tst_SetupViewModelScreens.moc"
