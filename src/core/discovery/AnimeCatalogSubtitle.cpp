/*
 * Collects the facts that are present in a fixed order and joins them, so the separator stands
 * only between two parts.
 */
#include "discovery/AnimeCatalogSubtitle.h"

#include <QStringList>

namespace quilldara::AnimeCatalogSubtitle {

QString compose(const QString &title, const std::optional<QString> &englishTitle, std::optional<qint64> year,
    std::optional<qint64> episodeCount, const std::optional<QString> &studio)
{
    QStringList parts;
    // Comparing NFC forms keeps a composed and a decomposed "é" from showing one title twice; a
    // difference in letter case still counts.
    if (englishTitle
        && englishTitle->normalized(QString::NormalizationForm_C) != title.normalized(QString::NormalizationForm_C))
        parts.append(*englishTitle);
    if (year)
        parts.append(QString::number(*year));
    if (episodeCount)
        parts.append(QString::number(*episodeCount) + QStringLiteral(" eps"));
    if (studio)
        parts.append(*studio);
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace quilldara::AnimeCatalogSubtitle
