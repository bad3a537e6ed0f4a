/*
 * Converts a model-source record to and from JSON and keeps a list of such records under a single
 * preferences key. Decoding is strict and goes field by field, stopping at the first problem, and
 * a list is accepted only if each of its records decodes. Writing takes a separate path: it reads
 * the raw array, appends the new record's JSON and stores the whole array again without decoding
 * the entries already there.
 */
#include "MainAppRemoteProvider.h"

#include "JsonFields.h"
#include "Preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace {

const platform::preferences::Domain& mainAppDomain()
{
    static const platform::preferences::Domain domain{QStringLiteral("talvecor.com"), QStringLiteral("orvanta")};
    return domain;
}

SetupError decodingError(const QString& text)
{
    return {SetupError::Domain::Decoding, QStringLiteral("The data couldn’t be read because ") + text};
}

// Qt's own parser also takes braces and other forms; the shared format has exactly this one.
std::optional<QUuid> parseUuid(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // QUuid::fromString reports failure as a null UUID, not as an error, so the pattern above is
    // what tells bad text from good.
    return QUuid::fromString(text);
}

// An empty array is a valid, empty list. One element of another type refuses the whole array
// instead of being skipped, so the caller does not get a shortened list.
Result<QStringList> stringArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(decodingError(QStringLiteral("the key “%1” is missing.").arg(key)));
    if (!value.isArray())
        return std::unexpected(decodingError(QStringLiteral("the value of “%1” is not an array.").arg(key)));
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::unexpected(decodingError(QStringLiteral("an element of “%1” is not a string.").arg(key)));
        strings.append(element.toString());
    }
    return strings;
}

} // namespace

// These texts are written to the stored list and compared on reading, so changing one makes
// records that hold the old text undecodable.
QString MainAppRemoteProvider::storedText(Kind kind)
{
    switch (kind) {
    case Kind::lmStudio:
        return QStringLiteral("LM Studio");
    case Kind::ollama:
        return QStringLiteral("Ollama");
    case Kind::online:
        return QStringLiteral("Online (OpenAI-compatible)");
    }
    Q_UNREACHABLE();
}

std::optional<MainAppRemoteProvider::Kind> MainAppRemoteProvider::kindFromStoredText(const QString& text)
{
    // The candidates are listed by hand: a new kind must be added here as well as in storedText,
    // or it can be written but not read back. The comparison is exact, including letter case.
    for (Kind kind : {Kind::lmStudio, Kind::ollama, Kind::online}) {
        if (storedText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QJsonObject MainAppRemoteProvider::toJson() const
{
    QJsonObject descriptions;
    for (auto it = modelDescriptions.cbegin(); it != modelDescriptions.cend(); ++it)
        descriptions.insert(it.key(), it.value());
    // QUuid prints lower-case digits, hence the conversion to upper case for the shared form.
    // parseUuid takes either case on the way back.
    QJsonObject object{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("name"), name},
        {QStringLiteral("kind"), storedText(kind)},
        {QStringLiteral("baseURL"), baseURL},
        {QStringLiteral("modelIDs"), QJsonArray::fromStringList(modelIDs)},
        {QStringLiteral("modelDescriptions"), descriptions},
        {QStringLiteral("requestTimeout"), requestTimeout},
    };
    if (apiKeyRef)
        object.insert(QStringLiteral("apiKeyRef"), *apiKeyRef);
    return object;
}

// Fields are checked in a fixed order and the first failure is returned, so a record with several
// faults reports one. Because the field reader's object is built without number texts, the 64-bit
// integer readers would refuse every number in it; an integer field added here needs those texts
// supplied.
Result<MainAppRemoteProvider> MainAppRemoteProvider::fromJson(const QJsonObject& members)
{
    // No field here is an integer, so the numbers' source texts are not needed.
    const JsonFields::Object object{members, QString(), nullptr};
    MainAppRemoteProvider provider;
    const auto idText = JsonFields::requiredString(object, QStringLiteral("id"));
    if (!idText)
        return std::unexpected(idText.error());
    const auto id = parseUuid(*idText);
    if (!id)
        return std::unexpected(decodingError(QStringLiteral("the value of “id” is not a UUID.")));
    provider.id = *id;

    const auto name = JsonFields::requiredString(object, QStringLiteral("name"));
    if (!name)
        return std::unexpected(name.error());
    provider.name = *name;

    const auto kindText = JsonFields::requiredString(object, QStringLiteral("kind"));
    if (!kindText)
        return std::unexpected(kindText.error());
    const auto kind = kindFromStoredText(*kindText);
    if (!kind)
        return std::unexpected(decodingError(QStringLiteral("the value of “kind” is not a known kind.")));
    provider.kind = *kind;

    const auto baseURL = JsonFields::requiredString(object, QStringLiteral("baseURL"));
    if (!baseURL)
        return std::unexpected(baseURL.error());
    provider.baseURL = *baseURL;

    const auto modelIDs = stringArray(members, QStringLiteral("modelIDs"));
    if (!modelIDs)
        return std::unexpected(modelIDs.error());
    provider.modelIDs = *modelIDs;

    // The key must be present, but an empty object is fine and leaves the map empty.
    const auto descriptions = JsonFields::requiredObject(object, QStringLiteral("modelDescriptions"));
    if (!descriptions)
        return std::unexpected(descriptions.error());
    for (auto it = descriptions->members.constBegin(); it != descriptions->members.constEnd(); ++it) {
        if (!it.value().isString())
            return std::unexpected(decodingError(QStringLiteral("a value of “modelDescriptions” is not a string.")));
        provider.modelDescriptions.insert(it.key(), it.value().toString());
    }

    // Left out and null both arrive as an empty optional; a value of another type is still an
    // error.
    const auto apiKeyRef = JsonFields::optionalString(object, QStringLiteral("apiKeyRef"));
    if (!apiKeyRef)
        return std::unexpected(apiKeyRef.error());
    provider.apiKeyRef = *apiKeyRef;

    // Read directly as a double, so fractions such as 2.5 are accepted. A missing key gives an
    // undefined value and fails the same test; the member's default of 180 does not step in.
    const QJsonValue timeout = members.value(QStringLiteral("requestTimeout"));
    if (!timeout.isDouble())
        return std::unexpected(decodingError(QStringLiteral("the value of “requestTimeout” is not a number.")));
    provider.requestTimeout = timeout.toDouble();
    return provider;
}

const QString& MainAppRemoteProvider::preferencesKey()
{
    static const QString key = QStringLiteral("models.remoteProviders.v1");
    return key;
}

QString MainAppRemoteProvider::preferencesLocation()
{
    return platform::preferences::location(mainAppDomain());
}

// A failed read, no stored value and a value of another type all give an empty list, so callers
// cannot tell them apart. writeToMainApp therefore does its own read: saving a list built from
// this result could drop entries that merely failed to decode.
QList<MainAppRemoteProvider> MainAppRemoteProvider::existingProviders()
{
    const auto stored = platform::preferences::copyValue(mainAppDomain(), preferencesKey());
    if (!stored || !*stored || (*stored)->typeId() != QMetaType::QByteArray)
        return {};
    return decodeList((*stored)->toByteArray());
}

QList<MainAppRemoteProvider> MainAppRemoteProvider::decodeList(const QByteArray& json)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<MainAppRemoteProvider> providers;
    for (const QJsonValue& element : document.array()) {
        // One bad element discards the records decoded so far, so the result is the complete list
        // or nothing.
        if (!element.isObject())
            return {};
        auto provider = fromJson(element.toObject());
        if (!provider)
            return {};
        providers.append(std::move(*provider));
    }
    return providers;
}

std::expected<void, MainAppRemoteProvider::ConfigError> MainAppRemoteProvider::writeToMainApp() const
{
    const auto stored = platform::preferences::copyValue(mainAppDomain(), preferencesKey());
    // A failed read must stop here. Carrying on with an empty array would replace the stored
    // entries with just the new one.
    if (!stored)
        return std::unexpected(ConfigError(stored.error()));

    // Entries are kept as the JSON values they are, not as decoded records: the installed
    // application may have written fields or kinds this program does not know.
    QJsonArray list;
    // With nothing stored yet the array stays empty, and the write below creates a list of one
    // record.
    if (*stored) {
        if ((*stored)->typeId() != QMetaType::QByteArray)
            return std::unexpected(ConfigError(
                QStringLiteral("The stored provider list is not a byte value; it was left unchanged.")));
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson((*stored)->toByteArray(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isArray())
            return std::unexpected(ConfigError(
                QStringLiteral("The stored provider list is not a JSON array; it was left unchanged.")));
        list = document.array();
    }
    // Entries are not matched by id, so saving the same record twice stores it twice. The new one
    // goes last and the others keep their order.
    list.append(toJson());
    // toJson returns a QByteArray, the type that the checks here and in existingProviders ask for
    // when the value is read again.
    const auto written = platform::preferences::setValue(mainAppDomain(), preferencesKey(),
                                                         QJsonDocument(list).toJson(QJsonDocument::Compact));
    if (!written)
        return std::unexpected(ConfigError(written.error()));
    return {};
}
