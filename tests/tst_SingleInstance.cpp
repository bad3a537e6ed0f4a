// One program per session, on a private session bus (the test runs under dbus-run-session): the
// first launch holds the name, a second one reaches it and does not take over, and without a bus
// every launch runs.

#include "SingleInstance.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString appId = QStringLiteral("com.talvecor.OrvantaSetup");

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondLaunchActivatesTheFirst()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run this test under dbus-run-session");
        platform::SingleInstance first(appId);
        QVERIFY(first.isFirst());
        QSignalSpy activations(&first, &platform::SingleInstance::activationRequested);

        // Another process, as far as the bus can tell: a connection of its own.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second-launch"));
        {
            platform::SingleInstance second(appId, other);
            QVERIFY(!second.isFirst());
            QVERIFY(second.activateRunning());
            QCOMPARE(activations.count(), 1);
        }
        // The second one's end leaves the first one's name in place.
        platform::SingleInstance third(appId, other);
        QVERIFY(!third.isFirst());
        QDBusConnection::disconnectFromBus(other.name());
    }

    void withoutBusEveryLaunchRuns()
    {
        const QDBusConnection none =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/orvanta-test-bus"), QStringLiteral("no-bus"));
        QVERIFY(!none.isConnected());
        platform::SingleInstance instance(appId, none);
        QVERIFY(instance.isFirst());
        QVERIFY(!instance.activateRunning());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
