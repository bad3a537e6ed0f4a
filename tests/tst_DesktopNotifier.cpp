// The notifier against a private session bus (the test runs under dbus-run-session) and a
// stand-in notification service on its own bus connection, which records what it receives.

#include "DesktopNotifier.h"
#include "NotificationRecorder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// Each case builds a DesktopNotifier, asks it for notifications and compares what a recorder on
// the session bus collected. initTestCase must find the service name free, because the recorder
// from startRecorder stands in for that service. Answers and signals travel over the bus, so a
// case polls with QTRY_COMPARE for what must arrive and waits a fixed time where nothing may. The
// literal 41 is the id that the recorder is expected to give in answer to the first request.
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString appId = QStringLiteral("com.talvecor.OrvantaSetup");
using Received = ReceivedNotification;

} // namespace

class tst_DesktopNotifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sendsWhatTheDesktopNeeds();
    void laterNotificationReplacesTheEarlierOne();
    void clickOnOwnNotificationActivates_data();
    void clickOnOwnNotificationActivates();
    void quietWithoutServiceAndUsableWhenItAppears();
    void quietWithoutBus();

private:
    // Null when the recorder cannot start, so callers check the pointer with QVERIFY before they
    // use it.
    std::unique_ptr<NotificationRecorder> startRecorder();
    // QtTest runs the cases on one object, so the count carries over and no two recorders here
    // share a name: recorder-1, then recorder-2.
    int m_recorders = 0;
};

void tst_DesktopNotifier::initTestCase()
{
    // This comes first because interface() gives a null pointer when the bus is not connected. A
    // failure in initTestCase keeps the other cases from running.
    if (!QDBusConnection::sessionBus().isConnected())
        QFAIL("no session bus: run this test under dbus-run-session");
    QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(service),
             "a notification service already runs on this bus; the test needs a private one");
}

std::unique_ptr<NotificationRecorder> tst_DesktopNotifier::startRecorder()
{
    auto recorder = std::make_unique<NotificationRecorder>(QStringLiteral("recorder-%1").arg(++m_recorders));
    if (!recorder->start())
        return nullptr;
    return recorder;
}

void tst_DesktopNotifier::sendsWhatTheDesktopNeeds()
{
    auto recorder = startRecorder();
    QVERIFY(recorder);
    platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"));
    notifier.notify(QStringLiteral("Download verified"), QStringLiteral("Orvanta is ready to install."));
    // Polling runs the event loop until the request is in. On a timeout the macro returns from the
    // case, so first() is not called on an empty list.
    QTRY_COMPARE(recorder->received.size(), 1);
    const Received& got = recorder->received.first();
    QCOMPARE(got.appName, QStringLiteral("Orvanta Setup"));
    // Zero asks for a new notification; there is no earlier id to replace yet.
    QCOMPARE(got.replacesId, 0u);
    QCOMPARE(got.icon, appId);
    QCOMPARE(got.summary, QStringLiteral("Download verified"));
    QCOMPARE(got.body, QStringLiteral("Orvanta is ready to install."));
    QCOMPARE(got.hints.value(QStringLiteral("desktop-entry")).toString(), appId);
    QVERIFY(got.actions.contains(QStringLiteral("default")));
    QCOMPARE(got.timeout, -1);
}

void tst_DesktopNotifier::laterNotificationReplacesTheEarlierOne()
{
    auto recorder = startRecorder();
    QVERIFY(recorder);
    platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"));
    // Asked for at once after the first: the second waits for the first's id and replaces it.
    notifier.notify(QStringLiteral("Download verified"), QString());
    // This text is overwritten by the next call while it waits for the first answer, so three
    // calls give two requests.
    notifier.notify(QStringLiteral("Verification failed"), QString());
    notifier.notify(QStringLiteral("Orvanta is installed"), QString());
    QTRY_COMPARE(recorder->received.size(), 2);
    QCOMPARE(recorder->received.at(1).summary, QStringLiteral("Orvanta is installed")); // only the latest waited
    QCOMPARE(recorder->received.at(1).replacesId, 41u);
}

void tst_DesktopNotifier::clickOnOwnNotificationActivates_data()
{
    QTest::addColumn<bool>("ownId");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("activations");
    QTest::addRow("own notification clicked") << true << QStringLiteral("default") << 1;
    QTest::addRow("another program's notification") << false << QStringLiteral("default") << 0;
    QTest::addRow("another action") << true << QStringLiteral("snooze") << 0;
}

void tst_DesktopNotifier::clickOnOwnNotificationActivates()
{
    QFETCH(bool, ownId);
    QFETCH(QString, action);
    QFETCH(int, activations);
    auto recorder = startRecorder();
    QVERIFY(recorder);
    platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"));
    QSignalSpy activated(&notifier, &platform::DesktopNotifier::activated);
    notifier.notify(QStringLiteral("Download verified"), QString());
    // The second request is what shows that the notifier knows id 41. After a single request, the
    // click below could arrive before the id.
    notifier.notify(QStringLiteral("Orvanta is installed"), QString());
    // The second request leaves only once the answer with the id is in.
    QTRY_COMPARE(recorder->received.size(), 2);
    recorder->sendActionInvoked(ownId ? 41u : 7u, action);
    // Signals arrive in order: once a click that counts has been handled, so has the one before.
    recorder->sendActionInvoked(41u, QStringLiteral("default"));
    // The closing click adds one to the row's figure: 1 + 1 = 2 for the notifier's own click, 0 +
    // 1 = 1 for the two that must be ignored.
    QTRY_COMPARE(activated.size(), activations + 1);
    QCOMPARE(activated.size(), activations + 1);
}

void tst_DesktopNotifier::quietWithoutServiceAndUsableWhenItAppears()
{
    // Any warning logged during this case fails it, which is how quiet is tested.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"));
    notifier.notify(QStringLiteral("Download verified"), QString());
    QTest::qWait(300); // the error answer arrives and is dropped

    auto recorder = startRecorder();
    QVERIFY(recorder);
    notifier.notify(QStringLiteral("Orvanta is installed"), QString());
    // One request, not two: the text from before the service appeared must not be sent late.
    QTRY_COMPARE(recorder->received.size(), 1);
    QCOMPARE(recorder->received.first().summary, QStringLiteral("Orvanta is installed"));
    QCOMPARE(recorder->received.first().replacesId, 0u); // the failed one left no id behind
}

void tst_DesktopNotifier::quietWithoutBus()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // The socket path does not exist, so connecting fails. A connection name of its own keeps this
    // apart from the shared session bus connection.
    const QDBusConnection noBus =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/orvanta-test-bus"), QStringLiteral("no-bus"));
    QVERIFY(!noBus.isConnected());
    auto recorder = startRecorder(); // a service on the real bus must not hear from it either
    QVERIFY(recorder);
    platform::DesktopNotifier notifier(appId, QStringLiteral("Orvanta Setup"), noBus);
    notifier.notify(QStringLiteral("Download verified"), QString());
    QTest::qWait(300);
    QCOMPARE(recorder->received.size(), 0);
}

QTEST_GUILESS_MAIN(tst_DesktopNotifier)
#include "tst_DesktopNotifier.moc"
