/*
 * Lets one process per bus hold the application id as a D-Bus name, and later launches wake it.
 * The constructor exports the object and then claims the name; a launch that finds it taken clears
 * m_first. Its activateRunning() call reaches the holder's Activate() slot, which emits
 * activationRequested().
 */
#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace platform {

SingleInstance::SingleInstance(QString applicationId, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_applicationId(std::move(applicationId)), m_bus(std::move(bus))
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return;
    // The object first, so that a launch that sees the name can already reach it.
    if (!m_bus.registerObject(objectPath(m_applicationId), this, QDBusConnection::ExportAllSlots))
        return;
    const auto reply = m_bus.interface()->registerService(m_applicationId, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService a taken name is refused at once; an invalid reply leaves m_first as it
    // was.
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        m_first = false;
        m_bus.unregisterObject(objectPath(m_applicationId));
    }
}

SingleInstance::~SingleInstance()
{
    if (m_first && m_bus.isConnected()) {
        m_bus.unregisterObject(objectPath(m_applicationId));
        m_bus.unregisterService(m_applicationId);
    }
}

QString SingleInstance::objectPath(const QString& applicationId)
{
    // "org.example.my-app" becomes "/org/example/my_app", since D-Bus paths do not allow dots or
    // hyphens.
    QString path = u'/' + applicationId;
    path.replace(u'.', u'/').replace(u'-', u'_');
    return path;
}

bool SingleInstance::activateRunning() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_applicationId, objectPath(m_applicationId),
                                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    // Waits up to five seconds while events are still processed; an error or timeout gives false.
    return m_bus.call(call, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Activate(const QVariantMap&)
{
    emit activationRequested();
}

} // namespace platform
