/*
 * Tests the anime catalogue lookup against two local HTTP servers, one answering as AniList's
 * GraphQL endpoint and one as Jikan's REST search. A typical test sets a canned route, runs a
 * service coroutine to its end through runTask, then checks the returned ids or the raw request
 * that the server received. The fixture's virtual clock ages the trending cache, while request
 * timeouts elapse in real time. Routes have to be set before the call that needs them, and a
 * service keeps its trending cache between calls, so the order of calls inside a test matters. The
 * title key cases at the end need no server.
 */
#include "discovery/AnimeCatalogService.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// Item i gets id 100 + i, so an expected id such as anilist-102 names both the catalogue and the
// position in the answer, and items with equal titles can still be told apart.
QByteArray aniListBody(const QStringList &titles)
{
    QJsonArray media;
    for (qsizetype i = 0; i < titles.size(); ++i)
        media.append(QJsonObject { { "id", 100 + i }, { "title", QJsonObject { { "romaji", titles[i] } } } });
    return QJsonDocument(QJsonObject { { "data", QJsonObject { { "Page", QJsonObject { { "media", media } } } } } })
        .toJson(QJsonDocument::Compact);
}

// Ids start at 200 here, away from AniList's 100, so a merged list shows where each item came
// from. The list sits directly under data and the title is a plain string, unlike AniList's nested
// objects.
QByteArray jikanBody(const QStringList &titles)
{
    QJsonArray data;
    for (qsizetype i = 0; i < titles.size(); ++i)
        data.append(QJsonObject { { "mal_id", 200 + i }, { "title", titles[i] } });
    return QJsonDocument(QJsonObject { { "data", data } }).toJson(QJsonDocument::Compact);
}

// Comparing ids checks count, order and origin at once, which is why most list checks go through
// here instead of comparing whole items.
QStringList idsOf(const QList<MediaItem> &items)
{
    QStringList ids;
    for (const MediaItem &item : items)
        ids.append(item.id);
    return ids;
}

// The GraphQL documents, from their line tables: leading spaces and text of each line.
QString document(const QList<std::pair<int, QString>> &lines)
{
    QStringList out;
    for (const auto &[spaces, text] : lines)
        out.append(QString(spaces, u' ') + text);
    // No newline follows the last line, so the text ends at the closing brace. The comparison with
    // the service's document is exact, indentation included.
    return out.join(u'\n');
}

// Each pair is the indentation width and the text after it. The order counts too: searchLines
// replaces entries by index.
QList<std::pair<int, QString>> trendingLines()
{
    return {
        { 0, "query ($perPage: Int) {" },
        { 2, "Page(page: 1, perPage: $perPage) {" },
        { 4, "media(type: ANIME, sort: [TRENDING_DESC, POPULARITY_DESC], isAdult: false) {" },
        { 6, "id" },
        { 6, "siteUrl" },
        { 6, "title { romaji english native }" },
        { 6, "description(asHtml: false)" },
        { 6, "seasonYear" },
        { 6, "episodes" },
        { 6, "averageScore" },
        { 6, "genres" },
        { 6, "bannerImage" },
        { 6, "coverImage { large extraLarge }" },
        { 6, "studios(isMain: true) { nodes { name } }" },
        { 6, "trailer { id site }" },
        { 6, "externalLinks { site url type }" },
        { 4, "}" },
        { 2, "}" },
        { 0, "}" },
    };
}

QList<std::pair<int, QString>> searchLines()
{
    QList<std::pair<int, QString>> lines = trendingLines();
    // Only the operation line and the media line differ from trending; the selected fields are
    // shared. Indexes 0 and 2 rely on the order in trendingLines, so a line inserted near its top
    // would make these assignments overwrite the wrong entries.
    lines[0] = { 0, "query ($search: String, $perPage: Int) {" };
    lines[2] = { 4, "media(search: $search, type: ANIME, sort: [SEARCH_MATCH, POPULARITY_DESC]) {" };
    return lines;
}

class AnimeCatalogServiceTest : public ::testing::Test
{
protected:
    ServiceEndpoints endpoints() const
    {
        // The two API addresses lead to the fixture's servers. The web addresses are fixed
        // loopback ones with no route here, so links built from them never point at the public
        // sites.
        ServiceEndpoints e;
        e.aniListGraphQL = aniList->origin();
        e.jikanAPI = jikan->origin();
        e.aniListWeb = QUrl("http://127.0.0.1:9");
        e.myAnimeListWeb = QUrl("http://127.0.0.1:9");
        e.youTubeWeb = QUrl("http://127.0.0.1:9");
        return e;
    }
    // Services made here share the fixture's network manager and clock, but each starts with an
    // empty trending cache. Tests that wait for a timeout pass a short one, since that wait is
    // real time.
    std::unique_ptr<AnimeCatalogService> makeService(std::chrono::milliseconds timeout = 8s)
    {
        return std::make_unique<AnimeCatalogService>(HttpClient(&network), endpoints(), clock, timeout);
    }
    // A second call replaces the route, which lets a test change the answer between two calls on
    // the same service.
    void setAniList(Route route) { aniList->setRoute("POST", "/", std::move(route)); }
    void setJikan(Route route) { jikan->setRoute("GET", "/v4/anime", std::move(route)); }
    // Counts every POST to the root path. Search posts there as well, so the number equals the
    // trending fetches only in tests that do not search.
    int trendingHits() const { return aniList->hits("POST", "/"); }

    QList<MediaItem> trending(int limit) { return runTask(service->fetchTrendingAnime(limit)); }
    QList<MediaItem> search(const QString &query, int limit) { return runTask(service->searchAnime(query, limit)); }

    // Declaration order matters: the initializer of service calls makeService, which reads both
    // servers, network and clock, so all four must be declared above it. Destruction runs in
    // reverse, so the service goes before the objects it was built from.
    std::unique_ptr<RouteServer> aniList = std::make_unique<RouteServer>();
    std::unique_ptr<RouteServer> jikan = std::make_unique<RouteServer>();
    QNetworkAccessManager network;
    VirtualClock clock;
    std::unique_ptr<AnimeCatalogService> service = makeService();
};

TEST_F(AnimeCatalogServiceTest, TrendingPostsTheTrendingDocument)
{
    setAniList(Route::ok(aniListBody({ "Frieren", "Dandadan" }), "application/json"));
    const QList<MediaItem> items = trending(12);
    EXPECT_EQ(idsOf(items), QStringList({ "anilist-100", "anilist-101" }));
    // first() needs a non-empty list, so the test stops here instead of reading past an empty one.
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.first().title, "Frieren");

    ASSERT_EQ(aniList->requests().size(), 1);
    const ReceivedRequest request = aniList->requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    // The trending request is expected to send 2.2, while both search requests send 2.0. One
    // shared agent string would fail either this test or the next.
    EXPECT_EQ(request.header("User-Agent"), "Quilldara/2.2 (Linux)");

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.keys(), QStringList({ "query", "variables" }));
    const QString query = body.value("query").toString();
    EXPECT_EQ(query, document(trendingLines()));
    // The byte count guards the line table itself: an accidental edit to both the table and the
    // service's document would still be caught here.
    EXPECT_EQ(query.toUtf8().size(), 478);
    EXPECT_EQ(AnimeCatalogService::trendingDocument, query);
    EXPECT_EQ(body.value("variables").toObject(), QJsonObject({ { "perPage", 12 } }));
    // A JSON integer, not 12.0.
    EXPECT_TRUE(request.body.contains("\"perPage\":12}")) << request.body.toStdString();
}

TEST_F(AnimeCatalogServiceTest, SearchPostsTheSearchDocumentAndGetsJikanWithOrderedQueryItems)
{
    // Both answers are well formed but hold no items. Only the requests matter in this test, so
    // the search result is dropped.
    setAniList(Route::ok(aniListBody({}), "application/json"));
    setJikan(Route::ok(jikanBody({}), "application/json"));
    // The blanks around the text must be gone from both requests, while the space between the
    // words stays.
    search(" \n cowboy bebop\t", 8);

    ASSERT_EQ(aniList->requests().size(), 1);
    const ReceivedRequest post = aniList->requests().first();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Accept"), "application/json");
    EXPECT_EQ(post.header("User-Agent"), "Quilldara/2.0 (Linux)");
    const QJsonObject body = QJsonDocument::fromJson(post.body).object();
    EXPECT_EQ(body.keys(), QStringList({ "query", "variables" }));
    const QString query = body.value("query").toString();
    EXPECT_EQ(query, document(searchLines()));
    // The search document is 17 bytes longer than the 478 of trending. All of that comes from
    // "$search: String, " in the first line, since the two media lines have the same length.
    EXPECT_EQ(query.toUtf8().size(), 495);
    EXPECT_EQ(body.value("variables").toObject(), QJsonObject({ { "search", "cowboy bebop" }, { "perPage", 8 } }));
    EXPECT_TRUE(post.body.contains("\"perPage\":8")) << post.body.toStdString();

    ASSERT_EQ(jikan->requests().size(), 1);
    const ReceivedRequest get = jikan->requests().first();
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/v4/anime");
    // The raw target is compared, so the order q, limit, sfw is fixed and the space must be sent
    // as %20.
    EXPECT_EQ(get.target, "/v4/anime?q=cowboy%20bebop&limit=8&sfw=true");
    EXPECT_EQ(get.header("User-Agent"), "Quilldara/2.0 (Linux)");
    // Accept is sent with the AniList post but not with this request.
    EXPECT_FALSE(get.hasHeader("Accept"));
}

TEST_F(AnimeCatalogServiceTest, JikanQueryValuesAreEncodedAsOneComponent)
{
    setAniList(Route::ok(aniListBody({}), "application/json"));
    setJikan(Route::ok(jikanBody({}), "application/json"));
    // Contains the characters that would change how a query is split if sent raw: & starts a new
    // item, # starts the fragment, % starts an escape.
    const QString typed = QString::fromUtf8("C++ & a=b/進撃?#%");
    search(typed, 3);

    ASSERT_EQ(jikan->requests().size(), 1);
    // The received target is only path and query, so a dummy scheme and host are put in front to
    // let QUrl parse it.
    const QUrl target = QUrl(QString::fromLatin1("http://x" + jikan->requests().first().target));
    const QList<std::pair<QString, QString>> items = QUrlQuery(target).queryItems(QUrl::FullyDecoded);
    // An unescaped & in the typed text would give a fourth item, and a raw # would cut off limit
    // and sfw.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], std::make_pair(QString("q"), typed));
    EXPECT_EQ(items[1], std::make_pair(QString("limit"), QString("3")));
    EXPECT_EQ(items[2], std::make_pair(QString("sfw"), QString("true")));
    // '+' would read as a space on the server.
    EXPECT_FALSE(target.query(QUrl::FullyEncoded).contains(u'+'));
    // The same text reaches AniList as a JSON string, so it must arrive without any percent
    // escapes.
    EXPECT_EQ(QJsonDocument::fromJson(aniList->requests().value(0).body)["variables"]["search"].toString(), typed);
}

TEST_F(AnimeCatalogServiceTest, TrendingIsCachedForNineHundredSeconds)
{
    setAniList(Route::ok(aniListBody({ "A", "B", "C" }), "application/json"));
    EXPECT_EQ(trending(12).size(), 3);
    EXPECT_EQ(trendingHits(), 1);

    // The server's answer changes; the cache does not see it while fresh.
    setAniList(Route::ok(aniListBody({ "D" }), "application/json"));
    EXPECT_EQ(trending(12).size(), 3);
    // The answer is still fresh at 899 seconds. One more second brings its age to exactly 900,
    // which already counts as expired: the limit itself is outside the fresh period.
    clock.advance(899s);
    EXPECT_EQ(idsOf(trending(12)), QStringList({ "anilist-100", "anilist-101", "anilist-102" }));
    EXPECT_EQ(trendingHits(), 1);

    clock.advance(1s);
    const QList<MediaItem> refreshed = trending(12);
    EXPECT_EQ(trendingHits(), 2);
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_EQ(refreshed[0].title, "D");
    // The new answer is stored in turn.
    EXPECT_EQ(trending(12).size(), 1);
    // The refetch also restarts the age, so this call is answered from the cache and the count
    // stays at 2.
    EXPECT_EQ(trendingHits(), 2);
}

TEST_F(AnimeCatalogServiceTest, CachedTrendingIsCutToEachCallsLimit)
{
    QStringList titles;
    for (int i = 0; i < 12; ++i)
        titles.append(QStringLiteral("Title %1").arg(i));
    setAniList(Route::ok(aniListBody(titles), "application/json"));
    EXPECT_EQ(trending(12).size(), 12);
    EXPECT_EQ(
        idsOf(trending(5)), QStringList({ "anilist-100", "anilist-101", "anilist-102", "anilist-103", "anilist-104" }));
    // Asking for more than is stored does not trigger a fetch: 20 returns the 12 held, and the
    // server has still been asked once.
    EXPECT_EQ(trending(20).size(), 12);
    EXPECT_EQ(trendingHits(), 1);
}

TEST_F(AnimeCatalogServiceTest, EmptyOrFailedTrendingAnswersAreNotCachedAndStaleItemsAreNotServed)
{
    setAniList(Route::ok(aniListBody({}), "application/json"));
    EXPECT_TRUE(trending(12).isEmpty());
    EXPECT_TRUE(trending(12).isEmpty());
    // Two calls made two requests, so an empty answer left nothing behind that the second call
    // could use.
    EXPECT_EQ(trendingHits(), 2);

    setAniList(Route::ok(aniListBody({ "A" }), "application/json"));
    EXPECT_EQ(trending(12).size(), 1);
    // Makes the stored "A" exactly 900 seconds old, so the next call has to ask the server again.
    clock.advance(900s);
    // The body would map to one item, so an empty result shows that the status is what rejects it,
    // and that the expired "A" is not used as a substitute.
    setAniList(Route::withStatus(500, aniListBody({ "B" })));
    EXPECT_TRUE(trending(12).isEmpty());
    EXPECT_EQ(trendingHits(), 4);

    // The stale list stays until a non-empty answer replaces it, but is never served again.
    setAniList(Route::ok(aniListBody({}), "application/json"));
    EXPECT_TRUE(trending(12).isEmpty());
    EXPECT_EQ(trendingHits(), 5);
}

TEST_F(AnimeCatalogServiceTest, OnlySuccessfulHttpAnswersAreMapped)
{
    struct Case
    {
        int status;
        bool mapped;
    };
    // 299 and 300 sit on either side of the limit: a 2xx status is mapped, anything from 300 up is
    // not, even with a usable body.
    for (const Case c : { Case { 200, true }, Case { 299, true }, Case { 300, false }, Case { 304, false },
             Case { 404, false }, Case { 500, false } }) {
        Route aniListRoute = Route::withStatus(c.status, aniListBody({ "A" }));
        Route jikanRoute = Route::withStatus(c.status, jikanBody({ "B" }));
        if (c.status == 304) {
            // A 304 carries no body.
            aniListRoute.body.clear();
            jikanRoute.body.clear();
        }
        setAniList(aniListRoute);
        setJikan(jikanRoute);
        // A new service for each status is needed because the 200 case fills the trending cache.
        // With one shared service the 300 case would get that cached item and never see its own
        // answer.
        const auto service = makeService();
        EXPECT_EQ(runTask(service->fetchTrendingAnime(5)).size(), (c.mapped ? 1 : 0)) << c.status;
        EXPECT_EQ(runTask(service->searchAniList("a", 5)).size(), (c.mapped ? 1 : 0)) << c.status;
        EXPECT_EQ(runTask(service->searchJikan("a", 5)).size(), (c.mapped ? 1 : 0)) << c.status;
    }
}

TEST_F(AnimeCatalogServiceTest, TransportFailuresGiveEmptyLists)
{
    const QByteArray body = jikanBody({ "A" });
    Route cutOff = Route::ok(body, "application/json");
    // Half of the body arrives before the connection ends, so the JSON received is incomplete.
    cutOff.cutOffAfterBytes = body.size() / 2;
    // Leading spaces are legal JSON, so this body would parse to one item if it were read in full.
    // Only the size limit, passed by at least one byte, makes the result empty.
    Route oversized = Route::ok(QByteArray(sizeLimits::answer + 1, ' ') + body, "application/json");
    Route silent;
    silent.neverAnswer = true;

    // The silent route ends only by timeout, so 300 ms replaces the default 8 seconds.
    const auto service = makeService(300ms);
    for (const Route &route : { cutOff, oversized, silent }) {
        setJikan(route);
        EXPECT_TRUE(runTask(service->searchJikan("a", 5)).isEmpty());
    }

    // Nothing listens there.
    QTcpServer closed;
    // Listening first obtains a port number that is free on this machine. Closing the socket again
    // leaves an address that refuses connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    ServiceEndpoints refused = endpoints();
    refused.aniListGraphQL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    AnimeCatalogService refusedService(HttpClient(&network), refused, clock, 300ms);
    EXPECT_TRUE(runTask(refusedService.fetchTrendingAnime(5)).isEmpty());
}

TEST_F(AnimeCatalogServiceTest, SearchMergesBothCataloguesAndKeepsTheFirstOfEachTitle)
{
    setAniList(Route::ok(aniListBody({ "Cowboy Bebop", "Trigun", "TRIGUN!!", "!!!", "Frieren" }), "application/json"));
    setJikan(Route::ok(jikanBody({ "cowboy-bebop", "Outlaw Star", "trigun", "???" }), "application/json"));

    EXPECT_EQ(idsOf(search("space western", 8)),
        QStringList({ "anilist-100", "anilist-101", "anilist-103", "anilist-104", "jikan-201" }));
    // The limit applies to the merged list, so two AniList items are enough to leave no room for
    // Jikan.
    EXPECT_EQ(idsOf(search("space western", 2)), QStringList({ "anilist-100", "anilist-101" }));
}

TEST_F(AnimeCatalogServiceTest, SearchKeepsOneCatalogueWhenTheOtherFails)
{
    Route silent;
    silent.neverAnswer = true;
    struct Case
    {
        const char *name;
        // An empty optional means that this catalogue answers normally with three titles; a value
        // replaces that route with a failing one.
        std::optional<Route> aniListRoute;
        std::optional<Route> jikanRoute;
        QStringList expected;
    };
    const QList<Case> cases {
        { "AniList 500", Route::withStatus(500), std::nullopt, { "jikan-200", "jikan-201" } },
        { "AniList times out", silent, std::nullopt, { "jikan-200", "jikan-201" } },
        { "Jikan 500", std::nullopt, Route::withStatus(500), { "anilist-100", "anilist-101" } },
        { "Jikan times out", std::nullopt, silent, { "anilist-100", "anilist-101" } },
    };
    for (const Case &c : cases) {
        setAniList(c.aniListRoute.value_or(Route::ok(aniListBody({ "A1", "A2", "A3" }), "application/json")));
        setJikan(c.jikanRoute.value_or(Route::ok(jikanBody({ "J1", "J2", "J3" }), "application/json")));
        const auto shortTimeout = makeService(300ms);
        // The surviving catalogue offers three items, so the expected two also show that the limit
        // holds when only one side answers.
        EXPECT_EQ(idsOf(runTask(shortTimeout->searchAnime("query", 2))), c.expected) << c.name;
    }
}

TEST_F(AnimeCatalogServiceTest, BlankQuerySendsNothing)
{
    EXPECT_TRUE(search(" \n\t\r\n ", 8).isEmpty());
    EXPECT_TRUE(search("", 8).isEmpty());
    // Checking the servers matters as much as the empty result, which a sent request with no
    // matches would give too.
    EXPECT_TRUE(aniList->requests().isEmpty());
    EXPECT_TRUE(jikan->requests().isEmpty());
}

TEST_F(AnimeCatalogServiceTest, BothCataloguesAreAskedAtTheSameTime)
{
    // AniList never answers: Jikan's request can only arrive while AniList's is still in flight.
    Route silent;
    silent.neverAnswer = true;
    setAniList(silent);
    setJikan(Route::ok(jikanBody({ "J1" }), "application/json"));

    // A QCoro task starts running when it is called, so the requests go out without runTask. The
    // task is kept so that it can be finished further down.
    QCoro::Task<QList<MediaItem>> task = service->searchAnime("query", 8);
    QElapsedTimer waited;
    waited.start();
    // Events have to be processed by hand for the network traffic to proceed. The 5 second cap is
    // below the service's 8 second timeout, so AniList's request is still pending when the loop
    // ends.
    while ((aniList->requests().isEmpty() || jikan->requests().isEmpty()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(aniList->requests().size(), 1);
    EXPECT_EQ(jikan->requests().size(), 1);
    EXPECT_FALSE(task.isReady());

    // Stopping the silent server ends AniList's request with a transport error.
    aniList.reset();
    EXPECT_EQ(idsOf(runTask(std::move(task))), QStringList({ "jikan-200" }));
}

TEST_F(AnimeCatalogServiceTest, AServiceDestroyedDuringARequestIsNotTouched)
{
    Route slow = Route::ok(aniListBody({ "A" }), "application/json");
    // The delay keeps the answer away until after the service is destroyed below.
    slow.delay = 50ms;
    setAniList(slow);
    QCoro::Task<QList<MediaItem>> task = service->fetchTrendingAnime(5);
    // The suspended coroutine must finish with what it holds itself. Reading a member of the
    // service after this point would touch freed memory, yet the item is still expected.
    service.reset();
    EXPECT_EQ(idsOf(runTask(std::move(task))), QStringList({ "anilist-100" }));
}

TEST(AnimeCatalogTitleKey, KeepsLettersMarksAndDigitsOfEveryScript)
{
    const QList<std::pair<QString, QString>> cases {
        { "Attack on Titan", "attackontitan" },
        { "attack-on-titan!", "attackontitan" },
        { "Fullmetal Alchemist: Brotherhood", "fullmetalalchemistbrotherhood" },
        { "Mob Psycho 100 II", "mobpsycho100ii" },
        { QString::fromUtf8("進撃の巨人 ～ Season 2"), QString::fromUtf8("進撃の巨人season2") },
        { QString::fromUtf8("Pok\u00E9mon \u00C9ternel"), QString::fromUtf8("pok\u00E9mon\u00E9ternel") },
        { QString::fromUtf8("Cafe\u0301"), QString::fromUtf8("cafe\u0301") },
        { " !!! ... ", "" },
        { "", "" },
    };
    for (const auto &[title, key] : cases)
        EXPECT_EQ(AnimeCatalogService::normalizeTitleKey(title), key) << title.toStdString();
}

} // namespace
