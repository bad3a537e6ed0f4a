#pragma once
// For the window tests, the screenshot tool and the benchmarks, which may wait where the program
// never does: the window SetupWindow::open builds, once it is open. The caller's event loop runs
// meanwhile. Header-only: its users link the window's library.

#include "SetupWindow.h"

#include <QEventLoop>
#include <QString>

#include <optional>

class DesktopFonts;
class QQmlEngine;
class QQuickWindow;
class SetupViewModel;

inline QQuickWindow* openedWindow(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, QString* errors = nullptr,
                                  DesktopFonts* fonts = nullptr)
{
    std::optional<QQuickWindow*> opened;
    QEventLoop loop;
    SetupWindow::open(engine, model, runsStartUp, [&](QQuickWindow* window, const QString& failure) {
        opened = window;
        if (errors)
            *errors = failure;
        loop.quit();
    }, fonts);
    if (!opened)
        loop.exec();
    return *opened;
}
