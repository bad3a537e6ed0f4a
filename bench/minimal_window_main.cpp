// The reference for start-up: a minimal Qt Quick window with one text item, started the same way
// as the setup program's probe; prints the wall clock (ns) at its first frame and the process's
// CPU time (ns) until then.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 560; height: 460; visible: true; Text { text: \"Orvanta\" } }",
                      QUrl());
    QObject* window = component.create();
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick)
        return 1;
    // Taken at the moment the first frame is swapped, as the setup program's probe takes its own.
    QObject::connect(quick, &QQuickWindow::frameSwapped, quick, [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        timespec used{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        std::printf("%lld %lld\n", now.tv_sec * 1000000000LL + now.tv_nsec, used.tv_sec * 1000000000LL + used.tv_nsec);
        std::fflush(stdout);
        // Ends here, without tearing down: what is measured (also under callgrind) is the way to
        // the first frame, not the work started after it nor the clean-up.
        std::_Exit(0);
    }, Qt::DirectConnection);
    return application.exec();
}
