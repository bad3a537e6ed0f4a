#include "SetupWindow.h"

#include "SetupViewModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace SetupWindow {

void useStyle()
{
    // Fusion draws well in the dark; the palette itself is set on the window (the controls of
    // this Qt version ignore the application palette).
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
}

QQuickWindow* create(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, QString* errors)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/OrvantaSetup/Main.qml")));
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
    return window;
}

} // namespace SetupWindow
