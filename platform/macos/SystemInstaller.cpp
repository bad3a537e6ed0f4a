/*
 * Gives the system installer's fixed path and finds the program's own parts relative to its
 * executable.
 */
#include "SystemInstaller.h"

#include <QCoreApplication>
#include <QDir>

namespace platform::installer {

QString systemInstallerPath()
{
    return QStringLiteral("/usr/sbin/installer");
}

QString programPartPath(const QString& name)
{
    // From /x/bin, "install-helper" gives /x/libexec/orvanta-setup/install-helper.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/orvanta-setup/") + name);
}

QString administratorHelperPath()
{
    return programPartPath(QStringLiteral("install-helper"));
}

} // namespace platform::installer
