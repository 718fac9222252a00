/*
 * Feeds JSON answers to parseAppleMoviesResponse and checks the media items that come back,
 * without any network. Most tests name just the members they care about: single() puts them on a
 * minimal result, wraps that as a body, parses it and hands back the one item. Tests about dropped
 * results or unreadable bodies call the parser directly, since they expect several items or none.
 * No state is shared between tests. Expected texts are written out in full, so separators, default
 * wording and link rules are all pinned.
 */
#include "FilmCatalogTestSupport.h"
#include "discovery/ITunesResponseParser.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::filmtest;
using ITunesResponseParser::parseAppleMoviesResponse;

namespace {

// Leaves out the "resultCount" member that the full sample has, so tests built on this also show
// that the parser works without it.
QByteArray body(const QJsonArray &results)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("results"), results } }).toJson();
}

// The smallest result that becomes an item, with `extra` members added or replaced.
QJsonObject result(qint64 trackId, const QJsonObject &extra = {})
{
    // Both members are required: a result without a whole-number id or a non-empty title gives no
    // item.
    QJsonObject object { { QStringLiteral("trackId"), trackId },
        { QStringLiteral("trackName"), QStringLiteral("Film") } };
    // insert() replaces the value of a key that is already there, so a case can spoil a default:
    // result(5, ...) with trackId "5" carries the text and not the number.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// Use this for input that should give exactly one item. A result that may be dropped has to be
// checked through the parsed list instead.
MediaItem single(const QJsonObject &extra, const ServiceEndpoints &endpoints = {})
{
    return onlyItem(parseAppleMoviesResponse(body({ result(1, extra) }), endpoints));
}

TEST(ITunesResponseParser, MapsAFullResult)
{
    // Raw text rather than QJsonObject, so numbers and escapes are read as they would be from an
    // answer. It has both descriptions and a page address with a query, to show which text wins
    // and that the query survives.
    const QByteArray data = R"({"resultCount": 1, "results": [{
        "wrapperType": "track", "kind": "feature-movie", "trackId": 1563421,
        "trackName": "Spirited Away", "artistName": "Studio Ghibli",
        "artworkUrl100": "https://is1.example/image/thumb/ab/100x100bb.jpg",
        "previewUrl": "https://video.example/preview.m4v",
        "trackViewUrl": "https://itunes.example/us/movie/spirited-away/id1563421?uo=4",
        "primaryGenreName": "Anime", "releaseDate": "2001-07-20T07:00:00Z", "trackTimeMillis": 5400000,
        "longDescription": "A girl wanders into a world of spirits.", "shortDescription": "Short."}]})";
    const ServiceEndpoints endpoints;
    const QList<MediaItem> items = parseAppleMoviesResponse(data, endpoints);
    // Must stop the test here, because items[0] on an empty list is out of range.
    ASSERT_EQ(items.size(), 1);
    const MediaItem &item = items[0];

    const QUrl page(QStringLiteral("https://itunes.example/us/movie/spirited-away/id1563421?uo=4"));
    EXPECT_EQ(item.id, QStringLiteral("apple-movie-1563421"));
    EXPECT_EQ(item.title, QStringLiteral("Spirited Away"));
    EXPECT_EQ(item.englishTitle, std::nullopt);
    EXPECT_EQ(item.nativeTitle, std::nullopt);
    // Year, genre and artist in that order; the year is the start of the release date.
    EXPECT_EQ(item.subtitle, QStringLiteral("2001 · Anime · Studio Ghibli"));
    EXPECT_EQ(item.synopsis, QStringLiteral("A girl wanders into a world of spirits."));
    EXPECT_EQ(item.primaryURL, page);
    EXPECT_TRUE(item.fallbackURLs.isEmpty());
    EXPECT_TRUE(item.subtitleURLs.isEmpty());
    EXPECT_EQ(item.torrentURL, std::nullopt);
    EXPECT_EQ(item.bannerURL, std::nullopt);
    // The size part of the address is swapped, 100x100bb for 600x600bb, and the rest is kept.
    EXPECT_EQ(item.artworkURL, QUrl(QStringLiteral("https://is1.example/image/thumb/ab/600x600bb.jpg")));
    EXPECT_EQ(item.trailerURL, QUrl(QStringLiteral("https://video.example/preview.m4v")));
    ASSERT_EQ(item.officialWatchURLs.size(), 1);
    EXPECT_EQ(item.officialWatchURLs[0].providerName, QStringLiteral("Apple TV"));
    // The page serves twice, as the primary address and as the one official link.
    EXPECT_EQ(item.officialWatchURLs[0].url, page);
    expectFreshLinkIds(item);
    EXPECT_EQ(item.format, MediaFormat::catalog);
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::catalogMetadata);
    // "Anime" counts as an animation genre, so category and flag both follow from
    // primaryGenreName.
    EXPECT_EQ(item.category, MediaCategory::animation);
    EXPECT_TRUE(item.isAnimation);
    EXPECT_EQ(item.sourceName, QStringLiteral("Apple Movies"));
    EXPECT_EQ(item.year, 2001);
    EXPECT_EQ(item.rating, std::nullopt);
    EXPECT_EQ(item.episodeCount, std::nullopt);
    EXPECT_EQ(item.studio, QStringLiteral("Studio Ghibli"));
    EXPECT_EQ(item.genres, QStringList { QStringLiteral("Anime") });
    // Milliseconds become seconds: 5400000 / 1000 = 5400.
    EXPECT_EQ(item.durationSeconds, 5400.0);
    EXPECT_EQ(item.detectedLanguage, QStringLiteral("en"));
    EXPECT_DOUBLE_EQ(item.relevanceScore, 0.88);

    // A new identifier for every link on every parse.
    EXPECT_NE(parseAppleMoviesResponse(data, endpoints)[0].officialWatchURLs[0].id, item.officialWatchURLs[0].id);
}

TEST(ITunesResponseParser, KeepsFeatureFilmsWithIdAndTitleInOrder)
{
    // Ids follow the position in the list unless a case replaces trackId, so the expected ids name
    // the surviving rows. 7.0 is a whole number and passes, 6.5 does not. The kind is compared
    // with its case, so "Feature-Movie" is dropped.
    const QJsonArray results {
        result(1), // no "kind"
        result(2, { { QStringLiteral("kind"), QStringLiteral("song") } }),
        result(3, { { QStringLiteral("kind"), QStringLiteral("feature-movie") } }),
        result(4, { { QStringLiteral("kind"), 7 } }), // a kind that is not text is no filter
        result(5, { { QStringLiteral("trackId"), QStringLiteral("5") } }),
        result(6, { { QStringLiteral("trackId"), 6.5 } }),
        result(7, { { QStringLiteral("trackId"), 7.0 } }),
        result(8, { { QStringLiteral("trackName"), QString() } }),
        result(9, { { QStringLiteral("trackName"), QJsonValue::Null } }),
        result(10, { { QStringLiteral("trackId"), true } }),
        result(11, { { QStringLiteral("kind"), QStringLiteral("Feature-Movie") } }),
        result(12),
    };
    // Comparing whole lists checks the order as well as the selection.
    EXPECT_EQ(ids(parseAppleMoviesResponse(body(results))),
        (QStringList { QStringLiteral("apple-movie-1"), QStringLiteral("apple-movie-3"),
            QStringLiteral("apple-movie-4"), QStringLiteral("apple-movie-7"), QStringLiteral("apple-movie-12") }));
}

TEST(ITunesResponseParser, UnreadableBodiesGiveNothing)
{
    // Each body fails at a different depth: no text, no JSON, cut-off JSON, a wrong top level, no
    // results, results that are not a list, and a list with a wrong element. The answer is an
    // empty list each time, not an error.
    const QList<QByteArray> bodies {
        "",
        "not json",
        R"({"results": [)",
        "[]",
        "{}",
        R"({"results": {"trackId": 1, "trackName": "A"}})",
        // One element that is not an object spoils the list.
        R"({"results": [{"trackId": 1, "trackName": "A"}, 3]})",
        R"("text")",
    };
    for (const QByteArray &data : bodies)
        EXPECT_TRUE(parseAppleMoviesResponse(data).isEmpty()) << data.toStdString();
}

TEST(ITunesResponseParser, GenreDecidesAnimation)
{
    struct Case
    {
        // A QJsonValue, so that a case can hold text, a value of the wrong type, or Undefined for
        // a member that is absent.
        QJsonValue genre;
        QString expectedGenre;
        bool animation;
    };
    // Matching ignores case, but the genre shown keeps its own spelling. A missing genre and a
    // numeric one both become "Cinema", which is not animation.
    const QList<Case> cases {
        { QStringLiteral("Animation"), QStringLiteral("Animation"), true },
        { QStringLiteral("KIDS & FAMILY"), QStringLiteral("KIDS & FAMILY"), true },
        { QStringLiteral("Family"), QStringLiteral("Family"), true },
        { QStringLiteral("Drama"), QStringLiteral("Drama"), false },
        { QJsonValue::Undefined, QStringLiteral("Cinema"), false },
        { 12, QStringLiteral("Cinema"), false },
    };
    for (const Case &c : cases) {
        // A fixed date gives the subtitle a known first part, so the whole text can be compared
        // below.
        QJsonObject extra { { QStringLiteral("releaseDate"), QStringLiteral("1999-01-01") } };
        if (!c.genre.isUndefined())
            extra.insert(QStringLiteral("primaryGenreName"), c.genre);
        const MediaItem item = single(extra);
        SCOPED_TRACE(c.expectedGenre.toStdString());
        EXPECT_EQ(item.isAnimation, c.animation);
        // Category and isAnimation must agree, since both come from the same decision.
        EXPECT_EQ(item.category, c.animation ? MediaCategory::animation : MediaCategory::cinema);
        EXPECT_EQ(item.genres, QStringList { c.expectedGenre });
        EXPECT_EQ(item.subtitle, QStringLiteral("1999 · ") + c.expectedGenre);
    }
}

TEST(ITunesResponseParser, YearSubtitleAndDuration)
{
    struct Case
    {
        QJsonObject extra;
        std::optional<qint64> year;
        QString subtitle;
    };
    const QString genre = QStringLiteral("primaryGenreName");
    const QString date = QStringLiteral("releaseDate");
    const QString artist = QStringLiteral("artistName");
    // A missing part goes together with its separator, so genre and artist alone give "Drama ·
    // Maker". The year needs four leading digits in a text: "2023" is enough, while "19x7-01-01"
    // and the number 1987 give none.
    const QList<Case> cases {
        { { { genre, QStringLiteral("Drama") }, { date, QStringLiteral("1987-05-02") },
              { artist, QStringLiteral("Maker") } },
            1987, QStringLiteral("1987 · Drama · Maker") },
        { { { genre, QStringLiteral("Drama") }, { date, QStringLiteral("1987-05-02") } }, 1987,
            QStringLiteral("1987 · Drama") },
        { { { genre, QStringLiteral("Drama") }, { artist, QStringLiteral("Maker") } }, std::nullopt,
            QStringLiteral("Drama · Maker") },
        { { { genre, QStringLiteral("Drama") }, { date, QString() } }, std::nullopt, QStringLiteral("Drama") },
        { { { genre, QStringLiteral("Drama") }, { date, QStringLiteral("19x7-01-01") } }, std::nullopt,
            QStringLiteral("Drama") },
        { { { genre, QStringLiteral("Drama") }, { date, 1987 } }, std::nullopt, QStringLiteral("Drama") },
        { { { genre, QStringLiteral("Drama") }, { date, QStringLiteral("2023") } }, 2023,
            QStringLiteral("2023 · Drama") },
    };
    for (const Case &c : cases) {
        const MediaItem item = single(c.extra);
        EXPECT_EQ(item.year, c.year) << c.subtitle.toStdString();
        EXPECT_EQ(item.subtitle, c.subtitle);
        // No case sets trackTimeMillis, and an unknown duration must stay empty rather than become
        // 0.
        EXPECT_EQ(item.durationSeconds, std::nullopt);
    }
    EXPECT_EQ(single({ { QStringLiteral("trackTimeMillis"), 5400000 } }).durationSeconds, 5400.0);
    // The division keeps fractions: 1500 ms is 1.5 s, not 1 or 2.
    EXPECT_EQ(single({ { QStringLiteral("trackTimeMillis"), 1500.0 } }).durationSeconds, 1.5);
    EXPECT_EQ(
        single({ { QStringLiteral("trackTimeMillis"), QStringLiteral("5400000") } }).durationSeconds, std::nullopt);
    EXPECT_EQ(single({ { QStringLiteral("artistName"), 3 } }).studio, std::nullopt);
}

TEST(ITunesResponseParser, SynopsisPrefersLongThenShortAndKeeps260Characters)
{
    const QString longKey = QStringLiteral("longDescription");
    const QString shortKey = QStringLiteral("shortDescription");
    EXPECT_EQ(single({ { longKey, QStringLiteral("Long.") }, { shortKey, QStringLiteral("Short.") } }).synopsis,
        QStringLiteral("Long."));
    // A long description of the wrong type counts as missing, so the short one is used.
    EXPECT_EQ(single({ { longKey, 5 }, { shortKey, QStringLiteral("Short.") } }).synopsis, QStringLiteral("Short."));
    EXPECT_EQ(single({}).synopsis, QStringLiteral("Feature film catalog entry."));

    // 300 accented letters written as letter + combining accent: 260 characters are 520 code units.
    QString accented;
    // Each round adds one visible letter but two code units, giving 300 characters in 600 units.
    for (int i = 0; i < 300; ++i)
        accented += QStringLiteral("e\u0301");
    const QString cut = single({ { longKey, accented } }).synopsis;
    // A cut at 260 code units would leave 130 letters. The two checks together show that
    // characters are counted and that the last letter keeps its accent.
    EXPECT_EQ(text::characterCount(cut), 260);
    EXPECT_EQ(cut, accented.left(520));
    // No other cleaning: markup and blanks stay.
    EXPECT_EQ(single({ { longKey, QStringLiteral("  <b>A</b>  ") } }).synopsis, QStringLiteral("  <b>A</b>  "));
}

TEST(ITunesResponseParser, ArtworkTrailerAndPageTakeOnlyWebAddresses)
{
    ServiceEndpoints endpoints;
    // Set to an address of the test's own, so a match below shows that the home page comes from
    // the endpoints passed in.
    endpoints.appleTVWeb = QUrl(QStringLiteral("https://tv.example.test"));
    const auto parse = [&](const QJsonObject &extra) { return single(extra, endpoints); };
    const QString artwork = QStringLiteral("artworkUrl100");

    // The size part is replaced wherever it stands, here in both the path and the query. An
    // address without it, as in the next check, is kept as it is.
    EXPECT_EQ(parse({ { artwork, QStringLiteral("https://img.example/a/100x100bb.jpg?s=100x100bb") } }).artworkURL,
        QUrl(QStringLiteral("https://img.example/a/600x600bb.jpg?s=600x600bb")));
    EXPECT_EQ(parse({ { artwork, QStringLiteral("https://img.example/a/poster.jpg") } }).artworkURL,
        QUrl(QStringLiteral("https://img.example/a/poster.jpg")));

    // No page of its own: the Apple TV home, for the item and its one link.
    for (const QJsonValue &page : { QJsonValue(QJsonValue::Undefined), QJsonValue(QStringLiteral("")),
             QJsonValue(QStringLiteral("javascript:alert(1)")), QJsonValue(QStringLiteral("file:///etc/passwd")),
             QJsonValue(42) }) {
        QJsonObject extra;
        // The undefined case leaves the member out altogether; the others have it with an empty
        // text, a scheme other than http or https, or a number.
        if (!page.isUndefined())
            extra.insert(QStringLiteral("trackViewUrl"), page);
        const MediaItem item = parse(extra);
        EXPECT_EQ(item.primaryURL, endpoints.appleTVWeb);
        ASSERT_EQ(item.officialWatchURLs.size(), 1);
        EXPECT_EQ(item.officialWatchURLs[0].url, endpoints.appleTVWeb);
    }

    // The file address contains the size part on purpose: being rewritable must not be enough to
    // make it artwork.
    const MediaItem hostile = parse({ { artwork, QStringLiteral("file:///home/user/100x100bb.jpg") },
        { QStringLiteral("previewUrl"), QStringLiteral("javascript:alert(document.cookie)") } });
    EXPECT_EQ(hostile.artworkURL, std::nullopt);
    EXPECT_EQ(hostile.trailerURL, std::nullopt);
    expectOnlyHttpURLs(hostile);
    // The scheme is accepted, but the bracket of the IPv6 host is not closed, so this is no valid
    // URL.
    EXPECT_EQ(parse({ { artwork, QStringLiteral("http://[::1") } }).artworkURL, std::nullopt);
}

} // namespace
