/*
 * Turns JSON bytes into Qt objects and arrays, converts single values to C++ types, and writes
 * objects, arrays, URLs, dates and UUIDs back. The strict readers check a value's JSON type before
 * converting it and throw DecodingError with the caller's context in the message, so Qt's silent
 * defaults (0, false, empty text) never stand in for bad data. The lenient readers make the same
 * type checks on an object's members but answer nullopt instead of throwing. Both integer readers
 * share one range and fraction check, so they accept the same numbers.
 */
#include "support/Json.h"

#include "support/Url.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QVariant>

namespace quilldara::json {

namespace {

QJsonDocument parseDocument(const QByteArray &bytes)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The data is not valid JSON: %1.").arg(error.errorString()));
    return document;
}

// Being noreturn, it lets the readers below convert straight after their type check without an
// else branch.
[[noreturn]] void wrongType(const QString &context, const char *expected)
{
    throw DecodingError(QStringLiteral("\"%1\" is not %2.").arg(context, QLatin1String(expected)));
}

} // namespace

QJsonObject parseObject(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isObject())
        throw DecodingError(QStringLiteral("The JSON data is not an object."));
    return document.object();
}

QJsonArray parseArray(const QByteArray &bytes)
{
    const QJsonDocument document = parseDocument(bytes);
    if (!document.isArray())
        throw DecodingError(QStringLiteral("The JSON data is not an array."));
    return document.array();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Only a missing key throws here. A key holding null is returned as a null value, which the typed
// reader applied next then rejects with its own message.
QJsonValue required(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw DecodingError(QStringLiteral("The key \"%1\" is missing.").arg(key));
    return *it;
}

QString toString(const QJsonValue &value, const QString &context)
{
    if (!value.isString())
        wrongType(context, "a string");
    return value.toString();
}

bool toBool(const QJsonValue &value, const QString &context)
{
    if (!value.isBool())
        wrongType(context, "a boolean");
    return value.toBool();
}

namespace {

// The value of a JSON number that is integral and within Int64.
std::optional<qint64> integralValue(const QJsonValue &value)
{
    // Qt keeps integers that were written without fraction or exponent exactly.
    const QVariant variant = value.toVariant();
    // This path avoids a round trip through double, which would turn 9007199254740993 (2^53 + 1)
    // into 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double real = value.toDouble();
    // 2^63 is exactly representable; every integral double in [-2^63, 2^63) fits.
    constexpr double limit = 9223372036854775808.0;
    // The range test must precede the cast, since converting an out-of-range double to qint64 is
    // undefined behaviour. For example, 5.0 passes, 5.5 fails because trunc gives 5, and 1e19
    // fails against the limit.
    if (!std::isfinite(real) || std::trunc(real) != real || real < -limit || real >= limit)
        return std::nullopt;
    return static_cast<qint64>(real);
}

} // namespace

// Fails in two distinct ways: text or null is "not a number", while 5.5 or 1e19 is "not an
// integer".
qint64 toInt64(const QJsonValue &value, const QString &context)
{
    if (!value.isDouble())
        wrongType(context, "a number");
    const std::optional<qint64> integral = integralValue(value);
    if (!integral)
        wrongType(context, "an integer");
    return *integral;
}

// Integers are accepted too, but those beyond 2^53 may be rounded to the nearest double.
double toReal(const QJsonValue &value, const QString &context)
{
    if (!value.isDouble())
        wrongType(context, "a number");
    return value.toDouble();
}

QUrl toUrl(const QJsonValue &value, const QString &context)
{
    const QString text = toString(value, context);
    std::optional<QUrl> parsed = url::parse(text);
    if (!parsed)
        throw DecodingError(QStringLiteral("\"%1\" is not a valid URL.").arg(context));
    return *parsed;
}

QJsonObject toObject(const QJsonValue &value, const QString &context)
{
    if (!value.isObject())
        wrongType(context, "an object");
    return value.toObject();
}

QJsonArray toArray(const QJsonValue &value, const QString &context)
{
    if (!value.isArray())
        wrongType(context, "an array");
    return value.toArray();
}

// The stored number counts seconds from the 2001 reference date, not from 1970, so 0 reads as
// 2001-01-01 00:00:00 UTC.
Date toDate(const QJsonValue &value, const QString &context)
{
    return Date{toReal(value, context)};
}

QUuid toUuid(const QJsonValue &value, const QString &context)
{
    const QString text = toString(value, context);
    // Only the canonical 36-character form, in either letter case.
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The check comes before the conversion because QUuid::fromString signals bad text only by
    // returning a null UUID, which would pass for a real value.
    if (!canonical.match(text).hasMatch())
        throw DecodingError(QStringLiteral("\"%1\" is not a UUID.").arg(context));
    return QUuid::fromString(text);
}

QJsonValue fromUrl(const QUrl &url)
{
    return url::serialized(url);
}

// A non-finite date is written as 0 and so reads back as the reference date itself; putOptional
// leaves such a date out before calling this.
QJsonValue fromDate(const Date &date)
{
    return finiteOrZero(date.secondsSinceReferenceDate);
}

// QUuid produces lower-case digits, hence the conversion; toUuid reads either case, so the text
// round-trips.
QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

namespace lenient {

std::optional<QJsonObject> parseObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// QJsonObject::value gives an undefined value for a missing key, so the one type test covers
// missing, null and wrongly typed members alike.
std::optional<QString> string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return integralValue(value);
}

std::optional<double> number(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<QJsonObject> object(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// An empty array gives an empty list, not nullopt, so callers can tell "no entries" from "absent
// or malformed".
std::optional<QList<QJsonObject>> objectArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<QJsonObject> out;
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

std::optional<QStringList> stringArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QStringList out;
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        // Elements gathered so far are dropped with the list: ["a", 1] gives nullopt, not a list
        // holding just "a".
        if (!element.isString())
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

} // namespace lenient

} // namespace quilldara::json
