// Which ends of the long steps reach the desktop's notifications, against a private session bus
// (the test runs under dbus-run-session) with a stand-in notification service that records them.

#include "FlowNotifications.h"
#include "NotificationRecorder.h"
#include "SetupViewModelStage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using Phase = SetupViewModel::Phase;

namespace {

// Checks which phase changes of a SetupViewModel lead to a desktop notification, and with what
// text. A SetupViewModelStage puts the model into a phase directly; FlowNotifications follows the
// model and passes its text to a DesktopNotifier, and a recorder on the bus collects the result.
// The starting phase is set before FlowNotifications is built, so that the change under test is
// the one it sees. Whether the window is active comes from a callback, which lets a case decide it
// without a window.
const QString appId = QStringLiteral("com.talvecor.OrvantaSetup");

// The default environment with the manifest address moved to the loopback interface, so that
// loading it would not ask an outside server.
SetupViewModel::Environment offline()
{
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:9/download/Orvanta-manifest.json"));
    return environment;
}

} // namespace

class TestFlowNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run this test under dbus-run-session");
        // Needs the connected bus checked above. A service already holding the name would get the
        // notifications in the recorder's place.
        QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")),
                 "a notification service already runs on this bus; the test needs a private one");
    }

    void sentWhenAStepEndsWhileTheWindowIsInactive_data()
    {
        QTest::addColumn<Phase>("before");
        QTest::addColumn<Phase>("after");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<QString>("summary"); // "" when nothing is sent
        QTest::addColumn<QString>("body");

        // Two lines, because the row that uses it expects the text before the line break as the
        // body, without the dpkg line.
        const Phase installFailure = Phase::failedWith(QStringLiteral("Installation failed: the system installer stopped with status 1.\n"
                                                                      "dpkg: error processing archive"));
        const Phase downloadFailure = Phase::failedWith(QStringLiteral("Download failed: curl: (56) Recv failure"));
        QTest::addRow("verified, inactive") << Phase{Phase::verifying} << Phase{Phase::verified} << false
                                            << "Download verified" << "Orvanta is ready to install.";
        QTest::addRow("verified, active") << Phase{Phase::verifying} << Phase{Phase::verified} << true << "" << "";
        QTest::addRow("installed, inactive") << Phase{Phase::installing} << Phase{Phase::installed} << false
                                             << "Orvanta is installed" << "The installation has finished.";
        QTest::addRow("installed, active") << Phase{Phase::installing} << Phase{Phase::installed} << true << "" << "";
        QTest::addRow("installation failed, inactive: its first line")
            << Phase{Phase::installing} << installFailure << false << "The installation did not finish"
            << "Installation failed: the system installer stopped with status 1.";
        QTest::addRow("installation failed, active") << Phase{Phase::installing} << installFailure << true << "" << "";
        QTest::addRow("download failed, inactive") << Phase{Phase::downloading} << downloadFailure << false
                                                   << "The download did not finish" << "Download failed: curl: (56) Recv failure";
        // A failure while verifying is expected to read like one while downloading, with the same
        // title.
        QTest::addRow("checksum failed, inactive") << Phase{Phase::verifying} << downloadFailure << false
                                                   << "The download did not finish" << "Download failed: curl: (56) Recv failure";
        // The phase before is ready, not a running step, so the failure is not announced even
        // though the window is inactive.
        QTest::addRow("failed right after a button press") << Phase{Phase::ready} << downloadFailure << false << "" << "";
        QTest::addRow("paused") << Phase{Phase::downloading} << Phase{Phase::paused} << false << "" << "";
        QTest::addRow("verifying begins") << Phase{Phase::downloading} << Phase{Phase::verifying} << false << "" << "";
        // The phase after is the same as in the inactive installed row above; the phase before
        // alone decides between a notification and none.
        QTest::addRow("installed screen again after the form") << Phase{Phase::onlineModelSetup} << Phase{Phase::installed}
                                                               << false << "" << "";
    }

    void sentWhenAStepEndsWhileTheWindowIsInactive()
    {
        QFETCH(Phase, before);
        QFETCH(Phase, after);
        QFETCH(bool, windowActive);
        QFETCH(QString, summary);
        QFETCH(QString, body);

        NotificationRecorder recorder(QStringLiteral("recorder-%1").arg(QTest::currentDataTag()));
        QVERIFY(recorder.start());
        // Locals are destroyed in reverse order, so notifications goes before the notifier and the
        // model it was given, and the stage outlives the model.
        SetupViewModelStage stage;
        SetupViewModel model(stage.environment(offline()));
        stage.typicalChoice().phase(before);
        platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"));
        FlowNotifications notifications(model, notifier, [windowActive] { return windowActive; });
        stage.phase(after);
        if (summary.isEmpty()) {
            // There is no event to wait for when nothing is sent, so the loop runs for 300 ms and
            // the count must still be zero.
            QTest::qWait(300);
            QCOMPARE(recorder.received.size(), 0);
            return;
        }
        QTRY_COMPARE(recorder.received.size(), 1);
        QCOMPARE(recorder.received.first().summary, summary);
        QCOMPARE(recorder.received.first().body, body);
        QCOMPARE(recorder.received.first().hints.value(QStringLiteral("desktop-entry")).toString(), appId);
    }

    void nothingWithoutAServiceAndSentOnceOneAppears()
    {
        SetupViewModelStage stage;
        SetupViewModel model(stage.environment(offline()));
        stage.typicalChoice().phase({Phase::verifying});
        platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"));
        FlowNotifications notifications(model, notifier, [] { return false; });
        stage.phase({Phase::verified});
        QTest::qWait(300);

        NotificationRecorder recorder(QStringLiteral("late-recorder"));
        QVERIFY(recorder.start());
        // The same objects carry on after the unanswered attempt. The single record is the
        // installed one, so the earlier verified text was dropped, not kept for later.
        stage.phase({Phase::installing}).phase({Phase::installed});
        QTRY_COMPARE(recorder.received.size(), 1);
        QCOMPARE(recorder.received.first().summary, QStringLiteral("Orvanta is installed"));
        // The poll above ends at the first notification; the extra 200 ms give a second one time
        // to show up.
        QTest::qWait(200);
        QCOMPARE(recorder.received.size(), 1);
    }
};

QTEST_MAIN(TestFlowNotifications)
#include "tst_FlowNotifications.moc"
