/*
 * Finds subtitle files beside a media file, guesses a language from a file name, picks a candidate
 * for a language preference and looks up the cue for a playback time. The functions keep no state
 * between calls, and only the companion search reads the file system. Where several entries would
 * fit, a fixed order decides: table order for language tokens, list order for candidates.
 */
#include "streams/SubtitleDiscovery.h"

#include "support/Text.h"
#include "support/Url.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>

namespace quilldara::SubtitleService {

namespace {

bool isSubtitleExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    return lower == u"srt" || lower == u"vtt" || lower == u"ass" || lower == u"ssa";
}

// "movie.en" belongs to "movie"; "movies" and "movie2" do not.
bool belongsToBaseName(const QString &stem, const QString &baseName)
{
    if (stem == baseName)
        return true;
    // Guarantees a character after the base name, which the stem.at() call below needs to stay in
    // range.
    if (stem.size() <= baseName.size() || !stem.startsWith(baseName))
        return false;
    const QChar next = stem.at(baseName.size());
    return next == u'.' || next == u'_' || next == u'-';
}

// Code-point order: QString's own operator< compares UTF-16 code units, which puts characters beyond
// the Basic Multilingual Plane before U+E000..U+FFFF.
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// Rows with fewer than six tokens are filled up with null pointers, which the lookup has to skip.
// Short tokens carry a dot on both sides, so ".en." matches "show.en.srt" but not "garden.srt".
struct LanguageTokens
{
    std::array<const char16_t *, 6> tokens;
    const char16_t *code;
};

// Walked in order: the first token found anywhere in the lower-cased name decides.
constexpr std::array<LanguageTokens, 10> languageTokenTable { {
    { { u"zh-hans", u"zh_cn", u"zh-cn", u".chs.", u".sc.", u"simplified" }, u"zh-hans" },
    { { u"zh-hant", u"zh_tw", u"zh-tw", u".cht.", u".tc.", u"traditional" }, u"zh-hant" },
    { { u".jpn.", u".ja.", u".jp.", u"japanese" }, u"ja" },
    { { u".kor.", u".ko.", u".kr.", u"korean" }, u"ko" },
    { { u".spa.", u".es.", u"spanish", u"espanol" }, u"es" },
    { { u".fra.", u".fre.", u".fr.", u"french" }, u"fr" },
    { { u".deu.", u".ger.", u".de.", u"german" }, u"de" },
    { { u".por.", u".pt.", u"portuguese" }, u"pt" },
    { { u".ita.", u".it.", u"italian" }, u"it" },
    { { u".eng.", u".en.", u"english" }, u"en" },
} };

} // namespace

QList<QUrl> discoverCompanionSubtitles(const QUrl &mediaFile)
{
    if (!mediaFile.isLocalFile())
        return {};
    const QString baseName = text::deletingPathExtension(url::lastPathComponent(mediaFile)).toLower();
    // With an empty base name, every stem starting with ".", "_" or "-" would count as a
    // companion.
    if (baseName.isEmpty())
        return {};
    const QString directory = url::deletingLastPathComponent(mediaFile).toLocalFile();
    // QDir takes an empty path as the current working directory, which would then be searched
    // instead.
    if (directory.isEmpty())
        return {};

    // Without QDir::Hidden, dot-files are left out. Only files: a folder named "x.srt" is no subtitle.
    const QDir dir(directory);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList kept;
    for (const QString &name : names) {
        if (isSubtitleExtension(text::pathExtension(name))
            && belongsToBaseName(text::deletingPathExtension(name).toLower(), baseName))
            kept.append(name);
    }
    // The listing is unsorted, so the order is made here. It compares the names in their original
    // case: "Show.srt" comes before "movie.srt".
    std::sort(kept.begin(), kept.end(), codePointLess);

    QList<QUrl> companions;
    companions.reserve(kept.size());
    for (const QString &name : kept)
        companions.append(QUrl::fromLocalFile(dir.filePath(name)));
    return companions;
}

// Table order counts, not the position in the name: "french.en.srt" gives "fr", because the French
// row comes before the English one. A name without a known token gives "en".
QString inferLanguageCode(const QString &fileName)
{
    const QString lower = fileName.toLower();
    for (const LanguageTokens &entry : languageTokenTable) {
        for (const char16_t *token : entry.tokens) {
            if (token && lower.contains(QStringView(token)))
                return QString::fromUtf16(entry.code);
        }
    }
    return QStringLiteral("en");
}

// Tries four steps, each over the whole list before the next: the exact home language, its base
// language or a variant of it, the exact fallback language, and finally the first candidate.
// Within a step the earliest candidate wins.
std::optional<RemoteSubtitleCandidate> selectBestCandidate(
    const QList<RemoteSubtitleCandidate> &candidates, const LanguagePreference &preference)
{
    if (candidates.isEmpty())
        return std::nullopt;
    const QString home = LanguagePreference::normalizeLanguageCode(preference.homeLanguageCode);
    const QString fallback = LanguagePreference::normalizeLanguageCode(preference.fallbackLanguageCode);

    // Kept parallel to the candidates, so an index found here is valid there too.
    QStringList codes;
    codes.reserve(candidates.size());
    for (const RemoteSubtitleCandidate &candidate : candidates)
        codes.append(LanguagePreference::normalizeLanguageCode(candidate.languageCode));

    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (codes.at(i) == home)
            return candidates.at(i);
    }
    // A regional or scripted home language still accepts its base language and its other variants.
    const QString base = home.section(u'-', 0, 0);
    // The dash keeps the match to whole subtags: for a home of "pt-br", "pt-pt" is accepted, while
    // a longer code that merely begins with "pt" is not.
    const QString basePrefix = base + u'-';
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (codes.at(i) == base || codes.at(i).startsWith(basePrefix))
            return candidates.at(i);
    }
    for (qsizetype i = 0; i < codes.size(); ++i) {
        if (codes.at(i) == fallback)
            return candidates.at(i);
    }
    return candidates.first();
}

// Binary search with both cue ends inclusive. For cues 0–2, 3–5 and 6–8, time 4 hits the middle
// cue at once; time 2.5 goes left to the first cue, lies past its end, and the range runs empty,
// giving none. Dropping the left half once the time is past a cue's end relies on no earlier cue
// lasting longer.
std::optional<SubtitleCue> activeCue(const QList<SubtitleCue> &cues, double time)
{
    // A NaN time compares false both ways and would otherwise "find" whichever cue is probed first.
    if (cues.isEmpty() || std::isnan(time))
        return std::nullopt;
    qsizetype low = 0;
    qsizetype high = cues.size() - 1;
    while (low <= high) {
        const qsizetype middle = (low + high) / 2;
        const SubtitleCue &cue = cues.at(middle);
        if (time < cue.startTime)
            high = middle - 1;
        else if (time > cue.endTime)
            low = middle + 1;
        else
            return cue;
    }
    return std::nullopt;
}

} // namespace quilldara::SubtitleService
