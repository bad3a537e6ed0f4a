#include "ManifestLoader.h"

#include "AcceptedRelease.h"
#include "BackgroundWork.h"
#include "BuildConstants.h"
#include "HttpClient.h"
#include "ManifestSignature.h"

#include <QCoroFuture>

namespace ManifestLoader {

SetupError ManifestError::make(Case value, const QUrl& from)
{
    switch (value) {
    case unverified:
        return {SetupError::Domain::Manifest,
                QStringLiteral("The release information could not be verified; the built-in release is used."), value};
    case badResponse:
        break;
    }
    return {SetupError::Domain::Manifest,
            QStringLiteral("The release manifest returned an invalid response from ") + from.toString() + u'.',
            badResponse};
}

bool ManifestError::is(const SetupError& error, Case value)
{
    return error.domain() == SetupError::Domain::Manifest && error.code() == value;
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

const QByteArray& publicKey()
{
    // The build accepts only 44 characters of base64 that decode to 32 bytes. Should another key
    // text ever get in, it is kept as it is: no signature verifies with it, so every fetched
    // manifest is refused rather than taken unsigned.
    static const QByteArray key = [] {
        const QByteArrayView text(ORVANTA_MANIFEST_PUBLIC_KEY);
        if (text.isEmpty())
            return QByteArray();
        return ManifestSignature::decodePublicKey(text).value_or(text.toByteArray());
    }();
    return key;
}

QUrl signatureURL(const QUrl& manifestURL)
{
    QUrl url = manifestURL;
    url.setPath(manifestURL.path() + QStringLiteral(".sig"));
    return url;
}

namespace {

Result<QByteArray> bodyOf(const platform::http::Result& response, const QUrl& url)
{
    if (!response) {
        if (response.error().cancelled)
            return std::unexpected(SetupError::cancellation());
        return std::unexpected(SetupError(SetupError::Domain::Transport, response.error().description));
    }
    if (response->status != 200)
        return std::unexpected(ManifestError::make(ManifestError::badResponse, url));
    return response->body;
}

// Whether the signed release may replace what this program knows: not older than the release
// built into it, nor than one accepted from the site before. The same version again is fine
// (every start fetches it anew).
bool isCurrentEnough(const QString& version)
{
    const QString builtIn = fallback().version;
    const auto toBuiltIn = AcceptedRelease::compareVersions(version, builtIn);
    if (!toBuiltIn || *toBuiltIn == std::strong_ordering::less)
        return false;
    const auto accepted = AcceptedRelease::load();
    return !accepted || AcceptedRelease::compareVersions(version, *accepted) != std::strong_ordering::less;
}

} // namespace

QCoro::Task<Result<PayloadManifest>> fetch()
{
    auto manifest = co_await fetch(manifestURL(), publicKey());
    co_return manifest;
}

QCoro::Task<Result<PayloadManifest>> fetch(QUrl url, std::chrono::milliseconds noProgress)
{
    auto manifest = co_await fetch(std::move(url), QByteArray(), noProgress);
    co_return manifest;
}

QCoro::Task<Result<PayloadManifest>> fetch(QUrl url, QByteArray publicKey, std::chrono::milliseconds noProgress)
{
    platform::http::Limits limits;
    limits.noProgress = noProgress;
    limits.maximumBody = maximumBytes;
    if (publicKey.isEmpty()) {
        const auto body = bodyOf(co_await platform::http::get(url, limits), url);
        if (!body)
            co_return std::unexpected(body.error());
        co_return PayloadManifest::decode(*body);
    }

    // Both requests are under way at once: the signature costs start-up no extra round trip.
    const QUrl signatureUrl = signatureURL(url);
    platform::http::Limits signatureLimits = limits;
    signatureLimits.maximumBody = ManifestSignature::maximumFileBytes;
    auto manifestRequest = platform::http::get(url, limits);
    auto signatureRequest = platform::http::get(signatureUrl, signatureLimits);
    const auto body = bodyOf(co_await manifestRequest, url);
    const auto signatureBody = bodyOf(co_await signatureRequest, signatureUrl);
    if (!body)
        co_return std::unexpected(body.error());
    if (!signatureBody && signatureBody.error().isCancellation())
        co_return std::unexpected(signatureBody.error());

    // Nothing of the manifest is read before its bytes are known to be the publisher's. The check
    // loads libcrypto on its first use, which is not the window thread's work.
    const std::optional<QByteArray> signature =
        signatureBody ? ManifestSignature::decodeFile(*signatureBody) : std::nullopt;
    if (!signature)
        co_return std::unexpected(ManifestError::make(ManifestError::unverified, url));
    auto check = platform::BackgroundWork::instance().run(
        platform::BackgroundWork::Lane::lookups, [message = *body, signature = *signature, publicKey](std::stop_token) {
            return ManifestSignature::verify(message, signature, publicKey);
        });
    if (!co_await check)
        co_return std::unexpected(ManifestError::make(ManifestError::unverified, url));
    auto manifest = PayloadManifest::decode(*body);
    if (!manifest)
        co_return manifest;
    if (!isCurrentEnough(manifest->version))
        co_return std::unexpected(ManifestError::make(ManifestError::unverified, url));
    AcceptedRelease::remember(manifest->version);
    co_return manifest;
}

} // namespace ManifestLoader
