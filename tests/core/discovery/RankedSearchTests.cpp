/*
 * Runs whole searches of the discovery service against HTTP servers on the loopback interface, and
 * calls the relevance scoring and the ranking directly with hand-made items. Small builders turn a
 * few values into the JSON or RSS a source would send; a fixture serves them, runs the search task
 * to its end and compares titles with scores in order. A derived fixture loads one shared set of
 * answers, which the scoring, caching and feed-switching tests reuse. A virtual clock moves the
 * cache's age without waiting. The last part swaps in a server that can withhold answers, and
 * proves from a shared log which requests overlap and which follow one another.
 */
#include "core/discovery/DiscoveryServiceTestSupport.h"
#include "core/model/ModelTestSupport.h"
#include "discovery/LocalLLMClient.h"
#include "discovery/RankedSearch.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/Url.h"
#include "support/VirtualClock.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::discoverytest;
using namespace std::chrono_literals;

namespace {

// --- Answers of the sources -------------------------------------------------------------------------------

QJsonObject aniListEntry(int id, const QJsonObject &title, const QString &description, std::optional<int> score = {})
{
    // The page address is built from the id, so entries with different ids never look like
    // duplicates of one another.
    QJsonObject entry { { "id", id }, { "title", title }, { "description", description },
        { "siteUrl", QStringLiteral("https://anilist.test/anime/%1").arg(id) } };
    // Without a score the key is left out altogether, so the entry reaches the ranking with no
    // rating. A score of 86 ends up as a rating of 8.6.
    if (score)
        entry.insert("averageScore", *score);
    return entry;
}

// The list has to sit at data, Page, media, the nesting of a GraphQL reply; an entry placed
// elsewhere would not be found.
QByteArray aniListBody(const QJsonArray &media)
{
    return compactJson(QJsonObject { { "data", QJsonObject { { "Page", QJsonObject { { "media", media } } } } } });
}

// The page address matters beyond display: two results with the same page are treated as one, so
// tests that want both to stay must pass different pages.
QJsonObject iTunesMovie(int id, const QString &name, const QString &page, const QString &description)
{
    return QJsonObject { { "kind", "feature-movie" }, { "trackId", id }, { "trackName", name },
        { "trackViewUrl", page }, { "longDescription", description } };
}

// The count is taken from the list itself, so the two cannot disagree.
QByteArray iTunesBody(const QJsonArray &results)
{
    return compactJson(QJsonObject { { "resultCount", results.size() }, { "results", results } });
}

// One item of a feed. The texts go into the XML as they are, without escaping, so they must not
// contain an ampersand or an opening angle bracket.
struct FeedEntry
{
    QString title;
    QString link;
    QString description;
};

QByteArray rssBody(const QList<FeedEntry> &entries)
{
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>";
    for (const FeedEntry &entry : entries) {
        body += "<item><title>" + entry.title.toUtf8() + "</title><link>" + entry.link.toUtf8() + "</link>";
        // An empty description leaves the element out, so a test can show that an item with only a
        // title and a link is still accepted.
        if (!entry.description.isEmpty())
            body += "<description>" + entry.description.toUtf8() + "</description>";
        body += "</item>";
    }
    return body + "</channel></rss>";
}

// Builds the intent by hand instead of through LocalLLMClient, so that a test fixes the exact
// original and cleaned wording. That matters where the split into words is what is being tested,
// as with "spirited-away".
SmartSearchIntent intentFor(const QString &original, const QString &cleaned)
{
    return SmartSearchIntent { .originalQuery = original,
        .cleanedQuery = cleaned,
        .animationFocus = true,
        .preferredLanguage = "en",
        .yearHint = std::nullopt,
        .expandedKeywords = {},
        .usedLLM = false,
        .reasoningNote = std::nullopt };
}

using Scored = QList<std::pair<QString, double>>;

// Keeps the order of the results, since the order is part of what the callers compare.
Scored scoredTitles(const QList<MediaItem> &items)
{
    Scored out;
    for (const MediaItem &item : items)
        out.append({ item.title, item.relevanceScore });
    return out;
}

void expectScored(const QList<MediaItem> &items, const Scored &expected)
{
    const Scored actual = scoredTitles(items);
    // The size check returns from this helper on a mismatch, so the loop below cannot index past
    // the end of the shorter list. The titles are printed because two sizes alone would not show
    // which item is extra.
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(titlesOf(items));
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << "at " << i;
        // Scores are sums such as 0.425 + 0.15, which binary fractions hold only nearly, so they
        // are compared with a few units of rounding allowed instead of exactly.
        EXPECT_DOUBLE_EQ(actual[i].second, expected[i].second) << actual[i].first.toStdString();
    }
}

// GoogleTest builds a new fixture for each test, so the routes, the request log, the clock and the
// service's cache start afresh and no test can be answered from another's search.
class RankedSearchTest : public ::testing::Test
{
protected:
    QList<MediaItem> search(const SmartSearchIntent &intent, const QList<FeedSource> &feeds, int maxResults = 24)
    {
        return runTask(service->search(intent, feeds, maxResults));
    }
    // The address is joined as plain text, so a "{query}" placeholder stays in it for the service
    // to fill in.
    FeedSource servedFeed(const QString &name, const QString &pathAndQuery, FeedKind kind = FeedKind::rssMedia,
        bool isEnabled = true) const
    {
        return feedSource(name, server.origin().toString() + pathAndQuery, kind, isEnabled);
    }
    void serve(const QString &path, const QByteArray &body, const QByteArray &method = "GET")
    {
        server.setRoute(method, path, Route::ok(body, "application/json"));
    }
    // Matches on the path alone, so a request for "/feed?q=spirited%20away" is found under
    // "/feed"; the full target remains available in the request returned.
    QList<ReceivedRequest> requestsFor(const QString &path) const
    {
        QList<ReceivedRequest> found;
        for (const ReceivedRequest &request : server.requests()) {
            if (request.path == path)
                found.append(request);
        }
        return found;
    }

    RouteServer server;
    QNetworkAccessManager network;
    VirtualClock clock;
    // The service is declared last because it is built from the three members above, and so it is
    // also destroyed first, while they still exist.
    std::unique_ptr<SourceDiscoveryService> service = std::make_unique<SourceDiscoveryService>(HttpClient(&network),
        loopbackEndpoints(server), clock, SourceDiscoveryService::Timeouts { .archive = 2s, .feed = 2s });
};

// --- Relevance and ranking ----------------------------------------------------------------------------------

MediaItem textItem(const QString &title, std::optional<QString> englishTitle = std::nullopt,
    std::optional<QString> nativeTitle = std::nullopt, const QString &subtitle = {}, const QString &synopsis = {})
{
    // Only the text fields vary, as they are what the scoring tests exercise. The rest is filler,
    // with no rating set; the ranking tests overwrite the score, the playback mode and the rating.
    return MediaItem({
        .id = "item",
        .title = title,
        .englishTitle = englishTitle,
        .nativeTitle = nativeTitle,
        .subtitle = subtitle,
        .synopsis = synopsis,
        .primaryURL = QUrl("https://cdn.test/item.mp4"),
        .fallbackURLs = {},
        .subtitleURLs = {},
        .officialWatchURLs = {},
        .playbackMode = MediaPlaybackMode::directStream,
        .category = MediaCategory::cinema,
        .sourceName = "Test",
        .genres = {},
        .relevanceScore = 1.0,
        .isAnimation = false,
    });
}

// A query found whole in a title scores 1.0. Otherwise title hits are worth up to 0.85 and text
// hits up to 0.3, each by the share of tokens that hit: "spirited away" against the title "Away"
// and the synopsis "A spirited journey" gives 0.85 * 1/2 + 0.3 * 1/2 = 0.575. A query that leaves
// no tokens scores a neutral 0.5.
TEST(ComputeRelevance, ScoresTitleAndTextHitsPerToken)
{
    struct Case
    {
        const char *name;
        QString query;
        MediaItem item;
        double expected;
    };
    // Here the accented letter is a plain e followed by the combining accent U+0301, while the
    // title in the case below uses the single character U+00E9. The strings differ byte for byte
    // and match only once both are normalised.
    const QString decomposedAmelie = QString::fromUtf8("Ame\xcc\x81lie");
    const Case cases[] = {
        { "whole query in the title", "spirited away", textItem("Spirited Away"), 1.0 },
        { "whole trimmed query in the English title", "  Spirited Away \n",
            textItem("Sen to Chihiro", QString("Spirited Away")), 1.0 },
        { "whole query in the native title", QString::fromUtf8("千と千尋"),
            textItem("Sen", std::nullopt, QString::fromUtf8("千と千尋の神隠し")), 1.0 },
        { "accents written either way", decomposedAmelie, textItem(QString::fromUtf8("Am\xc3\xa9lie")), 1.0 },
        { "only stop words, even when the title holds them", "the film", textItem("The Film"), 0.5 },
        { "only one-letter pieces", "a b c", textItem("Nothing"), 0.5 },
        { "one title hit of two", "spirited away", textItem("Away"), 0.85 * 0.5 },
        { "one title hit and one text hit", "spirited away", textItem("Away", {}, {}, {}, "A spirited journey"),
            0.85 * 0.5 + 0.3 * 0.5 },
        { "text hits only, subtitle and synopsis", "spirited away",
            textItem("Other", {}, {}, "Spirited", "Carried away"), 0.3 },
        { "a repeated token counts each time", "away away", textItem("Away Home"), 0.85 },
        { "split at any non-alphanumeric, stop words dropped", "spirited_away-movie!", textItem("Spirited Away"),
            0.85 },
        { "no hit", "spirited away", textItem("Unrelated"), 0.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // For "the film" the neutral 0.5 must win over the whole-query match, although the title
        // contains the query. For "spirited_away-movie!" the pieces are spirited, away and movie;
        // movie is dropped, both others hit the title, and 0.85 * 2/2 = 0.85 remains.
        EXPECT_DOUBLE_EQ(SourceDiscoveryService::computeRelevance(c.query, c.item), c.expected);
    }
}

// The id doubles as the title, and the items differ only in what the ranking looks at.
MediaItem rankedItem(const QString &id, double score, MediaPlaybackMode mode, std::optional<double> rating = {})
{
    MediaItem item = textItem(id);
    item.id = id;
    item.relevanceScore = score;
    item.playbackMode = mode;
    item.rating = rating;
    return item;
}

TEST(RankedOrder, BreaksTiesWithinAFifthOfATenthByDirectStreamThenRating)
{
    const auto direct = MediaPlaybackMode::directStream;
    const auto catalog = MediaPlaybackMode::catalogMetadata;
    struct Case
    {
        const char *name;
        MediaItem first;
        MediaItem second;
    };
    // In the first case the scores are 0.08 apart, so the better score wins even against a direct
    // stream rated 9.0. In the other three they are 0.04 apart and the expected winner has the
    // lower score, so only the tie-breaker under test can put it in front.
    const Case cases[] = {
        { "higher score by more than 0.05", rankedItem("a", 0.80, catalog), rankedItem("b", 0.72, direct, 9.0) },
        { "within 0.05: the direct stream", rankedItem("a", 0.76, direct), rankedItem("b", 0.80, catalog, 9.0) },
        { "both direct: the higher rating", rankedItem("a", 0.76, direct, 7.0), rankedItem("b", 0.80, direct, 6.9) },
        { "no rating ranks as 0", rankedItem("a", 0.76, catalog, 0.1), rankedItem("b", 0.80, catalog) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both input orders must give the same result; with one order alone, a ranking that left
        // its input untouched could pass.
        EXPECT_EQ(idsOf(RankedSearch::ranked({ c.first, c.second })), (QStringList { "a", "b" }));
        EXPECT_EQ(idsOf(RankedSearch::ranked({ c.second, c.first })), (QStringList { "a", "b" }));
    }
    // Equal in every respect: the merge order stays.
    EXPECT_EQ(idsOf(RankedSearch::ranked({ rankedItem("x", 0.5, direct, 7.0), rankedItem("y", 0.53, direct, 7.0) })),
        (QStringList { "x", "y" }));
}

// Pins the sorting method as well as the comparison. A comparison that is not a strict weak
// ordering must not be handed to std::sort, whose behaviour would then be undefined, and a
// different method that respects the same pairwise rule can still give a different order.
TEST(RankedOrder, SortsAChainOfNearScoresAsATopDownMergeSort)
{
    // 0.80 and 0.76 tie, 0.76 and 0.72 tie, 0.80 beats 0.72: not a strict weak ordering. The merge sort splits
    // [A] | [B, C]; C beats B on score; then C only ties A (same kind, no ratings), so A stays in front of C, and
    // B comes last. An insertion sort (what std::stable_sort does for short ranges) would give B, A, C.
    const QList<MediaItem> chain { rankedItem("A", 0.76, MediaPlaybackMode::catalogMetadata),
        rankedItem("B", 0.72, MediaPlaybackMode::directStream),
        rankedItem("C", 0.80, MediaPlaybackMode::catalogMetadata) };
    EXPECT_EQ(idsOf(RankedSearch::ranked(chain)), (QStringList { "A", "C", "B" }));
}

// --- The whole search ----------------------------------------------------------------------------------

class SpiritedAwaySearch : public RankedSearchTest
{
protected:
    void SetUp() override
    {
        // The GraphQL source is asked by POST, so its route has to be registered for that method;
        // the other routes here are for GET.
        serve("/anilist",
            aniListBody({
                aniListEntry(101,
                    QJsonObject { { "romaji", "Sen to Chihiro no Kamikakushi" }, { "english", "Spirited Away" },
                        { "native", QString::fromUtf8("千と千尋の神隠し") } },
                    "A girl wanders into a world of spirits.", 86),
                aniListEntry(102, QJsonObject { { "romaji", "Away" } }, "A spirited journey home.", 70),
                aniListEntry(103, QJsonObject { { "romaji", "Mononoke" } }, "A spirited forest tale."),
            }),
            "POST");
        // "The Spirit" is a near miss: the title does not contain the longer token "spirited", so
        // only "away" in the description counts, for 0.3 * 1/2 = 0.15.
        serve("/search",
            iTunesBody({
                iTunesMovie(1, "Spirited Away", "https://films.test/spirited-away", "A girl and a bathhouse."),
                iTunesMovie(2, "Away We Go", "https://films.test/away-we-go", "A couple travels."),
                iTunesMovie(3, "The Spirit", "https://films.test/the-spirit", "Far away."),
            }));
        server.setRoute("GET", "/feed",
            Route::ok(rssBody({
                          { "Spirited Away Trailer", "https://cdn.test/trailer.mp4", "" },
                          // The film catalogue's page of "Away We Go", in other letter case.
                          { "Spirited Moments", "https://films.test/Away-We-Go", "Far away from home" },
                          { "Away Again", "https://cdn.test/away-again.mp4", "" },
                          { "Unrelated Clip", "https://cdn.test/clip.mp4", "" },
                      }),
                "application/rss+xml"));
        // The item's title holds the whole query, so if the disabled feed were fetched by mistake
        // an extra high-scoring result would appear.
        server.setRoute("GET", "/disabled", Route::ok(rssBody({ { "Spirited Away", "https://cdn.test/x.mp4", "" } })));
        // The entry with slashes and dots in its identifier has a title that would score 1.0, so
        // its absence from the results can only come from the identifier.
        serve("/advancedsearch.php",
            archiveSearchBody({
                QJsonObject { { "identifier", "away_home" }, { "title", "Away Home" }, { "year", 1950 } },
                QJsonObject { { "identifier", "bad/../id" }, { "title", "Spirited Away" } },
                QJsonObject { { "identifier", "spirits_1935" }, { "title", "Spirited" },
                    { "description", "Carried away by song" } },
                QJsonObject { { "identifier", "parade" }, { "title", "Cartoon Parade" } },
            }));
    }

    const SmartSearchIntent intent = LocalLLMClient::deterministicIntent("spirited away", "en");
    // These initialisers run after the base fixture has been constructed, so the server's address
    // can already be read; the routes are added later, in SetUp.
    const QList<FeedSource> feeds { servedFeed("Open Films", "/feed?q={query}"),
        servedFeed("Switched Off", "/disabled", FeedKind::rssMedia, false) };
};

// The duplicate shows the order of the steps: ranking comes before the removal of duplicates. The
// film catalogue is merged ahead of the feed, so removing duplicates first would have kept the
// film at 0.425 and lost the feed item at 0.625.
TEST_F(SpiritedAwaySearch, ScoresGatesRanksAndDeduplicatesEverySource)
{
    const QList<MediaItem> results = search(intent, feeds, 24);

    // Two words: archive and feed items need 0.42. Per source, in merge order (score -> relevance):
    //   anime:   Sen to Chihiro (English title holds the query) 1.0; Away 0.425 + 0.15 = 0.575 -> 0.68;
    //            Mononoke 0.15 < 0.35 dropped
    //   films:   Spirited Away 1.0; Away We Go 0.425; The Spirit 0.15 < 0.4 dropped
    //   feed:    Trailer 1.0 + 0.05; Spirited Moments 0.575 + 0.05; Away Again 0.425 + 0.05; Unrelated 0 dropped
    //   archive: Away Home 0.425; the unsafe identifier skipped; Spirited 0.575; Cartoon Parade 0 dropped
    //   built-in films: nothing reaches 0.5
    // Ranked: 1.05 leads (a direct stream within 0.05 of the 1.0s); the two 1.0 catalogue entries by rating
    // (8.6 before none); 0.68; 0.625; 0.575; 0.475; then the two 0.425s, direct stream first. The film
    // catalogue's Away We Go shares its page with the better-ranked Spirited Moments and goes.
    expectScored(results,
        {
            { "Spirited Away Trailer", 1.05 },
            { "Sen to Chihiro no Kamikakushi", 1.0 },
            { "Spirited Away", 1.0 },
            { "Away", 0.68 },
            { "Spirited Moments", 0.625 },
            { "Spirited", 0.575 },
            { "Away Again", 0.475 },
            { "Away Home", 0.425 },
        });
    // The title alone does not tell which source an item came from. The ids do: a prefix for the
    // source followed by the source's own identifier.
    EXPECT_EQ(results[2].id, "apple-movie-1");
    EXPECT_EQ(results[5].id, "ia-spirits_1935");

    // The disabled feed is not fetched; the enabled one gets the effective query.
    EXPECT_EQ(server.hits("GET", "/disabled"), 0);
    // Checked with ASSERT because first() must not be called on an empty list.
    ASSERT_EQ(requestsFor("/feed").size(), 1);
    EXPECT_EQ(requestsFor("/feed").first().target, "/feed?q=spirited%20away");
    // The anime catalogues are asked for 8, the archive for 10 in the animation collections.
    ASSERT_EQ(requestsFor("/anilist").size(), 1);
    // The search text and the page size travel in the variables object of the POST body, not in
    // the address.
    const QJsonObject variables
        = QJsonDocument::fromJson(requestsFor("/anilist").first().body).object().value("variables").toObject();
    EXPECT_EQ(variables.value("search").toString(), "spirited away");
    EXPECT_EQ(variables.value("perPage").toInt(), 8);
    ASSERT_EQ(requestsFor("/advancedsearch.php").size(), 1);
    const QByteArray archiveTarget = requestsFor("/advancedsearch.php").first().target;
    // Only the part after the question mark is parsed as a query. The values are read fully
    // decoded, so the expected text can be written with plain spaces, colons and brackets.
    const QUrlQuery archiveQuery(QString::fromLatin1(archiveTarget.mid(archiveTarget.indexOf('?') + 1)));
    EXPECT_EQ(archiveQuery.queryItemValue("q", QUrl::FullyDecoded),
        "(spirited away) AND mediatype:movies AND (collection:animationandcartoons OR collection:classic_cartoons "
        "OR collection:movies)");
    EXPECT_EQ(archiveQuery.queryItemValue("rows"), "10");
}

TEST_F(SpiritedAwaySearch, AnswersARepeatedSearchFromTheCacheFor300Seconds)
{
    const QList<MediaItem> first = search(intent, feeds, 24);
    ASSERT_EQ(first.size(), 8);

    // One second short of the limit, the entry still has to answer.
    clock.advance(299s);
    // Forgets the requests of the first search, so that the check for an empty log further down
    // covers just the three searches that follow.
    server.clearRequests();
    EXPECT_EQ(search(intent, feeds, 24), first);
    // A smaller cut of the same entry; the feeds' names and order and the original query's letter case do not
    // count, only the effective query and the enabled addresses.
    QList<FeedSource> renamed { feeds[1], feeds[0] };
    renamed[1].name = "Renamed";
    // The limit is not part of the key either: the entry stored for 24 results serves a request
    // for 3 by cutting it shorter.
    EXPECT_EQ(search(intent, renamed, 3), first.mid(0, 3));
    SmartSearchIntent shouted = intent;
    shouted.originalQuery = "SPIRITED AWAY";
    shouted.cleanedQuery = "Spirited Away";
    EXPECT_EQ(search(shouted, feeds, 24), first);
    EXPECT_TRUE(server.requests().isEmpty());

    // The entry is now exactly 300 seconds old and no longer counts, so the sources are asked
    // again, once each for the feed and the archive.
    clock.advance(1s);
    EXPECT_EQ(scoredTitles(search(intent, feeds, 24)), scoredTitles(first));
    EXPECT_EQ(server.hits("GET", "/feed"), 1);
    EXPECT_EQ(server.hits("GET", "/advancedsearch.php"), 1);
}

// Covers both directions of the cache key: a newly enabled feed makes a new key and a full new
// search, while a different limit does not.
TEST_F(SpiritedAwaySearch, EnablingAFeedChangesTheKeyAndAnEmptyCutIsCachedToo)
{
    search(intent, feeds, 24);
    server.clearRequests();

    QList<FeedSource> bothOn = feeds;
    bothOn[1].isEnabled = true;
    const QList<MediaItem> withBoth = search(intent, bothOn, 24);
    EXPECT_EQ(server.hits("GET", "/disabled"), 1);
    EXPECT_FALSE(requestsFor("/advancedsearch.php").isEmpty());
    // Its one item has the title of the film catalogue's entry but another address: both remain.
    EXPECT_EQ(titlesOf(withBoth).count("Spirited Away"), 2);

    server.clearRequests();
    // A query not used before in this test, so no earlier entry can answer it.
    const SmartSearchIntent other = intentFor("away", "away");
    // A limit of 0 still sends the requests, and what is stored is the list after the cut. The
    // next search for 24 therefore finds an empty entry and returns nothing without asking a
    // source.
    EXPECT_TRUE(search(other, feeds, 0).isEmpty());
    EXPECT_FALSE(server.requests().isEmpty());
    server.clearRequests();
    EXPECT_TRUE(search(other, feeds, 24).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

// The score 0.425 lies between the two gates, 0.42 and 0.48, so the gate alone decides. Words are
// counted at spaces, tokens at any non-alphanumeric character: "spirited-away" is one word and
// gets the stricter gate, yet it has two tokens, so one hit still scores 0.85 * 1/2.
TEST_F(RankedSearchTest, GatesArchiveAndFeedItemsHigherForOneWordQueries)
{
    serve("/search", iTunesBody({ iTunesMovie(2, "Away We Go", "https://films.test/away-we-go", "A couple.") }));
    server.setRoute("GET", "/feed", Route::ok(rssBody({ { "Away Again", "https://cdn.test/away-again.mp4", "" } })));
    serve("/advancedsearch.php",
        archiveSearchBody({ QJsonObject { { "identifier", "home" }, { "title", "Away Home" } } }));
    const QList<FeedSource> feeds { servedFeed("Open Films", "/feed") };

    struct Case
    {
        const char *name;
        SmartSearchIntent intent;
        Scored expected;
    };
    // Each item holds one of the query's two tokens in its title: 0.425. The film gate is 0.4 whatever the words.
    const Case cases[] = {
        { "two words: 0.42", intentFor("spirited away", "spirited away"),
            { { "Away Again", 0.475 }, { "Away Home", 0.425 }, { "Away We Go", 0.425 } } },
        { "one word with two tokens: 0.48", intentFor("spirited-away", "spirited-away"), { { "Away We Go", 0.425 } } },
    };
    // Both cases share one service, but their effective queries differ, so the second is searched
    // anew instead of being answered from the first one's cache entry.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectScored(search(c.intent, feeds), c.expected);
    }
}

// With no tokens left, the neutral 0.5 passes the gates of the sources served here and reaches the
// 0.5 needed by the built-in films. The anime score acts as a floor and not as a factor: 0.5 here
// and 0.575 in the test above both become 0.68, while 1.0 stays 1.0.
TEST_F(RankedSearchTest, ScoresEverySourceAtOneHalfForAQueryOfStopWords)
{
    serve("/anilist", aniListBody({ aniListEntry(7, QJsonObject { { "romaji", "Anything" } }, "") }), "POST");
    serve("/search", iTunesBody({ iTunesMovie(8, "Some Film", "https://films.test/some", "") }));
    server.setRoute("GET", "/feed", Route::ok(rssBody({ { "A Clip", "https://cdn.test/clip.mp4", "" } })));
    serve("/advancedsearch.php", archiveSearchBody({ QJsonObject { { "identifier", "reel" }, { "title", "Reel" } } }));

    // Anime 0.68, built-in films 0.6 (ranked among themselves by rating), feed 0.55, archive and film 0.5; the
    // 0.6 - 0.55 - 0.5 chain keeps the direct streams ahead of the film catalogue's entry.
    expectScored(search(LocalLLMClient::deterministicIntent("the film", "en"), { servedFeed("Clips", "/feed") }),
        {
            { "Anything", 0.68 },
            { "Sintel", 0.6 },
            { "Big Buck Bunny", 0.6 },
            { "Tears of Steel", 0.6 },
            { "Elephants Dream", 0.6 },
            { "A Clip", 0.55 },
            { "Reel", 0.5 },
            { "Some Film", 0.5 },
        });
}

// The added tenth is not capped, so a whole-title match ends at 1.1. For "sintel dragon" one token
// hits the title and the other the synopsis: 0.425 + 0.15 + 0.1 = 0.675.
TEST_F(RankedSearchTest, KeepsBuiltInFilmsFromOneHalfAndRaisesThemByATenth)
{
    // No source answers here but the built-in films.
    struct Case
    {
        QString query;
        Scored expected;
    };
    const Case cases[] = {
        { "big buck bunny", { { "Big Buck Bunny", 1.1 } } },
        { "sintel dragon", { { "Sintel", 0.85 * 0.5 + 0.3 * 0.5 + 0.1 } } },
        // A synopsis hit alone scores 0.3.
        { "dragon", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const QList<MediaItem> results = search(LocalLLMClient::deterministicIntent(c.query, "en"), {});
        expectScored(results, c.expected);
        // The films' addresses must be built from the configured video host, which the fixture
        // points at the loopback server.
        for (const MediaItem &item : results)
            EXPECT_EQ(item.primaryURL.host(), "127.0.0.1");
    }
}

// Three kinds of failure at once: a feed answering 404, a feed address that is not HTTP, and an
// archive reply that breaks off. None may end the search or remove what the other sources found.
TEST_F(RankedSearchTest, LeavesOutFailingSourcesAndKeepsTheRest)
{
    server.setRoute("GET", "/broken", Route::withStatus(404));
    server.setRoute("GET", "/working", Route::ok(rssBody({ { "Spirited Away Clip", "https://cdn.test/a.mp4", "" } })));
    // The archive item would score 1.0 if its reply were used, so its absence shows that the
    // broken reply was dropped.
    Route cutOff
        = Route::ok(archiveSearchBody({ QJsonObject { { "identifier", "x" }, { "title", "Spirited Away" } } }));
    // Only the first 8 bytes of the body are sent, too few for the JSON to be complete.
    cutOff.cutOffAfterBytes = 8;
    server.setRoute("GET", "/advancedsearch.php", cutOff);
    serve("/search", iTunesBody({ iTunesMovie(1, "Spirited Away", "https://films.test/sa", "") }));

    const QList<FeedSource> feeds { servedFeed("Broken", "/broken"), feedSource("Local file", "file:///etc/hosts"),
        servedFeed("Working", "/working") };
    const QList<MediaItem> results = search(intentFor("spirited away", "spirited away"), feeds);
    expectScored(results, { { "Spirited Away Clip", 1.05 }, { "Spirited Away", 1.0 } });
    // Exactly one request: a failing feed is tried and not repeated.
    EXPECT_EQ(server.hits("GET", "/broken"), 1);
}

// --- Parallel sources, sequential feeds ------------------------------------------------------------------------

// A loopback HTTP stand-in on the test's own thread that answers some paths only when told to, and logs when each
// request arrived and when it was answered. Each answer closes its connection.
class HoldingServer : public QObject
{
public:
    explicit HoldingServer(QStringList &log)
        : m_log(log)
    {
        // Port 0 lets the system choose a free port, which origin() reads back. Requests are
        // handled by Qt signals on this thread, so nothing is answered unless its event loop is
        // running.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                // Frees the socket once the connection ends. Pointers kept for a later answer are
                // QPointers, which turn null at that moment.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // A path without a body set here is answered with 404, so sources a test does not care about
    // fail quickly instead of hanging.
    void setBody(const QString &path, const QByteArray &body) { m_bodies.insert(path, body); }
    // Answered only at release().
    void hold(const QString &path) { m_held.insert(path); }
    // Answered this long after arriving.
    void delay(const QString &path, std::chrono::milliseconds by) { m_delays.insert(path, by); }
    void release()
    {
        // The list is emptied before the first answer goes out, because answer() calls onAnswered,
        // which may lead back here or add to the list while it is being walked. The paths stay
        // marked as held, so a later request for one of them waits again.
        const auto pending = std::exchange(m_pending, {});
        for (const auto &[socket, path] : pending)
            answer(socket, path);
    }

    // Called directly from answer() after the log entry is written, for immediate, delayed and
    // released answers alike. It may be left unset.
    std::function<void(const QString &path)> onAnswered;

private:
    // A request can arrive in several pieces, so the bytes are gathered per socket and nothing
    // happens until the headers and the announced body are complete.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        qsizetype length = 0;
        for (const QByteArray &line : lines) {
            // Header names may come in any letter case. The 15 skipped characters are the length
            // of "content-length:", and trimming also removes the carriage return left by
            // splitting at the line feed.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line that ends the headers. With headers ending at 100 and a body of
        // 50 bytes, 154 bytes are needed; the POST to "/anilist" depends on this.
        if (buffer.size() < end + 4 + length)
            return;
        // The request line reads method, target, version, so the target is the second field;
        // value() gives an empty one if the line is malformed.
        const QByteArray target = lines.first().split(' ').value(1);
        const QString path
            = QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
        // This ends the life of the reference taken above, so the buffer must not be touched
        // below; the path is already a copy. It also keeps a later socket at the same memory
        // address from inheriting old bytes.
        m_buffers.remove(socket);
        m_log.append("received " + path);
        // Holding is checked first, so a path that is both held and delayed waits for release().
        if (m_held.contains(path)) {
            m_pending.append({ QPointer<QTcpSocket>(socket), path });
        } else if (m_delays.contains(path)) {
            // Runs on real time, not on the virtual clock, and is dropped if this server is
            // destroyed first.
            QTimer::singleShot(m_delays.value(path), this,
                [this, socket = QPointer<QTcpSocket>(socket), path] { answer(socket, path); });
        } else {
            answer(socket, path);
        }
    }

    void answer(const QPointer<QTcpSocket> &socket, const QString &path)
    {
        // The client may have given up and closed the connection while its answer was held or
        // delayed.
        if (!socket)
            return;
        // Looked up separately from the body, so a path set to an empty body still counts as
        // found.
        const bool known = m_bodies.contains(path);
        const QByteArray body = m_bodies.value(path);
        socket->write((known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
            + QByteArray("Content-Type: text/plain\r\nConnection: close\r\nContent-Length: ")
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // Closes only after the bytes already written have been sent.
        socket->disconnectFromHost();
        // Logged before the callback, so "answered /feed2" stands ahead of the answers which that
        // callback releases.
        m_log.append("answered " + path);
        if (onAnswered)
            onAnswered(path);
    }

    // Held by reference so that two servers can write into one list and their events have a common
    // order. The list must outlive the servers.
    QStringList &m_log;
    QTcpServer m_server;
    QHash<QString, QByteArray> m_bodies;
    QSet<QString> m_held;
    QHash<QString, std::chrono::milliseconds> m_delays;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<std::pair<QPointer<QTcpSocket>, QString>> m_pending;
};

// The searches are held until the second feed is answered. A service that waited for them before
// starting the feeds would never trigger that release, and their results would be missing; one
// that fetched the feeds together would log the second request before the first answer.
TEST(RankedSearchSources, FetchesFeedsOneAfterAnotherWhileTheThreeSearchesRun)
{
    // Sources and feeds on servers of their own, so that neither waits for a connection the other holds.
    QStringList log;
    HoldingServer sources(log);
    HoldingServer feedHost(log);
    ServiceEndpoints endpoints;
    for (QUrl *host : { &endpoints.jikanAPI, &endpoints.aniListWeb, &endpoints.iTunesSearch, &endpoints.appleTVWeb,
             &endpoints.imdbSuggestions, &endpoints.tvMazeAPI, &endpoints.internetArchive, &endpoints.sampleVideoHost })
        *host = sources.origin();
    endpoints.aniListGraphQL = sources.origin().resolved(QUrl("/anilist"));

    sources.setBody("/anilist", aniListBody({ aniListEntry(1, QJsonObject { { "romaji", "Spirited Away" } }, "") }));
    sources.setBody("/search", iTunesBody({ iTunesMovie(1, "Spirited Away Film", "https://films.test/sa", "") }));
    sources.setBody("/advancedsearch.php",
        archiveSearchBody({ QJsonObject { { "identifier", "reel" }, { "title", "Spirited Away Reel" } } }));
    feedHost.setBody("/feed1", rssBody({ { "Spirited Away One", "https://cdn.test/one.mp4", "" } }));
    feedHost.setBody("/feed2", rssBody({ { "Spirited Away Two", "https://cdn.test/two.torrent", "" } }));
    // The three searches are answered only once both feeds are done; the first feed keeps its answer a moment, so
    // a second feed fetched alongside it would arrive before that answer.
    const QStringList searches { "/anilist", "/search", "/advancedsearch.php" };
    for (const QString &path : searches)
        sources.hold(path);
    feedHost.delay("/feed1", 200ms);
    // The callback refers to the other server, which is declared earlier and therefore outlives
    // this one.
    feedHost.onAnswered = [&sources](const QString &path) {
        if (path == "/feed2")
            sources.release();
    };

    QNetworkAccessManager network;
    VirtualClock clock;
    SourceDiscoveryService service(
        HttpClient(&network), endpoints, clock, SourceDiscoveryService::Timeouts { .archive = 5s, .feed = 5s });
    const QString origin = feedHost.origin().toString();
    // Between the two feeds that should be fetched stand one of the archive kind and, at the end,
    // a disabled one; neither may be requested, and the skipped one must not stop the feeds after
    // it.
    const QList<FeedSource> feeds {
        feedSource("One", origin + "/feed1"),
        feedSource("Archive kind", origin + "/skipped", FeedKind::internetArchiveAnimation),
        feedSource("Two", origin + "/feed2", FeedKind::torrentRSS),
        feedSource("Off", origin + "/off", FeedKind::rssMedia, false),
    };
    const QList<MediaItem> results = runTask(service.search(intentFor("spirited away", "spirited away"), feeds, 24));

    // Every source contributed, so the held searches were still in flight while the feeds ran.
    const std::string trace = log.join(", ").toStdString();
    // All five titles contain the whole query. The feed items lead with their extra 0.05; among
    // those at 1.0 the archive's direct stream comes first, and the two catalogue entries keep
    // their merge order.
    EXPECT_EQ(titlesOf(results),
        (QStringList {
            "Spirited Away One", "Spirited Away Two", "Spirited Away Reel", "Spirited Away", "Spirited Away Film" }))
        << trace;
    const auto at = [&log](const QString &entry) { return log.indexOf(entry); };
    // indexOf gives -1 for a missing entry, which would pass the less-than check below, so the
    // entry's presence is established first.
    ASSERT_GE(at("received /feed1"), 0) << trace;
    EXPECT_LT(at("answered /feed1"), at("received /feed2")) << trace;
    ASSERT_GE(at("answered /feed2"), 0) << trace;
    for (const QString &path : searches) {
        EXPECT_GE(at("received " + path), 0) << trace;
        EXPECT_LT(at("received " + path), at("answered /feed2")) << trace;
    }
    EXPECT_EQ(at("received /skipped"), -1) << trace;
    EXPECT_EQ(at("received /off"), -1) << trace;
}

} // namespace
