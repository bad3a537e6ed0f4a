// The program's entry point: one setup model for the life of the process, and one dark window
// that draws it.

#include "SetupViewModel.h"
#include "SetupWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(OrvantaSetupPlugin)

namespace {

// Owns the model; nothing else creates one.
class OrvantaSetupApp
{
public:
    int run(QGuiApplication& application)
    {
        SetupWindow::useStyle();
        QQmlApplicationEngine engine;
        // The engine ties Qt.quit() to the application only when it loads a file itself; the
        // window is created from a component here, so "Quit" is tied by hand.
        QObject::connect(&engine, &QQmlEngine::quit, &application, &QCoreApplication::quit, Qt::QueuedConnection);
        QString errors;
        if (!SetupWindow::create(engine, &m_viewModel, true, &errors)) {
            qCritical("%s", qPrintable(errors));
            return 1;
        }
        return application.exec();
    }

private:
    SetupViewModel m_viewModel;
};

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("orvanta-setup"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvanta Setup"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanta-setup"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/pictograms/brain.head.profile.svg")));
    OrvantaSetupApp app;
    return app.run(application);
}
