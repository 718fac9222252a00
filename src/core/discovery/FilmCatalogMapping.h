#pragma once

#include "model/ExternalWatchLink.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <optional>

// Rules the three film and TV catalogue parsers share.
namespace quilldara::FilmCatalogMapping {

// Synopses keep this many user-perceived characters.
constexpr qsizetype synopsisLength = 260;

// The year in the first four characters of a date text ("2001-07-20" gives 2001); none when the text is
// absent or those characters are not all decimal digits.
std::optional<qint64> leadingYear(const std::optional<QString> &date);

// The non-empty parts in order, joined with " · ".
QString joinSubtitle(const QStringList &parts);

// A watch link with a fresh random identifier.
ExternalWatchLink watchLink(const QString &providerName, const QUrl &url);

} // namespace quilldara::FilmCatalogMapping
