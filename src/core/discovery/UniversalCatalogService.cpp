#include "discovery/UniversalCatalogService.h"

#include "discovery/IMDbResponseParser.h"
#include "discovery/ITunesResponseParser.h"
#include "discovery/TVMazeResponseParser.h"
#include "support/HttpClient.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QCoro/QCoroFuture>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace quilldara {

namespace {

const QString catalogUserAgent = QStringLiteral("Quilldara/2.2 (Linux)");

using Parser = std::function<QList<MediaItem>(const QByteArray &)>;

// origin + path with the query items in order; every value is encoded so that no character of it
// ("&", "=", "+", ...) can be read as query syntax.
QUrl withQueryItems(const QUrl &origin, const QString &path, const QList<std::pair<QString, QString>> &items)
{
    QUrl url = ServiceEndpoints::at(origin, path);
    url.setQuery(text::encodedQuery(items), QUrl::StrictMode);
    return url;
}

std::optional<HttpRequest> catalogRequest(const QUrl &url, std::chrono::milliseconds timeout)
{
    if (!url.isValid())
        return std::nullopt;
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.userAgent = catalogUserAgent;
    return request;
}

// Takes everything by value and never touches the service after its first await, so a search still in
// flight outlives its service safely (as long as the HTTP client lives).
QCoro::Task<QList<MediaItem>> fetchCatalog(
    HttpClient *client, std::optional<HttpRequest> request, Parser parse, int limit)
{
    if (!request || limit <= 0)
        co_return QList<MediaItem> {};
    try {
        // Named tasks and futures, not temporaries inside co_await: g++ 12 mishandles the latter.
        QCoro::Task<HttpResponse> sending = client->send(std::move(*request));
        const HttpResponse response = co_await std::move(sending);
        // Answers may be large (up to the answer cap): read them off the main thread.
        QFuture<QList<MediaItem>> parsing = QtConcurrent::run(parse, response.body);
        QList<MediaItem> items = co_await parsing;
        if (items.size() > limit)
            items.remove(limit, items.size() - limit);
        co_return items;
    } catch (const std::exception &) {
        // Time-outs, refused connections, failing statuses, cut-off or oversized bodies: nothing from here.
        co_return QList<MediaItem> {};
    }
}

} // namespace

UniversalCatalogService::UniversalCatalogService(
    HttpClient &client, ServiceEndpoints endpoints, std::chrono::milliseconds timeout)
    : m_client(&client)
    , m_endpoints(std::move(endpoints))
    , m_timeout(timeout)
{
}

QCoro::Task<QList<MediaItem>> UniversalCatalogService::searchMoviesAndShows(QString query, int /*limit*/) const
{
    const QString trimmed = text::trimmed(query);
    if (trimmed.isEmpty())
        co_return QList<MediaItem> {};
    // Tasks run at once up to their first await, so all three requests are in flight together; the results
    // are collected in a fixed order whichever answers first. Nothing of `this` is used after this point.
    QCoro::Task<QList<MediaItem>> apple = searchAppleMovies(trimmed, perCatalogLimit);
    QCoro::Task<QList<MediaItem>> imdb = searchIMDbCatalog(trimmed, perCatalogLimit);
    QCoro::Task<QList<MediaItem>> tvMaze = searchTVMaze(trimmed, perCatalogLimit);
    QList<MediaItem> items = co_await std::move(apple);
    items += co_await std::move(imdb);
    items += co_await std::move(tvMaze);
    co_return items;
}

QCoro::Task<QList<MediaItem>> UniversalCatalogService::searchAppleMovies(QString query, int limit) const
{
    const QUrl url = withQueryItems(m_endpoints.iTunesSearch, QStringLiteral("/search"),
        { { QStringLiteral("term"), query }, { QStringLiteral("limit"), QStringLiteral("25") },
            { QStringLiteral("country"), QStringLiteral("US") } });
    return fetchCatalog(
        m_client, catalogRequest(url, m_timeout),
        [endpoints = m_endpoints](
            const QByteArray &body) { return ITunesResponseParser::parseAppleMoviesResponse(body, endpoints); },
        limit);
}

QCoro::Task<QList<MediaItem>> UniversalCatalogService::searchIMDbCatalog(QString query, int limit) const
{
    std::optional<HttpRequest> request;
    const QString lowered = text::trimmed(query.toLower());
    if (!lowered.isEmpty()) {
        // The suggestion endpoint names the query in its path; the "x" segment is fixed.
        const QUrl origin
            = m_endpoints.imdbSuggestions.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        const QString address = url::serialized(origin) + QStringLiteral("/suggestion/x/")
            + text::percentEncode(lowered, text::EncodingSet::urlPathAllowed) + QStringLiteral(".json");
        if (const std::optional<QUrl> url = url::parse(address))
            request = catalogRequest(*url, m_timeout);
    }
    return fetchCatalog(
        m_client, std::move(request),
        [endpoints = m_endpoints](
            const QByteArray &body) { return IMDbResponseParser::parseIMDbSuggestionResponse(body, endpoints); },
        limit);
}

QCoro::Task<QList<MediaItem>> UniversalCatalogService::searchTVMaze(QString query, int limit) const
{
    const QUrl url
        = withQueryItems(m_endpoints.tvMazeAPI, QStringLiteral("/search/shows"), { { QStringLiteral("q"), query } });
    return fetchCatalog(
        m_client, catalogRequest(url, m_timeout),
        [endpoints = m_endpoints](
            const QByteArray &body) { return TVMazeResponseParser::parseTVMazeResponse(body, endpoints); },
        limit);
}

} // namespace quilldara
