#pragma once
// Reading and writing small files that another program shares with us (the installed application's
// settings, the secrets index). Reads never follow a symbolic link, accept only a regular file and
// refuse one larger than the caller's bound, so a planted link or a huge file cannot make us read or
// replace something else. Writes go to a private temporary file beside the target and are renamed
// over it: the rename replaces a link itself instead of writing through it. Synchronous, cheap, safe
// on any thread; failures carry the operating system's text.

#include <QByteArray>
#include <QString>
#include <expected>
#include <optional>

namespace platform::privatefile {

// The whole content; nothing when the file does not exist; an error for a link, anything that is
// not a regular file, a file over `maxBytes`, or a read failure.
std::expected<std::optional<QByteArray>, QString> readRegularFile(const QString& path, qint64 maxBytes);

// Replaces the file as a whole with owner-only permissions (0600), creating its folder first.
std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes);

} // namespace platform::privatefile
