#include "SetupWindow.h"

#include "DesktopFonts.h"
#include "SetupViewModel.h"

#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

namespace SetupWindow {

QQuickWindow* create(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, QString* errors, DesktopFonts* fonts)
{
    // The screens load on the engine's loader thread, beside the reading of the fonts. The main
    // thread meanwhile runs its events, so that the model's start-up, begun just before, goes on
    // with its network request instead of waiting for the window. When it has ended by the time
    // the screens are loaded, the window opens on the screen it ended in; otherwise on the loading
    // indicator.
    if (runsStartUp)
        model->requestLoad();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/OrvantaSetup/Main.qml")),
                            QQmlComponent::Asynchronous);
    if (component.isLoading()) {
        QEventLoop loading;
        QObject::connect(&component, &QQmlComponent::statusChanged, &loading, &QEventLoop::quit);
        loading.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The first screen's file loads on the loader thread while this thread builds the window around
    // it; the root view asks for it last and then finds it loaded (or waits for the rest).
    const QVariantMap screens = screenFiles();
    std::unique_ptr<QQmlComponent> firstScreen;
    if (const QString file = screens.value(model->phaseName()).toString(); !file.isEmpty())
        firstScreen = std::make_unique<QQmlComponent>(&engine, component.url().resolved(QUrl(file)), QQmlComponent::Asynchronous);
    if (fonts)
        fonts->apply();
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(model)}, {QStringLiteral("screenFiles"), screens}});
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
    // later screens use is loaded in the background, and a started program asks the package
    // database which version is installed. Frames may be reported from the render thread: the
    // check runs on the window's own.
    auto* watch = new QObject(window);
    QObject::connect(window, &QQuickWindow::frameSwapped, watch, [window, watch, model, runsStartUp] {
        if (!window->property("showsFirstScreen").toBool())
            return;
        watch->deleteLater();
        QMetaObject::invokeMethod(window, "warmUpControls");
        if (runsStartUp)
            model->requestInstalledVersion();
    }, Qt::QueuedConnection);
    return window;
}

QVariantMap screenFiles()
{
    return {
        {QStringLiteral("loading"), QStringLiteral("LoadingView.qml")},
        {QStringLiteral("ready"), QStringLiteral("ReadyView.qml")},
        {QStringLiteral("downloading"), QStringLiteral("DownloadingView.qml")},
        {QStringLiteral("paused"), QStringLiteral("PausedView.qml")},
        {QStringLiteral("verifying"), QStringLiteral("VerifyingView.qml")},
        {QStringLiteral("verified"), QStringLiteral("VerifiedView.qml")},
        {QStringLiteral("installing"), QStringLiteral("InstallingView.qml")},
        {QStringLiteral("installed"), QStringLiteral("InstalledView.qml")},
        {QStringLiteral("onlineModelSetup"), QStringLiteral("ModelSourceView.qml")},
        {QStringLiteral("failed"), QStringLiteral("FailedView.qml")},
    };
}

} // namespace SetupWindow
