#include "SetupWindow.h"

#include "DesktopFonts.h"
#include "SetupPresenter.h"
#include "SetupViewModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

namespace SetupWindow {

namespace {

// The window around the loaded root component, or nullptr with the component's errors.
QQuickWindow* build(QQmlEngine& engine, QQmlComponent& component, SetupViewModel* model, bool runsStartUp,
                    DesktopFonts* fonts, QString* errors)
{
    // The first screen's file loads on the loader thread while this thread builds the window around
    // it; the root view asks for it last and then finds it loaded (or waits for the rest).
    const QVariantList screens = screenFiles();
    // What the screens show of the model; it goes with the window.
    auto* presenter = new SetupPresenter(model->state(), &engine);
    std::unique_ptr<QQmlComponent> firstScreen;
    if (const QString file = screenFile(presenter->phase()); !file.isEmpty())
        firstScreen = std::make_unique<QQmlComponent>(&engine, component.url().resolved(QUrl(file)), QQmlComponent::Asynchronous);
    if (fonts)
        fonts->apply();
    QObject* root = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)},
                                                           {QStringLiteral("presenter"), QVariant::fromValue(presenter)},
                                                           {QStringLiteral("screenFiles"), screens}});
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        *errors = component.errorString();
        delete root;
        delete presenter;
        return nullptr;
    }
    presenter->setParent(window);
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

} // namespace

void open(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, Opened opened, DesktopFonts* fonts)
{
    // The screens load on the engine's loader thread, beside the reading of the fonts, while the
    // main thread goes on with its events: the model's start-up, begun just before, goes on with
    // its network request instead of waiting for the window. When it has ended by the time the
    // screens are loaded, the window opens on the screen it ended in; otherwise on the loading
    // indicator.
    if (runsStartUp)
        model->requestLoad();
    auto* component = new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/qt/qml/OrvantaSetup/Main.qml")),
                                        QQmlComponent::Asynchronous, &engine);
    auto finish = [&engine, component, model, runsStartUp, fonts, opened = std::move(opened)] {
        QString errors;
        QQuickWindow* window = build(engine, *component, model, runsStartUp, fonts, &errors);
        component->deleteLater();
        opened(window, errors);
    };
    if (!component->isLoading()) {
        finish();
        return;
    }
    QObject::connect(component, &QQmlComponent::statusChanged, component,
                     [component, finish = std::move(finish)](QQmlComponent::Status status) {
        if (status == QQmlComponent::Loading)
            return;
        QObject::disconnect(component, &QQmlComponent::statusChanged, component, nullptr);
        finish();
    });
}

QString screenFile(SetupFlowState::PhaseKind phase)
{
    switch (phase) {
    case SetupFlowState::Loading: return QStringLiteral("LoadingView.qml");
    case SetupFlowState::Ready: return QStringLiteral("ReadyView.qml");
    case SetupFlowState::Downloading: return QStringLiteral("DownloadingView.qml");
    case SetupFlowState::Paused: return QStringLiteral("PausedView.qml");
    case SetupFlowState::Verifying: return QStringLiteral("VerifyingView.qml");
    case SetupFlowState::Verified: return QStringLiteral("VerifiedView.qml");
    case SetupFlowState::Installing: return QStringLiteral("InstallingView.qml");
    case SetupFlowState::Installed: return QStringLiteral("InstalledView.qml");
    case SetupFlowState::OnlineModelSetup: return QStringLiteral("ModelSourceView.qml");
    case SetupFlowState::Failed: return QStringLiteral("FailedView.qml");
    }
    return {};
}

QVariantList screenFiles()
{
    QVariantList files;
    for (int phase = SetupFlowState::Loading; phase <= SetupFlowState::Failed; ++phase)
        files.append(screenFile(static_cast<SetupFlowState::PhaseKind>(phase)));
    return files;
}

} // namespace SetupWindow
