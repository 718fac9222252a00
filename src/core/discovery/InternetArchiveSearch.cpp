#include "discovery/InternetArchiveParser.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/Errors.h"
#include "support/Url.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace quilldara {

namespace {

constexpr std::chrono::seconds archiveMetadataLifetime { 1800 };
const QString archiveUserAgent = QStringLiteral("Quilldara/1.0 (Linux)");

HttpRequest archiveRequest(const QUrl &url, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.userAgent = archiveUserAgent;
    request.maxBodyBytes = sizeLimits::answer;
    return request;
}

} // namespace

QCoro::Task<QList<MediaItem>> SourceDiscoveryService::searchInternetArchive(
    QString query, QStringList collections, std::optional<qint64> yearHint, int limit)
{
    const QUrl archive = m_endpoints.internetArchive;
    const QUrl url = InternetArchiveParser::searchURL(archive, query, collections, yearHint, limit);
    if (!url.isValid() || !url::isHttp(url))
        co_return QList<MediaItem> {};

    // Nothing of this object is touched after the request goes out: a search may outlive its service.
    HttpClient http = m_http;
    QByteArray body;
    try {
        // Named tasks and futures: g++ 12 mishandles temporaries inside co_await.
        QCoro::Task<HttpResponse> sending = http.send(archiveRequest(url, m_timeouts.archive));
        body = (co_await std::move(sending)).body;
    } catch (const HttpStatusError &) {
        // The archive answering with an error page means no hits; only transport errors fail the search.
        co_return QList<MediaItem> {};
    }
    QFuture<QList<MediaItem>> parsing = QtConcurrent::run(
        &InternetArchiveParser::parseSearchResponse, std::move(body), std::move(collections), archive);
    co_return co_await parsing;
}

QCoro::Task<MediaItem> SourceDiscoveryService::resolveInternetArchiveFiles(QString identifier, MediaItem fallbackItem)
{
    // The identifier comes from a stored item: one that could reshape the request path is not sent.
    if (!InternetArchiveParser::isSafeIdentifier(identifier))
        co_return fallbackItem;
    if (std::optional<MediaItem> cached = fresh(m_archiveMetadataCache, identifier, archiveMetadataLifetime))
        co_return std::move(*cached);

    const QUrl archive = m_endpoints.internetArchive;
    const QUrl url = InternetArchiveParser::metadataURL(archive, identifier);
    if (!url.isValid() || !url::isHttp(url))
        co_return fallbackItem;

    QPointer<SourceDiscoveryService> self(this);
    HttpClient http = m_http;
    QByteArray body;
    try {
        QCoro::Task<HttpResponse> sending = http.send(archiveRequest(url, m_timeouts.archive));
        body = (co_await std::move(sending)).body;
    } catch (const std::exception &) {
        // Never fails: the item stays playable through its archive torrent, and the next play tries again.
        co_return fallbackItem;
    }
    // A file list can be long: read it off the main thread.
    QFuture<std::optional<MediaItem>> parsing
        = QtConcurrent::run(&InternetArchiveParser::resolvedItem, std::move(body), identifier, fallbackItem, archive);
    std::optional<MediaItem> resolved = co_await parsing;
    if (!resolved)
        co_return fallbackItem;
    if (self)
        store(m_archiveMetadataCache, identifier, *resolved);
    co_return std::move(*resolved);
}

} // namespace quilldara
