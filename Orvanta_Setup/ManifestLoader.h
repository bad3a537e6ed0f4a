#pragma once
// Fetches the release manifest from the release web site. Stateless; every call fetches anew and
// never falls back by itself (choosing the embedded manifest is the caller's job).

#include "PayloadManifest.h"
#include "SetupError.h"

#include <QCoroTask>
#include <QUrl>
#include <chrono>

namespace ManifestLoader {

namespace ManifestError {
// The server answered with anything but HTTP 200 (or not over HTTP).
enum Case { badResponse };
SetupError make(Case value, const QUrl& from);
} // namespace ManifestError

// https://<release site>/download/Orvanta-manifest.json. Built once; safe from any thread.
const QUrl& manifestURL();
// The manifest compiled into the program. Built once; safe from any thread.
const PayloadManifest& fallback();

// How long the fetch waits without a byte arriving before it gives up (a network that drops
// packets would otherwise keep start-up waiting for ever).
inline constexpr std::chrono::milliseconds noProgressLimit{15'000};
// A manifest is a few hundred bytes; anything beyond this is not one.
inline constexpr qint64 maximumBytes = 4 * 1024 * 1024;

// GET manifestURL() through the shared HTTP client. Fails with the transport error (a body cut
// off, or `noProgressLimit` without progress, included), with ManifestError::badResponse for any
// status but 200, or with the decoder's error. Main thread; the thread stays free meanwhile.
QCoro::Task<Result<PayloadManifest>> fetch();
// The same from another location (a loopback server in tests), with another time-out.
QCoro::Task<Result<PayloadManifest>> fetch(QUrl url, std::chrono::milliseconds noProgress = noProgressLimit);

} // namespace ManifestLoader
