#include "SetupWindow.h"

#include "DesktopFonts.h"
#include "SetupViewModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace SetupWindow {

QQuickWindow* create(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, QString* errors, DesktopFonts* fonts)
{
    // Loading the screens runs on the engine's loader thread, beside the reading of the fonts.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/OrvantaSetup/Main.qml")));
    if (fonts)
        fonts->apply();
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(model)}, {QStringLiteral("runsStartUp"), runsStartUp}});
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        if (errors)
            *errors = component.errorString();
        delete root;
        return nullptr;
    }
    // The engine owns the window, so it goes when the engine goes.
    static_cast<QObject*>(window)->setParent(&engine);
    // Once the first screen past the loading indicator has been drawn, the controls library the
    // later screens use is loaded in the background. Frames may be reported from the render
    // thread: the check runs on the window's own.
    auto* watch = new QObject(window);
    QObject::connect(window, &QQuickWindow::frameSwapped, watch, [window, watch] {
        if (!window->property("showsFirstScreen").toBool())
            return;
        watch->deleteLater();
        QMetaObject::invokeMethod(window, "warmUpControls");
    }, Qt::QueuedConnection);
    return window;
}

} // namespace SetupWindow
