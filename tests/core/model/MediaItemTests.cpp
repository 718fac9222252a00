/*
 * Tests the media item record: how it fills in its format, which stream addresses it offers, how
 * it compares and hashes, and how it travels through JSON. Two builders supply most tests, one
 * item with its optional fields left out and one with them all set, and tests change copies of
 * these. The tests of lenient and strict reading both start from the full item's JSON, replace or
 * remove one member with withMember(), and decode the result, so a row's outcome depends on that
 * member alone.
 */
#include "ModelTestSupport.h"
#include "model/MediaItem.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace quilldara;
using modeltest::withMember;

namespace {

QUrl u(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

// Leaves out the optional fields, and format as well, which the constructor must then detect as
// mp4 from the address. Designated initialisers have to follow the order in which the fields are
// declared, so a new one can't be slotted in anywhere.
MediaItem minimalItem()
{
    return MediaItem({
        .id = QStringLiteral("item-1"),
        .title = QStringLiteral("Night Train"),
        .subtitle = QStringLiteral("Short film"),
        .synopsis = QStringLiteral("A train, a night."),
        .primaryURL = u("https://films.example/night-train.mp4"),
        .fallbackURLs = {},
        .subtitleURLs = {},
        .officialWatchURLs = {},
        .playbackMode = MediaPlaybackMode::directStream,
        .category = MediaCategory::shortFilm,
        .sourceName = QStringLiteral("Open Films"),
        .genres = {},
        .relevanceScore = 1.25,
        .isAnimation = false,
    });
}

// Sets all 27 stored fields, so a field dropped by writing, reading, comparing or hashing shows up
// as a difference. The synopsis has quotes, a line break and a slash, and the native title is
// Japanese, which puts JSON escaping and UTF-8 to work. The format is given because the primary
// address has no extension to detect it from.
MediaItem fullItem()
{
    return MediaItem({
        .id = QStringLiteral("anilist-21"),
        .title = QStringLiteral("Wandering Stars"),
        .englishTitle = QStringLiteral("Wandering Stars (English)"),
        .nativeTitle = QStringLiteral("さまよう星"),
        .subtitle = QStringLiteral("2019 · 12 episodes"),
        .synopsis = QStringLiteral("Two \"friends\" and a comet.\nSecond line / slash."),
        .primaryURL = u("https://anilist.example/anime/21"),
        .fallbackURLs = { u("https://mirror.example/a.mkv"), u("https://mirror2.example/b.mp4?x=1&y=%20") },
        .torrentURL = u("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Stars"),
        .subtitleURLs = { RemoteSubtitleCandidate { QStringLiteral("sub-en"), QStringLiteral("en"),
            QStringLiteral("English"), u("https://subs.example/en.vtt") } },
        .artworkURL = u("https://img.example/poster.jpg"),
        .bannerURL = u("https://img.example/banner.jpg"),
        .trailerURL = u("https://www.youtube.example/watch?v=abc"),
        .officialWatchURLs = { ExternalWatchLink { QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
            QStringLiteral("Stream Co"), u("https://stream.example/stars") } },
        .format = MediaFormat::catalog,
        .playbackMode = MediaPlaybackMode::catalogMetadata,
        .category = MediaCategory::anime,
        .sourceName = QStringLiteral("AniList"),
        .year = 2019,
        .rating = 8.4,
        .episodeCount = 12,
        .studio = QStringLiteral("Studio Comet"),
        .genres = { QStringLiteral("Drama"), QStringLiteral("Sci-Fi") },
        .durationSeconds = 1440.5,
        .detectedLanguage = QStringLiteral("ja"),
        .relevanceScore = 97.125,
        .isAnimation = true,
    });
}

// Goes through compact text and the parser rather than handing over the QJsonObject directly, so
// escaping and number formatting are tested along with the mapping.
MediaItem roundTrip(const MediaItem &item)
{
    return MediaItem::fromJson(json::parseObject(json::compact(item.toJson())));
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

TEST(MediaEnumerations, CategoryAndPlaybackModeStoredValues)
{
    const QList<MediaCategory> categories = MediaCategory::allCases();
    QStringList raw;
    for (const MediaCategory category : categories)
        raw << category.rawValue();
    // The stored values are words such as "Short Film" and differ from the enumerator names, which
    // are refused on reading. They appear in saved JSON, so changing one would make existing data
    // fail to read.
    EXPECT_EQ(
        raw, (QStringList { "Animation", "Anime", "Cinema", "Short Film", "Documentary", "Audio", "Direct Stream" }));
    for (const MediaCategory category : categories)
        EXPECT_EQ(MediaCategory::fromRawValue(category.rawValue()), category);
    EXPECT_EQ(MediaCategory::fromRawValue(QStringLiteral("animation")), std::nullopt);
    EXPECT_EQ(MediaCategory::fromRawValue(QStringLiteral("shortFilm")), std::nullopt);

    EXPECT_EQ(MediaPlaybackMode(MediaPlaybackMode::directStream).rawValue(), QStringLiteral("directStream"));
    EXPECT_EQ(MediaPlaybackMode(MediaPlaybackMode::catalogMetadata).rawValue(), QStringLiteral("catalogMetadata"));
    EXPECT_EQ(MediaPlaybackMode::fromRawValue(QStringLiteral("catalogMetadata")), MediaPlaybackMode::catalogMetadata);
    EXPECT_EQ(MediaPlaybackMode::fromRawValue(QStringLiteral("DirectStream")), std::nullopt);
}

TEST(MediaItem, FormatIsDetectedFromThePrimaryUrlOnlyWhenNotGiven)
{
    const auto withPrimary = [](const QUrl &primary, std::optional<MediaFormat> format) {
        return MediaItem({
            .id = QStringLiteral("x"),
            .title = QString(),
            .subtitle = QString(),
            .synopsis = QString(),
            .primaryURL = primary,
            .fallbackURLs = {},
            .subtitleURLs = {},
            .officialWatchURLs = {},
            .format = format,
            .playbackMode = MediaPlaybackMode::directStream,
            .category = MediaCategory::cinema,
            .sourceName = QString(),
            .genres = {},
            .relevanceScore = 0,
            .isAnimation = false,
        });
    };
    EXPECT_EQ(withPrimary(u("https://e.example/Film.MKV"), std::nullopt).format, MediaFormat::mkv);
    EXPECT_EQ(withPrimary(u("magnet:?xt=urn:btih:abc&dn=a.mp4"), std::nullopt).format, MediaFormat::magnet);
    EXPECT_EQ(withPrimary(QUrl::fromLocalFile(QStringLiteral("/home/u/My Film.webm")), std::nullopt).format,
        MediaFormat::webm);
    // A given format is kept even when the address plainly says mp4, which lets a catalog entry
    // carry any link.
    EXPECT_EQ(withPrimary(u("https://e.example/a.mp4"), MediaFormat::catalog).format, MediaFormat::catalog);
    EXPECT_EQ(minimalItem().format, MediaFormat::mp4);
}

TEST(MediaItem, OnlyDirectStreamItemsAreDirectlyPlayable)
{
    // Playability follows the playback mode alone. Even torrent, catalog and unknown items count
    // as directly playable in directStream mode, and even mp4 does not in catalogMetadata mode.
    for (const MediaFormat format : MediaFormat::allCases()) {
        SCOPED_TRACE(format.rawValue().toStdString());
        MediaItem item = minimalItem();
        item.format = format;
        EXPECT_TRUE(item.isDirectlyPlayable());
        item.playbackMode = MediaPlaybackMode::catalogMetadata;
        EXPECT_FALSE(item.isDirectlyPlayable());
    }
}

TEST(MediaItem, CandidateStreamUrlsStartWithThePrimaryAndSkipRepeats)
{
    const QUrl p = u("https://e.example/p.mp4");
    const QUrl a = u("https://mirror.example/a.mp4");
    const QUrl b = u("https://mirror.example/b.torrent");
    struct Case
    {
        const char *name;
        QList<QUrl> fallbacks;
        std::optional<QUrl> torrent;
        QList<QUrl> expected;
    };
    // In the first row the fallbacks are a, p, a, b and the torrent is b. The list starts with p,
    // takes a, skips p and the second a, takes b, and then skips the torrent because b is already
    // there, giving p, a, b. Order is that of first appearance, with the torrent added last.
    const Case cases[] = {
        { "repeats and torrent among fallbacks", { a, p, a, b }, b, { p, a, b } },
        { "repeats without torrent", { a, p, a, b }, std::nullopt, { p, a, b } },
        { "nothing but the primary", {}, std::nullopt, { p } },
        { "torrent goes last", { a }, b, { p, a, b } },
        { "torrent equal to the primary", {}, p, { p } },
        // No normalisation: a trailing slash or a letter case makes another URL.
        { "no normalisation", { u("https://e.example/p.mp4/"), u("https://e.example/P.mp4") }, std::nullopt,
            { p, u("https://e.example/p.mp4/"), u("https://e.example/P.mp4") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaItem item = minimalItem();
        item.primaryURL = p;
        item.fallbackURLs = c.fallbacks;
        item.torrentURL = c.torrent;
        EXPECT_EQ(item.allCandidateStreamURLs(), c.expected);
    }
}

TEST(MediaItem, EqualityCoversEveryFieldAndAgreesWithTheHash)
{
    const MediaItem base = fullItem();
    EXPECT_EQ(base, fullItem());
    EXPECT_EQ(qHash(base), qHash(fullItem()));

    using Change = std::function<void(MediaItem &)>;
    // Each entry changes one field of a full item, and the 27 entries match the 27 stored keys. A
    // new field needs an entry of its own, or nothing here notices when comparison or hash leaves
    // it out. Swapping the two fallbacks shows that order counts, and the trailing space in the
    // studio name shows that text is not trimmed.
    const std::pair<const char *, Change> changes[] = {
        { "id", [](MediaItem &i) { i.id += 'x'; } },
        { "title", [](MediaItem &i) { i.title += 'x'; } },
        { "englishTitle", [](MediaItem &i) { i.englishTitle.reset(); } },
        { "nativeTitle", [](MediaItem &i) { i.nativeTitle = QStringLiteral("other"); } },
        { "subtitle", [](MediaItem &i) { i.subtitle += 'x'; } },
        { "synopsis", [](MediaItem &i) { i.synopsis += 'x'; } },
        { "primaryURL", [](MediaItem &i) { i.primaryURL = u("https://anilist.example/anime/22"); } },
        { "fallbackURLs order", [](MediaItem &i) { std::swap(i.fallbackURLs[0], i.fallbackURLs[1]); } },
        { "torrentURL", [](MediaItem &i) { i.torrentURL.reset(); } },
        { "subtitleURLs", [](MediaItem &i) { i.subtitleURLs[0].label = QStringLiteral("English (CC)"); } },
        { "artworkURL", [](MediaItem &i) { i.artworkURL = u("https://img.example/other.jpg"); } },
        { "bannerURL", [](MediaItem &i) { i.bannerURL.reset(); } },
        { "trailerURL", [](MediaItem &i) { i.trailerURL = u("https://www.youtube.example/watch?v=abd"); } },
        { "officialWatchURLs", [](MediaItem &i) { i.officialWatchURLs[0].url = u("https://stream.example/x"); } },
        { "format", [](MediaItem &i) { i.format = MediaFormat::unknown; } },
        { "playbackMode", [](MediaItem &i) { i.playbackMode = MediaPlaybackMode::directStream; } },
        { "category", [](MediaItem &i) { i.category = MediaCategory::animation; } },
        { "sourceName", [](MediaItem &i) { i.sourceName += 'x'; } },
        { "year", [](MediaItem &i) { i.year = 2020; } },
        { "rating", [](MediaItem &i) { i.rating = 8.5; } },
        { "episodeCount", [](MediaItem &i) { i.episodeCount.reset(); } },
        { "studio", [](MediaItem &i) { i.studio = QStringLiteral("Studio Comet "); } },
        { "genres", [](MediaItem &i) { i.genres.append(QStringLiteral("Space")); } },
        { "durationSeconds", [](MediaItem &i) { i.durationSeconds = 1440.0; } },
        { "detectedLanguage", [](MediaItem &i) { i.detectedLanguage = QStringLiteral("en"); } },
        { "relevanceScore", [](MediaItem &i) { i.relevanceScore = 97.0; } },
        { "isAnimation", [](MediaItem &i) { i.isAnimation = false; } },
    };
    QSet<MediaItem> distinct { base };
    for (const auto &[field, change] : changes) {
        SCOPED_TRACE(field);
        MediaItem changed = base;
        change(changed);
        EXPECT_NE(changed, base);
        EXPECT_NE(qHash(changed), qHash(base)); // the hash covers the field too
        // Only the "id" row may touch the identifier, so the other 26 rows compare items that
        // share an id and must still differ. Equality is therefore not a matter of the id alone.
        EXPECT_EQ(changed.id == base.id, std::string(field) != "id");
        distinct.insert(changed);
    }
    // 27 changed items plus the base make 28 entries, which also shows that the changed items
    // differ from one another and not just from the base.
    EXPECT_EQ(distinct.size(), qsizetype(std::size(changes)) + 1);

    // Reals compare numerically.
    MediaItem zero = base, negativeZero = base;
    // 0.0 and -0.0 compare equal but have different bits, so a hash built on the raw bits would
    // break the rule that equal items hash alike and could let both into one QSet.
    zero.relevanceScore = 0.0;
    negativeZero.relevanceScore = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(qHash(zero), qHash(negativeZero));
}

TEST(MediaItemJson, ItemWithoutOptionalsWritesFifteenKeysAndReadsBackEqual)
{
    const MediaItem item = minimalItem();
    const QJsonObject json = item.toJson();
    // Absent optionals leave no key at all, not a null. The format was never given, yet it is
    // among the 15 keys because the constructor filled it in.
    EXPECT_EQ(sortedKeys(json),
        (QStringList { "category", "fallbackURLs", "format", "genres", "id", "isAnimation", "officialWatchURLs",
            "playbackMode", "primaryURL", "relevanceScore", "sourceName", "subtitle", "subtitleURLs", "synopsis",
            "title" }));
    EXPECT_EQ(json.value("format"), QJsonValue("mp4"));
    EXPECT_EQ(json.value("category"), QJsonValue("Short Film"));
    // An empty list is written out as [], since reading treats the key as required and refuses an
    // item without it.
    EXPECT_EQ(json.value("fallbackURLs"), QJsonValue(QJsonArray()));
    EXPECT_EQ(roundTrip(item), item);
}

TEST(MediaItemJson, FullItemWritesAllKeysAndReadsBackEqual)
{
    const MediaItem item = fullItem();
    const QJsonObject json = item.toJson();
    // These are the 15 keys of the minimal item plus the 12 optional ones; a field left out of
    // toJson() changes this count.
    EXPECT_EQ(json.size(), 27);
    EXPECT_EQ(json.value("primaryURL"), QJsonValue("https://anilist.example/anime/21"));
    EXPECT_EQ(json.value("year"), QJsonValue(2019));
    EXPECT_EQ(json.value("playbackMode"), QJsonValue("catalogMetadata"));
    EXPECT_EQ(json.value("subtitleURLs").toArray().at(0).toObject().keys(),
        (QStringList { "id", "label", "languageCode", "url" }));
    EXPECT_EQ(json.value("officialWatchURLs").toArray().at(0).toObject().keys(),
        (QStringList { "id", "providerName", "url" }));
    EXPECT_EQ(roundTrip(item), item);

    // A local file is stored as its file URL.
    MediaItem local = minimalItem();
    local.primaryURL = QUrl::fromLocalFile(QStringLiteral("/home/u/My Film.mkv"));
    // The space is written as %20, and the round trip must turn the text back into a QUrl equal to
    // the one fromLocalFile() made.
    EXPECT_EQ(local.toJson().value("primaryURL"), QJsonValue("file:///home/u/My%20Film.mkv"));
    EXPECT_EQ(roundTrip(local), local);
}

TEST(MediaItemJson, NonFiniteRealsNeverBlockTheWrite)
{
    MediaItem item = fullItem();
    // JSON has no form for NaN or infinity. An optional value that is not finite is therefore
    // dropped, while relevanceScore, whose key is required and may not be null, is written as 0 so
    // the item can still be read.
    item.rating = std::numeric_limits<double>::quiet_NaN();
    item.durationSeconds = std::numeric_limits<double>::infinity();
    item.relevanceScore = std::numeric_limits<double>::quiet_NaN();
    const QJsonObject json = item.toJson();
    EXPECT_FALSE(json.contains("rating"));
    EXPECT_FALSE(json.contains("durationSeconds"));
    EXPECT_EQ(json.value("relevanceScore"), QJsonValue(0.0));
    // The item read back differs from the written one by design, so it is checked against fixed
    // values and not against item.
    const MediaItem read = roundTrip(item);
    EXPECT_EQ(read.rating, std::nullopt);
    EXPECT_EQ(read.durationSeconds, std::nullopt);
    EXPECT_EQ(read.relevanceScore, 0.0);
}

TEST(MediaItemJson, ReadingAcceptsWhatTheStoredFormAllows)
{
    const QJsonObject base = fullItem().toJson();
    struct Case
    {
        const char *key;
        const char *raw; // nullptr: key removed
        // Runs on the decoded item; each check looks at the changed field, except the last row's,
        // which compares the whole item.
        std::function<void(const MediaItem &)> check;
    };
    // For an optional field, null and a missing key both mean no value. Integers are judged by
    // value, not by spelling: 5.0 reads as 5 and 1e2 as 100. Whole numbers also serve as reals,
    // and an unknown key must leave the item equal to fullItem().
    const Case cases[] = {
        { "year", "null", [](const MediaItem &i) { EXPECT_EQ(i.year, std::nullopt); } },
        { "year", "5.0", [](const MediaItem &i) { EXPECT_EQ(i.year, 5); } },
        { "year", "1e2", [](const MediaItem &i) { EXPECT_EQ(i.year, 100); } },
        { "episodeCount", nullptr, [](const MediaItem &i) { EXPECT_EQ(i.episodeCount, std::nullopt); } },
        { "torrentURL", "null", [](const MediaItem &i) { EXPECT_EQ(i.torrentURL, std::nullopt); } },
        { "studio", "null", [](const MediaItem &i) { EXPECT_EQ(i.studio, std::nullopt); } },
        { "relevanceScore", "3", [](const MediaItem &i) { EXPECT_EQ(i.relevanceScore, 3.0); } },
        { "rating", "7", [](const MediaItem &i) { EXPECT_EQ(i.rating, 7.0); } },
        { "primaryURL", "\"https:\\/\\/e.example\\/escaped.mkv\"",
            [](const MediaItem &i) { EXPECT_EQ(i.primaryURL, u("https://e.example/escaped.mkv")); } },
        // The stored format is kept, never detected again.
        { "format", "\"torrent\"", [](const MediaItem &i) { EXPECT_EQ(i.format, MediaFormat::torrent); } },
        { "someFutureKey", "{\"a\": [1, 2]}", [](const MediaItem &i) { EXPECT_EQ(i, fullItem()); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.raw ? c.raw : "(missing)"));
        // The replacement is given as raw JSON text because a ready-made QJsonValue could not tell
        // 1e2 from 100 or hold an escaped slash.
        const QByteArray text = withMember(base, QString::fromLatin1(c.key), c.raw);
        try {
            c.check(MediaItem::fromJson(json::parseObject(text)));
        } catch (const DecodingError &error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(MediaItemJson, AnyMalformedMemberFailsTheWholeItem)
{
    const QJsonObject base = fullItem().toJson();
    struct Case
    {
        const char *key;
        const char *raw; // nullptr: key removed
    };
    // Each row spoils one member of a valid item. Optional fields are strict too: only null or a
    // missing key means no value, so an empty artworkURL or a year in quotes fails instead of
    // being ignored. 1e300 is a whole number but lies far beyond an integer's range. A list is not
    // trimmed to its good entries, so one bad fallback address fails the item.
    const Case cases[] = {
        // Required keys, including empty lists and the score.
        { "id", nullptr },
        { "title", nullptr },
        { "subtitle", nullptr },
        { "synopsis", nullptr },
        { "primaryURL", nullptr },
        { "fallbackURLs", nullptr },
        { "subtitleURLs", nullptr },
        { "officialWatchURLs", nullptr },
        { "format", nullptr },
        { "playbackMode", nullptr },
        { "category", nullptr },
        { "sourceName", nullptr },
        { "genres", nullptr },
        { "relevanceScore", nullptr },
        { "isAnimation", nullptr },
        // A required key may not be null.
        { "title", "null" },
        { "genres", "null" },
        { "relevanceScore", "null" },
        // Integers hold no fraction.
        { "year", "5.5" },
        { "episodeCount", "12.25" },
        { "year", "1e300" },
        // Enumerations take exactly their stored values.
        { "category", "\"animation\"" },
        { "category", "\"shortFilm\"" },
        { "format", "\"MKV\"" },
        { "format", "\"m4v\"" },
        { "playbackMode", "\"DirectStream\"" },
        // URLs must parse.
        { "primaryURL", "\"\"" },
        { "primaryURL", "\"http://[::1\"" },
        { "fallbackURLs", "[\"https://ok.example/a.mp4\", \"http://[::1\"]" },
        { "fallbackURLs", "[\"\"]" },
        { "artworkURL", "\"\"" },
        { "subtitleURLs", "[{\"id\":\"s\",\"languageCode\":\"en\",\"label\":\"English\",\"url\":\"\"}]" },
        // Nested records need all their keys.
        { "subtitleURLs", "[{\"id\":\"s\",\"languageCode\":\"en\",\"url\":\"https://s.example/a.srt\"}]" },
        { "officialWatchURLs", "[{\"id\":\"w\",\"url\":\"https://w.example\"}]" },
        // Wrong JSON types.
        { "title", "5" },
        { "englishTitle", "[]" },
        { "isAnimation", "\"true\"" },
        { "isAnimation", "1" },
        { "relevanceScore", "\"1.5\"" },
        { "rating", "true" },
        { "year", "\"2019\"" },
        { "durationSeconds", "{}" },
        { "fallbackURLs", "\"https://e.example/a.mp4\"" },
        { "fallbackURLs", "[5]" },
        { "genres", "[\"Drama\", 1]" },
        { "genres", "\"Drama\"" },
        { "subtitleURLs", "[5]" },
        { "officialWatchURLs", "[null]" },
        { "primaryURL", "{}" },
        { "format", "0" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.raw ? c.raw : "(missing)"));
        // Parsed outside the expectation, so that only the item's reading can give the error.
        const QJsonObject object = json::parseObject(withMember(base, QString::fromLatin1(c.key), c.raw));
        EXPECT_THROW(MediaItem::fromJson(object), DecodingError);
    }
    // The array wraps a complete, valid object, which must not be unwrapped: only an object at the
    // top level is an item.
    for (const QJsonValue &notAnObject : { QJsonValue(), QJsonValue("item"), QJsonValue(QJsonArray { base }) }) {
        EXPECT_THROW(MediaItem::fromJson(notAnObject), DecodingError);
    }
}
