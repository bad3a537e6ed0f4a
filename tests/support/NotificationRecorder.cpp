/*
 * Registers an object on a named session bus connection, answers the notification calls through
 * its exported slots and keeps the arguments of each Notify call. sendActionInvoked plays the
 * user's click by emitting the signal from the same object path.
 */
#include "NotificationRecorder.h"

#include <QDBusMessage>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationRecorder::NotificationRecorder(const QString& connectionName)
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
}

NotificationRecorder::~NotificationRecorder()
{
    stop();
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool NotificationRecorder::start()
{
    // The object goes first, so a client that sees the service name appear can already call it.
    return m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(service);
}

void NotificationRecorder::stop()
{
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
}

void NotificationRecorder::sendActionInvoked(uint id, const QString& action)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
    signal << id << action;
    m_bus.send(signal);
}

uint NotificationRecorder::Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                                  const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
{
    received.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
    // A replacement keeps its id and uses up no number: two new notifications get 41 and 42, and
    // one that replaces 41 gets 41 again.
    return replacesId != 0 ? replacesId : m_nextId++;
}

QStringList NotificationRecorder::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("actions")};
}

void NotificationRecorder::CloseNotification(uint)
{
}
