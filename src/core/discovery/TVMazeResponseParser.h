#pragma once

#include "model/MediaItem.h"
#include "support/ServiceEndpoints.h"

#include <QByteArray>
#include <QList>

// Answers of the TVMaze show search as TV catalogue items.
namespace quilldara::TVMazeResponseParser {

// The "show" of each entry in order; shows without an integer "id" or a non-empty "name" are skipped. Never
// fails: a body that cannot be read gives an empty list. A show without a usable page of its own links to its
// page on `endpoints.tvMazeWeb`.
QList<MediaItem> parseTVMazeResponse(const QByteArray &data, const ServiceEndpoints &endpoints = {});

} // namespace quilldara::TVMazeResponseParser
