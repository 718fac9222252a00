#pragma once

#include "model/MediaItem.h"
#include "support/ServiceEndpoints.h"

#include <QByteArray>
#include <QList>

// Answers of the IMDb suggestion endpoint as film and TV catalogue items.
namespace quilldara::IMDbResponseParser {

// The titles of "d" in their order. Skipped: entries whose text "id" does not begin with "tt" (people, for
// instance), entries without a non-empty "l", and ids that form no title page on `endpoints.imdbWeb` (one with
// "/", "?" or "#" would leave its path segment). Never fails: a body that cannot be read gives an empty list.
QList<MediaItem> parseIMDbSuggestionResponse(const QByteArray &data, const ServiceEndpoints &endpoints = {});

} // namespace quilldara::IMDbResponseParser
