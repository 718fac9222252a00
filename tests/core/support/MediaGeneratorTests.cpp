/*
 * Writes real media files into a temporary folder and has ffprobe describe them, so the generator
 * is judged by another program and not by its own report. writeMedia returns nullopt on success
 * and a message on failure: the first test expects success and compares streams and duration, the
 * second expects a message that is not empty. The last test checks timestamp formatting without
 * touching any file. Probing needs ffprobe at the fixed path /usr/bin/ffprobe.
 */
#include "support/MediaGenerator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quilldara::test;

namespace {

// "codec_type:codec_name:language" of every stream, and the container's duration, as ffprobe sees them.
struct Probe
{
    // Kept in the order ffprobe lists them, and compared in that order. A stream without a
    // language tag ends in a bare colon, as in "video:h264:".
    QStringList streams;
    double duration = 0;
};

// Lookups on missing keys fall back to empty values, so a run that prints no JSON gives an empty
// list and a duration of 0, and the caller's comparison fails.
Probe probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("/usr/bin/ffprobe"),
        { "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path });
    // The JSON is complete only once the process has ended. This wait needs no running event loop.
    ffprobe.waitForFinished(30000);
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    Probe result;
    for (const QJsonValue &stream : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = stream.toObject();
        result.streams << s.value(QStringLiteral("codec_type")).toString() + QLatin1Char(':')
                + s.value(QStringLiteral("codec_name")).toString() + QLatin1Char(':')
                + s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("language")).toString();
    }
    result.duration
        = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return result;
}

TEST(MediaGenerator, WritesTheStreamsAskedFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MediaSpec twoLanguages;
    twoLanguages.audioLanguages = { QStringLiteral("jpn"), QStringLiteral("eng") };
    // The first subtitle keeps the defaults, which show up as "eng" in the expected streams; the
    // second sets its own language.
    twoLanguages.subtitles
        = { EmbeddedSubtitleSpec {}, EmbeddedSubtitleSpec { QStringLiteral("fre"), { { 0.5, 1.0, "Bonjour." } } } };
    MediaSpec hevc;
    hevc.videoCodec = QStringLiteral("hevc");
    hevc.audio = false;
    // No codec is set here: the vp9 expected below follows from the .webm extension.
    MediaSpec silentVp9;
    silentVp9.audio = false;
    MediaSpec oneSubtitle;
    oneSubtitle.subtitles = { EmbeddedSubtitleSpec {} };

    struct Case
    {
        const char *name;
        MediaSpec spec;
        QStringList streams;
    };
    // The extension picks the container and the default codecs. One unchanged MediaSpec gives
    // mpeg4 with mp3 in AVI, h264 with aac in TS, and no video at all in an .mp3. Where no
    // language is set, the MP4 rows expect "und" and the other containers expect no tag.
    const Case cases[] = {
        { "film.mkv", twoLanguages,
            { "video:h264:", "audio:aac:jpn", "audio:aac:eng", "subtitle:subrip:eng", "subtitle:subrip:fre" } },
        { "film.mp4", oneSubtitle, { "video:h264:und", "audio:aac:und", "subtitle:mov_text:eng" } },
        { "hevc.mp4", hevc, { "video:hevc:und" } },
        { "clip.webm", silentVp9, { "video:vp9:" } },
        { "clip.avi", MediaSpec {}, { "video:mpeg4:", "audio:mp3:" } },
        { "clip.ts", MediaSpec {}, { "video:h264:", "audio:aac:" } },
        { "clip.ogv", MediaSpec {}, { "video:theora:", "audio:vorbis:" } },
        { "song.mp3", MediaSpec {}, { "audio:mp3:" } },
        { "song.flac", MediaSpec {}, { "audio:flac:" } },
        { "song.ogg", MediaSpec {}, { "audio:vorbis:" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_EQ(writeMedia(path, c.spec), std::nullopt);
        const Probe result = probe(path);
        EXPECT_EQ(result.streams, c.streams);
        // Encoded media comes in whole frames, so the length can differ a little from the one
        // asked for.
        EXPECT_NEAR(result.duration, c.spec.durationSeconds, 0.3);
    }
}

TEST(MediaGenerator, RefusesSpecsThatCannotBeWritten)
{
    QTemporaryDir dir;
    MediaSpec noStreams;
    noStreams.video = false;
    noStreams.audio = false;
    MediaSpec subtitlesInTs;
    subtitlesInTs.subtitles = { EmbeddedSubtitleSpec {} };
    MediaSpec unknownCodec;
    unknownCodec.videoCodec = QStringLiteral("cinepak-2000");
    MediaSpec badCombination;
    badCombination.videoCodec = QStringLiteral("mpeg2");

    struct Case
    {
        QString path;
        MediaSpec spec;
    };
    // The rows fail for different reasons: a path that is not absolute, an unknown extension, no
    // streams, subtitles in a .ts file, an unknown codec and a codec the container does not take.
    const Case cases[] = {
        { QStringLiteral("relative.mp4"), MediaSpec {} },
        { dir.filePath(QStringLiteral("file.xyz")), MediaSpec {} },
        { dir.filePath(QStringLiteral("none.mkv")), noStreams },
        { dir.filePath(QStringLiteral("subs.ts")), subtitlesInTs },
        { dir.filePath(QStringLiteral("odd.mkv")), unknownCodec },
        // ffmpeg itself refuses MPEG-2 video in WebM: its message comes back.
        { dir.filePath(QStringLiteral("mpeg2.webm")), badCombination },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto error = writeMedia(c.path, c.spec);
        // Must stop the test when there is no error, because the next line dereferences it.
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
    }
}

TEST(MediaGenerator, SrtTimestamps)
{
    EXPECT_EQ(srtTimestamp(0), "00:00:00,000");
    EXPECT_EQ(srtTimestamp(1.25), "00:00:01,250");
    // 3725 s is 3600 + 120 + 5, hence 01:02:05. The remaining 1.5 ms rounds up to 002; cutting it
    // off would give 001.
    EXPECT_EQ(srtTimestamp(3725.0015), "01:02:05,002");
}

} // namespace
