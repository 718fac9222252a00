/*
 * Stateless helpers that catalogue parsers call while mapping a single entry to an item.
 */
#include "discovery/FilmCatalogMapping.h"

#include "support/Json.h"
#include "support/Text.h"

#include <QUuid>

namespace quilldara::FilmCatalogMapping {

std::optional<qint64> leadingYear(const std::optional<QString> &date)
{
    if (!date)
        return std::nullopt;
    // A shorter text is accepted if it is all digits: "987" gives 987.
    const QString head = text::prefixCharacters(*date, 4);
    if (head.isEmpty())
        return std::nullopt;
    qint64 year = 0;
    for (const QChar c : head) {
        // The ASCII range shuts out digits of other scripts, which the subtraction below would
        // turn into wrong values.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // "2001" builds up as 2, 20, 200, 2001.
        year = year * 10 + (c.unicode() - u'0');
    }
    return year;
}

QString joinSubtitle(const QStringList &parts)
{
    QStringList present;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            present.append(part);
    }
    return present.join(QStringLiteral(" \u00B7 "));
}

ExternalWatchLink watchLink(const QString &providerName, const QUrl &url)
{
    return ExternalWatchLink { .id = json::uuidText(QUuid::createUuid()), .providerName = providerName, .url = url };
}

} // namespace quilldara::FilmCatalogMapping
