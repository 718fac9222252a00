#pragma once

#include "model/MediaItem.h"
#include "support/ServiceEndpoints.h"

#include <QByteArray>
#include <QList>

// Answers of the Jikan anime search (MyAnimeList data) as catalogue items.
namespace quilldara::JikanResponseParser {

// The entries of "data" in their order; entries without an integer "mal_id" or a string "title" are skipped.
// Never fails: a body that cannot be read gives an empty list. Page fallbacks are built on
// `endpoints.myAnimeListWeb`.
QList<MediaItem> parseJikanResponse(const QByteArray &data, const ServiceEndpoints &endpoints = {});

} // namespace quilldara::JikanResponseParser
