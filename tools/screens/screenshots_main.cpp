// Renders every screen in representative states to PNG files, offscreen, without a display:
//   orvanta-screenshots OUTDIR [WIDTHxHEIGHT ...]
// Each scene is drawn at every size given (default 560x460 and 900x700); a screen that needs more
// room makes the window larger, as it would on a desktop, and the picture shows that size.

#include "DesktopFonts.h"
#include "OnlineModelSetupView.h"
#include "Scenes.h"
#include "OpenedWindow.h"
#include "SetupWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// A statically linked QML plugin has to be named like this, or the linker may leave it out and the
// engine will not find its types. It stays outside the namespace below because the macro declares
// a function that the plugin defines.
Q_IMPORT_QML_PLUGIN(OrvantaSetupPlugin)

namespace {

// Runs the event loop until the time is up, so that layout, bindings and network answers arrive.
// processEvents() may return early when nothing is pending, so the clock decides when to stop, not
// the number of passes.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

SetupViewModel::Environment offlineEnvironment()
{
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    // Port 9 on this computer stands in the way of any real manifest download, so pictures do not
    // depend on the network or on the current release.
    environment.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:9/download/Orvanta-manifest.json"));
    return environment;
}

} // namespace

// Returns 2 for missing arguments and 1 if anything went wrong. A window that cannot be opened
// ends the run at once; a missing group or form, or a picture that cannot be saved, is counted and
// the run goes on.
int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    DesktopFonts fonts;
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvanta Setup"));
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: orvanta-screenshots OUTDIR [WIDTHxHEIGHT ...]\n");
        return 2;
    }
    const QString outdir = arguments.at(1);
    QList<QSize> sizes;
    for (const QString& given : arguments.mid(2)) {
        // "560x460" gives 560 and 460. An argument without exactly two parts is passed over, and
        // if none is left the default sizes apply.
        const QStringList parts = given.split(u'x');
        if (parts.size() == 2)
            sizes.append(QSize(parts[0].toInt(), parts[1].toInt()));
    }
    if (sizes.isEmpty())
        sizes = {QSize(560, 460), QSize(900, 700)};
    QDir().mkpath(outdir);

    // Lives until main returns, then removes the package files that scenes wrote into it.
    QTemporaryDir scratch;
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    // A scale factor of 2 gives "@2x", so runs at different scales can share a folder without
    // overwriting each other.
    const QString suffix = scale.isEmpty() || scale == u"1" ? QString() : QStringLiteral("@") + scale + u'x';
    int failures = 0;
    for (const Scene& scene : allScenes(scratch.path())) {
        for (const QSize& size : sizes) {
            // The model uses the state that the stage owns, so the stage is declared first and
            // destroyed last.
            SetupViewModelStage stage;
            SetupViewModel model(stage.environment(offlineEnvironment()));
            scene.stage(stage);
            QQmlEngine engine;
            QString errors;
            QQuickWindow* window = openedWindow(engine, &model, false, &errors, &fonts);
            if (!window) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(scene.name), qPrintable(errors));
                return 1;
            }
            // expandedTo() takes the larger value for width and height separately.
            window->resize(size.expandedTo(window->minimumSize()));
            for (const QString& group : scene.expand) {
                if (QObject* found = window->findChild<QObject*>(group))
                    found->setProperty("expanded", true);
                else
                    ++failures, std::fprintf(stderr, "%s: no group %s\n", qPrintable(scene.name), qPrintable(group));
            }
            if (!scene.typedUrl.isEmpty())
                model.setCustomUrl(scene.typedUrl);
            if (scene.form) {
                if (auto* form = window->findChild<OnlineModelSetupView*>())
                    scene.form(*form);
                else
                    ++failures, std::fprintf(stderr, "%s: no model-source form\n", qPrintable(scene.name));
            }
            settle(150);
            // Opened groups and form changes can raise the minimum size, which is known once the
            // first settle has run. The second settle lets the new size be drawn.
            window->resize(window->size().expandedTo(window->minimumSize()));
            settle(150);
            const QImage picture = window->grabWindow();
            // Named after the size asked for, while the line printed below gives the real one.
            const QString file = QStringLiteral("%1/%2-%3x%4%5.png")
                                     .arg(outdir, scene.name)
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(suffix);
            if (picture.isNull() || !picture.save(file)) {
                ++failures;
                std::fprintf(stderr, "%s: could not save\n", qPrintable(file));
                continue;
            }
            std::printf("%s (%dx%d)\n", qPrintable(file), window->width(), window->height());
        }
    }
    return failures == 0 ? 0 : 1;
}
