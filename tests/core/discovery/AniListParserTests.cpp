/*
 * Feeds JSON bodies to parseAniListResponse and checks the MediaItem values that come back. Most
 * tests build one entry with minimalEntry or by hand, wrap it with page and read the single result
 * through mapOne; tests about whole bodies pass raw JSON instead. Tables of cases pair an input
 * value with the expected field and print the input when a check fails. Together they fix which
 * faults drop a single field, which drop an entry or a whole list, and which empty the result.
 */
#include "discovery/AniListResponseParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace quilldara;
using quilldara::AniListResponseParser::parseAniListResponse;

namespace {

// Wraps the entries in the data, Page and media levels under which the parser looks for them.
QByteArray page(const QJsonArray &media)
{
    const QJsonObject body { { "data", QJsonObject { { "Page", QJsonObject { { "media", media } } } } } };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// The one item mapped from one entry (a test failure when there is not exactly one).
std::optional<MediaItem> mapOne(const QJsonObject &entry, const ServiceEndpoints &endpoints = {})
{
    QList<MediaItem> items = parseAniListResponse(page(QJsonArray { entry }), endpoints);
    // A function that returns a value cannot use ASSERT, so the failure is recorded here and
    // nullopt returned. Callers must assert the result before they read through it.
    EXPECT_EQ(items.size(), 1);
    if (items.size() != 1)
        return std::nullopt;
    return items.first();
}

// The id 7 is the source of the "/anime/7" addresses expected in later tests. A key in `extra`
// replaces the default value as a whole; nested objects are not merged.
QJsonObject minimalEntry(QJsonObject extra = {})
{
    QJsonObject entry { { "id", 7 }, { "title", QJsonObject { { "romaji", "Sora no Uta" } } } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

// Gathers the primary, artwork, banner, trailer and watch addresses so that one rule can be
// checked on them together. Absent optional ones are skipped; the fallback, torrent and subtitle
// addresses are not looked at.
QList<QUrl> allURLs(const MediaItem &item)
{
    QList<QUrl> urls { item.primaryURL };
    for (const auto &optionalURL : { item.artworkURL, item.bannerURL, item.trailerURL }) {
        if (optionalURL)
            urls.append(*optionalURL);
    }
    for (const ExternalWatchLink &link : item.officialWatchURLs)
        urls.append(link.url);
    return urls;
}

// The anchors demand the bare 36-character form. QUuid's default text, lower case in braces, would
// not match.
const QRegularExpression upperCaseUuid(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// The reference case with the usual fields filled in. The later tests each take one field from
// here and vary it.
TEST(AniListParser, MapsAFullEntry)
{
    const QByteArray body = R"json({"data":{"Page":{"media":[{
        "id": 101,
        "siteUrl": "https://anilist.co/anime/101/sora-no-uta",
        "title": {"romaji": " Sora no Uta ", "english": "Sky Song", "native": "空の歌"},
        "description": "<p>A choir of <i>clouds</i>.</p>",
        "seasonYear": 2021, "episodes": 12, "averageScore": 85,
        "genres": ["Music", "Drama"],
        "bannerImage": "https://img.example/banner.jpg",
        "coverImage": {"large": "https://img.example/large.jpg", "extraLarge": "https://img.example/xl.jpg"},
        "studios": {"nodes": [{"name": "Studio Kumo"}, {"name": "Second"}]},
        "trailer": {"id": "abc123", "site": "youtube"},
        "externalLinks": [{"site": "Crunchyroll", "url": "https://crunchyroll.example/sora", "type": "STREAMING"},
                          {"site": "Twitter", "url": "https://x.example/sora", "type": "SOCIAL"}]
    }]}}})json";
    const QList<MediaItem> items = parseAniListResponse(body);
    ASSERT_EQ(items.size(), 1);
    const MediaItem &item = items.first();

    EXPECT_EQ(item.id, "anilist-101");
    // The body has blanks around the romaji title; they are trimmed.
    EXPECT_EQ(item.title, "Sora no Uta");
    EXPECT_EQ(item.englishTitle, QString("Sky Song"));
    EXPECT_EQ(item.nativeTitle, QString("空の歌"));
    // The parts are the English title, year, episode count and first studio, joined by " · ". Here
    // the main title is the romaji one, so the English title is free to appear.
    EXPECT_EQ(item.subtitle, QString("Sky Song · 2021 · 12 eps · Studio Kumo"));
    // The blank before the full stop is expected: a tag leaves a blank in its place, here </i>,
    // and blanks at the ends are trimmed.
    EXPECT_EQ(item.synopsis, "A choir of clouds .");
    EXPECT_EQ(item.primaryURL, QUrl("https://anilist.co/anime/101/sora-no-uta"));
    // Both sizes are given, and extraLarge wins over large.
    EXPECT_EQ(item.artworkURL, QUrl("https://img.example/xl.jpg"));
    EXPECT_EQ(item.bannerURL, QUrl("https://img.example/banner.jpg"));
    EXPECT_EQ(item.trailerURL, QUrl("https://www.youtube.com/watch?v=abc123"));
    EXPECT_EQ(item.year, 2021);
    EXPECT_EQ(item.episodeCount, 12);
    // The score of 85 out of 100 becomes 8.5 out of ten. Binary floating point holds 8.5 exactly,
    // so plain equality works.
    EXPECT_EQ(item.rating, 8.5);
    EXPECT_EQ(item.studio, QString("Studio Kumo"));
    EXPECT_EQ(item.genres, QStringList({ "Music", "Drama" }));

    // Of the two external links only the STREAMING one is kept; the second item is the AniList
    // page, added at the end.
    ASSERT_EQ(item.officialWatchURLs.size(), 2);
    EXPECT_EQ(item.officialWatchURLs[0].providerName, "Crunchyroll");
    EXPECT_EQ(item.officialWatchURLs[0].url, QUrl("https://crunchyroll.example/sora"));
    EXPECT_EQ(item.officialWatchURLs[1].providerName, "AniList");
    EXPECT_EQ(item.officialWatchURLs[1].url, item.primaryURL);
    for (const ExternalWatchLink &link : item.officialWatchURLs)
        EXPECT_TRUE(upperCaseUuid.match(link.id).hasMatch()) << link.id.toStdString();
    // Each link has its own id, even within one item.
    EXPECT_NE(item.officialWatchURLs[0].id, item.officialWatchURLs[1].id);

    // A catalogue entry describes a title and offers nothing to play, so the playback fields stay
    // empty and the mode is catalogMetadata.
    EXPECT_TRUE(item.fallbackURLs.isEmpty());
    EXPECT_FALSE(item.torrentURL);
    EXPECT_TRUE(item.subtitleURLs.isEmpty());
    EXPECT_EQ(item.format, MediaFormat::catalog);
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::catalogMetadata);
    EXPECT_EQ(item.category, MediaCategory::anime);
    EXPECT_EQ(item.sourceName, "AniList Catalog");
    EXPECT_FALSE(item.durationSeconds);
    // The language and the relevance score have no counterpart in the body; the parser supplies
    // them.
    EXPECT_EQ(item.detectedLanguage, QString("ja"));
    EXPECT_EQ(item.relevanceScore, 0.95);
    EXPECT_TRUE(item.isAnimation);
}

TEST(AniListParser, EntryWithOnlyIdAndNullTitlesGetsEveryFallback)
{
    // Built by hand because minimalEntry would bring a romaji title. The title object itself must
    // be there, even with nothing but nulls in it, or the entry would be skipped.
    const auto item = mapOne(QJsonObject {
        { "id", 7 },
        { "title",
            QJsonObject {
                { "romaji", QJsonValue::Null }, { "english", QJsonValue::Null }, { "native", QJsonValue::Null } } },
        { "siteUrl", QJsonValue::Null },
        { "averageScore", QJsonValue::Null },
    });
    ASSERT_TRUE(item);
    // With no usable title the id stands in for it, which keeps the entry recognisable in a list.
    EXPECT_EQ(item->title, "Anime #7");
    EXPECT_FALSE(item->englishTitle);
    EXPECT_FALSE(item->nativeTitle);
    EXPECT_EQ(item->subtitle, "");
    EXPECT_EQ(item->synopsis, "Official anime catalog entry from AniList.");
    EXPECT_EQ(item->primaryURL, QUrl("https://anilist.co/anime/7"));
    EXPECT_FALSE(item->rating);
    EXPECT_FALSE(item->year);
    EXPECT_FALSE(item->episodeCount);
    EXPECT_FALSE(item->artworkURL);
    EXPECT_FALSE(item->bannerURL);
    EXPECT_FALSE(item->trailerURL);
    EXPECT_FALSE(item->studio);
    EXPECT_TRUE(item->genres.isEmpty());
    // The AniList page is added even when the entry has no external links, so there is still one
    // place to go.
    ASSERT_EQ(item->officialWatchURLs.size(), 1);
    EXPECT_EQ(item->officialWatchURLs[0].providerName, "AniList");
    EXPECT_EQ(item->officialWatchURLs[0].url, item->primaryURL);
}

TEST(AniListParser, PagesAndTrailersAreBuiltOnTheGivenHosts)
{
    // Other hosts replace the public ones, and only the paths "/anime/7" and "/watch?v=x1" are
    // added to them. The entry must have no siteUrl, since a valid one would be used as the
    // primary address.
    ServiceEndpoints endpoints;
    endpoints.aniListWeb = QUrl("http://127.0.0.1:8123");
    endpoints.youTubeWeb = QUrl("http://127.0.0.1:8124");
    const auto item
        = mapOne(minimalEntry({ { "trailer", QJsonObject { { "id", "x1" }, { "site", "youtube" } } } }), endpoints);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->primaryURL, QUrl("http://127.0.0.1:8123/anime/7"));
    EXPECT_EQ(item->trailerURL, QUrl("http://127.0.0.1:8124/watch?v=x1"));
}

TEST(AniListParser, TitleIsRomajiThenEnglishThenNative)
{
    // `titles` is the raw title object, and the other two fields are what the item should show for
    // it.
    struct Case
    {
        QJsonObject titles;
        QString title;
        QString subtitle;
    };
    // The first title that is a string wins and is then trimmed; the number 5 is passed over as if
    // absent. The subtitle repeats the English title only where it differs from the chosen one, so
    // it is empty when English itself was chosen.
    const QList<Case> cases {
        { { { "romaji", "Romaji" }, { "english", "English" }, { "native", "Native" } }, "Romaji", "English" },
        { { { "english", " English " }, { "native", "Native" } }, "English", "" },
        { { { "romaji", 5 }, { "native", "\n Native\t" } }, "Native", "" },
        // An empty romaji is still a romaji title.
        { { { "romaji", "   " }, { "english", "English" } }, "", "English" },
        // Equal to the title: left out; differing in letter case only: shown.
        { { { "romaji", "Same" }, { "english", "Same" } }, "Same", "" },
        { { { "romaji", "Same" }, { "english", "SAME" } }, "Same", "SAME" },
        // Canonically equivalent (precomposed and decomposed é) counts as equal.
        { { { "romaji", QString::fromUtf8("Caf\u00e9") }, { "english", QString::fromUtf8("Cafe\u0301") } },
            QString::fromUtf8("Caf\u00e9"), "" },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(QJsonObject { { "id", 1 }, { "title", c.titles } });
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, c.title) << QJsonDocument(c.titles).toJson().toStdString();
        EXPECT_EQ(item->subtitle, c.subtitle) << QJsonDocument(c.titles).toJson().toStdString();
    }
}

TEST(AniListParser, DescriptionLosesMarkupAndIsCutToTwoHundredSixtyCharacters)
{
    // "é" written as e + combining acute: one character, two code units.
    const QString accented = QString::fromUtf8("e\u0301");
    struct Case
    {
        QJsonValue description;
        QString synopsis;
    };
    // Tags become blanks, runs of white space shrink to one blank, and entities such as &amp; stay
    // as written. Text with nothing left after that, or a value that is not a string, gives the
    // standard sentence. The accented cases show that the cut counts characters: 300 of them are
    // 600 code units and 260 are 520, whereas a cut at 260 code units would leave only 130.
    // Exactly 260 is kept whole.
    const QList<Case> cases {
        { "<p>Hello<br>world</p>", "Hello world" },
        { "<p> </p><br/>  <i></i>", "Official anime catalog entry from AniList." },
        { "", "Official anime catalog entry from AniList." },
        { QJsonValue::Null, "Official anime catalog entry from AniList." },
        { 42, "Official anime catalog entry from AniList." },
        { "  one\n\n two\t\tthree  ", "one two three" },
        { "Tom &amp; Jerry", "Tom &amp; Jerry" },
        { accented.repeated(300), accented.repeated(260) },
        { accented.repeated(260), accented.repeated(260) },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "description", c.description } }));
        ASSERT_TRUE(item);
        // A JSON document holds only an object or an array at the top, so the value is wrapped in
        // an array for printing.
        EXPECT_EQ(item->synopsis, c.synopsis) << QJsonDocument(QJsonArray { c.description }).toJson().toStdString();
    }
}

TEST(AniListParser, NumbersMustBeIntegers)
{
    // JSON has one number type, so 2020.0 counts as the integer 2020.
    auto item = mapOne(minimalEntry({ { "seasonYear", 2020.0 }, { "episodes", 24 }, { "averageScore", 79 } }));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->year, 2020);
    EXPECT_EQ(item->episodeCount, 24);
    EXPECT_EQ(item->rating, 7.9);

    // Digits in a string are not converted and fractions are not rounded; each such field is left
    // absent while the entry itself survives.
    item = mapOne(minimalEntry({ { "seasonYear", "2020" }, { "episodes", 12.5 }, { "averageScore", 85.5 } }));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->year);
    EXPECT_FALSE(item->episodeCount);
    EXPECT_FALSE(item->rating);
}

TEST(AniListParser, GenresAreStrictStringsAndCutToFour)
{
    struct Case
    {
        QJsonValue genres;
        QStringList expected;
    };
    // A longer list keeps its first four in order. A single element that is not a string empties
    // the whole list, so the valid "A" beside null or 3 is lost too, and a bare string is not
    // taken as a list of one.
    const QList<Case> cases {
        { QJsonArray { "A", "B", "C", "D", "E", "F", "G" }, { "A", "B", "C", "D" } },
        { QJsonArray { "A", "B", "C", "D" }, { "A", "B", "C", "D" } },
        { QJsonArray { "A", QJsonValue::Null }, {} },
        { QJsonArray { "A", 3 }, {} },
        { "Action", {} },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "genres", c.genres } }));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->genres, c.expected) << QJsonDocument(QJsonArray { c.genres }).toJson().toStdString();
    }
}

TEST(AniListParser, StudioIsTheFirstMainStudioName)
{
    struct Case
    {
        QJsonValue studios;
        std::optional<QString> expected;
    };
    // Only the first node supplies the name: when its name is a number, the valid "B" after it is
    // not used. A null anywhere among the nodes discards them all, even behind a good first one,
    // and `studios` must be an object that holds the nodes, not the array itself.
    const QList<Case> cases {
        { QJsonObject {
              { "nodes", QJsonArray { QJsonObject { { "name", "Kumo" } }, QJsonObject { { "name", "B" } } } } },
            QString("Kumo") },
        { QJsonObject { { "nodes", QJsonArray {} } }, std::nullopt },
        { QJsonObject { { "nodes", QJsonArray { QJsonObject { { "name", 3 } }, QJsonObject { { "name", "B" } } } } },
            std::nullopt },
        { QJsonObject { { "nodes", QJsonArray { QJsonObject { { "name", "Kumo" } }, QJsonValue::Null } } },
            std::nullopt },
        { QJsonArray { QJsonObject { { "name", "Kumo" } } }, std::nullopt },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "studios", c.studios } }));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->studio, c.expected) << QJsonDocument(QJsonArray { c.studios }).toJson().toStdString();
    }
}

TEST(AniListParser, OnlyYouTubeTrailersInAnyLetterCase)
{
    struct Case
    {
        QJsonValue trailer;
        std::optional<QUrl> expected;
    };
    // The site is compared without regard to case, but the video id keeps its case, as "dQw4"
    // shows. A missing id or one that is a number gives no trailer, not an address with an empty
    // id.
    const QList<Case> cases {
        { QJsonObject { { "site", "YouTube" }, { "id", "dQw4" } }, QUrl("https://www.youtube.com/watch?v=dQw4") },
        { QJsonObject { { "site", "YOUTUBE" }, { "id", "dQw4" } }, QUrl("https://www.youtube.com/watch?v=dQw4") },
        { QJsonObject { { "site", "dailymotion" }, { "id", "dQw4" } }, std::nullopt },
        { QJsonObject { { "site", "youtube" } }, std::nullopt },
        { QJsonObject { { "site", "youtube" }, { "id", 5 } }, std::nullopt },
        { QJsonValue::Null, std::nullopt },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "trailer", c.trailer } }));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->trailerURL, c.expected) << QJsonDocument(QJsonArray { c.trailer }).toJson().toStdString();
    }
}

TEST(AniListParser, OfficialLinksAreStreamingLinksThenTheAniListPage)
{
    // The parameters are JSON values and not strings, so a case can pass null or a number for any
    // of them.
    const auto link = [](QJsonValue type, QJsonValue site, QJsonValue url) {
        return QJsonObject { { "type", type }, { "site", site }, { "url", url } };
    };
    struct Case
    {
        QJsonValue externalLinks;
        QStringList providers;
    };
    // In the first case seven links go in and two come out, followed by the AniList page. The type
    // is matched in any letter case, and a link with another type, a site that is not a string or
    // an unusable address is dropped on its own. This differs from an element that is not an
    // object, which costs the whole list.
    const QList<Case> cases {
        { QJsonArray { link("streaming", "Lower", "https://a.example/1"),
              link("STREAMING", "Upper", "https://b.example/2"), link("INFO", "Info", "https://c.example/3"),
              link(QJsonValue::Null, "NoType", "https://d.example/4"), link("STREAMING", 7, "https://e.example/5"),
              link("STREAMING", "NoUrl", QJsonValue::Null), link("STREAMING", "Bad", "") },
            { "Lower", "Upper", "AniList" } },
        // One element that is not an object makes the whole list absent.
        { QJsonArray { link("STREAMING", "Kept?", "https://a.example/1"), QJsonValue::Null }, { "AniList" } },
        { "https://a.example/1", { "AniList" } },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "externalLinks", c.externalLinks } }));
        ASSERT_TRUE(item);
        QStringList providers;
        // A set holds equal ids once, so the size check further down fails if two links share an
        // id.
        QSet<QString> ids;
        for (const ExternalWatchLink &watchLink : item->officialWatchURLs) {
            providers.append(watchLink.providerName);
            ids.insert(watchLink.id);
        }
        EXPECT_EQ(providers, c.providers);
        EXPECT_EQ(ids.size(), providers.size());
        // The page comes last whatever precedes it, and its address is built from the id 7 of
        // minimalEntry.
        EXPECT_EQ(item->officialWatchURLs.last().url, QUrl("https://anilist.co/anime/7"));
    }
}

TEST(AniListParser, ArtworkTakesTheFirstChosenStringOnly)
{
    struct Case
    {
        QJsonValue coverImage;
        std::optional<QUrl> expected;
    };
    // The choice falls before the address is parsed: null is not a string, so "large" is used, but
    // a string in extraLarge settles the choice. A cover that is a bare string and not an object
    // gives no artwork.
    const QList<Case> cases {
        { QJsonObject { { "extraLarge", "https://i.example/xl.jpg" }, { "large", "https://i.example/l.jpg" } },
            QUrl("https://i.example/xl.jpg") },
        { QJsonObject { { "extraLarge", QJsonValue::Null }, { "large", "https://i.example/l.jpg" } },
            QUrl("https://i.example/l.jpg") },
        // A chosen string that does not parse does not fall through to "large".
        { QJsonObject { { "extraLarge", "" }, { "large", "https://i.example/l.jpg" } }, std::nullopt },
        { "https://i.example/xl.jpg", std::nullopt },
    };
    for (const Case &c : cases) {
        const auto item = mapOne(minimalEntry({ { "coverImage", c.coverImage } }));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->artworkURL, c.expected) << QJsonDocument(QJsonArray { c.coverImage }).toJson().toStdString();
    }
}

// Script, file and relative addresses must not reach an item, whichever field they arrive in. Only
// the address is dropped; the entry that carries it stays.
TEST(AniListParser, LinksThatAreNotWebAddressesAreNeverTaken)
{
    // The json delimiter is needed here: the body contains a closing bracket followed by a quote,
    // which would end a plain raw string early.
    const QByteArray body = R"json({"data":{"Page":{"media":[{
        "id": 9,
        "siteUrl": "javascript:alert(1)",
        "title": {"romaji": "Unsafe"},
        "bannerImage": "file:///etc/passwd",
        "coverImage": {"extraLarge": "file:///home/user/cover.jpg", "large": "https://img.example/l.jpg"},
        "trailer": {"id": "x", "site": "youtube"},
        "externalLinks": [{"site": "Evil", "url": "javascript:alert(document.cookie)", "type": "STREAMING"},
                          {"site": "Local", "url": "file:///tmp/x.mp4", "type": "STREAMING"},
                          {"site": "Relative", "url": "/watch/9", "type": "STREAMING"}]
    }, {
        "id": 10, "siteUrl": "/anime/10", "title": {"romaji": "Relative page"}
    }]}}})json";
    const QList<MediaItem> items = parseAniListResponse(body);
    ASSERT_EQ(items.size(), 2);
    // The refused siteUrl is replaced by the page address built from the id, so the item still has
    // a primary address.
    EXPECT_EQ(items[0].primaryURL, QUrl("https://anilist.co/anime/9"));
    EXPECT_FALSE(items[0].bannerURL);
    // The file address in extraLarge was already chosen, so the valid "large" is not tried.
    EXPECT_FALSE(items[0].artworkURL);
    // The three external links are all refused, which leaves the AniList page alone.
    ASSERT_EQ(items[0].officialWatchURLs.size(), 1);
    EXPECT_EQ(items[0].officialWatchURLs[0].providerName, "AniList");
    EXPECT_EQ(items[1].primaryURL, QUrl("https://anilist.co/anime/10"));
    for (const MediaItem &item : items) {
        // Repeats the rule over all gathered addresses, including the trailer, which is built from
        // its id and has no check of its own in this test.
        for (const QUrl &url : allURLs(item))
            EXPECT_TRUE(url.scheme() == "https") << url.toString().toStdString();
    }
}

TEST(AniListParser, EntriesWithoutIdOrTitleObjectAreSkipped)
{
    // Three of the eight entries survive, in their original order. The id must be a whole number,
    // so "2" and 2.5 fail, while 5.0 passes and is written as 5. The title must be an object, so a
    // string or null fails. A bad entry is skipped alone and those after it are still read.
    const QByteArray body = R"json({"data":{"Page":{"media":[
        {"id": 1, "title": {"romaji": "First"}},
        {"title": {"romaji": "No id"}},
        {"id": "2", "title": {"romaji": "String id"}},
        {"id": 2.5, "title": {"romaji": "Fraction id"}},
        {"id": 3, "title": "Plain string title"},
        {"id": 4, "title": null},
        {"id": 5.0, "title": {"romaji": "Integral real id"}},
        {"id": 6, "title": {"romaji": "Last"}}
    ]}}})json";
    QStringList ids;
    for (const MediaItem &item : parseAniListResponse(body))
        ids.append(item.id + ":" + item.title);
    EXPECT_EQ(ids, QStringList({ "anilist-1:First", "anilist-5:Integral real id", "anilist-6:Last" }));
}

TEST(AniListParser, UnreadableBodiesGiveNoItems)
{
    // The first bodies are not complete JSON; the others parse but have the wrong shape at some
    // level, including "page" in lower case and a media object where an array belongs. Several
    // hold an entry with an id and a title object, so it is what surrounds that entry that makes
    // them fail. A null or a number among the entries empties the whole result, unlike an object
    // that merely lacks an id.
    const QList<QByteArray> bodies {
        "",
        "not json",
        R"json({"data":)json",
        "42",
        R"json([{"data":{"Page":{"media":[{"id":1,"title":{}}]}}}])json",
        "{}",
        R"json({"data":[]})json",
        R"json({"data":{"Page":null}})json",
        R"json({"data":{"page":{"media":[{"id":1,"title":{}}]}}})json",
        R"json({"data":{"Page":{"media":{"id":1,"title":{}}}}})json",
        R"json({"data":{"Page":{"media":[{"id":1,"title":{}}, null]}}})json",
        R"json({"data":{"Page":{"media":[{"id":1,"title":{}}, 3]}}})json",
    };
    for (const QByteArray &body : bodies)
        EXPECT_TRUE(parseAniListResponse(body).isEmpty()) << body.toStdString();
    // A well-formed page with no entries gives the same empty list, so a caller cannot tell it
    // from an unreadable body by the result.
    EXPECT_EQ(parseAniListResponse(R"json({"data":{"Page":{"media":[]}}})json").size(), 0);
}

} // namespace
