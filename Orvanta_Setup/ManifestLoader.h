#pragma once
// Fetches the release manifest from the release web site. Every call fetches anew and never falls
// back by itself (choosing the embedded manifest is the caller's job). When the build names the
// release's signing key, a manifest is used only with a valid signature of its exact bytes and
// only when it is not older than what was accepted before (AcceptedRelease); that record is the
// one thing a fetch leaves behind.

#include "PayloadManifest.h"
#include "SetupError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <chrono>

namespace ManifestLoader {

namespace ManifestError {
// badResponse: the server answered with anything but HTTP 200 (or not over HTTP).
// unverified: a signing key is built in, and the manifest's signature is missing, unreadable or
// wrong, or the signed release is older than one accepted before (or has no dotted version).
enum Case { badResponse, unverified };
SetupError make(Case value, const QUrl& from);
bool is(const SetupError& error, Case value);
} // namespace ManifestError

// https://<release site>/download/Orvanta-manifest.json. Built once; safe from any thread.
const QUrl& manifestURL();
// The manifest compiled into the program. Built once; safe from any thread. It is trusted as it
// is: it was signed off with the program.
const PayloadManifest& fallback();
// The release's Ed25519 signing key, fixed when the program is built (ORVANTA_MANIFEST_PUBLIC_KEY):
// its 32 raw bytes, or empty when the build names none (manifests are then used unsigned).
const QByteArray& publicKey();
// Where the signature of the manifest at `manifestURL` is published: the same URL with ".sig"
// appended to its path.
QUrl signatureURL(const QUrl& manifestURL);

// How long the fetch waits without a byte arriving before it gives up (a network that drops
// packets would otherwise keep start-up waiting for ever).
inline constexpr std::chrono::milliseconds noProgressLimit{15'000};
// A manifest is a few hundred bytes; anything beyond this is not one.
inline constexpr qint64 maximumBytes = 4 * 1024 * 1024;

// GET manifestURL() through the shared HTTP client, checked with publicKey(). Fails with the
// transport error (a body cut off, or `noProgressLimit` without progress, included), with
// ManifestError::badResponse for any status but 200, with ManifestError::unverified (see there),
// or with the decoder's error. Main thread; the thread stays free meanwhile.
QCoro::Task<Result<PayloadManifest>> fetch();
// The same from another location (a loopback server in tests), unsigned, with another time-out.
QCoro::Task<Result<PayloadManifest>> fetch(QUrl url, std::chrono::milliseconds noProgress = noProgressLimit);
// From `url`, checked with `publicKey` (raw bytes; empty: unsigned, no signature is asked for).
// With a key, the signature is fetched from signatureURL(url) alongside the manifest (never from
// where a redirect of the manifest led), and an accepted release is remembered.
QCoro::Task<Result<PayloadManifest>> fetch(QUrl url, QByteArray publicKey,
                                           std::chrono::milliseconds noProgress = noProgressLimit);

} // namespace ManifestLoader
