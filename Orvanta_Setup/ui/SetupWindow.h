#pragma once
// Builds the program's one window around a setup model: the dark window and its root view.
// Shared by the program, the window tests and the screenshot tool, so that all three see the same
// window. Main thread.

#include "SetupFlowState.h"

#include <QString>
#include <QVariantList>

#include <functional>

class DesktopFonts;
class QQmlEngine;
class QQuickWindow;
class SetupViewModel;

namespace SetupWindow {

// Receives the window, owned by the engine, or nullptr with the engine's errors when the QML
// does not load.
using Opened = std::function<void(QQuickWindow* window, const QString& errors)>;

// Builds the window for `model` while the caller's event loop runs: the screens load on the
// engine's loader thread and `opened` runs once they have (from within this call when they were
// loaded already). Nothing waits. `runsStartUp`: the model's load() runs while the window is
// built; tests and pictures that put the model into a chosen state pass false. `fonts`, when
// given, are applied once the screens have loaded and before the first text is laid out.
void open(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, Opened opened, DesktopFonts* fonts = nullptr);

// The QML file of the screen `phase` shows, relative to the window's own files; and all of them,
// indexed by phase, as the root view looks them up.
QString screenFile(SetupFlowState::PhaseKind phase);
QVariantList screenFiles();

} // namespace SetupWindow
