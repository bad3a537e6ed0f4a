#include "ManifestLoader.h"

#include "BuildConstants.h"
#include "HttpClient.h"

namespace ManifestLoader {

SetupError ManifestError::make(Case value, const QUrl& from)
{
    return {SetupError::Domain::Manifest,
            QStringLiteral("The release manifest returned an invalid response from ") + from.toString() + u'.',
            value};
}

const QUrl& manifestURL()
{
    static const QUrl url(QStringLiteral(ORVANTA_RELEASE_SITE "/download/Orvanta-manifest.json"));
    return url;
}

const PayloadManifest& fallback()
{
    static const PayloadManifest manifest{
        QStringLiteral("0.5.9"),
        PayloadManifest::Payload{
            QUrl(QStringLiteral(ORVANTA_STORAGE_SITE "/orvanta-releases/Orvanta-0.5.9-full.pkg")),
            42811488027,
            QStringLiteral("4c1f0a7d5b2e93a6c8d7f1e0b3a49c25d6e8f7a1b0c3d2e5f4a7b6c9d8e1f0a3"),
            QStringLiteral("Full"),
            QStringLiteral("All models bundled — installs fully offline."),
            QStringLiteral("Orvanta app, Qwen 3 32B chat model, Llama 3.3 8B chat model, Whisper large-v3 "
                           "speech model, BGE-M3 embedding model, document indexer, local inference runtime"),
        },
        PayloadManifest::Payload{
            QUrl(QStringLiteral(ORVANTA_STORAGE_SITE "/orvanta-releases/Orvanta-0.5.9-light.pkg")),
            16451827836,
            QStringLiteral("9e2b7c4d1a0f68e3b5c2d9a7f4e1b0c8d3a6f5e2b9c4d7a0e3f6b1c8d5a2e9f4"),
            QStringLiteral("Light"),
            QStringLiteral("Smaller install — chat models download on first launch."),
            QStringLiteral("Orvanta app, Whisper large-v3 speech model, BGE-M3 embedding model, document "
                           "indexer, local inference runtime; the large chat models are downloaded on demand"),
        },
    };
    return manifest;
}

QCoro::Task<Result<PayloadManifest>> fetch()
{
    auto manifest = co_await fetch(manifestURL());
    co_return manifest;
}

QCoro::Task<Result<PayloadManifest>> fetch(QUrl url, std::chrono::milliseconds noProgress)
{
    platform::http::Limits limits;
    limits.noProgress = noProgress;
    limits.maximumBody = maximumBytes;
    const auto response = co_await platform::http::get(url, limits);
    if (!response) {
        if (response.error().cancelled)
            co_return std::unexpected(SetupError::cancellation());
        co_return std::unexpected(SetupError(SetupError::Domain::Transport, response.error().description));
    }
    if (response->status != 200)
        co_return std::unexpected(ManifestError::make(ManifestError::badResponse, url));
    co_return PayloadManifest::decode(response->body);
}

} // namespace ManifestLoader
