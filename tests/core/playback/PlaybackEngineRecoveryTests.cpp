/*
 * Drives a playback engine through rejected mirrors, dropped connections, stalls and retries, and
 * checks how it recovers. A test starts the engine from a harness that also carries the player and
 * the clock, plays an item, then provokes trouble through an HTTP status or a call on the player.
 * Results are read from the engine's phase and status log and from the requests the player
 * received, where a second request means that a recovery loaded a new item. Phase recorders have
 * to be connected before play, or they miss phases that are soon replaced.
 */
#include "support/EngineHarness.h"
#include "support/MediaGenerator.h"
#include "support/RouteServer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// The log is walked from its front and each match is put before the earlier ones, so the result
// runs opposite to the log. The retry test expects attempt 1 first, which holds because the engine
// keeps its newest entry in front. The text up to and including the first "] " is cut, leaving
// just the message to compare.
QStringList logMatching(const PlaybackEngine &engine, const QString &needle)
{
    QStringList lines;
    for (const QString &line : engine.statusLog()) {
        if (line.contains(needle))
            lines.prepend(line.mid(line.indexOf(QLatin1String("] ")) + 2));
    }
    return lines;
}

// Keeps the fraction: 1500 ms becomes 1.5, where a cast to whole seconds would give 1.
double seconds(std::chrono::nanoseconds value)
{
    return std::chrono::duration<double>(value).count();
}

// The first mirror answers 404: the next one streams from the last known position, shown as a mirror switch.
TEST(PlaybackEngineRecoveryTests, aRejectedMirrorFailsOverToTheNext)
{
    RouteServer server;
    server.setRoute("HEAD", QStringLiteral("/one.mp4"), Route::withStatus(404));
    server.setRoute("HEAD", QStringLiteral("/two.mp4"), Route::withStatus(200));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    QList<PlaybackPhase> phases;
    // The reconnecting phase is gone by the time the wait below returns, so every phase is
    // collected as it is announced.
    QObject::connect(&engine, &PlaybackEngine::phaseChanged, [&] { phases << engine.phase(); });

    MediaItem item = EngineHarness::item(server.url(QStringLiteral("/one.mp4")));
    // The third mirror has no route. It is not reached, because the second one answers 200.
    item.fallbackURLs = { server.url(QStringLiteral("/two.mp4")), server.url(QStringLiteral("/three.mp4")) };
    engine.play(item, 42, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));

    // The log counts candidates from 1 and currentCandidateIndex from 0, so "#2" here and index 1
    // below are the same mirror.
    EXPECT_EQ(logMatching(engine, QStringLiteral("Mirror failover")),
        QStringList { QStringLiteral("Mirror failover -> candidate #2") });
    // The phase shows attempt 1 of 6, yet retryAttempt stays 0: a mirror switch uses up none of
    // the retries.
    EXPECT_TRUE(phases.contains(PlaybackPhase::reconnecting(1, 6, QStringLiteral("Switching mirror"))));
    EXPECT_EQ(engine.currentCandidateIndex(), 1);
    EXPECT_EQ(engine.retryAttempt(), 0);
    EXPECT_EQ(harness.player.requests.first().url, server.url(QStringLiteral("/two.mp4")));
    // Set before the item becomes ready, since the engine then seeks to the resume point 42 and
    // needs that seek to complete.
    harness.player.setAutoCompleteSeeks(true);
    harness.player.becomeReady(100);
    ASSERT_TRUE(harness.waitUntil([&] { return engine.phase() == PlaybackPhase::playing(); }));
    EXPECT_TRUE(harness.player.calls.contains(QStringLiteral("seek 42")));
}

// One mirror answering 503: six retries with growing delays, then the mirror's own failure.
TEST(PlaybackEngineRecoveryTests, aRetryableFailureIsRetriedSixTimesThenFails)
{
    RouteServer server;
    server.setRoute("HEAD", QStringLiteral("/busy.mp4"), Route::withStatus(503));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // The time each retry is announced, and the time its mirror is verified again: between them lies only the delay.
    QList<double> announced;
    QList<double> verified;
    QObject::connect(&engine, &PlaybackEngine::phaseChanged, [&] {
        if (engine.phase().message() == QStringLiteral("Verifying MP4 stream…"))
            verified << seconds(harness.clock.monotonicNow());
        if (engine.phase().kind() == PlaybackPhase::Kind::reconnecting)
            announced << seconds(harness.clock.monotonicNow());
    });

    engine.play(EngineHarness::item(server.url(QStringLiteral("/busy.mp4"))), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));

    const QStringList retries = logMatching(engine, QStringLiteral("Retry "));
    EXPECT_EQ(retries,
        (QStringList { QStringLiteral("Retry 1/6 in 1.5s (Stream Returned HTTP 503)"),
            QStringLiteral("Retry 2/6 in 3.0s (Stream Returned HTTP 503)"),
            QStringLiteral("Retry 3/6 in 6.0s (Stream Returned HTTP 503)"),
            QStringLiteral("Retry 4/6 in 12.0s (Stream Returned HTTP 503)"),
            QStringLiteral("Retry 5/6 in 12.0s (Stream Returned HTTP 503)"),
            QStringLiteral("Retry 6/6 in 12.0s (Stream Returned HTTP 503)") }));
    // One verification for the first try plus one for each of the six retries.
    ASSERT_EQ(verified.size(), 7);
    ASSERT_EQ(announced.size(), 6);
    // The delay doubles from 1.5 s and stays at 12 s once it gets there.
    const QList<double> delays { 1.5, 3, 6, 12, 12, 12 };
    // Entry 0 of verified is the first try, so retry i is verified at i + 1. For i = 0,
    // verified[1] - announced[0] is the 1.5 s delay.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(verified[i + 1] - announced[i], delays[i], 0.001) << i;
    const PlaybackFailure failure = *engine.phase().failure();
    EXPECT_EQ(failure.title, QStringLiteral("Stream Returned HTTP 503"));
    EXPECT_TRUE(failure.canRetry);
    // Seven attempts failed, but just the final one is logged as an error.
    EXPECT_EQ(logMatching(engine, QStringLiteral("ERROR: ")).size(), 1);
    // The item outlives the failure, while its stream address and player item are dropped.
    EXPECT_TRUE(engine.currentItem().has_value());
    EXPECT_EQ(engine.activeStreamURL(), std::nullopt);
    EXPECT_FALSE(harness.player.hasCurrentItem());
}

// Failover comes first and counts no retry; the last mirror is then retried.
TEST(PlaybackEngineRecoveryTests, retriesHappenOnlyOnTheLastMirror)
{
    RouteServer server;
    server.setRoute("HEAD", QStringLiteral("/a.mp4"), Route::withStatus(503));
    server.setRoute("HEAD", QStringLiteral("/b.mp4"), Route::withStatus(503));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    MediaItem item = EngineHarness::item(server.url(QStringLiteral("/a.mp4")));
    item.fallbackURLs = { server.url(QStringLiteral("/b.mp4")) };
    engine.play(item, 0, false);
    // The first retry is enough to stop at: by then the engine must already be on the second
    // mirror, after a single failover.
    ASSERT_TRUE(harness.waitUntil([&] { return engine.retryAttempt() == 1; }));
    EXPECT_EQ(engine.currentCandidateIndex(), 1);
    EXPECT_EQ(logMatching(engine, QStringLiteral("Mirror failover")).size(), 1);
}

// Only an uninterrupted wait of more than 10 s is a stall; a pause never is.
TEST(PlaybackEngineRecoveryTests, theWatchdogActsOnLongWaitsOnly)
{
    struct Case
    {
        const char *name;
        TimeControlStatus status;
        std::chrono::milliseconds waited;
        bool recovers;
    };
    const QList<Case> cases {
        { "9.9 s of waiting", TimeControlStatus::waitingToPlayAtSpecifiedRate, 9900ms, false },
        { "10.5 s of waiting", TimeControlStatus::waitingToPlayAtSpecifiedRate, 10500ms, true },
        { "a minute paused", TimeControlStatus::paused, 60000ms, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))), 0, false);
        ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
        harness.player.becomeReady(100);
        EngineHarness::settle();
        ASSERT_EQ(engine.phase(), PlaybackPhase::playing());

        harness.player.setTimeControl(c.status);
        // The waiting rows lie on either side of the 10 s limit. The paused row goes far beyond
        // it, to show that the status counts and not the time alone.
        harness.clock.advance(c.waited);
        // A wait that ends in time plays again; a stall still waits at the next tick.
        if (c.status == TimeControlStatus::waitingToPlayAtSpecifiedRate && !c.recovers)
            harness.player.setTimeControl(TimeControlStatus::playing);
        // Gives the watchdog time to tick after the wait. In the first row 9.9 s + 4 s is more
        // than 10 s, so a clock that kept running after playback resumed would report a stall
        // here.
        harness.clock.advance(4s);
        EngineHarness::settle();
        EXPECT_EQ(logMatching(engine, QStringLiteral("(Stream stalled)")).size(), c.recovers ? 1 : 0);
        if (c.recovers) {
            // The original item and the one loaded by the recovery.
            EXPECT_EQ(harness.player.requests.size(), 2);
        }
    }
}

// A wait of a failed item is not counted against the mirror that replaces it.
TEST(PlaybackEngineRecoveryTests, aRetriedItemStartsItsOwnStallClock)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))), 0, false);
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(100);
    EngineHarness::settle();

    harness.player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    // 9 s is still short of a stall. With the 3 s spent on the new item it makes 12 s, so a clock
    // carried over from the failed item would trip the watchdog.
    harness.clock.advance(9s);
    harness.player.dropConnection();
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.requests.size() == 2; }));
    // The new item loads for a few seconds, as a remote mirror may.
    harness.clock.advance(3s);
    EngineHarness::settle();
    EXPECT_TRUE(logMatching(engine, QStringLiteral("(Stream stalled)")).isEmpty());
    EXPECT_EQ(harness.player.requests.size(), 2);
}

// A stall and a failure of the same item at once: one recovery, one new item, one transcoder.
TEST(PlaybackEngineRecoveryTests, aStallAndAFailureAtOnceLeaveOneRecovery)
{
    QTemporaryDir folder;
    // The MKV container takes the bridge path, so a real file is needed for the transcoder to
    // read.
    const QString mkv = folder.filePath(QStringLiteral("film.mkv"));
    MediaSpec spec;
    spec.durationSeconds = 2;
    spec.videoCodec = QStringLiteral("h264");
    ASSERT_EQ(writeMedia(mkv, spec), std::nullopt);

    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(QUrl::fromLocalFile(mkv)), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(2);
    EngineHarness::settle();
    ASSERT_EQ(engine.phase(), PlaybackPhase::playing());

    // The player waits, then also fails, just as the watchdog's tick comes due.
    harness.player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    // Just over the 10 s limit, with no settling before the connection drops, so that stall and
    // failure meet.
    harness.clock.advance(10100ms);
    harness.player.dropConnection(QStringLiteral("Connection reset"));
    harness.clock.advance(2s);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.requests.size() >= 2; }));
    // The condition never holds, so this waits to its limit and gives a second recovery the chance
    // to show itself.
    harness.waitUntil([] { return false; }, 20s, 3s);

    EXPECT_EQ(harness.player.requests.size(), 2);
    ASSERT_NE(engine.bridgeSession(), nullptr);
    // A session has its own folder in the cache, so one folder left means one transcoder session.
    EXPECT_EQ(QDir(harness.cacheDir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

// A new play during a retry delay: the pending retry restarts nothing.
TEST(PlaybackEngineRecoveryTests, aNewPlayCancelsAPendingRetry)
{
    RouteServer server;
    server.setRoute("HEAD", QStringLiteral("/busy.mp4"), Route::withStatus(503));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(server.url(QStringLiteral("/busy.mp4"))), 0, false);
    // The retry has been announced but its delay still runs, which is the moment the new play has
    // to interrupt.
    ASSERT_TRUE(harness.waitUntil([&] { return engine.retryAttempt() == 1; }));

    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/next.mp4"));
    engine.play(EngineHarness::item(local), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(100);
    harness.waitUntil([] { return false; }, 30s, 3s);
    ASSERT_EQ(harness.player.requests.size(), 1);
    EXPECT_EQ(harness.player.requests.first().url, local);
    // The single hit is the first verification. A retry that survived the new play would add a
    // second.
    EXPECT_EQ(server.hits("HEAD", QStringLiteral("/busy.mp4")), 1);
}

// A failed item without an error text, retried to the end.
TEST(PlaybackEngineRecoveryTests, aFailedItemWithoutErrorUsesTheDecoderMessage)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/broken.mp4"))), 0, false);
    // Generation of the item failed last. The condition below is polled repeatedly, and this makes
    // it fail each new item once.
    quint64 failed = 0;
    ASSERT_TRUE(harness.waitVirtual([&] {
        if (engine.phase().kind() == PlaybackPhase::Kind::failed)
            return true;
        if (harness.player.hasCurrentItem() && harness.player.itemGeneration() != failed) {
            failed = harness.player.itemGeneration();
            harness.player.fail(QString());
        }
        return false;
    }));
    // The first item and six retries. The seventh failure finds no retry left and ends in the
    // failed phase, so the log below holds six entries.
    EXPECT_EQ(harness.player.requests.size(), 7);
    EXPECT_EQ(engine.phase().failure()->title, QStringLiteral("Playback Failed"));
    EXPECT_EQ(engine.phase().failure()->message, QStringLiteral("Media decoder could not load this stream."));
    EXPECT_EQ(logMatching(engine, QStringLiteral("(Stream error)")).size(), 6);
}

} // namespace
