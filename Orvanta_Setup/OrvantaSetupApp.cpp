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
