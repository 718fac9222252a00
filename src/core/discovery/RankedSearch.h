#pragma once

#include "discovery/SmartSearchIntent.h"
#include "model/FeedSource.h"
#include "model/MediaItem.h"

#include <QList>
#include <QString>
#include <QStringList>

// The pure steps of the ranked multi-source search: queries, cache key, scoring gates, ranking and
// de-duplication. SourceDiscoveryService::search() does the fetching around them.
namespace quilldara::RankedSearch {

// The trimmed cleaned query, or the trimmed original one when that is empty. The archive, the feeds and
// the built-in films are asked with it and scored against it.
QString effectiveQuery(const SmartSearchIntent &intent);
// The trimmed original query, or the effective one when that is empty: for the two catalogues.
QString rawQuery(const SmartSearchIntent &intent);

// The effective query lower-cased, "::", then the sorted addresses of the enabled feeds joined by "|".
QString cacheKey(const QString &effectiveQuery, const QList<FeedSource> &feeds);
// The archive collections asked, in order.
QStringList archiveCollections(bool animationFocus);
// The enabled RSS and torrent-RSS feeds, in list order; the archive feed kinds are not fetched by a search.
QList<FeedSource> fetchedFeeds(const QList<FeedSource> &feeds);

struct SourceResults
{
    QList<MediaItem> anime;
    QList<MediaItem> films;
    QList<MediaItem> feeds;
    QList<MediaItem> archive;
    QList<MediaItem> curated;
};

// Every source scored and gated, in this merge order: anime, films, feeds, archive, built-in films. The kept
// items carry their relevance scores.
QList<MediaItem> scoredAndGated(const QString &rawQuery, const QString &effectiveQuery, const SourceResults &results);

// a goes before b: a score higher by more than 0.05, else a direct stream before a catalogue entry, else a
// higher rating (none counts as 0). Not a strict weak ordering: scores within 0.05 chain.
bool ranksBefore(const MediaItem &a, const MediaItem &b);
// Stable top-down merge sort under ranksBefore, splitting at n/2 (rounded down) and taking the right
// element only when it ranks before the left one. No library sort may be handed ranksBefore.
QList<MediaItem> ranked(const QList<MediaItem> &items);
// The first item of each primary address (compared lower-cased), in order.
QList<MediaItem> deduplicated(const QList<MediaItem> &items);

// Scored, gated, ranked, de-duplicated and cut to maxResults (negative counts as 0).
QList<MediaItem> results(
    const QString &rawQuery, const QString &effectiveQuery, const SourceResults &sources, int maxResults);

} // namespace quilldara::RankedSearch
