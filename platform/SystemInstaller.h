#pragma once
// Where the platform's package installer and our administrator helper live. The installer is
// /usr/sbin/installer on macOS and our own stand-in on Linux; both accept
// -pkg PATH -target DIR -dumplog -verboseR. The helper is what runs as root: it takes the package
// out of the user's reach, checks its SHA-256 again and runs the installer. Both are installed
// beside the program under <prefix>/libexec/orvanta-setup/ (the build tree mirrors that layout).

#include <QString>

namespace platform::installer {

// All need a QCoreApplication (the paths are found from the running executable).
QString systemInstallerPath();
QString administratorHelperPath();
// A part of this program installed beside it, in <prefix>/libexec/orvanta-setup/: the helper, the
// Linux stand-in installer, the keyring module.
QString programPartPath(const QString& name);

} // namespace platform::installer
