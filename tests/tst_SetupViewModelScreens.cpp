// The texts the setup model builds for its screens from figures, the custom-field bindings, and
// the installer log's list model, which must follow the model's lines with row inserts and
// removes rather than resets.

#include "InstallLogModel.h"
#include "SetupViewModel.h"
#include "SetupViewModelStage.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using Selection = SetupViewModel::PayloadSelection;
using Profile = SetupViewModel::SystemProfile;

class TestSetupViewModelScreens : public QObject
{
    Q_OBJECT

private slots:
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
        QCOMPARE(SetupViewModel::percentOf(fraction), text);
    }

    void downloadFractionAndPercent()
    {
        SetupViewModel model;
        SetupViewModelStage stage(model);
        stage.download(500, 0, 0);
        QCOMPARE(model.downloadFraction(), 0.0);
        QCOMPARE(model.percentText(), QStringLiteral("0%"));
        stage.download(std::numeric_limits<qint64>::max(), 1, 0); // a share of billions of billions
        QCOMPARE(model.percentText(), QStringLiteral("9223372036854775807%"));
        stage.download(1050, 1000, 0);
        QCOMPARE(model.downloadFraction(), 1.05);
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
        QCOMPARE(SetupViewModel::elapsedString(now.addMSecs(-milliseconds), now), text);
    }

    void diskWarningSaturatesNearTheLimit()
    {
        SetupViewModel model;
        SetupViewModelStage stage(model);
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

    void customFieldsKeepTheOtherText()
    {
        SetupViewModel model;
        SetupViewModelStage(model).selection(Selection{Selection::light});
        QSignalSpy warning(&model, &SetupViewModel::selectionWarningChanged);
        model.setCustomSha256(QStringLiteral("ab"));
        QCOMPARE(model.selection(), Selection::customWith(QString(), QStringLiteral("ab")));
        model.setCustomUrl(QStringLiteral("u"));
        QCOMPARE(model.selection(), Selection::customWith(QStringLiteral("u"), QStringLiteral("ab")));
        model.setCustomUrl(QString());
        model.setCustomSha256(QString());
        QCOMPARE(model.selection(), Selection::customWith(QString(), QString())); // still custom
        QCOMPARE(warning.count(), 4);
        model.selectPackage(QStringLiteral("full"));
        QCOMPARE(model.customUrl(), QString());
        QCOMPARE(model.selectionKind(), QStringLiteral("full"));
    }

    void logFollowsWithRowInsertsAndRemoves()
    {
        SetupViewModel model;
        SetupViewModelStage stage(model);
        InstallLogModel* log = model.installLog();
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
        SetupViewModel model;
        SetupViewModelStage stage(model);
        InstallLogModel* log = model.installLog();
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
