/*
 * Publishes a small release on a TestHttpServer and points the setup model at it. Package bytes
 * become a route, their size and SHA-256 become a ReleaseEntry, and serveManifest writes two such
 * entries into the JSON that the model's environment names. servePackage hashes the same bytes it
 * serves, so entry and download agree.
 */
#include "ReleaseSite.h"

#include "FastPacer.h"

#include <QCryptographicHash>

namespace testsupport {

ReleaseEntry releaseEntry(const QString& path, const QByteArray& bytes)
{
    return {path, bytes.size(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
}

ReleaseEntry servePackage(TestHttpServer& server, const QString& path, const QByteArray& bytes, qint64 bytesPerSecond)
{
    Route package;
    package.body = bytes;
    package.bytesPerSecond = bytesPerSecond;
    server.setRoute(path, package);
    return releaseEntry(path, bytes);
}

ReleaseEntry unusedLightEntry()
{
    return {QStringLiteral("/r/light.pkg"), 10, QStringLiteral("00")};
}

void serveManifest(TestHttpServer& server, const ReleaseEntry& full, const ReleaseEntry& light)
{
    const auto entry = [&server](const ReleaseEntry& package, const char* name, const char* summary) {
        // Values are put in as they are, without JSON escaping, so paths, names and summaries must
        // be free of quotes and backslashes.
        return QStringLiteral(R"({"url":"%1","sizeBytes":%2,"sha256":"%3","displayName":"%4","summary":"%5"})")
            .arg(server.url(package.path).toString())
            .arg(package.sizeBytes)
            .arg(package.sha256, QLatin1StringView(name), QLatin1StringView(summary));
    };
    Route manifest;
    manifest.body = (QStringLiteral(R"({"version":"9.9.9","full":)") + entry(full, "Full", "f") +
                     QStringLiteral(R"(,"light":)") + entry(light, "Light", "l") + u'}')
                        .toUtf8();
    server.setRoute(manifestPath, manifest);
}

SetupViewModel::Environment releaseSiteEnvironment(const TestHttpServer& server)
{
    constexpr qint64 GiB = 1073741824LL;
    SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment();
    environment.manifestURL = server.url(manifestPath);
    // Fixed figures keep the memory and disk checks independent of the machine that runs the
    // tests.
    environment.physicalMemory = [] { return 64 * GiB; };
    environment.volume = {[](const QString&) { return std::optional<qint64>(500 * GiB); },
                          [](const QString&) { return std::optional<qint64>(); }};
    environment.pacer = std::make_shared<FastPacer>();
    return environment;
}

} // namespace testsupport
