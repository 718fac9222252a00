/*
 * Starts a RouteServer and checks its HTTP answers from the client's side, once through HttpClient
 * for byte ranges and once through a raw blocking socket for the bytes on the wire. A route is
 * registered with setRoute before the request for it goes out. The second test then also reads
 * back what the server recorded: the requests and the hit counts.
 */
#include "support/Errors.h"
#include "support/HttpClient.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"

#include <QNetworkAccessManager>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;

namespace {

TEST(RouteServer, AnswersRangesOfARangedRoute)
{
    RouteServer server;
    // Each byte of the body is its own offset, so an answer shows directly which range was sent.
    Route route = Route::ok("0123456789", "video/mp4");
    route.ranges = true;
    server.setRoute("GET", "/film.mp4", route);
    QNetworkAccessManager network;
    HttpClient client(&network);

    struct Case
    {
        const char *range; // nullptr: no Range header
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    // Both ends of a range are inclusive: 2-5 is four bytes. An end past the body is clamped, so
    // 8-100 becomes 8-9, and -3 means the last three bytes. Several ranges, a reversed range or a
    // unit other than bytes are ignored and give the whole body with 200. A start of 10 equals the
    // size, leaving nothing to send, hence 416.
    const Case cases[] = {
        { nullptr, 200, "0123456789", {} },
        { "bytes=2-5", 206, "2345", "bytes 2-5/10" },
        { "bytes=7-", 206, "789", "bytes 7-9/10" },
        { "bytes=8-100", 206, "89", "bytes 8-9/10" },
        { "bytes=-3", 206, "789", "bytes 7-9/10" },
        { "bytes=0-1,4-5", 200, "0123456789", {} },
        { "bytes=5-2", 200, "0123456789", {} },
        { "items=0-1", 200, "0123456789", {} },
        { "bytes=10-", 416, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        HttpRequest request;
        request.url = server.url(QStringLiteral("/film.mp4"));
        if (c.range)
            request.headers.emplaceBack("Range", c.range);
        // The client reports this status as an HttpStatusError and not as a response, so there is
        // no body or header to compare.
        if (c.status == 416) {
            const auto error = expectFailure<HttpStatusError>(client.send(request));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->statusCode(), 416);
            continue;
        }
        const HttpResponse response = runTask(client.send(request));
        EXPECT_EQ(response.statusCode, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("Content-Range"), c.contentRange);
        // Expected on full answers as well as partial ones.
        EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
    }
}

// The server runs on its own thread: a main thread blocked in a wait still gets its answer.
TEST(RouteServer, AnswersWhileTheMainThreadBlocks)
{
    RouteServer server;
    server.setRoute("POST", "/upload", Route::ok("stored"));

    QTcpSocket socket;
    socket.connectToHost(server.origin().host(), static_cast<quint16>(server.origin().port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // The client asks to close: the answer then ends with the connection.
    socket.write("POST /upload?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Case: Mixed\r\nConnection: close\r\n"
                 "Content-Length: 5\r\n\r\nhello");
    QByteArray answer;
    // The wait returns false once the server has closed the connection, which ends the loop well
    // before the five seconds are up.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Picks up bytes that arrived together with the close.
    answer += socket.readAll();

    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("\r\n\r\nstored")) << answer.toStdString();
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    // value(0) gives a default request when none was recorded, so the checks below fail instead of
    // reading out of range.
    const ReceivedRequest received = server.requests().value(0);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/upload?x=1");
    EXPECT_EQ(received.path, "/upload");
    // The header name is found whatever its case, while the value keeps its own.
    EXPECT_EQ(received.header("x-case"), "Mixed");
    EXPECT_EQ(received.body, "hello");
    EXPECT_EQ(server.hits("POST", "/upload"), 1);
    EXPECT_EQ(server.hits("GET", "/upload"), 0);
}

} // namespace
