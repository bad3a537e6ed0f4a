#include "SystemInstaller.h"

namespace platform::installer {

QString systemInstallerPath()
{
    return QStringLiteral("/usr/sbin/installer");
}

} // namespace platform::installer
