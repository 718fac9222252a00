#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QThread;

namespace quilldara::test {

using RouteHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A canned answer.
struct Route
{
    int status = 200;
    // Sent as they stand; a Content-Length here replaces the real one (and the connection then closes).
    RouteHeaders headers;
    QByteArray body;
    // Wait this long after the request before answering.
    std::chrono::milliseconds delay { 0 };
    // Announce the full Content-Length, send only this many body bytes, then close.
    std::optional<qint64> cutOffAfterBytes;
    // Read the request and never answer; the connection stays open until the server stops.
    bool neverAnswer = false;
    // With a status of 200: a GET with one "Range: bytes=a-b" (or "a-", "-n") gets 206 and
    // Content-Range (416 past the end); every GET and HEAD answer says "Accept-Ranges: bytes".
    bool ranges = false;
    // Send the body chunked, without Content-Length.
    bool chunked = false;

    static Route ok(QByteArray body, QByteArray contentType = "text/plain");
    static Route redirect(const QUrl &location, int status = 302);
    static Route withStatus(int status, QByteArray body = {});
};

// One request as the server received it.
struct ReceivedRequest
{
    QByteArray method;
    QByteArray version;
    // As sent: path and query.
    QByteArray target;
    // Percent-decoded, without the query.
    QString path;
    RouteHeaders headers;
    QByteArray body;

    // The first header of that name (letter case ignored); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// An HTTP/1.1 server on 127.0.0.1 (port chosen by the system) answering from a table of routes.
// Connections stay open between requests, as with an ordinary server. It runs on its own thread, so a test whose main
// thread blocks still gets answers; every member may be called from any thread. Unmatched requests get 404; a HEAD
// without a route of its own is answered from the GET route, without the body.
class RouteServer
{
public:
    RouteServer();
    ~RouteServer();
    RouteServer(const RouteServer &) = delete;
    RouteServer &operator=(const RouteServer &) = delete;

    // `path` is matched exactly against the decoded path; the query is ignored.
    void setRoute(const QByteArray &method, const QString &path, Route route);
    void setRedirect(const QString &path, const QUrl &location, int status = 302);
    void removeRoute(const QByteArray &method, const QString &path);

    // http://127.0.0.1:<port>
    QUrl origin() const;
    // The origin with `pathAndQuery` ("/a/b?x=1") appended.
    QUrl url(const QString &pathAndQuery) const;

    // Requests received for that method and path. Qt 6.4 sometimes sends a request that gets a
    // redirect twice, so count the hops of a redirect chain as "at least once".
    int hits(const QByteArray &method, const QString &path) const;
    QList<ReceivedRequest> requests() const;
    void clearRequests();

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};

} // namespace quilldara::test
