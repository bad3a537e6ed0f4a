/*
 * Turns phase changes of the model into desktop notifications. The last phase seen is kept,
 * because a message depends on the step that was left as well as the one entered. On each change
 * messageFor picks the text, if there is one, and it is sent only while the window is not active.
 */
#include "FlowNotifications.h"

namespace {

using Phase = SetupViewModel::Phase;

// A failure text can be a whole installer log: a notification shows its first line.
QString firstLine(const QString& text)
{
    constexpr qsizetype longest = 200;
    QString line = text.section(u'\n', 0, 0).trimmed();
    // The ellipsis counts towards the limit: a line of 250 characters becomes 199 plus the
    // ellipsis, 200 in all.
    if (line.size() > longest)
        line = line.left(longest - 1) + QChar(0x2026);
    return line;
}

} // namespace

FlowNotifications::FlowNotifications(SetupViewModel& model, platform::DesktopNotifier& notifier,
                                     std::function<bool()> windowIsActive, QObject* parent)
    : QObject(parent), m_model(model), m_notifier(notifier), m_windowIsActive(std::move(windowIsActive)),
      m_lastPhase(model.phase())
{
    connect(&model, &SetupViewModel::phaseChanged, this, &FlowNotifications::onPhaseChanged);
}

std::optional<FlowNotifications::Message> FlowNotifications::messageFor(const Phase& before, const Phase& after)
{
    // Reaching verified from a phase other than verifying gives no message.
    if (before.kind == Phase::verifying && after.kind == Phase::verified)
        return Message{QStringLiteral("Download verified"), QStringLiteral("Orvanta is ready to install.")};
    if (before.kind == Phase::installing && after.kind == Phase::installed)
        return Message{QStringLiteral("Orvanta is installed"), QStringLiteral("The installation has finished.")};
    if (after.kind != Phase::failed)
        return std::nullopt;
    // Only a long step that ran unattended: a failure right after a button press is on screen.
    if (before.kind == Phase::downloading || before.kind == Phase::verifying)
        return Message{QStringLiteral("The download did not finish"), firstLine(after.message)};
    if (before.kind == Phase::installing)
        return Message{QStringLiteral("The installation did not finish"), firstLine(after.message)};
    return std::nullopt;
}

void FlowNotifications::onPhaseChanged()
{
    // The new phase is stored before anything is decided, so a change that sends nothing still
    // becomes the "before" of the next one.
    const Phase before = std::exchange(m_lastPhase, m_model.phase());
    const std::optional<Message> message = messageFor(before, m_lastPhase);
    if (message && !m_windowIsActive())
        m_notifier.notify(message->summary, message->body);
}
