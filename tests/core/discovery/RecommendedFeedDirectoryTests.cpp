/*
 * Runs the recommended feed directory client against a test HTTP server and a clock moved by hand,
 * and pins down which answers it accepts, what it gives instead of a bad one and how long it
 * remembers a good one. The fixture scripts a single route, runs the fetch to its end and compares
 * the list, often together with the number of requests received. That count is what tells a list
 * served from memory from one fetched anew. The three tests after the fixture's own send no
 * requests and check the built-in list, the default addresses and the entry type.
 */
#include "discovery/RecommendedFeedDirectoryService.h"
#include "support/Errors.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// Shared by the scripting and the counting helper, so the hits counted belong to the very route
// that was set.
const QString apiPath = QStringLiteral("/api/recommended-feeds");

// Name and description are derived from the id, so two calls with the same arguments give equal
// entries: "b" becomes "b name" and "b description". A test can therefore rebuild the expected
// entry instead of keeping the one it sent.
RecommendedFeedEntry entry(const QString &id, const QString &url, const QString &kind = QStringLiteral("rssMedia"))
{
    return RecommendedFeedEntry {
        .id = id,
        .name = id + QStringLiteral(" name"),
        .url = url,
        .kind = kind,
        .category = QStringLiteral("Anime"),
        .description = id + QStringLiteral(" description"),
    };
}

// Takes raw JSON so that a case can hold entries the struct cannot express, such as one with a
// missing member or a number for a name.
QByteArray directoryBody(const QJsonArray &feeds)
{
    return QJsonDocument(QJsonObject { { "feeds", feeds } }).toJson(QJsonDocument::Compact);
}

QByteArray directoryBody(const QList<RecommendedFeedEntry> &feeds)
{
    QJsonArray array;
    for (const RecommendedFeedEntry &feed : feeds)
        array.append(feed.toJson());
    return directoryBody(array);
}

// Keeps order and repeats, so comparing the result checks the sequence as well as the membership.
QStringList idsOf(const QList<RecommendedFeedEntry> &entries)
{
    QStringList ids;
    for (const RecommendedFeedEntry &e : entries)
        ids.append(e.id);
    return ids;
}

class RecommendedFeedDirectoryTest : public ::testing::Test
{
protected:
    // Points the directory address at the test server and leaves the other endpoints at their
    // defaults.
    ServiceEndpoints endpoints() const
    {
        ServiceEndpoints e;
        e.directoryService = server->origin();
        return e;
    }
    // The client borrows the fixture's network manager by pointer, so a service made here must not
    // outlive the fixture. The failure test passes a shorter timeout because one of its routes
    // stays silent.
    std::unique_ptr<RecommendedFeedDirectoryService> makeService(std::chrono::milliseconds timeout = 5s)
    {
        return std::make_unique<RecommendedFeedDirectoryService>(HttpClient(&network), endpoints(), clock, timeout);
    }
    // A later call replaces the earlier answer while the hit count runs on, which lets a test
    // change the server's content between two fetches and still count both.
    void setAnswer(Route route) { server->setRoute("GET", apiPath, std::move(route)); }
    void setFeeds(const QList<RecommendedFeedEntry> &feeds)
    {
        setAnswer(Route::ok(directoryBody(feeds), "application/json"));
    }
    QList<RecommendedFeedEntry> fetch(bool forceRefresh = false)
    {
        return runTask(service->fetchRecommendedFeeds(forceRefresh));
    }
    int hits() const { return server->hits("GET", apiPath); }
    // Uses the same endpoints as the service under test, since the built-in list is a function of
    // them.
    QList<RecommendedFeedEntry> builtIns() const
    {
        return RecommendedFeedDirectoryService::builtInFallback(endpoints());
    }

    // Declaration order matters: the initializer of service calls makeService, which reads the
    // server's origin and uses network and clock, so those three must be constructed first.
    // Destruction runs the other way round and removes the service before what it uses.
    std::unique_ptr<RouteServer> server = std::make_unique<RouteServer>();
    QNetworkAccessManager network;
    VirtualClock clock;
    std::unique_ptr<RecommendedFeedDirectoryService> service = makeService();
};

TEST_F(RecommendedFeedDirectoryTest, AGoodAnswerIsReturnedAsReceived)
{
    // Extra members of the answer and of an entry are ignored; order and repeats are the server's.
    QJsonObject withExtra = entry("b", "http://feeds.example/b.xml").toJson();
    withExtra.insert("rating", 5);
    // Sorting would turn c, b, c into b, c, c, and dropping repeats would leave c, b, so the
    // comparison below rules out both.
    const QJsonArray feeds { entry("c", "https://feeds.example/c.xml", "torrentRSS").toJson(), withExtra,
        entry("c", "https://feeds.example/c.xml", "torrentRSS").toJson() };
    QJsonObject answer { { "feeds", feeds }, { "version", 3 } };
    setAnswer(Route::ok(QJsonDocument(answer).toJson(), "application/json"));

    const QList<RecommendedFeedEntry> got = fetch();
    EXPECT_EQ(got,
        QList<RecommendedFeedEntry>({ entry("c", "https://feeds.example/c.xml", "torrentRSS"),
            entry("b", "http://feeds.example/b.xml"), entry("c", "https://feeds.example/c.xml", "torrentRSS") }));

    // Fatal on purpose, because first() on an empty list is not allowed.
    ASSERT_EQ(server->requests().size(), 1);
    const ReceivedRequest request = server->requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/recommended-feeds");
    EXPECT_EQ(request.header("User-Agent"), "Quilldara/2.1 (Linux)");
    EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(RecommendedFeedDirectoryTest, UnusableAnswersGiveTheBuiltInsAndAreNotCached)
{
    // A valid entry placed inside the bad answers, so that a fallback can be put down to the one
    // defect of each case.
    const RecommendedFeedEntry good = entry("good", "https://feeds.example/good.xml");
    QJsonObject noDescription = good.toJson();
    noDescription.remove("description");
    QJsonObject numericName = good.toJson();
    numericName.insert("name", 7);
    QJsonObject nullKind = good.toJson();
    nullKind.insert("kind", QJsonValue::Null);
    // The body is a good one, so the early end of the transfer is the sole reason to reject it.
    Route cutOff = Route::ok(directoryBody({ good }), "application/json");
    cutOff.cutOffAfterBytes = 10;
    // Ends through the service's own timeout, as the server sends nothing.
    Route silent;
    silent.neverAnswer = true;

    struct Case
    {
        const char *name;
        Route route;
    };
    // The 503 carries a usable body to show that the status alone disqualifies it. One malformed
    // entry spoils the whole answer even next to good ones, and a list whose entries all lack an
    // http address counts as no list at all.
    const QList<Case> cases {
        { "503", Route::withStatus(503, directoryBody({ good })) },
        { "304", Route::withStatus(304) },
        { "empty feeds", Route::ok(directoryBody(QJsonArray {}), "application/json") },
        { "third entry lacks description",
            Route::ok(directoryBody(QJsonArray { good.toJson(), good.toJson(), noDescription }), "application/json") },
        { "a name that is a number",
            Route::ok(directoryBody(QJsonArray { good.toJson(), numericName }), "application/json") },
        { "a null kind", Route::ok(directoryBody(QJsonArray { nullKind }), "application/json") },
        { "feeds not an array", Route::ok(R"({"feeds":{"id":"x"}})", "application/json") },
        { "no feeds", Route::ok(R"({"items":[]})", "application/json") },
        { "not JSON", Route::ok("<html>maintenance</html>", "text/html") },
        { "no entry with an http address",
            Route::ok(directoryBody({ entry("f", "file:///etc/passwd"), entry("j", "javascript:alert(1)"),
                          entry("ftp", "ftp://feeds.example/x.xml"), entry("blank", "") }),
                "application/json") },
        { "cut off", cutOff },
        { "time-out", silent },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setAnswer(c.route);
        // A fresh service with a short timeout for each case; the silent route has to run into
        // that timeout twice, once per fetch.
        service = makeService(300ms);
        // Resets the count, so the 2 expected below stands for this case's two fetches alone.
        server->clearRequests();
        EXPECT_EQ(fetch(), builtIns());
        // Nothing was cached: the next call asks again.
        EXPECT_EQ(fetch(), builtIns());
        EXPECT_EQ(hits(), 2);
    }

    // Nothing listens there.
    QTcpServer closed;
    // Listening without naming a port lets the system pick a free one. The port must be read
    // before close(), after which serverPort() gives 0, and closing it then makes the connection
    // fail.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    ServiceEndpoints refused = endpoints();
    refused.directoryService = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    RecommendedFeedDirectoryService refusedService(HttpClient(&network), refused, clock);
    EXPECT_EQ(runTask(refusedService.fetchRecommendedFeeds(false)), builtIns());
}

TEST_F(RecommendedFeedDirectoryTest, EntriesWithoutAnHttpAddressAreDropped)
{
    // Both http and https pass. The others have a different scheme or, like the relative path and
    // the plain text, none.
    setFeeds({ entry("a", "https://feeds.example/a.xml"), entry("file", "file:///home/me/feed.xml"),
        entry("script", "javascript:alert(1)"), entry("b", "http://feeds.example/b.xml"),
        entry("relative", "/feeds/c.xml"), entry("text", "not an address") });
    // An entry that is well formed but has an unusable address costs just itself, unlike a
    // malformed entry, which discards the whole answer.
    EXPECT_EQ(idsOf(fetch()), QStringList({ "a", "b" }));
    // What remains is what the cache holds.
    EXPECT_EQ(idsOf(fetch()), QStringList({ "a", "b" }));
    EXPECT_EQ(hits(), 1);
}

TEST_F(RecommendedFeedDirectoryTest, AGoodAnswerIsServedFromMemoryForNineHundredSeconds)
{
    setFeeds({ entry("first", "https://feeds.example/1.xml") });
    EXPECT_EQ(idsOf(fetch()), QStringList({ "first" }));

    // The server changes its list at once, so seeing "first" again can come from memory alone.
    setFeeds({ entry("second", "https://feeds.example/2.xml") });
    clock.advance(899s);
    EXPECT_EQ(idsOf(fetch()), QStringList({ "first" }));
    EXPECT_EQ(hits(), 1);

    // Brings the age to 899 + 1 = 900 seconds. The limit is exclusive: at 899 the list is still
    // served, at exactly 900 it is fetched again.
    clock.advance(1s);
    EXPECT_EQ(idsOf(fetch()), QStringList({ "second" }));
    EXPECT_EQ(hits(), 2);
    // The new answer is cached in turn.
    EXPECT_EQ(idsOf(fetch()), QStringList({ "second" }));
    EXPECT_EQ(hits(), 2);
}

TEST_F(RecommendedFeedDirectoryTest, AForcedRefreshAlwaysAsksAndItsFailureKeepsTheCache)
{
    setFeeds({ entry("first", "https://feeds.example/1.xml") });
    EXPECT_EQ(idsOf(fetch(true)), QStringList({ "first" }));
    setFeeds({ entry("second", "https://feeds.example/2.xml") });
    // The clock has not moved, so an unforced call would still get "first" from memory; the forced
    // one goes past it.
    EXPECT_EQ(idsOf(fetch(true)), QStringList({ "second" }));
    EXPECT_EQ(hits(), 2);

    setAnswer(Route::withStatus(503));
    // A failed forced refresh hands its caller the built-in list, not the remembered one.
    EXPECT_EQ(fetch(true), builtIns());
    EXPECT_EQ(hits(), 3);
    // The earlier good list is still served while it is fresh.
    clock.advance(600s);
    // At 600 of 900 seconds the list from the second forced fetch is still fresh. This also shows
    // that forced answers are stored, and that the 503 neither erased nor replaced them.
    EXPECT_EQ(idsOf(fetch()), QStringList({ "second" }));
    EXPECT_EQ(hits(), 3);
}

TEST_F(RecommendedFeedDirectoryTest, AServiceDestroyedDuringARequestIsNotTouched)
{
    Route slow = Route::ok(directoryBody({ entry("a", "https://feeds.example/a.xml") }), "application/json");
    // Keeps the request open long enough for the service to be destroyed before the answer comes.
    slow.delay = 50ms;
    setAnswer(slow);
    // A QCoro task starts running when it is called, so the request is under way before reset().
    QCoro::Task<QList<RecommendedFeedEntry>> task = service->fetchRecommendedFeeds(false);
    service.reset();
    // Getting "a" rather than the built-in list shows that the request completes normally, so the
    // coroutine must own what it needs after its wait instead of reaching through the service.
    EXPECT_EQ(idsOf(runTask(std::move(task))), QStringList({ "a" }));
}

TEST(RecommendedFeedDirectory, BuiltInsAndAddressesOnTheDefaultHosts)
{
    const ServiceEndpoints defaults;
    EXPECT_EQ(RecommendedFeedDirectoryService::directoryWebURL(defaults), QUrl("https://quilldara.invalid/feeds"));
    EXPECT_EQ(RecommendedFeedDirectoryService::directoryAPIURL(defaults),
        QUrl("https://quilldara.invalid/api/recommended-feeds"));

    // Decodes as UTF-8 because the names contain a dash outside ASCII. The address comes last
    // here, unlike in the struct, and the kind is fixed for the whole list.
    const auto e
        = [](const char *id, const char *name, const char *category, const char *description, const char *url) {
              return RecommendedFeedEntry {
                  .id = QString::fromUtf8(id),
                  .name = QString::fromUtf8(name),
                  .url = QString::fromUtf8(url),
                  .kind = "rssMedia",
                  .category = QString::fromUtf8(category),
                  .description = QString::fromUtf8(description),
              };
          };
    // The comparison is by position, so reordering the built-in entries fails the test just as
    // changing a text does.
    const QList<RecommendedFeedEntry> expected {
        e("mit-ocw", "MIT OpenCourseWare \u2014 New Courses & Lectures", "Open Courses",
            "Official MIT OpenCourseWare releases covering CS, AI, Systems Engineering, and Physics.",
            "https://ocw.mit.edu/rss/new/mit-newcourses.xml"),
        e("stanford-eng", "Stanford Engineering \u2014 Tech & AI Lectures", "Open Courses",
            "Modern research talks, robotics, and machine learning highlights from Stanford.",
            "https://engineering.stanford.edu/rss.xml"),
        e("ted-talks-video", "TED Talks Daily \u2014 HD Video Feed", "Science & Talks",
            "Direct HD MP4 video talks ready for instant native OpenGL playback.",
            "https://feeds.feedburner.com/tedtalks_video"),
        e("blender-studio", "Blender Studio \u2014 Modern Open 3D Films", "Open 3D Cinema",
            "Creators of Charge, Wing It!, Sprite Fright, Sintel, and Big Buck Bunny.",
            "https://studio.blender.org/blog/rss/"),
        e("ann-news", "Anime News Network \u2014 Releases & Trailers", "Anime",
            "Seasonal anime premieres, official PV trailers, and studio schedules.",
            "https://www.animenewsnetwork.com/all/rss.xml"),
        e("crunchyroll-news", "Crunchyroll News \u2014 Simulcasts & PVs", "Anime",
            "Official simulcast announcements, dub/sub dates, and anime trailers.",
            "https://cr-news-api-service.prd.crunchyrollsvc.com/v1/en-US/rss"),
    };
    const QList<RecommendedFeedEntry> builtIns = RecommendedFeedDirectoryService::builtInFallback(defaults);
    EXPECT_EQ(builtIns, expected);
    for (const RecommendedFeedEntry &builtIn : builtIns)
        EXPECT_EQ(builtIn.feedKind(), FeedKind::rssMedia) << builtIn.id.toStdString();
}

TEST(RecommendedFeedEntry, FeedKindIsTorrentOnlyForTheExactSpelling)
{
    // The match is case-sensitive, and an unknown kind such as "podcast" is treated as ordinary
    // media instead of being refused.
    const QList<std::pair<QString, FeedKind>> cases { { "torrentRSS", FeedKind::torrentRSS },
        { "TorrentRSS", FeedKind::rssMedia }, { "rssMedia", FeedKind::rssMedia }, { "", FeedKind::rssMedia },
        { "podcast", FeedKind::rssMedia } };
    for (const auto &[kind, feedKind] : cases)
        EXPECT_EQ(entry("x", "https://a.example", kind).feedKind(), feedKind) << kind.toStdString();
}

TEST(RecommendedFeedEntry, JsonFormAndIdentityTakeAllSixFields)
{
    const RecommendedFeedEntry original = entry("x", "https://a.example/feed.xml", "torrentRSS");
    const QJsonObject json = original.toJson();
    // QJsonObject returns its keys sorted, hence the alphabetical order rather than that of the
    // struct.
    EXPECT_EQ(json.keys(), QStringList({ "category", "description", "id", "kind", "name", "url" }));
    EXPECT_EQ(RecommendedFeedEntry::fromJson(json, "entry"), original);

    QList<RecommendedFeedEntry> variants { original };
    // Walks the fields through member pointers and alters one per pass, so a field left out of the
    // equality operator is caught by the pass that changes it. A field added to the struct has to
    // be added here too.
    for (QString RecommendedFeedEntry::*field :
        { &RecommendedFeedEntry::id, &RecommendedFeedEntry::name, &RecommendedFeedEntry::url,
            &RecommendedFeedEntry::kind, &RecommendedFeedEntry::category, &RecommendedFeedEntry::description }) {
        RecommendedFeedEntry changed = original;
        changed.*field += u'!';
        EXPECT_NE(changed, original);
        variants.append(changed);
    }
    // The original plus six variants makes 7. The set settles equal hashes with operator==, so a
    // hash collision would not lower this number.
    const QSet<RecommendedFeedEntry> distinct(variants.begin(), variants.end());
    EXPECT_EQ(distinct.size(), 7);

    // The entry parser reports a wrong shape by throwing; turning bad input into the built-in list
    // is left to the service.
    EXPECT_THROW(RecommendedFeedEntry::fromJson(QJsonValue("x"), "entry"), DecodingError);
}

} // namespace
