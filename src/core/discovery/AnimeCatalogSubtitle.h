#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The one-line subtitle of an anime catalogue card, shared by both catalogue parsers.
namespace quilldara::AnimeCatalogSubtitle {

// "English title · year · N eps · studio", leaving out what is absent; the English title only when it
// differs from `title` (canonically equivalent texts count as equal). Nothing present gives "".
QString compose(const QString &title, const std::optional<QString> &englishTitle, std::optional<qint64> year,
    std::optional<qint64> episodeCount, const std::optional<QString> &studio);

} // namespace quilldara::AnimeCatalogSubtitle
