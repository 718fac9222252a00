/*
 * Runs an HTTP client against a local route server and checks both ends: what the caller receives
 * and which requests the server recorded. A test first sets its routes, then builds a request with
 * get and drives it to completion through fetch or failure. The kind of error tells the cause:
 * HttpStatusError for an answer outside 2xx, Cancelled for a stop token, and PlatformError for the
 * rest, with the domain QNetworkReply for transport and Quilldara for the client's own limits.
 * Each test has a fresh server, so its hit counts start at zero.
 */
#include "support/Errors.h"
#include "support/HttpClient.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

class HttpClientTest : public ::testing::Test
{
protected:
    // Fills in only the address; tests that need POST or HEAD change the method on the returned
    // request.
    HttpRequest get(const QString &path) const
    {
        HttpRequest request;
        request.url = server.url(path);
        return request;
    }
    HttpResponse fetch(HttpRequest request) { return runTask(client.send(std::move(request))); }
    template<typename E> std::optional<E> failure(HttpRequest request, std::stop_token stop = {})
    {
        return expectFailure<E>(client.send(std::move(request), std::move(stop)));
    }
    // Runs the event loop until the server has seen `count` requests.
    void waitForRequests(int count)
    {
        // Needed when a task is in flight but not awaited, since client and server advance only
        // while events are processed. After 10 seconds the loop gives up and the assertion below
        // reports it, which leaves this helper but not the calling test.
        QElapsedTimer timer;
        timer.start();
        while (server.requests().size() < count && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GE(server.requests().size(), count);
    }

    RouteServer server;
    QNetworkAccessManager network;
    // Keeps a pointer to the manager above, which is therefore declared first and destroyed after
    // the client.
    HttpClient client { &network };
};

// The content cycles through a to z, so index 26 is 'a' again. A lost or reordered piece then
// changes the data, which a block of equal bytes would hide.
QByteArray bytes(qsizetype size)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + i % 26);
    return data;
}

TEST_F(HttpClientTest, GetReturnsStatusHeadersBodyAndSendsExactUserAgent)
{
    Route route = Route::ok("{\"ok\":true}", "application/json");
    route.headers.emplaceBack("X-Trace", "42");
    server.setRoute("GET", "/api/items", route);

    // The route is registered without the query, so the server matches on the path alone. The %20
    // must arrive undecoded in the request target.
    HttpRequest request = get("/api/items?q=a%20b");
    request.userAgent = QStringLiteral("Quilldara/2.2 (Linux)");
    request.headers.emplaceBack("Accept", "application/json");
    const HttpResponse response = fetch(request);

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "{\"ok\":true}");
    // Header names are looked up in any letter case, and a missing header gives an empty value
    // rather than an error.
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.header("x-TRACE"), "42");
    EXPECT_EQ(response.header("X-Missing"), QByteArray());
    EXPECT_EQ(response.url, server.url("/api/items?q=a%20b"));

    const QList<ReceivedRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/api/items?q=a%20b");
    EXPECT_EQ(received[0].header("user-agent"), "Quilldara/2.2 (Linux)");
    EXPECT_EQ(received[0].header("Accept"), "application/json");
}

TEST_F(HttpClientTest, WithoutUserAgentQtSendsItsDefault)
{
    server.setRoute("GET", "/a", Route::ok("x"));
    fetch(get("/a"));
    // value(0) returns an empty request if none arrived, so the comparison fails instead of
    // reading past the end of the list.
    EXPECT_EQ(server.requests().value(0).header("User-Agent"), "Mozilla/5.0");
}

TEST_F(HttpClientTest, PostSendsItsBody)
{
    server.setRoute("POST", "/v1/chat/completions", Route::ok("{}", "application/json"));
    HttpRequest request = get("/v1/chat/completions");
    request.method = "POST";
    request.headers.emplaceBack("Content-Type", "application/json");
    request.body = "{\"model\":\"m\",\"messages\":[]}";
    EXPECT_EQ(fetch(request).body, "{}");

    const ReceivedRequest received = server.requests().value(0);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.body, request.body);
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    // The test never sets this header; it has to follow from the body, which is 27 bytes long
    // here.
    EXPECT_EQ(received.header("Content-Length"), QByteArray::number(request.body.size()));
}

TEST_F(HttpClientTest, FollowsRedirectsToTheirTarget)
{
    server.setRoute("GET", "/final", Route::ok("done"));
    // A redirect's own body is not part of the answer.
    Route moved = Route::redirect(server.url("/final"), 301);
    moved.body = "moved";
    server.setRoute("GET", "/moved", moved);
    // The chain runs from /found with 302 to /moved with 301 and on to /final. The response must
    // carry the address of the last step, not the one requested.
    server.setRedirect("/found", server.url("/moved"), 302);

    const HttpResponse response = fetch(get("/found"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(response.url, server.url("/final"));
    // Qt 6.4 now and then sends a redirecting request twice; the target is fetched once.
    EXPECT_GE(server.hits("GET", "/found"), 1);
    EXPECT_GE(server.hits("GET", "/moved"), 1);
    EXPECT_EQ(server.hits("GET", "/final"), 1);
}

TEST_F(HttpClientTest, RedirectLoopStopsAtTheLimit)
{
    server.setRedirect("/loop", server.url("/loop"), 302);
    const auto error = failure<PlatformError>(get("/loop"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QNetworkReply");
    EXPECT_EQ(error->code(), QNetworkReply::TooManyRedirectsError);
    // The first request and ten redirects (some of which Qt may send twice).
    EXPECT_GE(server.hits("GET", "/loop"), 11);
}

TEST_F(HttpClientTest, RequestWithBearerKeyFollowsNoRedirectToAnotherOrigin)
{
    // A second server has a port of its own, and a different port is enough to make another origin
    // even on the same host.
    RouteServer elsewhere;
    elsewhere.setRoute("GET", "/target", Route::ok("elsewhere"));
    server.setRoute("GET", "/target", Route::ok("here"));
    server.setRedirect("/away", elsewhere.url("/target"));
    server.setRedirect("/near", server.url("/target"));

    struct Case
    {
        const char *path;
        bool carriesBearerKey;
        QByteArray body; // empty: refused
    };
    // The first row shows that the redirect itself works, so the refusal in the second is due to
    // the key alone. The third shows that a key does not block redirects within the same origin.
    const Case cases[] = {
        { "/away", false, "elsewhere" },
        { "/away", true, {} },
        { "/near", true, "here" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.carriesBearerKey ? " with key" : " without key"));
        HttpRequest request = get(QString::fromLatin1(c.path));
        request.carriesBearerKey = c.carriesBearerKey;
        if (c.body.isEmpty()) {
            const auto error = failure<PlatformError>(request);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "QNetworkReply");
            EXPECT_EQ(error->code(), QNetworkReply::InsecureRedirectError);
        } else {
            EXPECT_EQ(fetch(request).body, c.body);
        }
    }
    // The single hit belongs to the row without a key. The refused request was stopped before
    // anything reached the other server.
    EXPECT_EQ(elsewhere.hits("GET", "/target"), 1);
}

// Success means 200 to 299 and nothing else: 304 fails although it is no server error, and 199
// sits just below the range.
TEST_F(HttpClientTest, NonSuccessStatusFailsWithItsCodeBeforeTheBody)
{
    // The error bodies are far past the cap: only an abort at the headers gives the status error.
    const int statuses[] = { 404, 500, 304, 199 };
    for (int status : statuses) {
        SCOPED_TRACE(status);
        server.setRoute("GET", "/status", Route::withStatus(status, bytes(2 * 1024 * 1024)));
        HttpRequest request = get("/status");
        request.maxBodyBytes = 1024;
        const auto error = failure<HttpStatusError>(request);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), status);
    }
    // An unmatched path: the server's own 404.
    const auto error = failure<HttpStatusError>(get("/nothing-here"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 404);
}

TEST_F(HttpClientTest, OtherSuccessStatusesPass)
{
    // A 204 has no body and must still finish as a success.
    server.setRoute("GET", "/empty", Route::withStatus(204));
    server.setRoute("GET", "/made", Route::withStatus(201, "made"));
    EXPECT_EQ(fetch(get("/empty")).statusCode, 204);
    EXPECT_EQ(fetch(get("/made")).body, "made");
}

TEST_F(HttpClientTest, BodyPastItsCapFailsWithTheSizeLimit)
{
    struct Case
    {
        const char *name;
        // A chunked answer announces no length, so the cap can only be enforced by counting the
        // bytes as they arrive. With a length the header alone can decide.
        bool chunked;
        qsizetype size;
        bool fits;
    };
    // The cap is inclusive: 65536 bytes pass and 65537 fail, on both paths. The 4 MiB row is 64
    // times the cap, so it passes the limit long before the body is complete.
    const Case cases[] = {
        { "length at the cap", false, 64 * 1024, true },
        { "length past the cap", false, 64 * 1024 + 1, false },
        { "chunked at the cap", true, 64 * 1024, true },
        { "chunked past the cap", true, 64 * 1024 + 1, false },
        { "chunked far past the cap", true, 4 * 1024 * 1024, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Route route = Route::ok(bytes(c.size), "application/octet-stream");
        route.chunked = c.chunked;
        server.setRoute("GET", "/blob", route);
        HttpRequest request = get("/blob");
        request.maxBodyBytes = 64 * 1024;
        if (c.fits) {
            EXPECT_EQ(fetch(request).body, bytes(c.size));
        } else {
            const auto error = failure<PlatformError>(request);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "Quilldara");
            EXPECT_EQ(error->code(), 1);
            EXPECT_EQ(error->description(), "The answer exceeded its size limit.");
        }
    }
}

TEST_F(HttpClientTest, AnnouncedLengthPastTheCapFailsBeforeTheBodyArrives)
{
    // Without the header check this would end as a connection cut after 100 bytes.
    Route route = Route::ok(bytes(100), "application/octet-stream");
    // Announces 1 GiB while the route holds only 100 bytes. The request sets no cap of its own, so
    // the client's default applies and must be lower than this.
    route.headers.emplaceBack("Content-Length", "1073741824");
    server.setRoute("GET", "/huge", route);
    HttpRequest request = get("/huge");
    // Long enough that a timeout does not end the request before the size check can.
    request.timeout = 30s;
    const auto error = failure<PlatformError>(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "Quilldara");
    EXPECT_EQ(error->code(), 1);
}

TEST_F(HttpClientTest, HeadIsNotHeldToTheAnnouncedSize)
{
    server.setRoute("GET", "/film.mp4", Route::ok(bytes(8192), "video/mp4"));
    HttpRequest request = get("/film.mp4");
    request.method = "HEAD";
    // The announced 8192 bytes exceed this cap, but an answer to HEAD has no body, so the length
    // is only information and must not cause a failure. The route set for GET serves HEAD too.
    request.maxBodyBytes = 1024;
    const HttpResponse response = fetch(request);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.header("Content-Length"), "8192");
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(server.requests().value(0).method, "HEAD");
}

TEST_F(HttpClientTest, SilentServerTimesOut)
{
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("GET", "/silent", silent);
    Route slow = Route::ok("late");
    // 3 seconds is twenty times the timeout of 150 ms used below. The slow route would answer in
    // the end, so only the client's own limit can fail it.
    slow.delay = 3s;
    server.setRoute("GET", "/slow", slow);

    for (const char *path : { "/silent", "/slow" }) {
        SCOPED_TRACE(path);
        HttpRequest request = get(QString::fromLatin1(path));
        request.timeout = 150ms;
        const auto error = failure<PlatformError>(request);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "QNetworkReply");
        // Aborting a Qt reply normally yields OperationCanceledError, so a timeout has to be
        // reported under its own code to be told apart.
        EXPECT_EQ(error->code(), QNetworkReply::TimeoutError);
        EXPECT_EQ(error->description(), "The request timed out.");
    }
}

TEST_F(HttpClientTest, ConnectionCutMidBodyIsATransportError)
{
    Route route = Route::ok(bytes(1000), "application/octet-stream");
    route.cutOffAfterBytes = 10;
    server.setRoute("GET", "/cut", route);
    const auto error = failure<PlatformError>(get("/cut"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QNetworkReply");
    // The exact transport code is left open. What counts is that 10 of 1000 bytes are not passed
    // off as a complete body and that the cut is not taken for a timeout.
    EXPECT_NE(error->code(), QNetworkReply::NoError);
    EXPECT_NE(error->code(), QNetworkReply::TimeoutError);
}

TEST_F(HttpClientTest, RefusesOtherSchemesWithoutSending)
{
    // Besides foreign schemes the list holds a relative path and an empty address, which have no
    // scheme at all and must be refused in the same way. Code 2 sets this apart from the size
    // limit, which uses code 1.
    const char *addresses[] = { "file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/plain,hi",
        "magnet:?xt=urn:btih:a", "relative/path", "" };
    for (const char *address : addresses) {
        SCOPED_TRACE(address);
        HttpRequest request;
        request.url = QUrl(QString::fromLatin1(address));
        const auto error = failure<PlatformError>(request);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "Quilldara");
        EXPECT_EQ(error->code(), 2);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpClientTest, StopRequestCancels)
{
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("GET", "/silent", silent);

    std::stop_source stop;
    QCoro::Task<HttpResponse> task = client.send(get("/silent"), stop.get_token());
    // The request must have reached the server before the stop, otherwise this would test the case
    // of a token stopped beforehand. It also shows that send begins its work without being
    // awaited.
    waitForRequests(1);
    stop.request_stop();
    // The reply is aborted from the event loop, not inside request_stop().
    EXPECT_FALSE(task.isReady());
    EXPECT_TRUE(expectFailure<Cancelled>(std::move(task)));
}

TEST_F(HttpClientTest, AlreadyStoppedTokenCancelsWithoutSending)
{
    server.setRoute("GET", "/a", Route::ok("x"));
    std::stop_source stop;
    // Stopped before send is called, so the client has to check the token before it hands the
    // request to the network.
    stop.request_stop();
    EXPECT_TRUE(failure<Cancelled>(get("/a"), stop.get_token()));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpClientTest, RangeRequestGetsPartialContent)
{
    Route route = Route::ok("0123456789", "video/mp4");
    route.ranges = true;
    server.setRoute("GET", "/film.mp4", route);
    HttpRequest request = get("/film.mp4");
    // Both ends of the range are inclusive, so 2-5 selects four of the ten bytes, "2345". The
    // resulting 206 lies within 2xx and passes as a success.
    request.headers.emplaceBack("Range", "bytes=2-5");
    const HttpResponse response = fetch(request);
    EXPECT_EQ(response.statusCode, 206);
    EXPECT_EQ(response.body, "2345");
    EXPECT_EQ(response.header("Content-Range"), "bytes 2-5/10");
}

} // namespace
