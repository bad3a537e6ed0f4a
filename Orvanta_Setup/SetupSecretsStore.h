#pragma once
// Saves a secret (a model source's API key) where the installed application looks for it: the value
// in the user's keyring, under service "com.talvecor.Orvanta" and account "secret.global." + name,
// and a description without the value in its secrets index
// (<application-support>/Orvanta/secrets-index.json). Stateless: each call reads and writes the
// shared locations afresh. Called and resumed on the main thread; the keyring work runs elsewhere.

#include "Keyring.h"
#include "PlatformWords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <expected>
#include <optional>

class SetupSecretsStore
{
public:
    SetupSecretsStore() = delete;

    class SetupSecretError
    {
    public:
        enum class Case { keychain, indexWrite, encodingFailed };

        static SetupSecretError keychain(platform::KeychainStatus status);
        static SetupSecretError indexWrite(QString underlying);
        static SetupSecretError encodingFailed();

        Case kind() const { return m_case; }
        // The keychain status code (keychain case only).
        int status() const { return m_status.code; }
        // The text shown to the user, in the words of the given platform.
        QString description(const platform::PlatformWords& words = platform::PlatformWords::current()) const;

    private:
        SetupSecretError(Case kind, platform::KeychainStatus status, QString underlying);
        Case m_case;
        platform::KeychainStatus m_status;
        QString m_underlying;
    };

    template <typename T>
    using Result = std::expected<T, SetupSecretError>;

    // Stores `value` as the global secret `name` (trimmed of white space and line breaks) and
    // records it in the index with `note`. Returns "secret://" + the trimmed name. A keyring
    // failure leaves the index untouched; an index failure leaves the keyring item in place.
    static QCoro::Task<Result<QString>> storeGlobalSecret(QString name, QString value, QString note);
    // The same against a given keyring (tests give a scripted one).
    static QCoro::Task<Result<QString>> storeGlobalSecret(QString name, QString value, QString note,
                                                          platform::Keyring& keyring);

    static QString indexURL();

    struct Metadata
    {
        QString name;
        QString scopeKind;
        bool synced = false;
        std::optional<QString> note;
        QDateTime createdAt;
        QDateTime updatedAt;
    };

    // The index text with `entry` merged in, from the index as read (none when there is no file
    // yet); every other entry is kept as read. Fails, naming `path`, when the text read is not a
    // list of entries.
    static std::expected<QByteArray, QString> mergedIndex(const std::optional<QByteArray>& current,
                                                          const Metadata& entry, const QString& path);

private:
    static QCoro::Task<Result<void>> storeKeychain(platform::Keyring& keyring, QString account, QString value,
                                                   bool synchronizable);
    static Result<void> mergeMetadata(const Metadata& entry);
};
