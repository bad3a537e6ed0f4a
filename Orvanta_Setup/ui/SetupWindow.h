#pragma once
// Builds the program's one window around a setup model: the dark window and its root view.
// Shared by the program, the window tests and the screenshot tool, so that all three see the same
// window. Main thread.

#include <QString>
#include <QVariantMap>

class DesktopFonts;
class QQmlEngine;
class QQuickWindow;
class SetupViewModel;

namespace SetupWindow {

// The window for `model`, owned by `engine`; nullptr (with the engine's errors in `errors`) when
// the QML does not load. `runsStartUp`: the model's load() runs while the window is built;
// tests and pictures that put the model into a chosen state pass false. `fonts`, when given, are
// applied once the screens have loaded and before the first text is laid out.
QQuickWindow* create(QQmlEngine& engine, SetupViewModel* model, bool runsStartUp, QString* errors = nullptr,
                     DesktopFonts* fonts = nullptr);

// The QML file of the screen each phase shows, by the model's `phaseName`, relative to the
// window's own files.
QVariantMap screenFiles();

} // namespace SetupWindow
