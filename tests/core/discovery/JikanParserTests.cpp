/*
 * Checks how parseJikanResponse turns an anime search reply into MediaItem values. Single-entry
 * tests build a QJsonObject, often from minimalEntry with overrides, and give it to mapOne, which
 * wraps it with answer, parses it and hands back the one item. Tests about dropped entries or
 * refused replies pass raw JSON to the parser themselves. The tests share no state, so their order
 * does not matter.
 */
#include "discovery/JikanResponseParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quilldara;
using quilldara::JikanResponseParser::parseJikanResponse;

namespace {

// The object with a "data" array is all the parser needs around the entries; pagination can be
// left out.
QByteArray answer(const QJsonArray &data)
{
    return QJsonDocument(QJsonObject { { "data", data } }).toJson(QJsonDocument::Compact);
}

// ASSERT macros need a void function, so a wrong count is recorded with EXPECT and nullopt is
// returned. Callers must assert the result before they dereference it.
std::optional<MediaItem> mapOne(const QJsonObject &entry, const ServiceEndpoints &endpoints = {})
{
    QList<MediaItem> items = parseJikanResponse(answer(QJsonArray { entry }), endpoints);
    EXPECT_EQ(items.size(), 1);
    if (items.size() != 1)
        return std::nullopt;
    return items.first();
}

// Holds just the two fields an entry needs to be kept. A key in extra that is already present
// replaces the value, since QJsonObject::insert overwrites.
QJsonObject minimalEntry(QJsonObject extra = {})
{
    QJsonObject entry { { "mal_id", 1 }, { "title", "Cowboy Bebop" } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

TEST(JikanParser, MapsAFullEntry)
{
    // The synopsis has outer blanks and tags on purpose: both must come through unchanged. Both
    // image sizes are given, so the test also shows that the large one wins.
    const QByteArray body = R"json({"pagination": {"items": {"count": 1}}, "data": [{
        "mal_id": 1,
        "url": "https://myanimelist.net/anime/1/Cowboy_Bebop",
        "images": {"jpg": {"image_url": "https://cdn.example/1.jpg", "large_image_url": "https://cdn.example/1l.jpg"}},
        "trailer": {"url": "https://www.youtube.com/watch?v=qig4KOK2R2g"},
        "title": "Cowboy Bebop",
        "title_english": "Cowboy Bebop: The Series",
        "title_japanese": "カウボーイビバップ",
        "synopsis": "  Crime is timeless. <b>Not</b> markup-cleaned.  ",
        "year": 1998, "score": 8.75, "episodes": 26,
        "studios": [{"mal_id": 14, "name": "Sunrise"}],
        "genres": [{"name": "Action"}, {"name": "Award Winning"}, {"name": "Sci-Fi"}]
    }]})json";
    const QList<MediaItem> items = parseJikanResponse(body);
    ASSERT_EQ(items.size(), 1);
    const MediaItem &item = items.first();

    EXPECT_EQ(item.id, "jikan-1");
    EXPECT_EQ(item.title, "Cowboy Bebop");
    EXPECT_EQ(item.englishTitle, QString("Cowboy Bebop: The Series"));
    EXPECT_EQ(item.nativeTitle, QString("カウボーイビバップ"));
    // The parts are English title, year, episode count and studio, joined with a middle dot. The
    // English title is there because it differs from the title.
    EXPECT_EQ(item.subtitle, "Cowboy Bebop: The Series · 1998 · 26 eps · Sunrise");
    EXPECT_EQ(item.synopsis, "  Crime is timeless. <b>Not</b> markup-cleaned.  ");
    EXPECT_EQ(item.primaryURL, QUrl("https://myanimelist.net/anime/1/Cowboy_Bebop"));
    EXPECT_EQ(item.artworkURL, QUrl("https://cdn.example/1l.jpg"));
    EXPECT_FALSE(item.bannerURL);
    EXPECT_EQ(item.trailerURL, QUrl("https://www.youtube.com/watch?v=qig4KOK2R2g"));
    EXPECT_EQ(item.year, 1998);
    EXPECT_EQ(item.rating, 8.75);
    EXPECT_EQ(item.episodeCount, 26);
    EXPECT_EQ(item.studio, QString("Sunrise"));
    EXPECT_EQ(item.genres, QStringList({ "Action", "Award Winning", "Sci-Fi" }));

    ASSERT_EQ(item.officialWatchURLs.size(), 1);
    EXPECT_EQ(item.officialWatchURLs[0].providerName, "MyAnimeList");
    EXPECT_EQ(item.officialWatchURLs[0].url, item.primaryURL);
    // Pins the shape of the id and not its value: upper-case hex without braces, whereas
    // QUuid::toString gives lower case with braces by default.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(item.officialWatchURLs[0].id).hasMatch());

    EXPECT_TRUE(item.fallbackURLs.isEmpty());
    EXPECT_FALSE(item.torrentURL);
    EXPECT_TRUE(item.subtitleURLs.isEmpty());
    EXPECT_EQ(item.format, MediaFormat::catalog);
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::catalogMetadata);
    EXPECT_EQ(item.category, MediaCategory::anime);
    EXPECT_EQ(item.sourceName, "MyAnimeList");
    EXPECT_FALSE(item.durationSeconds);
    EXPECT_EQ(item.detectedLanguage, QString("ja"));
    EXPECT_EQ(item.relevanceScore, 0.9);
    EXPECT_TRUE(item.isAnimation);
}

TEST(JikanParser, MinimalEntryGetsEveryFallback)
{
    // A local web address shows that the page link is built from the endpoints passed in: base,
    // then /anime/, then the id 30. Null fields and absent fields must end the same way, as
    // title_english and title_japanese do here.
    ServiceEndpoints endpoints;
    endpoints.myAnimeListWeb = QUrl("http://127.0.0.1:8125");
    const auto item
        = mapOne(QJsonObject { { "mal_id", 30 }, { "title", " Untrimmed " }, { "synopsis", QJsonValue::Null },
                     { "title_english", QJsonValue::Null }, { "score", QJsonValue::Null } },
            endpoints);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, " Untrimmed ");
    EXPECT_FALSE(item->englishTitle);
    EXPECT_FALSE(item->nativeTitle);
    // With no parts to join the subtitle is an empty string, with no stray separator.
    EXPECT_EQ(item->subtitle, "");
    EXPECT_EQ(item->synopsis, "Official anime entry from MyAnimeList.");
    EXPECT_EQ(item->primaryURL, QUrl("http://127.0.0.1:8125/anime/30"));
    EXPECT_FALSE(item->rating);
    EXPECT_FALSE(item->artworkURL);
    EXPECT_FALSE(item->trailerURL);
    EXPECT_FALSE(item->studio);
    EXPECT_TRUE(item->genres.isEmpty());
    ASSERT_EQ(item->officialWatchURLs.size(), 1);
    EXPECT_EQ(item->officialWatchURLs[0].url, item->primaryURL);
}

TEST(JikanParser, SynopsisIsTakenAsItIsAndCutToTwoHundredSixtyCharacters)
{
    // A flag is one character made of four code units.
    const QString flag = QString::fromUtf8("\U0001F1EF\U0001F1F5");
    struct Case
    {
        QJsonValue synopsis;
        QString expected;
    };
    // The fallback text replaces values that are not strings; an empty string is kept. 300 flags
    // are 1200 code units and must become 260 flags, or 1040 units. A cut at 260 code units would
    // leave 65 flags, and one at 260 code points 130. The last row sits exactly on the limit and
    // stays whole.
    const QList<Case> cases {
        { "", "" },
        { QJsonValue::Null, "Official anime entry from MyAnimeList." },
        { 5, "Official anime entry from MyAnimeList." },
        { flag.repeated(300), flag.repeated(260) },
        { flag.repeated(260), flag.repeated(260) },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "synopsis", c.synopsis } }));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->synopsis, c.expected);
    }
}

TEST(JikanParser, NumbersAndSubtitle)
{
    // A whole number is accepted in either spelling, so 1998.0 gives the year 1998, but the text
    // "26" is not converted to an episode count.
    auto item = mapOne(minimalEntry(
        { { "score", 8 }, { "year", 1998.0 }, { "episodes", "26" }, { "title_english", "Cowboy Bebop" } }));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->rating, 8.0);
    EXPECT_EQ(item->year, 1998);
    EXPECT_FALSE(item->episodeCount);
    // Equal to the title: left out.
    EXPECT_EQ(item->subtitle, "1998");

    // 1998.5 is dropped and not rounded. The English title differs from the title in case alone
    // and still appears, so the comparison is case-sensitive.
    item = mapOne(minimalEntry(
        { { "score", "8.1" }, { "year", 1998.5 }, { "episodes", 26 }, { "title_english", "COWBOY BEBOP" } }));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->rating);
    EXPECT_FALSE(item->year);
    EXPECT_EQ(item->subtitle, "COWBOY BEBOP · 26 eps");
}

TEST(JikanParser, GenresAndStudios)
{
    const auto named = [](QJsonValue name) { return QJsonObject { { "name", name } }; };
    struct Case
    {
        QJsonValue genres;
        QStringList expectedGenres;
        QJsonValue studios;
        std::optional<QString> expectedStudio;
    };
    // Names that are not strings are skipped before the limit of four applies: A, 1, B, C, D, E, F
    // gives A to D. An element that is not an object empties the whole list. For studios the first
    // entry decides, so a null name there is not replaced by "Bones".
    const QList<Case> cases {
        { QJsonArray { named("A"), named(1), named("B"), named("C"), named("D"), named("E"), named("F") },
            { "A", "B", "C", "D" }, QJsonArray { named("Sunrise"), named("Bones") }, QString("Sunrise") },
        { QJsonArray { named("A"), named("B"), named("C"), named("D") }, { "A", "B", "C", "D" }, QJsonArray {},
            std::nullopt },
        { QJsonArray { named("A"), QJsonValue::Null }, {}, QJsonArray { named(QJsonValue::Null), named("Bones") },
            std::nullopt },
        { QJsonArray { "Action" }, {}, QJsonArray { named("Sunrise"), "Bones" }, std::nullopt },
        { QJsonObject {}, {}, named("Sunrise"), std::nullopt },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "genres", c.genres }, { "studios", c.studios } }));
        ASSERT_TRUE(item);
        // A QJsonDocument holds an array or object at the top, so the value is wrapped in an array
        // to print it.
        EXPECT_EQ(item->genres, c.expectedGenres) << QJsonDocument(QJsonArray { c.genres }).toJson().toStdString();
        EXPECT_EQ(item->studio, c.expectedStudio) << QJsonDocument(QJsonArray { c.studios }).toJson().toStdString();
    }
}

TEST(JikanParser, ArtworkTakesTheFirstChosenStringOnly)
{
    struct Case
    {
        QJsonValue images;
        std::optional<QUrl> expected;
    };
    // The choice goes by type, not by whether the link is usable. A large_image_url of 3 is passed
    // over for image_url, but an empty string is chosen and then gives no artwork.
    const QList<Case> cases {
        { QJsonObject { { "jpg", QJsonObject { { "image_url", "https://c.example/s.jpg" } } } },
            QUrl("https://c.example/s.jpg") },
        { QJsonObject {
              { "jpg", QJsonObject { { "large_image_url", 3 }, { "image_url", "https://c.example/s.jpg" } } } },
            QUrl("https://c.example/s.jpg") },
        { QJsonObject {
              { "jpg", QJsonObject { { "large_image_url", "" }, { "image_url", "https://c.example/s.jpg" } } } },
            std::nullopt },
        { QJsonObject { { "webp", QJsonObject { { "image_url", "https://c.example/s.webp" } } } }, std::nullopt },
        { "https://c.example/s.jpg", std::nullopt },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "images", c.images } }));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->artworkURL, c.expected) << QJsonDocument(QJsonArray { c.images }).toJson().toStdString();
    }
}

TEST(JikanParser, LinksThatAreNotWebAddressesAreNeverTaken)
{
    // The large image is a string, so it is chosen first and then refused for its scheme; the
    // usable image_url beside it does not step in. The refused page link is replaced by the
    // address built from id 1.
    const auto item = mapOne(minimalEntry({
        { "url", "file:///etc/passwd" },
        { "images",
            QJsonObject { { "jpg",
                QJsonObject {
                    { "large_image_url", "javascript:alert(1)" }, { "image_url", "https://c.example/s.jpg" } } } } },
        { "trailer", QJsonObject { { "url", "javascript:alert(document.cookie)" } } },
    }));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->primaryURL, QUrl("https://myanimelist.net/anime/1"));
    EXPECT_FALSE(item->artworkURL);
    EXPECT_FALSE(item->trailerURL);
    ASSERT_EQ(item->officialWatchURLs.size(), 1);
    EXPECT_EQ(item->officialWatchURLs[0].url, QUrl("https://myanimelist.net/anime/1"));

    const auto relative
        = mapOne(minimalEntry({ { "url", "/anime/1" }, { "trailer", QJsonObject { { "url", "file:///x.mp4" } } } }));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->primaryURL, QUrl("https://myanimelist.net/anime/1"));
    EXPECT_FALSE(relative->trailerURL);
}

TEST(JikanParser, EntriesWithoutIdOrTitleAreSkipped)
{
    // A field of the wrong type counts as missing: "4" and 5.5 are not turned into ids. Entries on
    // both sides of the bad ones check that skipping does not end the loop or change the order.
    const QByteArray body = R"json({"data": [
        {"mal_id": 1, "title": "Before"},
        {"mal_id": 2, "title": null},
        {"mal_id": 3, "title": {"default": "Object title"}},
        {"title": "No id"},
        {"mal_id": "4", "title": "String id"},
        {"mal_id": 5.5, "title": "Fraction id"},
        {"mal_id": 6, "title": "After"}
    ]})json";
    QStringList ids;
    // Joining id and title lets one comparison cover count, order and content.
    for (const MediaItem &item : parseJikanResponse(body))
        ids.append(item.id + ":" + item.title);
    EXPECT_EQ(ids, QStringList({ "jikan-1:Before", "jikan-6:After" }));
}

TEST(JikanParser, UnreadableBodiesGiveNoItems)
{
    // Unlike an entry with a bad field, an element that is not an object voids the whole reply,
    // even the good entry before it. A body that cannot be read gives an empty list.
    const QList<QByteArray> bodies {
        "",
        "<html>rate limited</html>",
        R"json({"data": [)json",
        R"json([{"mal_id": 1, "title": "x"}])json",
        R"json({"status": 429})json",
        R"json({"data": {"mal_id": 1, "title": "x"}})json",
        R"json({"data": [{"mal_id": 1, "title": "x"}, null]})json",
        R"json({"data": [{"mal_id": 1, "title": "x"}, "y"]})json",
    };
    for (const QByteArray &body : bodies)
        EXPECT_TRUE(parseJikanResponse(body).isEmpty()) << body.toStdString();
}

} // namespace
