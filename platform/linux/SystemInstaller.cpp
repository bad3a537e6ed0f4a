#include "SystemInstaller.h"

#include <QCoreApplication>
#include <QDir>

namespace platform::installer {

QString systemInstallerPath()
{
    // bin/<program> and libexec/orvanta-setup/installer share one prefix, installed or in the build tree.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../libexec/orvanta-setup/installer"));
}

} // namespace platform::installer
