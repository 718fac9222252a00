/*
 * Checks frame snapshots and the read-ahead cap under memory pressure with the engine on real
 * headless libmpv. A test writes its media, starts the engine, waits until it plays, triggers the
 * feature, then compares the engine's log or banner with outside evidence: the PNG on disk for
 * snapshots, mpv's own properties for the cap. The waits matter, since both features act on the
 * item that is playing.
 */
#include "EngineEndToEnd.h"
#include "support/TaskRunner.h"

#include <QRegularExpression>
#include <QSize>
#include <QtEndian>

#include <mpv/client.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::test::e2e;

namespace {

class EngineExtrasTests : public EngineEndToEnd
{
protected:
    // Reads the property as text and parses it. A property mpv can't give, or text that is no
    // number, comes back as no value, so a comparison with 5.0 fails instead of meeting a made-up
    // 0.
    std::optional<double> mpvNumber(const char *name) const
    {
        // mpv allocates this string and mpv_free has to release it; the number is parsed before
        // that happens.
        char *value = mpv_get_property_string(mpvPlayer.handle(), name);
        if (!value)
            return std::nullopt;
        bool ok = false;
        const double number = QByteArray(value).toDouble(&ok);
        mpv_free(value);
        return ok ? std::optional<double>(number) : std::nullopt;
    }
};

// The picture size a PNG's header gives; none when the bytes are not a PNG.
std::optional<QSize> pngSize(const QByteArray &bytes)
{
    // A PNG opens with an 8-byte signature, then a 4-byte chunk length and the type "IHDR" at
    // offset 12. Width and height follow at 16 and 20, four bytes each, so fewer than 24 bytes
    // can't hold both.
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.size() < 24 || bytes.mid(12, 4) != "IHDR")
        return std::nullopt;
    const auto *header = reinterpret_cast<const uchar *>(bytes.constData());
    return QSize(int(qFromBigEndian<quint32>(header + 16)), int(qFromBigEndian<quint32>(header + 20)));
}

// A full decode of the image by ffmpeg (this test program has no GUI module to hand it to a QImage).
bool decodes(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), { "-nostdin", "-v", "error", "-i", path, "-f", "null", "-" });
    // ffmpeg can report a damaged picture and still exit with 0, so its error output must be empty
    // too.
    return ffmpeg.waitForFinished(patience) && ffmpeg.exitCode() == 0 && ffmpeg.readAllStandardError().isEmpty();
}

TEST_F(EngineExtrasTests, snapshotsOfNativeAndBridgedFramesArePngFilesInThePicturesFolder)
{
    MediaSpec clip;
    clip.durationSeconds = 4.0;
    ASSERT_EQ(writeMedia(mediaPath("clip.mp4"), clip), std::nullopt);
    MediaSpec film = clip;
    // A size other than the MP4's 320x240 shows that the second snapshot comes from the second
    // item.
    film.width = 352;
    film.height = 288;
    film.keyframeInterval = 25;
    ASSERT_EQ(writeMedia(mediaPath("film.mkv"), film), std::nullopt);
    struct Case
    {
        const char *name;
        const char *file;
        QSize size;
        bool bridged;
    };
    const Case cases[] = {
        { "local MP4", "clip.mp4", QSize(320, 240), false },
        { "bridged MKV", "film.mkv", QSize(352, 288), true },
    };
    PlaybackEngine &engine = start();
    const QDir folder(harness.picturesDir.filePath(QStringLiteral("Quilldara")));
    const QRegularExpression fileName(QStringLiteral("^Quilldara-\\d+(-\\d+)?\\.png$"));

    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        engine.playQueue({ mediaItem(QString::fromLatin1(entry.file)) }, 0);
        ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
        EXPECT_EQ(engine.bridgeSession() != nullptr, entry.bridged);
        ASSERT_TRUE(waitForProgress(engine, 0.3)) << describe(engine);
        // The file name holds digits the test can't predict, so the new file is found by
        // subtracting this list from a later one. Overwriting an old snapshot would leave nothing
        // and fail.
        const QStringList before = folder.entryList({ "*.png" }, QDir::Files);

        runTask(engine.captureFrameSnapshot());

        QStringList added = folder.entryList({ "*.png" }, QDir::Files);
        for (const QString &name : before)
            added.removeAll(name);
        ASSERT_EQ(added.size(), 1) << describe(engine);
        const QString name = added.first();
        EXPECT_TRUE(fileName.match(name).hasMatch()) << name.toStdString();
        const QByteArray bytes = contents(folder.filePath(name));
        EXPECT_EQ(pngSize(bytes), entry.size);
        EXPECT_TRUE(decodes(folder.filePath(name)));
        EXPECT_EQ(engine.snapshotBanner(), QStringLiteral("Saved frame → ") + folder.path() + u'/' + name);
        EXPECT_TRUE(logHas(engine, QStringLiteral("Snapshot saved: ") + name)) << describe(engine);
    }
}

TEST_F(EngineExtrasTests, aMemoryWarningCapsTheReadAheadOfThePlayingItemToFiveSeconds)
{
    MediaSpec clip;
    clip.durationSeconds = 4.0;
    ASSERT_EQ(writeMedia(mediaPath("clip.mp4"), clip), std::nullopt);
    PlaybackEngine &engine = start();
    engine.playQueue({ mediaItem("clip.mp4") }, 0);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    // A local file's buffer is held at 10 s.
    EXPECT_EQ(mpvNumber("demuxer-readahead-secs"), 10.0);

    ASSERT_TRUE(harness.pressureHandler);
    harness.pressureHandler(MemoryPressureLevel::warning);
    // The log line is awaited first, because mpv's properties are read just once afterwards.
    ASSERT_TRUE(waitFor([&] {
        return logHas(engine, QStringLiteral("MemoryGuard pressure: Trimming Cache (buffer capped to 5s)"));
    })) << describe(engine);
    EXPECT_EQ(mpvNumber("demuxer-readahead-secs"), 5.0);
    EXPECT_EQ(mpvNumber("cache-secs"), 5.0);
    ASSERT_TRUE(waitForProgress(engine, 0.3)) << describe(engine);
}

} // namespace
