/*
 * Checks how an ffprobe report becomes a MediaProbeInfo, and how the prober is found, run and
 * stopped. The parser tests hand JSON literals straight to parseFFProbeJSON, with no process
 * involved. The FakeProber tests put a shell script called ffprobe in a temporary folder and give
 * that folder to probe(), so each test chooses the output, exit status and running time. Two tests
 * use the machine's own tools: one looks up ffprobe in the default folders, and the last has
 * ffmpeg write a small film and probes it.
 */
#include "BridgeTestSupport.h"
#include "streams/BinaryLocator.h"
#include "streams/MediaProbeService.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

std::optional<MediaProbeInfo> parse(const char *json)
{
    return MediaProbeService::parseFFProbeJSON(QByteArray(json));
}

// The first two folders fail for different reasons, so a lookup that tests just for existence,
// just for a regular file or just for execute permission would stop too early.
TEST(BinaryLocator, FindsTheFirstExecutableFileAmongTheFolders)
{
    QTemporaryDir first;
    QTemporaryDir second;
    QTemporaryDir third;
    ASSERT_TRUE(first.isValid() && second.isValid() && third.isValid());
    // Not executable, then a directory of that name, then the real one, then a later one that must lose.
    QFile plain(first.filePath(QStringLiteral("ffprobe")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir(second.path()).mkdir(QStringLiteral("ffprobe")));
    const QString wanted = writeScript(third.path(), QStringLiteral("ffprobe"), QStringLiteral("exit 0"));
    QTemporaryDir fourth;
    writeScript(fourth.path(), QStringLiteral("ffprobe"), QStringLiteral("exit 0"));

    const QStringList folders { first.path(), second.path() + QStringLiteral("/"), third.path(), fourth.path() };
    EXPECT_EQ(BinaryLocator::find(QStringLiteral("ffprobe"), folders), wanted);
    EXPECT_EQ(BinaryLocator::find(QStringLiteral("ffmpeg"), folders), std::nullopt);
    EXPECT_EQ(BinaryLocator::find(QStringLiteral("ffprobe"), { first.path(), second.path() }), std::nullopt);
    // A name never reaches outside its folder.
    const QString escape = QStringLiteral("../") + QDir(third.path()).dirName() + QStringLiteral("/ffprobe");
    // Temporary folders are siblings, so from the first folder this name leads to the third one's
    // executable. Plain path joining would find it; the empty result shows that the name itself is
    // refused.
    EXPECT_EQ(BinaryLocator::find(escape, { first.path() }), std::nullopt);
    EXPECT_EQ(BinaryLocator::find(QString(), folders), std::nullopt);
}

TEST(BinaryLocator, DefaultFoldersEndWithTheSystemFolders)
{
    const QStringList folders = BinaryLocator::defaultCandidateFolders();
    ASSERT_EQ(folders.size(), 5);
    EXPECT_TRUE(folders.at(0).endsWith(QStringLiteral("/helpers/")));
    EXPECT_TRUE(folders.at(1).endsWith(QStringLiteral("/../libexec/quilldara/")));
    EXPECT_EQ(folders.mid(2), (QStringList { "/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/" }));
    // The machine's own prober is found through them.
    const auto prober = BinaryLocator::find(QStringLiteral("ffprobe"));
    ASSERT_TRUE(prober);
    EXPECT_TRUE(QFileInfo(*prober).isAbsolute());
    EXPECT_TRUE(prober->endsWith(QStringLiteral("/ffprobe")));
}

// A video stream is passed over when its attached_pic flag is 1, whatever its codec, and also when
// its codec is png or mjpeg without the flag. The first one left supplies both codec and pixel
// format: in the first case index 0 is skipped and index 1 gives h264 and yuv420p. Codec names are
// stored in lower case.
TEST(ParseFFProbeJSON, TakesTheFirstRealVideoStream)
{
    struct Case
    {
        const char *name;
        const char *json;
        std::optional<QString> codec;
        std::optional<QString> pixelFormat;
    };
    const Case cases[] = {
        { "cover art first",
            R"({"streams":[{"index":0,"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}},
                        {"index":1,"codec_type":"video","codec_name":"h264","pix_fmt":"yuv420p"}]})",
            "h264", "yuv420p" },
        { "an attached picture of any codec",
            R"({"streams":[{"codec_type":"video","codec_name":"h264","pix_fmt":"yuvj420p",
                         "disposition":{"attached_pic":1}},
                        {"codec_type":"video","codec_name":"vp9","pix_fmt":"yuv420p"}]})",
            "vp9", "yuv420p" },
        { "mjpeg without the flag",
            R"({"streams":[{"codec_type":"video","codec_name":"mjpeg"},{"codec_type":"video","codec_name":"av1"}]})",
            "av1", std::nullopt },
        { "later video ignored",
            R"({"streams":[{"codec_type":"VIDEO","codec_name":"HEVC","pix_fmt":"yuv420p10le"},
                        {"codec_type":"video","codec_name":"h264","pix_fmt":"yuv420p"}]})",
            "hevc", "yuv420p10le" },
        { "no video", R"({"streams":[{"codec_type":"audio","codec_name":"aac"}]})", std::nullopt, std::nullopt },
        { "only cover art", R"({"streams":[{"codec_type":"video","codec_name":"png"}]})", std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = parse(c.json);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->videoCodec, c.codec);
        EXPECT_EQ(info->pixelFormat, c.pixelFormat);
    }
}

// Missing details are filled in: no language becomes und, no channel count becomes 2, and a
// missing title becomes the language's name or, if there is none, Audio plus the position among
// audio streams counted from one. The stream at index 6 is the sixth audio stream and zz has no
// name, so it is called Audio 6.
TEST(ParseFFProbeJSON, ListsEveryAudioStreamWithItsFallbacks)
{
    const auto info = parse(R"({"streams":[
        {"index":0,"codec_type":"video","codec_name":"h264"},
        {"index":1,"codec_type":"audio","codec_name":"AAC","channels":6},
        {"index":2,"codec_type":"audio","codec_name":"ac3"},
        {"index":3,"codec_type":"audio","codec_name":"opus","channels":2,"channel_layout":"stereo",
         "tags":{"LANGUAGE":"eng "},"disposition":{"default":1}},
        {"index":4,"codec_type":"audio","codec_name":"mp3","channels":1,
         "tags":{"language":"UND","title":"  Director \n"}},
        {"index":5,"codec_type":"audio","codec_name":"flac","tags":{"language":"fin"}},
        {"index":6,"codec_type":"audio","codec_name":"aac","tags":{"language":"zz"}}
    ]})");
    ASSERT_TRUE(info);
    // The summary fields come from the first audio stream, not from the opus stream that carries
    // the default flag.
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioChannels, 6);
    // The first number is the index in the container, the second the position among audio streams
    // alone. The video stream takes index 0, so here they differ by one.
    const QList<EmbeddedAudioStream> expected {
        { 1, 0, "und", "Audio 1", "aac", 6, "5.1", false },
        { 2, 1, "und", "Audio 2", "ac3", 2, "Stereo", false },
        { 3, 2, "en", "English", "opus", 2, "Stereo", true },
        { 4, 3, "und", "Director", "mp3", 1, "Mono", false },
        { 5, 4, "fin", "Finnish", "flac", 2, "Stereo", false },
        { 6, 5, "zz", "Audio 6", "aac", 2, "Stereo", false },
    };
    ASSERT_EQ(info->embeddedAudioStreams.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const EmbeddedAudioStream &got = info->embeddedAudioStreams.at(i);
        EXPECT_EQ(got.title, expected.at(i).title);
        EXPECT_EQ(got.languageCode, expected.at(i).languageCode);
        EXPECT_EQ(got, expected.at(i));
    }
}

// Bitmap subtitles are dropped but still use up a position: hdmv_pgs_subtitle is 0 and
// dvd_subtitle is 3, which leaves the kept streams at 1, 2 and 4. Counting the kept streams alone
// would no longer match the container's subtitle order.
TEST(ParseFFProbeJSON, KeepsTextSubtitleStreamsOnly)
{
    const auto info = parse(R"({"streams":[
        {"index":2,"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle","tags":{"language":"jpn"}},
        {"index":3,"codec_type":"subtitle","codec_name":"subrip"},
        {"index":4,"codec_type":"subtitle","codec_name":"ASS","tags":{"LANGUAGE":"jpn","TITLE":"Signs"}},
        {"index":5,"codec_type":"subtitle","codec_name":"dvd_subtitle"},
        {"index":6,"codec_type":"subtitle","codec_name":"webvtt","tags":{"language":"fre","title":""}},
        {"index":7,"codec_type":"data","codec_name":"bin_data"},
        {"index":8,"codec_type":"attachment","codec_name":"ttf"}
    ]})");
    ASSERT_TRUE(info);
    // A subtitle without a language counts as en, where audio gets und. A missing title becomes
    // Track plus the position counted from one, so position 1 gives Track 2, but a title that is
    // present and empty stays empty.
    const QList<EmbeddedSubtitleStream> expected {
        { 3, 1, "en", "Track 2", "subrip" },
        { 4, 2, "ja", "Signs", "ass" },
        { 6, 4, "fr", "", "webvtt" },
    };
    EXPECT_EQ(info->embeddedSubtitles, expected);
    EXPECT_TRUE(info->embeddedAudioStreams.isEmpty());
    EXPECT_EQ(info->audioCodec, std::nullopt);
    EXPECT_EQ(info->audioChannels, 2);
}

// The duration must be a JSON string holding a finite number. A bare number is refused, and so is
// nan, although Qt's text conversion accepts it as a double. The report itself remains valid in
// each case.
TEST(ParseFFProbeJSON, ReadsOnlyATextDuration)
{
    struct Case
    {
        const char *format;
        std::optional<double> duration;
    };
    const Case cases[] = {
        { R"({"duration":"1432.500000"})", 1432.5 },
        { R"({"duration":"8.000000"})", 8.0 },
        { R"({"duration":"N/A"})", std::nullopt },
        { R"({"duration":1432.5})", std::nullopt },
        { R"({"duration":"nan"})", std::nullopt },
        { R"({})", std::nullopt },
        { R"("not an object")", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // Starting from a QByteArray makes + join bytes, since two plain character pointers cannot
        // be added. The first case becomes {"streams":[],"format":{"duration":"1432.500000"}}.
        const auto info
            = MediaProbeService::parseFFProbeJSON(QByteArray(R"({"streams":[],"format":)") + c.format + '}');
        ASSERT_TRUE(info);
        EXPECT_EQ(info->durationSeconds, c.duration);
    }
}

// Refusal is all or nothing. One element of streams that is not an object loses the whole report,
// even when a good stream comes before it, and so does text after the closing brace.
TEST(ParseFFProbeJSON, GivesNothingForAnythingButAReportObject)
{
    const char *cases[] = {
        "",
        "not json",
        "[]",
        R"([{"streams":[]}])",
        "{}",
        R"({"streams":{}})",
        R"({"streams":[1]})",
        R"({"streams":[{"codec_type":"audio"},"x"]})",
        R"({"streams":[]})"
        "trailing",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(parse(c), std::nullopt);
    }
    // No streams is still a report.
    EXPECT_EQ(parse(R"({"streams":[]})"), MediaProbeInfo {});
}

// A wrong type is handled like a missing value, and the usual fallbacks apply. In the first stream
// the text index becomes 0, the text channel count 2, and the numeric language is passed over for
// LANGUAGE, whose deu gives de and the title German. The default flag must be a number, so true
// leaves it off. The index 1.5 becomes 0, not 1: fractions are dropped, not cut.
TEST(ParseFFProbeJSON, ValuesOfTheWrongTypeCountAsAbsent)
{
    const auto info = parse(R"({"streams":[
        {"index":"7","codec_type":"audio","codec_name":5,"channels":"6","channel_layout":51,
         "tags":{"language":3,"LANGUAGE":"deu","title":["x"]},"disposition":{"default":true}},
        {"index":1.5,"codec_type":"audio","codec_name":"aac","channels":2.5,"tags":"none","disposition":[]},
        {"codec_type":7,"codec_name":"h264"},
        {"codec_type":"video","codec_name":"h264","pix_fmt":420}
    ]})");
    ASSERT_TRUE(info);
    const QList<EmbeddedAudioStream> expected {
        { 0, 0, "de", "German", "", 2, "Stereo", false },
        { 0, 1, "und", "Audio 2", "aac", 2, "Stereo", false },
    };
    EXPECT_EQ(info->embeddedAudioStreams, expected);
    // Set but empty: an audio stream exists, though its codec could not be read. An unset optional
    // means there is no audio stream.
    EXPECT_EQ(info->audioCodec, QString());
    EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(info->pixelFormat, std::nullopt);
}

TEST(EmbeddedAudioStream, BecomesABridgeAudioTrack)
{
    const EmbeddedAudioStream stream { 3, 1, "ja", "Japanese", "aac", 6, "5.1", true };
    const AudioTrackInfo track = stream.toAudioTrackInfo();
    // The id joins the audio position and then the container index, 1 and 3 here. streamIndex also
    // holds the audio position, so it must not be used as a container index.
    EXPECT_EQ(track.id, QStringLiteral("bridge-audio-1-3"));
    EXPECT_EQ(track.streamIndex, 1);
    EXPECT_EQ(track.languageCode, QStringLiteral("ja"));
    EXPECT_EQ(track.displayName, QStringLiteral("Japanese"));
    EXPECT_EQ(track.codec, QStringLiteral("aac"));
    EXPECT_EQ(track.channels, 6);
    EXPECT_EQ(track.channelLayout, QStringLiteral("5.1"));
    EXPECT_EQ(track.source, AudioTrackSourceKind::embeddedBridge);
    EXPECT_TRUE(track.isDefault);
}

// Runs probe() with a script in place of the prober. The temporary folder is the single candidate,
// so an ffprobe installed on the machine cannot be picked up by accident.
class FakeProber : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    std::optional<MediaProbeInfo> probeWith(
        const QString &body, const QUrl &source, std::chrono::milliseconds timeLimit = 20s)
    {
        writeScript(folder.path(), QStringLiteral("ffprobe"), body);
        return runTask(MediaProbeService::probe(source, { { folder.path() }, timeLimit }));
    }

    QTemporaryDir folder;
    const QUrl localSource = QUrl::fromLocalFile(QStringLiteral("/media/Film Night.mkv"));
};

TEST_F(FakeProber, GivesNoProbeForAFailedOrEmptyReport)
{
    const char *bodies[] = {
        "printf '{\"streams\":[]}'; exit 1",
        "exit 0",
        "printf 'not json'",
        "kill -9 $$",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(probeWith(QString::fromLatin1(body), localSource), std::nullopt);
    }
    // The report from the first body is accepted once the exit status is 0, so the status alone
    // caused that refusal.
    EXPECT_EQ(probeWith(QStringLiteral("printf '{\"streams\":[]}'"), localSource), MediaProbeInfo {});
}

TEST_F(FakeProber, IsKilledWhenItOutlivesItsBound)
{
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    // exec keeps the script's process id for the sleep.
    EXPECT_EQ(
        probeWith(QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile), localSource, 300ms), std::nullopt);
    // An empty result would also come from a probe that stopped waiting and left the script
    // running, so the process itself is checked.
    const qint64 pid = readFile(pidFile).trimmed().toLongLong();
    EXPECT_TRUE(processGone(pid)) << pid;
}

TEST_F(FakeProber, RunsWithTheReportArgumentsAndAWhitelist)
{
    const QString argsFile = folder.filePath(QStringLiteral("args"));
    // The shell's printf repeats its format for each argument, which puts one argument on each
    // line of the file. The report goes to standard output afterwards, so the probe still
    // succeeds.
    const QString body = QStringLiteral("printf '%s\\n' \"$@\" > '%1'; printf '{\"streams\":[]}'").arg(argsFile);
    struct Case
    {
        QUrl source;
        QString whitelist;
        QString input;
    };
    // A local source is passed as a decoded path and may use the file protocol alone. A remote one
    // keeps its encoded form, with %20 and the query, and its whitelist leaves file out.
    const Case cases[] = {
        { localSource, "file", "/media/Film Night.mkv" },
        { QUrl(QStringLiteral("https://example.invalid/a%20b.mkv?t=1")), "http,https,tcp,tls,crypto",
            "https://example.invalid/a%20b.mkv?t=1" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        ASSERT_TRUE(probeWith(body, c.source));
        EXPECT_EQ(recordedArguments(argsFile),
            (QStringList { "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                "-protocol_whitelist", c.whitelist, "-i", c.input }));
    }
}

TEST_F(FakeProber, NoProberGivesNoProbe)
{
    EXPECT_EQ(runTask(MediaProbeService::probe(localSource, { { folder.path() }, 20s })), std::nullopt);
}

TEST(MediaProbe, ProbesAGeneratedMatroskaFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString srt = dir.filePath(QStringLiteral("subs.srt"));
    QFile file(srt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("1\n00:00:01,000 --> 00:00:02,000\nHello.\n\n");
    file.close();
    const QString film = dir.filePath(QStringLiteral("film.mkv"));
    // The -map options fix the container order as video 0, audio 1, subtitle 2, and the subtitle
    // check below relies on that index 2. ffmpegWrite gives nullopt on success.
    ASSERT_EQ(ffmpegWrite({ "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=3", "-i", srt, "-map", "0:v", "-map", "1:a", "-map",
                  "2:0", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                  "-c:s", "srt", "-metadata:s:a:0", "language=jpn", "-metadata:s:s:0", "language=eng",
                  "-metadata:s:s:0", "title=Full", film }),
        std::nullopt);

    const auto info = runTask(MediaProbeService::probe(QUrl::fromLocalFile(film)));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(info->pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioChannels, 2);
    ASSERT_TRUE(info->durationSeconds);
    // Audio is stored in whole frames, about 21 ms each for 1024 samples at 48000 per second, so
    // the length need not be exactly three seconds.
    EXPECT_NEAR(*info->durationSeconds, 3.0, 0.1);
    ASSERT_EQ(info->embeddedAudioStreams.size(), 1);
    EXPECT_EQ(info->embeddedAudioStreams.at(0).languageCode, QStringLiteral("ja"));
    EXPECT_EQ(info->embeddedAudioStreams.at(0).title, QStringLiteral("Japanese"));
    EXPECT_EQ(info->embeddedAudioStreams.at(0).channelLayout, QStringLiteral("Stereo"));
    EXPECT_EQ(info->embeddedSubtitles, (QList<EmbeddedSubtitleStream> { { 2, 0, "en", "Full", "subrip" } }));

    // A damaged container is no probe.
    const QString damaged = dir.filePath(QStringLiteral("damaged.mkv"));
    QFile broken(damaged);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, '\x1a'));
    broken.close();
    EXPECT_EQ(runTask(MediaProbeService::probe(QUrl::fromLocalFile(damaged))), std::nullopt);
}

} // namespace
