#pragma once
// The download record ("state.json" in the support folder): which package is being downloaded,
// from where, into which file, how large, with which digest. Written when a transfer starts and
// when it is paused, deleted when the package is discarded or installed, read at start-up.

#include "SetupError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

struct ResumeState
{
    QString payloadKey;      // "full", "light" or "custom"
    QString url;             // absolute text of the package URL
    QString destinationPath; // plain path of the package file
    qint64 expectedBytes = 0;
    QString sha256;          // may be empty for a custom package
    std::optional<qint64> downloadedBytes; // the file's size at the last pause

    bool operator==(const ResumeState&) const = default;

    // <support folder>/state.json, computed once per process.
    static const QString& stateURL();

    // Writes the record atomically; every failure is ignored.
    void save() const;
    // Deletes the file and the download checkpoint beside it; every failure is ignored.
    static void clear();
    // The record on disk, or nothing when it is missing, unreadable (a link, a FIFO, anything but
    // a regular file of a few MiB at most), not valid JSON, lacks a required key, or names a
    // package file outside the payloads folder. The file is left as it is. Never waits.
    static std::optional<ResumeState> load();

    QByteArray encode() const;
    static Result<ResumeState> decode(const QByteArray& json);
};
