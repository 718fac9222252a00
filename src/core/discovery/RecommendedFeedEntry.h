#pragma once

#include "model/FeedKind.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace quilldara {

// One ready-made feed of the recommended directory. All six fields are required texts.
struct RecommendedFeedEntry
{
    QString id; // the entry's identity in lists
    QString name;
    QString url; // the feed's address as the directory gives it
    QString kind; // wire spelling: "rssMedia" or "torrentRSS"
    QString category;
    QString description;

    // torrentRSS only for exactly "torrentRSS"; every other spelling reads as rssMedia.
    FeedKind feedKind() const;

    // Exactly the six field names as keys.
    QJsonObject toJson() const;
    // Every key required and a string; other members ignored. Throws DecodingError.
    static RecommendedFeedEntry fromJson(const QJsonValue &value, const QString &context);

    friend bool operator==(const RecommendedFeedEntry &, const RecommendedFeedEntry &) = default;
};

size_t qHash(const RecommendedFeedEntry &entry, size_t seed = 0);

} // namespace quilldara
