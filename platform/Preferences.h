#pragma once
// The preferences of another application of this user, addressed by its domain and a key: on macOS
// the domain "com.<organization>.<application>", elsewhere Qt's native settings file of that
// organization and application (~/.config/<organization>/<application>.conf). The file is read
// without following a symbolic link and only up to a size bound; a write replaces it as a whole
// and keeps every other key it holds. Synchronous and main-thread only (the form's save).

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <expected>
#include <optional>

namespace platform::preferences {

struct Domain {
    QString organization; // "talvecor.com"
    QString application;  // "orvanta"
};

// The value stored under `key`: nothing when there is none. A byte value comes back as a
// QByteArray, text as a QString. An error when the preferences cannot be read safely (a link,
// not a regular file, too large, unreadable or malformed): callers must then not write either.
std::expected<std::optional<QVariant>, QString> copyValue(const Domain& domain, const QString& key);

// Stores `bytes` as a byte value under `key` and writes the preferences to disk at once, so that
// the other application sees them when it starts. Fails, changing nothing, when the current
// preferences cannot be read safely or the write fails.
std::expected<void, QString> setValue(const Domain& domain, const QString& key, const QByteArray& bytes);

// Where the preferences live (for tests and messages).
QString location(const Domain& domain);

} // namespace platform::preferences
