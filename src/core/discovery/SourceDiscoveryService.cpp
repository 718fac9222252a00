#include "discovery/SourceDiscoveryService.h"

namespace quilldara {

SourceDiscoveryService::SourceDiscoveryService(
    HttpClient http, ServiceEndpoints endpoints, Clock &clock, Timeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_http(http)
    , m_endpoints(std::move(endpoints))
    , m_clock(clock)
    , m_timeouts(timeouts)
    // Each instance owns its own clients, so two instances share no trending cache either.
    , m_animeCatalog(std::make_unique<AnimeCatalogService>(m_http, m_endpoints, m_clock))
    , m_universalCatalog(std::make_unique<UniversalCatalogService>(m_http, m_endpoints))
{
}

SourceDiscoveryService::~SourceDiscoveryService() = default;

QCoro::Task<QList<MediaItem>> SourceDiscoveryService::fetchTrendingAnime(int limit)
{
    // No guard needed here: the anime client checks that it still exists once its answer arrives.
    QCoro::Task<QList<MediaItem>> fetching = m_animeCatalog->fetchTrendingAnime(limit);
    co_return co_await std::move(fetching);
}

} // namespace quilldara
