/*
 * Plays freshly written media through the playback engine and a real mpv player, and watches what
 * the bridge leaves outside the engine: ffmpeg child processes and session folders in the cache
 * directory. Playback runs asynchronously, so tests poll with waitFor for a state and only then
 * check details. Assertions that stop the test guard the preconditions without which the later
 * checks would prove nothing. The player and the clock come from the base fixture and can be lent
 * to a further harness.
 */
#include "EngineEndToEnd.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <mpv/client.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::test::e2e;
using namespace std::chrono_literals;

namespace {

class EngineBridgeTests : public EngineEndToEnd
{
protected:
    // What mpv itself is reading.
    QString playerPath() const
    {
        // mpv hands out an allocated string, or null when the property is not available. The text
        // is copied before the release, and mpv_free accepts null.
        char *path = mpv_get_property_string(mpvPlayer.handle(), "path");
        const QString text = path ? QString::fromUtf8(path) : QString();
        mpv_free(path);
        return text;
    }
};

TEST_F(EngineBridgeTests, anH264MkvPlaysThroughTheLoopbackStreamWithItsProbedDuration)
{
    MediaSpec film;
    film.durationSeconds = 3.0;
    film.keyframeInterval = 25;
    ASSERT_EQ(writeMedia(mediaPath("film.mkv"), film), std::nullopt);
    PlaybackEngine &engine = start();

    engine.play(mediaItem("film.mkv"), 0, false);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("H.264 \u00B7 Direct Remux"));
    EXPECT_TRUE(logHasLineStarting(engine, QStringLiteral("Universal Bridge active: "))) << describe(engine);
    const std::optional<MediaProbeInfo> probe = runTask(MediaProbeService::probe(mediaURL("film.mkv")));
    // Both the result and its duration are optional, so this has to hold before the dereference
    // below.
    ASSERT_TRUE(probe && probe->durationSeconds);
    // The first comparison ties the engine to the probed value, the second to the length that was
    // written, so a wrong probe cannot pass unnoticed.
    EXPECT_NEAR(engine.duration(), *probe->durationSeconds, 0.2);
    EXPECT_NEAR(engine.duration(), 3.0, 0.2);
    // The engine keeps reporting the source file as its stream, while mpv itself reads the
    // loopback playlist checked below.
    EXPECT_EQ(engine.activeStreamURL(), mediaURL("film.mkv"));
    ASSERT_NE(engine.bridgeSession(), nullptr);
    const QUrl playlist = engine.bridgeSession()->playlistURL();
    EXPECT_EQ(playlist.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(playlist.path(), QStringLiteral("/stream.m3u8"));
    EXPECT_EQ(playerPath(), playlist.toString());
    ASSERT_TRUE(waitForProgress(engine, 0.5)) << describe(engine);

    // The whole stream comes through: to its end, where the single entry stays paused.
    ASSERT_TRUE(waitFor([&] { return engine.phase().kind() == PlaybackPhase::Kind::paused; })) << describe(engine);
    // The last reported position may fall up to 0.4 s short of the three-second end.
    EXPECT_GE(engine.currentTime(), 2.6);
    EXPECT_NEAR(engine.duration(), 3.0, 0.2);
}

TEST_F(EngineBridgeTests, x264SeeksStayInPlaceWithinTheProducedSpanAndRestartOnceBeyondIt)
{
    // 120 s of 1080p VP9 straight from the test source takes over 30 s to write here; ten seconds of it repeated
    // (stream copy) takes about 4. One keyframe a second, as the transcoder's input seek wants.
    MediaSpec piece;
    piece.durationSeconds = 10;
    piece.width = 1920;
    piece.height = 1080;
    piece.keyframeInterval = 25;
    QElapsedTimer generation;
    generation.start();
    ASSERT_EQ(writeMedia(mediaPath("piece.webm"), piece), std::nullopt);
    ASSERT_EQ(repeatToLength(mediaPath("piece.webm"), mediaPath("film.webm"), 120), std::nullopt);
    RecordProperty("generation_ms", int(generation.elapsed()));
    PlaybackEngine &engine = start();
    // Has to exist before play(), or the first session would be missing from the counts below.
    SessionRecorder starts(engine);

    engine.play(mediaItem("film.webm"), 0, false);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("x264 \u00B7 Real-Time"));
    EXPECT_NEAR(engine.duration(), 120, 0.5);
    ASSERT_EQ(starts.sessions.size(), 1);
    const QString firstSession = starts.sessions[0].directory;

    // Inside what the transcoder has written: the player seeks in the stream it has.
    const auto producedEnd = [&] {
        // The end of the last seekable range stands for how far the transcoder has come; with no
        // range yet it counts as 0, so the wait below simply goes on.
        const QList<PlayerTimeRange> ranges = engine.player().seekableTimeRanges();
        return ranges.isEmpty() ? 0.0 : ranges.last().end;
    };
    ASSERT_TRUE(waitFor([&] { return producedEnd() >= 6; })) << describe(engine);
    // At 60 percent of the produced span the target is surely available: with 6 s produced it is
    // 3.6 s.
    const double inside = producedEnd() * 0.6;
    // Tells a seek within the loaded item from a reload: the number must be unchanged after this
    // seek and different after the restart.
    const quint64 item = engine.player().itemGeneration();
    engine.seek(inside, false);
    // Read straight after the call, before waiting lets events run, to catch the seek while it is
    // under way.
    EXPECT_TRUE(engine.isInPlaceSeeking());
    EXPECT_FALSE(engine.isBridgeSwitching());
    ASSERT_TRUE(waitFor([&] { return !engine.isInPlaceSeeking() && isPlaying(engine); })) << describe(engine);
    ASSERT_TRUE(waitForProgress(engine, 0.3)) << describe(engine);
    EXPECT_NEAR(engine.player().currentTime(), inside, 1.0);
    EXPECT_NEAR(engine.currentTime(), inside, 1.0);
    EXPECT_EQ(engine.player().itemGeneration(), item);
    ASSERT_NE(engine.bridgeSession(), nullptr);
    EXPECT_EQ(engine.bridgeSession()->sessionDirectory(), firstSession);
    EXPECT_EQ(starts.sessions.size(), 1);

    // A dragged scrubber far beyond it: one transcoder restart, at the last position.
    const QList<double> targets { 100, 102.5, 105, 107.5, 110 };
    // If production had already reached 100 s, the first target could be served in place and no
    // restart would be due.
    ASSERT_LT(producedEnd(), targets.first()) << "the transcoder got further than this run expects";
    PhaseRecorder phases(engine);
    for (const double target : targets) {
        engine.seek(target, false);
        // The engine shows the requested position at once, long before the player gets there.
        EXPECT_DOUBLE_EQ(engine.currentTime(), target);
        // The short wait runs the event loop between the seeks, as in a real drag; after the last
        // target the wait below takes over.
        if (target != targets.last())
            QTest::qWait(10);
    }
    // 110 s is one minute and 50 seconds, hence "01:50".
    ASSERT_TRUE(waitFor([&] { return phases.saw(QStringLiteral("buffering: Jumping to 01:50…")); }))
        << describe(engine);
    EXPECT_DOUBLE_EQ(engine.currentTime(), 110);
    ASSERT_TRUE(waitFor([&] { return starts.sessions.size() >= 2 && isPlaying(engine); })) << describe(engine);
    // Counted by the common start of the text, so a jump to one of the four earlier targets would
    // raise the count above 1.
    EXPECT_EQ(phases.count(QStringLiteral("buffering: Jumping to ")), 1) << phases.phases.join(u'\n').toStdString();
    ASSERT_EQ(starts.sessions.size(), 2);
    EXPECT_NE(starts.sessions[1].directory, firstSession);
    // The new session starts at the last target, not at 100, where the drag began.
    EXPECT_DOUBLE_EQ(starts.sessions[1].startSeconds, 110);
    EXPECT_NE(engine.player().itemGeneration(), item);
    EXPECT_FALSE(engine.isBridgeSwitching());
    ASSERT_TRUE(waitForProgress(engine, 0.3)) << describe(engine);
    EXPECT_NEAR(engine.currentTime(), 110, 1.0);
    // The first session's transcoder and folder are gone.
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(firstSession); }, 10000));
    // One folder is left, that of the running second session.
    EXPECT_EQ(sessionFolders(harness.cacheDir.path()).size(), 1);
}

// A source whose every read waits: the bridge start (prober, then transcoder) takes seconds.
TEST_F(EngineBridgeTests, aPlayDuringABridgeStartLeavesNoTranscoderAndNoSessionFolder)
{
    MediaSpec film;
    film.durationSeconds = 6.0;
    ASSERT_EQ(writeMedia(mediaPath("film.mkv"), film), std::nullopt);
    ASSERT_EQ(writeMedia(mediaPath("clip.mp4"), film), std::nullopt);
    RouteServer server;
    Route slow = Route::ok(contents(mediaPath("film.mkv")), "video/x-matroska");
    slow.ranges = true;
    // The delay stretches the bridge start so that the second play request can land in the middle
    // of it.
    slow.delay = 1500ms;
    server.setRoute("GET", "/film.mkv", slow);
    server.setRoute("HEAD", "/film.mkv", Route::withStatus(200));
    PlaybackEngine &engine = start();

    engine.play(EngineHarness::item(server.url("/film.mkv"), QStringLiteral("Film")), 0, false);
    // The moment wanted is when a child process already runs but the engine has no session yet;
    // the two assertions below confirm it was hit.
    ASSERT_TRUE(waitFor([&] { return !childProcesses("ffmpeg").isEmpty(); })) << describe(engine);
    ASSERT_EQ(engine.bridgeSession(), nullptr);
    ASSERT_EQ(engine.phase().kind(), PlaybackPhase::Kind::buffering) << describe(engine);

    // Only the clip in the queue: the film beside it must not follow it.
    engine.playQueue({ mediaItem("clip.mp4") }, 0);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    // Nobody holds a session for the abandoned start, so its process and folder have to be cleaned
    // up without one.
    EXPECT_TRUE(waitFor([&] { return childProcesses("ffmpeg").isEmpty(); }, 10000)) << childProcesses("ffmpeg").size();
    EXPECT_TRUE(waitFor([&] { return sessionFolders(harness.cacheDir.path()).isEmpty(); }, 10000))
        << sessionFolders(harness.cacheDir.path()).join(u' ').toStdString();
    EXPECT_EQ(engine.bridgeSession(), nullptr);
    // The clip plays without the bridge, so a session or another badge here would come from the
    // abandoned film.
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("Native OpenGL"));
    // Checked again after the clean-up, which must not have stopped the clip.
    EXPECT_TRUE(isPlaying(engine));
}

// Quitting the application and destroying the engine both end a transcoder that is still writing.
TEST_F(EngineBridgeTests, quittingDuringBridgedPlaybackLeavesNoTranscoderAndNoSessionFolder)
{
    // Long enough that the x264 transcoder is still at work when the run ends (ten seconds repeated: quick to write).
    MediaSpec piece;
    piece.durationSeconds = 10;
    piece.width = 640;
    piece.height = 360;
    piece.keyframeInterval = 25;
    ASSERT_EQ(writeMedia(mediaPath("piece.webm"), piece), std::nullopt);
    ASSERT_EQ(repeatToLength(mediaPath("piece.webm"), mediaPath("film.webm"), 60), std::nullopt);

    enum class Ending { applicationQuits, engineDestroyed };
    for (const Ending ending : { Ending::applicationQuits, Ending::engineDestroyed }) {
        SCOPED_TRACE(ending == Ending::applicationQuits ? "application quits" : "engine destroyed");
        // Each round gets its own harness and so its own cache directory, while the fixture's
        // player and clock are shared; both overrides are set before start().
        EngineHarness run;
        run.playerOverride = &mpvPlayer;
        run.clockOverride = &systemClock;
        PlaybackEngine &engine = run.start();
        engine.play(mediaItem("film.webm"), 0, false);
        ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
        ASSERT_NE(engine.bridgeSession(), nullptr);
        // A transcoder that had already finished would make the check for no remaining process
        // pass without proving anything.
        ASSERT_FALSE(childProcesses("ffmpeg").isEmpty()) << "the transcoder finished before the run ended";
        ASSERT_EQ(sessionFolders(run.cacheDir.path()).size(), 1);

        if (ending == Ending::applicationQuits) {
            // Emits the signal without ending the event loop. The direct call means connected
            // slots in this thread have run by the time it returns, so the next two checks need no
            // waiting.
            ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            EXPECT_EQ(engine.bridgeSession(), nullptr);
            EXPECT_FALSE(mpvPlayer.hasCurrentItem());
        } else {
            // Destroys the engine that `engine` refers to; from here on only the process list and
            // the harness's cache directory may be used.
            run.engine.reset();
        }
        EXPECT_TRUE(waitFor([&] { return childProcesses("ffmpeg").isEmpty(); }, 10000))
            << childProcesses("ffmpeg").size();
        // Has to be checked within the round, because the cache directory belongs to `run`, which
        // ends with it.
        EXPECT_TRUE(waitFor([&] { return sessionFolders(run.cacheDir.path()).isEmpty(); }, 10000))
            << sessionFolders(run.cacheDir.path()).join(u' ').toStdString();
    }
}

} // namespace
