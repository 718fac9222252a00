#pragma once

#include "model/MediaItem.h"
#include "support/ServiceEndpoints.h"

#include <QByteArray>
#include <QList>

// Answers of the iTunes Search API as film catalogue items.
namespace quilldara::ITunesResponseParser {

// The feature films of "results" in their order (a result without "kind" counts as one); results without an
// integer "trackId" or a non-empty "trackName" are skipped. Never fails: a body that cannot be read gives an
// empty list. A title without its own page links to the home of `endpoints.appleTVWeb`.
QList<MediaItem> parseAppleMoviesResponse(const QByteArray &data, const ServiceEndpoints &endpoints = {});

} // namespace quilldara::ITunesResponseParser
