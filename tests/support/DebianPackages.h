#pragma once
// Debian packages built by tests with dpkg-deb, and the package database of a private root.

#include <QByteArray>
#include <QMap>
#include <QString>

namespace testsupport {

struct DebianPackageSpec
{
    QString name;                     // the package's name in its control file
    QByteArray extraControl;          // more control fields ("Depends: …\n")
    QMap<QString, QByteArray> files;  // path below the root → content
    QMap<QString, QByteArray> scripts; // maintainer script name (postinst, …) → body
    bool compressed = true;
};

// Builds folder/fileName from the spec; its path, or empty when dpkg-deb failed.
QString buildDebianPackage(const QString& folder, const QString& fileName, const DebianPackageSpec& spec);

// dpkg's status of the package in the root's database ("install ok installed"), empty when the
// database does not know it.
QString packageStatus(const QString& root, const QString& packageName);

// The root the tests' administrator helper installs into, emptied (tests that use it take turns).
QString freshTestInstallRoot();

} // namespace testsupport
