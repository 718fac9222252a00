/*
 * Checks the keyword parser behind LocalLLMClient::deterministicIntent, which derives a search
 * intent from the query text and a home language without a server. Tables of queries cover the
 * cleaned text and keywords, then animation focus, year and language each on their own. The first
 * table goes through expectIntent, which compares every field; the later ones read a single field
 * so that a row shows one rule.
 */
#include "discovery/LocalLLMClient.h"

#include <gtest/gtest.h>
#include <optional>

using namespace quilldara;

namespace {

// Holds the fields that vary between queries. usedLLM and reasoningNote are the same for each row,
// so expectIntent checks them against constants.
struct Case
{
    QString query;
    QString cleanedQuery;
    bool animationFocus;
    QString preferredLanguage;
    std::optional<qint64> yearHint;
    QStringList expandedKeywords;
};

// The home language of every case below, normalised.
const QString home = QStringLiteral("EN_gb");
// Case and region are dropped: "EN_gb" becomes "en". Rows without a language word expect this
// value.
const QString homeNormalised = QStringLiteral("en");

// The checks sit in a helper, so a failure would point at the same line for each row; the trace
// adds the query.
void expectIntent(const Case &c)
{
    SCOPED_TRACE("query: \"" + c.query.toStdString() + '"');
    const SmartSearchIntent intent = LocalLLMClient::deterministicIntent(c.query, home);
    EXPECT_EQ(intent.originalQuery, c.query);
    EXPECT_EQ(intent.cleanedQuery, c.cleanedQuery);
    EXPECT_EQ(intent.animationFocus, c.animationFocus);
    EXPECT_EQ(intent.preferredLanguage, c.preferredLanguage);
    EXPECT_EQ(intent.yearHint, c.yearHint);
    EXPECT_EQ(intent.expandedKeywords, c.expandedKeywords);
    EXPECT_FALSE(intent.usedLLM);
    EXPECT_EQ(intent.reasoningNote, QStringLiteral("Local fast parser"));
}

// Decodes UTF-8, which the rows with combining marks, CJK and full-width letters depend on.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(KeywordParser, TokensCleanedQueryAndKeywords)
{
    // The cleaned query keeps word order and repeats, while the keywords are sorted and unique:
    // "cat cat video" stays as it is but gives cat and video. Hyphens split tokens, and tokens of
    // one character are dropped. Focus is true unless a live-action word such as "film" turns it
    // off, which is why "sci-fi" and "sci-fi film" differ.
    const QList<Case> cases {
        { s("anime 1941 Japanese"), s("anime 1941 japanese"), true, s("ja"), 1941,
            { s("1941"), s("anime"), s("japanese") } },
        { s("noir detective film"), s("noir detective"), false, homeNormalised, std::nullopt,
            { s("detective"), s("noir") } },
        // Nothing survives: the query as typed.
        { s("play the movie"), s("play the movie"), true, homeNormalised, std::nullopt, {} },
        { s("Play THE Movie!"), s("Play THE Movie!"), true, homeNormalised, std::nullopt, {} },
        { s("x"), s("x"), true, homeNormalised, std::nullopt, {} },
        { s("猫"), s("猫"), true, homeNormalised, std::nullopt, {} },
        { s(""), s(""), true, homeNormalised, std::nullopt, {} },
        { s("cat cat video"), s("cat cat video"), true, homeNormalised, std::nullopt, { s("cat"), s("video") } },
        { s("Find me a Western, please!! (with subs)"), s("western"), false, homeNormalised, std::nullopt,
            { s("western") } },
        { s("sci-fi film"), s("sci fi"), false, homeNormalised, std::nullopt, { s("fi"), s("sci") } },
        { s("sci-fi"), s("sci fi"), true, homeNormalised, std::nullopt, { s("fi"), s("sci") } },
        // Letters with combining marks stay in one token; "é" alone is one character and goes.
        { s("cafe\u0301 é noir"), s("cafe\u0301 noir"), false, homeNormalised, std::nullopt,
            { s("cafe\u0301"), s("noir") } },
        // Code-point order: U+FF4x before U+1D4xx (UTF-16 order would reverse them), digits before letters.
        { s("𝒶𝒷 ｆｕｌｌ 42 b2"), s("𝒶𝒷 ｆｕｌｌ 42 b2"), true, homeNormalised, std::nullopt,
            { s("42"), s("b2"), s("ｆｕｌｌ"), s("𝒶𝒷") } },
    };
    for (const Case &c : cases)
        expectIntent(c);
}

TEST(KeywordParser, AnimationKeywordsWinAndMatchInsideWords)
{
    struct Focus
    {
        const char *query;
        bool animationFocus;
    };
    // "pixar western" has a word from each side and animation wins. "southwestern" is false
    // because "western" matches inside it. "live-action" with a hyphen does not match "live
    // action", so it gets the default of true, as does "thriller", where nothing matches.
    const QList<Focus> cases {
        { "pixar western", true },
        { "Stop Motion documentary", true },
        { "shortcut", true },
        { "southwestern", false },
        { "LIVE ACTION remake", false },
        { "live-action remake", true },
        { "ghibli", true },
        { "thriller", true },
    };
    for (const Focus &c : cases)
        EXPECT_EQ(LocalLLMClient::deterministicIntent(s(c.query), home).animationFocus, c.animationFocus) << c.query;
}

TEST(KeywordParser, YearHintIsAFreeStandingYearFrom1910To2029)
{
    struct Year
    {
        const char *query;
        std::optional<qint64> year;
    };
    // Both limits are included. A letter or digit touching the number rules it out, also a
    // non-ASCII letter as in "é1990", but brackets and hyphens do not. The leftmost number that
    // passes wins: "1990s or 1985" skips 1990 and gives 1985.
    const QList<Year> cases {
        { "1909", std::nullopt },
        { "2030", std::nullopt },
        { "1910", 1910 },
        { "2029", 2029 },
        { "films of the 1990s", std::nullopt },
        { "s1990", std::nullopt },
        { "é1990", std::nullopt },
        { "19901", std::nullopt },
        { "between 1950 and 1960", 1950 },
        { "1990s or 1985", 1985 },
        { "(1968)", 1968 },
        { "tokyo-1964", 1964 },
    };
    for (const Year &c : cases)
        EXPECT_EQ(LocalLLMClient::deterministicIntent(s(c.query), home).yearHint, c.year) << c.query;
}

TEST(KeywordParser, FirstLanguageRowDecidesElseHomeLanguage)
{
    struct Language
    {
        const char *query;
        const char *homeLanguage;
        const char *expected;
    };
    // The order of the parser's rows decides, not the order of words: "korean and japanese" gives
    // ja. "japan" matches no row, so the home language is used and "pt-BR" becomes "pt". Chinese
    // keeps its script, so zh_TW gives zh-hant, and an empty home language gives en.
    const QList<Language> cases {
        { "korean and japanese dramas", "en", "ja" },
        { "show with jp subs", "en", "ja" },
        { "Mandarin comedy", "en", "zh-hans" },
        { "chinese opera", "en", "zh-hans" },
        { "korean thriller", "en", "ko" },
        { "spanish and french", "en", "es" },
        { "FRENCH new wave", "en", "fr" },
        { "japan", "pt-BR", "pt" },
        { "drama", "zh_TW", "zh-hant" },
        { "drama", "", "en" },
    };
    for (const Language &c : cases)
        EXPECT_EQ(LocalLLMClient::deterministicIntent(s(c.query), s(c.homeLanguage)).preferredLanguage, s(c.expected))
            << c.query;
}

TEST(KeywordParser, IntentsCompareFieldByField)
{
    // Two separate calls must give equal intents, so the result depends on the arguments alone.
    const SmartSearchIntent a = LocalLLMClient::deterministicIntent(s("ghibli 1988"), home);
    EXPECT_EQ(a, LocalLLMClient::deterministicIntent(s("ghibli 1988"), home));
    SmartSearchIntent b = a;
    b.reasoningNote.reset();
    EXPECT_NE(a, b);
    // Starting again from a leaves usedLLM as the single difference.
    b = a;
    b.usedLLM = true;
    EXPECT_NE(a, b);
}

} // namespace
