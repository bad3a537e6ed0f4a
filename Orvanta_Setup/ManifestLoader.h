#pragma once
// Fetches the release manifest from the release web site. Stateless; every call fetches anew and
// never falls back by itself (choosing the embedded manifest is the caller's job).

#include "PayloadManifest.h"
#include "SetupError.h"

#include <QCoroTask>
#include <QUrl>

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

// GET manifestURL() through the shared HTTP client. Fails with the transport error, with
// ManifestError::badResponse for any status but 200, or with the decoder's error.
// Main thread; the thread stays free while the request runs.
QCoro::Task<Result<PayloadManifest>> fetch();
// The same from another location (a loopback server in tests).
QCoro::Task<Result<PayloadManifest>> fetch(QUrl url);

} // namespace ManifestLoader
