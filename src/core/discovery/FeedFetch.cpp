#include "discovery/FeedParser.h"
#include "discovery/InputLinkValidationError.h"
#include "discovery/SourceDiscoveryService.h"
#include "model/PlaybackFailure.h"
#include "support/Errors.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace quilldara {

namespace {

constexpr std::chrono::seconds rssCacheLifetime { 300 };
const QString feedUserAgent = QStringLiteral("Quilldara/2.1 (Linux)");
const QString queryPlaceholder = QStringLiteral("{query}");

PlaybackFailure feedSyncFailed(const QString &feedName)
{
    return PlaybackFailure(QStringLiteral("Feed Sync Failed"),
        QStringLiteral("Could not read feed '") + feedName + QStringLiteral("'."),
        QStringLiteral("Verify the feed URL is reachable and returns valid RSS/Atom XML."), true, true);
}

// The query goes in as one query-component value, so "&", "=", "+" and "/" cannot reshape the address.
QString filledAddress(const QString &urlString, const std::optional<QString> &query)
{
    if (!urlString.contains(queryPlaceholder))
        return urlString;
    const QString value = text::percentEncode(text::trimmed(query.value_or(QString())), text::EncodingSet::queryValue);
    return QString(urlString).replace(queryPlaceholder, value);
}

} // namespace

QCoro::Task<QList<MediaItem>> SourceDiscoveryService::fetchRSSFeed(FeedSource feed, std::optional<QString> query)
{
    // Only web addresses are fetched: a feed pointing at a local file or another scheme never leaves here.
    const std::optional<QUrl> url = url::parseHttp(filledAddress(feed.urlString, query));
    if (!url)
        throw InputLinkValidationError::malformedURL();

    const QString key = url::serialized(*url);
    if (std::optional<QList<MediaItem>> cached = fresh(m_rssCache, key, rssCacheLifetime))
        co_return std::move(*cached);

    HttpRequest request;
    request.url = *url;
    request.timeout = m_timeouts.feed;
    request.userAgent = feedUserAgent;
    request.maxBodyBytes = sizeLimits::answer;

    QPointer<SourceDiscoveryService> self(this);
    HttpClient http = m_http;
    QByteArray body;
    try {
        // Named tasks and futures: g++ 12 mishandles temporaries inside co_await.
        QCoro::Task<HttpResponse> sending = http.send(std::move(request));
        body = (co_await std::move(sending)).body;
    } catch (const HttpStatusError &) {
        throw feedSyncFailed(feed.name);
    }
    // Transport errors, the time-out and an answer past its size cap pass through unchanged.

    // A feed may be as large as the answer cap: read it off the main thread.
    QFuture<QList<MediaItem>> parsing = QtConcurrent::run(&RSSFeedParser::parse, std::move(body), feed.name);
    QList<MediaItem> items = co_await parsing;
    if (self)
        store(m_rssCache, key, items);
    co_return items;
}

} // namespace quilldara
