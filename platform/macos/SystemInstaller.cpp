#include "SystemInstaller.h"

#include <QCoreApplication>
#include <QDir>

namespace platform::installer {

QString systemInstallerPath()
{
    return QStringLiteral("/usr/sbin/installer");
}

QString administratorHelperPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../libexec/orvanta-setup/install-helper"));
}

} // namespace platform::installer
