#pragma once
// Tells a user who looks elsewhere that a long step has ended: the download is verified, the
// installation has ended, or either has failed. Nothing while the window is active (the screen
// says it already), nothing for steps the user has just started themselves. Follows the model's
// phase from construction on; main thread.

#include "DesktopNotifier.h"
#include "SetupViewModel.h"

#include <QObject>
#include <functional>
#include <optional>

class FlowNotifications : public QObject
{
    Q_OBJECT
public:
    struct Message
    {
        QString summary;
        QString body;
        bool operator==(const Message&) const = default;
    };

    FlowNotifications(SetupViewModel& model, platform::DesktopNotifier& notifier, std::function<bool()> windowIsActive,
                      QObject* parent = nullptr);

    // The news in a change of phase from `before` to `after`, if there is any.
    static std::optional<Message> messageFor(const SetupViewModel::Phase& before, const SetupViewModel::Phase& after);

private:
    void onPhaseChanged();

    SetupViewModel& m_model;
    platform::DesktopNotifier& m_notifier;
    std::function<bool()> m_windowIsActive;
    SetupViewModel::Phase m_lastPhase;
};
