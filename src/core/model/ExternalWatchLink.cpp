/*
 * Converts watch links to and from JSON, and compares and hashes them. The two JSON methods share
 * three key names that have to stay in step.
 */
#include "model/ExternalWatchLink.h"

#include "support/Json.h"
#include "support/Url.h"

#include <QHashFunctions>

namespace quilldara {

QJsonObject ExternalWatchLink::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("providerName"), providerName },
        { QStringLiteral("url"), json::fromUrl(url) },
    };
}

ExternalWatchLink ExternalWatchLink::fromJson(const QJsonValue &value)
{
    const QJsonObject o = json::toObject(value, QStringLiteral("watch link"));
    return ExternalWatchLink {
        .id = json::requireString(o, QStringLiteral("id")),
        .providerName = json::requireString(o, QStringLiteral("providerName")),
        .url = json::requireUrl(o, QStringLiteral("url")),
    };
}

bool operator==(const ExternalWatchLink &a, const ExternalWatchLink &b)
{
    return a.id == b.id && a.providerName == b.providerName && url::equal(a.url, b.url);
}

// Equality compares links through url::equal, while the hash uses url::serialized. The two must
// agree on which URLs are the same, or equal links could land in different hash buckets.
size_t qHash(const ExternalWatchLink &link, size_t seed)
{
    return qHashMulti(seed, link.id, link.providerName, url::serialized(link.url));
}

} // namespace quilldara
