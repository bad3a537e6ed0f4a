#include "PayloadManifest.h"

#include "JsonFields.h"
#include "UrlText.h"

#include <QJsonDocument>

using namespace JsonFields;

Result<PayloadManifest::Payload> PayloadManifest::Payload::fromJson(const QJsonObject& object)
{
    const auto urlText = requiredString(object, QStringLiteral("url"));
    if (!urlText)
        return std::unexpected(urlText.error());
    const auto url = parseUrl(*urlText);
    if (!url)
        return std::unexpected(SetupError(SetupError::Domain::Decoding,
                                          QStringLiteral("The data couldn’t be read because “%1” is not a valid URL.")
                                              .arg(*urlText)));
    const auto size = requiredInt64(object, QStringLiteral("sizeBytes"));
    if (!size)
        return std::unexpected(size.error());
    const auto sha = requiredString(object, QStringLiteral("sha256"));
    if (!sha)
        return std::unexpected(sha.error());
    const auto name = requiredString(object, QStringLiteral("displayName"));
    if (!name)
        return std::unexpected(name.error());
    const auto summary = requiredString(object, QStringLiteral("summary"));
    if (!summary)
        return std::unexpected(summary.error());
    const auto notes = optionalString(object, QStringLiteral("notes"));
    if (!notes)
        return std::unexpected(notes.error());
    return Payload{*url, *size, *sha, *name, *summary, *notes};
}

QJsonObject PayloadManifest::Payload::toJson() const
{
    QJsonObject object{
        {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("sizeBytes"), sizeBytes},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("summary"), summary},
    };
    if (notes)
        object.insert(QStringLiteral("notes"), *notes);
    return object;
}

Result<PayloadManifest> PayloadManifest::fromJson(const QJsonObject& object)
{
    const auto version = requiredString(object, QStringLiteral("version"));
    if (!version)
        return std::unexpected(version.error());
    PayloadManifest manifest{*version, {}, {}};
    for (auto [key, slot] : {std::pair{QStringLiteral("full"), &manifest.full},
                             std::pair{QStringLiteral("light"), &manifest.light}}) {
        const auto entry = requiredObject(object, key);
        if (!entry)
            return std::unexpected(entry.error());
        auto payload = Payload::fromJson(*entry);
        if (!payload)
            return std::unexpected(payload.error());
        *slot = std::move(*payload);
    }
    return manifest;
}

Result<PayloadManifest> PayloadManifest::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::unexpected(object.error());
    return fromJson(*object);
}

QJsonObject PayloadManifest::toJson() const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("full"), full.toJson()},
        {QStringLiteral("light"), light.toJson()},
    };
}

QByteArray PayloadManifest::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
