#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace quilldara {

// The structured form of a search request: what to search for, whether animation is wanted, in which
// language, from which year. Compared field by field; never stored.
struct SmartSearchIntent
{
    QString originalQuery; // as the caller passed it
    QString cleanedQuery; // the search text without filler words and punctuation
    bool animationFocus = true;
    QString preferredLanguage; // a code as LanguagePreference::normalizeLanguageCode gives them
    std::optional<qint64> yearHint;
    QStringList expandedKeywords;
    bool usedLLM = false; // true only when a language-model server produced the intent
    std::optional<QString> reasoningNote;

    bool operator==(const SmartSearchIntent &) const = default;
};

} // namespace quilldara
