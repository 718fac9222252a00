/*
 * Gives the discovery service tests one local setup: endpoints that all lead to a single route
 * server, feed records to fetch from, JSON answers to serve, and short lists to compare. A test
 * points the service at the loopback endpoints, registers a body built here under the path it
 * expects, and checks the returned items by id or title. The helpers keep no state of their own,
 * so tests share nothing through them.
 */
#pragma once

#include "discovery/SourceDiscoveryService.h"
#include "model/FeedSource.h"
#include "model/MediaItem.h"
#include "support/RouteServer.h"
#include "support/ServiceEndpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

// Shared pieces of the discovery service tests.
namespace quilldara::discoverytest {

// Every outside host on the route server; AniList answers at "/anilist".
inline ServiceEndpoints loopbackEndpoints(const test::RouteServer &server)
{
    const QUrl origin = server.origin();
    ServiceEndpoints endpoints;
    // All these hosts become the same origin, so a test can tell one service from another only by
    // the path of a request. A host left out of this list would keep its default address, and a
    // test using it would leave the loopback server.
    for (QUrl *host : { &endpoints.aniListWeb, &endpoints.jikanAPI, &endpoints.myAnimeListWeb, &endpoints.youTubeWeb,
             &endpoints.iTunesSearch, &endpoints.appleTVWeb, &endpoints.imdbSuggestions, &endpoints.imdbWeb,
             &endpoints.tvMazeAPI, &endpoints.tvMazeWeb, &endpoints.internetArchive, &endpoints.sampleVideoHost,
             &endpoints.sampleVideoSecondHost, &endpoints.directoryService, &endpoints.mitOpenCourseWare,
             &endpoints.stanfordEngineering, &endpoints.tedFeeds, &endpoints.blenderStudio, &endpoints.animeNewsNetwork,
             &endpoints.crunchyrollNews, &endpoints.torrentClient })
        *host = origin;
    endpoints.aniListGraphQL = server.url(QStringLiteral("/anilist"));
    return endpoints;
}

inline FeedSource feedSource(
    const QString &name, const QString &urlString, FeedKind kind = FeedKind::rssMedia, bool isEnabled = true)
{
    // Each call makes a new id, so two feeds with equal name and address still count as different
    // feeds.
    return FeedSource {
        .id = QUuid::createUuid(),
        .name = name,
        .urlString = urlString,
        .kind = kind,
        .isEnabled = isEnabled,
        .isBuiltIn = false,
        .lastItemCount = 0,
        .health = FeedHealth::ready,
    };
}

inline QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An archive search answer holding `docs`.
inline QByteArray archiveSearchBody(const QJsonArray &docs)
{
    // The count is taken from the array itself: two docs give "numFound": 2, and an empty array
    // gives 0.
    return compactJson(QJsonObject { { "response", QJsonObject { { "numFound", docs.size() }, { "docs", docs } } } });
}

// An archive metadata answer listing these file names.
inline QByteArray archiveFilesBody(const QStringList &names)
{
    QJsonArray files;
    for (const QString &name : names)
        files.append(QJsonObject { { "name", name }, { "source", "original" } });
    return compactJson(QJsonObject { { "files", files } });
}

inline QStringList idsOf(const QList<MediaItem> &items)
{
    QStringList ids;
    for (const MediaItem &item : items)
        ids.append(item.id);
    return ids;
}

inline QStringList titlesOf(const QList<MediaItem> &items)
{
    QStringList titles;
    for (const MediaItem &item : items)
        titles.append(item.title);
    return titles;
}

} // namespace quilldara::discoverytest
