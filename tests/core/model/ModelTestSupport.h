#pragma once

#include "model/FeedSource.h"
#include "model/MediaItem.h"
#include "support/Json.h"

#include <QJsonObject>

#include <ostream>

// Readable gtest output for the model types (found through argument-dependent lookup).
namespace quilldara {

inline void PrintTo(MediaFormat value, std::ostream *os)
{
    *os << value.rawValue().toStdString();
}
inline void PrintTo(MediaCategory value, std::ostream *os)
{
    *os << value.rawValue().toStdString();
}
inline void PrintTo(MediaPlaybackMode value, std::ostream *os)
{
    *os << value.rawValue().toStdString();
}
inline void PrintTo(FeedKind value, std::ostream *os)
{
    *os << value.rawValue().toStdString();
}
inline void PrintTo(FeedHealth value, std::ostream *os)
{
    *os << value.rawValue().toStdString();
}
inline void PrintTo(const MediaItem &item, std::ostream *os)
{
    *os << json::compact(item.toJson()).toStdString();
}
inline void PrintTo(const FeedSource &feed, std::ostream *os)
{
    *os << json::compact(feed.toJson()).toStdString();
}

} // namespace quilldara

namespace modeltest {

// The object's JSON text with `key` set to `rawValue` exactly as written (so "5.0" stays "5.0"),
// or with `key` removed when rawValue is null.
inline QByteArray withMember(QJsonObject object, const QString &key, const char *rawValue)
{
    object.remove(key);
    if (!rawValue)
        return quilldara::json::compact(object);
    QByteArray text = quilldara::json::compact(object);
    text.chop(1);
    if (!object.isEmpty())
        text += ',';
    text += '"' + key.toUtf8() + "\":" + rawValue + '}';
    return text;
}

} // namespace modeltest
