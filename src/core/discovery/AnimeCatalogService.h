#pragma once

#include "model/MediaItem.h"
#include "support/Clock.h"
#include "support/HttpClient.h"
#include "support/ServiceEndpoints.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace quilldara {

// Client of the two public anime catalogues: AniList (GraphQL) for trending and search, Jikan (MyAnimeList
// data) for search. Lives on the main thread; no operation fails outward: any transport, status or parse
// problem gives an empty list from that catalogue.
class AnimeCatalogService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds trendingCacheLifetime { 900 };
    static constexpr std::chrono::milliseconds defaultRequestTimeout { 8000 };

    // The GraphQL documents exactly as sent (lines joined by "\n", none after the last).
    static const QString trendingDocument;
    static const QString searchDocument;

    AnimeCatalogService(HttpClient client, ServiceEndpoints endpoints, Clock &clock,
        std::chrono::milliseconds requestTimeout = defaultRequestTimeout, QObject *parent = nullptr);

    // Up to `limit` trending anime (adult titles left out). Within the cache lifetime of the last non-empty
    // answer, that answer cut to `limit` is served without a request.
    QCoro::Task<QList<MediaItem>> fetchTrendingAnime(int limit);
    // At most `limit` anime matching `query` from both catalogues, asked in parallel: AniList's items first,
    // then Jikan's, the first of each normalised title kept. A blank query sends nothing.
    QCoro::Task<QList<MediaItem>> searchAnime(QString query, int limit);
    QCoro::Task<QList<MediaItem>> searchAniList(QString query, int limit);
    QCoro::Task<QList<MediaItem>> searchJikan(QString query, int limit);

    // Lower-cased title with everything but letters, marks and digits removed: "Attack on Titan!" and
    // "attack-on-titan" both give "attackontitan".
    static QString normalizeTitleKey(const QString &title);

private:
    struct TrendingCache
    {
        std::chrono::nanoseconds timestamp;
        QList<MediaItem> items;
    };

    HttpRequest aniListRequest(const QByteArray &body, const QString &userAgent) const;

    HttpClient m_client;
    ServiceEndpoints m_endpoints;
    Clock &m_clock;
    std::chrono::milliseconds m_requestTimeout;
    std::optional<TrendingCache> m_trendingCache;
};

} // namespace quilldara
