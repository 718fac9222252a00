#pragma once

#include "model/MediaItem.h"
#include "support/ServiceEndpoints.h"

#include <QByteArray>
#include <QList>

// Answers of the AniList GraphQL API (trending and search pages) as catalogue items.
namespace quilldara::AniListResponseParser {

// The entries of "data.Page.media" in their order; entries without an integer "id" or a "title" object are
// skipped. Never fails: a body that cannot be read gives an empty list. Page fallbacks and trailer pages are
// built on `endpoints.aniListWeb` and `endpoints.youTubeWeb`.
QList<MediaItem> parseAniListResponse(const QByteArray &data, const ServiceEndpoints &endpoints = {});

} // namespace quilldara::AniListResponseParser
