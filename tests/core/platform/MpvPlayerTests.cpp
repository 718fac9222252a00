/*
 * Drives a real MpvPlayer in headless mode against generated clips and a local HTTP server, and
 * checks what it reports about loading, playing, seeking, ending and failing. The suite setup
 * writes the media once into a temporary directory, and each test then gets a fresh player with a
 * Recorder already connected to its signals. A test hands the player a request, runs the Qt event
 * loop until a condition holds, and compares the player's getters with what was recorded. The
 * generation returned by replaceCurrentItem ties a recorded event to the item that caused it.
 * Short fixed waits after a condition give unwanted late events time to show up.
 */
#include "platform/MpvPlayer.h"
#include "support/MediaGenerator.h"
#include "support/RouteServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;

namespace {

// An upper bound for libmpv's real work, not a timing under test.
constexpr int patience = 20000;

// What the player reported, in order.
struct Recorder
{
    // The connected lambdas capture this, so a Recorder has to stay where it was built: a copy
    // would receive nothing, and the signals would go on writing to the original.
    explicit Recorder(MpvPlayer &player)
    {
        QObject::connect(&player, &IMediaPlayer::statusChanged, [this](quint64 generation, PlayerItemStatus status) {
            statuses.push_back({ generation, status });
        });
        QObject::connect(&player, &IMediaPlayer::timeControlStatusChanged,
            [this](TimeControlStatus status) { timeControl.push_back(status); });
        QObject::connect(
            &player, &IMediaPlayer::playedToEnd, [this](quint64 generation) { ends.push_back(generation); });
        QObject::connect(&player, &IMediaPlayer::failedToPlayToEnd,
            [this](quint64 generation, const QString &) { drops.push_back(generation); });
        QObject::connect(&player, &IMediaPlayer::periodicTimeTick, [this](quint64 generation, double seconds) {
            ticks.push_back({ generation, seconds });
        });
        QObject::connect(&player, &IMediaPlayer::logMessage, [this](const QString &line) { log << line; });
    }

    // Pairs of generation and status in order of arrival. Repeats are kept, so tests that check
    // the size also catch a status reported twice.
    std::vector<std::pair<quint64, PlayerItemStatus>> statuses;
    std::vector<TimeControlStatus> timeControl;
    std::vector<quint64> ends;
    std::vector<quint64> drops;
    std::vector<std::pair<quint64, double>> ticks;
    QStringList log;
};

// Builds a request that turns off waiting to minimize stalling. Leaving out forwardBuffer passes
// on no buffer preference at all, which is different from passing 0.
PlayerItemRequest item(const QUrl &url, std::optional<double> forwardBuffer = std::nullopt)
{
    PlayerItemRequest request;
    request.url = url;
    request.preferredForwardBufferDuration = forwardBuffer;
    request.automaticallyWaitsToMinimizeStalling = false;
    return request;
}

// A seek's outcome, filled in when its completion runs.
struct SeekResult
{
    // Empty until the completion runs, so a seek that was not answered can be told from one
    // answered with false.
    std::optional<bool> finished;
    // Counted because a completion has to run exactly once; finished alone would hide a second
    // call.
    int calls = 0;
    IMediaPlayer::SeekCompletion completion()
    {
        // Captures this, so the SeekResult must stay alive and in place until the player has run
        // the completion.
        return [this](bool value) {
            finished = value;
            ++calls;
        };
    }
};

class MpvPlayerTests : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, since encoding is slow; the tests share these
    // files and must not change them.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        MediaSpec clip;
        clip.durationSeconds = 3.0;
        clip.keyframeInterval = 5;
        // writeMedia returns an optional that is empty on success, hence the comparison with
        // nullopt.
        ASSERT_EQ(writeMedia(path("clip-moov-last.mp4"), clip), std::nullopt);
        // Streams read from the front: the index first.
        QProcess ffmpeg;
        // Copying the streams rewrites only the container, so clip.mp4 holds the same 3 seconds
        // with the moov index moved ahead of the media data. The ffmpeg program has to be on the
        // PATH.
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-v", "error", "-y", "-i", path("clip-moov-last.mp4"), "-c", "copy", "-movflags", "+faststart",
                path("clip.mp4") });
        ASSERT_TRUE(ffmpeg.waitForFinished(patience));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

        MediaSpec bilingual;
        bilingual.durationSeconds = 3.0;
        bilingual.audioLanguages = { "jpn", "eng" };
        ASSERT_EQ(writeMedia(path("bilingual.mp4"), bilingual), std::nullopt);

        // A media file name with plain text inside: 37 bytes repeated 200 times, 7400 bytes in
        // all. The file opens and reads normally, so a failure has to come from its content.
        QFile text(path("notes.mp4"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("This is not a film, only some words.\n").repeated(200));
    }

    // Destroying the QTemporaryDir removes the directory with the generated media and the
    // snapshots written there.
    static void TearDownTestSuite() { s_dir.reset(); }

    static QString path(const QString &name) { return s_dir->filePath(name); }
    static QUrl fileUrl(const QString &name) { return QUrl::fromLocalFile(path(name)); }
    // Gives an empty array when the file can't be opened, so a caller can't tell a missing file
    // from an empty one.
    static QByteArray contents(const QString &name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // qWaitFor processes events between checks, which lets queued signals and timers run. It
    // returns as soon as the condition holds, and false once patience has run out.
    static bool waitFor(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, patience); }

    // Looks at the current status, not at a change. Tests that load a second item rely on
    // replaceCurrentItem having reset the status by the time it returns; otherwise this would stop
    // at the first item's readyToPlay.
    bool waitForStatus(PlayerItemStatus status)
    {
        return waitFor([&] { return player.status() == status; });
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    // Declared before the recorder because members are initialised in order of declaration and the
    // recorder connects to this player. GoogleTest builds a new fixture for each test, so no
    // events carry over.
    MpvPlayer player { MpvPlayer::Output::headless };
    Recorder recorder { player };
};

TEST_F(MpvPlayerTests, localFileIsReadyAtItsFirstFrameAndPlaysOnlyWhenAsked)
{
    EXPECT_FALSE(player.hasCurrentItem());
    const quint64 generation = player.replaceCurrentItem(item(fileUrl("clip.mp4")));
    EXPECT_EQ(generation, player.itemGeneration());
    // Loading finishes later through the event loop, so right after the call the outcome is still
    // open.
    EXPECT_EQ(player.status(), PlayerItemStatus::unknown);

    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay));
    ASSERT_EQ(recorder.statuses.size(), 1U);
    EXPECT_EQ(recorder.statuses[0].first, generation);
    ASSERT_TRUE(player.duration().has_value());
    EXPECT_NEAR(*player.duration(), 3.0, 0.1);
    ASSERT_EQ(player.seekableTimeRanges().size(), 1);
    EXPECT_NEAR(player.seekableTimeRanges()[0].end, 3.0, 0.1);

    // Not asked to play: it stays paused on the first frame.
    QTest::qWait(300);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
    EXPECT_TRUE(recorder.ticks.empty());
    EXPECT_LT(player.currentTime(), 0.05);

    player.play();
    // Several ticks are needed so that the first and last can be compared to show that time moves
    // forward.
    ASSERT_TRUE(waitFor([&] { return recorder.ticks.size() >= 3; }));
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::playing);
    EXPECT_GT(recorder.ticks.back().second, recorder.ticks.front().second);
    EXPECT_EQ(recorder.ticks.back().first, generation);

    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.timeControlStatus() == TimeControlStatus::paused; }));
    const double pausedAt = player.currentTime();
    // The count is taken after the paused status has arrived; from then on no tick may be added
    // and the position must stand still.
    const size_t ticksAtPause = recorder.ticks.size();
    QTest::qWait(400);
    EXPECT_NEAR(player.currentTime(), pausedAt, 0.01);
    EXPECT_EQ(recorder.ticks.size(), ticksAtPause);
}

TEST_F(MpvPlayerTests, loadingWaitsThenPlaysAndKeepsThePlayRequestAcrossItems)
{
    // Asked before there is an item: the player has to remember the request and apply it to
    // whatever is loaded next.
    player.play();
    player.replaceCurrentItem(item(fileUrl("clip.mp4")));
    ASSERT_TRUE(waitFor([&] { return player.timeControlStatus() == TimeControlStatus::playing; }));
    ASSERT_FALSE(recorder.timeControl.empty());
    EXPECT_EQ(recorder.timeControl.front(), TimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(recorder.timeControl.back(), TimeControlStatus::playing);

    recorder.timeControl.clear();
    const quint64 second = player.replaceCurrentItem(item(fileUrl("bilingual.mp4")));
    // The ticks of the first item are still in the recorder, so a non-empty list proves nothing;
    // the last tick must carry the second generation.
    ASSERT_TRUE(waitFor([&] { return recorder.ticks.size() > 0 && recorder.ticks.back().first == second; }));
    ASSERT_GE(recorder.timeControl.size(), 2U);
    EXPECT_EQ(recorder.timeControl.front(), TimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::playing);
}

TEST_F(MpvPlayerTests, aStreamWhoseDataNeverComesStaysWaiting)
{
    RouteServer server;
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("GET", "/silent.mp4", silent);
    player.play();
    player.replaceCurrentItem(item(server.url("/silent.mp4")));
    // Waiting for the request to reach the server makes sure the checks below look at a load under
    // way, not at one that has not begun.
    ASSERT_TRUE(waitFor([&] { return server.hits("GET", "/silent.mp4") > 0; }));
    QTest::qWait(500);
    EXPECT_EQ(player.status(), PlayerItemStatus::unknown);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_TRUE(recorder.ticks.empty());
    EXPECT_EQ(player.duration(), std::nullopt);
}

// A playlist without an end list is live: its length is indefinite (mpv's figure is only its cache end).
TEST_F(MpvPlayerTests, hlsDurationIsIndefiniteUntilThePlaylistEnds)
{
    QTemporaryDir hlsDir;
    QProcess ffmpeg;
    // Segments can only be cut at keyframes, so the clip is encoded again with one at least every
    // 25 frames to allow cuts near 1 second. List size 0 keeps every segment in the playlist
    // instead of only the latest.
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-v", "error", "-y", "-i", path("clip.mp4"), "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-f", "hls",
            "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename", hlsDir.filePath("seg%d.ts"),
            hlsDir.filePath("index.m3u8") });
    ASSERT_TRUE(ffmpeg.waitForFinished(patience));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    RouteServer server;
    QFile playlistFile(hlsDir.filePath("index.m3u8"));
    ASSERT_TRUE(playlistFile.open(QIODevice::ReadOnly));
    const QByteArray ended = playlistFile.readAll();
    // Guards the replacement below: without this tag in the text, the live playlist would equal
    // the ended one and the test would compare nothing.
    ASSERT_TRUE(ended.contains("#EXT-X-ENDLIST"));
    QByteArray live = ended;
    live.replace("#EXT-X-ENDLIST\n", "");
    for (const QString &name : QDir(hlsDir.path()).entryList({ "*.ts" })) {
        QFile segment(hlsDir.filePath(name));
        ASSERT_TRUE(segment.open(QIODevice::ReadOnly));
        // Both playlists name their segments relative to their own address, so one set of routes
        // under /hls/ serves the two of them.
        server.setRoute("GET", "/hls/" + name, Route::ok(segment.readAll(), "video/mp2t"));
    }
    server.setRoute("GET", "/hls/ended.m3u8", Route::ok(ended, "application/vnd.apple.mpegurl"));
    server.setRoute("GET", "/hls/live.m3u8", Route::ok(live, "application/vnd.apple.mpegurl"));

    player.replaceCurrentItem(item(server.url("/hls/ended.m3u8")));
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay)) << recorder.log.join(u'\n').toStdString();
    ASSERT_TRUE(player.duration().has_value());
    EXPECT_NEAR(*player.duration(), 3.0, 0.3);
    EXPECT_EQ(player.seekableTimeRanges().size(), 1);

    player.replaceCurrentItem(item(server.url("/hls/live.m3u8")));
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay));
    // Readiness may come before a length does; the pause gives a wrongly reported duration time to
    // appear.
    QTest::qWait(200);
    EXPECT_EQ(player.duration(), std::nullopt);
    EXPECT_TRUE(player.seekableTimeRanges().isEmpty());
    // mpv gives frames of HLS too.
    ASSERT_TRUE(player.writeSnapshot(hlsDir.filePath("live.png")));
    QFile png(hlsDir.filePath("live.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    EXPECT_TRUE(png.readAll().startsWith("\x89PNG\r\n\x1a\n"));
}

// A growing playlist can be sought in as far as its file lists segments, whatever mpv has cached.
TEST_F(MpvPlayerTests, aGrowingPlaylistIsSeekableAsFarAsItsFileLists)
{
    QTemporaryDir dir;
    const QString playlistPath = dir.filePath("stream.m3u8");
    const auto writePlaylist = [&](const QByteArray &text) {
        // The QFile is local to the lambda, so its destructor flushes and closes it before the
        // player reads the playlist.
        QFile file(playlistPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    writePlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg_0000.ts\n#EXTINF:3.5,\nseg_0001.ts\n");

    // The address is not meant to deliver anything. The range is checked without running the event
    // loop in between, so it has to come from producedPlaylistFile.
    PlayerItemRequest request = item(QUrl(QStringLiteral("http://127.0.0.1:9/stream.m3u8")));
    request.growingPlaylist = true;
    request.producedPlaylistFile = playlistPath;
    player.replaceCurrentItem(request);
    // The end is the sum of the listed segment lengths: 4.0 + 3.5 = 7.5.
    EXPECT_EQ(player.seekableTimeRanges(), (QList<PlayerTimeRange> { { 0, 7.5 } }));

    writePlaylist("#EXTM3U\n#EXTINF:4.0,\nseg_0000.ts\n#EXTINF:3.5,\nseg_0001.ts\n#EXTINF:4.0,\nseg_0002.ts\n");
    // The third segment adds 4.0, giving 11.5. The item was not replaced and no events were
    // processed, so the getter has to notice the new file content by itself.
    EXPECT_EQ(player.seekableTimeRanges(), (QList<PlayerTimeRange> { { 0, 11.5 } }));

    // A playlist file that has gone means no range, not the last one known.
    QFile::remove(playlistPath);
    EXPECT_TRUE(player.seekableTimeRanges().isEmpty());
    player.clearCurrentItem();
    EXPECT_TRUE(player.seekableTimeRanges().isEmpty());
}

TEST_F(MpvPlayerTests, unplayableItemsFailBeforeReadiness)
{
    RouteServer server;
    struct Case
    {
        const char *name;
        QUrl url;
    };
    const Case cases[] = {
        { "not media", fileUrl("notes.mp4") },
        { "missing file", fileUrl("absent.mp4") },
        { "HTTP 404", server.url("/gone.mp4") },
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        // The rows share one player and recorder, so earlier statuses must go before the count of
        // exactly one can hold.
        recorder.statuses.clear();
        const quint64 generation = player.replaceCurrentItem(item(entry.url));
        ASSERT_TRUE(waitForStatus(PlayerItemStatus::failed));
        ASSERT_EQ(recorder.statuses.size(), 1U);
        EXPECT_EQ(recorder.statuses[0], std::make_pair(generation, PlayerItemStatus::failed));
        EXPECT_FALSE(player.errorMessage().isEmpty());
        EXPECT_EQ(player.duration(), std::nullopt);
    }
}

TEST_F(MpvPlayerTests, failureMessagesCarryNoUserInfoOrQuery)
{
    RouteServer server;
    QUrl url = server.url("/signed.mp4?token=s3cr3t");
    url.setUserInfo(QStringLiteral("alice:hunter2"));
    player.replaceCurrentItem(item(url));
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::failed));
    // Log lines may still arrive after the failure, and they have to be searched too.
    QTest::qWait(100);
    const QString everything = player.errorMessage() + recorder.log.join(u'\n');
    EXPECT_FALSE(everything.contains(QLatin1String("s3cr3t"))) << everything.toStdString();
    EXPECT_FALSE(everything.contains(QLatin1String("hunter2"))) << everything.toStdString();
    // An empty log would let the checks above pass without having looked at anything.
    EXPECT_FALSE(recorder.log.isEmpty());
}

TEST_F(MpvPlayerTests, seekCompletions)
{
    SeekResult noItem;
    // With no item the completion must still run, with false, so that a caller is not left
    // waiting.
    player.seek(1.0, true, noItem.completion());
    ASSERT_TRUE(waitFor([&] { return noItem.calls == 1; }));
    EXPECT_EQ(noItem.finished, false);

    player.replaceCurrentItem(item(fileUrl("clip.mp4")));
    SeekResult beforeLoad;
    // A seek before the item is ready is answered with false; it is not kept for later.
    player.seek(1.0, true, beforeLoad.completion());
    ASSERT_TRUE(waitFor([&] { return beforeLoad.calls == 1; }));
    EXPECT_EQ(beforeLoad.finished, false);
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay));

    SeekResult reached;
    // With true as the second argument the position must land within 0.05 of the target; the seek
    // with false below is allowed 0.5.
    player.seek(2.0, true, reached.completion());
    ASSERT_TRUE(waitFor([&] { return reached.calls == 1; }));
    EXPECT_EQ(reached.finished, true);
    EXPECT_NEAR(player.currentTime(), 2.0, 0.05);

    SeekResult superseded;
    SeekResult newest;
    // Two seeks in a row without processing events: the newer one takes over, and the older one
    // must be answered once with false.
    player.seek(0.5, true, superseded.completion());
    player.seek(1.5, false, newest.completion());
    ASSERT_TRUE(waitFor([&] { return newest.calls == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(superseded.finished, false);
    EXPECT_EQ(newest.finished, true);
    EXPECT_EQ(superseded.calls, 1);
    EXPECT_NEAR(player.currentTime(), 1.5, 0.5);

    SeekResult unloaded;
    player.seek(0.2, true, unloaded.completion());
    // Replacing the item while its seek is pending has to answer that seek with false instead of
    // dropping its completion.
    player.replaceCurrentItem(item(fileUrl("bilingual.mp4")));
    ASSERT_TRUE(waitFor([&] { return unloaded.calls == 1; }));
    EXPECT_EQ(unloaded.finished, false);
}

TEST_F(MpvPlayerTests, playedToTheEndAndPausedThere)
{
    RouteServer server;
    Route route = Route::ok(contents("clip.mp4"), "video/mp4");
    // Range support lets the HTTP row fetch earlier data again for the seek back to 1.0.
    route.ranges = true;
    server.setRoute("GET", "/clip.mp4", route);
    struct Case
    {
        const char *name;
        QUrl url;
    };
    for (const Case &entry : { Case { "file", fileUrl("clip.mp4") }, Case { "http", server.url("/clip.mp4") } }) {
        SCOPED_TRACE(entry.name);
        recorder.ends.clear();
        recorder.drops.clear();
        // At four times the speed the 3 second clip takes about 0.75 seconds to play.
        player.setRate(4.0);
        const quint64 generation = player.replaceCurrentItem(item(entry.url, 2.0));
        player.play();
        // Waits for either outcome, so a wrongly reported drop fails at once instead of using up
        // the whole timeout.
        ASSERT_TRUE(waitFor([&] { return !recorder.ends.empty() || !recorder.drops.empty(); }));
        QTest::qWait(100);
        EXPECT_EQ(recorder.ends, std::vector<quint64> { generation });
        EXPECT_TRUE(recorder.drops.empty());
        EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
        EXPECT_NEAR(player.currentTime(), 3.0, 0.2);

        // Back from the end: paused there until asked to play, then to the end once more.
        SeekResult back;
        player.seek(1.0, true, back.completion());
        ASSERT_TRUE(waitFor([&] { return back.calls == 1; }));
        EXPECT_EQ(back.finished, true);
        QTest::qWait(100);
        EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::paused);
        EXPECT_EQ(recorder.ends.size(), 1U);
        player.play();
        // The second end belongs to the same item, so the list grows from one entry to two without
        // a new generation.
        ASSERT_TRUE(waitFor([&] { return recorder.ends.size() == 2; }));
        EXPECT_TRUE(recorder.drops.empty());
    }
}

TEST_F(MpvPlayerTests, aConnectionCutOffAtHalfIsNoEnd)
{
    RouteServer server;
    const QByteArray body = contents("clip.mp4");
    // Without ranges: a resumed request would otherwise fetch the second half.
    Route route = Route::ok(body, "video/mp4");
    // The body stops halfway, so the data ends well before the clip's 3 seconds; the position
    // check below leaves room up to 2.5.
    route.cutOffAfterBytes = body.size() / 2;
    server.setRoute("GET", "/cut.mp4", route);

    player.setRate(4.0);
    const quint64 generation = player.replaceCurrentItem(item(server.url("/cut.mp4"), 2.0));
    player.play();
    ASSERT_TRUE(waitFor([&] { return !recorder.ends.empty() || !recorder.drops.empty(); }));
    QTest::qWait(100);
    EXPECT_TRUE(recorder.ends.empty());
    EXPECT_EQ(recorder.drops, std::vector<quint64> { generation });
    EXPECT_LT(player.currentTime(), 2.5);
}

TEST_F(MpvPlayerTests, audibleOptionsOfTwoLanguagesAndSwitching)
{
    player.replaceCurrentItem(item(fileUrl("bilingual.mp4")));
    player.play();
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay));
    const QList<MediaSelectionOption> options = player.audibleOptions();
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0].index, 0);
    // The options follow the order of audioLanguages in the suite setup, and the tags come back as
    // the three-letter codes given there.
    EXPECT_EQ(options[0].languageTag, QStringLiteral("jpn"));
    EXPECT_EQ(options[1].index, 1);
    EXPECT_EQ(options[1].languageTag, QStringLiteral("eng"));
    EXPECT_EQ(player.selectedAudibleOption(), 0);
    EXPECT_TRUE(player.legibleOptions().isEmpty());

    player.selectAudibleOption(1);
    ASSERT_TRUE(waitFor([&] { return player.selectedAudibleOption() == 1; }));
    // The position has to move on by 0.3 after the switch, which shows that changing the track did
    // not stall playback.
    const double switchedAt = player.currentTime();
    ASSERT_TRUE(waitFor([&] { return player.currentTime() > switchedAt + 0.3; }));
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::playing);

    // Only indexes 0 and 1 exist; an index out of range must leave the selection as it was.
    player.selectAudibleOption(7);
    QTest::qWait(50);
    EXPECT_EQ(player.selectedAudibleOption(), 1);
}

TEST_F(MpvPlayerTests, snapshotWritesAPngOfTheFrame)
{
    // Without an item there is no frame: the call returns false, and the last check makes sure it
    // left no file behind.
    EXPECT_FALSE(player.writeSnapshot(path("none.png")));
    player.replaceCurrentItem(item(fileUrl("clip.mp4")));
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay));
    ASSERT_TRUE(player.writeSnapshot(path("frame.png")));
    EXPECT_TRUE(contents("frame.png").startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_FALSE(QFile::exists(path("none.png")));
}

TEST_F(MpvPlayerTests, eventsOfAReplacedItemAreDropped)
{
    RouteServer server;
    Route slow = Route::withStatus(404);
    // The delay keeps the failing item pending long enough to be replaced; the 400 ms wait further
    // down outlasts it, so a stale failure would have time to arrive.
    slow.delay = std::chrono::milliseconds(200);
    server.setRoute("GET", "/slow-404.mp4", slow);
    player.play();

    // A failing item replaced before it fails, then a playing item replaced while it plays.
    player.replaceCurrentItem(item(server.url("/slow-404.mp4")));
    player.replaceCurrentItem(item(fileUrl("clip.mp4")));
    ASSERT_TRUE(waitFor([&] { return recorder.ticks.size() >= 2; }));
    // Generations go up by one per replacement, so the slow item is last - 2, the clip last - 1
    // and the text file last. Nothing may be recorded for last - 2.
    const quint64 last = player.replaceCurrentItem(item(fileUrl("notes.mp4")));
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::failed));
    QTest::qWait(400);

    ASSERT_EQ(recorder.statuses.size(), 2U);
    EXPECT_EQ(recorder.statuses[0], std::make_pair(last - 1, PlayerItemStatus::readyToPlay));
    EXPECT_EQ(recorder.statuses[1], std::make_pair(last, PlayerItemStatus::failed));
    EXPECT_TRUE(recorder.ends.empty());
    EXPECT_TRUE(recorder.drops.empty());
    for (const auto &[generation, seconds] : recorder.ticks)
        EXPECT_EQ(generation, last - 1);
}

TEST_F(MpvPlayerTests, clearingTheItemLeavesNothingCurrent)
{
    player.replaceCurrentItem(item(fileUrl("clip.mp4")));
    ASSERT_TRUE(waitForStatus(PlayerItemStatus::readyToPlay));
    const quint64 before = player.itemGeneration();
    player.clearCurrentItem();
    EXPECT_FALSE(player.hasCurrentItem());
    // Clearing also moves the generation on, so late events of the cleared item no longer match
    // the current one.
    EXPECT_GT(player.itemGeneration(), before);
    EXPECT_EQ(player.duration(), std::nullopt);
    EXPECT_EQ(player.currentTime(), 0);
    EXPECT_TRUE(player.audibleOptions().isEmpty());
    QTest::qWait(100);
    // Still just the readyToPlay from loading: clearing the item must not report a status of its
    // own.
    EXPECT_EQ(recorder.statuses.size(), 1U);
}

} // namespace
