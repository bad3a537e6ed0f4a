#pragma once
// The release a fault test serves from its loopback server: the manifest at the program's
// manifest path, naming a Full and a Light package, and the package bytes themselves.

#include "SetupViewModel.h"
#include "TestHttpServer.h"

#include <QByteArray>
#include <QString>

namespace testsupport {

// Where the program looks for the manifest on its release site.
inline const QString manifestPath = QStringLiteral("/download/Orvanta-manifest.json");
// Where the tests serve the Full package.
inline const QString fullPackagePath = QStringLiteral("/r/Orvanta-9.9.9-full.pkg");

// One package entry of the manifest.
struct ReleaseEntry
{
    QString path; // on the test server
    qint64 sizeBytes = 0;
    QString sha256;
};

// The entry for `bytes` at `path`.
ReleaseEntry releaseEntry(const QString& path, const QByteArray& bytes);

// The entry of `bytes` served at `path`, `bytesPerSecond` at most (0: as fast as possible).
ReleaseEntry servePackage(TestHttpServer& server, const QString& path, const QByteArray& bytes, qint64 bytesPerSecond = 0);

// A Light entry that no test downloads: ten bytes with a digest nothing has.
ReleaseEntry unusedLightEntry();

// Serves the manifest of version 9.9.9 with these two entries.
void serveManifest(TestHttpServer& server, const ReleaseEntry& full, const ReleaseEntry& light);

// The model's environment for a run against `server`'s release: a machine with 64 GiB of memory
// and 500 GiB free everywhere (the checks pass, as they do when another program fills the disk
// only later), and a pacer that does not wait.
SetupViewModel::Environment releaseSiteEnvironment(const TestHttpServer& server);

} // namespace testsupport
