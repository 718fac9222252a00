#pragma once

#include "model/MediaItem.h"
#include "support/ServiceEndpoints.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>

namespace quilldara {

class HttpClient;

// Looks a query up in three film and TV catalogues (iTunes Search, IMDb suggestions, TVMaze) and returns
// their entries as catalogue items. Lives on the main thread and keeps no state between calls; nothing it
// does fails outward: a catalogue that cannot be reached or read contributes no items.
class UniversalCatalogService
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout { 6000 };
    // Each catalogue contributes at most this many items to searchMoviesAndShows().
    static constexpr int perCatalogLimit = 8;

    // `client` must outlive every search started through this object.
    explicit UniversalCatalogService(
        HttpClient &client, ServiceEndpoints endpoints = {}, std::chrono::milliseconds timeout = defaultTimeout);
    UniversalCatalogService(const UniversalCatalogService &) = delete;
    UniversalCatalogService &operator=(const UniversalCatalogService &) = delete;

    // The trimmed query searched in all three catalogues at once: the iTunes items, then the IMDb items, then
    // the TVMaze items, at most perCatalogLimit of each. A blank query sends nothing. `limit` has no effect:
    // the caller ranks and cuts the merged list itself.
    QCoro::Task<QList<MediaItem>> searchMoviesAndShows(QString query, int limit) const;

    // One catalogue each; at most `limit` items, the empty list on any failure.
    QCoro::Task<QList<MediaItem>> searchAppleMovies(QString query, int limit) const;
    QCoro::Task<QList<MediaItem>> searchIMDbCatalog(QString query, int limit) const;
    QCoro::Task<QList<MediaItem>> searchTVMaze(QString query, int limit) const;

private:
    HttpClient *m_client;
    ServiceEndpoints m_endpoints;
    std::chrono::milliseconds m_timeout;
};

} // namespace quilldara
