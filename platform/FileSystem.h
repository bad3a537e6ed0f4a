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

// The size attribute of the item (st_size; no data is read); 0 when it is missing or unreadable.
qint64 itemSize(const QString& path);
bool isFolder(const QString& path);

// Writes the whole file through a temporary file in the same folder, then renames it over the target.
std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& bytes);
std::expected<QByteArray, QString> readWholeFile(const QString& path);

} // namespace platform::fs
