#pragma once

#include "discovery/RecommendedFeedEntry.h"
#include "support/Clock.h"
#include "support/HttpClient.h"
#include "support/ServiceEndpoints.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quilldara {

// The directory service's answer: an object whose "feeds" member lists entries. Only decoded.
struct RecommendedDirectoryPayload
{
    QList<RecommendedFeedEntry> feeds;

    // "feeds" required; one entry that does not decode fails the whole payload. Throws DecodingError.
    static RecommendedDirectoryPayload decode(const QByteArray &body);
};

// Client of the recommended feed list on the product's directory service, with a built-in list of six feeds
// in its place whenever the service cannot give a usable one. Lives on the main thread; never fails outward
// and never gives an empty list.
class RecommendedFeedDirectoryService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds cacheLifetime { 900 };
    static constexpr std::chrono::milliseconds defaultRequestTimeout { 5000 };

    RecommendedFeedDirectoryService(HttpClient client, ServiceEndpoints endpoints, Clock &clock,
        std::chrono::milliseconds requestTimeout = defaultRequestTimeout, QObject *parent = nullptr);

    // The service's list (its http and https entries, in its order) or the built-in list. Without
    // `forceRefresh`, the last good list is served from memory while it is younger than the cache lifetime.
    QCoro::Task<QList<RecommendedFeedEntry>> fetchRecommendedFeeds(bool forceRefresh);

    // The directory's web page and its JSON endpoint on the directory host.
    static QUrl directoryWebURL(const ServiceEndpoints &endpoints);
    static QUrl directoryAPIURL(const ServiceEndpoints &endpoints);
    // The six built-in feeds on the given feed hosts, always in the same order.
    static QList<RecommendedFeedEntry> builtInFallback(const ServiceEndpoints &endpoints);

private:
    struct Cache
    {
        std::chrono::nanoseconds cachedAt;
        QList<RecommendedFeedEntry> entries;
    };

    HttpClient m_client;
    ServiceEndpoints m_endpoints;
    Clock &m_clock;
    std::chrono::milliseconds m_requestTimeout;
    std::optional<Cache> m_cache;
};

} // namespace quilldara
