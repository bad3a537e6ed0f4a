#pragma once
// Strict readers for JSON object fields, shared by every decoder of this program: a missing key,
// a null in a required key or a value of the wrong type is an error naming the key. Numbers must
// be integers that fit a signed 64-bit value, judged on the document's own digits (a double
// cannot tell 2^63 from 2^63 - 1).

#include "SetupError.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace JsonFields {

Result<QString> requiredString(const QJsonObject& object, const QString& key);
Result<qint64> requiredInt64(const QJsonObject& object, const QString& key);
Result<QJsonObject> requiredObject(const QJsonObject& object, const QString& key);
// Absent when the key is left out or null; an error for any other non-string value.
Result<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key);
Result<std::optional<qint64>> optionalInt64(const QJsonObject& object, const QString& key);

// Parses a whole document that must be one object.
Result<QJsonObject> parseObject(const QByteArray& json);

} // namespace JsonFields
