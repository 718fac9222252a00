/*
 * Creates real files in a temporary folder and checks which of them sibling discovery lists, in
 * what order and with which item details. Each test fills the folder by name, asks for the
 * siblings of one path and inspects the returned items. The given file is itself part of the
 * result.
 */
#include "core/model/ModelTestSupport.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/Url.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

class SiblingMediaTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without its folder.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkdir("Films"));
    }
    QString path(const QString &name) const { return root.path() + "/Films/" + name; }
    // Leaves the file empty, so a listed item owes its format to the name and not to any content.
    // A fatal assertion returns from this helper but does not stop the calling test.
    void touch(const QString &name) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    QList<MediaItem> siblingsOf(const QString &name) const
    {
        return SourceDiscoveryService::discoverSiblingMediaItems(QUrl::fromLocalFile(path(name)));
    }
    static QStringList titles(const QList<MediaItem> &items)
    {
        QStringList out;
        for (const MediaItem &item : items)
            out.append(item.title);
        return out;
    }

    QTemporaryDir root;
};

TEST_F(SiblingMediaTest, ListsPlayableFilesInFileBrowserOrder)
{
    // Of these ten files six are expected back; the hidden one, the text, the subtitle and the
    // picture are left out. Plain text order would put "Episode 10" before "Episode 2", and the
    // upper-case extensions check that case does not matter.
    for (const char *name : { "Episode 2.mkv", "Episode 10.mkv", "Episode 1.mkv", ".secret.mp4", "Notes.TXT",
             "Episode 1.srt", "Clip.MP4", "song.flac", "cover.jpg", "clip.ts" })
        touch(name);
    // A folder is no file, whatever its name ends in.
    ASSERT_TRUE(QDir(path("")).mkdir("Extras.mkv"));

    const QList<MediaItem> items = siblingsOf("Episode 2.mkv");
    EXPECT_EQ(titles(items), (QStringList { "Clip", "clip", "Episode 1", "Episode 2", "Episode 10", "song" }));
    // Must hold before the fixed indexes below are used.
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0].format, MediaFormat::mp4);
    EXPECT_EQ(items[1].format, MediaFormat::ts);
    EXPECT_EQ(items[5].format, MediaFormat::flac);
    EXPECT_EQ(items[5].subtitle, "Films · FLAC");
}

TEST_F(SiblingMediaTest, ItemOfAFileBesideTheGivenOne)
{
    touch("Movie.mkv");
    const QList<MediaItem> items = siblingsOf("Movie.mkv");
    // With no other file in the folder, the one result is the file that was asked about.
    ASSERT_EQ(items.size(), 1);
    const MediaItem &item = items.first();
    EXPECT_EQ(item.id, "local-" + path("Movie.mkv"));
    EXPECT_EQ(item.title, "Movie");
    EXPECT_EQ(item.subtitle, "Films · MKV");
    EXPECT_EQ(item.synopsis, path("Movie.mkv"));
    EXPECT_EQ(item.primaryURL, QUrl::fromLocalFile(path("Movie.mkv")));
    EXPECT_EQ(item.format, MediaFormat::mkv);
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::directStream);
    EXPECT_EQ(item.category, MediaCategory::directStream);
    EXPECT_EQ(item.sourceName, "Films");
    EXPECT_TRUE(item.fallbackURLs.isEmpty());
    EXPECT_FALSE(item.torrentURL);
    EXPECT_FALSE(item.artworkURL);
    EXPECT_FALSE(item.year);
    EXPECT_FALSE(item.detectedLanguage);
    EXPECT_EQ(item.relevanceScore, 1.0);
    EXPECT_TRUE(item.isAnimation);
}

TEST_F(SiblingMediaTest, NothingToListGivesAnEmptyList)
{
    // The empty list stands for several situations alike: a folder without playable files, a web
    // address, a folder that does not exist and an invalid URL. None of them is reported as an
    // error.
    touch("Notes.txt");
    EXPECT_TRUE(siblingsOf("Notes.txt").isEmpty());
    EXPECT_TRUE(SourceDiscoveryService::discoverSiblingMediaItems(QUrl("https://example.com/Films/a.mp4")).isEmpty());
    EXPECT_TRUE(SourceDiscoveryService::discoverSiblingMediaItems(QUrl::fromLocalFile(root.path() + "/missing/a.mp4"))
                    .isEmpty());
    EXPECT_TRUE(SourceDiscoveryService::discoverSiblingMediaItems(QUrl()).isEmpty());
}

} // namespace
