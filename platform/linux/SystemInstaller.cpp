#include "SystemInstaller.h"

#include <QCoreApplication>
#include <QDir>

namespace platform::installer {

// bin/<program> and libexec/orvanta-setup/<part> share one prefix, installed or in the build tree.
QString programPartPath(const QString& name)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/orvanta-setup/") + name);
}

QString systemInstallerPath()
{
    return programPartPath(QStringLiteral("installer"));
}

QString administratorHelperPath()
{
    return programPartPath(QStringLiteral("install-helper"));
}

} // namespace platform::installer
