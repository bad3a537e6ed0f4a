/*
 * Turns the download record into compact JSON and back, and keeps it in one file at a fixed path.
 * Saving goes through encode() and an atomic write. Loading runs the other way, through decode()
 * and then a check of the destination path, and any failure along it gives nothing rather than an
 * error. Only decode() itself reports why a record was refused.
 */
#include "ResumeState.h"

#include "DownloadCheckpoint.h"
#include "FileSystem.h"
#include "JsonFields.h"
#include "SetupPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

using namespace JsonFields;

const QString& ResumeState::stateURL()
{
    static const QString path = QDir(SetupPaths::applicationSupport()).filePath(QStringLiteral("state.json"));
    return path;
}

QByteArray ResumeState::encode() const
{
    QJsonObject object{
        {QStringLiteral("payloadKey"), payloadKey},
        {QStringLiteral("url"), url},
        {QStringLiteral("destinationPath"), destinationPath},
        {QStringLiteral("expectedBytes"), expectedBytes},
        {QStringLiteral("sha256"), sha256},
    };
    // Tests for presence, not for a value above 0: a pause at 0 bytes writes 0, while a record
    // with no pause leaves the key out.
    if (downloadedBytes)
        object.insert(QStringLiteral("downloadedBytes"), *downloadedBytes);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<ResumeState> ResumeState::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::unexpected(object.error());
    ResumeState state;
    // Each pair points into `state`, so one loop fills all four texts and the first failure ends
    // the decoding. The sha256 key has to be there even for a custom package without a digest.
    for (auto [key, slot] : {std::pair{QStringLiteral("payloadKey"), &state.payloadKey},
                             std::pair{QStringLiteral("url"), &state.url},
                             std::pair{QStringLiteral("destinationPath"), &state.destinationPath},
                             std::pair{QStringLiteral("sha256"), &state.sha256}}) {
        auto text = requiredString(*object, key);
        if (!text)
            return std::unexpected(text.error());
        *slot = std::move(*text);
    }
    const auto expected = requiredInt64(*object, QStringLiteral("expectedBytes"));
    if (!expected)
        return std::unexpected(expected.error());
    state.expectedBytes = *expected;
    // Two layers: the result says whether reading succeeded, the optional inside it whether a size
    // was recorded.
    const auto downloaded = optionalInt64(*object, QStringLiteral("downloadedBytes"));
    if (!downloaded)
        return std::unexpected(downloaded.error());
    state.downloadedBytes = *downloaded;
    return state;
}

// The folder comes first because the write needs it to exist.
void ResumeState::save() const
{
    (void)platform::fs::createFolder(QFileInfo(stateURL()).path());
    (void)platform::fs::writeFileAtomically(stateURL(), encode());
}

void ResumeState::clear()
{
    // The checkpoint vouches for the recorded download's partial file: it goes with the record.
    DownloadCheckpoint::clear();
    (void)platform::fs::removeItem(stateURL());
}

std::optional<ResumeState> ResumeState::load()
{
    const auto bytes = platform::fs::readWholeFile(stateURL());
    if (!bytes)
        return std::nullopt;
    auto state = decode(*bytes);
    // The record decides what the downloader writes and the model deletes; one that points
    // outside the payloads folder is not ours to follow.
    if (!state || !SetupPaths::isInsidePayloadsFolder(state->destinationPath))
        return std::nullopt;
    return std::move(*state);
}
