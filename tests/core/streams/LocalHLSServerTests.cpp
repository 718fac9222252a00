/*
 * Starts a LocalHLSServer on a temporary directory and talks to it over plain loopback sockets,
 * comparing its answers byte for byte, header order included. The fixture starts one server per
 * test, and its helper builds a request that goes through the free functions get and exchange,
 * which block until the server closes the connection. That works without an event loop in the
 * test, because the server answers independently of it. The last test drives many sockets from a
 * local event loop instead. The expected text comes from head and the two fixed error answers, so
 * a changed header has to be changed there too.
 */
#include "streams/LocalHLSServer.h"

#include "support/Errors.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace quilldara {
namespace {

using namespace std::chrono_literals;

// Bytes that differ from position to position, so a shifted slice cannot pass for the right one.
QByteArray patternBytes(qsizetype size)
{
    // The factor 31 is odd, so i * 31 modulo 256 repeats after 256 positions; the slowly growing i
    // / 251 breaks that repetition. Byte 0 is 0 and byte 1 is 31, but byte 256 is 1, not 0 again.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251) % 256);
    return bytes;
}

// The exact head the server is expected to send, down to the order of its lines. `contentRange`
// comes without the unit, as in "0-1/1000"; left empty, the Content-Range line is absent, as in a
// 200 answer.
QByteArray head(const QByteArray &status, const QByteArray &contentType, qint64 length,
                const QByteArray &contentRange = {})
{
    QByteArray text = "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nAccept-Ranges: bytes\r\n";
    if (!contentRange.isEmpty())
        text += "Content-Range: bytes " + contentRange + "\r\n";
    return text + "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

// Both error answers carry no body but still state a length of 0, and they keep the Accept-Ranges,
// Cache-Control and Connection lines of a successful answer.
const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                            "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
const QByteArray badRequest = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                              "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

// Keeps the bytes apart from the way the exchange ended: an empty answer with a closed connection
// means the server dropped the request, whereas an open one means it went silent.
struct Exchange
{
    QByteArray received;
    bool closedByServer = false;
};

// Writes `pieces` one after another on a new connection (pausing between them so they arrive as separate
// reads) and collects everything the server sends until it closes the connection.
Exchange exchange(quint16 port, const QList<QByteArray> &pieces)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        ADD_FAILURE() << "no connection: " << socket.errorString().toStdString();
        return result;
    }
    // Turns off the joining of small writes, which could otherwise merge the pieces into one
    // packet and defeat the split tests.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            QThread::msleep(30);
        socket.write(pieces.at(i));
        // write() merely fills the socket's buffer; with no event loop running, this wait is what
        // pushes the bytes out.
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(5000);
    }
    while (socket.state() == QAbstractSocket::ConnectedState) {
        // False both after 5 s of silence and when the server closes. The socket state read after
        // the loop tells the two apart.
        if (!socket.waitForReadyRead(5000))
            break;
        result.received += socket.readAll();
    }
    // Bytes that came in together with the close are still buffered once the loop has ended.
    result.received += socket.readAll();
    result.closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    return result;
}

// An open connection is recorded as a failure, yet the bytes are still returned, so the caller's
// own comparison also reports what arrived.
QByteArray get(quint16 port, const QByteArray &request)
{
    const Exchange answer = exchange(port, {request});
    EXPECT_TRUE(answer.closedByServer) << "the server left the connection open";
    return answer.received;
}

// The served directory is a child of the temporary one, which lets tests put files beside it that
// must stay out of reach. m_base is declared before m_server, so the server is destroyed first and
// the directory removed afterwards.
class LocalHLSServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        ASSERT_TRUE(QDir(m_base.path()).mkdir(QStringLiteral("session")));
        m_root = m_base.filePath(QStringLiteral("session"));
        m_segment = patternBytes(1000);
        writeFile(QStringLiteral("seg_0002.m4s"), m_segment);
        m_server = std::make_unique<LocalHLSServer>(m_root);
        // Runs the start task to its end; the port must be read after that, because it is 0 until
        // the server has started.
        m_url = test::runTask(m_server->start());
        m_port = m_server->port();
    }

    // An empty `directory` stands for the served one. The assertions leave just this helper, so a
    // test carries on after a failed write, with the failure recorded.
    void writeFile(const QString &name, const QByteArray &bytes, const QString &directory = {})
    {
        QFile file(QDir(directory.isEmpty() ? m_root : directory).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // `headers` holds complete lines, each with its own line end; the last "\r\n" closes the head.
    // The inner call is qualified because this member hides the free function of the same name.
    QByteArray get(const QByteArray &target, const QByteArray &headers = {}, const QByteArray &method = "GET")
    {
        return quilldara::get(m_port, method + ' ' + target + " HTTP/1.1\r\n" + headers + "\r\n");
    }

    QTemporaryDir m_base;
    QString m_root;
    QByteArray m_segment;
    std::unique_ptr<LocalHLSServer> m_server;
    QUrl m_url;
    quint16 m_port = 0;
};

TEST_F(LocalHLSServerTest, StartGivesThePlaylistUrlOnTheLoopbackPort)
{
    ASSERT_NE(m_port, 0);
    EXPECT_EQ(m_url, QUrl(QStringLiteral("http://127.0.0.1:%1/stream.m3u8").arg(m_port)));

    LocalHLSServer fresh(m_root);
    EXPECT_EQ(fresh.port(), 0);
    fresh.stop(); // never started: nothing to do
    EXPECT_EQ(fresh.port(), 0);
    const QUrl url = test::runTask(fresh.start());
    EXPECT_NE(fresh.port(), 0);
    // Both servers are listening at this moment, so they cannot share a port.
    EXPECT_NE(fresh.port(), m_port);
    EXPECT_EQ(url.port(), fresh.port());
    EXPECT_EQ(quilldara::get(fresh.port(), "HEAD /seg_0002.m4s HTTP/1.1\r\n\r\n"),
              head("200 OK", "video/iso.segment", 1000));
}

// SetUp has already started the server, which makes this call the second one.
TEST_F(LocalHLSServerTest, SecondStartFails)
{
    const std::optional<PlatformError> error = test::expectFailure<PlatformError>(m_server->start());
    EXPECT_TRUE(error.has_value());
}

// The method is matched without regard to case, and one other than HEAD gets the body, POST
// included. Leading directories and the query do not affect which file is found, and the request
// line may lack the HTTP version.
TEST_F(LocalHLSServerTest, WholeFilesAndHead)
{
    EXPECT_EQ(get("/seg_0002.m4s"), head("200 OK", "video/iso.segment", 1000) + m_segment);
    EXPECT_EQ(get("/seg_0002.m4s", {}, "HEAD"), head("200 OK", "video/iso.segment", 1000));
    EXPECT_EQ(get("/seg_0002.m4s", {}, "head"), head("200 OK", "video/iso.segment", 1000));
    EXPECT_EQ(get("/seg_0002.m4s", {}, "POST"), head("200 OK", "video/iso.segment", 1000) + m_segment);
    // A ranged HEAD announces the slice, here 2 bytes of 1000, without sending it.
    EXPECT_EQ(get("/seg_0002.m4s", "Range: bytes=0-1\r\n", "HEAD"),
              head("206 Partial Content", "video/iso.segment", 2, "0-1/1000"));
    EXPECT_EQ(get("/any/dir/seg_0002.m4s?x=1"), head("200 OK", "video/iso.segment", 1000) + m_segment);
    EXPECT_EQ(quilldara::get(m_port, "GET /seg_0002.m4s\r\n\r\n"),
              head("200 OK", "video/iso.segment", 1000) + m_segment);
}

// The file has 1000 bytes, so valid positions run from 0 to 999. A range the server does not
// accept is ignored and the whole file sent with 200; there is no error status for it.
TEST_F(LocalHLSServerTest, Ranges)
{
    struct Case
    {
        const char *rangeLines;
        std::optional<std::pair<qint64, qint64>> slice; // none: the whole file with 200
    };
    // An end past the file is cut to 999, and a suffix longer than the file starts at 0: "-500"
    // gives 500-999, "-5000" gives 0-999. A bound that is missing or unreadable, such as "x" or a
    // number too large for 64 bits, falls back to the file's edge and still yields 206. Reversed
    // bounds, a start at 1000 and several ranges yield 200. With two Range lines the first
    // decides, even when it is unusable.
    const std::vector<Case> cases = {
        {"Range: bytes=0-1\r\n", std::pair{0, 1}},
        {"range: bytes=500-\r\n", std::pair{500, 999}},
        {"RANGE: BYTES=900-5000\r\n", std::pair{900, 999}},
        {"Range: bytes=-500\r\n", std::pair{500, 999}},
        {"Range: bytes=-1\r\n", std::pair{999, 999}},
        {"Range: bytes=-1000\r\n", std::pair{0, 999}},
        {"Range: bytes=-5000\r\n", std::pair{0, 999}},
        {"Range: bytes=-\r\n", std::pair{0, 999}},
        {"Range: bytes=-0\r\n", std::nullopt},
        {"Range: bytes=-x\r\n", std::pair{0, 999}},
        {"Range: bytes=x-1\r\n", std::pair{0, 1}},
        {"Range: bytes=+2-3\r\n", std::pair{2, 3}},
        {"Range: bytes=999-999\r\n", std::pair{999, 999}},
        {"Range: bytes= \t0-1 \t\r\n", std::pair{0, 1}},
        {"Range: bytes=99999999999999999999-\r\n", std::pair{0, 999}},
        {"Range: bytes=1000-1200\r\n", std::nullopt},
        {"Range: bytes=5-2\r\n", std::nullopt},
        {"Range: bytes=0-1,5-6\r\n", std::nullopt},
        {"Range: bytes=0-1-2\r\n", std::nullopt},
        {"Range: bytes=7\r\n", std::nullopt},
        {"Range:bytes=0-1\r\n", std::nullopt},
        {"Range: items=0-1\r\n", std::nullopt},
        {"Range: bytes=10-19\r\nRange: bytes=0-1\r\n", std::pair{10, 19}},
        {"Range: bytes=0-1,5-6\r\nRange: bytes=0-1\r\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rangeLines);
        // Both bounds are inclusive, hence the + 1: 10-19 is 10 bytes, announced as "10-19/1000".
        const QByteArray expected = c.slice
            ? head("206 Partial Content", "video/iso.segment", c.slice->second - c.slice->first + 1,
                   QByteArray::number(c.slice->first) + '-' + QByteArray::number(c.slice->second) + "/1000")
                + m_segment.mid(c.slice->first, c.slice->second - c.slice->first + 1)
            : head("200 OK", "video/iso.segment", 1000) + m_segment;
        EXPECT_EQ(get("/seg_0002.m4s", c.rangeLines), expected);
    }
}

// An empty file has no first or last byte that a Content-Range could name, so both forms of range
// fall back to 200 with length 0.
TEST_F(LocalHLSServerTest, EmptyFileWithARangeIsAWholeEmptyAnswer)
{
    writeFile(QStringLiteral("empty.ts"), {});
    EXPECT_EQ(get("/empty.ts", "Range: bytes=0-1\r\n"), head("200 OK", "video/mp2t", 0));
    EXPECT_EQ(get("/empty.ts", "Range: bytes=-5\r\n"), head("200 OK", "video/mp2t", 0));
}

// The type follows from the file name's suffix in either case; the same three bytes are served
// under each name. Unknown or absent suffixes get the general binary type.
TEST_F(LocalHLSServerTest, ContentTypes)
{
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {QStringLiteral("stream.m3u8"), "application/vnd.apple.mpegurl"},
        {QStringLiteral("seg_0000.ts"), "video/mp2t"},
        {QStringLiteral("SEG_0001.TS"), "video/mp2t"},
        {QStringLiteral("INIT.MP4"), "video/mp4"},
        {QStringLiteral("seg_0003.m4s"), "video/iso.segment"},
        {QStringLiteral("subs.vtt"), "text/vtt; charset=utf-8"},
        {QStringLiteral("notes.txt"), "application/octet-stream"},
        {QStringLiteral("README"), "application/octet-stream"},
    };
    for (const auto &[name, type] : cases) {
        SCOPED_TRACE(name.toStdString());
        // Written after the server started, so it must look files up per request and not keep a
        // list from the start.
        writeFile(name, "abc");
        EXPECT_EQ(get('/' + name.toUtf8()), head("200 OK", type, 3) + "abc");
    }
}

TEST_F(LocalHLSServerTest, OnlyFilesDirectlyInsideTheDirectoryAreServed)
{
    writeFile(QStringLiteral("secret.txt"), "outside", m_base.path());
    ASSERT_TRUE(QDir(m_root).mkdir(QStringLiteral("sub")));
    writeFile(QStringLiteral("nested.ts"), "nested", m_root + QStringLiteral("/sub"));
    // The link has a harmless segment name, so a check of the requested name alone would let it
    // through; its target has to be resolved. The second link does the same with a directory.
    ASSERT_TRUE(QFile::link(m_base.filePath(QStringLiteral("secret.txt")), m_root + QStringLiteral("/seg_0009.ts")));
    ASSERT_TRUE(QFile::link(m_base.path(), m_root + QStringLiteral("/up")));
    ASSERT_TRUE(QFile::link(m_root + QStringLiteral("/seg_0002.m4s"), m_root + QStringLiteral("/alias.m4s")));

    // Covers parent steps in plain and percent-encoded form, directories, an encoded NUL and an
    // empty path. "/nested.ts" exists one level further down, which shows that subdirectories are
    // not searched.
    const std::vector<QByteArray> refused = {
        "/",
        "/..",
        "/a..b",
        "/../secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/sub/../../secret.txt",
        "/seg_0009.ts", // a link that leads out of the directory
        "/up",
        "/sub",
        "/.",
        "/nested.ts",
        "/missing.ts",
        "?",
        "/seg_0002.m4s%00",
    };
    for (const QByteArray &target : refused) {
        SCOPED_TRACE(target.toStdString());
        // The same answer as for a missing file, so the client cannot tell a refusal from an
        // absence.
        EXPECT_EQ(get(target), notFound);
    }
    // The length is passed explicitly because a QByteArray built from a plain C string would end
    // at the embedded NUL. The - 1 leaves out the terminator the compiler appends.
    static const char withNul[] = "GET /seg_0002.m4s\0.txt HTTP/1.1\r\n\r\n";
    EXPECT_EQ(quilldara::get(m_port, QByteArray(withNul, sizeof withNul - 1)), notFound);

    // A link that stays inside is the file it names.
    EXPECT_EQ(get("/alias.m4s"), head("200 OK", "video/iso.segment", 1000) + m_segment);
}

TEST_F(LocalHLSServerTest, RemovedDirectoryGivesNotFound)
{
    // The server is still listening here; losing its directory must turn into a 404, not into a
    // dropped connection.
    ASSERT_TRUE(QDir(m_root).removeRecursively());
    EXPECT_EQ(get("/seg_0002.m4s"), notFound);
}

// A request line needs at least a method and a target. Blanks around a lone "GET" do not add a
// second word, and an empty line has none.
TEST_F(LocalHLSServerTest, MalformedRequestLines)
{
    EXPECT_EQ(quilldara::get(m_port, "GET\r\n\r\n"), badRequest);
    EXPECT_EQ(quilldara::get(m_port, "   GET   \r\nHost: 127.0.0.1\r\n\r\n"), badRequest);
    EXPECT_EQ(quilldara::get(m_port, "\r\n\r\n"), badRequest);
    // A lone line feed does not end the request line.
    EXPECT_EQ(quilldara::get(m_port, "GET\n/seg_0002.m4s\r\n\r\n"), badRequest);
}

TEST_F(LocalHLSServerTest, HostHeaderMustNameThisServer)
{
    const QByteArray port = QByteArray::number(m_port);
    const QByteArray ok = head("200 OK", "video/iso.segment", 1000) + m_segment;
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"", ok},
        {"Host: 127.0.0.1:" + port + "\r\n", ok},
        {"host: LOCALHOST:" + port + "\r\n", ok},
        {"HOST:\t localhost:" + port + " \r\n", ok},
        {"Host: example.com\r\n", badRequest},
        {"Host: 127.0.0.1\r\n", badRequest},
        {"Host: localhost:" + QByteArray::number(m_port + 1) + "\r\n", badRequest},
        {"Host: 127.0.0.1:" + port + ".evil.example\r\n", badRequest},
        {"Host:\r\n", badRequest},
        {"Host : evil.example\r\n", badRequest},
        {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n", badRequest},
    };
    for (const auto &[headers, expected] : cases) {
        SCOPED_TRACE(headers.toStdString());
        EXPECT_EQ(get("/seg_0002.m4s", headers), expected);
    }
    // The file does not exist either, so 400 instead of 404 proves that the host is checked before
    // the file is looked up.
    EXPECT_EQ(get("/missing.ts", "Host: evil.example\r\n"), badRequest);
}

TEST_F(LocalHLSServerTest, RequestSplitOverThreeWritesIsAnsweredWhole)
{
    // The cuts fall inside the HTTP version and inside the range value, so parsing a single read
    // on its own would miss both. The server has to collect bytes until the blank line.
    const Exchange answer = exchange(m_port, {"GET /seg_0002.m4s HT", "TP/1.1\r\nRange: by", "tes=0-1\r\n\r\n"});
    EXPECT_TRUE(answer.closedByServer);
    EXPECT_EQ(answer.received, head("206 Partial Content", "video/iso.segment", 2, "0-1/1000") + m_segment.left(2));

    // The terminator itself split between writes.
    const Exchange split = exchange(m_port, {"GET /seg_0002.m4s HTTP/1.1\r\n\r", "\n"});
    EXPECT_EQ(split.received, head("200 OK", "video/iso.segment", 1000) + m_segment);
}

// The first request is a HEAD so that its answer is a bare head; a reply to either of the two
// queued requests would show up as extra bytes.
TEST_F(LocalHLSServerTest, OneRequestPerConnection)
{
    const Exchange answer = exchange(
        m_port, {"HEAD /seg_0002.m4s HTTP/1.1\r\n\r\nGET /seg_0002.m4s HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"});
    EXPECT_TRUE(answer.closedByServer);
    EXPECT_EQ(answer.received, head("200 OK", "video/iso.segment", 1000));
}

TEST_F(LocalHLSServerTest, RequestHeadIsLimitedTo16KiB)
{
    const QByteArray requestLine = "GET /seg_0002.m4s HTTP/1.1\r\n";
    const QByteArray ok = head("200 OK", "video/iso.segment", 1000) + m_segment;
    // Builds a request head of exactly `headBytes` bytes, blank line included. For 16384 that
    // leaves 16384 - 28 - 11 = 16345 padding characters.
    auto withPadding = [&](qsizetype headBytes) {
        const qsizetype padding = headBytes - requestLine.size() - QByteArray("X-Pad: \r\n\r\n").size();
        return requestLine + "X-Pad: " + QByteArray(padding, 'a') + "\r\n\r\n";
    };
    ASSERT_EQ(withPadding(16384).size(), 16384);
    EXPECT_EQ(quilldara::get(m_port, withPadding(16384)), ok);
    // The limit is inclusive and counts the closing blank line: 16384 bytes pass, one more is
    // refused.
    EXPECT_EQ(quilldara::get(m_port, withPadding(16385)), badRequest);
    // Never ending and past the limit: refused without waiting for the rest.
    const Exchange endless = exchange(m_port, {requestLine + QByteArray(20000, 'a')});
    EXPECT_TRUE(endless.closedByServer);
    EXPECT_EQ(endless.received, badRequest);
}

// The samples are a byte that does not occur in UTF-8, a lead byte without its continuation, and
// an encoded surrogate, which UTF-8 forbids. Unlike a malformed request line, these get no 400,
// just a closed connection.
TEST_F(LocalHLSServerTest, BytesThatAreNotUtf8AreDroppedWithoutAnAnswer)
{
    for (const QByteArray &request : {QByteArray("GET /seg_0002.m4s\xff HTTP/1.1\r\n\r\n"),
                                      QByteArray("\xc3\x28\xa0\xa1\r\n\r\n"),
                                      QByteArray("GET /\xed\xa0\x80 HTTP/1.1\r\n\r\n")}) {
        SCOPED_TRACE(request.toHex().toStdString());
        const Exchange answer = exchange(m_port, {request});
        EXPECT_TRUE(answer.closedByServer);
        EXPECT_TRUE(answer.received.isEmpty());
    }
    // Binary that happens to be UTF-8 gets an ordinary answer.
    EXPECT_EQ(quilldara::get(m_port, QByteArray("\x01\x02 \x03\x04\r\n\r\n")), notFound);
}

TEST(LocalHLSServer, IncompleteRequestsAreClosedUnansweredAfterTheTimeOut)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A time-out of 200 ms keeps the test short and lies well below the 5 s exchange waits, so the
    // close is the server's doing.
    LocalHLSServer server(root.path(), 200ms);
    test::runTask(server.start());
    // Nothing at all, a head without its blank line, and a head lacking just the final line feed:
    // each of them is still incomplete.
    for (const QByteArray &partial : {QByteArray(), QByteArray("GET /seg_0002.m4s HTTP/1.1\r\n"),
                                      QByteArray("GET /seg_0002.m4s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r")}) {
        SCOPED_TRACE(partial.toStdString());
        const Exchange answer = exchange(server.port(), {partial});
        EXPECT_TRUE(answer.closedByServer);
        EXPECT_TRUE(answer.received.isEmpty());
    }
}

TEST_F(LocalHLSServerTest, StopRefusesNewConnectionsAndLetsAcceptedOnesFinish)
{
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(early.waitForConnected(5000));
    // Half a request head, so this connection is still waiting for input when the server stops.
    early.write("GET /seg_0002.m4s HTTP/1.1\r\n");
    ASSERT_TRUE(early.waitForBytesWritten(5000));
    // Answered only after the early connection was accepted, which happened first.
    EXPECT_EQ(get("/seg_0002.m4s", {}, "HEAD"), head("200 OK", "video/iso.segment", 1000));

    m_server->stop();
    // A repeated stop must change nothing, and the port stays readable afterwards.
    m_server->stop();
    EXPECT_EQ(m_server->port(), m_port);

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, m_port);
    EXPECT_FALSE(late.waitForConnected(2000));

    // Completes the head begun before the stop. Bytes 1-2 are asked for so that the header sent
    // late has a visible effect.
    early.write("Range: bytes=1-2\r\n\r\n");
    QByteArray received;
    while (early.state() == QAbstractSocket::ConnectedState && early.waitForReadyRead(5000))
        received += early.readAll();
    received += early.readAll();
    EXPECT_EQ(received, head("206 Partial Content", "video/iso.segment", 2, "1-2/1000") + m_segment.mid(1, 2));
}

TEST_F(LocalHLSServerTest, DestroyingTheServerClosesOpenConnections)
{
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GET /seg_0002.m4s HTTP/1.1\r\n");
    ASSERT_TRUE(idle.waitForBytesWritten(5000));
    // A full round trip on a later connection shows that the idle one has been accepted by now, so
    // the destructor really has an open connection to close.
    EXPECT_EQ(get("/seg_0002.m4s", {}, "HEAD"), head("200 OK", "video/iso.segment", 1000));

    m_server.reset(); // does not wait for the idle connection's 10 s
    // The socket may have noticed the close already, and waiting for a disconnect on an
    // unconnected socket is not allowed.
    if (idle.state() == QAbstractSocket::ConnectedState)
        idle.waitForDisconnected(5000);
    EXPECT_NE(idle.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(idle.readAll().isEmpty());
}

TEST_F(LocalHLSServerTest, SixtyFourClientsInParallelEachGetTheirBytes)
{
    // 3145745 bytes, far more than one small write carries, so answers to different clients
    // overlap in time.
    const QByteArray big = patternBytes(3 * 1024 * 1024 + 17);
    writeFile(QStringLiteral("seg_0000.ts"), big);

    // What one client sends, should get and did get. `done` keeps a client from being counted
    // twice.
    struct Client
    {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray request;
        QByteArray expected;
        QByteArray received;
        bool done = false;
    };
    constexpr int count = 64;
    // Sized once and not changed afterwards: the handlers below hold references to the elements,
    // which a reallocation would invalidate.
    std::vector<Client> clients(count);
    int finished = 0;
    QEventLoop loop;
    for (int i = 0; i < count; ++i) {
        Client &client = clients[i];
        if (i % 8 == 0) {
            client.request = "GET /seg_0000.ts HTTP/1.1\r\n\r\n";
            client.expected = head("200 OK", "video/mp2t", big.size()) + big;
        } else {
            // Ranges overlap between clients but differ in start and length, so bytes delivered to
            // the wrong client show up. The last one, for i = 63, is 2520000-2820063 and still
            // ends inside the file, so no range gets cut.
            const qint64 first = i * 40000;
            const qint64 last = first + 300000 + i;
            client.request = "GET /seg_0000.ts HTTP/1.1\r\nRange: bytes=" + QByteArray::number(first) + '-'
                + QByteArray::number(last) + "\r\n\r\n";
            client.expected = head("206 Partial Content", "video/mp2t", last - first + 1,
                                   QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                       + QByteArray::number(big.size()))
                + big.mid(first, last - first + 1);
        }
        client.socket = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = client.socket.get();
        // Both the error and the disconnect signal can lead here for the same close, hence the
        // guard. The remaining bytes are read before the client counts as finished, and the last
        // client ends the loop.
        auto finish = [&client, &finished, &loop, socket] {
            if (client.done)
                return;
            client.done = true;
            client.received += socket->readAll();
            if (++finished == count)
                loop.quit();
        };
        QObject::connect(socket, &QTcpSocket::connected, socket, [&client, socket] { socket->write(client.request); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [&client, socket] { client.received += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, finish);
        // A failed connection attempt gives no disconnected signal, so without this the count
        // would not reach 64. Errors reported while the socket is still closing are left to that
        // signal.
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, finish] {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
    }
    // Connecting starts once the handlers of all clients are in place, so the 64 connections are
    // opened back to back.
    for (Client &client : clients)
        client.socket->connectToHost(QHostAddress::LocalHost, m_port);
    // Ends the loop if some client does not finish; the count check below then fails instead of
    // the test hanging.
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(finished, count);
    for (int i = 0; i < count; ++i) {
        const Client &client = clients[i];
        // Compared as a plain condition, because an equality macro would print megabytes of data
        // on a mismatch.
        EXPECT_TRUE(client.received == client.expected)
            << "client " << i << ": received " << client.received.size() << " bytes, expected "
            << client.expected.size() << "; head: " << client.received.left(200).toStdString();
    }
}

} // namespace
} // namespace quilldara
