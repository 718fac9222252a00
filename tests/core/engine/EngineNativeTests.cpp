/*
 * Plays items through the engine and libmpv without the bridge: local files, a download that
 * breaks off, a web-seeded torrent and a link that keeps failing. The tests connect their
 * recorders before playback starts, then wait on phases and compare the engine's state with its
 * log and the server's hit counts. Three tests run on the system clock through the shared fixture;
 * the last builds its own harness so that retry delays pass in virtual time while player and
 * server work in real time.
 */
#include "EngineEndToEnd.h"
#include "support/BencodeWriter.h"
#include "support/RouteServer.h"

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::test::e2e;

namespace {

class EngineNativeTests : public EngineEndToEnd
{
};

TEST_F(EngineNativeTests, anMp4PlaysNativelyToItsRealEndAndTheQueueAdvances)
{
    MediaSpec clip;
    // Two seconds keep the run short although both clips play through to their ends.
    clip.durationSeconds = 2.0;
    clip.keyframeInterval = 5;
    ASSERT_EQ(writeMedia(mediaPath("first.mp4"), clip), std::nullopt);
    ASSERT_EQ(writeMedia(mediaPath("second.mp4"), clip), std::nullopt);
    PlaybackEngine &engine = start();
    // Connected before playback, so the final check for reconnecting or failed phases covers both
    // items.
    PhaseRecorder recorder(engine);
    const MediaItem first = mediaItem("first.mp4");
    const MediaItem second = mediaItem("second.mp4");
    double furthestInFirst = 0;
    QObject::connect(&engine, &PlaybackEngine::currentTimeChanged, &engine, [&] {
        // The clock signal goes on for the second item, so the id check keeps its times out. The
        // maximum is kept because the clock may already have been reset by the time the test
        // looks.
        if (engine.currentItem() && engine.currentItem()->id == first.id)
            furthestInFirst = std::max(furthestInFirst, engine.currentTime());
    });

    engine.playQueue({ first, second }, 0);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("Native OpenGL"));
    EXPECT_EQ(engine.bridgeSession(), nullptr);
    EXPECT_NEAR(engine.duration(), 2.0, 0.1);
    ASSERT_TRUE(waitForProgress(engine, 0.5)) << describe(engine);

    // Playing alone is already true for the first item, so the wait also asks for the second
    // item's id.
    ASSERT_TRUE(waitFor([&] {
        return engine.currentItem() && engine.currentItem()->id == second.id && isPlaying(engine);
    })) << describe(engine);
    // Reaching 1.5 of 2.0 seconds shows that the queue moved on near the real end and did not skip
    // the first item early.
    EXPECT_GE(furthestInFirst, 1.5);
    EXPECT_EQ(logCount(engine, QStringLiteral("Finished current track — auto-advancing Up Next queue.")), 1);
    EXPECT_EQ(engine.currentQueueIndex(), 1);
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("Native OpenGL"));

    // Nothing follows the last entry: it stays paused at its end.
    ASSERT_TRUE(waitFor([&] { return engine.phase().kind() == PlaybackPhase::Kind::paused; })) << describe(engine);
    EXPECT_GE(engine.currentTime(), 1.5);
    // The shorter text also matches the line counted above, so a total of 1 means the end of the
    // second item logged no further advance.
    EXPECT_EQ(logCount(engine, QStringLiteral("Finished current track")), 1);
    EXPECT_EQ(engine.currentItem()->id, second.id);
    EXPECT_EQ(recorder.count(QStringLiteral("reconnecting")) + recorder.count(QStringLiteral("failed")), 0)
        << recorder.phases.join(u'\n').toStdString();
}

// mpv resumes a ranged download by itself; the server here answers every request from the start, so the second
// half never arrives and the item must not pass for played to its end.
TEST_F(EngineNativeTests, aConnectionCutOffAtHalfReconnectsInsteadOfEnding)
{
    MediaSpec clip;
    clip.durationSeconds = 4.0;
    clip.keyframeInterval = 5;
    ASSERT_EQ(writeMedia(mediaPath("raw.mp4"), clip), std::nullopt);
    // Playback can't start without the index, and an index at the end of the file would be lost
    // with the second half.
    ASSERT_EQ(moveIndexToFront(mediaPath("raw.mp4"), mediaPath("clip.mp4")), std::nullopt);
    const QByteArray body = contents(mediaPath("clip.mp4"));
    RouteServer server;
    Route route = Route::ok(body, "video/mp4");
    // Half the bytes of a 4-second clip is roughly two seconds of media. The position checks at
    // the end leave wide margins around that, 0.5 to 3.5, because bytes and time don't map
    // exactly.
    route.cutOffAfterBytes = body.size() / 2;
    server.setRoute("GET", "/clip.mp4", route);

    PlaybackEngine &engine = start();
    PhaseRecorder recorder(engine);
    engine.play(EngineHarness::item(server.url("/clip.mp4")), 0, false);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    ASSERT_TRUE(waitFor([&] { return engine.phase().kind() == PlaybackPhase::Kind::reconnecting; }))
        << describe(engine);

    // Read at once, while the engine still waits out the 1.5 seconds before its first retry; a
    // later read could meet another phase.
    const std::optional<PlaybackPhase::ReconnectAttempt> attempt = engine.phase().reconnectAttempt();
    ASSERT_TRUE(attempt.has_value());
    EXPECT_EQ(attempt->attempt, 1);
    EXPECT_EQ(attempt->maxAttempts, 6);
    EXPECT_EQ(attempt->reason, QStringLiteral("Connection dropped"));
    EXPECT_TRUE(logHas(engine, QStringLiteral("Retry 1/6 in 1.5s (Connection dropped)"))) << describe(engine);
    EXPECT_FALSE(logHas(engine, QStringLiteral("Finished current track")));
    // The last queue entry ends in the paused phase, so a recorded "paused" would mean that the
    // break was taken for the end of the item.
    EXPECT_FALSE(recorder.saw(QStringLiteral("paused"))) << recorder.phases.join(u'\n').toStdString();
    // It got as far as the data went, not to the end.
    EXPECT_GT(engine.lastKnownPlaybackTime(), 0.5);
    EXPECT_LT(engine.lastKnownPlaybackTime(), 3.5);
}

TEST_F(EngineNativeTests, aWebSeededTorrentPlaysItsFirstEpisodeWithTheOthersQueued)
{
    MediaSpec clip;
    clip.durationSeconds = 2.0;
    ASSERT_EQ(writeMedia(mediaPath("episode.mp4"), clip), std::nullopt);
    // The same bytes serve as all three episodes; what tells them apart is the path, which the hit
    // counts rely on.
    const QByteArray episode = contents(mediaPath("episode.mp4"));
    RouteServer server;
    const QStringList names { "Episode 01.mp4", "Episode 02.mp4", "Episode 03.mp4" };
    QList<bencode::File> files;
    for (const QString &name : names) {
        Route route = Route::ok(episode, "video/mp4");
        // Lets the server answer range requests, unlike the cut-off test, whose server sends the
        // body from its start.
        route.ranges = true;
        // Routes and hit counts use the path with a plain space, while the URLs the engine reports
        // carry it as %20.
        server.setRoute("GET", "/seed/Show/" + name, route);
        files.append({ { name.toUtf8() }, episode.size() });
    }
    // A subtitle-free descriptor whose files are offered only through the web seed.
    const QByteArray torrent = bencode::multiFileTorrent("Show", files, { server.url("/seed/").toEncoded() });
    server.setRoute("GET", "/show.torrent", Route::ok(torrent, "application/x-bittorrent"));

    PlaybackEngine &engine = start();
    // The item handed over is the torrent itself. By the time it plays, the engine has replaced it
    // with the first episode, as the URL checks below show.
    engine.play(EngineHarness::item(server.url("/show.torrent"), QStringLiteral("Show")), 0, false);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    ASSERT_TRUE(waitForProgress(engine, 0.3)) << describe(engine);

    EXPECT_EQ(engine.currentItem()->primaryURL, server.url("/seed/Show/Episode%2001.mp4"));
    EXPECT_EQ(engine.activeStreamURL(), server.url("/seed/Show/Episode%2001.mp4"));
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("Native OpenGL"));
    ASSERT_EQ(engine.queue().size(), 3);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Titles drop the file extension: at i = 0 the file "Episode 01.mp4" is expected as
        // "Episode 01".
        EXPECT_EQ(engine.queue()[i].title, QStringLiteral("Episode 0%1").arg(i + 1));
        EXPECT_EQ(engine.queue()[i].primaryURL, server.url("/seed/Show/Episode%200" + QString::number(i + 1) + ".mp4"));
    }
    EXPECT_EQ(engine.currentQueueIndex(), 0);
    EXPECT_TRUE(engine.hasNextInQueue());
    EXPECT_TRUE(logHas(engine, QStringLiteral("Loaded 3 torrent files into Up Next queue."))) << describe(engine);
    EXPECT_GE(server.hits("GET", "/seed/Show/Episode 01.mp4"), 1);
    // Queued episodes cost no traffic in advance: the second has not been requested while the
    // first plays.
    EXPECT_EQ(server.hits("GET", "/seed/Show/Episode 02.mp4"), 0);
}

// The query of a signed link is in the player's error text and the retries' lines; none of them may show it.
// The back-off of the six retries runs on virtual time (46.5 s of it), the player and the server on real time.
TEST(EngineNativeVirtualTimeTests, aSignedLinkThatFailsShowsNoTokenUpToTheFinalFailure)
{
    RouteServer server;
    // HEAD succeeds and GET fails, so the address looks reachable until something asks for the
    // content, and each attempt to load it ends in a 404.
    server.setRoute("HEAD", "/p", Route::withStatus(200));
    server.setRoute("GET", "/p", Route::withStatus(404, "Not Found"));
    MpvPlayer mpvPlayer(MpvPlayer::Output::headless);
    QStringList playerErrors;
    QObject::connect(&mpvPlayer, &IMediaPlayer::statusChanged, &mpvPlayer, [&](quint64, PlayerItemStatus status) {
        // The status signal also reports other states; the error text is collected at the moment
        // of failure, before the next attempt can replace it.
        if (status == PlayerItemStatus::failed)
            playerErrors << mpvPlayer.errorMessage();
    });
    EngineHarness harness;
    // The player is replaced but not the clock, so the harness keeps its virtual one and the test
    // needn't sit through the back-off. The five virtual minutes allowed below leave ample room
    // for it.
    harness.playerOverride = &mpvPlayer;
    PlaybackEngine &engine = harness.start();

    engine.play(EngineHarness::item(server.url("/p?token=x")), 0, false);
    // Small virtual steps: the stall watchdog (first check 2 s after each attempt starts) must not run ahead of
    // libmpv's real work on an attempt.
    ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; },
        std::chrono::minutes(5), std::chrono::milliseconds(patience), std::chrono::milliseconds(10)))
        << describe(engine);

    // The wait above ended in the failed phase, which is what makes dereferencing the failure
    // valid here.
    const PlaybackFailure failure = *engine.phase().failure();
    EXPECT_EQ(failure.title, QStringLiteral("Playback Failed"));
    EXPECT_FALSE(failure.message.isEmpty());
    EXPECT_FALSE(failure.message.contains(QLatin1String("token"))) << failure.message.toStdString();
    for (const QString &line : engine.statusLog())
        EXPECT_FALSE(line.contains(QLatin1String("token"))) << line.toStdString();
    // Exactly one line for each number from 1 to 6 shows that no retry was left out or announced
    // twice.
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_EQ(logCount(engine, QStringLiteral("Retry %1/6 in ").arg(attempt)), 1) << describe(engine);
    EXPECT_TRUE(logHas(engine, QStringLiteral("ERROR: Playback Failed — ") + failure.message));
    // The player saw every attempt fail and named no token either.
    EXPECT_EQ(playerErrors.size(), 7) << playerErrors.join(u'\n').toStdString();
    for (const QString &error : playerErrors) {
        // An empty text would pass the token check without proving anything.
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QLatin1String("token"))) << error.toStdString();
    }
    // One first try and six retries make seven requests, the same number as the errors the player
    // reported.
    EXPECT_EQ(server.hits("GET", "/p"), 7);
}

} // namespace
