/*
 * Serves canned HTTP answers on the loopback interface and records what was asked. The constructor
 * starts a thread that owns the listening socket, waits for its port and shares one State with it:
 * callers change routes and read requests there under the mutex, while connections look up routes
 * and append requests. On the server thread, received bytes collect in a buffer, are parsed into
 * one request at a time, matched by method and path, and answered before the next request is
 * taken. The destructor ends the event loop and joins the thread.
 */
#include "support/RouteServer.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <future>
#include <stdexcept>

namespace quilldara::test {

namespace {

// Checked only while the blank line that ends the headers has not arrived, so it bounds how long
// an unfinished header block may grow.
constexpr qsizetype maxHeaderBytes = 64 * 1024;

// Storing and looking up both go through this key, so the method's letter case does not matter but
// the path's does: "get" and "/a" give "GET /a".
QString routeKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

QByteArray findHeader(const RouteHeaders &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool containsHeader(const RouteHeaders &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Both ends are inclusive, so the length is last - first + 1.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;
};

// whole means the Range header is ignored and the full body goes out with 200; partial leads to
// 206 and unsatisfiable to 416.
enum class RangeAnswer { whole, partial, unsatisfiable };

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else is ignored, as servers do.
RangeAnswer parseRange(const QByteArray &header, qint64 size, ByteRange &range)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return RangeAnswer::whole;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return RangeAnswer::whole;
    const QByteArray firstText = spec.left(dash).trimmed();
    const QByteArray lastText = spec.mid(dash + 1).trimmed();
    bool ok = true;
    // Suffix form, counted from the end: for 10 bytes, "bytes=-3" gives 7 to 9, and "bytes=-50" is
    // clamped to 0 to 9. "bytes=-0" is unsatisfiable, while a suffix that is no number is ignored.
    if (firstText.isEmpty()) {
        const qint64 suffix = lastText.toLongLong(&ok);
        if (!ok || suffix <= 0)
            return ok ? RangeAnswer::unsatisfiable : RangeAnswer::whole;
        range = { std::max<qint64>(0, size - suffix), size - 1 };
        return size == 0 ? RangeAnswer::unsatisfiable : RangeAnswer::partial;
    }
    range.first = firstText.toLongLong(&ok);
    if (!ok || range.first < 0)
        return RangeAnswer::whole;
    range.last = size - 1;
    if (!lastText.isEmpty()) {
        range.last = lastText.toLongLong(&ok);
        if (!ok || range.last < range.first)
            return RangeAnswer::whole;
        // An end past the body is clamped: for 10 bytes, "bytes=8-20" gives 8 to 9. A start at or
        // past the size, such as "bytes=10-", is unsatisfiable, and so is any start in an empty
        // body.
        range.last = std::min(range.last, size - 1);
    }
    return range.first >= size ? RangeAnswer::unsatisfiable : RangeAnswer::partial;
}

} // namespace

QByteArray ReceivedRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool ReceivedRequest::hasHeader(const QByteArray &name) const
{
    return containsHeader(headers, name);
}

Route Route::ok(QByteArray body, QByteArray contentType)
{
    Route route;
    route.body = std::move(body);
    route.headers.emplaceBack("Content-Type", std::move(contentType));
    return route;
}

Route Route::redirect(const QUrl &location, int status)
{
    Route route;
    route.status = status;
    route.headers.emplaceBack("Location", location.toEncoded());
    return route;
}

Route Route::withStatus(int status, QByteArray body)
{
    Route route;
    route.status = status;
    route.body = std::move(body);
    return route;
}

// Held by shared_ptr from the RouteServer, its thread and each connection. The mutex guards both
// containers, since callers and the server thread use them at the same time.
struct RouteServer::State
{
    mutable QMutex mutex;
    QHash<QString, Route> routes;
    QList<ReceivedRequest> requests;
};

namespace {

// One connection: reads requests one after another and answers each from the table. Like an ordinary
// HTTP/1.1 server it keeps the connection open after an answer, unless the client asks to close it or
// the answer's length cannot be trusted (cut off, or a Content-Length set by the route).
class Connection : public QObject
{
public:
    // The connection is a child of its socket, so the deleteLater on disconnect frees both, and a
    // pending delay timer goes with them.
    Connection(QTcpSocket *socket, std::shared_ptr<RouteServer::State> state)
        : QObject(socket)
        , m_socket(socket)
        , m_state(std::move(state))
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        processBuffer();
    }

    void processBuffer()
    {
        // Loops because one read may bring several requests. It stops at an incomplete request,
        // which the next readyRead continues, or while an answer is outstanding.
        while (!m_busy && !m_closing) {
            if (!m_headersRead && !readHeaders())
                return;
            if (m_buffer.size() < m_contentLength)
                return;
            m_request.body = m_buffer.left(m_contentLength);
            m_buffer.remove(0, m_contentLength);
            // Set before handle(), because an immediate answer clears it again in
            // finishExchange(); set afterwards, it would block the connection for good.
            m_busy = true;
            handle();
        }
    }

    bool readHeaders()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > maxHeaderBytes)
                fail();
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        // Drops the headers and the four bytes of the blank line, so the buffer now starts with
        // the body.
        m_buffer.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            fail();
            return false;
        }
        m_request.method = requestLine.at(0);
        m_request.target = requestLine.at(1);
        m_request.version = requestLine.at(2);
        const qsizetype query = m_request.target.indexOf('?');
        // The query is cut off before decoding, so an encoded question mark stays in the path:
        // "/a%3Fb?x=1" gives "/a?b".
        m_request.path = QUrl::fromPercentEncoding(query < 0 ? m_request.target : m_request.target.left(query));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            m_request.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        bool ok = true;
        const QByteArray length = m_request.header("Content-Length");
        // No Content-Length means no body; one that is negative or not a number is answered with
        // 400.
        m_contentLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || m_contentLength < 0) {
            fail();
            return false;
        }
        m_headersRead = true;
        return true;
    }

    void fail()
    {
        m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close();
    }

    void close()
    {
        // Never reset: processBuffer() takes no further request, even if more bytes arrive.
        // disconnectFromHost() still sends what was written before it closes.
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    // HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open unless it
    // asks for close.
    bool clientKeepsAlive() const
    {
        const QByteArray connection = m_request.header("Connection").toLower();
        if (m_request.version == "HTTP/1.0")
            return connection.contains("keep-alive");
        return !connection.contains("close");
    }

    // After an answer: ready for the next request on this connection, or closing.
    void finishExchange(bool keepAlive)
    {
        if (!keepAlive) {
            close();
            return;
        }
        // The old request must go, because readHeaders() appends to its header list. m_buffer is
        // kept, as it may already hold the next request.
        m_request = {};
        m_headersRead = false;
        m_contentLength = 0;
        m_busy = false;
    }

    void handle()
    {
        // Copied under the lock and used after it, so a delay does not block callers, and a later
        // setRoute() does not change an answer already chosen.
        Route route;
        {
            QMutexLocker lock(&m_state->mutex);
            // Recorded before the lookup, so requests that get 404 or no answer count in hits()
            // too.
            m_state->requests.append(m_request);
            auto found = m_state->routes.constFind(routeKey(m_request.method, m_request.path));
            if (found == m_state->routes.constEnd() && m_request.method == "HEAD")
                found = m_state->routes.constFind(routeKey("GET", m_request.path));
            if (found == m_state->routes.constEnd())
                route = Route::withStatus(404, "Not Found");
            else
                route = *found;
        }
        // m_busy stays true, so later requests on this connection are not handled either.
        if (route.neverAnswer)
            return;
        // By the time the timer fires, the loop in processBuffer() has ended on m_busy, so
        // requests that arrived meanwhile need a new call. Without a delay, that loop simply goes
        // on.
        if (route.delay.count() > 0) {
            QTimer::singleShot(route.delay, this, [this, route] {
                answer(route);
                processBuffer();
            });
        } else {
            answer(route);
        }
    }

    void answer(const Route &route)
    {
        int status = route.status;
        QByteArray body = route.body;
        RouteHeaders extra;
        // HEAD takes the same range steps as GET, so its status and headers match; only the body
        // is left out below.
        const bool readsBody = m_request.method == "GET" || m_request.method == "HEAD";
        if (route.ranges && status == 200 && readsBody) {
            extra.emplaceBack("Accept-Ranges", "bytes");
            const QByteArray rangeHeader = m_request.header("Range");
            ByteRange range;
            const RangeAnswer kind
                = rangeHeader.isEmpty() ? RangeAnswer::whole : parseRange(rangeHeader, body.size(), range);
            if (kind == RangeAnswer::partial) {
                status = 206;
                // Built before the body is cut, because the part after the slash is the full size.
                // For 10 bytes, "bytes=2-5" gives "bytes 2-5/10" and then keeps 4 bytes.
                extra.emplaceBack("Content-Range",
                    "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last) + '/'
                        + QByteArray::number(body.size()));
                body = body.mid(range.first, range.last - range.first + 1);
            } else if (kind == RangeAnswer::unsatisfiable) {
                status = 416;
                extra.emplaceBack("Content-Range", "bytes */" + QByteArray::number(body.size()));
                body.clear();
            }
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const auto &[name, value] : route.headers + extra)
            head += name + ": " + value + "\r\n";
        // The length is that of the body after any range cut, but before cutOffAfterBytes, which
        // is how the client can notice the missing bytes.
        if (route.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!containsHeader(route.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // When the announced length may differ from the bytes sent, the client could not tell
        // where the next answer starts, so the connection has to close.
        const bool keepAlive
            = clientKeepsAlive() && !route.cutOffAfterBytes && !containsHeader(route.headers, "Content-Length");
        head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
        m_socket->write(head);

        if (m_request.method != "HEAD") {
            if (route.chunked) {
                constexpr qsizetype chunk = 16 * 1024;
                // Each chunk is preceded by its size in hexadecimal: 20000 bytes go out as "4000"
                // (16384) and "e20" (3616). The zero chunk ends the body and is all that an empty
                // one sends.
                for (qsizetype at = 0; at < body.size(); at += chunk) {
                    const QByteArray part = body.mid(at, chunk);
                    m_socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
                }
                m_socket->write("0\r\n\r\n");
            } else if (route.cutOffAfterBytes) {
                // A negative count sends nothing, and one beyond the body sends all of it.
                m_socket->write(body.left(std::max<qint64>(0, *route.cutOffAfterBytes)));
            } else {
                m_socket->write(body);
            }
        }
        finishExchange(keepAlive);
    }

    QTcpSocket *m_socket;
    std::shared_ptr<RouteServer::State> m_state;
    // Bytes received but not yet consumed, possibly including the start of later requests.
    QByteArray m_buffer;
    // True while the headers are parsed and out of the buffer but the body is still arriving, so
    // they are not parsed again.
    bool m_headersRead = false;
    // A request is being answered (or never will be); later ones wait in the buffer.
    bool m_busy = false;
    bool m_closing = false;
    qint64 m_contentLength = 0;
    ReceivedRequest m_request;
};

class ServerThread : public QThread
{
public:
    ServerThread(std::shared_ptr<RouteServer::State> state, std::promise<quint16> port)
        : m_state(std::move(state))
        , m_port(std::move(port))
    {
        setObjectName(QStringLiteral("RouteServer"));
    }

protected:
    void run() override
    {
        // Created here so the server and its sockets live and die on this thread.
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            // Port 0 tells the waiting constructor that listening failed; without a value it would
            // block forever.
            m_port.set_value(0);
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                new Connection(socket, m_state);
        });
        // Announced from inside the loop, so a quit() right after start cannot come before exec().
        QMetaObject::invokeMethod(
            &server, [&server, this] { m_port.set_value(server.serverPort()); }, Qt::QueuedConnection);
        // Runs until quit(); then the server leaves scope and deletes its remaining sockets, and
        // with them their connections.
        exec();
    }

private:
    std::shared_ptr<RouteServer::State> m_state;
    std::promise<quint16> m_port;
};

} // namespace

RouteServer::RouteServer()
    : m_state(std::make_shared<State>())
{
    std::promise<quint16> port;
    // The future must be taken before the promise moves into the thread.
    std::future<quint16> portReady = port.get_future();
    m_thread = std::make_unique<ServerThread>(m_state, std::move(port));
    m_thread->start();
    m_port = portReady.get();
    if (m_port == 0) {
        // The value is set before run() returns, and a QThread must not be destroyed while
        // running. The destructor will not run after this throw, so the wait happens here.
        m_thread->wait();
        throw std::runtime_error("RouteServer: could not listen on 127.0.0.1");
    }
}

// Waits for the thread to end before m_thread is destroyed.
RouteServer::~RouteServer()
{
    m_thread->quit();
    m_thread->wait();
}

void RouteServer::setRoute(const QByteArray &method, const QString &path, Route route)
{
    QMutexLocker lock(&m_state->mutex);
    // Replaces an earlier route with the same key.
    m_state->routes.insert(routeKey(method, path), std::move(route));
}

void RouteServer::setRedirect(const QString &path, const QUrl &location, int status)
{
    // A HEAD for this path gets the redirect too, through the fallback in handle(), unless it has
    // its own route.
    setRoute("GET", path, Route::redirect(location, status));
}

void RouteServer::removeRoute(const QByteArray &method, const QString &path)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->routes.remove(routeKey(method, path));
}

QUrl RouteServer::origin() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

// The origin has no trailing slash, so pathAndQuery must bring its own leading one.
QUrl RouteServer::url(const QString &pathAndQuery) const
{
    return QUrl(origin().toString() + pathAndQuery);
}

// Counts the method as received: a HEAD answered from the GET route is a HEAD here. Requests that
// differ only in their query count together.
int RouteServer::hits(const QByteArray &method, const QString &path) const
{
    QMutexLocker lock(&m_state->mutex);
    int count = 0;
    for (const ReceivedRequest &request : m_state->requests) {
        if (request.method.compare(method, Qt::CaseInsensitive) == 0 && request.path == path)
            ++count;
    }
    return count;
}

// Returns a copy made under the lock, so the caller can walk it while new requests arrive.
QList<ReceivedRequest> RouteServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

void RouteServer::clearRequests()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->requests.clear();
}

} // namespace quilldara::test
