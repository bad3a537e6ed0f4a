#pragma once
// Desktop notifications (on Linux the freedesktop Notifications service on the session bus).
// notify() returns at once: the request goes out asynchronously and its answer is handled by the
// event loop. Where there is no session bus or no notification service, nothing is shown and
// nothing is reported. Main thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace platform {

class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // `applicationId` names the desktop entry and the icon (the desktop uses both to show whose
    // notification it is); `applicationName` is the name shown with it.
    DesktopNotifier(QString applicationId, QString applicationName, QObject* parent = nullptr);
    DesktopNotifier(QString applicationId, QString applicationName, QDBusConnection bus, QObject* parent = nullptr);

    // Shows a notification. It replaces the one shown before, if the desktop still shows it, so
    // a user who comes back finds only the latest news. May be called any number of times; while
    // the service has not answered the request before, only the latest call waits to be sent.
    void notify(const QString& summary, const QString& body);

signals:
    // The user clicked the latest notification: the caller brings its window to the front.
    void activated();

private slots:
    void onActionInvoked(uint id, const QString& action);

private:

    QString m_applicationId;
    QString m_applicationName;
    QDBusConnection m_bus;
    uint m_lastId = 0;
    bool m_awaitingAnswer = false;
    std::optional<std::pair<QString, QString>> m_waiting; // summary and body
};

} // namespace platform
