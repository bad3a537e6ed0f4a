#pragma once
// Where this program keeps its own files. Computed on every use; creates nothing.

#include <QString>
#include <QUrl>

namespace SetupPaths {

// <user's application-support folder>/OrvantaSetup
QString applicationSupport();
// <support folder>/payloads: every package file lies directly inside it.
QString payloadsFolder();

// The package file for a package URL: the URL's last path component inside the payloads folder.
// A component that is not a usable plain file name (empty, ".", "..", one that decodes to a path
// separator or NUL, or longer than a file name may be) is replaced by a name derived from the
// whole URL, so the file can never be the folder itself or lie outside it, and the same URL always
// maps to the same file (a paused download is found again).
QString payloadFile(const QUrl& url);

// Whether `path` names a plain entry directly inside the payloads folder (used to refuse a
// download record that points anywhere else).
bool isInsidePayloadsFolder(const QString& path);

} // namespace SetupPaths
