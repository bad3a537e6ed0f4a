// The window under measurement, built exactly as the program builds it, offscreen:
//   orvanta-ui-probe startup      prints the wall clock (ns) at the first frame of the choice
//                                 screen, start-up running with no network (embedded manifest),
//                                 and the process's CPU time (ns) until then;
//   orvanta-ui-probe stall SECS   runs the screens that change while work runs — a download's
//                                 figures, a verification's progress, the installing screen with
//                                 the log open at 500 lines and 20 new lines a second — for SECS
//                                 seconds each, then a burst of 10,000 installer log lines in one
//                                 read and a real verification of 2 GiB, and prints the longest
//                                 main-thread stall of each.

#include "DesktopFonts.h"
#include "SetupViewModelStage.h"
#include "OpenedWindow.h"
#include "SetupWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

Q_IMPORT_QML_PLUGIN(OrvantaSetupPlugin)

namespace {

long long wallClockNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// User and system time of all the process's threads so far.
long long processCpuNs()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1000000000LL + used.tv_nsec;
}

SetupViewModel::Environment offline()
{
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:9/download/Orvanta-manifest.json"));
    return environment;
}

long long threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The longest gap between two ticks in wall time and, separately, the main thread's CPU time
// spent in the longest gap: on a loaded machine the wall time includes the waits for a core,
// the CPU time only the work this window did.
struct Stall
{
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs the event loop for `ms` (or until `done` says so) while a 2 ms timer measures the longest
// gap between its ticks.
Stall longestStall(int ms, const std::function<void()>& everyTick, const std::function<bool()>& done = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    long long lastCpu = threadCpuNs();
    qint64 longest = 0;
    long long longestCpu = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const long long cpu = threadCpuNs();
        longest = std::max(longest, now - last);
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
        everyTick();
    });
    ticker.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (done)
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&done, &loop] {
            if (done())
                loop.quit();
        });
    loop.exec();
    return {static_cast<double>(longest) / 1e6, static_cast<double>(longestCpu) / 1e6};
}

} // namespace

int main(int argc, char* argv[])
{
    // As the program does: the font configuration is read while the application object is created.
    DesktopFonts fonts;
    QGuiApplication application(argc, argv);
    fonts.start();
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    // The stall scenes put the model into chosen states; start-up runs it as the program does.
    SetupViewModelStage stage;
    SetupViewModel model(mode == u"stall" ? stage.environment(offline()) : offline());
    QQmlEngine engine;

    if (mode == u"startup") {
        // The frame counts once the choice screen itself is in the scene being drawn, not merely
        // once the model is ready, and at the moment it is swapped (on whichever thread draws):
        // the frames a window draws next, for a size it takes or a picture that arrives, are not
        // on the way to the first one.
        std::atomic<bool> drawsChoiceScreen = false;
        SetupWindow::open(engine, &model, true, [&model, &drawsChoiceScreen](QQuickWindow* window, const QString&) {
            if (!window) {
                QCoreApplication::exit(1);
                return;
            }
            QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [window, &model, &drawsChoiceScreen] {
                drawsChoiceScreen = model.phase().kind == SetupViewModel::Phase::ready &&
                                    window->property("showsFirstScreen").toBool();
            }, Qt::DirectConnection);
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawsChoiceScreen] {
                if (!drawsChoiceScreen)
                    return;
                std::printf("%lld %lld\n", wallClockNs(), processCpuNs());
                std::fflush(stdout);
                // Ends here, without tearing down: what is measured (also under callgrind) is the way
                // to the first frame, not the work started after it nor the clean-up.
                std::_Exit(0);
            }, Qt::DirectConnection);
            // Frames are drawn only on change: ask for one more after each, until the choice screen.
            QObject::connect(window, &QQuickWindow::frameSwapped, window, &QQuickWindow::update, Qt::QueuedConnection);
        }, &fonts);
        return application.exec();
    }

    if (mode == u"stall") {
        const int ms = arguments.value(2, QStringLiteral("5")).toInt() * 1000;
        stage.typicalChoice();
        QQuickWindow* window = openedWindow(engine, &model, false, nullptr, &fonts);
        if (!window)
            return 1;
        window->resize(700, 560);

        // A download's figures change once per polling pass (0.8 s).
        stage.download(0, 42811488027LL, 0).phase({SetupViewModel::Phase::downloading});
        QElapsedTimer pass;
        pass.start();
        qint64 bytes = 0;
        const Stall downloading = longestStall(ms, [&] {
            if (pass.elapsed() >= 800) {
                pass.restart();
                bytes += 52000000;
                stage.download(bytes, 42811488027LL, 65000000.0);
            }
        });

        // A verification posts its progress for every 1 MiB chunk: about 1500 a second.
        stage.verifyProgress(0).phase({SetupViewModel::Phase::verifying});
        double progress = 0;
        const Stall verifying = longestStall(ms, [&] {
            progress = std::min(1.0, progress + 3.0 / 40000.0);
            stage.verifyProgress(progress);
        });

        // The installing screen with the log open at 500 lines and 20 new lines a second.
        stage.install(0.3, QStringLiteral("Unpacking orvanta (1.4.2)…"), QDateTime::currentDateTime())
            .phase({SetupViewModel::Phase::installing});
        for (int i = 0; i < 500; ++i)
            stage.appendLogLine(QStringLiteral("installer:%:%1 unpacking /opt/orvanta/share/models/block-%2.bin").arg(i / 5.0).arg(i));
        if (QObject* group = window->findChild<QObject*>(QStringLiteral("logGroup")))
            group->setProperty("expanded", true);
        QElapsedTimer lines;
        lines.start();
        int line = 500;
        const Stall installing = longestStall(ms, [&] {
            while (lines.elapsed() >= 50) {
                lines.restart();
                stage.appendLogLine(QStringLiteral("installer:STATUS:Writing files for block-%1.bin…").arg(line++));
            }
        });
        // A dpkg burst: 10,000 lines in one read of the installer's log, followed for real (the
        // log reader on its background thread, one batch to the window), the log open.
        QTemporaryDir scratch;
        const QString work = scratch.filePath(QStringLiteral("OrvantaSetup-Install-burst"));
        QDir().mkpath(work);
        QByteArray burst;
        for (int i = 0; i < 5000; ++i)
            burst += "installer:STATUS:Unpacking /opt/orvanta/share/models/block-" + QByteArray::number(i) +
                     ".bin\xe2\x80\xa6\ninstaller:%:" + QByteArray::number(30 + i / 100.0) + '\n';
        QFile log(work + QStringLiteral("/install.log"));
        if (!log.open(QIODevice::WriteOnly) || log.write(burst) != burst.size())
            return 1;
        log.close();
        const QString package = scratch.filePath(QStringLiteral("Orvanta.pkg"));
        QFile(package).open(QIODevice::WriteOnly);
        const InstallManager::RunningJob job{work, qint32(QCoreApplication::applicationPid()), package,
                                             QString(64, u'0'), QDateTime::currentDateTime()};
        bool started = false;
        const Stall burstStall = longestStall(std::max(ms, 2000), [&] {
            if (!std::exchange(started, true))
                stage.followInstallation(model, job);
        });
        const int burstRows = int(model.installLogLines().size());

        // A real verification of 2 GiB (a file without stored blocks: the hashing reads zeros at
        // the speed of the page cache), until its last progress report.
        const QString big = scratch.filePath(QStringLiteral("Orvanta-2GiB.pkg"));
        QFile bigFile(big);
        if (!bigFile.open(QIODevice::WriteOnly) || !bigFile.resize(2LL * 1024 * 1024 * 1024))
            return 1;
        bigFile.close();
        // The verifying screen is up before the measurement starts: what is measured is the work's
        // deliveries, not a change of screen.
        stage.verifyProgress(0).phase({SetupViewModel::Phase::verifying});
        bool verifyStarted = false;
        const Stall verificationStall = longestStall(120000, [&] {
            if (!std::exchange(verifyStarted, true))
                stage.verify(model, big, QString(64, u'0'));
        }, [&] { return verifyStarted && model.verifyProgress() >= 1.0; });

        std::printf("downloading_longest_stall_ms: %.2f\nverifying_longest_stall_ms: %.2f\ninstalling_longest_stall_ms: %.2f\n",
                    downloading.wallMs, verifying.wallMs, installing.wallMs);
        std::printf("install_log_burst_longest_stall_ms: %.2f\nverification_2gib_longest_stall_ms: %.2f\n",
                    burstStall.wallMs, verificationStall.wallMs);
        std::printf("downloading_longest_stall_cpu_ms: %.2f\nverifying_longest_stall_cpu_ms: %.2f\ninstalling_longest_stall_cpu_ms: %.2f\n",
                    downloading.cpuMs, verifying.cpuMs, installing.cpuMs);
        std::printf("install_log_burst_longest_stall_cpu_ms: %.2f\nverification_2gib_longest_stall_cpu_ms: %.2f\n",
                    burstStall.cpuMs, verificationStall.cpuMs);
        std::printf("install_log_burst_rows: %d\n", burstRows);
        std::printf("ui_longest_stall_cpu_ms: %.2f\n",
                    std::max({downloading.cpuMs, verifying.cpuMs, installing.cpuMs, burstStall.cpuMs, verificationStall.cpuMs}));
        std::printf("ui_longest_stall_ms: %.2f\n",
                    std::max({downloading.wallMs, verifying.wallMs, installing.wallMs, burstStall.wallMs, verificationStall.wallMs}));
        return 0;
    }
    std::fprintf(stderr, "usage: orvanta-ui-probe startup | stall SECONDS\n");
    return 2;
}
