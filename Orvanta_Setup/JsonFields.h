#pragma once
// Strict readers for JSON object fields, shared by every decoder of this program: a missing key,
// a null in a required key or a value of the wrong type is an error naming the key. Numbers must
// be integers that fit a signed 64-bit value, judged on the document's own digits: a double
// cannot tell 2^63 from 2^63 - 1, -2^63 from -2^63 - 1, or 2^53 + 1.5 from an integer.

#include "SetupError.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

namespace JsonFields {

// One object of a parsed document, with the source text of every number in that document.
struct Object
{
    QJsonObject members;
    QString pointer; // where the object lies in its document, as a JSON pointer ("" for the top)
    std::shared_ptr<const QHash<QString, QByteArray>> numberTexts; // by JSON pointer
};

Result<QString> requiredString(const Object& object, const QString& key);
Result<qint64> requiredInt64(const Object& object, const QString& key);
Result<Object> requiredObject(const Object& object, const QString& key);
// Absent when the key is left out or null; an error for any other non-string value.
Result<std::optional<QString>> optionalString(const Object& object, const QString& key);
Result<std::optional<qint64>> optionalInt64(const Object& object, const QString& key);

// Parses a whole document that must be one object.
Result<Object> parseObject(const QByteArray& json);

// The integer a JSON number literal denotes ("-12", "1e3", "7.0"), or nothing when it denotes a
// fraction or lies outside the signed 64-bit range.
std::optional<qint64> integerFromLiteral(QByteArrayView literal);

} // namespace JsonFields
