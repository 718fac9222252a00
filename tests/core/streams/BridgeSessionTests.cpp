/*
 * Sends generated media through the probe, the transcoding bridge and its local HLS server, then
 * reads the stream back over HTTP as a player would. The source files are made once and shared by
 * the suite, while the cache folder is new for each test. The playback tests start a session,
 * check the chosen strategy and what is really served, and finish by ending the session, which has
 * to leave neither process nor folder. The subtitle test works on the source file directly and
 * starts no session.
 */
#include "BridgeTestSupport.h"
#include "platform/SystemClock.h"
#include "streams/LocalHLSServer.h"
#include "streams/MediaProbeService.h"
#include "streams/UniversalMediaBridge.h"
#include "support/MediaGenerator.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;

namespace {

// Real sources through the real transcoder and a real client on the loopback URL.
class BridgeSession : public ::testing::Test
{
protected:
    // Encoding is slow, so it runs once before the first test, and the tests must leave the files
    // unchanged. The writing helpers report success as an empty optional.
    static void SetUpTestSuite()
    {
        // Has to come first, as path() dereferences media.
        media = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(media->isValid());
        const QString srt = media->filePath(QStringLiteral("subs.srt"));
        ASSERT_EQ(
            writeSrt(srt, { { 1.0, 2.5, "Hello there." }, { 3.0, 4.0, "Second line,\nin two rows." } }), std::nullopt);
        // 8 s of H.264 with a keyframe every 2 s, AAC stereo and an SRT stream.
        ASSERT_EQ(ffmpegWrite({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=8", "-i", srt, "-map", "0:v", "-map", "1:a",
                      "-map", "2:0", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "50",
                      "-c:a", "aac", "-ac", "2", "-c:s", "srt", "-metadata:s:s:0", "language=eng", path("film.mkv") }),
            std::nullopt);
        ASSERT_EQ(writeMedia(path("clip.webm"), MediaSpec {}), std::nullopt);
        MediaSpec song;
        song.video = false;
        ASSERT_EQ(writeMedia(path("song.ogg"), song), std::nullopt);
        // 2 s at 25 frames a second make 50 frames; the HEVC test relies on that count and on the
        // ten-bit pixel format.
        ASSERT_EQ(
            ffmpegWrite({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx265", "-preset", "ultrafast",
                "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-c:a", "aac", path("hevc10.mkv") }),
            std::nullopt);
    }
    // Deletes the folder now instead of when statics are destroyed at program exit.
    static void TearDownTestSuite() { media.reset(); }

    static QString path(const char *name) { return media->filePath(QString::fromLatin1(name)); }
    static QUrl source(const char *name) { return QUrl::fromLocalFile(path(name)); }

    void SetUp() override { ASSERT_TRUE(cache.isValid()); }

    UniversalBridgeSession startSession(const char *name, double startTime = 0)
    {
        // A function with a result cannot use ASSERT, so a failed probe is recorded and the empty
        // result still goes to the bridge. The cache and clock are fixture members and so outlive
        // a session held in a test body.
        const auto probe = runTask(MediaProbeService::probe(source(name)));
        EXPECT_TRUE(probe);
        return runTask(
            UniversalMediaBridge::startRealTimeHLS(source(name), cache.path(), 0, startTime, probe, clock, {}));
    }

    // Frames (video) or packets (audio) a client reads from the start to the end of the stream.
    static int framesRead(const QUrl &playlist, const char *map)
    {
        // By default the demuxer joins a live playlist near its end; start index 0 makes it read
        // from the first segment. The framecrc muxer writes one line per packet of the single
        // mapped stream, so counting lines gives the result.
        const ToolRun run = runTool(QStringLiteral("/usr/bin/ffmpeg"),
            { "-nostdin", "-v", "error", "-live_start_index", "0", "-i", playlist.toString(), "-map", map, "-f",
                "framecrc", "-" });
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        int frames = 0;
        for (const QByteArray &line : run.standardOutput.split('\n')) {
            // Lines with # are the muxer's header, and the empty piece follows the final line
            // break.
            if (!line.isEmpty() && !line.startsWith('#'))
                ++frames;
        }
        return frames;
    }

    // Ends the session and checks that neither its process nor its folder remains.
    static void endAndExpectNothingLeft(UniversalBridgeSession &session)
    {
        // The path is saved while the session still runs and the folder is shown to exist, so its
        // absence afterwards proves removal.
        const QString directory = session.sessionDirectory();
        ASSERT_TRUE(QFileInfo(directory).isDir());
        runTask(session.end());
        EXPECT_EQ(childProcesses(), QList<qint64>());
        EXPECT_FALSE(QFileInfo::exists(directory));
    }

    static inline std::unique_ptr<QTemporaryDir> media;
    QTemporaryDir cache;
    SystemClock clock;
};

TEST_F(BridgeSession, RemuxesMatroskaForARealClient)
{
    UniversalBridgeSession session = startSession("film.mkv");
    EXPECT_EQ(session.strategy(), VideoTranscodeStrategy::copyH264);
    const QStringList arguments = session.process()->arguments();
    // The value of an option follows its name. If -c:a were missing, indexOf would give -1 and the
    // first argument would be compared instead, still within range.
    EXPECT_EQ(arguments.at(arguments.indexOf("-c:a") + 1), QStringLiteral("copy"));
    ASSERT_TRUE(session.probeInfo());
    EXPECT_EQ(session.probeInfo()->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(session.probeInfo()->pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(session.probeInfo()->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(session.probeInfo()->embeddedAudioStreams.size(), 1);
    EXPECT_EQ(session.probeInfo()->embeddedSubtitles.size(), 1);
    EXPECT_TRUE(readFile(QDir(session.sessionDirectory()).filePath("stream.m3u8")).contains("seg_0000.ts"));

    // The prober itself, through the loopback whitelist, and a full read by the transcoder as a client.
    const auto served = runTask(MediaProbeService::probe(session.playlistURL()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(served->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(served->audioChannels, 2);
    // 8 s at 25 frames a second: the copy must lose no frame.
    EXPECT_EQ(framesRead(session.playlistURL(), "0:v:0"), 200);
    const ToolRun decode = runTool(QStringLiteral("/usr/bin/ffmpeg"),
        { "-nostdin", "-v", "error", "-i", session.playlistURL().toString(), "-f", "null", "-" });
    EXPECT_EQ(decode.exitCode, 0) << decode.standardError.toStdString();

    // HEAD and ranged GET of the first segment, byte for byte.
    const QByteArray segment = readFile(QDir(session.sessionDirectory()).filePath("seg_0000.ts"));
    // The ranges requested below need a segment longer than 2000 bytes.
    ASSERT_GT(segment.size(), 2000);
    const quint16 port = session.server()->port();
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray length = QByteArray::number(segment.size());
    const RawResponse head = splitResponse(rawExchange(port, "HEAD /seg_0000.ts HTTP/1.1\r\n" + host + "\r\n"));
    // Compared as a whole, so the order and spelling of the headers are fixed too. HEAD announces
    // the full segment length though no body follows.
    EXPECT_EQ(head.head,
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " + length
            + "\r\nAccept-Ranges: bytes\r\nCache-Control: no-cache\r\nConnection: close");
    EXPECT_TRUE(head.body.isEmpty());
    // Both ends of a range are inclusive: 1315 - 188 + 1 = 1128 bytes, which is six transport
    // stream packets of 188 bytes after the first one.
    const RawResponse ranged
        = splitResponse(rawExchange(port, "GET /seg_0000.ts HTTP/1.1\r\n" + host + "Range: bytes=188-1315\r\n\r\n"));
    EXPECT_EQ(ranged.head,
        "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp2t\r\nContent-Length: 1128"
        "\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 188-1315/"
            + length + "\r\nCache-Control: no-cache\r\nConnection: close");
    EXPECT_EQ(ranged.body, segment.mid(188, 1128));
    const RawResponse tail
        = splitResponse(rawExchange(port, "GET /seg_0000.ts HTTP/1.1\r\n" + host + "Range: bytes=2000-\r\n\r\n"));
    EXPECT_EQ(tail.body, segment.mid(2000));
    const RawResponse whole = splitResponse(rawExchange(port, "GET /seg_0000.ts HTTP/1.1\r\n" + host + "\r\n"));
    EXPECT_EQ(whole.body, segment);

    endAndExpectNothingLeft(session);
}

TEST_F(BridgeSession, SeekingSessionStartsAtTheRequestedTime)
{
    UniversalBridgeSession session = startSession("film.mkv", 4.0);
    EXPECT_EQ(session.startTimeSeconds(), 4.0);
    // A copied stream starts at a keyframe (every 2 s here) at or before the requested time.
    const int frames = framesRead(session.playlistURL(), "0:v:0");
    // Starting exactly at 4 s leaves 4 x 25 = 100 frames, and starting one keyframe interval
    // earlier leaves 150. An ignored start time would give 200.
    EXPECT_GE(frames, 100);
    EXPECT_LE(frames, 150);
    endAndExpectNothingLeft(session);
}

TEST_F(BridgeSession, EncodesVp9WebmWithX264)
{
    UniversalBridgeSession session = startSession("clip.webm");
    // The strategy and arguments show what was chosen; probing the playlist afterwards shows what
    // really came out.
    EXPECT_EQ(session.strategy(), VideoTranscodeStrategy::hardwareVideoToolboxH264);
    const QStringList arguments = session.process()->arguments();
    EXPECT_EQ(arguments.at(arguments.indexOf("-c:a") + 1), QStringLiteral("aac"));
    const auto served = runTask(MediaProbeService::probe(session.playlistURL()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(served->pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(served->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(framesRead(session.playlistURL(), "0:v:0"), 50);
    endAndExpectNothingLeft(session);
}

TEST_F(BridgeSession, CopiesTenBitHevcWithTheHvc1Tag)
{
    UniversalBridgeSession session = startSession("hevc10.mkv");
    EXPECT_EQ(session.strategy(), VideoTranscodeStrategy::copyHEVCWithHvc1Tag);
    const auto served = runTask(MediaProbeService::probe(session.playlistURL()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->videoCodec, QStringLiteral("hevc"));
    // Still ten-bit, as expected of a copied stream; an eight-bit format here would mean the video
    // had been encoded again.
    EXPECT_EQ(served->pixelFormat, QStringLiteral("yuv420p10le"));
    EXPECT_EQ(framesRead(session.playlistURL(), "0:v:0"), 50);
    endAndExpectNothingLeft(session);
}

TEST_F(BridgeSession, PlaysAnAudioOnlyOgg)
{
    UniversalBridgeSession session = startSession("song.ogg");
    // The strategy has this value even without video, so it does not tell whether there is a
    // picture; the empty video codec below does.
    EXPECT_EQ(session.strategy(), VideoTranscodeStrategy::hardwareVideoToolboxH264);
    const auto served = runTask(MediaProbeService::probe(session.playlistURL()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->videoCodec, std::nullopt);
    EXPECT_EQ(served->audioCodec, QStringLiteral("aac"));
    // The number of audio packets depends on the encoder's frame size, so being above zero is
    // enough.
    EXPECT_GT(framesRead(session.playlistURL(), "0:a:0"), 0);
    endAndExpectNothingLeft(session);
}

TEST_F(BridgeSession, ExtractsTheEmbeddedSubRipStream)
{
    const auto probe = runTask(MediaProbeService::probe(source("film.mkv")));
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->embeddedSubtitles.size(), 1);
    const EmbeddedSubtitleStream stream = probe->embeddedSubtitles.first();
    // Index 2 follows the video and audio streams mapped first into film.mkv, and it reappears in
    // the track id below. The language tag eng comes back as en. The outer parentheses keep the
    // macro from splitting its arguments at the commas.
    EXPECT_EQ(stream, (EmbeddedSubtitleStream { 2, 0, "en", "Track 1", "subrip" }));
    const auto track = runTask(UniversalMediaBridge::extractEmbeddedSubtitle(source("film.mkv"), stream));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->id, QStringLiteral("embedded-2"));
    EXPECT_EQ(track->languageCode, QStringLiteral("en"));
    EXPECT_EQ(track->displayName, QStringLiteral("Track 1 (EN)"));
    EXPECT_EQ(track->source, SubtitleSourceKind::embedded);
    // The muxer shifts every stream by the audio encoder's priming delay (about 21 ms).
    const QList<SubtitleCue> expected { { 1, 1.0, 2.5, "Hello there." },
        { 2, 3.0, 4.0, "Second line,\nin two rows." } };
    // Fatal, since the loop indexes the extracted cues by the expected count.
    ASSERT_EQ(track->cues.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(track->cues.at(i).id, expected.at(i).id);
        EXPECT_EQ(track->cues.at(i).text, expected.at(i).text);
        // The tolerance of 0.05 s covers the shift: a cue written at 1.0 arrives near 1.021.
        EXPECT_NEAR(track->cues.at(i).startTime, expected.at(i).startTime, 0.05);
        EXPECT_NEAR(track->cues.at(i).endTime, expected.at(i).endTime, 0.05);
    }
}

} // namespace
