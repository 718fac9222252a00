/*
 * Converts a feed entry to and from JSON, maps its kind text to a FeedKind and hashes it; the keys
 * are spelled out in both directions, so a renamed key must change in toJson() and fromJson()
 * together.
 */
#include "discovery/RecommendedFeedEntry.h"

#include "support/Json.h"

#include <QHashFunctions>

namespace quilldara {

FeedKind RecommendedFeedEntry::feedKind() const
{
    // The comparison is case-sensitive: "torrentrss" gives rssMedia.
    return kind == QLatin1String("torrentRSS") ? FeedKind::torrentRSS : FeedKind::rssMedia;
}

QJsonObject RecommendedFeedEntry::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name },
        { QStringLiteral("url"), url },
        { QStringLiteral("kind"), kind },
        { QStringLiteral("category"), category },
        { QStringLiteral("description"), description },
    };
}

// The kind is stored as read, so an unknown spelling survives a round trip through toJson().
RecommendedFeedEntry RecommendedFeedEntry::fromJson(const QJsonValue &value, const QString &context)
{
    const QJsonObject o = json::toObject(value, context);
    return RecommendedFeedEntry {
        .id = json::requireString(o, QStringLiteral("id")),
        .name = json::requireString(o, QStringLiteral("name")),
        .url = json::requireString(o, QStringLiteral("url")),
        .kind = json::requireString(o, QStringLiteral("kind")),
        .category = json::requireString(o, QStringLiteral("category")),
        .description = json::requireString(o, QStringLiteral("description")),
    };
}

// Covers the same fields as the defaulted operator==, so equal entries hash alike.
size_t qHash(const RecommendedFeedEntry &entry, size_t seed)
{
    return qHashMulti(seed, entry.id, entry.name, entry.url, entry.kind, entry.category, entry.description);
}

} // namespace quilldara
