#include "SystemInstaller.h"

#include <QCoreApplication>
#include <QDir>

namespace platform::installer {

namespace {

// bin/<program> and libexec/orvanta-setup/<helper> share one prefix, installed or in the build tree.
QString besideTheProgram(const QString& name)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/orvanta-setup/") + name);
}

} // namespace

QString systemInstallerPath()
{
    return besideTheProgram(QStringLiteral("installer"));
}

QString administratorHelperPath()
{
    return besideTheProgram(QStringLiteral("install-helper"));
}

} // namespace platform::installer
