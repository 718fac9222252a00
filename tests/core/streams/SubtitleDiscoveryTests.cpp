/*
 * Checks how subtitles are found beside a local video, how a language is guessed from a file name,
 * how one remote candidate is chosen and which cue is showing at a given time. The disk tests fill
 * a temporary folder, ask the service for the companions of one video in it and compare the names
 * in the order they come back. The other tests are mostly tables of inputs passed to one static
 * call of the service. No state is shared between tests.
 */
#include "streams/SubtitleDiscovery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quilldara;

namespace {

// A folder of empty files (and sub-folders, for names ending in "/").
class MediaFolder
{
public:
    // Opening a file does not create folders, so a file inside a sub-folder needs that folder
    // listed before it.
    explicit MediaFolder(const QStringList &names)
    {
        for (const QString &name : names) {
            if (name.endsWith(u'/')) {
                QDir(m_dir.path()).mkpath(name);
                continue;
            }
            QFile file(m_dir.filePath(name));
            // ASSERT_TRUE returns from the function and cannot be used in a constructor, so a
            // failed open is only recorded here.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        }
    }

    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }

    // Names are kept in the order the service gives them, so comparing the list also checks the
    // sorting.
    QStringList companionNames(const QString &video) const
    {
        QStringList names;
        for (const QUrl &found : SubtitleService::discoverCompanionSubtitles(url(video))) {
            // Rebuilding the URL from the bare name shows that the companion lies directly in this
            // folder, so reducing it to a name loses nothing.
            EXPECT_EQ(found, url(found.fileName()));
            names.append(found.fileName());
        }
        return names;
    }

private:
    // The folder is deleted with this member, so a MediaFolder has to outlive the calls that look
    // into it.
    QTemporaryDir m_dir;
};

// One code fills the first three fields, so the id of a chosen candidate shows which entry was
// picked and how it was spelled.
RemoteSubtitleCandidate candidate(const QString &code)
{
    return RemoteSubtitleCandidate { code, code, code, QUrl(QStringLiteral("https://subs.example/") + code) };
}

} // namespace

TEST(SubtitleDiscovery, FindsCompanionsByBaseNameCaseInsensitively)
{
    const MediaFolder folder({ "Movie.mkv", "movie.srt", "Movie.en.srt", "Movie_forced.ass", "Movie-commentary.vtt",
        "Movie.FR.SSA", "Movies.srt", "Movie2.srt", "Movie.en.sub", "Movie.mp4", "Movie.avi", ".Movie.en.srt",
        "Other.srt", "Movie.de.srt/" });
    // "Movies" and "Movie2" run on without a separator, ".Movie.en.srt" does not begin with the
    // base name, and "Movie.de.srt" is a folder. The other names left out differ in base name or
    // extension.
    EXPECT_EQ(folder.companionNames("Movie.mkv"),
        QStringList({ "Movie-commentary.vtt", "Movie.FR.SSA", "Movie.en.srt", "Movie_forced.ass", "movie.srt" }));
}

TEST(SubtitleDiscovery, OrdersByCodePointsNotLocale)
{
    // Upper case before lower case; a character beyond the Basic Multilingual Plane after U+FF21.
    const MediaFolder folder({ "a.mkv", "a.en.srt", "A.fr.srt", "a.\U0001F600.srt", "a.\uFF21.srt", "a.B.srt" });
    // In UTF-16 the last name's special character begins with 0xD83D, which is below 0xFF21, so
    // comparing code units would swap the last two names.
    EXPECT_EQ(folder.companionNames("a.mkv"),
        QStringList({ "A.fr.srt", "a.B.srt", "a.en.srt", "a.\uFF21.srt", "a.\U0001F600.srt" }));
}

TEST(SubtitleDiscovery, BaseNameNeedsASeparatorAfterIt)
{
    const MediaFolder folder({ "show.mp4", "show.srt", "show_2.srt", "show-extra.ass", "shows.srt", "show2.vtt" });
    // The order follows the separators: "-" is 0x2D, "." is 0x2E and "_" is 0x5F.
    EXPECT_EQ(folder.companionNames("show.mp4"), QStringList({ "show-extra.ass", "show.srt", "show_2.srt" }));
}

TEST(SubtitleDiscovery, ProblemsGiveNoCompanions)
{
    const MediaFolder folder({ "movie.mkv", "movie.srt" });
    const QUrl missingFolder = QUrl::fromLocalFile(QStringLiteral("/nonexistent-quilldara-folder/movie.mkv"));
    const QUrl cases[] = {
        QUrl(QStringLiteral("https://example.com/movie.mkv")), // a web stream: the file system is not asked
        missingFolder,
        QUrl(QStringLiteral("file:")),
        QUrl(),
    };
    for (const QUrl &mediaFile : cases)
        EXPECT_TRUE(SubtitleService::discoverCompanionSubtitles(mediaFile).isEmpty())
            << mediaFile.toString().toStdString();
}

TEST(SubtitleDiscovery, InferLanguageCode)
{
    struct Case
    {
        const char *fileName;
        const char *code;
    };
    // Codes without a match, such as "ru", end in the default "en". In "english.fr.srt" both a
    // word and a dotted token could match, and "fr" has to win.
    const Case cases[] = {
        { "Movie.ZH-HANT.srt", "zh-hant" },
        { "Movie.chs.srt", "zh-hans" },
        { "movie.kr.srt", "ko" },
        { "movie.srt", "en" },
        { "movie.ja", "en" }, // a dotted token needs the dot after it
        { "movie.ja.srt", "ja" },
        { "Show/Subs/Episode 1.zh_CN.ass", "zh-hans" },
        { "movie.JPN.srt", "ja" },
        { "Japanese and English.srt", "ja" }, // earlier table entry wins
        { "english.fr.srt", "fr" },
        { "film.espanol.vtt", "es" },
        { "film.fre.srt", "fr" },
        { "film.ger.srt", "de" },
        { "film.pt.srt", "pt" },
        { "film.ita.srt", "it" },
        { "film.eng.srt", "en" },
        { "film.ru.srt", "en" },
        { "simplifiedness.srt", "zh-hans" }, // word tokens match inside longer words
        { "", "en" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(SubtitleService::inferLanguageCode(QString::fromUtf8(c.fileName)), QString::fromUtf8(c.code))
            << c.fileName;
}

TEST(SubtitleDiscovery, SelectBestCandidate)
{
    struct Case
    {
        const char *home;
        const char *fallback;
        QStringList codes;
        const char *expected;
    };
    // The rows follow the passes in order: exact home language, home base language, exact
    // fallback, first of the list. In the first row "english" becomes "en" and "jpn" becomes "ja",
    // so the later entry wins as the home language, and its id keeps the original spelling.
    const Case cases[] = {
        { "ja", "en", { "english", "jpn" }, "jpn" }, // codes are normalised before comparing
        { "ja", "en", { "fr", "en" }, "en" }, // fallback
        { "ja", "en", { "fr", "de" }, "fr" }, // first of the list
        { "zh-hant", "en", { "en", "zh-hans" }, "zh-hans" }, // base language before the fallback
        { "zh-hant", "en", { "en", "zh" }, "zh" },
        { "zh-hant", "en", { "zh-hans", "zh-TW" }, "zh-TW" }, // exact match before the base pass
        { "pt", "en-GB", { "de", "en" }, "en" },
        { "ja", "zh-hant", { "de", "zh" }, "de" }, // no base-language pass for the fallback
    };
    for (const Case &c : cases) {
        const LanguagePreference preference(QString::fromUtf8(c.home), QString::fromUtf8(c.fallback), true, false);
        QList<RemoteSubtitleCandidate> candidates;
        for (const QString &code : c.codes)
            candidates.append(candidate(code));
        const auto chosen = SubtitleService::selectBestCandidate(candidates, preference);
        ASSERT_TRUE(chosen.has_value()) << c.home;
        EXPECT_EQ(chosen->id, QString::fromUtf8(c.expected)) << c.home << " " << c.codes.join(u',').toStdString();
    }
    // Since the last pass takes whatever comes first, an empty list is the case that gives no
    // choice.
    EXPECT_FALSE(SubtitleService::selectBestCandidate({}, LanguagePreference("en", "en", true, false)).has_value());
}

TEST(SubtitleDiscovery, SelectionNormalisesStoredPreferenceCodes)
{
    // A preference read from its stored form keeps its codes as written.
    const LanguagePreference stored = LanguagePreference::fromJson(QJsonObject {
        { "homeLanguageCode", "JA_jp" },
        { "fallbackLanguageCode", "English" },
        { "autoSelectSubtitles", true },
        { "preferOriginalAudioWithHomeSubtitles", false },
    });
    // The three candidates tell the outcomes apart: "fr" would mean that neither code was
    // normalised, "en" that only the fallback was, and "ja" that "JA_jp" was understood.
    const auto chosen
        = SubtitleService::selectBestCandidate({ candidate("fr"), candidate("en"), candidate("ja") }, stored);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, "ja");
}

TEST(SubtitleDiscovery, ActiveCue)
{
    const QList<SubtitleCue> cues { { 1, 1.0, 2.0, "first" }, { 2, 3.0, 4.0, "second" } };
    struct Case
    {
        double time;
        int expectedId; // 0: none
    };
    // Both ends of a cue belong to it, so 1.0 and 2.0 each find the first one. NaN compares false
    // with every bound, and that must not be taken for a hit.
    const Case cases[] = {
        { 0.5, 0 },
        { 1.0, 1 },
        { 2.0, 1 },
        { 2.5, 0 },
        { 3.0, 2 },
        { 4.0, 2 },
        { 4.01, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { std::numeric_limits<double>::infinity(), 0 },
    };
    for (const Case &c : cases) {
        const auto cue = SubtitleService::activeCue(cues, c.time);
        EXPECT_EQ(cue ? cue->id : 0, c.expectedId) << c.time;
    }
    EXPECT_FALSE(SubtitleService::activeCue({}, 1.0).has_value());
}

TEST(SubtitleDiscovery, ActiveCueFindsEveryCueOfALongTrack)
{
    QList<SubtitleCue> cues;
    // Cue i covers 2i to 2i + 1 seconds, followed by a gap of one second. For i = 3 that is 6 to
    // 7, and the probe at 7.5 falls in the gap. Trying every index exposes a search that misses an
    // entry at either end.
    for (int i = 0; i < 1001; ++i)
        cues.append({ i + 1, i * 2.0, i * 2.0 + 1.0, QString::number(i) });
    for (int i = 0; i < 1001; ++i) {
        const auto atStart = SubtitleService::activeCue(cues, i * 2.0);
        const auto inGap = SubtitleService::activeCue(cues, i * 2.0 + 1.5);
        ASSERT_TRUE(atStart.has_value()) << i;
        EXPECT_EQ(atStart->id, i + 1);
        EXPECT_FALSE(inGap.has_value()) << i;
    }
}
