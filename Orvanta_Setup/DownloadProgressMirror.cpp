/*
 * Mirrors the model's phase and transfer figures into the window title and the launcher's progress
 * bar. Each connected signal leads to update, which works out both outputs afresh from the model,
 * so the order in which the signals arrive does not matter.
 */
#include "DownloadProgressMirror.h"

#include "SetupPresenter.h"

namespace {

using Phase = SetupViewModel::Phase;
const QString applicationName = QStringLiteral("Orvanta Setup");

} // namespace

DownloadProgressMirror::DownloadProgressMirror(SetupViewModel& model, platform::LauncherEntry& launcher,
                                               std::function<void(const QString&)> setTitle, QObject* parent)
    : QObject(parent), m_model(model), m_launcher(launcher), m_setTitle(std::move(setTitle))
{
    connect(&model, &SetupViewModel::phaseChanged, this, &DownloadProgressMirror::update);
    // Both figures are the share: the bytes so far and the size expected.
    const TransferFigures* transfer = &model.state().transfer();
    // These connections belong to this one figures object, so the model's state must keep the same
    // object for updates to continue.
    connect(transfer, &TransferFigures::bytesDownloadedChanged, this, &DownloadProgressMirror::update);
    connect(transfer, &TransferFigures::expectedBytesChanged, this, &DownloadProgressMirror::update);
    // The signals report later changes only; this call shows the state the model already has.
    update();
}

QString DownloadProgressMirror::windowTitle(const SetupViewModel& model)
{
    switch (model.phase().kind) {
    case Phase::downloading:
        return SetupPresenter::percentOf(SetupPresenter::downloadFraction(model.state().transfer())) + QStringLiteral(" — ") +
               applicationName;
    case Phase::paused:
        return QStringLiteral("Paused — ") + applicationName;
    default:
        return applicationName;
    }
}

std::optional<double> DownloadProgressMirror::launcherProgress(const SetupViewModel& model)
{
    const Phase::Case phase = model.phase().kind;
    // A paused download keeps its bar at the share reached, while the title drops the percentage.
    if (phase != Phase::downloading && phase != Phase::paused)
        return std::nullopt;
    return SetupPresenter::downloadFraction(model.state().transfer());
}

void DownloadProgressMirror::update()
{
    m_setTitle(windowTitle(m_model));
    m_launcher.setProgress(launcherProgress(m_model));
}
