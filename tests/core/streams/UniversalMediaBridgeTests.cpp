/*
 * Checks how a media source becomes an ffmpeg command line and how the transcoder behind it is
 * started, watched and cleaned up. The planning tests compare argument lists from planTranscode
 * and start no process. The fixture tests put a shell script named ffmpeg into a temporary folder,
 * run the bridge against it and read back the process id and arguments that the script wrote.
 * expectNothingLeft then looks for leftover processes, folders and server threads, against the
 * thread count taken in SetUp. Tests that reach the readiness poll run on a virtual clock, so its
 * waits cost little real time.
 */
#include "BridgeTestSupport.h"
#include "model/PlaybackFailure.h"
#include "platform/SystemClock.h"
#include "streams/LocalHLSServer.h"
#include "streams/UniversalMediaBridge.h"
#include "support/Errors.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

using Strategy = VideoTranscodeStrategy;

// Without a second argument the pixel format stays unset, which the strategy must treat
// differently from a known 10-bit one. An empty codec string is still assigned, so videoProbe("")
// differs from a default MediaProbeInfo.
MediaProbeInfo videoProbe(const char *codec, std::optional<QString> pixelFormat = std::nullopt)
{
    MediaProbeInfo probe;
    probe.videoCodec = QString::fromLatin1(codec);
    probe.pixelFormat = std::move(pixelFormat);
    return probe;
}

// The first number is one higher than the position among the audio streams, as in a file whose
// video stream comes first: audioStream(1, "ac3", 6) holds 2, then 1, and the title "Audio 2".
// Keeping the two apart matters, because the plans map audio by position.
EmbeddedAudioStream audioStream(int position, const char *codec, int channels)
{
    return { position + 1, position, "und", QStringLiteral("Audio %1").arg(position + 1), codec, channels, "", false };
}

MediaProbeInfo h264WithAudio(QList<EmbeddedAudioStream> streams)
{
    MediaProbeInfo probe = videoProbe("h264", "yuv420p");
    // The summary fields mirror the first stream and must be read before the list is moved into
    // the probe below. An empty list leaves both of them unset.
    if (!streams.isEmpty()) {
        probe.audioCodec = streams.first().codec;
        probe.audioChannels = streams.first().channels;
    }
    probe.embeddedAudioStreams = std::move(streams);
    return probe;
}

// Every expected plan ends with these arguments, so they are compared as one block. The folder is
// written out here and has to match sessionDir below. The pattern seg_%04d.ts gives seg_0000.ts as
// the first segment, the name that the readiness test writes into its playlist.
const QStringList hlsTail { "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "event",
    "-hls_flags", "independent_segments", "-hls_segment_type", "mpegts", "-hls_segment_filename",
    "/cache/hls-0A1B2C3D/seg_%04d.ts", "/cache/hls-0A1B2C3D/stream.m3u8" };
const QString sessionDir = QStringLiteral("/cache/hls-0A1B2C3D");
// The space in the name shows that the path travels as a single argument without quoting. No test
// creates this file, since the fake transcoder never opens its input.
const QUrl localFilm = QUrl::fromLocalFile(QStringLiteral("/media/Film Night.mkv"));

// Codec names match in any letter case and under a second name: h265 counts as HEVC and avc1 as
// H.264. HEVC is copied at any bit depth. H.264 is copied unless its pixel format tells of more
// than 8 bits, so a missing format counts as copyable.
TEST(VideoTranscodeStrategy, CopiesEightBitH264AndAnyHevcAndEncodesTheRest)
{
    struct Case
    {
        // An unset probe and a probe without a codec are separate rows, and both must fall back to
        // encoding.
        std::optional<MediaProbeInfo> probe;
        Strategy expected;
    };
    const Case cases[] = {
        { videoProbe("hevc", "yuv420p10le"), Strategy::copyHEVCWithHvc1Tag },
        { videoProbe("h265"), Strategy::copyHEVCWithHvc1Tag },
        { videoProbe("HEVC", "yuv420p"), Strategy::copyHEVCWithHvc1Tag },
        { videoProbe("h264", "yuv420p10le"), Strategy::hardwareVideoToolboxH264 },
        { videoProbe("h264", "yuv422p12le"), Strategy::hardwareVideoToolboxH264 },
        { videoProbe("h264", "P010LE"), Strategy::hardwareVideoToolboxH264 },
        { videoProbe("h264", "yuv420p"), Strategy::copyH264 },
        { videoProbe("H264"), Strategy::copyH264 },
        { videoProbe("avc1", "yuvj420p"), Strategy::copyH264 },
        { videoProbe("vp9", "yuv420p"), Strategy::hardwareVideoToolboxH264 },
        { videoProbe(""), Strategy::hardwareVideoToolboxH264 },
        { MediaProbeInfo {}, Strategy::hardwareVideoToolboxH264 },
        { std::nullopt, Strategy::hardwareVideoToolboxH264 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.probe ? c.probe->videoCodec.value_or("(none)").toStdString() + "/"
                    + c.probe->pixelFormat.value_or("(none)").toStdString()
                             : std::string("no probe"));
        EXPECT_EQ(Strategy::choose(c.probe), c.expected);
    }
}

TEST(VideoTranscodeStrategy, BadgesAndVideoArguments)
{
    EXPECT_EQ(Strategy(Strategy::copyH264).displayBadge(), QStringLiteral("H.264 \u00B7 Direct Remux"));
    EXPECT_EQ(Strategy(Strategy::copyHEVCWithHvc1Tag).displayBadge(), QStringLiteral("HEVC hvc1 \u00B7 Hardware Copy"));
    EXPECT_EQ(Strategy(Strategy::hardwareVideoToolboxH264).displayBadge(), QStringLiteral("x264 \u00B7 Real-Time"));
    EXPECT_EQ(Strategy(Strategy::copyH264).ffmpegVideoArgs(), (QStringList { "-c:v", "copy" }));
    EXPECT_EQ(
        Strategy(Strategy::copyHEVCWithHvc1Tag).ffmpegVideoArgs(), (QStringList { "-c:v", "copy", "-tag:v", "hvc1" }));
    // This strategy encodes with libx264. A group length of 48 frames puts a keyframe at least
    // every 2 seconds at 24 frames a second, which equals the -hls_time of 2 in the shared tail,
    // and segments can only be cut at keyframes.
    EXPECT_EQ(Strategy(Strategy::hardwareVideoToolboxH264).ffmpegVideoArgs(),
        (QStringList { "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6500k", "-pix_fmt", "yuv420p", "-profile:v",
            "high", "-g", "48" }));
    // The list comparison fixes the order of the cases as well as their number.
    EXPECT_EQ(Strategy::allCases(),
        (QList<Strategy> { Strategy::copyH264, Strategy::copyHEVCWithHvc1Tag, Strategy::hardwareVideoToolboxH264 }));
}

TEST(PlanTranscode, RemuxFromTheStart)
{
    const auto plan
        = UniversalMediaBridge::planTranscode(localFilm, h264WithAudio({ audioStream(0, "aac", 2) }), 0, 0, sessionDir);
    EXPECT_EQ(plan.strategy, Strategy::copyH264);
    EXPECT_EQ(plan.audioStreamIndex, 0);
    EXPECT_EQ(plan.startTimeSeconds, 0.0);
    // The whole list is compared because ffmpeg ties options to the next input or output: the
    // whitelist has to precede -i, and the maps and codecs have to follow it. The question mark in
    // "0:a:0?" makes a map optional, so a film without sound does not fail.
    EXPECT_EQ(plan.arguments,
        (QStringList { "-y", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file", "-i",
             "/media/Film Night.mkv", "-map", "0:v:0?", "-map", "0:a:0?", "-c:v", "copy", "-c:a", "copy" }
            + hlsTail));
}

TEST(PlanTranscode, SeekingEncodeOfARemoteSourceWithoutProbe)
{
    const QUrl remote(QStringLiteral("https://films.example/open/Big%20Film.webm?token=a"));
    // Without a probe there is no stream list to clamp against, so the requested position 3 is
    // kept, and both video and audio are encoded because nothing shows that they could be copied.
    const auto plan = UniversalMediaBridge::planTranscode(remote, std::nullopt, 3, 754.25, sessionDir);
    EXPECT_EQ(plan.strategy, Strategy::hardwareVideoToolboxH264);
    EXPECT_EQ(plan.audioStreamIndex, 3);
    EXPECT_EQ(plan.startTimeSeconds, 754.25);
    // The start of 754.25 seconds is written with three decimals. The address keeps its
    // percent-encoding and query, because ffmpeg needs it exactly as the server expects it. The
    // whitelist of a network source leaves out "file", while that of a local source holds nothing
    // else.
    EXPECT_EQ(plan.arguments,
        (QStringList { "-y", "-hide_banner", "-loglevel", "error", "-ss", "754.250", "-protocol_whitelist",
             "http,https,tcp,tls,crypto", "-i", "https://films.example/open/Big%20Film.webm?token=a", "-map", "0:v:0?",
             "-map", "0:a:3?", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6500k", "-pix_fmt", "yuv420p",
             "-profile:v", "high", "-g", "48", "-c:a", "aac", "-b:a", "192k", "-ac", "2", "-avoid_negative_ts",
             "make_zero" }
            + hlsTail));
}

// The threshold is strict: a request for exactly 0.25 plays from the start, and the session then
// reports 0 rather than the requested time.
TEST(PlanTranscode, SeeksOnlyAboveAQuarterSecond)
{
    struct Case
    {
        double requested;
        const char *ss; // nullptr: no seek
        double sessionStart;
    };
    // The argument is rounded to milliseconds while the session keeps the full value: 0.2504 is
    // passed as "0.250" but reported as 0.2504. Negative, NaN and infinite requests all turn into
    // a start at 0.
    const Case cases[] = {
        { 0.25, nullptr, 0 },
        { 0.2504, "0.250", 0.2504 },
        { 0.0, nullptr, 0 },
        { -5, nullptr, 0 },
        { std::nan(""), nullptr, 0 },
        { std::numeric_limits<double>::infinity(), nullptr, 0 },
        { 1.5, "1.500", 1.5 },
        { 5400.0004, "5400.000", 5400.0004 },
    };
    const auto probe = h264WithAudio({ audioStream(0, "aac", 2) });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        const auto plan = UniversalMediaBridge::planTranscode(localFilm, probe, 0, c.requested, sessionDir);
        // NaN never equals anything, itself included, so this comparison also proves that it was
        // replaced by 0.
        EXPECT_EQ(plan.startTimeSeconds, c.sessionStart);
        const QStringList &args = plan.arguments;
        if (c.ss) {
            // The fast input-side seek, then the whitelist directly before "-i".
            EXPECT_EQ(args.mid(4, 5), (QStringList { "-ss", c.ss, "-protocol_whitelist", "file", "-i" }));
            EXPECT_EQ(args.count("-avoid_negative_ts"), 1);
            EXPECT_EQ(args.at(args.indexOf("-avoid_negative_ts") + 1), "make_zero");
            // The pair must stand directly before the muxer's -f, on the output side, where it
            // shifts the timestamps of the copied or encoded streams to begin at zero after a
            // seek.
            EXPECT_EQ(args.indexOf("-avoid_negative_ts") + 2, args.indexOf("-f"));
        } else {
            // Index 4 is the first place after -y, -hide_banner, -loglevel and error. Without a
            // seek the whitelist moves up into it.
            EXPECT_EQ(args.mid(4, 3), (QStringList { "-protocol_whitelist", "file", "-i" }));
            EXPECT_FALSE(args.contains("-ss"));
            EXPECT_FALSE(args.contains("-avoid_negative_ts"));
        }
    }
}

// With a stream list the position is held between 0 and the last entry; without one only negative
// values are raised to 0. The codec and channel count that decide between copying and encoding
// come from the stream finally chosen, not from the one requested.
TEST(PlanTranscode, ClampsTheAudioPositionAndCopiesOnlyAacUpToStereo)
{
    const QStringList copy { "-c:a", "copy" };
    const QStringList encode { "-c:a", "aac", "-b:a", "192k", "-ac", "2" };
    const auto twoStreams = h264WithAudio({ audioStream(0, "AAC", 2), audioStream(1, "ac3", 6) });
    // These two probes carry only the summary of the first audio and no stream list. A request for
    // position 2 therefore stays at 2, yet the copy decision rests on the first audio's codec and
    // channels.
    MediaProbeInfo onlyFirstAudio = videoProbe("h264", "yuv420p");
    onlyFirstAudio.audioCodec = QStringLiteral("aac");
    onlyFirstAudio.audioChannels = 2;
    MediaProbeInfo onlyFirstSurround = onlyFirstAudio;
    onlyFirstSurround.audioChannels = 6;
    struct Case
    {
        const char *name;
        std::optional<MediaProbeInfo> probe;
        int requested;
        int position;
        QStringList audio;
    };
    // In the first row position 7 of two streams becomes 1, which is AC-3 with six channels, so it
    // is encoded. In the second, -1 becomes 0, which is stereo AAC, so it is copied. With no audio
    // information at all the plan encodes.
    const Case cases[] = {
        { "beyond the end", twoStreams, 7, 1, encode },
        { "negative", twoStreams, -1, 0, copy },
        { "in range", twoStreams, 1, 1, encode },
        { "aac 6 channels", h264WithAudio({ audioStream(0, "aac", 6) }), 0, 0, encode },
        { "aac mono", h264WithAudio({ audioStream(0, "aac", 1) }), 0, 0, copy },
        { "opus stereo", h264WithAudio({ audioStream(0, "opus", 2) }), 0, 0, encode },
        { "no probe", std::nullopt, 3, 3, encode },
        { "no probe, negative", std::nullopt, -2, 0, encode },
        { "no stream list, the first audio's codec", onlyFirstAudio, 2, 2, copy },
        { "no stream list, surround", onlyFirstSurround, 0, 0, encode },
        { "no audio at all", videoProbe("h264", "yuv420p"), 0, 0, encode },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = UniversalMediaBridge::planTranscode(localFilm, c.probe, c.requested, 0, sessionDir);
        EXPECT_EQ(plan.audioStreamIndex, c.position);
        const QStringList &args = plan.arguments;
        // The audio map begins at index 10: four general options, four for the whitelist and
        // input, and two for the video map come first. This holds only because these plans start
        // at 0; a seek would push it back by two.
        EXPECT_EQ(args.mid(10, 2), (QStringList { "-map", QStringLiteral("0:a:%1?").arg(c.position) }));
        const qsizetype audioAt = args.indexOf("-c:a");
        EXPECT_EQ(args.mid(audioAt, c.audio.size()), c.audio);
        // The muxer option must follow at once, which shows that a copied stream carries no
        // leftover bitrate or channel options.
        EXPECT_EQ(args.at(audioAt + c.audio.size()), "-f");
    }
}

// Gives each test its own helper and cache folders and a bridge that searches for ffmpeg in the
// helper folder alone. Tests call installFake before start; a test that installs nothing thereby
// has no transcoder at all.
class FakeTranscoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(helpers.isValid());
        ASSERT_TRUE(cache.isValid());
        options.candidateFolders = QStringList { helpers.path() };
        // Taken before a bridge can start a server, so later checks measure only the difference
        // and do not depend on threads that already exist.
        serverThreadsBefore = loopbackServerThreads();
    }

    // The fake writes its process id and arguments, then runs `rest`.
    void installFake(const QString &rest)
    {
        // $$ is the process id of the script's shell, and it is written first so that a test can
        // find the process whatever the rest does. The arguments go one per line, and each launch
        // overwrites both files. Passing three values to one arg() call fills the placeholders in
        // a single pass, so a percent sign inside the script body or a path is not expanded again.
        writeScript(helpers.path(), QStringLiteral("ffmpeg"),
            QStringLiteral("echo $$ > '%1'\nprintf '%s\\n' \"$@\" > '%2'\n%3").arg(pidFile, argsFile, rest));
    }

    qint64 fakePid() const { return readFile(pidFile).trimmed().toLongLong(); }
    // Counts only folders with the session prefix, so other entries that a test puts into the
    // cache do not disturb it.
    QStringList sessionFolders() const
    {
        return QDir(cache.path()).entryList({ QStringLiteral("hls-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Nothing of a start that failed is left: no process, no folder, no server.
    void expectNothingLeft()
    {
        EXPECT_TRUE(sessionFolders().isEmpty()) << sessionFolders().join(' ').toStdString();
        // Without a process id file the script never ran, and there is no process to look for.
        if (QFile::exists(pidFile)) {
            EXPECT_TRUE(processGone(fakePid()));
        }
        // Qt's threads are detached: the kernel lets go of a finished one a moment after it ends.
        EXPECT_TRUE(eventually([&] { return loopbackServerThreads() == serverThreadsBefore; }, 2000));
        // Looks at the test's children as a whole, so it would also catch one whose id was never
        // written down.
        EXPECT_EQ(childProcesses(), QList<qint64>());
    }

    // An empty source stands for the local film. The clock is used by the running task, so it must
    // outlive the task, as must the fixture.
    QCoro::Task<UniversalBridgeSession> start(Clock &clock, std::stop_token stop = {}, QUrl source = {})
    {
        return UniversalMediaBridge::startRealTimeHLS(source.isEmpty() ? localFilm : source, cache.path(), 0, 0,
            h264WithAudio({ audioStream(0, "aac", 2) }), clock, std::move(stop), options);
    }

    // Must be declared before pidFile and argsFile, whose initialisers ask it for paths; members
    // are initialised in the order of declaration.
    QTemporaryDir helpers;
    QTemporaryDir cache;
    QString pidFile = helpers.filePath(QStringLiteral("pid"));
    QString argsFile = helpers.filePath(QStringLiteral("args"));
    UniversalMediaBridge::BridgeOptions options;
    int serverThreadsBefore = 0;
};

TEST_F(FakeTranscoder, FailureCarriesTheFirst220CharactersOfItsErrors)
{
    // Characters, not bytes or code units: accented letters and pictographs outside the basic plane.
    QStringList characters;
    // Each pass adds one character, giving a pictograph at 0, letters at 1 and 2, the digit 3,
    // letters at 4 and 5, the digit 6 and a pictograph again at 7. A pictograph takes two UTF-16
    // units and four UTF-8 bytes, so counting either of those would cut at another place than
    // counting characters.
    for (int i = 0; characters.size() < 500; ++i)
        characters << (i % 7 == 0 ? QStringLiteral("\U0001F3AC")
                : i % 3           ? QStringLiteral("é")
                                  : QString::number(i % 10));
    const QString chatty = characters.join(QString());
    struct Case
    {
        const char *name;
        QByteArray errors;
        QString message;
    };
    // "x" and 3000 two-byte letters: the 4 KiB kept split the last letter.
    const QString manyLetters = QStringLiteral("x") + QString(3000, QChar(0xE9));
    // Blanks at the edges are dropped before counting, so the first row still yields 220 full
    // characters. In the second row 4096 bytes hold the x, 2047 letters and half of another; that
    // torn end must not make the text undecodable. Invalid bytes at the beginning, as in the last
    // row, do lead to the fixed message.
    const Case cases[] = {
        { "500 characters", ("\n  " + chatty + "\n").toUtf8(), characters.mid(0, 220).join(QString()) },
        { "more than 4 KiB", manyLetters.toUtf8(), manyLetters.left(220) },
        { "short", "Invalid data found when processing input\n", "Invalid data found when processing input" },
        { "only blanks", " \n\t \r\n", "Could not prepare this container for OpenGL playback." },
        { "nothing", "", "Could not prepare this container for OpenGL playback." },
        { "undecodable", "\xff\xfe broken", "Could not prepare this container for OpenGL playback." },
    };
    SystemClock clock;
    const QString errorsFile = helpers.filePath(QStringLiteral("errors"));
    // The script is installed once and prints whatever the errors file holds at that moment, so
    // each row only rewrites that file.
    installFake(QStringLiteral("cat '%1' >&2\nexit 1").arg(errorsFile));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(errorsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.errors);
        // Closing flushes the bytes to disk before the script reads them.
        file.close();
        const auto failure = expectFailure<PlaybackFailure>(start(clock));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->title, QStringLiteral("Universal Format Bridge Failed"));
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(failure->recoverySuggestion, QStringLiteral("Verify the file is not corrupted and try again."));
        EXPECT_FALSE(failure->isNetworkRelated);
        EXPECT_TRUE(failure->canRetry);
        expectNothingLeft();
    }
    // Over the network the same failure is a network one.
    const auto remote
        = expectFailure<PlaybackFailure>(start(clock, {}, QUrl(QStringLiteral("http://127.0.0.1:9/a.mkv"))));
    // Nothing has to listen at that address: the fake ignores its input, prints the errors of the
    // last row again and exits with 1. Only the scheme of the source differs.
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->isNetworkRelated);
}

TEST_F(FakeTranscoder, NeverReadyGivesTheSessionAfterTheLastAttempt)
{
    // exec replaces the shell, so the recorded id belongs to the sleeping program itself and
    // ending that process leaves no child behind.
    installFake(QStringLiteral("exec sleep 60"));
    VirtualClock clock;
    const auto startedAt = clock.monotonicNow();
    // Both are declared outside the block because they are checked after the session has been
    // destroyed at its end.
    qint64 pid = 0;
    QString directory;
    {
        UniversalBridgeSession session = clock.run(start(clock));
        // The default is 160 attempts 50 ms apart, 8 seconds of virtual time. Running out of
        // attempts is not a failure: the session is handed over with the transcoder still running.
        EXPECT_EQ(clock.monotonicNow() - startedAt, 160 * 50ms);

        directory = session.sessionDirectory();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^hls-[0-9A-F]{8}$")).match(QDir(directory).dirName()).hasMatch())
            << directory.toStdString();
        // Joining the folder's bare name to the cache path must give the same path, which proves
        // that it lies directly in the cache folder.
        EXPECT_EQ(QDir(directory).absolutePath(), QDir(cache.path()).absoluteFilePath(QDir(directory).dirName()));
        ASSERT_NE(session.server(), nullptr);
        EXPECT_EQ(session.playlistURL(),
            QUrl(QStringLiteral("http://127.0.0.1:%1/stream.m3u8").arg(session.server()->port())));
        EXPECT_EQ(session.strategy(), Strategy::copyH264);
        EXPECT_EQ(session.probeInfo(), h264WithAudio({ audioStream(0, "aac", 2) }));
        EXPECT_EQ(session.startTimeSeconds(), 0.0);
        EXPECT_EQ(session.audioStreamIndex(), 0);
        ASSERT_NE(session.process(), nullptr);
        pid = session.process()->processId();
        EXPECT_EQ(pid, fakePid());
        EXPECT_EQ(session.process()->state(), QProcess::Running);
        // The arguments as planned, on the session's own folder.
        EXPECT_EQ(recordedArguments(argsFile),
            UniversalMediaBridge::planTranscode(localFilm, session.probeInfo(), 0, 0, directory).arguments);
        EXPECT_TRUE(QFileInfo(directory).isDir());
    }
    // Dropping the session ends it without anyone waiting.
    EXPECT_TRUE(eventually([&] { return processGone(pid) && !QFileInfo::exists(directory); }));
    expectNothingLeft();
}

TEST_F(FakeTranscoder, ReadyAsSoonAsThePlaylistListsTheFirstSegment)
{
    // The playlist path is the last argument.
    installFake(QStringLiteral("for last; do :; done\n"
                               "printf '#EXTM3U\\n#EXTINF:2.0,\\nseg_0000.ts\\n' > \"$last\"\nexec sleep 60"));
    VirtualClock clock;
    // Virtual time can race through polls while the real shell is still starting, so the limit is
    // set far above the default. At 50 ms each, a million attempts make 50,000 virtual seconds,
    // and finishing below that shows that the playlist ended the wait.
    options.pollAttempts = 1000000;
    const auto startedAt = clock.monotonicNow();
    UniversalBridgeSession session = clock.run(start(clock));
    EXPECT_LT(clock.monotonicNow() - startedAt, options.pollAttempts * options.pollInterval);
    EXPECT_TRUE(readFile(QDir(session.sessionDirectory()).filePath("stream.m3u8")).contains("seg_0000.ts"));
    // Read before end(), so that the checks below do not depend on what an ended session still
    // holds.
    const qint64 pid = session.process()->processId();
    const QString directory = session.sessionDirectory();
    runTask(session.end());
    EXPECT_TRUE(session.hasEnded());
    // No waiting here, unlike after a dropped session: once the task from end() has finished, the
    // process and folder must already be gone.
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(QFileInfo::exists(directory));
    expectNothingLeft();
    runTask(session.end()); // ending again does nothing
}

TEST_F(FakeTranscoder, StopDuringTheReadinessPollLeavesNothingBehind)
{
    // A transcoder that ignores the polite request must be killed.
    installFake(QStringLiteral("trap '' TERM\nwhile :; do sleep 1; done"));
    VirtualClock clock;
    std::stop_source stop;
    QCoro::Task<UniversalBridgeSession> starting = start(clock, stop.get_token());
    // A pending sleep means the start has reached the pause between two polls. Only then do the
    // process, the folder and the server all exist, which the next three checks confirm before the
    // stop is requested.
    clock.driveUntil([&] { return clock.pendingSleeps() > 0; }, 1h, 30s);
    ASSERT_TRUE(QFile::exists(pidFile));
    EXPECT_EQ(sessionFolders().size(), 1);
    EXPECT_EQ(loopbackServerThreads(), serverThreadsBefore + 1);
    stop.request_stop();
    EXPECT_TRUE(expectFailure<Cancelled>(std::move(starting)));
    // Gone before the failure arrives.
    expectNothingLeft();
}

TEST_F(FakeTranscoder, StopBeforeTheStartCreatesNothing)
{
    installFake(QStringLiteral("exec sleep 60"));
    SystemClock clock;
    std::stop_source stop;
    // Requested before the task is created, so the start must notice it before it launches a
    // process or makes a folder.
    stop.request_stop();
    EXPECT_TRUE(expectFailure<Cancelled>(start(clock, stop.get_token())));
    EXPECT_FALSE(QFile::exists(pidFile));
    expectNothingLeft();
}

TEST_F(FakeTranscoder, NoTranscoderFailsBeforeAnythingExists)
{
    SystemClock clock;
    // This folder does not exist yet. That it is still missing at the end shows that the search
    // for the helper comes before any folder is made.
    const QString parent = cache.filePath(QStringLiteral("not-yet"));
    const auto failure = expectFailure<PlaybackFailure>(
        UniversalMediaBridge::startRealTimeHLS(localFilm, parent, 0, 0, std::nullopt, clock, {}, options));
    ASSERT_TRUE(failure);
    // Compares every field at once. Unlike a failed transcode, a missing helper is not offered for
    // a retry, since both flags are false.
    EXPECT_EQ(*failure,
        PlaybackFailure(QStringLiteral("Extended Format Engine Unavailable"),
            QStringLiteral("The built-in MKV/HEVC helper engine could not be located "
                           "in this installation."),
            QStringLiteral("Reinstall Quilldara or play a natively supported "
                           "MP4/MOV/HLS stream."),
            false, false));
    EXPECT_FALSE(QFileInfo::exists(parent));
}

TEST_F(FakeTranscoder, PlatformErrorsPassThroughAndLeaveNothing)
{
    SystemClock clock;
    // A helper whose interpreter does not exist cannot be launched.
    const QString broken = helpers.filePath(QStringLiteral("ffmpeg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/nonexistent/interpreter\n");
        file.close();
        // The owner's execute bit lets the file pass as a helper, so the failure comes from
        // launching it and not from the search.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const auto launch = expectFailure<PlatformError>(start(clock));
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->domain(), QStringLiteral("QProcess"));
    EXPECT_EQ(launch->code(), static_cast<int>(QProcess::FailedToStart));
    expectNothingLeft();

    // Replaces the broken helper with a working one, so the errors below can only come from the
    // cache folder.
    installFake(QStringLiteral("exec sleep 60"));
    QFile blocker(cache.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case
    {
        QString parent;
        int code;
    };
    // A regular file used as a parent folder gives ENOTDIR from the system. A relative path is
    // refused with EINVAL.
    const Case cases[] = {
        { cache.filePath(QStringLiteral("a-file/sub")), ENOTDIR },
        { QStringLiteral("relative/cache"), EINVAL },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parent.toStdString());
        const auto error = expectFailure<PlatformError>(
            UniversalMediaBridge::startRealTimeHLS(localFilm, c.parent, 0, 0, MediaProbeInfo {}, clock, {}, options));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QStringLiteral("POSIX"));
        EXPECT_EQ(error->code(), c.code);
    }
    // The working helper was never launched, so the session folder has to be made before the
    // process starts.
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
}

TEST_F(FakeTranscoder, ExtractionMapsTheStreamAndNamesTheTrack)
{
    installFake(QStringLiteral("printf 'WEBVTT\\n\\n00:01.000 --> 00:02.500\\n<i>Hello</i>\\n\\n'"));
    // The two numbers differ on purpose: 4 ends up in the track id "embedded-4", while 1, the
    // position among the subtitle streams, goes into the map "0:s:1".
    const EmbeddedSubtitleStream signs { 4, 1, "ja", "Signs", "ass" };
    const auto track = runTask(UniversalMediaBridge::extractEmbeddedSubtitle(localFilm, signs, options));
    EXPECT_EQ(recordedArguments(argsFile),
        (QStringList { "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file", "-i",
            "/media/Film Night.mkv", "-map", "0:s:1", "-f", "webvtt", "pipe:1" }));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->id, QStringLiteral("embedded-4"));
    EXPECT_EQ(track->languageCode, QStringLiteral("ja"));
    EXPECT_EQ(track->displayName, QStringLiteral("Signs (JA)"));
    EXPECT_EQ(track->source, SubtitleSourceKind::embedded);
    // The times become seconds and the italic tags are stripped from the text.
    EXPECT_EQ(track->cues, (QList<SubtitleCue> { { 1, 1.0, 2.5, "Hello" } }));

    const QUrl remote(QStringLiteral("https://films.example/a.mkv"));
    ASSERT_TRUE(runTask(UniversalMediaBridge::extractEmbeddedSubtitle(remote, signs, options)));
    // The slice begins at 3 because an extraction has no -y in front; it writes to a pipe and
    // overwrites no file.
    EXPECT_EQ(recordedArguments(argsFile).mid(3, 4),
        (QStringList { "-protocol_whitelist", "http,https,tcp,tls,crypto", "-i", "https://films.example/a.mkv" }));
}

TEST_F(FakeTranscoder, ExtractionGivesNothingOnAnyProblem)
{
    const EmbeddedSubtitleStream stream { 2, 0, "en", "Track 1", "subrip" };
    // Has to run before the loop, while no helper is installed: a missing transcoder gives an
    // empty result here rather than a failure.
    EXPECT_EQ(runTask(UniversalMediaBridge::extractEmbeddedSubtitle(localFilm, stream, options)), std::nullopt);
    // In turn: a valid header without cues, a good cue followed by a failing exit status, and a
    // cue with the byte 0xFF, which cannot occur in UTF-8. None of them may yield a partial track.
    const char *bodies[] = {
        "printf 'WEBVTT\\n\\n'",
        "printf 'WEBVTT\\n\\n00:01.000 --> 00:02.000\\nHi\\n\\n'; exit 1",
        "printf 'WEBVTT\\n\\n00:01.000 --> 00:02.000\\nH\\377i\\n\\n'",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        installFake(QString::fromLatin1(body));
        EXPECT_EQ(runTask(UniversalMediaBridge::extractEmbeddedSubtitle(localFilm, stream, options)), std::nullopt);
    }
}

} // namespace
