/*
 * Checks how the service downloads a feed: how it fills the query into the address, which
 * addresses it refuses, what it caches and for how long, and how each kind of failure reaches the
 * caller. Every test runs the real service against a local route server and reads both the
 * returned items and the requests that arrived. Time comes from a virtual clock that moves only
 * when a test advances it, so cache expiry needs no waiting.
 */
#include "core/model/ModelTestSupport.h"
#include "discovery/InputLinkValidationError.h"
#include "discovery/SourceDiscoveryService.h"
#include "model/PlaybackFailure.h"
#include "support/Errors.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/Url.h"
#include "support/VirtualClock.h"

#include <QNetworkAccessManager>
#include <QUuid>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// Titles go into the XML unescaped, so a title with "&" or "<" would break the document. Links are
// numbered by position and end in ".mp4": { "One", "Two" } gives 0.mp4 and 1.mp4, so every item
// has a playable address of its own.
QByteArray feedBody(const QStringList &titles)
{
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Films</title>";
    for (qsizetype i = 0; i < titles.size(); ++i) {
        body += "<item><title>" + titles[i].toUtf8() + "</title><link>https://cdn.example/" + QByteArray::number(i)
            + ".mp4</link></item>";
    }
    return body + "</channel></rss>";
}

QStringList titles(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &item : items)
        out.append(item.title);
    return out;
}

QStringList ids(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &item : items)
        out.append(item.id);
    return out;
}

class FeedFetchTest : public ::testing::Test
{
protected:
    FeedSource feed(const QString &name, const QString &urlString) const
    {
        return FeedSource {
            .id = QUuid::createUuid(),
            .name = name,
            .urlString = urlString,
            .kind = FeedKind::rssMedia,
            .isEnabled = true,
            .isBuiltIn = false,
            .lastItemCount = 0,
            .health = FeedHealth::ready,
        };
    }
    // A feed on the route server: `pathAndQuery` starts with "/".
    FeedSource served(const QString &name, const QString &pathAndQuery) const
    {
        // Joined as plain text, not through a URL type, so a "{query}" placeholder reaches the
        // service exactly as written.
        return feed(name, server.origin().toString() + pathAndQuery);
    }
    // For fetches that should succeed. Tests of failures hand the task to expectFailure instead,
    // which returns the error.
    QList<MediaItem> fetch(const FeedSource &source, std::optional<QString> query = std::nullopt)
    {
        return runTask(service->fetchRSSFeed(source, std::move(query)));
    }
    int feedHits() const { return server.hits("GET", "/feed"); }

    // Order matters: the service is built from the network manager and the clock, so both must be
    // declared before it. Members are destroyed in reverse, so the service also goes before them.
    RouteServer server;
    QNetworkAccessManager network;
    VirtualClock clock;
    std::unique_ptr<SourceDiscoveryService> service = std::make_unique<SourceDiscoveryService>(HttpClient(&network),
        ServiceEndpoints(), clock, SourceDiscoveryService::Timeouts { .archive = 2s, .feed = 2s });
};

TEST_F(FeedFetchTest, FillsTheQueryTemplateAsOneQueryValue)
{
    server.setRoute("GET", "/search", Route::ok(feedBody({ "Found" }), "application/rss+xml"));
    struct Case
    {
        // An absent query is a case of its own: the placeholders are still replaced, by nothing.
        std::optional<QString> query;
        QByteArray target;
    };
    // White space around the query is trimmed, while the two spaces inside stay and become
    // "%20%20". Both placeholders in the template must be filled, each with the same encoded
    // value.
    const Case cases[] = {
        // "&", "=", "+" and "/" cannot reshape the address.
        { "a&b=c+d/e", "/search?q=a%26b%3Dc%2Bd%2Fe&again=a%26b%3Dc%2Bd%2Fe" },
        { "  \n open  film \t", "/search?q=open%20%20film&again=open%20%20film" },
        { QString::fromUtf8("千と千尋"),
            "/search?q=%E5%8D%83%E3%81%A8%E5%8D%83%E5%B0%8B&again=%E5%8D%83%E3%81%A8%E5%8D%83%E5%B0%8B" },
        { std::nullopt, "/search?q=&again=" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Without this, the request count below would include earlier cases. Every case also fills
        // to a different address, so the feed cache cannot answer in place of the server.
        server.clearRequests();
        EXPECT_EQ(titles(fetch(served("Search", "/search?q={query}&again={query}"), c.query)), QStringList { "Found" });
        ASSERT_EQ(server.requests().size(), 1);
        const ReceivedRequest request = server.requests().first();
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("User-Agent"), "Quilldara/2.1 (Linux)");
    }

    // Without the placeholder the query is ignored.
    server.clearRequests();
    fetch(served("Plain", "/search?q=fixed"), "ignored words");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().target, "/search?q=fixed");
}

TEST_F(FeedFetchTest, RefusesAddressesThatAreNotWebAddressesWithoutSending)
{
    const QString origin = server.origin().toString();
    for (const QString &address : { QString("file:///etc/passwd"), QString("file://" + origin.mid(7) + "/feed"),
             QString("ftp://127.0.0.1/feed.xml"), QString("not a url"), QString(""), QString("http://[::1"),
             QString(" " + origin + "/feed") }) {
        SCOPED_TRACE(address.toStdString());
        const std::optional<InputLinkValidationError> error
            = expectFailure<InputLinkValidationError>(service->fetchRSSFeed(feed("Bad", address), "q"));
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == InputLinkValidationError::malformedURL());
        EXPECT_EQ(error->errorDescription(), "The entered text is not a valid URL or magnet link.");
    }
    // Checked once after the loop, since two of the addresses carry the server's own host and
    // port; an empty log shows that the refusal came before any request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FeedFetchTest, ParsedFeedsAreCachedByFinalAddressFor300Seconds)
{
    server.setRoute("GET", "/feed", Route::ok(feedBody({ "One", "Two" }), "application/rss+xml"));
    // Each parse gives its items new ids, so equal ids later mean the cached list was returned,
    // and different ids mean the feed was read again.
    const QList<MediaItem> first = fetch(served("Films", "/feed"));
    EXPECT_EQ(titles(first), (QStringList { "One", "Two" }));
    EXPECT_EQ(feedHits(), 1);

    // One second short of the limit the entry still answers. The further second below brings its
    // age to exactly 300, and that already counts as expired.
    clock.advance(299s);
    // Same final address, another feed: the first feed's items, with its name.
    const QList<MediaItem> second = fetch(served("Other Name", "/feed"));
    EXPECT_EQ(feedHits(), 1);
    EXPECT_EQ(ids(second), ids(first));
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.first().sourceName, "Films");
    EXPECT_EQ(second.first().subtitle, "Films · MP4");

    clock.advance(1s);
    const QList<MediaItem> third = fetch(served("Films", "/feed"));
    EXPECT_EQ(feedHits(), 2);
    EXPECT_NE(ids(third), ids(first));

    // One template feed with two queries has two entries.
    server.setRoute("GET", "/search", Route::ok(feedBody({ "Hit" }), "application/rss+xml"));
    // The third query is trimmed to "a", fills to the same address as the first and is answered
    // from the cache: three fetches, two requests.
    fetch(served("Search", "/search?q={query}"), "a");
    fetch(served("Search", "/search?q={query}"), "b");
    fetch(served("Search", "/search?q={query}"), " a ");
    EXPECT_EQ(server.hits("GET", "/search"), 2);
}

TEST_F(FeedFetchTest, AFailingStatusIsAFeedSyncFailureAndIsNotCached)
{
    server.setRoute("GET", "/feed", Route::withStatus(404, "<html>missing</html>"));
    // The second attempt must reach the server again. Had the failure been stored, the hit count
    // would stay at 1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<PlaybackFailure> failure
            = expectFailure<PlaybackFailure>(service->fetchRSSFeed(served("Campus Lectures", "/feed"), std::nullopt));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->title, "Feed Sync Failed");
        EXPECT_EQ(failure->message, "Could not read feed 'Campus Lectures'.");
        EXPECT_EQ(failure->recoverySuggestion, "Verify the feed URL is reachable and returns valid RSS/Atom XML.");
        EXPECT_TRUE(failure->isNetworkRelated);
        EXPECT_TRUE(failure->canRetry);
    }
    EXPECT_EQ(feedHits(), 2);
}

TEST_F(FeedFetchTest, EmptyAndUnreadableAnswersGiveCachedListsOfWhatWasRead)
{
    // A 204 has no body, yet it is a success: the result is an empty list, and that list is cached
    // like any other.
    server.setRoute("GET", "/feed", Route::withStatus(204));
    EXPECT_TRUE(fetch(served("Films", "/feed")).isEmpty());
    EXPECT_TRUE(fetch(served("Films", "/feed")).isEmpty());
    EXPECT_EQ(feedHits(), 1);

    // Swapping the closing tags for a half-written item leaves one finished item before the break,
    // and only that one comes back.
    const QByteArray broken = feedBody({ "Kept" }).replace("</channel></rss>", "<item><title>Lost</ti");
    server.setRoute("GET", "/broken", Route::ok(broken, "application/rss+xml"));
    EXPECT_EQ(titles(fetch(served("Films", "/broken"))), QStringList { "Kept" });
    // A sign-in page with status 200 is no failure either. It holds no items, so the empty list is
    // cached and the second fetch sends nothing.
    server.setRoute("GET", "/html", Route::ok("<!DOCTYPE html><html><body>Sign in</body></html>", "text/html"));
    EXPECT_TRUE(fetch(served("Films", "/html")).isEmpty());
    fetch(served("Films", "/html"));
    EXPECT_EQ(server.hits("GET", "/html"), 1);
}

TEST_F(FeedFetchTest, TransportErrorsPassThroughAndAreNotCached)
{
    // An answer announced past the 16 MiB cap fails like a transport error.
    Route oversized = Route::ok("<rss/>", "application/rss+xml");
    // The announced length is 16777217, one byte past the cap, while the body has only six bytes,
    // so the header alone must be enough to fail.
    oversized.headers.append({ "Content-Length", QByteArray::number(16 * 1024 * 1024 + 1) });
    server.setRoute("GET", "/feed", oversized);
    const std::optional<PlatformError> tooLarge
        = expectFailure<PlatformError>(service->fetchRSSFeed(served("Films", "/feed"), std::nullopt));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->domain(), errors::sizeLimitExceeded().domain());
    EXPECT_EQ(tooLarge->code(), errors::sizeLimitExceeded().code());

    // The same address now answers properly. A stored error would still be returned here, as the
    // clock has not moved.
    server.setRoute("GET", "/feed", Route::ok(feedBody({ "Fine" }), "application/rss+xml"));
    EXPECT_EQ(titles(fetch(served("Films", "/feed"))), QStringList { "Fine" });

    // Nothing listens on the discard port of the loopback interface.
    const std::optional<PlatformError> refused
        = expectFailure<PlatformError>(service->fetchRSSFeed(feed("Gone", "http://127.0.0.1:9/feed"), std::nullopt));
    ASSERT_TRUE(refused);
    // The network error arrives under its own domain and is not turned into the "Feed Sync Failed"
    // failure that a bad status gives.
    EXPECT_EQ(refused->domain(), "QNetworkReply");
}

} // namespace
