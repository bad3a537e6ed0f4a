#include "SetupSecretsStore.h"

#include "FileSystem.h"
#include "PrivateFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringEncoder>

namespace {

// The service and the account together identify a keyring item, so update and add must both use
// this string. A different one would leave earlier secrets unfound.
const QString& keychainService()
{
    static const QString service = QStringLiteral("com.talvecor.Orvanta");
    return service;
}

// An index is a few hundred bytes per secret; anything near this is not one.
constexpr qint64 maximumIndexBytes = 4 * 1024 * 1024;

QString timestamp(const QDateTime& time)
{
    // Whole seconds in UTC with a "Z", the form the installed application reads.
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

// Built through the three factories below, which fill in only the detail their case needs;
// description() reads only that detail.
SetupSecretsStore::SetupSecretError::SetupSecretError(Case kind, platform::KeychainStatus status, QString underlying)
    : m_case(kind), m_status(std::move(status)), m_underlying(std::move(underlying))
{
}

SetupSecretsStore::SetupSecretError SetupSecretsStore::SetupSecretError::keychain(platform::KeychainStatus status)
{
    return {Case::keychain, std::move(status), {}};
}

SetupSecretsStore::SetupSecretError SetupSecretsStore::SetupSecretError::indexWrite(QString underlying)
{
    return {Case::indexWrite, {}, std::move(underlying)};
}

SetupSecretsStore::SetupSecretError SetupSecretsStore::SetupSecretError::encodingFailed()
{
    return {Case::encodingFailed, {}, {}};
}

QString SetupSecretsStore::SetupSecretError::description(const platform::PlatformWords& words) const
{
    switch (m_case) {
    case Case::keychain:
        return words.secretErrorPrefix + QString::number(m_status.code) + QStringLiteral(": ") +
               m_status.message.value_or(QStringLiteral("Unknown"));
    case Case::indexWrite:
        return QStringLiteral("Could not update secrets index: ") + m_underlying;
    case Case::encodingFailed:
        return QStringLiteral("Failed to encode the secret as UTF-8.");
    }
    // Each case above returns, so a new case needs its own text there.
    Q_UNREACHABLE();
}

// Gives a plain file path in the "Orvanta" folder, not in this program's own "OrvantaSetup"
// folder.
QString SetupSecretsStore::indexURL()
{
    return QDir(platform::fs::applicationSupportDirectory()).filePath(QStringLiteral("Orvanta/secrets-index.json"));
}

// The strings are taken by value because the task may be suspended after the caller's own
// variables are gone.
QCoro::Task<SetupSecretsStore::Result<QString>> SetupSecretsStore::storeGlobalSecret(QString name, QString value,
                                                                                     QString note)
{
    auto result = co_await storeGlobalSecret(std::move(name), std::move(value), std::move(note),
                                             platform::Keyring::system());
    co_return result;
}

// The keyring is held by reference across suspensions, so it must live until the task has
// finished.
QCoro::Task<SetupSecretsStore::Result<QString>> SetupSecretsStore::storeGlobalSecret(QString name, QString value,
                                                                                     QString note,
                                                                                     platform::Keyring& keyring)
{
    const QString trimmed = name.trimmed();
    const QString account = QStringLiteral("secret.global.") + trimmed;
    const Result<void> stored = co_await storeKeychain(keyring, account, std::move(value), true);
    if (!stored)
        co_return std::unexpected(stored.error());

    // The index says what was asked for (a synchronised secret), whatever the keyring could do.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both times are the same instant. The creation time is used only for a new entry; an existing
    // one keeps its own.
    const Metadata entry{trimmed, QStringLiteral("global"), true, std::move(note), now, now};
    // If this fails, the secret is already in the keyring and stays there. Calling again is enough
    // to repair it, because the stored item is then updated and the index is tried once more.
    if (Result<void> merged = mergeMetadata(entry); !merged)
        co_return std::unexpected(merged.error());
    co_return QStringLiteral("secret://") + trimmed;
}

// Tries to update an existing item, adds one if there is none, and falls back to a device-only
// item if the keyring refuses a synchronised one.
QCoro::Task<SetupSecretsStore::Result<void>> SetupSecretsStore::storeKeychain(platform::Keyring& keyring,
                                                                               QString account, QString value,
                                                                               bool synchronizable)
{
    using namespace platform::keychainStatus;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(value);
    // Text with an unpaired surrogate has no valid UTF-8 form and is refused before the keyring is
    // touched. The check has to follow the line above, as the encoding runs only when its result
    // is turned into bytes.
    if (encoder.hasError())
        co_return std::unexpected(SetupSecretError::encodingFailed());

    const platform::KeychainStatus updated = co_await keyring.update(keychainService(), account, bytes, synchronizable);
    platform::KeychainStatus outcome = updated;
    if (updated.code == itemNotFound) {
        // Cuts the account prefix off again, so "secret.global.api" is labelled "Orvanta secret:
        // api".
        const QString label = QStringLiteral("Orvanta secret: ") + account.mid(QStringLiteral("secret.global.").size());
        outcome = co_await keyring.add(keychainService(), account, label, bytes, synchronizable);
    }
    if (outcome.isSuccess())
        co_return Result<void>();
    // Only these two codes lead to the fallback; any other failure is reported at once.
    if (outcome.code != missingEntitlement && outcome.code != notAvailable)
        co_return std::unexpected(SetupSecretError::keychain(outcome));
    // A keyring that cannot keep (or cannot be asked about) a synchronised item gets a device-only one.
    if (!synchronizable)
        co_return std::unexpected(SetupSecretError::keychain(outcome));
    // Repeats the whole update-or-add sequence without synchronisation. The check above ends that
    // second run if it is refused too, so the recursion goes one level deep at most.
    auto local = co_await storeKeychain(keyring, std::move(account), std::move(value), false);
    co_return local;
}

SetupSecretsStore::Result<void> SetupSecretsStore::mergeMetadata(const Metadata& entry)
{
    const QString path = indexURL();
    // Failure to read and absence of content are separate results: the first stops here, the
    // second is passed on as an empty optional and starts a new list.
    const auto current = platform::privatefile::readRegularFile(path, maximumIndexBytes);
    if (!current)
        return std::unexpected(SetupSecretError::indexWrite(current.error()));
    const auto merged = mergedIndex(*current, entry, path);
    if (!merged)
        return std::unexpected(SetupSecretError::indexWrite(merged.error()));
    const auto written = platform::privatefile::writeAtomically(path, *merged);
    if (!written)
        return std::unexpected(SetupSecretError::indexWrite(written.error()));
    return {};
}

// Works on bytes alone and touches no file; the path serves only for the error message.
std::expected<QByteArray, QString> SetupSecretsStore::mergedIndex(const std::optional<QByteArray>& current,
                                                                  const Metadata& entry, const QString& path)
{
    // Every entry is written back as read, keys and value forms this program does not know
    // included; an index that is not a list of entries is not ours to replace.
    QJsonArray entries;
    if (current) {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(*current, &parseError);
        // An empty list is accepted, but a file of zero bytes is not valid JSON and is refused.
        bool isListOfEntries = parseError.error == QJsonParseError::NoError && document.isArray();
        if (isListOfEntries) {
            entries = document.array();
            for (const QJsonValue& element : entries)
                isListOfEntries = isListOfEntries && element.isObject();
        }
        if (!isListOfEntries)
            return std::unexpected(QStringLiteral("“%1” is not a list of secrets; it was left unchanged.").arg(path));
    }

    // Name and scope kind together form the key, compared exactly. The search stops at the first
    // match, so a later duplicate is left as it is.
    qsizetype found = -1;
    for (qsizetype i = 0; i < entries.size() && found < 0; ++i) {
        const QJsonObject existing = entries.at(i).toObject();
        if (existing.value(QStringLiteral("name")) == QJsonValue(entry.name) &&
            existing.value(QStringLiteral("scopeKind")) == QJsonValue(entry.scopeKind))
            found = i;
    }
    if (found >= 0) {
        // This is a copy, so the changes below reach the list only through replace().
        QJsonObject existing = entries.at(found).toObject();
        existing.insert(QStringLiteral("synced"), entry.synced);
        // A missing note removes the old one, so the entry describes the latest store and not an
        // earlier one.
        if (entry.note)
            existing.insert(QStringLiteral("note"), *entry.note);
        else
            existing.remove(QStringLiteral("note"));
        existing.insert(QStringLiteral("updatedAt"), timestamp(entry.updatedAt));
        entries.replace(found, existing);
    } else {
        QJsonObject added{
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("scopeKind"), entry.scopeKind},
            {QStringLiteral("synced"), entry.synced},
            {QStringLiteral("createdAt"), timestamp(entry.createdAt)},
            {QStringLiteral("updatedAt"), timestamp(entry.updatedAt)},
        };
        // Without a note the key is left out altogether, as in an updated entry.
        if (entry.note)
            added.insert(QStringLiteral("note"), *entry.note);
        entries.append(added);
    }

    // QJsonObject keeps its keys sorted, so the indented form has them in ascending order.
    return QJsonDocument(entries).toJson(QJsonDocument::Indented);
}
