/*
 * Lays out a package tree on disk, has dpkg-deb pack it, and asks dpkg-query about the package
 * database of a given root. The control file, the maintainer scripts and the content files all go
 * through writeExecutable before dpkg-deb runs, and the tree is removed once the run is over.
 * Failures come back as empty strings.
 */
#include "DebianPackages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace testsupport {

namespace {

// Creates missing parent folders, and takes a short write as a failure. Only with `executable` set
// are the execute bits added (0755); otherwise the file gets 0644.
bool writeExecutable(const QString& path, const QByteArray& bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return file.setPermissions(permissions);
}

} // namespace

QString buildDebianPackage(const QString& folder, const QString& fileName, const DebianPackageSpec& spec)
{
    const QString tree = QDir(folder).filePath(fileName + QStringLiteral(".tree"));
    // A run that returned early leaves its tree behind, and its files would end up in this
    // package.
    QDir(tree).removeRecursively();
    const QByteArray control = "Package: " + spec.name.toUtf8() +
                               "\nVersion: 1.0\nArchitecture: all\nMaintainer: Orvanta Setup tests "
                               "<tests@example.invalid>\nDescription: package built by the tests\n" +
                               spec.extraControl;
    if (!writeExecutable(tree + QStringLiteral("/DEBIAN/control"), control, false))
        return {};
    for (auto it = spec.scripts.begin(); it != spec.scripts.end(); ++it) {
        if (!writeExecutable(tree + QStringLiteral("/DEBIAN/") + it.key(), it.value(), true))
            return {};
    }
    for (auto it = spec.files.begin(); it != spec.files.end(); ++it) {
        if (!writeExecutable(tree + u'/' + it.key(), it.value(), false))
            return {};
    }
    const QString package = QDir(folder).filePath(fileName);
    // The tree belongs to whoever runs the tests; this option records root as the owner in the
    // archive without needing root.
    QStringList arguments{QStringLiteral("--root-owner-group")};
    if (!spec.compressed)
        arguments << QStringLiteral("-Znone");
    arguments << QStringLiteral("--build") << tree << package;
    QProcess dpkgDeb;
    dpkgDeb.start(QStringLiteral("/usr/bin/dpkg-deb"), arguments);
    const bool built = dpkgDeb.waitForFinished(120000) && dpkgDeb.exitStatus() == QProcess::NormalExit &&
                       dpkgDeb.exitCode() == 0;
    QDir(tree).removeRecursively();
    return built ? package : QString();
}

QString packageStatus(const QString& root, const QString& packageName)
{
    QProcess query;
    query.start(QStringLiteral("/usr/bin/dpkg-query"),
                QStringList{QStringLiteral("--admindir=") + root + QStringLiteral("/var/lib/dpkg"), QStringLiteral("-W"),
                            QStringLiteral("-f=${Status}"), packageName});
    // dpkg-query exits with an error for a package it does not know, which gives the empty result.
    if (!query.waitForFinished(60000) || query.exitCode() != 0)
        return {};
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

QString freshTestInstallRoot()
{
    const QString root = QStringLiteral(ORVANTA_TEST_INSTALL_ROOT);
    // Removing the whole folder also drops the package database an earlier test left in it.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return root;
}

} // namespace testsupport
