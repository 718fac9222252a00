#pragma once

#include "model/MediaItem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Requests to and answers of the film archive (advanced search and item metadata). Pure functions; every
// address is built on `archive`, the archive's origin.
namespace quilldara::InternetArchiveParser {

// Only A-Z a-z 0-9 . _ - and not a dot segment ("." or ".."): an identifier from an answer or a stored item
// goes into request paths, and must not be able to reshape them.
bool isSafeIdentifier(const QString &identifier);

// The advanced-search "q" value: "(query) AND mediatype:movies AND (collection:a OR ...)" and, with a year
// hint y, " AND year:[y-5 TO y+5]". Double quotes are removed from the query.
QString searchQuery(const QString &query, const QStringList &collections, std::optional<qint64> yearHint);
// "/advancedsearch.php" with q, the six "fl[]" fields, sort, rows, page and output, in that order.
QUrl searchURL(const QUrl &archive, const QString &query, const QStringList &collections,
    std::optional<qint64> yearHint, int limit);

QUrl metadataURL(const QUrl &archive, const QString &identifier);
QUrl torrentURL(const QUrl &archive, const QString &identifier);
QUrl coverURL(const QUrl &archive, const QString &identifier);
// The download address of one file; the name is percent-encoded as a path. Invalid when it cannot be formed.
QUrl fileURL(const QUrl &archive, const QString &identifier, const QString &fileName);

// The hits of a search answer as torrent items, in the archive's order. Never fails: a body that cannot be
// read gives an empty list; hits without a usable identifier are skipped. `collections` are the requested
// ones: they decide, before the title does, whether an item counts as animation.
QList<MediaItem> parseSearchResponse(const QByteArray &data, const QStringList &collections, const QUrl &archive);

// `fallbackItem` playing the entry's own files: its MP4/M4V files first, then MKV/WebM/MOV, with the entry's
// subtitle files and its torrent. None when the body cannot be read or lists no video file.
std::optional<MediaItem> resolvedItem(
    const QByteArray &data, const QString &identifier, const MediaItem &fallbackItem, const QUrl &archive);

} // namespace quilldara::InternetArchiveParser
