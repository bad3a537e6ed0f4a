#include "JsonFields.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace JsonFields {

static SetupError decodingError(const QString& text)
{
    return {SetupError::Domain::Decoding, QStringLiteral("The data couldn’t be read because ") + text};
}

static SetupError missing(const QString& key)
{
    return decodingError(QStringLiteral("the key “%1” is missing.").arg(key));
}

static SetupError wrongType(const QString& key, const QString& expected)
{
    return decodingError(QStringLiteral("the value of “%1” is not %2.").arg(key, expected));
}

static std::optional<qint64> exactInt64(const QJsonValue& value)
{
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger())
        return cbor.toInteger();
    if (!cbor.isDouble())
        return std::nullopt;
    // Integral doubles are accepted only when they lie inside the 64-bit range; 2^63 itself
    // does not.
    const double d = cbor.toDouble();
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(d) || std::trunc(d) != d || d < -limit || d >= limit)
        return std::nullopt;
    return static_cast<qint64>(d);
}

Result<QString> requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(missing(key));
    if (!value.isString())
        return std::unexpected(wrongType(key, QStringLiteral("a string")));
    return value.toString();
}

Result<qint64> requiredInt64(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(missing(key));
    if (const auto number = exactInt64(value))
        return *number;
    return std::unexpected(wrongType(key, QStringLiteral("a whole number that fits 64 bits")));
}

Result<QJsonObject> requiredObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(missing(key));
    if (!value.isObject())
        return std::unexpected(wrongType(key, QStringLiteral("an object")));
    return value.toObject();
}

Result<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>{};
    if (!value.isString())
        return std::unexpected(wrongType(key, QStringLiteral("a string")));
    return std::optional<QString>{value.toString()};
}

Result<std::optional<qint64>> optionalInt64(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<qint64>{};
    if (const auto number = exactInt64(value))
        return std::optional<qint64>{*number};
    return std::unexpected(wrongType(key, QStringLiteral("a whole number that fits 64 bits")));
}

Result<QJsonObject> parseObject(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(decodingError(QStringLiteral("it isn’t valid JSON (%1 at offset %2).")
                                                 .arg(error.errorString())
                                                 .arg(error.offset)));
    if (!document.isObject())
        return std::unexpected(decodingError(QStringLiteral("it isn’t a JSON object.")));
    return document.object();
}

} // namespace JsonFields
