/*
 * Supplies the starting list of feeds, turns a feed into JSON and back, and hashes it. The
 * starting list is assembled from a set of host addresses and kept in a process-wide table guarded
 * by a mutex, so later requests for the same hosts find the earlier list. Writing and reading JSON
 * use the same key names and must change together. Reading goes through checked helpers, so a feed
 * comes out complete or not at all.
 */
#include "model/FeedSource.h"

#include "support/Json.h"
#include "support/Url.h"

#include <QHash>
#include <QHashFunctions>
#include <QMutex>
#include <QMutexLocker>
#include <QUrlQuery>

namespace quilldara {

namespace {

// Each call draws fresh ids, so a second call for the same hosts gives feeds that compare unequal
// to the first. Go through defaults(), which keeps the first result.
QList<FeedSource> buildDefaults(const ServiceEndpoints &endpoints)
{
    // The two optional members are not named here and keep their nullopt defaults: a new feed has
    // no sync time and no error.
    const auto feed = [](const QString &name, const QUrl &address) {
        return FeedSource {
            .id = QUuid::createUuid(),
            .name = name,
            .urlString = url::serialized(address),
            .kind = FeedKind::rssMedia,
            .isEnabled = true,
            .isBuiltIn = true,
            .lastItemCount = 0,
            .health = FeedHealth::ready,
        };
    };
    QUrlQuery archiveCollection;
    archiveCollection.addQueryItem(QStringLiteral("collection"), QStringLiteral("opensource_movies"));
    return {
        feed(QStringLiteral("MIT OpenCourseWare \u2014 New Video Courses"),
            ServiceEndpoints::at(endpoints.mitOpenCourseWare, QStringLiteral("/rss/new/mit-newcourses.xml"))),
        feed(QStringLiteral("TED Talks Daily \u2014 Video & Cinema Ideas"),
            ServiceEndpoints::at(endpoints.tedFeeds, QStringLiteral("/tedtalks_video"))),
        feed(QStringLiteral("Blender Studio \u2014 Open 3D Animation"),
            ServiceEndpoints::at(endpoints.blenderStudio, QStringLiteral("/blog/rss/"))),
        feed(QStringLiteral("Internet Archive \u2014 Open Source Movies"),
            ServiceEndpoints::at(
                endpoints.internetArchive, QStringLiteral("/services/collection-rss.php"), archiveCollection)),
    };
}

size_t hashOf(const std::optional<Date> &date)
{
    // The seed 1 for a present value keeps it apart from the plain 0 that stands for an absent
    // one.
    return date ? qHash(*date, 1) : 0;
}

size_t hashOf(const std::optional<QString> &text)
{
    return text ? qHash(*text, 1) : 0;
}

} // namespace

QList<FeedSource> FeedSource::defaults(const ServiceEndpoints &endpoints)
{
    // The ids are random, so the list is made once and handed out again on every later call.
    static QMutex mutex;
    // Keyed by the four addresses in a fixed order, so endpoints that serialise alike share one
    // entry.
    static QHash<QString, QList<FeedSource>> built;
    const QString hosts
        = QStringList { url::serialized(endpoints.mitOpenCourseWare), url::serialized(endpoints.tedFeeds),
              url::serialized(endpoints.blenderStudio), url::serialized(endpoints.internetArchive) }
              .join(u' ');
    // Held over both the lookup and the insert; otherwise two threads could each build a list and
    // hand out different ids.
    const QMutexLocker locker(&mutex);
    auto it = built.constFind(hosts);
    if (it == built.constEnd())
        it = built.insert(hosts, buildDefaults(endpoints));
    // The returned copy is made before the lock is released.
    return *it;
}

QJsonObject FeedSource::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidText(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("urlString"), urlString);
    o.insert(QStringLiteral("kind"), kind.rawValue());
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    o.insert(QStringLiteral("isBuiltIn"), isBuiltIn);
    json::putOptional(o, QStringLiteral("lastSyncedAt"), lastSyncedAt);
    o.insert(QStringLiteral("lastItemCount"), lastItemCount);
    o.insert(QStringLiteral("health"), health.rawValue());
    json::putOptional(o, QStringLiteral("lastError"), lastError);
    return o;
}

FeedSource FeedSource::fromJson(const QJsonValue &value)
{
    const QJsonObject o = json::toObject(value, QStringLiteral("feed"));
    return FeedSource {
        .id = json::requireUuid(o, QStringLiteral("id")),
        .name = json::requireString(o, QStringLiteral("name")),
        .urlString = json::requireString(o, QStringLiteral("urlString")),
        .kind = json::requireEnum<FeedKind>(o, QStringLiteral("kind")),
        .isEnabled = json::requireBool(o, QStringLiteral("isEnabled")),
        .isBuiltIn = json::requireBool(o, QStringLiteral("isBuiltIn")),
        .lastSyncedAt = json::optionalDate(o, QStringLiteral("lastSyncedAt")),
        .lastItemCount = json::requireInt64(o, QStringLiteral("lastItemCount")),
        .health = json::requireEnum<FeedHealth>(o, QStringLiteral("health")),
        .lastError = json::optionalString(o, QStringLiteral("lastError")),
    };
}

size_t qHash(const FeedSource &feed, size_t seed)
{
    // Takes in the same ten members that the defaulted operator== compares, so equal feeds hash
    // equally.
    return qHashMulti(seed, feed.id, feed.name, feed.urlString, feed.kind, feed.isEnabled, feed.isBuiltIn,
        hashOf(feed.lastSyncedAt), feed.lastItemCount, feed.health, hashOf(feed.lastError));
}

} // namespace quilldara
