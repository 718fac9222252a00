#pragma once

#include "discovery/AnimeCatalogService.h"
#include "discovery/SmartSearchIntent.h"
#include "discovery/UniversalCatalogService.h"
#include "model/FeedSource.h"
#include "model/MediaItem.h"
#include "support/Clock.h"
#include "support/HttpClient.h"
#include "support/ServiceEndpoints.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace quilldara {

// Transfer time-outs of the requests SourceDiscoveryService sends itself (the catalogue clients keep theirs).
// Declared outside the class: g++ 12 refuses a nested struct with member initializers as a default argument.
struct SourceDiscoveryTimeouts
{
    std::chrono::milliseconds archive{10000};
    std::chrono::milliseconds feed{8000};
};

// Behind every discovery operation: link intake, the ranked multi-source search, the film archive,
// feeds, the built-in open films and sibling files. Two instances share nothing.
class SourceDiscoveryService : public QObject
{
    Q_OBJECT
public:
    using Timeouts = SourceDiscoveryTimeouts;

    SourceDiscoveryService(HttpClient http, ServiceEndpoints endpoints, Clock &clock, Timeouts timeouts = {},
                           QObject *parent = nullptr);
    ~SourceDiscoveryService() override;

    // The anime client's trending list, unchanged.
    QCoro::Task<QList<MediaItem>> fetchTrendingAnime(int limit);

    // Ranked, de-duplicated results of every source; never fails.
    QCoro::Task<QList<MediaItem>> search(SmartSearchIntent intent, QList<FeedSource> enabledFeeds, int maxResults);
    static double computeRelevance(const QString &query, const MediaItem &item);

    // Film archive. The search fails only with the transport error of its request.
    QCoro::Task<QList<MediaItem>> searchInternetArchive(QString query, QStringList collections,
                                                        std::optional<qint64> yearHint, int limit);
    // Never fails: on any problem gives fallbackItem unchanged.
    QCoro::Task<MediaItem> resolveInternetArchiveFiles(QString identifier, MediaItem fallbackItem);

    // Fails with InputLinkValidationError::malformedURL, a transport PlatformError or a PlaybackFailure.
    QCoro::Task<QList<MediaItem>> fetchRSSFeed(FeedSource feed, std::optional<QString> query);

    // Pasted, typed or dropped text into a playable item; throws InputLinkValidationError.
    static MediaItem makeDirectMediaItem(const QString &text);
    // The built-in open films (their hosts are settings).
    static QList<MediaItem> curatedAnimations(const ServiceEndpoints &endpoints = {});
    // The playable files beside a local file, in file-browser order.
    static QList<MediaItem> discoverSiblingMediaItems(const QUrl &fileURL);

    const ServiceEndpoints &endpoints() const { return m_endpoints; }

private:
    template<typename T>
    struct Cached
    {
        std::chrono::nanoseconds timestamp; // on the clock's monotonic time
        T value;
    };
    // Fresh while now - timestamp < lifetime.
    template<typename T>
    std::optional<T> fresh(const QHash<QString, Cached<T>> &cache, const QString &key,
                           std::chrono::seconds lifetime) const
    {
        const auto it = cache.constFind(key);
        if (it == cache.constEnd() || m_clock.monotonicNow() - it->timestamp >= lifetime)
            return std::nullopt;
        return it->value;
    }
    template<typename T>
    void store(QHash<QString, Cached<T>> &cache, const QString &key, T value)
    {
        cache.insert(key, Cached<T>{m_clock.monotonicNow(), std::move(value)});
    }

    HttpClient m_http;
    ServiceEndpoints m_endpoints;
    Clock &m_clock;
    Timeouts m_timeouts;
    std::unique_ptr<AnimeCatalogService> m_animeCatalog;
    std::unique_ptr<UniversalCatalogService> m_universalCatalog;
    QHash<QString, Cached<QList<MediaItem>>> m_searchCache;          // 300 s
    QHash<QString, Cached<MediaItem>> m_archiveMetadataCache;        // 1800 s
    QHash<QString, Cached<QList<MediaItem>>> m_rssCache;             // 300 s
};

} // namespace quilldara
