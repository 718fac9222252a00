/*
 * Checks how a title suggestion answer in JSON becomes catalogue items. Small helpers build an
 * answer around one or more entries, so that each test changes only the field it is about; one
 * test uses a complete entry to pin every mapped field. The rest cover which entries are kept, how
 * the kind of title is decided, which artwork addresses pass and which bodies give nothing. Checks
 * on a single entry also require that the entry was kept at all.
 */
#include "FilmCatalogTestSupport.h"
#include "discovery/IMDbResponseParser.h"
#include "support/Url.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::filmtest;
using IMDbResponseParser::parseIMDbSuggestionResponse;

namespace {

QByteArray body(const QJsonArray &entries)
{
    // The entries go under "d", the key the parser reads them from.
    return QJsonDocument(QJsonObject { { QStringLiteral("d"), entries }, { QStringLiteral("q"), QStringLiteral("x") } })
        .toJson();
}

// Fields in `extra` replace the defaults, because insert overwrites an existing key: passing "l"
// with an empty text gives an entry without a usable title.
QJsonObject entry(const QString &id, const QJsonObject &extra = {})
{
    QJsonObject object { { QStringLiteral("id"), id }, { QStringLiteral("l"), QStringLiteral("Title") } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// onlyItem throws when the entry was dropped, so a test stops with a clear message and does not
// read from an empty list.
MediaItem single(const QJsonObject &extra)
{
    return onlyItem(parseIMDbSuggestionResponse(body({ entry(QStringLiteral("tt1"), extra) })));
}

TEST(IMDbResponseParser, MapsAFullEntry)
{
    const QByteArray data = R"({"v": 1, "q": "alien", "d": [{
        "i": {"height": 1500, "imageUrl": "https://m.media.example/images/M/alien.jpg", "width": 1000},
        "id": "tt0078748", "l": "Alien", "q": "feature", "qid": "movie", "rank": 460,
        "s": "Sigourney Weaver, Tom Skerritt", "y": 1979}]})";
    ServiceEndpoints endpoints;
    endpoints.imdbWeb = QUrl(QStringLiteral("https://titles.example.test"));
    const MediaItem item = onlyItem(parseIMDbSuggestionResponse(data, endpoints));

    // This one page serves as both the primary address and the only watch link, as the item
    // describes a title and has no stream to play.
    const QUrl page(QStringLiteral("https://titles.example.test/title/tt0078748/"));
    EXPECT_EQ(item.id, QStringLiteral("imdb-tt0078748"));
    EXPECT_EQ(item.title, QStringLiteral("Alien"));
    // Year, kind and cast are joined with " · ", and a part that is missing takes its separator
    // with it.
    EXPECT_EQ(item.subtitle, QStringLiteral("1979 · Feature Film · Sigourney Weaver, Tom Skerritt"));
    EXPECT_EQ(item.synopsis, QStringLiteral("Featuring Sigourney Weaver, Tom Skerritt."));
    EXPECT_EQ(item.primaryURL, page);
    EXPECT_EQ(item.artworkURL, QUrl(QStringLiteral("https://m.media.example/images/M/alien.jpg")));
    EXPECT_EQ(item.trailerURL, std::nullopt);
    EXPECT_EQ(item.bannerURL, std::nullopt);
    ASSERT_EQ(item.officialWatchURLs.size(), 1);
    EXPECT_EQ(item.officialWatchURLs[0].providerName, QStringLiteral("IMDb"));
    EXPECT_EQ(item.officialWatchURLs[0].url, page);
    expectFreshLinkIds(item);
    EXPECT_EQ(item.format, MediaFormat::catalog);
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::catalogMetadata);
    EXPECT_EQ(item.category, MediaCategory::cinema);
    EXPECT_FALSE(item.isAnimation);
    EXPECT_EQ(item.sourceName, QStringLiteral("IMDb"));
    EXPECT_EQ(item.year, 1979);
    EXPECT_EQ(item.rating, std::nullopt);
    EXPECT_EQ(item.studio, std::nullopt);
    EXPECT_EQ(item.genres, QStringList { QStringLiteral("Feature Film") });
    EXPECT_EQ(item.durationSeconds, std::nullopt);
    EXPECT_EQ(item.detectedLanguage, QStringLiteral("en"));
    EXPECT_DOUBLE_EQ(item.relevanceScore, 0.87);
}

TEST(IMDbResponseParser, KeepsTitlesWithPagesInOrder)
{
    // Twelve entries, of which three are kept. An id must be a text starting with lower-case "tt"
    // and must not contain "/", "?" or "#"; the title must be a text that is not empty. An entry
    // that fails is left out alone, without affecting its neighbours.
    const QJsonArray entries {
        entry(QStringLiteral("tt0000001")),
        entry(QStringLiteral("nm0000102")), // a person
        entry(QStringLiteral("TT0000003")),
        QJsonObject { { QStringLiteral("id"), 4 }, { QStringLiteral("l"), QStringLiteral("Title") } },
        entry(QStringLiteral("tt0000005"), { { QStringLiteral("l"), QString() } }),
        entry(QStringLiteral("tt0000006"), { { QStringLiteral("l"), 6 } }),
        QJsonObject { { QStringLiteral("id"), QStringLiteral("tt0000007") } },
        // Ids that would leave the title page's path segment.
        entry(QStringLiteral("tt8/../../account")),
        entry(QStringLiteral("tt8?next=1")),
        entry(QStringLiteral("tt8#top")),
        entry(QStringLiteral("tt0000009"), { { QStringLiteral("y"), QStringLiteral("1999") } }),
        entry(QStringLiteral("tt 10")),
    };
    const QList<MediaItem> items = parseIMDbSuggestionResponse(body(entries));
    EXPECT_EQ(ids(items),
        (QStringList {
            QStringLiteral("imdb-tt0000001"), QStringLiteral("imdb-tt0000009"), QStringLiteral("imdb-tt 10") }));
    ASSERT_EQ(items.size(), 3);
    // The year came as the text "1999". Only a number is read, so the year stays unset, but the
    // item is kept.
    EXPECT_EQ(items[1].year, std::nullopt);
    // Characters a URL cannot hold are encoded into the page address.
    EXPECT_EQ(url::serialized(items[2].primaryURL), QStringLiteral("https://www.imdb.com/title/tt%2010/"));
}

TEST(IMDbResponseParser, KindDecidesLabelAndCategory)
{
    struct Case
    {
        QJsonObject kind;
        bool series;
    };
    const QString qid = QStringLiteral("qid");
    const QString q = QStringLiteral("q");
    // "tvMovie" lacks the word "series" and "Podcast Series" lacks "tv", yet both must count as
    // series. With no kind at all, the entry is taken for a film.
    const QList<Case> cases {
        { { { qid, QStringLiteral("tvSeries") } }, true },
        { { { q, QStringLiteral("TV mini-series") } }, true },
        { { { qid, QStringLiteral("tvMovie") } }, true },
        { { { q, QStringLiteral("Podcast Series") } }, true },
        { { { qid, QStringLiteral("movie") }, { q, QStringLiteral("TV series") } }, false }, // "qid" first
        { { { qid, 3 }, { q, QStringLiteral("TV series") } }, true }, // a "qid" that is not text is absent
        { { { q, QStringLiteral("feature") } }, false },
        { {}, false },
    };
    for (const Case &c : cases) {
        const MediaItem item = single(c.kind);
        SCOPED_TRACE(QJsonDocument(c.kind).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(item.genres, QStringList { c.series ? QStringLiteral("TV Series") : QStringLiteral("Feature Film") });
        EXPECT_EQ(item.category, c.series ? MediaCategory::animation : MediaCategory::cinema);
        EXPECT_FALSE(item.isAnimation);
        // Without cast, the synopsis names the kind.
        EXPECT_EQ(item.synopsis,
            c.series ? QStringLiteral("Global tv series catalog entry on IMDb.")
                     : QStringLiteral("Global feature film catalog entry on IMDb."));
        EXPECT_EQ(item.subtitle, c.series ? QStringLiteral("TV Series") : QStringLiteral("Feature Film"));
    }
}

TEST(IMDbResponseParser, EmptyCastCountsAsNone)
{
    // An empty cast text must not give "Featuring ." or a separator at the end of the subtitle.
    const MediaItem item = single({ { QStringLiteral("s"), QString() }, { QStringLiteral("y"), 2004 } });
    EXPECT_EQ(item.synopsis, QStringLiteral("Global feature film catalog entry on IMDb."));
    EXPECT_EQ(item.subtitle, QStringLiteral("2004 · Feature Film"));
}

TEST(IMDbResponseParser, ArtworkTakesOnlyWebAddresses)
{
    // Puts any JSON value in the image field. As it goes through single(), a bad image must cost
    // the entry only its artwork, not its place in the list.
    const auto artwork = [](const QJsonValue &image) { return single({ { QStringLiteral("i"), image } }).artworkURL; };
    EXPECT_EQ(artwork(QJsonObject { { QStringLiteral("imageUrl"), QStringLiteral("http://img.example/a.jpg") } }),
        QUrl(QStringLiteral("http://img.example/a.jpg")));
    EXPECT_EQ(
        artwork(QJsonObject { { QStringLiteral("imageUrl"), QStringLiteral("javascript:alert(1)") } }), std::nullopt);
    EXPECT_EQ(
        artwork(QJsonObject { { QStringLiteral("imageUrl"), QStringLiteral("file:///etc/passwd") } }), std::nullopt);
    EXPECT_EQ(artwork(QJsonObject { { QStringLiteral("imageUrl"), 1 } }), std::nullopt);
    // A bare text in place of the image object is ignored, even though it is a valid web address.
    EXPECT_EQ(artwork(QStringLiteral("https://img.example/a.jpg")), std::nullopt);
}

TEST(IMDbResponseParser, UnreadableBodiesGiveNothing)
{
    // From the third body on the JSON is valid but has the wrong shape: no object at the top, no
    // "d", or a "d" that is not a list. In the last one a null entry discards the whole answer,
    // including the good entry before it, whereas an object with bad fields is only skipped.
    const QList<QByteArray> bodies {
        "",
        "<html></html>",
        "[]",
        R"({"v": 1})",
        R"({"d": "none"})",
        R"({"d": [{"id": "tt1", "l": "A"}, null]})",
    };
    for (const QByteArray &data : bodies)
        EXPECT_TRUE(parseIMDbSuggestionResponse(data).isEmpty()) << data.toStdString();
}

} // namespace
