// The program's entry point: one setup model for the life of the process, and one dark window
// that draws it.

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
        QQmlApplicationEngine engine;
        // The engine ties Qt.quit() to the application only when it loads a file itself; the
        // window is created from a component here, so "Quit" is tied by hand.
        QObject::connect(&engine, &QQmlEngine::quit, &application, &QCoreApplication::quit, Qt::QueuedConnection);
        QString errors;
        QQuickWindow* window = SetupWindow::create(engine, &m_viewModel, true, &errors, &fonts);
        if (!window) {
            qCritical("%s", qPrintable(errors));
            return 1;
        }
        platform::DesktopNotifier notifier(applicationId, applicationName);
        FlowNotifications notifications(m_viewModel, notifier, [window] { return window->isActive(); });
        platform::LauncherEntry launcher(applicationId);
        DownloadProgressMirror progress(m_viewModel, launcher, [window](const QString& title) { window->setTitle(title); });
        QObject::connect(&notifier, &platform::DesktopNotifier::activated, window, [window] { bringToFront(window); });
        QObject::connect(&instance, &platform::SingleInstance::activationRequested, window, [window] { bringToFront(window); });
        return application.exec();
    }

private:
    SetupViewModel m_viewModel;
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
