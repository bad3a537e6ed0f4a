#pragma once
// SHA-256 of a file, computed off the main thread. Stateless.

#include "SetupError.h"

#include <QCoroTask>
#include <QString>
#include <functional>

namespace IntegrityVerifier {

// Lower-case hex digest of the file at `path`, read front to back in 1 MiB chunks. `progress`
// runs on the hashing thread with done/total, at most about twenty times a second and always for
// the last chunk (never when the size is 0); it must be safe to call from any thread. Fails with
// the file system's error, or with the cancellation error when the program quits meanwhile (the
// background work's stop, checked per chunk). The caller's thread stays free while the work runs.
QCoro::Task<Result<QString>> sha256Hex(QString path, std::function<void(double)> progress);

// What the user reads when a package's digest is not the expected one: four lines, both digests
// starting in the same column, each shown in the case it was given.
QString mismatchText(const QString& expected, const QString& computed);

} // namespace IntegrityVerifier
