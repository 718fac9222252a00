/*
 * Runs SourceDiscoveryService against a local RouteServer to check its two Internet Archive steps:
 * a search that turns hits into torrent items, and a resolve step that swaps an item's links for
 * the entry's own files. A test sets a route, calls search() or resolve(), which run the task to
 * its end, and then looks at the items and at the requests the server recorded. The clock is
 * virtual, so cache expiry is tested without waiting. The service keeps successful resolutions, so
 * resolving one identifier again with another answer needs a fresh service or a later time.
 */
#include "core/discovery/DiscoveryServiceTestSupport.h"
#include "core/model/ModelTestSupport.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/Errors.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/Url.h"
#include "support/VirtualClock.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::discoverytest;
using namespace std::chrono_literals;

namespace {

using QueryItems = QList<std::pair<QString, QString>>;

// Returns a list of pairs and not a map, because "fl[]" occurs several times and the order is
// checked too. Items are split before they are decoded, so a "%26" inside a value stays part of
// that value as "&".
QueryItems decodedQueryItems(const ReceivedRequest &request)
{
    const qsizetype mark = request.target.indexOf('?');
    // A target without a question mark has no items at all.
    if (mark < 0)
        return {};
    return QUrlQuery(QString::fromLatin1(request.target.mid(mark + 1))).queryItems(QUrl::FullyDecoded);
}

class InternetArchiveTest : public ::testing::Test
{
protected:
    // Gives the address as text, so that escapes such as %20 are compared exactly as written.
    QString onServer(const QString &path) const { return url::serialized(server.url(path)); }

    // Without a year hint the query is expected to have no year clause.
    QList<MediaItem> search(const QString &query, const QStringList &collections,
        std::optional<qint64> yearHint = std::nullopt, int limit = 10)
    {
        return runTask(service->searchInternetArchive(query, collections, yearHint, limit));
    }
    MediaItem resolve(const QString &identifier, const MediaItem &fallback)
    {
        return runTask(service->resolveInternetArchiveFiles(identifier, fallback));
    }
    // Sets the answer for every later search in the test, whatever its query, until the route is
    // set again.
    void serveSearch(const QJsonArray &docs)
    {
        server.setRoute("GET", "/advancedsearch.php", Route::ok(archiveSearchBody(docs), "application/json"));
    }

    // What a search hit looks like before its files are resolved.
    MediaItem fallbackFor(const QString &identifier) const
    {
        // The "OLD" subtitle has to disappear when files are resolved, while title, synopsis, year
        // and artwork have to survive. Primary and torrent address are the same, as they are for a
        // search hit.
        return MediaItem({
            .id = "ia-" + identifier,
            .title = "Stored Title",
            .subtitle = "1950 · Internet Archive · Cinema",
            .synopsis = "Stored synopsis.",
            .primaryURL = server.url("/download/" + identifier + "/" + identifier + "_archive.torrent"),
            .fallbackURLs = {},
            .torrentURL = server.url("/download/" + identifier + "/" + identifier + "_archive.torrent"),
            .subtitleURLs = { RemoteSubtitleCandidate { "OLD", "de", "old.srt", QUrl("https://subs.test/old.srt") } },
            .artworkURL = server.url("/services/img/" + identifier),
            .officialWatchURLs = {},
            .format = MediaFormat::torrent,
            .playbackMode = MediaPlaybackMode::directStream,
            .category = MediaCategory::cinema,
            .sourceName = "Internet Archive",
            .year = 1950,
            .genres = {},
            .detectedLanguage = "en",
            .relevanceScore = 0.57,
            .isAnimation = false,
        });
    }

    // Declaration order matters: the service is built from the server, the network manager and the
    // clock, so it comes last. Members are destroyed in reverse order, so it also goes first,
    // while the network manager it points to still exists.
    RouteServer server;
    QNetworkAccessManager network;
    VirtualClock clock;
    // GoogleTest builds a new fixture for each test, so each one starts with a new service that
    // has resolved nothing yet.
    std::unique_ptr<SourceDiscoveryService> service = std::make_unique<SourceDiscoveryService>(HttpClient(&network),
        loopbackEndpoints(server), clock, SourceDiscoveryService::Timeouts { .archive = 2s, .feed = 2s });
};

TEST_F(InternetArchiveTest, SendsTheAdvancedSearchAsTheArchiveExpectsIt)
{
    // An empty list of hits will do, because this test is about the request that is sent.
    serveSearch({});
    struct Case
    {
        QString query;
        QStringList collections;
        std::optional<qint64> yearHint;
        int limit;
        QString q;
    };
    // The year hint widens to five years either way: 1988 gives 1983 TO 1993. Collections are
    // joined with OR inside brackets of their own, so the AND clauses apply to the whole group.
    const Case cases[] = {
        { "robot", { "animationandcartoons", "movies" }, 1988, 10,
            "(robot) AND mediatype:movies AND (collection:animationandcartoons OR collection:movies) "
            "AND year:[1983 TO 1993]" },
        // Quotes go, the rest is trimmed and stays one value: "&", "=", "+" and "#" cannot add query items.
        { "  \"Night\" & Day=1+2 #3\n", { "feature_films" }, std::nullopt, 15,
            "(Night & Day=1+2 #3) AND mediatype:movies AND (collection:feature_films)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.q.toStdString());
        // Drops the previous case's request, so that the count is 1 and first() is the one just
        // sent.
        server.clearRequests();
        EXPECT_TRUE(search(c.query, c.collections, c.yearHint, c.limit).isEmpty());
        ASSERT_EQ(server.requests().size(), 1);
        const ReceivedRequest request = server.requests().first();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/advancedsearch.php");
        EXPECT_EQ(request.header("User-Agent"), "Quilldara/1.0 (Linux)");
        // Names, values, order and repeats all have to match. "rows" carries the limit, 10 in the
        // first case and 15 in the second.
        const QueryItems expected {
            { "q", c.q },
            { "fl[]", "identifier" },
            { "fl[]", "title" },
            { "fl[]", "description" },
            { "fl[]", "year" },
            { "fl[]", "language" },
            { "fl[]", "collection" },
            { "sort[]", "downloads desc" },
            { "rows", QString::number(c.limit) },
            { "page", "1" },
            { "output", "json" },
        };
        EXPECT_EQ(decodedQueryItems(request), expected) << request.target.toStdString();
    }
}

TEST_F(InternetArchiveTest, TurnsHitsIntoArchiveTorrentItems)
{
    // Longer than the 240 characters a synopsis may have, so that the cut shows.
    const QString longDescription = QString(300, u'x');
    // Six hits, three of them without a usable identifier: empty, a number, or missing. The first
    // has lists where others have single values, and the last has a wrong type or an empty list in
    // each member but its identifier.
    serveSearch({
        QJsonObject { { "identifier", "steamboat_1928" }, { "title", "Steamboat <Willie>" },
            { "description", QJsonArray { "<p>A <b>river</b> boat.</p>", "Second part." } }, { "year", "1999-05-01" },
            { "language", QJsonArray { "ja-JP", "en" } }, { "collection", QJsonArray { "movies" } } },
        QJsonObject { { "identifier", "" }, { "title", "Empty identifier" } },
        QJsonObject { { "identifier", 42 }, { "title", "Numeric identifier" } },
        QJsonObject { { "title", "No identifier" } },
        QJsonObject {
            { "identifier", "plain" }, { "year", 1931 }, { "description", longDescription }, { "language", "eng" } },
        QJsonObject { { "identifier", "odd_types" }, { "title", 7 }, { "description", 5 }, { "year", 1931.5 },
            { "language", QJsonArray {} } },
    });

    const QList<MediaItem> items = search("river", { "animationandcartoons", "movies" });
    // Stops the test if the hits differ, since the checks below rely on these three positions.
    ASSERT_EQ(idsOf(items), (QStringList { "ia-steamboat_1928", "ia-plain", "ia-odd_types" }));

    const MediaItem &first = items[0];
    // Markup is removed from descriptions but not from titles, so "<Willie>" stays here while
    // "<b>" goes from the synopsis.
    EXPECT_EQ(first.title, "Steamboat <Willie>");
    EXPECT_EQ(first.englishTitle, std::nullopt);
    // The hit itself lists just "movies"; it counts as animation because the search asked for
    // animationandcartoons.
    EXPECT_EQ(first.subtitle, "1999 · Internet Archive · Animation");
    // The parts of a description list are joined with a blank once their tags are gone.
    EXPECT_EQ(first.synopsis, "A river boat. Second part.");
    // A hit carries no addresses, so torrent and artwork are both built from its identifier.
    const QUrl torrent = server.url("/download/steamboat_1928/steamboat_1928_archive.torrent");
    EXPECT_EQ(first.primaryURL, torrent);
    EXPECT_EQ(first.torrentURL, torrent);
    EXPECT_TRUE(first.fallbackURLs.isEmpty());
    EXPECT_EQ(first.artworkURL, server.url("/services/img/steamboat_1928"));
    EXPECT_EQ(first.format, MediaFormat::torrent);
    EXPECT_EQ(first.playbackMode, MediaPlaybackMode::directStream);
    EXPECT_EQ(first.category, MediaCategory::animation);
    EXPECT_EQ(first.sourceName, "Internet Archive");
    EXPECT_EQ(first.year, 1999);
    EXPECT_EQ(first.rating, std::nullopt);
    // The first language of the list is used, without its region: "ja-JP" becomes "ja".
    EXPECT_EQ(first.detectedLanguage, "ja");
    EXPECT_EQ(first.relevanceScore, 1.0);
    EXPECT_TRUE(first.isAnimation);

    // Without a title the identifier stands in.
    EXPECT_EQ(items[1].title, "plain");
    EXPECT_EQ(items[1].year, 1931);
    EXPECT_EQ(items[1].synopsis, QString(240, u'x'));
    // The three-letter code "eng" is shortened to "en".
    EXPECT_EQ(items[1].detectedLanguage, "en");

    // A title of the wrong type is treated like a missing one.
    EXPECT_EQ(items[2].title, "odd_types");
    // 1931.5 is not a whole number and gives no year, so the subtitle below starts with the source
    // name.
    EXPECT_EQ(items[2].year, std::nullopt);
    EXPECT_EQ(items[2].subtitle, "Internet Archive · Animation");
    EXPECT_EQ(items[2].synopsis, "Public media stream hosted on Internet Archive.");
    EXPECT_EQ(items[2].detectedLanguage, std::nullopt);
}

TEST_F(InternetArchiveTest, DecidesAnimationByTheRequestedCollectionsFirstThenByTitle)
{
    // Two titles hint at animation by "Cartoon" and "Animated". The third has it just in its own
    // collection member, which must not count: it is animation in the second case alone, where the
    // search names that collection.
    serveSearch({
        QJsonObject { { "identifier", "capers" }, { "title", "Cartoon Capers" } },
        QJsonObject { { "identifier", "reel" }, { "title", "The Animated Reel" } },
        QJsonObject { { "identifier", "train" }, { "title", "Night Train" }, { "collection", "animationandcartoons" } },
    });
    struct Case
    {
        QStringList collections;
        // One flag for each hit, in the order the server lists them.
        QList<bool> animation;
    };
    for (const Case &c : { Case { { "feature_films" }, { true, true, false } },
             Case { { "feature_films", "animationandcartoons" }, { true, true, true } } }) {
        SCOPED_TRACE(c.collections.join(',').toStdString());
        const QList<MediaItem> items = search("classic", c.collections);
        // Keeps the index below within the three flags of the case.
        ASSERT_EQ(items.size(), 3);
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].isAnimation, c.animation[i]) << items[i].id.toStdString();
            EXPECT_EQ(items[i].category, c.animation[i] ? MediaCategory::animation : MediaCategory::cinema);
            EXPECT_TRUE(items[i].subtitle.endsWith(c.animation[i] ? "Animation" : "Cinema"));
        }
    }
}

TEST_F(InternetArchiveTest, SkipsHitsWhoseIdentifierCouldReshapeARequestPath)
{
    QJsonArray docs;
    // Each of the first nine would change the path or needs escaping: slashes, "?", "#", a blank,
    // "%", dot segments and a letter outside ASCII. The last one shows that dots, dashes and
    // underscores are fine inside a name, though "." and ".." alone are not.
    for (const QString identifier :
        { "../metadata/x", "a/b", "a?b", "a#b", "a b", "a%2Fb", "..", ".", "caf\u00e9", "ok-1.2_x" })
        docs.append(QJsonObject { { "identifier", identifier }, { "title", "Hit " + identifier } });
    serveSearch(docs);
    // Such a hit is left out on its own; the search still succeeds and keeps the others.
    EXPECT_EQ(idsOf(search("hit", { "movies" })), QStringList { "ia-ok-1.2_x" });
}

TEST_F(InternetArchiveTest, AnswersThatCannotBeReadGiveNoHitsWhileTransportFailuresFail)
{
    struct Case
    {
        const char *name;
        Route route;
    };
    // Announces one byte more than the limit, while the body is just two bytes long.
    Route oversized = Route::ok("{}", "application/json");
    oversized.headers.emplaceBack("Content-Length", QByteArray::number(sizeLimits::answer + 1));
    // In each of these the server did give a complete answer, so the search ends with no hits and
    // not with an error. One element that is not an object spoils the whole list, even with "a"
    // beside it.
    const Case emptyCases[] = {
        { "503", Route::withStatus(503, "busy") },
        { "not JSON", Route::ok("<html>down</html>", "text/html") },
        { "no response object", Route::ok(R"({"docs":[]})", "application/json") },
        { "docs not a list", Route::ok(R"({"response":{"docs":{}}})", "application/json") },
        { "docs holding a non-object",
            Route::ok(R"({"response":{"docs":[{"identifier":"a"},3]}})", "application/json") },
    };
    for (const Case &c : emptyCases) {
        SCOPED_TRACE(c.name);
        server.setRoute("GET", "/advancedsearch.php", c.route);
        EXPECT_TRUE(search("robot", { "movies" }).isEmpty());
    }

    // The body is valid but the connection ends after 10 bytes, so the transfer itself fails.
    Route cutOff = Route::ok(archiveSearchBody({ QJsonObject { { "identifier", "a" } } }), "application/json");
    cutOff.cutOffAfterBytes = 10;
    const Case failingCases[] = { { "cut off", cutOff }, { "oversized", oversized } };
    for (const Case &c : failingCases) {
        SCOPED_TRACE(c.name);
        server.setRoute("GET", "/advancedsearch.php", c.route);
        // Calls the service directly, because the check needs the task itself and search() has
        // already run it. The query is the same as in the empty cases, so an empty answer kept
        // from them would show up here.
        expectFailure<PlatformError>(service->searchInternetArchive("robot", { "movies" }, std::nullopt, 10));
    }
}

TEST_F(InternetArchiveTest, ResolvesAnEntryToItsOwnFilesAndCachesItFor1800Seconds)
{
    // The mkv is listed before the MP4, so a changed order shows in the result. The upper-case
    // extension has to be recognised too, and the ogv and the jpg have to be ignored.
    server.setRoute("GET", "/metadata/night_1950",
        Route::ok(archiveFilesBody({ "Night Film.mkv", "Night Film.MP4", "night_1950_archive.torrent",
                      "Night Film.en.srt", "Night Film.fr.vtt", "Night Film.ogv", "thumb.jpg" }),
            "application/json"));
    const MediaItem fallback = fallbackFor("night_1950");

    const MediaItem resolved = resolve("night_1950", fallback);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("User-Agent"), "Quilldara/1.0 (Linux)");

    // The file name keeps its case, and its blank is escaped in the address.
    EXPECT_EQ(url::serialized(resolved.primaryURL), onServer("/download/night_1950/Night%20Film.MP4"));
    ASSERT_EQ(resolved.fallbackURLs.size(), 1);
    EXPECT_EQ(url::serialized(resolved.fallbackURLs.first()), onServer("/download/night_1950/Night%20Film.mkv"));
    EXPECT_EQ(resolved.torrentURL, server.url("/download/night_1950/night_1950_archive.torrent"));
    EXPECT_EQ(resolved.format, MediaFormat::mp4);
    ASSERT_EQ(resolved.subtitleURLs.size(), 2);
    // Upper-case hexadecimal in the usual 8-4-4-4-12 groups, anchored at both ends so that nothing
    // may surround it.
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    // The label is the whole file name, and the language is the part before the extension: "Night
    // Film.fr.vtt" gives "fr".
    const struct
    {
        QString label;
        QString language;
        QString path;
    } subtitles[] = { { "Night Film.en.srt", "en", "/download/night_1950/Night%20Film.en.srt" },
        { "Night Film.fr.vtt", "fr", "/download/night_1950/Night%20Film.fr.vtt" } };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resolved.subtitleURLs[i].label, subtitles[i].label);
        EXPECT_EQ(resolved.subtitleURLs[i].languageCode, subtitles[i].language);
        EXPECT_EQ(url::serialized(resolved.subtitleURLs[i].url), onServer(subtitles[i].path));
        EXPECT_TRUE(uuid.match(resolved.subtitleURLs[i].id).hasMatch()) << resolved.subtitleURLs[i].id.toStdString();
    }
    EXPECT_NE(resolved.subtitleURLs[0].id, resolved.subtitleURLs[1].id);

    // Everything else is the fallback item's.
    MediaItem expected = fallback;
    // Takes over the five fields that resolving may change, so that comparing whole items catches
    // a change in any other field.
    expected.primaryURL = resolved.primaryURL;
    expected.fallbackURLs = resolved.fallbackURLs;
    expected.torrentURL = resolved.torrentURL;
    expected.subtitleURLs = resolved.subtitleURLs;
    expected.format = MediaFormat::mp4;
    EXPECT_EQ(resolved, expected);

    // Within 1800 s the first resolution answers, whatever fallback comes now.
    MediaItem otherFallback = fallback;
    otherFallback.title = "Changed";
    // One second before the entry expires, the stored item still answers and no second request is
    // sent.
    clock.advance(1799s);
    EXPECT_EQ(resolve("night_1950", otherFallback), resolved);
    EXPECT_EQ(server.requests().size(), 1);

    // 1799 s + 1 s = 1800 s: at exactly that age the entry no longer counts. The new title and the
    // second request both show that it was resolved again.
    clock.advance(1s);
    EXPECT_EQ(resolve("night_1950", otherFallback).title, "Changed");
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(InternetArchiveTest, PutsMP4AndM4VFirstAndKeepsTheLastTorrentListed)
{
    struct Case
    {
        QStringList files;
        QStringList expectedPaths; // primary, then fallbacks
        QString expectedTorrent;
        MediaFormat expectedFormat;
    };
    // MP4 and M4V rank alike, so c.m4v stays ahead of d.mp4 as listed; b.webm and a.mov also keep
    // their listed order and are not sorted by name. The format is that of the primary file, with
    // m4v counted as mp4.
    const Case cases[] = {
        { { "b.webm", "a.mov", "c.m4v", "first.torrent", "d.mp4", "second.torrent" },
            { "c.m4v", "d.mp4", "b.webm", "a.mov" }, "/download/entry/second.torrent", MediaFormat::mp4 },
        // Without a torrent of its own the entry keeps the fallback item's.
        { { "only.mkv" }, { "only.mkv" }, "/download/entry/entry_archive.torrent", MediaFormat::mkv },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files.join(',').toStdString());
        server.setRoute("GET", "/metadata/entry", Route::ok(archiveFilesBody(c.files), "application/json"));
        // A fresh service each time: the first resolution would be cached.
        SourceDiscoveryService fresh(HttpClient(&network), loopbackEndpoints(server), clock,
            SourceDiscoveryService::Timeouts { .archive = 2s, .feed = 2s });
        // Does not use resolve(), which would ask the fixture's own service and its cache.
        const MediaItem resolved = runTask(fresh.resolveInternetArchiveFiles("entry", fallbackFor("entry")));
        // The primary comes first, followed by the fallbacks, to match the layout of
        // expectedPaths.
        QStringList paths { url::lastPathComponent(resolved.primaryURL) };
        for (const QUrl &fallback : resolved.fallbackURLs)
            paths.append(url::lastPathComponent(fallback));
        EXPECT_EQ(paths, c.expectedPaths);
        EXPECT_EQ(resolved.torrentURL, server.url(c.expectedTorrent));
        EXPECT_EQ(resolved.format, c.expectedFormat);
    }
}

TEST_F(InternetArchiveTest, GivesTheFallbackItemUnchangedAndCachesNothingWhenFilesCannotBeUsed)
{
    struct Case
    {
        const char *name;
        Route route;
    };
    // The listing would be usable if it arrived whole, so the early end is the one reason to fail.
    Route cutOff = Route::ok(archiveFilesBody({ "a.mp4" }), "application/json");
    cutOff.cutOffAfterBytes = 5;
    // The first case has a subtitle and a torrent but no playable file, and even those two are not
    // taken over. A transport failure gives the fallback here too, unlike in a search, where it is
    // an error.
    const Case cases[] = {
        { "no video of a listed kind",
            Route::ok(archiveFilesBody({ "Clip.ogv", "Clip.srt", "Clip_archive.torrent" }), "application/json") },
        { "404", Route::withStatus(404) },
        { "not JSON", Route::ok("files: a.mp4", "text/plain") },
        { "files not a list", Route::ok(R"({"files":{"name":"a.mp4"}})", "application/json") },
        { "cut off", cutOff },
    };
    const MediaItem fallback = fallbackFor("clip");
    // All cases share one service and one identifier, which works because none of them leaves
    // anything in the cache.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setRoute("GET", "/metadata/clip", c.route);
        // Resets the count, so that the two hits below belong to this case.
        server.clearRequests();
        EXPECT_EQ(resolve("clip", fallback), fallback);
        EXPECT_EQ(resolve("clip", fallback), fallback);
        // Nothing was stored: the second call asked again.
        EXPECT_EQ(server.hits("GET", "/metadata/clip"), 2);
    }
}

TEST_F(InternetArchiveTest, RefusesToResolveIdentifiersThatCouldReshapeTheRequestPath)
{
    // Gives a usable answer for "x", so an identifier that reached this path by a detour would
    // return a changed item.
    server.setRoute("GET", "/metadata/x", Route::ok(archiveFilesBody({ "x.mp4" }), "application/json"));
    for (const QString identifier :
        { "../metadata/x", "a/../x", "x?y", "x#y", "x y", "x%2F", "..", ".", "", "caf\u00e9" }) {
        SCOPED_TRACE(identifier.toStdString());
        const MediaItem fallback = fallbackFor("x");
        // Refusing is quiet: the caller gets its own item back and no error.
        EXPECT_EQ(resolve(identifier, fallback), fallback);
    }
    // An unanswered path would also give the fallback back, so the item alone proves little. That
    // no request went out for any of the identifiers shows that they are refused beforehand.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
