#pragma once
// One model source of the installed application, and the list of them that it keeps in its own
// preferences (domain "com.talvecor.orvanta", key "models.remoteProviders.v1", a byte value holding
// a compact JSON array). The JSON form and the location are shared with that application: keys are
// the field names, the id is the upper-case hyphenated UUID, "apiKeyRef" is left out when absent.
// Main thread only; every call reads and writes the preferences afresh.

#include "SetupError.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <expected>
#include <optional>

struct MainAppRemoteProvider
{
    enum class Kind { lmStudio, ollama, online };

    // The stored text of a kind, which is also its default display name.
    static QString storedText(Kind kind);
    static std::optional<Kind> kindFromStoredText(const QString& text);

    // Why a provider could not be written; description() is shown after "Could not save provider
    // config: ".
    class ConfigError
    {
    public:
        explicit ConfigError(QString description) : m_description(std::move(description)) {}
        QString description() const { return m_description; }

    private:
        QString m_description;
    };

    QUuid id;
    QString name;
    Kind kind = Kind::lmStudio;
    QString baseURL;
    QStringList modelIDs;
    QMap<QString, QString> modelDescriptions;
    std::optional<QString> apiKeyRef;
    double requestTimeout = 180;

    bool operator==(const MainAppRemoteProvider&) const = default;

    QJsonObject toJson() const;
    // All required keys with their JSON types, a UUID in either case, a known kind; other keys are
    // ignored.
    static Result<MainAppRemoteProvider> fromJson(const QJsonObject& object);

    // Appends this record to the stored list and writes it to disk. Every entry already stored is
    // written back exactly as read, keys this record does not know and entries this program cannot
    // decode included. Refuses, leaving the stored value untouched, when that value is not a byte
    // value holding a JSON array, or the preferences cannot be read safely.
    std::expected<void, ConfigError> writeToMainApp() const;

    // The stored list, or an empty one when there is none or any part of it does not decode.
    static QList<MainAppRemoteProvider> existingProviders();
    // The same rule for the stored bytes: a JSON array of records that all decode, or nothing.
    static QList<MainAppRemoteProvider> decodeList(const QByteArray& json);

    // The shared location, for tests.
    static const QString& preferencesKey();
    static QString preferencesLocation();
};
