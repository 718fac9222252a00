/*
 * Runs catalogue searches against a loopback HTTP server that stands in for all three remote
 * catalogues at once, told apart only by path. A test registers routes, runs the search task to
 * its end, then compares the ids of the returned items or the raw targets the server received. The
 * expected ids use the same numbering from 1 as the canned bodies, so the body builders and the id
 * helper have to change together. Request lookups read a copy of the server's list, which the test
 * must take after the search.
 */
#include "FilmCatalogTestSupport.h"
#include "discovery/UniversalCatalogService.h"
#include "support/HttpClient.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::filmtest;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// This path is a prefix of the TVMaze one below, so requests have to be matched by whole path, as
// received() does.
const QString appleRoute = QStringLiteral("/search");
const QString tvMazeRoute = QStringLiteral("/search/shows");
const QString userAgent = QStringLiteral("Quilldara/2.2 (Linux)");

// The IMDb route of a query: the path as the server decodes it.
QString imdbRoute(const QString &loweredQuery)
{
    // The text goes in unencoded and must already be lower-cased: "spirited away" gives
    // "/suggestion/x/spirited away.json", while the raw target of the same request holds "%20" for
    // the blank.
    return QStringLiteral("/suggestion/x/") + loweredQuery + QStringLiteral(".json");
}

QByteArray appleBody(int count)
{
    QJsonArray results;
    for (int i = 1; i <= count; ++i)
        results.append(QJsonObject { { QStringLiteral("kind"), QStringLiteral("feature-movie") },
            { QStringLiteral("trackId"), i }, { QStringLiteral("trackName"), QStringLiteral("Film %1").arg(i) } });
    return QJsonDocument(QJsonObject { { QStringLiteral("results"), results } }).toJson();
}

QByteArray imdbBody(int count)
{
    QJsonArray entries;
    // The ids already contain "tt", which is why the matching prefix further down is "imdb-tt" and
    // not "imdb-".
    for (int i = 1; i <= count; ++i)
        entries.append(QJsonObject { { QStringLiteral("id"), QStringLiteral("tt%1").arg(i) },
            { QStringLiteral("l"), QStringLiteral("Title %1").arg(i) } });
    return QJsonDocument(QJsonObject { { QStringLiteral("d"), entries } }).toJson();
}

// Unlike the other two bodies, the top level is a bare array, and each entry wraps its fields in a
// "show" object.
QByteArray tvMazeBody(int count)
{
    QJsonArray entries;
    for (int i = 1; i <= count; ++i)
        entries.append(QJsonObject { { QStringLiteral("show"),
            QJsonObject {
                { QStringLiteral("id"), i }, { QStringLiteral("name"), QStringLiteral("Show %1").arg(i) } } } });
    return QJsonDocument(entries).toJson();
}

// Mirrors the numbering of the body builders: prefix "tvmaze-" with count 2 gives "tvmaze-1",
// "tvmaze-2", and count 0 gives an empty list.
QStringList expectedIds(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out.append(prefix + QString::number(i));
    return out;
}

const QString applePrefix = QStringLiteral("apple-movie-");
const QString imdbPrefix = QStringLiteral("imdb-tt");
const QString tvMazePrefix = QStringLiteral("tvmaze-");

class UniversalCatalogServiceTest : public ::testing::Test
{
protected:
    // Called from the initializer of `service`, so `server` must already be constructed by then to
    // have an origin.
    ServiceEndpoints loopback() const
    {
        ServiceEndpoints endpoints;
        endpoints.iTunesSearch = server.origin();
        endpoints.imdbSuggestions = server.origin();
        endpoints.tvMazeAPI = server.origin();
        return endpoints;
    }

    // All three catalogues answer `query` with `count` entries each.
    void answerAll(const QString &query, int count)
    {
        server.setRoute("GET", appleRoute, Route::ok(appleBody(count), "application/json"));
        // The service asks IMDb in lower case, so the route is lowered here and tests can pass the
        // query as typed.
        server.setRoute("GET", imdbRoute(query.toLower()), Route::ok(imdbBody(count), "application/json"));
        server.setRoute("GET", tvMazeRoute, Route::ok(tvMazeBody(count), "application/json"));
    }

    QList<MediaItem> search(const QString &query, int limit = 24)
    {
        return runTask(service.searchMoviesAndShows(query, limit));
    }

    // Returns the first match in `requests`, or null if the path was not asked for. The caller
    // fills `requests` first; the pointer goes into that list and is valid only until the list is
    // assigned again.
    const ReceivedRequest *received(const QString &path) const
    {
        for (const ReceivedRequest &request : requests) {
            if (request.path == path)
                return &request;
        }
        return nullptr;
    }

    // Declaration order matters: the client needs `network`, and the service needs both the client
    // and the origin of `server`. Members are built in this order and destroyed in reverse.
    RouteServer server;
    QNetworkAccessManager network;
    HttpClient client { &network };
    // The delays used by the tests, 300 ms at most, stay below this one second, while a route that
    // never answers outlasts it.
    UniversalCatalogService service { client, loopback(), 1s };
    QList<ReceivedRequest> requests;
};

TEST_F(UniversalCatalogServiceTest, SendsTheThreeRequestForms)
{
    answerAll(QStringLiteral("Spirited Away"), 1);
    // The blanks and the line break around the query must not reach any of the three targets
    // checked below.
    const QList<MediaItem> items = search(QStringLiteral("  Spirited Away \n"));
    EXPECT_EQ(items.size(), 3);

    requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    const ReceivedRequest *apple = received(appleRoute);
    const ReceivedRequest *imdb = received(imdbRoute(QStringLiteral("spirited away")));
    const ReceivedRequest *tvMaze = received(tvMazeRoute);
    ASSERT_TRUE(apple && imdb && tvMaze);
    // The request asks for 25 entries although search() passed 24: the number sent does not follow
    // the caller's limit.
    EXPECT_EQ(apple->target, "/search?term=Spirited%20Away&limit=25&country=US");
    EXPECT_EQ(imdb->target, "/suggestion/x/spirited%20away.json");
    EXPECT_EQ(tvMaze->target, "/search/shows?q=Spirited%20Away");
    for (const ReceivedRequest &request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), userAgent.toUtf8()) << request.target.toStdString();
    }
}

TEST_F(UniversalCatalogServiceTest, QueryCharactersSurviveEncoding)
{
    // Each special character could break a URL in its own way: "&" splits parameters, "+" may be
    // read as a blank, "?" ends a path, "%" starts an escape, and "é" takes two UTF-8 bytes.
    const QString query = QStringLiteral("Tom & Jerry: C++/Why? 100% é");
    answerAll(query, 1);
    EXPECT_EQ(search(query).size(), 3);

    requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    const ReceivedRequest *apple = received(appleRoute);
    const ReceivedRequest *imdb = received(imdbRoute(query.toLower()));
    const ReceivedRequest *tvMaze = received(tvMazeRoute);
    ASSERT_TRUE(apple && imdb && tvMaze);
    // Query values: nothing of the text can be read as query syntax ("+" included).
    EXPECT_EQ(
        apple->target, "/search?term=Tom%20%26%20Jerry%3A%20C%2B%2B%2FWhy%3F%20100%25%20%C3%A9&limit=25&country=US");
    EXPECT_EQ(tvMaze->target, "/search/shows?q=Tom%20%26%20Jerry%3A%20C%2B%2B%2FWhy%3F%20100%25%20%C3%A9");
    // Parsing the sent target back must give the typed text, which fails if a character cut the
    // parameter short or was encoded twice.
    const QUrlQuery sent(QUrl(QString::fromUtf8(apple->target)).query());
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded), query);
    // The IMDb path: lower-cased, path characters kept (a slash stays a slash), "?" and blanks encoded.
    EXPECT_EQ(imdb->target, "/suggestion/x/tom%20&%20jerry:%20c++/why%3F%20100%25%20%C3%A9.json");
}

TEST_F(UniversalCatalogServiceTest, ReturnsCataloguesInFixedOrderEightEachWhicheverAnswersFirst)
{
    answerAll(QStringLiteral("alien"), 10);
    // IMDb answers first, then TVMaze, then iTunes.
    Route apple = Route::ok(appleBody(10), "application/json");
    apple.delay = 300ms;
    server.setRoute("GET", appleRoute, apple);
    Route tvMaze = Route::ok(tvMazeBody(10), "application/json");
    tvMaze.delay = 150ms;
    server.setRoute("GET", tvMazeRoute, tvMaze);

    // Ten entries are on offer from each catalogue but eight are kept, so 24 ids come back,
    // grouped by catalogue rather than by time of arrival.
    const QStringList expected
        = expectedIds(applePrefix, 8) + expectedIds(imdbPrefix, 8) + expectedIds(tvMazePrefix, 8);
    EXPECT_EQ(ids(search(QStringLiteral("Alien"))), expected);
    // The caller's limit has no effect.
    EXPECT_EQ(ids(search(QStringLiteral("Alien"), 3)), expected);
    EXPECT_EQ(ids(search(QStringLiteral("Alien"), 100)), expected);
}

TEST_F(UniversalCatalogServiceTest, SingleCatalogueSearchesCutToTheirLimit)
{
    answerAll(QStringLiteral("alien"), 10);
    // Here the limit does count, unlike in the combined search: 3 of 10 entries gives three, 25
    // gives the ten there are, and 0 gives none.
    EXPECT_EQ(ids(runTask(service.searchAppleMovies(QStringLiteral("alien"), 3))), expectedIds(applePrefix, 3));
    // Blanks and capitals are normalised here too; otherwise the request would miss the "alien"
    // route.
    EXPECT_EQ(ids(runTask(service.searchIMDbCatalog(QStringLiteral("  ALIEN "), 25))), expectedIds(imdbPrefix, 10));
    EXPECT_EQ(ids(runTask(service.searchTVMaze(QStringLiteral("alien"), 0))), QStringList());
    EXPECT_TRUE(runTask(service.searchIMDbCatalog(QStringLiteral(" \t "), 8)).isEmpty());
}

TEST_F(UniversalCatalogServiceTest, BlankQuerySendsNothing)
{
    // The routes are in place so that a request sent by mistake would be answered and show up in
    // the results as well as in the server's list.
    answerAll(QString(), 1);
    EXPECT_TRUE(search(QStringLiteral(" \n\t ")).isEmpty());
    EXPECT_TRUE(search(QString()).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UniversalCatalogServiceTest, AllThreeRequestsAreInFlightTogether)
{
    answerAll(QStringLiteral("alien"), 2);
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("GET", appleRoute, silent);

    // The coroutine starts running at the call, before anything awaits it, so the loop below only
    // has to turn the event loop.
    QCoro::Task<QList<MediaItem>> task = service.searchMoviesAndShows(QStringLiteral("alien"), 24);
    QElapsedTimer timer;
    timer.start();
    // Ends on the third request, on a finished task or after ten seconds, so a missing request
    // fails the expectations instead of hanging the test.
    while (server.requests().size() < 3 && !task.isReady() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The other two were asked while iTunes still kept its answer back.
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(task.isReady());
    // Waiting for the rest lets the silent iTunes request run out of time; the other two answers
    // must still be there.
    EXPECT_EQ(ids(runTask(std::move(task))), expectedIds(imdbPrefix, 2) + expectedIds(tvMazePrefix, 2));
}

TEST_F(UniversalCatalogServiceTest, FailingCatalogueContributesNothing)
{
    struct Failure
    {
        const char *label;
        Route route;
    };
    Route silent;
    silent.neverAnswer = true;
    const auto cutOff = [](QByteArray body) {
        Route route = Route::ok(std::move(body), "application/json");
        route.cutOffAfterBytes = 12;
        return route;
    };
    // Built anew for each catalogue because two cases carry its valid body: with status 500 the
    // entries are readable, so only the status can be the reason to drop them, and the cut-off
    // case ends after 12 bytes.
    const auto failures = [&](QByteArray body) {
        return QList<Failure> {
            { "status 500", Route::withStatus(500, body) },
            { "status 404", Route::withStatus(404) },
            { "time-out", silent },
            { "cut-off body", cutOff(body) },
            { "not JSON", Route::ok("<html>busy</html>", "text/html") },
            { "redirect to a file", Route::redirect(QUrl(QStringLiteral("file:///etc/passwd"))) },
        };
    };
    struct Catalogue
    {
        QString route;
        QByteArray body;
        QString prefix;
    };
    const QString query = QStringLiteral("alien");
    const QList<Catalogue> catalogues {
        { appleRoute, appleBody(2), applePrefix },
        { imdbRoute(query), imdbBody(2), imdbPrefix },
        { tvMazeRoute, tvMazeBody(2), tvMazePrefix },
    };
    // Three catalogues times six failures makes 18 searches, with the trace naming the pair that
    // went wrong.
    for (qsizetype failing = 0; failing < catalogues.size(); ++failing) {
        for (const Failure &failure : failures(catalogues[failing].body)) {
            SCOPED_TRACE(catalogues[failing].route.toStdString() + ": " + failure.label);
            QStringList expected;
            for (qsizetype i = 0; i < catalogues.size(); ++i) {
                const Catalogue &c = catalogues[i];
                // All three routes are set in every round, so the failure of the previous round
                // does not linger.
                server.setRoute("GET", c.route, i == failing ? failure.route : Route::ok(c.body, "application/json"));
                // With IMDb failing, for example, the list is apple-movie-1, apple-movie-2,
                // tvmaze-1, tvmaze-2: the order holds and no gap is left.
                if (i != failing)
                    expected += expectedIds(c.prefix, 2);
            }
            EXPECT_EQ(ids(search(query)), expected);
        }
    }
}

TEST_F(UniversalCatalogServiceTest, RefusedConnectionGivesNothing)
{
    ServiceEndpoints endpoints = loopback();
    // A port nobody listens on: take one from a server that has stopped.
    {
        // The inner block ends the server's life before the search starts, leaving an origin whose
        // port has no listener.
        RouteServer stopped;
        endpoints.iTunesSearch = stopped.origin();
    }
    answerAll(QStringLiteral("alien"), 1);
    // A second service is needed because the endpoints are handed over at construction; it shares
    // the fixture's client.
    UniversalCatalogService other(client, endpoints, 1s);
    EXPECT_EQ(ids(runTask(other.searchMoviesAndShows(QStringLiteral("alien"), 8))),
        (QStringList { QStringLiteral("imdb-tt1"), QStringLiteral("tvmaze-1") }));
}

TEST_F(UniversalCatalogServiceTest, AnswersWithLocalOrScriptLinksYieldOnlyWebLinks)
{
    const QByteArray apple = R"json({"results": [{"trackId": 1, "trackName": "A",
        "artworkUrl100": "file:///home/me/100x100bb.jpg", "previewUrl": "javascript:alert(1)",
        "trackViewUrl": "file:///etc/passwd"}]})json";
    const QByteArray imdb = R"json({"d": [{"id": "tt1", "l": "B", "i": {"imageUrl": "javascript:void(0)"}}]})json";
    // The capital "FILE" checks that the scheme is compared without regard to case.
    const QByteArray tvMaze = R"json([{"show": {"id": 1, "name": "C", "officialSite": "javascript:alert(2)",
        "url": "file:///tmp/x", "image": {"original": "FILE:///tmp/y.jpg"}}}])json";
    server.setRoute("GET", appleRoute, Route::ok(apple, "application/json"));
    server.setRoute("GET", imdbRoute(QStringLiteral("x")), Route::ok(imdb, "application/json"));
    server.setRoute("GET", tvMazeRoute, Route::ok(tvMaze, "application/json"));

    const QList<MediaItem> items = search(QStringLiteral("x"));
    // An unusable link costs an item only that link: all three items must still arrive, and the
    // indexing below depends on it.
    ASSERT_EQ(ids(items),
        (QStringList { QStringLiteral("apple-movie-1"), QStringLiteral("imdb-tt1"), QStringLiteral("tvmaze-1") }));
    for (const MediaItem &item : items)
        expectOnlyHttpURLs(item);
    EXPECT_EQ(items[0].artworkURL, std::nullopt);
    EXPECT_EQ(items[0].trailerURL, std::nullopt);
    EXPECT_EQ(items[1].artworkURL, std::nullopt);
    EXPECT_TRUE(items[2].officialWatchURLs.isEmpty());
}

} // namespace
