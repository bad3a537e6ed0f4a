#pragma once
// Thin file-system adapter. Every function is synchronous, cheap and safe on any thread; failures
// come back as values carrying the operating system's own error text.

#include <QByteArray>
#include <QString>
#include <expected>

namespace platform::fs {

// The user's per-user data folder (the first generic data location, normally ~/.local/share);
// home + ".local/share" when the platform names none. Creates nothing.
QString applicationSupportDirectory();
QString homeDirectory();
QString temporaryDirectory();

// Creates the folder with every missing intermediate folder. Fails when something that is not a
// folder stands in the way; an existing folder is success.
std::expected<void, QString> createFolder(const QString& path);

// Removes a file, a link or a whole folder tree. A missing item is an error (callers that do not
// care ignore it).
std::expected<void, QString> removeItem(const QString& path);

// The size attribute of the item itself (st_size of lstat: a symbolic link is measured, not
// followed; no data is read); 0 when it is missing or unreadable.
qint64 itemSize(const QString& path);

// What stands at `path`, the last component not followed.
enum class ItemKind { missing, regularFile, folder, symbolicLink, other };
ItemKind itemKind(const QString& path);

// Writes the whole file through a temporary file in the same folder, then renames it over the
// target. Whatever stood at the target's place (a symbolic link included) is replaced, never
// written through; the temporary file's name does not grow with the target's. `flushed`: the
// bytes reach the disk before the rename (without it, a power cut may leave an empty file there,
// but no waiting behind other files' writes).
std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& bytes, bool flushed = true);
// Reads a regular file of at most `maximumBytes`, the last component not followed. Anything else
// (a link, a FIFO, a device, a folder, a larger file) is an error, at once: never a wait.
inline constexpr qint64 smallFileLimit = 4 * 1024 * 1024;
std::expected<QByteArray, QString> readWholeFile(const QString& path, qint64 maximumBytes = smallFileLimit);

} // namespace platform::fs
