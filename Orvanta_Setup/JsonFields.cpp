/*
 * Reads fields out of parsed JSON and turns whatever does not fit into a decoding error.
 * parseObject lets Qt's reader settle structure and types, then walks the same bytes again to keep
 * each number's source text under its JSON pointer. The field readers take values from Qt's
 * object; the integer ones go on to rebuild the pointer, fetch the text and convert its digits, so
 * no double rounds the result. Nested objects carry their own pointer and share the one table of
 * texts, which makes the lookup work at any depth.
 */
#include "JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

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
    // Both placeholders are filled in one call, so a key that itself contains “%2” is not expanded
    // a second time.
    return decodingError(QStringLiteral("the value of “%1” is not %2.").arg(key, expected));
}

static QString memberPointer(const Object& object, const QString& key)
{
    QString escaped = key;
    // The tilde goes first: the other way round, the ~ of a fresh ~1 would be escaped again. “a/b”
    // gives “a~1b” and “a~b” gives “a~0b”.
    escaped.replace(u'~', QStringLiteral("~0")).replace(u'/', QStringLiteral("~1"));
    return object.pointer + u'/' + escaped;
}

// Works on decimal digits alone: it gathers the significand without its point, folds point and
// exponent into one power of ten, and converts once the size is known to fit. “12.50e1” gathers
// 1250 with exponent -2 + 1 = -1, is trimmed to 125 with exponent 0, and yields 125.
std::optional<qint64> integerFromLiteral(QByteArrayView literal)
{
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, as the JSON grammar has it.
    qsizetype i = 0;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (negative)
        ++i;
    QByteArray digits; // the significand's digits, without its decimal point
    qint64 exponent = 0;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9')
        digits.append(literal[i++]);
    if (digits.isEmpty())
        return std::nullopt;
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        const qsizetype start = i;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9')
            digits.append(literal[i++]);
        if (i == start)
            return std::nullopt;
        exponent -= i - start;
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
            negativeExponent = literal[i++] == '-';
        const qsizetype start = i;
        qint64 value = 0;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') {
            // Beyond a million the answer no longer depends on the exact exponent.
            value = std::min<qint64>(value * 10 + (literal[i++] - '0'), 1'000'000);
        }
        if (i == start)
            return std::nullopt;
        exponent += negativeExponent ? -value : value;
    }
    // Leftover characters spoil the whole literal: “12x” gives nothing rather than 12.
    if (i != literal.size())
        return std::nullopt;

    // value = digits × 10^exponent. Drop leading zeros, and trailing zeros into the exponent.
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == '0')
        ++first;
    digits = digits.mid(first);
    // There were only zeros, so the value is 0 whatever the sign or exponent. Leaving here keeps
    // “0e30” from failing the length test below.
    if (digits.isEmpty())
        return 0;
    // Must come before the exponent's sign is tested: “7.0” is 70 × 10^-1 until its zero is moved
    // over, and would otherwise pass for a fraction.
    while (digits.endsWith('0')) {
        digits.chop(1);
        ++exponent;
    }
    if (exponent < 0)
        return std::nullopt; // a fraction remains
    // Both limits have 19 digits, so anything longer is out of range. Testing here also bounds the
    // zeros appended next and keeps the accumulation in 64 bits from wrapping.
    if (digits.size() + exponent > 19)
        return std::nullopt;
    digits.append(QByteArray(exponent, '0'));
    // Equal lengths compare as numbers do; the negative side reaches one further.
    const QByteArrayView limit = negative ? QByteArrayView("9223372036854775808") : QByteArrayView("9223372036854775807");
    if (digits.size() == limit.size() && QByteArrayView(digits).compare(limit) > 0)
        return std::nullopt;
    quint64 magnitude = 0;
    for (const char c : digits)
        magnitude = magnitude * 10 + static_cast<quint64>(c - '0');
    // The negation is unsigned because 2^63 has no positive qint64: for -9223372036854775808, 0 -
    // 2^63 wraps to the same bits and the cast gives the minimum.
    return negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
}

namespace {

// Walks a document that the JSON reader has already accepted and records the source text of
// every number by its JSON pointer. With a key given twice the later one wins, as in the reader.
class NumberTexts
{
public:
    explicit NumberTexts(QByteArrayView json) : m_json(json) {}

    // Good for one call: the walk leaves the cursor at the end and the table is moved out.
    QHash<QString, QByteArray> collect()
    {
        value(QString());
        return std::move(m_texts);
    }

private:
    void skipSpace()
    {
        while (m_at < m_json.size() && (m_json[m_at] == ' ' || m_json[m_at] == '\t' || m_json[m_at] == '\n' || m_json[m_at] == '\r'))
            ++m_at;
    }

    // Expects the cursor on the opening quote and returns the token with both its quotes, leaving
    // the cursor behind it. A backslash takes the next character along, so an escaped quote does
    // not end the string.
    QByteArrayView stringToken()
    {
        const qsizetype start = m_at++;
        while (m_at < m_json.size() && m_json[m_at] != '"')
            m_at += m_json[m_at] == '\\' ? 2 : 1;
        ++m_at;
        return m_json.sliced(start, std::min(m_at, m_json.size()) - start);
    }

    // Handles one value by recursion and leaves the shared cursor behind it. Each level adds its
    // key or index to the pointer, so {"a":[5,{"b":7}]} records 5 under /a/0 and 7 under /a/1/b.
    void value(const QString& pointer)
    {
        skipSpace();
        if (m_at >= m_json.size())
            return;
        const char c = m_json[m_at];
        if (c == '{') {
            ++m_at;
            for (;;) {
                skipSpace();
                if (m_at >= m_json.size() || m_json[m_at] == '}')
                    break;
                if (m_json[m_at] == ',') {
                    ++m_at;
                    continue;
                }
                // The reader has unescaped this key already; let it do so once more.
                const QByteArray token = "[" + stringToken().toByteArray() + "]";
                QString key = QJsonDocument::fromJson(token).array().at(0).toString();
                // Must escape exactly as memberPointer does, or the later lookup misses keys with
                // a tilde or slash.
                key.replace(u'~', QStringLiteral("~0")).replace(u'/', QStringLiteral("~1"));
                skipSpace();
                ++m_at; // ':'
                value(pointer + u'/' + key);
            }
            ++m_at;
        } else if (c == '[') {
            ++m_at;
            for (int index = 0;; ++index) {
                skipSpace();
                if (m_at >= m_json.size() || m_json[m_at] == ']')
                    break;
                if (m_json[m_at] == ',')
                    ++m_at;
                value(pointer + u'/' + QString::number(index));
            }
            ++m_at;
        } else if (c == '"') {
            stringToken();
        } else {
            const qsizetype start = m_at;
            while (m_at < m_json.size() && QByteArrayView("-+.eE0123456789abcdefghijklmnopqrstuvwxyz").contains(m_json[m_at]))
                ++m_at;
            const QByteArrayView token = m_json.sliced(start, m_at - start);
            if (!token.isEmpty() && (token[0] == '-' || (token[0] >= '0' && token[0] <= '9')))
                m_texts.insert(pointer, token.toByteArray());
        }
    }

    // A view, not a copy: the caller's bytes must stay alive during the walk. The recorded texts
    // are copies and do not depend on them.
    QByteArrayView m_json;
    qsizetype m_at = 0;
    QHash<QString, QByteArray> m_texts;
};

} // namespace

static std::optional<qint64> exactInt64(const Object& object, const QString& key)
{
    // The type test is needed even when a text exists: {"n":5,"n":"x"} leaves 5 recorded under /n
    // although the value that counts is the string.
    if (!object.members.value(key).isDouble() || !object.numberTexts)
        return std::nullopt;
    const auto text = object.numberTexts->constFind(memberPointer(object, key));
    if (text == object.numberTexts->constEnd())
        return std::nullopt;
    return integerFromLiteral(*text);
}

Result<QString> requiredString(const Object& object, const QString& key)
{
    const QJsonValue value = object.members.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(missing(key));
    if (!value.isString())
        return std::unexpected(wrongType(key, QStringLiteral("a string")));
    return value.toString();
}

Result<qint64> requiredInt64(const Object& object, const QString& key)
{
    const QJsonValue value = object.members.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(missing(key));
    if (const auto number = exactInt64(object, key))
        return *number;
    return std::unexpected(wrongType(key, QStringLiteral("a whole number that fits 64 bits")));
}

Result<Object> requiredObject(const Object& object, const QString& key)
{
    const QJsonValue value = object.members.value(key);
    if (value.isUndefined() || value.isNull())
        return std::unexpected(missing(key));
    if (!value.isObject())
        return std::unexpected(wrongType(key, QStringLiteral("an object")));
    // The child shares the table and extends the pointer, so its integers are found without
    // another walk, even after the parent is gone.
    return Object{value.toObject(), memberPointer(object, key), object.numberTexts};
}

Result<std::optional<QString>> optionalString(const Object& object, const QString& key)
{
    const QJsonValue value = object.members.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>{};
    if (!value.isString())
        return std::unexpected(wrongType(key, QStringLiteral("a string")));
    return std::optional<QString>{value.toString()};
}

Result<std::optional<qint64>> optionalInt64(const Object& object, const QString& key)
{
    const QJsonValue value = object.members.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<qint64>{};
    if (const auto number = exactInt64(object, key))
        return std::optional<qint64>{*number};
    return std::unexpected(wrongType(key, QStringLiteral("a whole number that fits 64 bits")));
}

Result<Object> parseObject(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(decodingError(QStringLiteral("it isn’t valid JSON (%1 at offset %2).")
                                                 .arg(error.errorString())
                                                 .arg(error.offset)));
    if (!document.isObject())
        return std::unexpected(decodingError(QStringLiteral("it isn’t a JSON object.")));
    // The walk comes last because its stepping relies on input that Qt has already accepted.
    return Object{document.object(), QString(), std::make_shared<const QHash<QString, QByteArray>>(NumberTexts(json).collect())};
}

} // namespace JsonFields
