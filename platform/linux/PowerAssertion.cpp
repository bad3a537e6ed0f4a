#include "PowerAssertion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

struct PowerAssertion::State
{
    int fd = -1;
    bool ended = false;

    void closeHeld()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

PowerAssertion& PowerAssertion::operator=(PowerAssertion&& other) noexcept
{
    if (this != &other) {
        end();
        m_state = std::move(other.m_state);
    }
    return *this;
}

PowerAssertion::~PowerAssertion()
{
    end();
}

PowerAssertion PowerAssertion::begin(const QString& reason)
{
    PowerAssertion assertion;
    auto state = std::make_shared<State>();
    assertion.m_state = state;

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return assertion;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("Orvanta Setup") << reason << QStringLiteral("block");
    // Asynchronous: a logind that is slow to answer must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10'000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
        if (reply.isError() || !reply.value().isValid())
            return; // no logind, or not allowed: the transfer runs all the same
        // The reply owns its descriptor; keep a copy of our own for as long as we hold the lock.
        const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (state->ended) {
            ::close(fd);
            return;
        }
        state->fd = fd;
    });
    return assertion;
}

void PowerAssertion::end()
{
    if (!m_state)
        return;
    m_state->ended = true;
    m_state->closeHeld();
    m_state.reset();
}

bool PowerAssertion::isHeld() const
{
    return m_state && !m_state->ended && m_state->fd >= 0;
}

} // namespace platform
