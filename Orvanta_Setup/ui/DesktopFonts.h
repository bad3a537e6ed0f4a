#pragma once
// The desktop's fonts, read on a thread of their own while the main thread builds the model and
// loads the screens. Reading the font configuration and listing every installed font is about a
// third of the window's way to its first frame, and it needs nothing that the window does.
// Construct it on the main thread first thing, before the application object: the configuration
// is read while the application object is created, and the fonts are listed once start() says
// it exists. Main thread only.

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>

#include <future>
#include <optional>
#include <thread>

class DesktopFonts
{
public:
    // Starts the reader. Constructed when the application object exists already, it also starts().
    DesktopFonts();
    ~DesktopFonts();
    DesktopFonts(const DesktopFonts&) = delete;
    DesktopFonts& operator=(const DesktopFonts&) = delete;

    // Once the application object exists: the reader goes on to list the fonts and to resolve the
    // application font's family. Later calls do nothing.
    void start();

    // Waits for the reading (starting it if start() was not called), then sets the application font
    // the screens draw from. Call before the first text is laid out; later calls do nothing.
    // - Its family is the one the desktop's font resolves to. An alias such as "Sans Serif" otherwise
    //   costs every text size two fonts of the same face: one loaded for the alias and one as its
    //   first fallback.
    // - Its size is the screens' body size (the callout style). Every text item measures the
    //   application font once, whatever its own size, so a size no screen uses costs a font of its
    //   own.
    // - Glyphs are drawn from their outlines, not fitted to the pixel grid. Grid-fitting runs the
    //   hinter over every glyph, which was a tenth of the window's work up to its first frame, for a
    //   difference in sharpness that only shows magnified on 1x screens; on 2x screens Qt draws
    //   unhinted anyway.
    // - Text in scripts that read without it is not shaped: the screens' texts are Latin, and
    //   shaping them was half of what laying out a text cost; pairs are still kerned from the font's
    //   kerning table. Scripts that need shaping, as in what a user types, are shaped still.
    void apply();

    // The callout style's size in pixels, which texts without a size of their own take.
    static constexpr int bodyPixelSize = 13;

    // The fonts the choice screen draws its texts with, made from the application font: the title,
    // the headline, callout and caption styles, and monospaced callout. Once the reading has ended,
    // the main thread's event loop applies the application font and loads these, so that the wait
    // for the screens' QML, which the main thread spends in that loop, also loads the fonts the
    // first screen's texts then find ready (a thread's fonts serve that thread only).
    static QList<QFont> screenFonts();

private:
    std::thread m_reader;
    // The application font once the application object exists; none when it never started.
    std::promise<std::optional<QFont>> m_start;
    bool m_started = false;
    // Where the reader's "done" is delivered: a main-thread object whose end drops it.
    QObject m_mainThread;
    QString m_family;
    bool m_applied = false;
};
