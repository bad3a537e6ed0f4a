#pragma once
// What lets a resumed download trust its partial file: "download-check.json" in the support
// folder, beside the download record (whose format it leaves alone; a build that does not know
// this file ignores it). It names the package file and holds the server's validator of the
// package the first bytes came from (sent back as "If-Range" on every resumed request) and the
// running SHA-256 of the file's first bytes with what identified the file when it was saved.
// Read and written on the main thread only.

#include "OpenFileReader.h"
#include "SetupError.h"
#include "Sha256State.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct DownloadCheckpoint
{
    struct Hash
    {
        Sha256State::Saved state;
        platform::fs::FileIdentity file; // the file when the state was saved

        bool operator==(const Hash&) const = default;
        // Whether the state still describes the first bytes of the file that now has `current`:
        // the same file, at least as long, and when no longer, unchanged since. A file that grew
        // was written on after the save (by the transfer, after the program was killed).
        bool fits(const platform::fs::FileIdentity& current) const;
    };

    QString destinationPath;
    QString validator; // a strong ETag or a Last-Modified date, as the server sent it; empty: none
    std::optional<Hash> hash;

    bool operator==(const DownloadCheckpoint&) const = default;

    // <support folder>/download-check.json
    static QString filePath();

    // The checkpoint of `destination`: nothing when the file is missing, unreadable, damaged, or
    // names another package file.
    static std::optional<DownloadCheckpoint> load(const QString& destination);
    // Written atomically, without waiting for the disk; failures are ignored (the next start then
    // hashes from byte 0).
    void save() const;
    static void clear();

    // Read, change and write back the one part, keeping the other.
    static void storeValidator(const QString& destination, const QString& validator);
    static void storeHash(const QString& destination, std::optional<Hash> hash);

    QByteArray encode() const;
    static Result<DownloadCheckpoint> decode(const QByteArray& json);
};
