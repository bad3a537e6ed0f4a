#pragma once
// The desktop's fonts, read on a thread of their own while the main thread builds the model and
// loads the screens. Reading the font configuration and listing every installed font is about a
// third of the window's way to its first frame, and it needs nothing that the window does.
// Construct on the main thread right after the application object; main thread only.

#include <QString>

#include <thread>

class DesktopFonts
{
public:
    DesktopFonts();
    ~DesktopFonts();
    DesktopFonts(const DesktopFonts&) = delete;
    DesktopFonts& operator=(const DesktopFonts&) = delete;

    // Waits for the reading, then writes the family that the application font resolves to into the
    // application font. An alias such as "Sans Serif" otherwise costs every text size two fonts of
    // the same face: one loaded for the alias and one as its first fallback. Call before the first
    // text is laid out; later calls do nothing.
    void apply();

private:
    std::thread m_reader;
    QString m_family;
    bool m_applied = false;
};
