#pragma once
// The download's progress where the user sees it without the window in front: the window title
// and the progress bar of the task-bar entry. Follows the model from construction on; main thread.

#include "LauncherEntry.h"
#include "SetupViewModel.h"

#include <QObject>
#include <functional>
#include <optional>

class DownloadProgressMirror : public QObject
{
    Q_OBJECT
public:
    DownloadProgressMirror(SetupViewModel& model, platform::LauncherEntry& launcher, std::function<void(const QString&)> setTitle,
                           QObject* parent = nullptr);

    // "Orvanta Setup", with the percentage in front while downloading and "Paused" while paused.
    static QString windowTitle(const SetupViewModel& model);
    // The bar while a download runs or is paused; none otherwise.
    static std::optional<double> launcherProgress(const SetupViewModel& model);

private:
    void update();

    SetupViewModel& m_model;
    platform::LauncherEntry& m_launcher;
    std::function<void(const QString&)> m_setTitle;
};
