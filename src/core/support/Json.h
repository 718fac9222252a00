#pragma once

#include "support/Date.h"
#include "support/Errors.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <optional>
#include <type_traits>

// Strict reading and writing of the stored JSON forms. Readers throw DecodingError naming the
// offending key; a missing key or null gives "absent" only for the optional readers.
namespace quilldara::json {

// Whole documents.
QJsonObject parseObject(const QByteArray &bytes);
QJsonArray parseArray(const QByteArray &bytes);
QByteArray compact(const QJsonObject &object);
QByteArray compact(const QJsonArray &array);

// Single values (context names the key or element for the error message).
QString toString(const QJsonValue &value, const QString &context);
bool toBool(const QJsonValue &value, const QString &context);
qint64 toInt64(const QJsonValue &value, const QString &context);
double toReal(const QJsonValue &value, const QString &context);
QUrl toUrl(const QJsonValue &value, const QString &context);
QJsonObject toObject(const QJsonValue &value, const QString &context);
QJsonArray toArray(const QJsonValue &value, const QString &context);
Date toDate(const QJsonValue &value, const QString &context);
QUuid toUuid(const QJsonValue &value, const QString &context);

// Members of an object: required ones throw when missing, optional ones give nullopt for missing or null.
QJsonValue required(const QJsonObject &object, const QString &key);
inline bool isAbsent(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    return it == object.constEnd() || it->isNull() || it->isUndefined();
}

template<typename Read>
auto optional(const QJsonObject &object, const QString &key, Read read) -> std::optional<decltype(read(QJsonValue(), key))>
{
    if (isAbsent(object, key))
        return std::nullopt;
    return read(object.value(key), key);
}

inline QString requireString(const QJsonObject &o, const QString &k) { return toString(required(o, k), k); }
inline bool requireBool(const QJsonObject &o, const QString &k) { return toBool(required(o, k), k); }
inline qint64 requireInt64(const QJsonObject &o, const QString &k) { return toInt64(required(o, k), k); }
inline double requireReal(const QJsonObject &o, const QString &k) { return toReal(required(o, k), k); }
inline QUrl requireUrl(const QJsonObject &o, const QString &k) { return toUrl(required(o, k), k); }
inline QJsonArray requireArray(const QJsonObject &o, const QString &k) { return toArray(required(o, k), k); }
inline QJsonObject requireObject(const QJsonObject &o, const QString &k) { return toObject(required(o, k), k); }
inline Date requireDate(const QJsonObject &o, const QString &k) { return toDate(required(o, k), k); }
inline QUuid requireUuid(const QJsonObject &o, const QString &k) { return toUuid(required(o, k), k); }

inline std::optional<QString> optionalString(const QJsonObject &o, const QString &k) { return optional(o, k, toString); }
inline std::optional<qint64> optionalInt64(const QJsonObject &o, const QString &k) { return optional(o, k, toInt64); }
inline std::optional<double> optionalReal(const QJsonObject &o, const QString &k) { return optional(o, k, toReal); }
inline std::optional<QUrl> optionalUrl(const QJsonObject &o, const QString &k) { return optional(o, k, toUrl); }
inline std::optional<Date> optionalDate(const QJsonObject &o, const QString &k) { return optional(o, k, toDate); }

// Enumerations: exactly one of the stored values (Enum::fromRawValue); any other text fails.
template<typename Enum>
Enum toEnum(const QJsonValue &value, const QString &context)
{
    if (const std::optional<Enum> parsed = Enum::fromRawValue(toString(value, context)))
        return *parsed;
    throw DecodingError(QStringLiteral("\"%1\" is not one of the known values.").arg(context));
}
template<typename Enum>
Enum requireEnum(const QJsonObject &o, const QString &k)
{
    return toEnum<Enum>(required(o, k), k);
}

// Reading answers of outside services (catalogues, feeds, directories): nothing throws. A member that is
// missing, null or of an unexpected type is absent.
namespace lenient {
// The top-level object; nullopt for text that is not JSON or whose top level is not an object.
std::optional<QJsonObject> parseObject(const QByteArray &bytes);
std::optional<QString> string(const QJsonObject &object, const QString &key);
// A number of integral value within Int64 (5.0 and 1e2 count, 5.5 does not).
std::optional<qint64> integer(const QJsonObject &object, const QString &key);
std::optional<double> number(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> object(const QJsonObject &object, const QString &key);
// Strict arrays: a single element of another kind (null included) makes the whole array absent.
std::optional<QList<QJsonObject>> objectArray(const QJsonObject &object, const QString &key);
std::optional<QStringList> stringArray(const QJsonObject &object, const QString &key);
// Each entry mapped in order; entries that map to nothing (missing required members) are skipped.
template<typename Map>
auto mapEach(const QList<QJsonObject> &entries, Map map)
{
    QList<typename std::invoke_result_t<Map, const QJsonObject &>::value_type> out;
    out.reserve(entries.size());
    for (const QJsonObject &entry : entries) {
        if (auto mapped = map(entry))
            out.append(std::move(*mapped));
    }
    return out;
}
} // namespace lenient

// Writing. A non-finite real never reaches the writer (Qt would write it as null).
inline double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }
QJsonValue fromUrl(const QUrl &url);
QJsonValue fromDate(const Date &date);
QString uuidText(const QUuid &uuid); // canonical 36 characters, upper case

inline void putOptional(QJsonObject &o, const QString &k, const std::optional<QString> &v)
{
    if (v)
        o.insert(k, *v);
}
inline void putOptional(QJsonObject &o, const QString &k, const std::optional<qint64> &v)
{
    if (v)
        o.insert(k, *v);
}
// Absent when missing or non-finite.
inline void putOptional(QJsonObject &o, const QString &k, const std::optional<double> &v)
{
    if (v && std::isfinite(*v))
        o.insert(k, *v);
}
inline void putOptional(QJsonObject &o, const QString &k, const std::optional<QUrl> &v)
{
    if (v)
        o.insert(k, fromUrl(*v));
}
inline void putOptional(QJsonObject &o, const QString &k, const std::optional<Date> &v)
{
    if (v && std::isfinite(v->secondsSinceReferenceDate))
        o.insert(k, fromDate(*v));
}

// Lists: each element read with `read`; any bad element fails the whole list.
template<typename Read>
auto readList(const QJsonArray &array, const QString &context, Read read)
{
    using T = decltype(read(QJsonValue(), context));
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        out.append(read(array.at(i), QStringLiteral("%1[%2]").arg(context).arg(i)));
    return out;
}
template<typename T, typename Write>
QJsonArray writeList(const QList<T> &list, Write write)
{
    QJsonArray out;
    for (const T &element : list)
        out.append(write(element));
    return out;
}

} // namespace quilldara::json
