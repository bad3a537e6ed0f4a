#pragma once
// The progress bar on the program's task-bar or dock entry, through the Unity launcher-entry
// signal that docks and task bars (Ubuntu Dock, Plasma, Dash to Dock) listen for on the session
// bus. A signal with nobody listening is simply not received: without such a desktop, or without
// a bus, nothing happens. Main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace platform {

class LauncherEntry : public QObject
{
    Q_OBJECT
public:
    // `desktopFileId`: the desktop entry's name without ".desktop".
    explicit LauncherEntry(QString desktopFileId, QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // A fraction from 0 to 1 shows the bar; nothing hides it. Repeats of the shown value send nothing.
    void setProgress(std::optional<double> fraction);

private:
    QString m_appUri;
    QDBusConnection m_bus;
    std::optional<double> m_shown;
    bool m_sentOnce = false;
};

} // namespace platform
