#pragma once
// The system's package database, asked about one package: which version of it is installed. On
// Linux that is dpkg's database, read with dpkg-query in a child process that is awaited without
// blocking the calling thread. Versions are ordered as dpkg orders them (pure string logic).

#include <QCoroTask>
#include <QString>
#include <expected>
#include <optional>

namespace platform::packages {

// The installed version (as the database records it), nothing when the package is not installed
// (never, removed, or only its configuration files left), or the reason the question failed.
using InstalledVersion = std::expected<std::optional<QString>, QString>;

// `databaseFolder`: dpkg's administrative folder; empty for the system's own. Main thread (or any
// thread with an event loop); takes a few milliseconds and never more than a few seconds.
QCoro::Task<InstalledVersion> installedVersion(QString packageName, QString databaseFolder = {});

// The upstream part of a Debian version: without an epoch ("1:") and a revision ("-2").
QString upstreamVersion(const QString& debianVersion);

// dpkg's order of two versions (epoch, upstream part, revision; "~" sorts before everything, even
// the end): negative when `a` comes before `b`, 0 when they are the same, positive after.
int compareVersions(const QString& a, const QString& b);

} // namespace platform::packages
