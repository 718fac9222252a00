/*
 * Pins the built-in list of four open films field by field, including order, exact texts and
 * complete addresses. The first test asks for the list with default endpoints and compares each
 * item with a table, then checks the fields that all four share. The second passes its own
 * endpoints and checks that the addresses move to those hosts while their paths stay the same.
 * Both compare addresses in serialized form through the small helpers at the top.
 */
#include "core/model/ModelTestSupport.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/Url.h"

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

// Turns addresses into strings so that a list can be compared in one step, with its order.
QStringList texts(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(url::serialized(url));
    return out;
}

// Keeps a missing address distinct from an empty one: no URL stays nullopt and is not turned into
// an empty string.
std::optional<QString> text(const std::optional<QUrl> &url)
{
    return url ? std::optional<QString>(url::serialized(*url)) : std::nullopt;
}

TEST(CuratedFilms, FourFixedFilmsOnTheSampleHostWithArchiveMirrors)
{
    // One row of the table, filled by position, so the values must follow the order of these
    // members.
    struct Expected
    {
        QString id;
        QString title;
        QString subtitle;
        QString synopsis;
        QString primaryURL;
        QStringList fallbackURLs;
        // Optional because Tears of Steel has neither a torrent nor a fallback mirror. It is also
        // the one film filed under cinema and not marked as animation.
        std::optional<QString> torrentURL;
        QString artworkURL;
        MediaCategory category;
        qint64 year;
        double rating;
        QString studio;
        QStringList genres;
        double durationSeconds;
        bool isAnimation;
    };
    // Every primary and artwork address starts with this prefix, while mirrors and torrents use
    // the archive one below.
    const QString sample = "https://commondatastorage.googleapis.com/gtv-videos-bucket/sample/";
    const QString archive = "https://archive.org/download/";
    const Expected expected[] = {
        { "curated-sintel", "Sintel", "Blender Studio · Fantasy 3D Short · 1080p",
            "A young warrior journeys across treacherous lands searching for the baby dragon she once rescued and "
            "named Scales.",
            sample + "Sintel.mp4", { archive + "Sintel/sintel-2048-surround_512kb.mp4" },
            archive + "Sintel/Sintel_archive.torrent", sample + "images/Sintel.jpg", MediaCategory::animation, 2010,
            8.2, "Blender Studio", { "Fantasy", "Adventure" }, 888, true },
        { "curated-big-buck-bunny", "Big Buck Bunny", "Blender Studio · Open 3D Comedy · 1080p",
            "A gentle giant rabbit stands up to a trio of mischievous forest rodents in this landmark open-source 3D "
            "animated short.",
            sample + "BigBuckBunny.mp4", { archive + "BigBuckBunny_328/BigBuckBunny_512kb.mp4" },
            archive + "BigBuckBunny_328/BigBuckBunny_328_archive.torrent", sample + "images/BigBuckBunny.jpg",
            MediaCategory::animation, 2008, 7.8, "Blender Studio", { "Comedy", "3D" }, 596, true },
        { "curated-tears-of-steel", "Tears of Steel", "Blender Studio · Sci-Fi VFX Cinema · 1080p",
            "In an apocalyptic Amsterdam, warriors and scientists reunite to attempt a desperate time-altering "
            "mission.",
            sample + "TearsOfSteel.mp4", {}, std::nullopt, sample + "images/TearsOfSteel.jpg", MediaCategory::cinema,
            2012, 7.5, "Blender Studio", { "Sci-Fi", "VFX" }, 734, false },
        { "curated-elephants-dream", "Elephants Dream", "Orange Open Movie · Surreal Sci-Fi · 1080p",
            "Two travelers wander through a mysterious mechanical dreamscape in the first open-source 3D animated "
            "film.",
            sample + "ElephantsDream.mp4", { archive + "ElephantsDream/ed_1024_512kb.mp4" },
            archive + "ElephantsDream/ElephantsDream_archive.torrent", sample + "images/ElephantsDream.jpg",
            MediaCategory::animation, 2006, 7.2, "Orange Studio", { "Sci-Fi", "Surreal" }, 653, true },
    };

    const QList<MediaItem> items = SourceDiscoveryService::curatedAnimations();
    // Stops the test on a different count, since the loop uses the item index to read the four-row
    // table as well.
    ASSERT_EQ(items.size(), 4);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const MediaItem &item = items[i];
        const Expected &e = expected[i];
        // Adds the film's id to each failure in the loop, which would otherwise show only the
        // differing values.
        SCOPED_TRACE(e.id.toStdString());
        EXPECT_EQ(item.id, e.id);
        EXPECT_EQ(item.title, e.title);
        EXPECT_EQ(item.subtitle, e.subtitle);
        EXPECT_EQ(item.synopsis, e.synopsis);
        EXPECT_EQ(url::serialized(item.primaryURL), e.primaryURL);
        EXPECT_EQ(texts(item.fallbackURLs), e.fallbackURLs);
        EXPECT_EQ(text(item.torrentURL), e.torrentURL);
        EXPECT_EQ(text(item.artworkURL), e.artworkURL);
        EXPECT_EQ(item.category, e.category);
        EXPECT_EQ(item.year, e.year);
        // Exact comparison of doubles works here because the ratings are expected as plain
        // literals, with no arithmetic on either side.
        EXPECT_EQ(item.rating, e.rating);
        EXPECT_EQ(item.studio, e.studio);
        EXPECT_EQ(item.genres, e.genres);
        EXPECT_EQ(item.durationSeconds, e.durationSeconds);
        EXPECT_EQ(item.isAnimation, e.isAnimation);

        // Common to the four.
        EXPECT_FALSE(item.englishTitle);
        EXPECT_FALSE(item.nativeTitle);
        EXPECT_FALSE(item.bannerURL);
        EXPECT_FALSE(item.trailerURL);
        EXPECT_FALSE(item.episodeCount);
        EXPECT_TRUE(item.subtitleURLs.isEmpty());
        EXPECT_TRUE(item.officialWatchURLs.isEmpty());
        EXPECT_EQ(item.format, MediaFormat::mp4);
        EXPECT_EQ(item.playbackMode, MediaPlaybackMode::directStream);
        EXPECT_EQ(item.sourceName, "Open 3D Cinema");
        EXPECT_EQ(item.detectedLanguage, "en");
        EXPECT_EQ(item.relevanceScore, 1.0);
    }
    // A repeated call must give equal items. Ids are fixed strings here, unlike those of pasted
    // links, which are new on each call.
    EXPECT_EQ(SourceDiscoveryService::curatedAnimations(), items);
}

TEST(CuratedFilms, HostsAreSettings)
{
    ServiceEndpoints endpoints;
    // Two ports tell the hosts apart, so an address built from the wrong setting would show in the
    // comparison.
    endpoints.sampleVideoHost = QUrl("http://127.0.0.1:8001");
    endpoints.internetArchive = QUrl("http://127.0.0.1:8002");
    const QList<MediaItem> items = SourceDiscoveryService::curatedAnimations(endpoints);
    ASSERT_EQ(items.size(), 4);
    // Index 1 is Big Buck Bunny, which has all four kinds of address. Tears of Steel at index 2
    // could not check the mirror or the torrent.
    EXPECT_EQ(url::serialized(items[1].primaryURL), "http://127.0.0.1:8001/gtv-videos-bucket/sample/BigBuckBunny.mp4");
    EXPECT_EQ(text(items[1].artworkURL), "http://127.0.0.1:8001/gtv-videos-bucket/sample/images/BigBuckBunny.jpg");
    EXPECT_EQ(texts(items[1].fallbackURLs),
        QStringList { "http://127.0.0.1:8002/download/BigBuckBunny_328/BigBuckBunny_512kb.mp4" });
    EXPECT_EQ(
        text(items[1].torrentURL), "http://127.0.0.1:8002/download/BigBuckBunny_328/BigBuckBunny_328_archive.torrent");
}

} // namespace
