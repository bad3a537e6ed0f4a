#pragma once
// The desktop's font configuration (fontconfig on Linux), read ahead of Qt: reading it is most of
// what listing the fonts costs at start-up, and it needs no application object, so it can run
// while the main thread is still creating one.

#include <QString>

namespace platform::fonts {

// Reads the font configuration and the installed fonts' cache, once for the process; Qt's font
// database later finds them read. Safe from any thread; later calls return at once. Do not call it
// while Qt may be reading the configuration itself (two readers would each read it all).
void readConfiguration();

// The family the configuration resolves `family` to: the installed font that an alias such as
// "Sans Serif" stands for, or `family` itself when it is installed. Empty when nothing matches.
QString resolvedFamily(const QString& family);

} // namespace platform::fonts
