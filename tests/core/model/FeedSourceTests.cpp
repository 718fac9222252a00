/*
 * Checks how a feed source is stored, which feeds are built in, and what counts as the same feed.
 * The JSON tests write a feed, change single members of the result and read it back, which
 * separates the deviations that reading tolerates from those that must throw DecodingError. The
 * tests of the default list check its contents, that repeated and concurrent calls yield the same
 * ids, and that other hosts yield a different list. syncedFeed supplies the fully filled feed that
 * most of the JSON and equality tests start from.
 */
#include "ModelTestSupport.h"
#include "model/FeedSource.h"

#include <QRegularExpression>
#include <QSet>

#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace quilldara;
using modeltest::withMember;

namespace {

// Both optional fields are filled, so its JSON has the maximum of ten keys. The name and URL hold
// a non-ASCII dash, braces, an ampersand and quotes, which have to survive escaping. The fixed id
// makes two calls return equal feeds, which the equality test depends on.
FeedSource syncedFeed()
{
    return FeedSource {
        .id = QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}")),
        .name = QStringLiteral("Anime Torrents \u2014 Search"),
        .urlString = QStringLiteral("https://feeds.example/rss?q={query}&x=\"1\""),
        .kind = FeedKind::torrentRSS,
        .isEnabled = false,
        .isBuiltIn = false,
        .lastSyncedAt = Date { 745000123.456789 },
        .lastItemCount = 42,
        .health = FeedHealth::offline,
        .lastError = QStringLiteral("The server answered with HTTP status 503."),
    };
}

// All four hosts point at one local origin, which makes this set differ from the default
// endpoints.
ServiceEndpoints loopbackEndpoints(int port)
{
    ServiceEndpoints endpoints;
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(port));
    endpoints.mitOpenCourseWare = origin;
    endpoints.tedFeeds = origin;
    endpoints.blenderStudio = origin;
    endpoints.internetArchive = origin;
    return endpoints;
}

} // namespace

TEST(FeedEnumerations, KindsAndHealthStoredValues)
{
    QStringList kinds;
    for (const FeedKind kind : FeedKind::allCases())
        kinds << kind.rawValue();
    // The comparison covers the order of allCases as well as the texts.
    EXPECT_EQ(kinds, (QStringList { "Archive Animation", "Archive Cinema", "RSS / Atom Feed", "Torrent RSS Feed" }));
    EXPECT_EQ(FeedKind::fromRawValue(QStringLiteral("Torrent RSS Feed")), FeedKind::torrentRSS);
    // Only the stored text is recognised; the name used for the value in code is not.
    EXPECT_EQ(FeedKind::fromRawValue(QStringLiteral("torrentRSS")), std::nullopt);
    EXPECT_EQ(FeedKind::fromRawValue(QStringLiteral("rssMedia")), std::nullopt);

    const std::pair<FeedHealth, const char *> health[] = {
        { FeedHealth::ready, "Ready" },
        { FeedHealth::syncing, "Syncing" },
        { FeedHealth::healthy, "Healthy" },
        { FeedHealth::degraded, "Degraded" },
        { FeedHealth::offline, "Offline" },
    };
    for (const auto &[value, raw] : health) {
        EXPECT_EQ(value.rawValue(), QLatin1String(raw));
        EXPECT_EQ(FeedHealth::fromRawValue(QLatin1String(raw)), value);
        // Matching is case-sensitive, so healthy in lower case finds nothing.
        EXPECT_EQ(FeedHealth::fromRawValue(QString::fromLatin1(raw).toLower()), std::nullopt);
    }
}

TEST(FeedSourceDefaults, FourBuiltInFeedsOnThePublicHosts)
{
    const QList<FeedSource> feeds = FeedSource::defaults();
    ASSERT_EQ(feeds.size(), 4);
    const std::pair<QString, QString> expected[] = {
        { QStringLiteral("MIT OpenCourseWare \u2014 New Video Courses"),
            QStringLiteral("https://ocw.mit.edu/rss/new/mit-newcourses.xml") },
        { QStringLiteral("TED Talks Daily \u2014 Video & Cinema Ideas"),
            QStringLiteral("https://feeds.feedburner.com/tedtalks_video") },
        { QStringLiteral("Blender Studio \u2014 Open 3D Animation"),
            QStringLiteral("https://studio.blender.org/blog/rss/") },
        { QStringLiteral("Internet Archive \u2014 Open Source Movies"),
            QStringLiteral("https://archive.org/services/collection-rss.php?collection=opensource_movies") },
    };
    // Collects the ids to show that no two built-in feeds share one.
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < feeds.size(); ++i) {
        const FeedSource &feed = feeds.at(i);
        SCOPED_TRACE(feed.name.toStdString());
        EXPECT_EQ(feed.name, expected[i].first);
        EXPECT_EQ(feed.urlString, expected[i].second);
        EXPECT_EQ(feed.kind, FeedKind::rssMedia);
        EXPECT_TRUE(feed.isEnabled);
        EXPECT_TRUE(feed.isBuiltIn);
        EXPECT_EQ(feed.lastSyncedAt, std::nullopt);
        EXPECT_EQ(feed.lastItemCount, 0);
        EXPECT_EQ(feed.health, FeedHealth::ready);
        EXPECT_EQ(feed.lastError, std::nullopt);
        EXPECT_FALSE(feed.id.isNull());
        ids.insert(feed.id);
    }
    EXPECT_EQ(ids.size(), 4);
}

TEST(FeedSourceDefaults, BuiltOncePerSetOfHostsAlsoAcrossThreads)
{
    // Equality includes the id, so two calls can match only if both return the same ids.
    EXPECT_EQ(FeedSource::defaults(), FeedSource::defaults());
    EXPECT_EQ(FeedSource::defaults(ServiceEndpoints()), FeedSource::defaults());

    const ServiceEndpoints loopback = loopbackEndpoints(40123);
    QList<FeedSource> fromThreads[4];
    {
        std::vector<std::thread> threads;
        // The threads ask for the same hosts at the same time, so creating the list and reading it
        // can overlap. Each one writes to its own array element, and the captured references stay
        // valid because the threads are joined before this scope ends.
        for (QList<FeedSource> &out : fromThreads)
            threads.emplace_back([&out, &loopback] { out = FeedSource::defaults(loopback); });
        for (std::thread &thread : threads)
            thread.join();
    }
    for (const QList<FeedSource> &list : fromThreads)
        EXPECT_EQ(list, fromThreads[0]);
    // A later call from the main thread must also get the list that the threads received.
    EXPECT_EQ(FeedSource::defaults(loopback), fromThreads[0]);
    ASSERT_EQ(fromThreads[0].size(), 4);
    // Only the origin is replaced; the path and query stay those of the public address.
    EXPECT_EQ(fromThreads[0].at(3).urlString,
        QStringLiteral("http://127.0.0.1:40123/services/collection-rss.php?collection=opensource_movies"));
    // Other hosts make another list with its own ids.
    EXPECT_NE(fromThreads[0].at(0).id, FeedSource::defaults().at(0).id);
}

TEST(FeedSourceJson, BuiltInFeedsWriteEightKeysWithUpperCaseIdsAndReadBackEqual)
{
    // QUuid's default text form has braces and lower-case digits. The pattern is anchored at both
    // ends, so it rejects that form.
    static const QRegularExpression upperUuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    for (const FeedSource &feed : FeedSource::defaults()) {
        SCOPED_TRACE(feed.name.toStdString());
        const QJsonObject json = feed.toJson();
        QStringList keys = json.keys();
        keys.sort();
        // lastSyncedAt and lastError are missing because these feeds have neither: an empty
        // optional is left out, not written as null.
        EXPECT_EQ(keys,
            (QStringList { "health", "id", "isBuiltIn", "isEnabled", "kind", "lastItemCount", "name", "urlString" }));
        EXPECT_TRUE(upperUuid.match(json.value("id").toString()).hasMatch())
            << json.value("id").toString().toStdString();
        EXPECT_EQ(json.value("kind"), QJsonValue("RSS / Atom Feed"));
        EXPECT_EQ(json.value("health"), QJsonValue("Ready"));
        EXPECT_EQ(FeedSource::fromJson(json::parseObject(json::compact(json))), feed);
    }
}

TEST(FeedSourceJson, SyncedFeedRoundTripsToFullPrecision)
{
    const FeedSource feed = syncedFeed();
    const QJsonObject json = feed.toJson();
    // These are the eight keys that are written for each feed plus the two optional ones, both set
    // here.
    EXPECT_EQ(json.size(), 10);
    EXPECT_EQ(json.value("id"), QJsonValue("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // The fraction must survive in full. Rounded to milliseconds it would be 745000123.457, and
    // the feed read back would no longer equal the first.
    EXPECT_EQ(json.value("lastSyncedAt"), QJsonValue(745000123.456789));
    EXPECT_EQ(json.value("lastItemCount"), QJsonValue(42));
    EXPECT_EQ(FeedSource::fromJson(json::parseObject(json::compact(json))), feed);
}

TEST(FeedSourceJson, ReadingAcceptsWhatTheStoredFormAllows)
{
    const QJsonObject base = syncedFeed().toJson();
    // raw is JSON text, not a value, so a row can spell a number as 7.0 and can add a member the
    // feed does not know.
    struct Case
    {
        const char *key;
        const char *raw; // nullptr: key removed
        std::function<void(const FeedSource &)> check;
    };
    // The rows show what is tolerated: an optional member may be null or missing, an id may be in
    // lower case, 7.0 counts as the integer 7, and an unknown member is ignored.
    const Case cases[] = {
        { "lastSyncedAt", "0",
            [](const FeedSource &f) {
                // A failed ASSERT returns from this lambda only. That protects the dereference
                // below, and the loop still goes on to the next row. Second 0 of the stored date
                // is the start of 2001 in UTC.
                ASSERT_TRUE(f.lastSyncedAt);
                EXPECT_EQ(f.lastSyncedAt->toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
            } },
        { "lastSyncedAt", "null", [](const FeedSource &f) { EXPECT_EQ(f.lastSyncedAt, std::nullopt); } },
        { "lastError", "null", [](const FeedSource &f) { EXPECT_EQ(f.lastError, std::nullopt); } },
        { "lastError", nullptr, [](const FeedSource &f) { EXPECT_EQ(f.lastError, std::nullopt); } },
        { "kind", "\"Torrent RSS Feed\"", [](const FeedSource &f) { EXPECT_EQ(f.kind, FeedKind::torrentRSS); } },
        { "kind", "\"Archive Cinema\"",
            [](const FeedSource &f) { EXPECT_EQ(f.kind, FeedKind::internetArchiveCinema); } },
        { "health", "\"Degraded\"", [](const FeedSource &f) { EXPECT_EQ(f.health, FeedHealth::degraded); } },
        { "id", "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"",
            [](const FeedSource &f) { EXPECT_EQ(f.id, syncedFeed().id); } },
        { "lastItemCount", "7.0", [](const FeedSource &f) { EXPECT_EQ(f.lastItemCount, 7); } },
        { "somethingNew", "true", [](const FeedSource &f) { EXPECT_EQ(f, syncedFeed()); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.raw ? c.raw : "(missing)"));
        // An exception leaving the loop would end the test at this row; caught here, it becomes a
        // failure of one row and the rest still run.
        try {
            c.check(FeedSource::fromJson(json::parseObject(withMember(base, QString::fromLatin1(c.key), c.raw))));
        } catch (const DecodingError &error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(FeedSourceJson, AnyMalformedMemberFailsTheWholeFeed)
{
    const QJsonObject base = syncedFeed().toJson();
    struct Case
    {
        const char *key;
        const char *raw; // nullptr: key removed
    };
    // The first eight rows remove each required key in turn. An id must have the plain hyphenated
    // form, so braces, missing hyphens and the non-hex digit G are all refused. The last two rows
    // show that the optional members may be absent but not of a wrong type.
    const Case cases[] = {
        { "id", nullptr },
        { "name", nullptr },
        { "urlString", nullptr },
        { "kind", nullptr },
        { "isEnabled", nullptr },
        { "isBuiltIn", nullptr },
        { "lastItemCount", nullptr },
        { "health", nullptr },
        { "id", "\"not-a-uuid\"" },
        { "id", "\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\"" },
        { "id", "\"6F9619FF8B86D011B42D00C04FC964FF\"" },
        { "id", "\"6F9619FF-8B86-D011-B42D-00C04FC964FG\"" },
        { "id", "5" },
        { "kind", "\"torrentRSS\"" },
        { "kind", "\"rssMedia\"" },
        { "kind", "\"rss / atom feed\"" },
        { "health", "\"degraded\"" },
        { "health", "\"\"" },
        { "lastItemCount", "2.5" },
        { "lastItemCount", "\"3\"" },
        { "isEnabled", "1" },
        { "isBuiltIn", "null" },
        { "name", "null" },
        { "urlString", "[]" },
        { "lastSyncedAt", "\"2001-01-01\"" },
        { "lastError", "false" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.raw ? c.raw : "(missing)"));
        // Parsing stays outside EXPECT_THROW, so an error in building the input cannot pass for
        // the expected refusal.
        const QJsonObject object = json::parseObject(withMember(base, QString::fromLatin1(c.key), c.raw));
        EXPECT_THROW(FeedSource::fromJson(object), DecodingError);
    }
    // An array is refused even when its single element is a valid feed.
    EXPECT_THROW(FeedSource::fromJson(QJsonValue(QJsonArray { base })), DecodingError);
}

TEST(FeedSource, EqualityCoversEveryFieldAndAgreesWithTheHash)
{
    const FeedSource base = syncedFeed();
    EXPECT_EQ(qHash(base), qHash(syncedFeed()));
    using Change = std::function<void(FeedSource &)>;
    // Each change must give a value that syncedFeed does not already have, or the row would
    // compare equal. The date moves by only a millionth of a second, so a comparison rounded to
    // milliseconds would fail. A new field needs a row here.
    const std::pair<const char *, Change> changes[] = {
        { "id", [](FeedSource &f) { f.id = QUuid::createUuid(); } },
        { "name", [](FeedSource &f) { f.name += 'x'; } },
        { "urlString", [](FeedSource &f) { f.urlString += 'x'; } },
        { "kind", [](FeedSource &f) { f.kind = FeedKind::rssMedia; } },
        { "isEnabled", [](FeedSource &f) { f.isEnabled = true; } },
        { "isBuiltIn", [](FeedSource &f) { f.isBuiltIn = true; } },
        { "lastSyncedAt", [](FeedSource &f) { f.lastSyncedAt = Date { 745000123.456790 }; } },
        { "lastItemCount", [](FeedSource &f) { f.lastItemCount = 43; } },
        { "health", [](FeedSource &f) { f.health = FeedHealth::healthy; } },
        { "lastError", [](FeedSource &f) { f.lastError.reset(); } },
    };
    QSet<FeedSource> distinct { base };
    for (const auto &[field, change] : changes) {
        SCOPED_TRACE(field);
        FeedSource changed = base;
        change(changed);
        EXPECT_NE(changed, base);
        EXPECT_NE(qHash(changed), qHash(base)); // the hash covers the field too
        distinct.insert(changed);
    }
    // base is in the set from the start and each change adds one feed, so ten changes make 11.
    EXPECT_EQ(distinct.size(), qsizetype(std::size(changes)) + 1);
}
