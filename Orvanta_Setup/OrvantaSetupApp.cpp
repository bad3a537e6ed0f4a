// The program's entry point: one setup model for the life of the process, and one dark window
// that draws it.

#include "BackgroundWork.h"
#include "BuildConstants.h"
#include "DesktopFonts.h"
#include "DesktopNotifier.h"
#include "DownloadProgressMirror.h"
#include "FlowNotifications.h"
#include "LauncherEntry.h"
#include "SetupViewModel.h"
#include "SetupWindow.h"
#include "SingleInstance.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaSetupPlugin)

namespace {

const QString applicationId = QStringLiteral(ORVANTA_APP_ID);
const QString applicationName = QStringLiteral("Orvanta Setup");
// Background tasks check for the stop between chunks or passes, well under this.
constexpr std::chrono::milliseconds backgroundJoinLimit{1000};

void bringToFront(QQuickWindow* window)
{
    window->show();
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
}

// Owns the model; nothing else creates one.
class OrvantaSetupApp
{
public:
    int run(QGuiApplication& application, platform::SingleInstance& instance, DesktopFonts& fonts)
    {
        // The engine ties Qt.quit() to the application only when it loads a file itself; the
        // window is created from a component here, so "Quit" is tied by hand.
        QObject::connect(&m_engine, &QQmlEngine::quit, &application, &QCoreApplication::quit, Qt::QueuedConnection);
        // The window opens while the event loop runs (the screens load on the engine's thread).
        SetupWindow::open(m_engine, &m_viewModel, true, [this, &instance](QQuickWindow* window, const QString& errors) {
            if (!window) {
                qCritical("%s", qPrintable(errors));
                QCoreApplication::exit(1);
                return;
            }
            connectWindow(window, instance);
        }, &fonts);
        const int status = application.exec();
        // Quitting asked every background task to stop; they end before anything they report to
        // (the model, the window) is destroyed. The next start verifies again or follows the
        // installation the administrator's job still carries out.
        return platform::BackgroundWork::joinBeforeExit(status, backgroundJoinLimit);
    }

private:
    void connectWindow(QQuickWindow* window, platform::SingleInstance& instance)
    {
        m_notifier = std::make_unique<platform::DesktopNotifier>(applicationId, applicationName);
        m_notifications = std::make_unique<FlowNotifications>(m_viewModel, *m_notifier,
                                                              [window] { return window->isActive(); });
        m_launcher = std::make_unique<platform::LauncherEntry>(applicationId);
        m_progress = std::make_unique<DownloadProgressMirror>(m_viewModel, *m_launcher,
                                                              [window](const QString& title) { window->setTitle(title); });
        QObject::connect(m_notifier.get(), &platform::DesktopNotifier::activated, window, [window] { bringToFront(window); });
        QObject::connect(&instance, &platform::SingleInstance::activationRequested, window, [window] { bringToFront(window); });
    }

    // Destroyed in reverse: what follows the window and the model first, the model last.
    SetupViewModel m_viewModel;
    QQmlApplicationEngine m_engine;
    std::unique_ptr<platform::DesktopNotifier> m_notifier;
    std::unique_ptr<FlowNotifications> m_notifications;
    std::unique_ptr<platform::LauncherEntry> m_launcher;
    std::unique_ptr<DownloadProgressMirror> m_progress;
};

} // namespace

int main(int argc, char* argv[])
{
    // First: the font configuration is read while the application object is created.
    DesktopFonts fonts;
    QGuiApplication application(argc, argv);
    fonts.start();
    QGuiApplication::setApplicationName(QStringLiteral("orvanta-setup"));
    QGuiApplication::setApplicationDisplayName(applicationName);
    // One id for the desktop entry, the Wayland app id, the icon and the bus name.
    QGuiApplication::setDesktopFileName(applicationId);
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(applicationId, QIcon(QStringLiteral(":/resources/orvanta-setup.svg"))));

    // A second launch shows the running window: two models would fight over the download.
    platform::SingleInstance instance(applicationId);
    if (!instance.isFirst())
        return instance.activateRunning() ? 0 : 1;
    OrvantaSetupApp app;
    return app.run(application, instance, fonts);
}
