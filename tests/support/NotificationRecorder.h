#pragma once
// A stand-in for the desktop's notification service (the freedesktop interface) on its own
// connection to the session bus, recording every notification it receives. For tests that run
// under a private dbus-run-session.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

struct ReceivedNotification
{
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

class NotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationRecorder(const QString& connectionName);
    // Also when a check failed halfway: the next test registers its own.
    ~NotificationRecorder() override;

    // Takes the service's name on the bus; false when another service holds it.
    bool start();
    void stop();
    void sendActionInvoked(uint id, const QString& action);

    QList<ReceivedNotification> received;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    QDBusConnection m_bus;
    uint m_nextId = 41;
};
