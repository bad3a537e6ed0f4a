/*
 * Turns the release manifest from JSON text into plain values and back. Decoding runs from the
 * whole document through its version to the two packages, each read by one shared helper, and the
 * first failure is returned at once in place of a manifest. Encoding takes the reverse path with
 * the same keys, so a key renamed on one side must be renamed on the other.
 */
#include "PayloadManifest.h"

#include "JsonFields.h"
#include "UrlText.h"

#include <QJsonDocument>

using namespace JsonFields;

namespace {

Result<PayloadManifest::Payload> payloadFromJson(const JsonFields::Object& object)
{
    const auto urlText = requiredString(object, QStringLiteral("url"));
    if (!urlText)
        return std::unexpected(urlText.error());
    // A string can be present and still not parse as a URL, so this failure gets its own message
    // quoting the text.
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
    // Two layers: the outer result fails the whole payload, while the inner optional may be empty
    // and is passed on as it is.
    const auto notes = optionalString(object, QStringLiteral("notes"));
    if (!notes)
        return std::unexpected(notes.error());
    // Filled by position, so this order must match the field order in the struct; the neighbouring
    // strings would swap without a compile error.
    return PayloadManifest::Payload{*url, *size, *sha, *name, *summary, *notes};
}

} // namespace

QJsonObject PayloadManifest::Payload::toJson() const
{
    QJsonObject object{
        {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("sizeBytes"), sizeBytes},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("summary"), summary},
    };
    // Without notes the key is left out entirely, not written as null.
    if (notes)
        object.insert(QStringLiteral("notes"), *notes);
    return object;
}

Result<PayloadManifest> PayloadManifest::decode(const QByteArray& json)
{
    const auto parsed = parseObject(json);
    if (!parsed)
        return std::unexpected(parsed.error());
    const JsonFields::Object& object = *parsed;
    const auto version = requiredString(object, QStringLiteral("version"));
    if (!version)
        return std::unexpected(version.error());
    PayloadManifest manifest{*version, {}, {}};
    // Each key is paired with a pointer into the local manifest, so "full" is checked before
    // "light".
    for (auto [key, slot] : {std::pair{QStringLiteral("full"), &manifest.full},
                             std::pair{QStringLiteral("light"), &manifest.light}}) {
        const auto entry = requiredObject(object, key);
        if (!entry)
            return std::unexpected(entry.error());
        auto payload = payloadFromJson(*entry);
        if (!payload)
            return std::unexpected(payload.error());
        *slot = std::move(*payload);
    }
    return manifest;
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
    // QJsonObject keeps its keys sorted, so "full" comes first in the text and "version" last.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
