#pragma once

#include "model/MediaItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Items of RSS 2.0 and Atom documents, read in one streaming pass.
namespace quilldara::RSSFeedParser {

// One entity of a document's own may expand to at most this many characters.
constexpr qsizetype entityExpansionLimit = 1024;
// A document that declares entities of its own is read only when its references cannot expand past this.
constexpr qsizetype expandedTextBudget = 4 * 1024 * 1024;

// The playable items of `data` in document order, each named after `sourceName`. Never fails: a body that is
// empty, not XML or breaks off gives the items completed before the parser stopped. Element names are
// matched in any letter case with their prefix as written ("media:content"); attribute names as written.
// External entities are never resolved.
QList<MediaItem> parse(const QByteArray &data, const QString &sourceName);

} // namespace quilldara::RSSFeedParser
