/*
 * Feeds JSON answers of the TVMaze show search to the parser and checks the catalogue items that
 * come out. Small builders wrap a show in the shape of the answer, so most cases state just the
 * members they vary. The tests cover the full mapping, the order of fallbacks for addresses and
 * names, the clean-up of summaries, the detection of animation and the difference between skipping
 * one entry and rejecting a whole answer.
 */
#include "FilmCatalogTestSupport.h"
#include "discovery/TVMazeResponseParser.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::filmtest;
using TVMazeResponseParser::parseTVMazeResponse;

namespace {

// Members in extra are inserted last and replace the defaults, which is how a case turns the
// numeric id into text.
QJsonObject show(qint64 id, const QJsonObject &extra = {})
{
    QJsonObject object { { QStringLiteral("id"), id }, { QStringLiteral("name"), QStringLiteral("Show") } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QByteArray body(const QList<QJsonObject> &shows)
{
    QJsonArray entries;
    for (const QJsonObject &s : shows)
        entries.append(QJsonObject { { QStringLiteral("score"), 0.9 }, { QStringLiteral("show"), s } });
    return QJsonDocument(entries).toJson();
}

// The fixed id 7 is what the constructed address ending in /shows/7 refers to.
MediaItem single(const QJsonObject &extra, const ServiceEndpoints &endpoints = {})
{
    return onlyItem(parseTVMazeResponse(body({ show(7, extra) }), endpoints));
}

QJsonObject named(const QString &name)
{
    return QJsonObject { { QStringLiteral("name"), name } };
}

TEST(TVMazeResponseParser, MapsAFullShow)
{
    // Written out as raw text to cover a whole entry at once, including a null web channel, six
    // genres and a summary with tags and a line break.
    const QByteArray data = R"([{"score": 0.91, "show": {
        "id": 169, "url": "https://www.tvmaze.example/shows/169/breaking-bad", "name": "Breaking Bad",
        "type": "Scripted", "language": "English",
        "genres": ["Drama", "Crime", "Thriller", "Mystery", "Western", "Noir"],
        "premiered": "2008-01-20", "officialSite": "https://www.amc.example/shows/breaking-bad",
        "rating": {"average": 9.2}, "network": {"id": 20, "name": "AMC"}, "webChannel": null,
        "image": {"medium": "https://static.example/medium/1.jpg", "original": "https://static.example/original/1.jpg"},
        "summary": "<p><b>Breaking Bad</b> follows a teacher.</p>\n<p>Second   paragraph.</p>"}}])";
    const MediaItem item = onlyItem(parseTVMazeResponse(data));

    EXPECT_EQ(item.id, QStringLiteral("tvmaze-169"));
    EXPECT_EQ(item.title, QStringLiteral("Breaking Bad"));
    // The year is taken from the premiere date: "2008-01-20" gives 2008.
    EXPECT_EQ(item.subtitle, QStringLiteral("2008 · Scripted · AMC"));
    // The line break between the paragraphs and the three spaces inside the second each shrink to
    // one space.
    EXPECT_EQ(item.synopsis, QStringLiteral("Breaking Bad follows a teacher. Second paragraph."));
    EXPECT_EQ(item.primaryURL, QUrl(QStringLiteral("https://www.amc.example/shows/breaking-bad")));
    // Both sizes are present, and the original is preferred to the medium one.
    EXPECT_EQ(item.artworkURL, QUrl(QStringLiteral("https://static.example/original/1.jpg")));
    EXPECT_EQ(item.trailerURL, std::nullopt);
    // The official site comes first and lends its address to the item; the show page follows as a
    // second link.
    ASSERT_EQ(item.officialWatchURLs.size(), 2);
    EXPECT_EQ(item.officialWatchURLs[0].providerName, QStringLiteral("AMC"));
    EXPECT_EQ(item.officialWatchURLs[0].url, QUrl(QStringLiteral("https://www.amc.example/shows/breaking-bad")));
    EXPECT_EQ(item.officialWatchURLs[1].providerName, QStringLiteral("TVMaze"));
    EXPECT_EQ(item.officialWatchURLs[1].url, QUrl(QStringLiteral("https://www.tvmaze.example/shows/169/breaking-bad")));
    EXPECT_NE(item.officialWatchURLs[0].id, item.officialWatchURLs[1].id);
    expectFreshLinkIds(item);
    EXPECT_EQ(item.format, MediaFormat::catalog);
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::catalogMetadata);
    EXPECT_EQ(item.category, MediaCategory::cinema);
    EXPECT_FALSE(item.isAnimation);
    EXPECT_EQ(item.sourceName, QStringLiteral("AMC"));
    EXPECT_EQ(item.studio, QStringLiteral("AMC"));
    EXPECT_EQ(item.year, 2008);
    EXPECT_EQ(item.rating, 9.2);
    EXPECT_EQ(item.episodeCount, std::nullopt);
    // Six genres are sent and the first four are kept, in order.
    EXPECT_EQ(item.genres,
        (QStringList {
            QStringLiteral("Drama"), QStringLiteral("Crime"), QStringLiteral("Thriller"), QStringLiteral("Mystery") }));
    EXPECT_EQ(item.durationSeconds, std::nullopt);
    EXPECT_EQ(item.detectedLanguage, QStringLiteral("en"));
    // The score of 0.91 in the answer is not passed on; the item gets this value instead.
    EXPECT_DOUBLE_EQ(item.relevanceScore, 0.86);
}

TEST(TVMazeResponseParser, AddressFallsBackFromOfficialSiteToShowPage)
{
    ServiceEndpoints endpoints;
    // Gives the constructed address a host of its own, so it cannot be mistaken for the show page
    // sent in the answer.
    endpoints.tvMazeWeb = QUrl(QStringLiteral("https://shows.example.test"));
    const QString official = QStringLiteral("officialSite");
    const QString page = QStringLiteral("url");
    const QUrl showPage(QStringLiteral("https://www.tvmaze.example/shows/7/show"));
    const QUrl constructed(QStringLiteral("https://shows.example.test/shows/7"));

    const MediaItem noOfficial = single({ { official, QJsonValue::Null }, { page, showPage.toString() } }, endpoints);
    EXPECT_EQ(noOfficial.primaryURL, showPage);
    ASSERT_EQ(noOfficial.officialWatchURLs.size(), 1);
    EXPECT_EQ(noOfficial.officialWatchURLs[0].providerName, QStringLiteral("TVMaze"));

    // An address built from the id keeps the item reachable but is not offered as a watch link.
    const MediaItem neither = single({}, endpoints);
    EXPECT_EQ(neither.primaryURL, constructed);
    EXPECT_TRUE(neither.officialWatchURLs.isEmpty());

    // Links that are not web addresses count as absent.
    const MediaItem hostile
        = single({ { official, QStringLiteral("javascript:alert(1)") }, { page, QStringLiteral("file:///etc/passwd") },
                     { QStringLiteral("image"),
                         QJsonObject { { QStringLiteral("original"), QStringLiteral("file:///a.jpg") },
                             { QStringLiteral("medium"), QStringLiteral("https://img.example/m.jpg") } } } },
            endpoints);
    // With both links refused, the result is the same as when neither was sent.
    EXPECT_EQ(hostile.primaryURL, constructed);
    EXPECT_TRUE(hostile.officialWatchURLs.isEmpty());
    // The chosen artwork text is the one used; an unusable one does not fall through.
    EXPECT_EQ(hostile.artworkURL, std::nullopt);
    expectOnlyHttpURLs(hostile);

    // Without a network to name it after, the link gets a general label.
    const MediaItem onlyOfficial = single({ { official, QStringLiteral("https://official.example/") } }, endpoints);
    EXPECT_EQ(onlyOfficial.primaryURL, QUrl(QStringLiteral("https://official.example/")));
    ASSERT_EQ(onlyOfficial.officialWatchURLs.size(), 1);
    EXPECT_EQ(onlyOfficial.officialWatchURLs[0].providerName, QStringLiteral("Official Site"));
}

TEST(TVMazeResponseParser, NetworkNamesSourceStudioAndOfficialLink)
{
    // An absent network means that no name is expected, and the expectations in the loop then
    // switch to their general labels.
    struct Case
    {
        const char *label;
        QJsonObject extra;
        std::optional<QString> network;
    };
    const QString web = QStringLiteral("webChannel");
    const QString network = QStringLiteral("network");
    // The web channel wins by being present, not by having a name: an object without one hides the
    // network and leaves no name at all. A null web channel counts as absent, so the network is
    // used.
    const QList<Case> cases {
        { "network", { { network, named(QStringLiteral("NBC")) } }, QStringLiteral("NBC") },
        { "web channel first", { { web, named(QStringLiteral("Netflix")) }, { network, named(QStringLiteral("NBC")) } },
            QStringLiteral("Netflix") },
        { "web channel without name", { { web, QJsonObject {} }, { network, named(QStringLiteral("NBC")) } },
            std::nullopt },
        { "null web channel", { { web, QJsonValue::Null }, { network, named(QStringLiteral("NBC")) } },
            QStringLiteral("NBC") },
        { "neither", {}, std::nullopt },
        { "name not text", { { network, QJsonObject { { QStringLiteral("name"), 5 } } } }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A copy, because the case is const. The official site ensures there is a link whose label
        // can be checked, and the type gives the subtitle a part of its own.
        QJsonObject extra = c.extra;
        extra.insert(QStringLiteral("officialSite"), QStringLiteral("https://official.example/show"));
        extra.insert(QStringLiteral("type"), QStringLiteral("Reality"));
        const MediaItem item = single(extra);
        EXPECT_EQ(item.sourceName, c.network.value_or(QStringLiteral("TVMaze")));
        EXPECT_EQ(item.studio, c.network);
        ASSERT_EQ(item.officialWatchURLs.size(), 1);
        EXPECT_EQ(item.officialWatchURLs[0].providerName, c.network.value_or(QStringLiteral("Official Site")));
        // The separator appears when there is a second part to join, so a missing network leaves
        // no trailing dot.
        EXPECT_EQ(item.subtitle, c.network ? QStringLiteral("Reality · ") + *c.network : QStringLiteral("Reality"));
    }
}

TEST(TVMazeResponseParser, SummaryLosesMarkupAndBlankRuns)
{
    // The summary is a JSON value rather than a string, so that null and a number can be tried as
    // well.
    struct Case
    {
        QJsonValue summary;
        QString synopsis;
    };
    const QString fallback = QStringLiteral("TV & animation series catalog entry.");
    // A tag leaves a gap, or "Two<br>words" would run together. Tabs and no-break spaces count as
    // white space. Whatever stands between "<" and ">" is taken for a tag, so "a < b and c > d"
    // loses its middle and becomes "a d". Text with nothing left gets the fallback.
    const QList<Case> cases {
        { QStringLiteral("<p>Two<br>words</p>"), QStringLiteral("Two words") },
        { QStringLiteral("<p><i>Only</i></p>\n\n<p>  spaced\t\u00A0out  </p>"), QStringLiteral("Only spaced out") },
        { QStringLiteral("<p></p><br/>"), fallback },
        { QStringLiteral("   "), fallback },
        { QJsonValue::Null, fallback },
        { 3, fallback },
        { QStringLiteral("a < b and c > d"), QStringLiteral("a d") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(single({ { QStringLiteral("summary"), c.summary } }).synopsis, c.synopsis);

    // Of 300 letters 260 remain, with no ellipsis added. The paragraph tags do not count towards
    // the limit, since they are gone before the cut.
    const QString longText = QStringLiteral("<p>") + QString(300, u'w') + QStringLiteral("</p>");
    const QString cut = single({ { QStringLiteral("summary"), longText } }).synopsis;
    EXPECT_EQ(cut, QString(260, u'w'));
}

TEST(TVMazeResponseParser, TypeOrGenreMarksAnimation)
{
    // The subtitle is checked along with the flag because the type feeds both; a missing or
    // non-text type reads "Series".
    struct Case
    {
        QJsonObject extra;
        bool animation;
        QString subtitle;
    };
    const QString type = QStringLiteral("type");
    const QString genres = QStringLiteral("genres");
    // Either the type or a genre is enough, and the genre is compared without regard to case, as
    // "ANIME" shows.
    const QList<Case> cases {
        { { { type, QStringLiteral("Animation") } }, true, QStringLiteral("Animation") },
        { { { type, QStringLiteral("Scripted") },
              { genres, QJsonArray { QStringLiteral("Drama"), QStringLiteral("ANIME") } } },
            true, QStringLiteral("Scripted") },
        // The fifth genre is not kept but still counts.
        { { { genres,
              QJsonArray { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                  QStringLiteral("Animated") } } },
            true, QStringLiteral("Series") },
        { { { type, QStringLiteral("Scripted") }, { genres, QJsonArray { QStringLiteral("Drama") } } }, false,
            QStringLiteral("Scripted") },
        // One genre that is not text drops the list.
        { { { genres, QJsonArray { QStringLiteral("Anime"), 3 } } }, false, QStringLiteral("Series") },
        { { { type, 5 }, { QStringLiteral("premiered"), QStringLiteral("1994-09-22") } }, false,
            QStringLiteral("1994 · Series") },
    };
    for (const Case &c : cases) {
        const MediaItem item = single(c.extra);
        // The cases have no labels, so a failure is identified by the JSON that was put in.
        SCOPED_TRACE(QJsonDocument(c.extra).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(item.isAnimation, c.animation);
        EXPECT_EQ(item.category, c.animation ? MediaCategory::animation : MediaCategory::cinema);
        EXPECT_EQ(item.subtitle, c.subtitle);
        EXPECT_LE(item.genres.size(), 4);
    }
    // The rejected list is missing from the item too, and its valid first genre is not rescued.
    EXPECT_TRUE(single({ { genres, QJsonArray { QStringLiteral("Anime"), 3 } } }).genres.isEmpty());
}

TEST(TVMazeResponseParser, SkipsShowsWithoutIdOrNameAndRejectsOtherShapes)
{
    // Six entries, of which the first and the last survive. The ones between lack a show, have
    // text in its place, or hold a show whose id or name cannot be used; each is passed over
    // without harm to its neighbours.
    QJsonArray entries {
        QJsonObject { { QStringLiteral("show"), show(1) } },
        QJsonObject { { QStringLiteral("score"), 1 } },
        QJsonObject { { QStringLiteral("show"), QStringLiteral("show") } },
        QJsonObject { { QStringLiteral("show"), show(4, { { QStringLiteral("id"), QStringLiteral("4") } }) } },
        QJsonObject { { QStringLiteral("show"), show(5, { { QStringLiteral("name"), QString() } }) } },
        QJsonObject { { QStringLiteral("show"),
            show(6,
                { { QStringLiteral("rating"), QJsonObject { { QStringLiteral("average"), QJsonValue::Null } } } }) } },
    };
    const QList<MediaItem> items = parseTVMazeResponse(QJsonDocument(entries).toJson());
    EXPECT_EQ(ids(items), (QStringList { QStringLiteral("tvmaze-1"), QStringLiteral("tvmaze-6") }));
    ASSERT_EQ(items.size(), 2);
    // A null average leaves the rating unset rather than zero and does not cost the show its
    // place.
    EXPECT_EQ(items[1].rating, std::nullopt);

    // Here the outer shape is wrong, so nothing is returned. In the last one a stray string beside
    // a good entry rejects the whole array, whereas an object without a show is merely skipped.
    const QList<QByteArray> bodies {
        "",
        "oops",
        R"({"show": {"id": 1, "name": "A"}})",
        R"([{"show": {"id": 1, "name": "A"}}, "x"])",
    };
    for (const QByteArray &data : bodies)
        EXPECT_TRUE(parseTVMazeResponse(data).isEmpty()) << data.toStdString();
}

} // namespace
