#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// An engine playing a local item (no preflight) that is ready with `duration`.
struct Playing
{
    explicit Playing(std::optional<double> duration = 600.0)
    {
        engine = &harness.start();
        engine->play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/observed.mp4"))), 0, false);
        harness.waitVirtual([&] { return harness.player.hasCurrentItem(); });
        harness.player.becomeReady(duration);
        EngineHarness::settle();
    }
    EngineHarness harness;
    PlaybackEngine *engine = nullptr;
};

// Each tick publishes the position; past 0.5 s it is the resume point; the progress callback comes in the first
// second of every five.
TEST(PlaybackEngineObservationTests, ticksPublishPositionsAndProgress)
{
    Playing playing;
    PlaybackEngine &engine = *playing.engine;
    QList<double> reported;
    engine.setOnProgressUpdate([&](const MediaItem &, double position, double duration) {
        reported << position;
        EXPECT_EQ(duration, 600);
    });

    struct Case
    {
        double tick;
        double lastKnown;
        bool reports;
    };
    const QList<Case> cases {
        { 0.4, 0, false }, { 0.75, 0.75, true }, { 4.75, 4.75, false }, { 5.0, 5.0, true }, { 5.25, 5.25, true },
        { 5.5, 5.5, true }, { 5.75, 5.75, true }, { 6.0, 6.0, false },
        { 700, 600, true }, // capped at the duration, which is a multiple of 5
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tick);
        const qsizetype before = reported.size();
        playing.harness.player.tick(c.tick);
        EXPECT_EQ(engine.currentTime(), std::min(c.tick, 600.0));
        EXPECT_EQ(engine.lastKnownPlaybackTime(), c.lastKnown);
        EXPECT_EQ(reported.size() - before, c.reports ? 1 : 0);
    }
    // Not-finite and negative ticks change nothing.
    for (double bad : { std::nan(""), -1.0, std::numeric_limits<double>::infinity() }) {
        playing.harness.player.tick(bad);
        EXPECT_EQ(engine.currentTime(), 600);
    }
}

// A live stream keeps duration 0, logs 0 s and its position grows without a cap.
TEST(PlaybackEngineObservationTests, aLiveStreamIsNotCapped)
{
    Playing playing(std::nullopt);
    PlaybackEngine &engine = *playing.engine;
    EXPECT_TRUE(engine.statusLog().first().endsWith(QStringLiteral("Stream ready (0s).")));
    playing.harness.player.tick(5000);
    EXPECT_EQ(engine.currentTime(), 5000);
    EXPECT_EQ(engine.duration(), 0);
}

// How the player's time-control status moves the phase and the stall clock.
TEST(PlaybackEngineObservationTests, timeControlDrivesThePhase)
{
    Playing playing;
    PlaybackEngine &engine = *playing.engine;
    FakePlayer &player = playing.harness.player;

    player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(engine.phase(), PlaybackPhase::buffering(QStringLiteral("Buffering stream…")));
    player.setTimeControl(TimeControlStatus::playing);
    EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
    player.setTimeControl(TimeControlStatus::paused);
    EXPECT_EQ(engine.phase(), PlaybackPhase::paused());
    // Paused is not a stall and does not become buffering.
    player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(engine.phase(), PlaybackPhase::paused());
    player.setTimeControl(TimeControlStatus::playing);
    EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
    // playing, buffering, playing, paused, playing
    EXPECT_EQ(playing.harness.sleepInhibitor.holds, 3);
    EXPECT_EQ(playing.harness.sleepInhibitor.releases, 2);
}

// A second wait keeps the first stall start: the watchdog counts from the first.
TEST(PlaybackEngineObservationTests, aSecondWaitKeepsTheFirstStallStart)
{
    Playing playing;
    PlaybackEngine &engine = *playing.engine;
    FakePlayer &player = playing.harness.player;
    player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    playing.harness.clock.advance(6s);
    player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    playing.harness.clock.advance(6s);
    EngineHarness::settle();
    EXPECT_EQ(engine.phase().kind(), PlaybackPhase::Kind::reconnecting);
}

// The end of the last queue entry leaves the item paused, without a log line.
TEST(PlaybackEngineObservationTests, theEndOfTheLastEntryPauses)
{
    Playing playing;
    PlaybackEngine &engine = *playing.engine;
    const qsizetype lines = engine.statusLog().size();
    playing.harness.player.playToEnd();
    EXPECT_EQ(engine.phase(), PlaybackPhase::paused());
    EXPECT_EQ(engine.statusLog().size(), lines);
}

// The end of an entry with another after it plays the next one.
TEST(PlaybackEngineObservationTests, theEndAdvancesTheQueue)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    const QList<MediaItem> items { EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/1.mp4"))),
        EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/2.mp4"))) };
    engine.playQueue(items, 0);
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(10);
    harness.player.playToEnd();
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.requests.size() == 2; }));
    EXPECT_EQ(harness.player.requests.last().url, items[1].primaryURL);
    EXPECT_EQ(engine.currentQueueIndex(), 1);
    EXPECT_TRUE(engine.statusLog()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Finished current track — auto-advancing Up Next queue.")));
}

// Events of an item that is no longer observed change nothing.
TEST(PlaybackEngineObservationTests, eventsOfAReplacedItemAreDropped)
{
    Playing playing;
    PlaybackEngine &engine = *playing.engine;
    engine.stop();
    playing.harness.player.tick(30);
    playing.harness.player.playToEnd();
    playing.harness.player.setTimeControl(TimeControlStatus::playing);
    EXPECT_EQ(engine.phase(), PlaybackPhase::idle());
    EXPECT_EQ(engine.currentTime(), 0);
}

} // namespace
