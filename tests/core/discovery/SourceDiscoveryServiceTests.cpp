/*
 * Checks the discovery service as a whole against one test server that plays the archive, the
 * anime catalogue and a feed. The tests make services on demand, because they compare two
 * instances, set one beside a bare catalogue client, or destroy one in mid-search. Requests
 * counted per path show what was cached and what was given up, while the lists returned show what
 * reached the caller.
 */
#include "core/discovery/DiscoveryServiceTestSupport.h"
#include "core/model/ModelTestSupport.h"
#include "discovery/AnimeCatalogService.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::discoverytest;
using namespace std::chrono_literals;

namespace {

// Wraps the titles in the nesting data, Page, media that the catalogue client reads. Ids count up
// from 500, so two titles give 500 and 501 and the items stay distinct.
QByteArray trendingBody(const QStringList &titles)
{
    QJsonArray media;
    for (qsizetype i = 0; i < titles.size(); ++i)
        media.append(QJsonObject { { "id", 500 + i }, { "title", QJsonObject { { "romaji", titles[i] } } } });
    return compactJson(QJsonObject { { "data", QJsonObject { { "Page", QJsonObject { { "media", media } } } } } });
}

// Holds no service of its own, just what services borrow; the network manager is passed by pointer
// and has to outlive them.
class SourceDiscoveryServiceTest : public ::testing::Test
{
protected:
    std::unique_ptr<SourceDiscoveryService> makeService()
    {
        return std::make_unique<SourceDiscoveryService>(HttpClient(&network), loopbackEndpoints(server), clock,
            SourceDiscoveryService::Timeouts { .archive = 2s, .feed = 2s });
    }

    // The item before its files are known: the address is a torrent, which resolving has to
    // replace with that of a playable file.
    MediaItem archiveItem(const QString &identifier) const
    {
        return MediaItem({
            .id = "ia-" + identifier,
            .title = identifier,
            .subtitle = "Internet Archive · Cinema",
            .synopsis = "",
            .primaryURL = server.url("/download/" + identifier + "/" + identifier + "_archive.torrent"),
            .fallbackURLs = {},
            .subtitleURLs = {},
            .officialWatchURLs = {},
            .playbackMode = MediaPlaybackMode::directStream,
            .category = MediaCategory::cinema,
            .sourceName = "Internet Archive",
            .genres = {},
            .relevanceScore = 1.0,
            .isAnimation = false,
        });
    }

    RouteServer server;
    QNetworkAccessManager network;
    VirtualClock clock;
};

TEST_F(SourceDiscoveryServiceTest, TwoInstancesKeepSeparateCachesAndCatalogueClients)
{
    server.setRoute("GET", "/metadata/reel", Route::ok(archiveFilesBody({ "Reel.mp4" }), "application/json"));
    server.setRoute("POST", "/anilist", Route::ok(trendingBody({ "Trending" }), "application/json"));
    server.setRoute("GET", "/feed",
        Route::ok("<rss><channel><item><title>Reel clip</title>"
                  "<link>https://cdn.test/reel.mp4</link></item></channel></rss>"));
    const auto first = makeService();
    const auto second = makeService();
    const QList<FeedSource> feeds { feedSource("Clips", server.origin().toString() + "/feed") };
    // The focus is not on animation, yet the counts below still include one anime search per
    // instance.
    const SmartSearchIntent intent { .originalQuery = "reel",
        .cleanedQuery = "reel",
        .animationFocus = false,
        .preferredLanguage = "en",
        .yearHint = std::nullopt,
        .expandedKeywords = {},
        .usedLLM = false,
        .reasoningNote = std::nullopt };

    // The third pass repeats the first instance. Sharing caches between instances would bring the
    // counts below 2, and not caching at all would raise them to 3.
    for (SourceDiscoveryService *service : { first.get(), second.get(), first.get() }) {
        const MediaItem resolved = runTask(service->resolveInternetArchiveFiles("reel", archiveItem("reel")));
        EXPECT_EQ(resolved.primaryURL, server.url("/download/reel/Reel.mp4"));
        EXPECT_EQ(runTask(service->fetchTrendingAnime(12)).size(), 1);
        EXPECT_EQ(titlesOf(runTask(service->search(intent, feeds, 24))), QStringList { "Reel clip" });
    }
    // Each instance asked once for everything; the first one's repeat came from its own caches.
    EXPECT_EQ(server.hits("GET", "/metadata/reel"), 2);
    EXPECT_EQ(server.hits("POST", "/anilist"), 2 + 2); // trending, plus one anime search per instance
    EXPECT_EQ(server.hits("GET", "/feed"), 2);
    // No answer is scripted for this path, so the archive adds nothing to the list; the request is
    // counted all the same, and repeating the search does not send it again.
    EXPECT_EQ(server.hits("GET", "/advancedsearch.php"), 2);
}

TEST_F(SourceDiscoveryServiceTest, ForwardsTheAnimeClientsTrendingListUnchanged)
{
    server.setRoute("POST", "/anilist", Route::ok(trendingBody({ "One", "Two", "Three" }), "application/json"));
    // A separate client with the same endpoints serves as the yardstick, so the test need not
    // spell out how trending items are scored.
    AnimeCatalogService client(HttpClient(&network), loopbackEndpoints(server), clock);
    const QList<MediaItem> fromClient = runTask(client.fetchTrendingAnime(2));

    const auto service = makeService();
    const QList<MediaItem> forwarded = runTask(service->fetchTrendingAnime(2));
    // Neither scored nor cut here: whatever the client gives, in its order.
    EXPECT_EQ(idsOf(forwarded), idsOf(fromClient));
    // Fatal, because the loop indexes both lists by the size of one.
    ASSERT_EQ(forwarded.size(), fromClient.size());
    for (qsizetype i = 0; i < forwarded.size(); ++i)
        EXPECT_EQ(forwarded[i].relevanceScore, fromClient[i].relevanceScore);
    EXPECT_EQ(server.requests().last().body, server.requests().first().body);
}

TEST_F(SourceDiscoveryServiceTest, ASearchOutlivesTheServiceThatStartedIt)
{
    // The delay keeps the archive search open past the destruction of the service, so its item
    // arrives when the object is already gone.
    Route slowArchive = Route::ok(
        archiveSearchBody({ QJsonObject { { "identifier", "reel" }, { "title", "Reel" } } }), "application/json");
    slowArchive.delay = 100ms;
    server.setRoute("GET", "/advancedsearch.php", slowArchive);
    server.setRoute("GET", "/feed",
        Route::ok("<rss><channel><item><title>Reel clip</title>"
                  "<link>https://cdn.test/reel.mp4</link></item></channel></rss>"));
    const SmartSearchIntent intent { .originalQuery = "reel",
        .cleanedQuery = "reel",
        .animationFocus = true,
        .preferredLanguage = "en",
        .yearHint = std::nullopt,
        .expandedKeywords = {},
        .usedLLM = false,
        .reasoningNote = std::nullopt };
    const QList<FeedSource> feeds { feedSource("One", server.origin().toString() + "/feed"),
        feedSource("Two", server.origin().toString() + "/feed?again") };

    auto service = makeService();
    // The call sends the first requests before it returns, as a QCoro task starts at once.
    // Destroying the service before the task is run to its end is the situation under test.
    QCoro::Task<QList<MediaItem>> searching = service->search(intent, feeds, 24);
    service.reset();
    // The feed in flight and the searches already sent still count; the feed not yet fetched is given up.
    EXPECT_EQ(titlesOf(runTask(std::move(searching))), (QStringList { "Reel clip", "Reel" }));
    EXPECT_EQ(server.hits("GET", "/feed"), 1);
}

} // namespace
