#pragma once
// Where the platform's package installer lives. On macOS /usr/sbin/installer; on Linux our own
// stand-in, installed beside the program under <prefix>/libexec/orvanta-setup/ (the build tree
// mirrors that layout). Both accept -pkg PATH -target DIR -dumplog -verboseR.

#include <QString>

namespace platform::installer {

// Needs a QCoreApplication on Linux (the path is found from the running executable).
QString systemInstallerPath();

} // namespace platform::installer
