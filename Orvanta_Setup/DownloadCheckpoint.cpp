/*
 * Saves and restores what a resumed download needs to know about its partial file, as one small
 * JSON object. The two store methods each load the current checkpoint, replace one part and save
 * the whole object again. Loading goes through decode, which refuses the complete object when one
 * field is wrong, so callers get a consistent checkpoint or none. Before the hash state is used
 * again, fits compares the file identity saved with it to the present one.
 */
#include "DownloadCheckpoint.h"

#include "FileSystem.h"
#include "JsonFields.h"
#include "SetupPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace JsonFields;

namespace {

// Device and inode numbers are unsigned 64-bit values: kept as decimal text, which JSON numbers
// cannot hold exactly beyond 2^53.
Result<quint64> requiredUnsigned(const Object& object, const QString& key)
{
    auto text = requiredString(object, key);
    if (!text)
        return std::unexpected(text.error());
    bool ok = false;
    const quint64 value = text->toULongLong(&ok);
    // The first character must be a digit, so a leading sign or space is refused even where
    // toULongLong would accept it.
    if (!ok || text->isEmpty() || !text->front().isDigit())
        return std::unexpected(SetupError(SetupError::Domain::Decoding, QStringLiteral("“%1” is not a number.").arg(key)));
    return value;
}

// Turns 64 hex digits and a byte count back into a SHA-256 state, the reverse of encodeWords.
Result<Sha256State::Saved> decodeState(const QString& words, qint64 bytes)
{
    Sha256State::Saved state;
    const QByteArray raw = QByteArray::fromHex(words.toLatin1());
    // fromHex skips characters that are not hex digits, so the bytes are turned back into text and
    // compared; this also refuses uppercase digits. The words describe complete blocks only, hence
    // the check on the count: with SHA-256's 64-byte blocks, 128 passes and 100 does not.
    if (words.size() != 64 || raw.size() != 32 || raw.toHex() != words.toLatin1() || bytes < 0 ||
        bytes % static_cast<qint64>(Sha256State::blockSize) != 0)
        return std::unexpected(SetupError(SetupError::Domain::Decoding, QStringLiteral("The hash state is damaged.")));
    for (std::size_t i = 0; i < state.words.size(); ++i) {
        const auto at = static_cast<qsizetype>(4 * i);
        // The most significant byte comes first: 6a 09 e6 67 gives 0x6a09e667. The cast to quint8
        // keeps a byte such as e6 from being sign-extended where char is signed, which would set
        // the higher bits of the word.
        state.words[i] = (quint32(quint8(raw[at])) << 24) | (quint32(quint8(raw[at + 1])) << 16) |
                         (quint32(quint8(raw[at + 2])) << 8) | quint32(quint8(raw[at + 3]));
    }
    state.bytes = static_cast<std::uint64_t>(bytes);
    return state;
}

QString encodeWords(const Sha256State::Saved& state)
{
    QByteArray raw;
    for (const std::uint32_t word : state.words) {
        // Each cast keeps the low eight bits of the shifted word, so 0x6a09e667 is appended as 6a,
        // 09, e6, 67, the order decodeState reads.
        raw.append(char(word >> 24));
        raw.append(char(word >> 16));
        raw.append(char(word >> 8));
        raw.append(char(word));
    }
    return QString::fromLatin1(raw.toHex());
}

} // namespace

bool DownloadCheckpoint::Hash::fits(const platform::fs::FileIdentity& current) const
{
    // A file shorter than at the save has lost bytes, and a state that covers more bytes than the
    // file had at the save cannot describe it.
    if (!current.isSameFile(file) || current.size < file.size || file.size < static_cast<qint64>(state.bytes))
        return false;
    // For a file saved at 150 bytes, 200 bytes now is accepted with any change time, while 150
    // bytes now needs the same change time.
    return current.size > file.size || current.changeTimeNs == file.changeTimeNs;
}

QString DownloadCheckpoint::filePath()
{
    return QDir(SetupPaths::applicationSupport()).filePath(QStringLiteral("download-check.json"));
}

QByteArray DownloadCheckpoint::encode() const
{
    QJsonObject object{{QStringLiteral("destinationPath"), destinationPath}};
    // An empty validator is left out, and decode reads the missing key as empty again.
    if (!validator.isEmpty())
        object.insert(QStringLiteral("validator"), validator);
    if (hash)
        object.insert(QStringLiteral("hash"),
                      QJsonObject{{QStringLiteral("bytes"), static_cast<qint64>(hash->state.bytes)},
                                  {QStringLiteral("words"), encodeWords(hash->state)},
                                  {QStringLiteral("device"), QString::number(hash->file.device)},
                                  {QStringLiteral("inode"), QString::number(hash->file.inode)},
                                  {QStringLiteral("size"), hash->file.size},
                                  {QStringLiteral("changeTimeNs"), hash->file.changeTimeNs}});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<DownloadCheckpoint> DownloadCheckpoint::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::unexpected(object.error());
    DownloadCheckpoint checkpoint;
    auto destination = requiredString(*object, QStringLiteral("destinationPath"));
    if (!destination)
        return std::unexpected(destination.error());
    checkpoint.destinationPath = std::move(*destination);
    auto validator = optionalString(*object, QStringLiteral("validator"));
    if (!validator)
        return std::unexpected(validator.error());
    checkpoint.validator = validator->value_or(QString());
    // It goes into a request header: printable ASCII only, as it was received.
    for (const QChar c : checkpoint.validator) {
        // The range includes the space, which a Last-Modified date contains, and the quotation
        // marks around an ETag.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return std::unexpected(SetupError(SetupError::Domain::Decoding, QStringLiteral("The validator is damaged.")));
    }
    // A checkpoint without a hash is valid: storeValidator can write one before any hash state
    // exists.
    if (!object->members.contains(QStringLiteral("hash")))
        return checkpoint;

    const auto hash = requiredObject(*object, QStringLiteral("hash"));
    if (!hash)
        return std::unexpected(hash.error());
    const auto bytes = requiredInt64(*hash, QStringLiteral("bytes"));
    const auto words = requiredString(*hash, QStringLiteral("words"));
    const auto device = requiredUnsigned(*hash, QStringLiteral("device"));
    const auto inode = requiredUnsigned(*hash, QStringLiteral("inode"));
    const auto size = requiredInt64(*hash, QStringLiteral("size"));
    const auto changed = requiredInt64(*hash, QStringLiteral("changeTimeNs"));
    // All six fields are checked here before the code below dereferences them; when several are
    // wrong, the first in this list is reported.
    for (const SetupError* error : {bytes ? nullptr : &bytes.error(), words ? nullptr : &words.error(),
                                    device ? nullptr : &device.error(), inode ? nullptr : &inode.error(),
                                    size ? nullptr : &size.error(), changed ? nullptr : &changed.error()}) {
        if (error)
            return std::unexpected(*error);
    }
    const auto state = decodeState(*words, *bytes);
    if (!state)
        return std::unexpected(state.error());
    // The inner braces fill the file identity by position. Device and inode have the same type, so
    // swapping them would compile and make fits refuse the right file.
    checkpoint.hash = Hash{*state, {*device, *inode, *size, *changed}};
    return checkpoint;
}

std::optional<DownloadCheckpoint> DownloadCheckpoint::load(const QString& destination)
{
    const auto bytes = platform::fs::readWholeFile(filePath(), 64 * 1024);
    if (!bytes)
        return std::nullopt;
    auto checkpoint = decode(*bytes);
    // A checkpoint for another package file counts as none, so the next store for this destination
    // starts afresh and overwrites it.
    if (!checkpoint || checkpoint->destinationPath != destination)
        return std::nullopt;
    return std::move(*checkpoint);
}

void DownloadCheckpoint::save() const
{
    (void)platform::fs::createFolder(QFileInfo(filePath()).path());
    // Not flushed: an fsync while a package of gigabytes is being written waits for the disk to
    // take in those writes, on the main thread. A checkpoint lost to a power cut is missing or
    // damaged, and hashing then starts from byte 0.
    (void)platform::fs::writeFileAtomically(filePath(), encode(), false);
}

void DownloadCheckpoint::clear()
{
    (void)platform::fs::removeItem(filePath());
}

// Changes the validator and keeps a hash that was loaded for the same destination, even when the
// validator differs; a caller that wants the hash gone must clear it with storeHash.
void DownloadCheckpoint::storeValidator(const QString& destination, const QString& validator)
{
    DownloadCheckpoint checkpoint = load(destination).value_or(DownloadCheckpoint{destination, {}, std::nullopt});
    // Saves a write when nothing changes; an empty validator with no checkpoint on disk also ends
    // here, so no file is created.
    if (checkpoint.validator == validator)
        return;
    checkpoint.validator = validator;
    checkpoint.save();
}

// Replaces the hash and keeps the validator; passing nullopt removes the hash. Unlike
// storeValidator, it writes even when the value is unchanged.
void DownloadCheckpoint::storeHash(const QString& destination, std::optional<Hash> hash)
{
    DownloadCheckpoint checkpoint = load(destination).value_or(DownloadCheckpoint{destination, {}, std::nullopt});
    checkpoint.hash = std::move(hash);
    checkpoint.save();
}
