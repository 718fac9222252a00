#include "discovery/LocalLLMClient.h"

#include "model/LanguagePreference.h"
#include "support/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace quilldara {

namespace {

// All matched as substrings of the lower-cased query.
constexpr std::array animationKeywords { u"anime", u"animation", u"cartoon", u"animated", u"short", u"blender",
    u"fleischer", u"ghibli", u"pixar", u"disney", u"stop motion" };
constexpr std::array liveActionWords { u"documentary", u"live action", u"noir", u"western", u"sci-fi film" };

struct LanguageWord
{
    const char16_t *word;
    const char16_t *code;
};
// Tested in this order, the words of one language together: the first hit decides.
constexpr std::array languageWords { LanguageWord { u"japanese", u"ja" }, LanguageWord { u"jp sub", u"ja" },
    LanguageWord { u"chinese", u"zh-hans" }, LanguageWord { u"mandarin", u"zh-hans" },
    LanguageWord { u"korean", u"ko" }, LanguageWord { u"spanish", u"es" }, LanguageWord { u"french", u"fr" } };

// Matched as whole tokens.
constexpr std::array stopWords { u"play", u"find", u"search", u"watch", u"movie", u"film", u"with", u"subtitles",
    u"subs", u"please", u"me", u"a", u"the" };

template<typename Words> bool containsAny(const QString &text, const Words &words)
{
    return std::any_of(
        std::begin(words), std::end(words), [&](const char16_t *word) { return text.contains(QStringView(word)); });
}

bool isStopWord(const QString &token)
{
    return std::any_of(stopWords.begin(), stopWords.end(), [&](const char16_t *word) { return token == word; });
}

std::optional<qint64> yearHint(const QString &lowered)
{
    // A free-standing year from 1910 to 2029; digits glued to letters ("1990s") do not count.
    const QRegularExpression year(
        QStringLiteral("\\b(19[1-9][0-9]|20[0-2][0-9])\\b"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = year.match(lowered);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

QString preferredLanguage(const QString &lowered, const QString &homeLanguage)
{
    for (const LanguageWord &entry : languageWords) {
        if (lowered.contains(QStringView(entry.word)))
            return QString::fromUtf16(entry.code);
    }
    return LanguagePreference::normalizeLanguageCode(homeLanguage);
}

// Plain code-point order (QString compares UTF-16 units, which puts U+10000 and up before U+E000).
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

SmartSearchIntent LocalLLMClient::deterministicIntent(const QString &query, const QString &homeLanguage)
{
    const QString lowered = query.toLower();

    // Without any of these words a query counts as animation-focused; an animation keyword wins.
    const bool animationFocus = containsAny(lowered, animationKeywords) || !containsAny(lowered, liveActionWords);

    QStringList kept;
    for (const QString &token : text::splitOnNonAlphanumerics(lowered)) {
        if (text::characterCount(token) > 1 && !isStopWord(token))
            kept.append(token);
    }

    QStringList keywords = kept;
    keywords.removeDuplicates();
    std::sort(keywords.begin(), keywords.end(), codePointLess);

    return SmartSearchIntent {
        .originalQuery = query,
        .cleanedQuery = kept.isEmpty() ? query : kept.join(u' '),
        .animationFocus = animationFocus,
        .preferredLanguage = preferredLanguage(lowered, homeLanguage),
        .yearHint = yearHint(lowered),
        .expandedKeywords = keywords,
        .usedLLM = false,
        .reasoningNote = QStringLiteral("Local fast parser"),
    };
}

} // namespace quilldara
