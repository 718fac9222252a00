#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;

namespace quilldara {

// Caps on downloaded bodies, checked while the bytes arrive.
namespace sizeLimits {
constexpr qint64 torrent = 10 * 1024 * 1024;
constexpr qint64 answer = 16 * 1024 * 1024;
constexpr qint64 artwork = 32 * 1024 * 1024;
constexpr qint64 subtitle = 8 * 1024 * 1024;
} // namespace sizeLimits

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Qt's transfer time-out: the request fails when no bytes move for this long.
    std::chrono::milliseconds timeout { 60000 };
    // The exact "User-Agent"; without one Qt sends its own ("Mozilla/5.0").
    std::optional<QString> userAgent;
    // Checked against the announced Content-Length (except for HEAD) and the bytes as they arrive.
    qint64 maxBodyBytes = sizeLimits::answer;
    // A request with a secret follows redirects only within its own origin.
    bool carriesBearerKey = false;
};

struct HttpResponse
{
    int statusCode = 0;
    // The final address, after redirects.
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (letter case ignored); empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// The one way services send HTTP requests. Lives on the thread of its network access manager.
//
// send() succeeds only for an HTTP answer with a status from 200 to 299. It fails with
// errors::notHttpAddress() for a non-http(s) URL, HttpStatusError for any other status (as soon as
// the headers arrive), errors::sizeLimitExceeded() when the body passes maxBodyBytes, Cancelled when
// `stop` is requested, and PlatformError{"QNetworkReply", code, text} for transport errors, refused
// redirects (too many, or less safe, or to another origin with a bearer key) and the time-out.
class HttpClient
{
public:
    explicit HttpClient(QNetworkAccessManager *network);

    QCoro::Task<HttpResponse> send(HttpRequest request, std::stop_token stop = {});

private:
    QNetworkAccessManager *m_network;
};

} // namespace quilldara
