#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace platform {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");
constexpr int callTimeoutMilliseconds = 10'000;

} // namespace

DesktopNotifier::DesktopNotifier(QString applicationId, QString applicationName, QObject* parent)
    : DesktopNotifier(std::move(applicationId), std::move(applicationName), QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifier::DesktopNotifier(QString applicationId, QString applicationName, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_applicationId(std::move(applicationId))
    , m_applicationName(std::move(applicationName))
    , m_bus(std::move(bus))
{
    if (m_bus.isConnected())
        m_bus.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"),
                      this, SLOT(onActionInvoked(uint, QString)));
}

void DesktopNotifier::notify(const QString& summary, const QString& body)
{
    if (!m_bus.isConnected())
        return;
    // The id to replace arrives with the answer to the request before: a notification asked for
    // meanwhile waits for it (only the latest one), or it would stand beside the earlier one.
    if (m_awaitingAnswer) {
        m_waiting = std::pair(summary, body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath,
                                                       notificationsInterface, QStringLiteral("Notify"));
    const QStringList actions{defaultAction, QStringLiteral("Show")};
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_applicationId);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)); // normal
    call << m_applicationName << m_lastId << m_applicationId << summary << body << actions << hints
         << qint32(-1); // the desktop's own display time
    // Asynchronous: a notification service that is slow to answer must not hold up the window,
    // and one that is missing answers with an error that is nobody's business.
    m_awaitingAnswer = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (!reply.isError())
            m_lastId = reply.value();
        m_awaitingAnswer = false;
        if (const auto waiting = std::exchange(m_waiting, std::nullopt))
            notify(waiting->first, waiting->second);
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    // The signal goes to every client of the service: only our own latest notification counts.
    if (id != 0 && id == m_lastId && action == defaultAction)
        emit activated();
}

} // namespace platform
