/*
 * Follows an item from PlaybackEngine::play() to the player or to a failure, through queue
 * placement, the offline check, torrent and archive resolving, the HEAD preflight, the MKV bridge
 * and the retries. RouteServer stands in for remote hosts, while the harness's player records each
 * PlayerItemRequest and becomes ready or fails when the test tells it to. Loading is asynchronous,
 * so tests wait with waitUntil() before they look at the outcome. Harness options such as
 * time-outs, endpoints and tool folders are set before start(). A PhaseRecorder is attached before
 * play() to keep phases that pass too quickly to be polled.
 */
#include "support/BencodeWriter.h"
#include "support/EngineHarness.h"
#include "support/EngineRecorders.h"
#include "support/MediaGenerator.h"
#include "support/RouteServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// The first URL becomes the primary one and the rest become fallbacks in the given order. The list
// must not be empty, because first() requires an element; with a single URL the fallback list is
// simply empty.
MediaItem itemWithMirrors(const QList<QUrl> &urls, const QString &title = QStringLiteral("Clip"))
{
    MediaItem item = EngineHarness::item(urls.first(), title);
    item.fallbackURLs = urls.mid(1);
    return item;
}

// The remote MP4 walks the whole road to playing, preflighted with our agent and handed over with its buffering.
TEST(PlaybackEngineLoadTests, aRemoteMp4WalksToPlaying)
{
    RouteServer server;
    server.setRoute("GET", QStringLiteral("/clip.mp4"), Route::ok("....", "video/mp4"));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    PhaseRecorder recorder(engine);

    engine.play(EngineHarness::item(server.url(QStringLiteral("/clip.mp4")), QStringLiteral("X")), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(600);
    EngineHarness::settle();

    // The whole list is compared, so an extra, missing or reordered phase fails the test. The
    // item's title "X" appears in the first label.
    EXPECT_EQ(recorder.phases,
        (QStringList { QStringLiteral("Connecting to X…"), QStringLiteral("Verifying MP4 stream…"),
            QStringLiteral("Buffering stream…"), QStringLiteral("playing") }));
    EXPECT_TRUE(logHas(engine, QStringLiteral("Starting playback pipeline for 'X'")));
    EXPECT_TRUE(logHas(engine, QStringLiteral("Stream ready (600s).")));
    EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("Native OpenGL"));
    EXPECT_EQ(engine.duration(), 600);
    ASSERT_EQ(harness.player.requests.size(), 1);
    const PlayerItemRequest &request = harness.player.requests.first();
    EXPECT_EQ(request.url, server.url(QStringLiteral("/clip.mp4")));
    EXPECT_TRUE(request.automaticallyWaitsToMinimizeStalling);
    EXPECT_FALSE(request.growingPlaylist);
    EXPECT_EQ(request.preferredForwardBufferDuration, 12.0);

    // Without this flag the loop would also pass when no HEAD request had arrived at all, and the
    // agent check would prove nothing.
    bool sawHead = false;
    for (const ReceivedRequest &received : server.requests()) {
        if (received.method == "HEAD") {
            sawHead = true;
            EXPECT_EQ(received.header("User-Agent"), "Quilldara/2.1 (Linux)");
        }
    }
    EXPECT_TRUE(sawHead);
    EXPECT_EQ(harness.sleepInhibitor.holds, 1);
}

// A resume point is sought before the item plays; the phase waits for the seek.
TEST(PlaybackEngineLoadTests, aResumeIsSoughtBeforePlaying)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("alone.mp4"));
    // An empty file is enough here, since becomeReady(120) supplies the duration and the test
    // itself completes the seek.
    QFile(path).open(QIODevice::WriteOnly);
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();

    engine.play(EngineHarness::item(QUrl::fromLocalFile(path)), 30, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(120);
    EngineHarness::settle();
    // The item is ready, but the 30 s seek is still open. The "Stream ready" line must wait for it
    // too, and not only the phase.
    EXPECT_EQ(harness.player.pendingSeekTarget(), 30.0);
    EXPECT_FALSE(logHas(engine, QStringLiteral("Stream ready")));

    harness.player.completePendingSeek(true);
    EngineHarness::settle();
    EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
    // A local file reads ahead at most 10 s and does not wait to minimise stalling.
    EXPECT_EQ(harness.player.requests.first().preferredForwardBufferDuration, 10.0);
    EXPECT_FALSE(harness.player.requests.first().automaticallyWaitsToMinimizeStalling);
}

TEST(PlaybackEngineLoadTests, aResumeOfOneSecondOrLessIsNotSought)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // Exactly 1.0 is the edge of the rule, so the engine's comparison has to be strict. With no
    // seek to wait for, readiness leads straight to playing.
    engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/none.mp4"))), 1.0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(120);
    EngineHarness::settle();
    EXPECT_FALSE(harness.player.hasPendingSeek());
    EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
}

// Where a play request puts the item in the Up Next queue.
TEST(PlaybackEngineLoadTests, queuePlacement)
{
    QTemporaryDir folder;
    // The names test two rules at once. "notes.txt" is no media file and must be left out, giving
    // 3 entries, and numbers must sort by value: plain text order would put "Ep 10" before "Ep 2".
    for (const char *name : { "Ep 1.mp4", "Ep 2.mkv", "Ep 10.mp4", "notes.txt" })
        QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    QTemporaryDir lonely;
    QFile(lonely.filePath(QStringLiteral("solo.mp4"))).open(QIODevice::WriteOnly);

    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    QList<MediaItem> queued;
    for (int i = 0; i < 5; ++i)
        queued << EngineHarness::item(QUrl(QStringLiteral("http://127.0.0.1:9/q%1.mp4").arg(i)), QStringLiteral("Q"),
            QStringLiteral("q%1").arg(i));
    // From here on the queue is inspected right after each call without waiting, so playQueue()
    // and play() must place the item before they return, whatever the loading does later.
    engine.playQueue(queued, 0);

    // Same id as element 3.
    engine.play(EngineHarness::item(
                    QUrl(QStringLiteral("http://127.0.0.1:9/other.mp4")), QStringLiteral("Q"), QStringLiteral("q3")),
        0, false);
    // A match by id moves only the index, from 0 to 3. The queue keeps its 5 elements even though
    // the requested URL is a different one.
    EXPECT_EQ(engine.queue().size(), 5);
    EXPECT_EQ(engine.currentQueueIndex(), 3);
    // Another id, the URL of element 2.
    engine.play(EngineHarness::item(
                    QUrl(QStringLiteral("http://127.0.0.1:9/q2.mp4")), QStringLiteral("Q"), QStringLiteral("fresh")),
        0, false);
    // The id "fresh" matches nothing, so the URL decides and the index goes from 3 to 2.
    EXPECT_EQ(engine.currentQueueIndex(), 2);
    // preserveQueue leaves everything as it was.
    engine.play(EngineHarness::item(QUrl(QStringLiteral("http://127.0.0.1:9/new.mp4"))), 0, true);
    EXPECT_EQ(engine.queue().size(), 5);
    EXPECT_EQ(engine.currentQueueIndex(), 2);
    // A remote item not in the queue replaces it.
    const MediaItem remote = EngineHarness::item(QUrl(QStringLiteral("http://127.0.0.1:9/new.mp4")));
    // A negative resume time counts as the beginning: -5 must show up as 0 in
    // lastKnownPlaybackTime().
    engine.play(remote, -5, false);
    EXPECT_EQ(engine.queue(), QList<MediaItem> { remote });
    EXPECT_EQ(engine.currentQueueIndex(), 0);
    EXPECT_EQ(engine.lastKnownPlaybackTime(), 0);

    // A local file among three media files: the folder, in file-browser order, at the file's place.
    const MediaItem second = EngineHarness::item(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Ep 2.mkv"))));
    engine.play(second, 0, false);
    ASSERT_EQ(engine.queue().size(), 3);
    EXPECT_EQ(engine.queue()[1].primaryURL, second.primaryURL);
    // The title of a neighbour found in the folder is its file name without the extension.
    EXPECT_EQ(engine.queue()[2].title, QStringLiteral("Ep 10"));
    EXPECT_EQ(engine.currentQueueIndex(), 1);
    // The current item is the very one passed to play(), while the queue element at its place is
    // compared by URL only.
    EXPECT_EQ(engine.currentItem(), second);

    // A file alone in its folder.
    const MediaItem solo = EngineHarness::item(QUrl::fromLocalFile(lonely.filePath(QStringLiteral("solo.mp4"))));
    engine.play(solo, 0, false);
    EXPECT_EQ(engine.queue(), QList<MediaItem> { solo });
}

// Offline, remote items fail at once; local files still play.
TEST(PlaybackEngineLoadTests, offlineRefusesRemoteItemsOnly)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    harness.pathMonitor.deliver(NetworkQuality::offline);
    // The new quality reaches the engine some time after deliver(). Playing before it has arrived
    // would start a normal connection attempt instead of the immediate refusal.
    ASSERT_TRUE(harness.waitUntil([&] { return engine.networkQuality() == NetworkQuality::offline; }));

    engine.play(EngineHarness::item(QUrl(QStringLiteral("http://127.0.0.1:9/a.mp4"))), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));
    const PlaybackFailure failure = *engine.phase().failure();
    EXPECT_EQ(failure.title, QStringLiteral("No Internet Connection"));
    EXPECT_EQ(failure.message, QStringLiteral("Your system reports that your network is currently offline."));
    EXPECT_TRUE(failure.isNetworkRelated);
    EXPECT_TRUE(failure.canRetry);
    // The refused item stays the current one, which goes together with canRetry: a retry needs to
    // know what to play.
    EXPECT_TRUE(engine.currentItem().has_value());
    EXPECT_TRUE(logHas(engine, QStringLiteral("ERROR: No Internet Connection — Your system reports")));

    // The engine is still offline and in the failed phase here. A new play must leave that phase,
    // and the local file must not be stopped by the network check.
    engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/x.mp4"))), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
}

// Film-archive items are resolved by their identifier, without the prefix.
TEST(PlaybackEngineLoadTests, archiveItemsResolveWithoutThePrefix)
{
    RouteServer archive;
    archive.setRoute("GET", QStringLiteral("/metadata/night_train"),
        Route::ok(R"({"files":[{"name":"night.mp4","format":"h.264"}]})", "application/json"));
    EngineHarness harness;
    // Points archive lookups at the local server. The id "ia-night_train" must then be requested
    // as /metadata/night_train; with the prefix left on, the route would get no hit and the wait
    // would run out.
    harness.endpoints.internetArchive = archive.origin();
    PlaybackEngine &engine = harness.start();
    PhaseRecorder recorder(engine);

    MediaItem item = EngineHarness::item(
        QUrl(QStringLiteral("http://127.0.0.1:9/details")), QStringLiteral("Night"), QStringLiteral("ia-night_train"));
    engine.play(item, 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return archive.hits("GET", QStringLiteral("/metadata/night_train")) > 0; }));
    // The recorder is asked and not engine.phase(), because the pipeline may already have moved on
    // when the metadata request is seen.
    ASSERT_TRUE(recorder.phases.contains(QStringLiteral("Inspecting archive stream & subtitles…")));
}

// A web-seeded torrent plays its first file and puts the others into the queue.
TEST(PlaybackEngineLoadTests, aTorrentPlaylistFillsTheQueue)
{
    RouteServer server;
    QList<bencode::File> files;
    for (int i = 1; i <= 5; ++i)
        files.append({ { QByteArray("Episode ") + QByteArray::number(i) + ".mp4" }, 1000 });
    // The web seed ends in a slash, so a file's address is the seed, the torrent's name and the
    // file's name: /seed/ + Show + /Episode 1.mp4. That is the path the HEAD route below answers
    // and the player must be given.
    server.setRoute("GET", QStringLiteral("/show.torrent"),
        Route::ok(
            bencode::multiFileTorrent("Show", files, { server.url(QStringLiteral("/seed/")).toString().toUtf8() }),
            "application/x-bittorrent"));
    server.setRoute("HEAD", QStringLiteral("/seed/Show/Episode 1.mp4"), Route::withStatus(200));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();

    MediaItem item = EngineHarness::item(server.url(QStringLiteral("/show.torrent")), QStringLiteral("Magnet Stream"));
    engine.play(item, 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }))
        << engine.statusLog().join(QLatin1Char('\n')).toStdString() << engine.phase().statusLabel().toStdString();
    EXPECT_EQ(engine.queue().size(), 5);
    EXPECT_EQ(engine.currentQueueIndex(), 0);
    EXPECT_TRUE(logHas(engine, QStringLiteral("Loaded 5 torrent files into Up Next queue.")));
    EXPECT_TRUE(logHas(engine, QStringLiteral("Resolved torrent 'Show' to MP4 stream.")));
    // The name found in the torrent replaces the title "Magnet Stream" that the item was played
    // with.
    EXPECT_EQ(engine.currentItem()->title, QStringLiteral("Show"));
    EXPECT_TRUE(harness.player.requests.first().url.path().endsWith(QStringLiteral("/seed/Show/Episode 1.mp4")));
}

// A torrent URL beside a playable one is never played; an item of torrent links only has nothing to play.
TEST(PlaybackEngineLoadTests, torrentLinksAreNoCandidates)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    MediaItem item = EngineHarness::item(QUrl(QStringLiteral("http://127.0.0.1:9/a.torrent")));
    // The declared format says mp4, yet none of the four addresses may be used: a .torrent file, a
    // magnet link, an ftp address and a javascript one. A declared format therefore does not make
    // a URL playable, and since trying again would change nothing, the failure offers no retry.
    item.format = MediaFormat::mp4;
    item.fallbackURLs = { QUrl(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")),
        QUrl(QStringLiteral("ftp://127.0.0.1/a.mp4")), QUrl(QStringLiteral("javascript:alert(1)")) };
    engine.play(item, 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));
    EXPECT_EQ(engine.phase().failure()->title, QStringLiteral("No Playable Stream URL"));
    EXPECT_FALSE(engine.phase().failure()->canRetry);
    EXPECT_TRUE(harness.player.requests.isEmpty());
}

// What the HEAD preflight makes of each answer.
TEST(PlaybackEngineLoadTests, preflightOutcomes)
{
    struct Case
    {
        int status;
        bool plays;
        QString retriedAs; // the reason of the first retry, for retried failures
        QString failedAs; // the failure of a single mirror, for final failures
    };
    // Three outcomes are covered. 200 plays, as does a 302 whose target answers; a 405 refuses
    // only the HEAD method and says nothing about GET, so it plays as well. 404 is final. 429 and
    // 503 can pass with time, so they are retried. Of the last two columns, a row that does not
    // play fills exactly one, and the branches below rely on that.
    const QList<Case> cases {
        { 200, true, {}, {} },
        { 302, true, {}, {} },
        { 405, true, {}, {} },
        { 404, false, {}, QStringLiteral("Stream Returned HTTP 404") },
        { 429, false, QStringLiteral("Stream Returned HTTP 429"), {} },
        { 503, false, QStringLiteral("Stream Returned HTTP 503"), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // A new server and a new engine for each status keep the retry count and the recorded
        // phases of one case out of the next.
        RouteServer server;
        server.setRoute("GET", QStringLiteral("/ok.mp4"), Route::ok("x", "video/mp4"));
        if (c.status == 302)
            server.setRoute("HEAD", QStringLiteral("/a.mp4"), Route::redirect(server.url(QStringLiteral("/ok.mp4"))));
        else
            server.setRoute("HEAD", QStringLiteral("/a.mp4"), Route::withStatus(c.status));
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        PhaseRecorder recorder(engine);
        engine.play(EngineHarness::item(server.url(QStringLiteral("/a.mp4"))), 0, false);

        if (c.plays) {
            EXPECT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
        } else if (!c.failedAs.isEmpty()) {
            ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));
            const PlaybackFailure failure = *engine.phase().failure();
            EXPECT_EQ(failure.title, c.failedAs);
            EXPECT_EQ(
                failure.message, QStringLiteral("The remote media host (127.0.0.1) rejected the stream request."));
            EXPECT_FALSE(failure.isNetworkRelated);
            EXPECT_FALSE(failure.canRetry);
            // Proves that no retry was tried in between. The phases are joined because the search
            // is for a part of a label, whereas contains() on the list itself would need the
            // complete text.
            EXPECT_FALSE(recorder.phases.join(QLatin1Char('|')).contains(QStringLiteral("reconnecting")));
        } else {
            // The first retry has been scheduled at this point: attempt 1 of 6, announced with a
            // delay of 1.5 s. The reason given must be the title the same failure would carry.
            ASSERT_TRUE(harness.waitUntil([&] { return engine.retryAttempt() == 1; }));
            EXPECT_EQ(engine.phase(), PlaybackPhase::reconnecting(1, 6, c.retriedAs));
            EXPECT_TRUE(logHas(engine, QStringLiteral("Retry 1/6 in 1.5s (") + c.retriedAs + QStringLiteral(")")));
        }
    }
}

// A preflight that gets no answer within its time-out is a network interruption, retried.
TEST(PlaybackEngineLoadTests, aSilentHostTimesOut)
{
    RouteServer server;
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("HEAD", QStringLiteral("/a.mp4"), silent);
    EngineHarness harness;
    // Shortens the wait for an answer that never comes. It has to be set before start() so that
    // the engine is created with it.
    harness.preflightTimeout = 200ms;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(server.url(QStringLiteral("/a.mp4"))), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return engine.retryAttempt() == 1; }));
    EXPECT_EQ(engine.phase(), PlaybackPhase::reconnecting(1, 6, QStringLiteral("Network Connection Interrupted")));
}

// The hosts of the built-in films are not preflighted, whatever their letter case.
TEST(PlaybackEngineLoadTests, skipHostsGetNoHead)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // Names under .invalid never resolve, so a HEAD request to them could not succeed. An item
    // that reaches the player therefore shows that the preflight was skipped.
    for (const char *address : { "http://SAMPLES.invalid/a.mp4", "http://samples2.invalid/b.mp4" }) {
        const QUrl url(QString::fromLatin1(address));
        engine.play(EngineHarness::item(url), 0, false);
        // The same harness serves both addresses. In the second round the list already holds the
        // first request, so the newest URL has to be compared as well.
        ASSERT_TRUE(harness.waitUntil(
            [&] { return !harness.player.requests.isEmpty() && harness.player.requests.last().url == url; }));
    }
}

// The read-ahead follows the memory guard's budget and pressure, capped for local files.
TEST(PlaybackEngineLoadTests, forwardBufferFollowsBudgetAndPressure)
{
    struct Case
    {
        double budgetMB;
        bool warning;
        double remote;
        double local;
    };
    // The local value is the remote one limited to 10: 18 and 12 both become 10, while 5 is below
    // the limit and stays 5. The last two rows share the budget of 256, so the drop from 12 to 5
    // comes from the pressure alone.
    for (const Case &c : { Case { 1024, false, 18, 10 }, Case { 256, false, 12, 10 }, Case { 256, true, 5, 5 } }) {
        SCOPED_TRACE(c.budgetMB);
        EngineHarness harness;
        harness.cacheBudgetMB = c.budgetMB;
        PlaybackEngine &engine = harness.start();
        if (c.warning) {
            // The handler is installed some time after start(), so it must exist before it is
            // called. The level then changes with a delay too, and a play before that would still
            // get the read-ahead for normal pressure.
            ASSERT_TRUE(harness.waitUntil([&] { return bool(harness.pressureHandler); }));
            harness.pressureHandler(MemoryPressureLevel::warning);
            ASSERT_TRUE(harness.waitUntil(
                [&] { return harness.memoryGuard->pressureLevel() == MemoryPressureLevel::warning; }));
        }
        engine.play(EngineHarness::item(QUrl(QStringLiteral("http://samples.invalid/a.mp4"))), 0, false);
        // Waiting for exactly one request, and later for two, makes sure that last() belongs to
        // the play just made.
        ASSERT_TRUE(harness.waitUntil([&] { return harness.player.requests.size() == 1; }));
        EXPECT_EQ(harness.player.requests.last().preferredForwardBufferDuration, c.remote);
        engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))), 0, false);
        ASSERT_TRUE(harness.waitUntil([&] { return harness.player.requests.size() == 2; }));
        EXPECT_EQ(harness.player.requests.last().preferredForwardBufferDuration, c.local);
    }
}

// A signed link's token never reaches the log or the failure shown.
TEST(PlaybackEngineLoadTests, tokensStayOutOfLogAndFailure)
{
    RouteServer server;
    // The preflight succeeds, so the failures come from the player and carry its text, which is
    // where the token could leak.
    server.setRoute("HEAD", QStringLiteral("/p"), Route::withStatus(200));
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    const QUrl signedURL = server.url(QStringLiteral("/p?token=x"));
    MediaItem item = EngineHarness::item(signedURL, QStringLiteral("Signed"));
    engine.play(item, 0, false);
    // Remembers which loaded item was already failed. The starting 0 must not be the generation of
    // a real item, or the first one would never be failed and the wait would run out.
    quint64 failedGeneration = 0;
    // The player fails every attempt, quoting the whole link as mpv's error lines do.
    ASSERT_TRUE(harness.waitUntil([&] {
        if (engine.phase().kind() == PlaybackPhase::Kind::failed)
            return true;
        // waitUntil() evaluates this condition repeatedly, so the generation check makes each
        // loaded item fail once. Every retry loads an item with a new generation, which is failed
        // in turn, until the engine gives up and the phase becomes failed.
        if (harness.player.hasCurrentItem() && harness.player.itemGeneration() != failedGeneration) {
            failedGeneration = harness.player.itemGeneration();
            harness.player.fail(QStringLiteral("http error 404 for ") + signedURL.toString());
        }
        return false;
    }));
    const PlaybackFailure failure = *engine.phase().failure();
    EXPECT_EQ(failure.title, QStringLiteral("Playback Failed"));
    EXPECT_FALSE(failure.message.contains(QStringLiteral("token")));
    // The path has to survive: the message drops the query but still tells which address failed.
    EXPECT_TRUE(failure.message.contains(QStringLiteral("/p")));
    for (const QString &line : engine.statusLog())
        EXPECT_FALSE(line.contains(QStringLiteral("token"))) << line.toStdString();
    // Failed attempts that are retried must not be logged as errors; only the final failure gets
    // an "ERROR: " line.
    EXPECT_EQ(logCount(engine, QStringLiteral("ERROR: ")), 1);
}

// The bridged container: probed, transcoded to loopback HLS, published with its badge, tracks and duration.
TEST(PlaybackEngineLoadTests, aLocalMkvPlaysThroughTheBridge)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("film.mkv"));
    MediaSpec spec;
    spec.durationSeconds = 3;
    spec.videoCodec = QStringLiteral("h264");
    spec.audioCodec = QStringLiteral("aac");
    // The order matters for the cases below: eng is audio track 0 and jpn is track 1.
    spec.audioLanguages = { QStringLiteral("eng"), QStringLiteral("jpn") };
    ASSERT_EQ(writeMedia(path, spec), std::nullopt);

    struct Case
    {
        bool preferOriginal;
        int expectedAudio;
    };
    // The preferred language "ja" matches the jpn track, so the first case expects 1. Preferring
    // the original overrides the language and expects 0, the first track in the file.
    for (const Case &c : { Case { false, 1 }, Case { true, 0 } }) {
        SCOPED_TRACE(c.preferOriginal);
        EngineHarness harness;
        harness.language = LanguagePreference(QStringLiteral("ja"), QStringLiteral("en"), true, c.preferOriginal);
        PlaybackEngine &engine = harness.start();
        PhaseRecorder recorder(engine);
        engine.play(EngineHarness::item(QUrl::fromLocalFile(path), QStringLiteral("Film")), 0, false);
        ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));

        EXPECT_TRUE(
            recorder.phases.contains(QStringLiteral("Inspecting MKV codecs & starting real-time OpenGL stream…")));
        EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("H.264 · Direct Remux"));
        EXPECT_TRUE(logHas(engine, QStringLiteral("Universal Bridge active: H.264 · Direct Remux (port ")));
        EXPECT_TRUE(logHas(engine, QStringLiteral(", 2 audio track(s))")));
        EXPECT_NEAR(engine.duration(), 3.0, 0.2);
        // The engine goes on reporting the source file as its stream, although the player is given
        // the bridge's playlist, as checked further down.
        EXPECT_EQ(engine.activeStreamURL(), QUrl::fromLocalFile(path));
        ASSERT_EQ(engine.availableAudioTracks().size(), 2);
        ASSERT_TRUE(engine.activeAudioTrack());
        EXPECT_EQ(engine.activeAudioTrack()->streamIndex, c.expectedAudio);
        ASSERT_NE(engine.bridgeSession(), nullptr);
        // The track shown as active and the one the bridge really delivers are kept separately, so
        // both are compared with the expected index.
        EXPECT_EQ(engine.bridgeSession()->audioStreamIndex(), c.expectedAudio);
        const PlayerItemRequest &request = harness.player.requests.last();
        EXPECT_EQ(request.url, engine.bridgeSession()->playlistURL());
        // The bridge is still adding to its playlist when the player opens it, so the request must
        // announce that it grows. A plain MP4 is requested without this flag.
        EXPECT_TRUE(request.growingPlaylist);
        EXPECT_FALSE(request.automaticallyWaitsToMinimizeStalling);

        // The path is copied before stop(), which ends the session it is read from. The folder may
        // disappear only after stop() has returned, hence the wait.
        const QString sessionFolder = engine.bridgeSession()->sessionDirectory();
        engine.stop();
        ASSERT_TRUE(harness.waitUntil([&] { return !QDir(sessionFolder).exists(); }));
    }
}

// A bridge that cannot start fails the item at once, without trying the next mirror.
TEST(PlaybackEngineLoadTests, aFailedBridgeStartDoesNotFailOver)
{
    QTemporaryDir noTools;
    EngineHarness harness;
    // An empty folder as the only place to search makes the tools impossible to find, whatever the
    // machine has installed. Bridge and probe search separately, so both need it, and before
    // start().
    harness.bridgeOptions.candidateFolders = { noTools.path() };
    harness.probeOptions.candidateFolders = { noTools.path() };
    PlaybackEngine &engine = harness.start();
    // The second mirror is an MP4 that would need no bridge and could play. Index 0 and an empty
    // request list therefore show that it was left untouched.
    const MediaItem item = itemWithMirrors(
        { QUrl::fromLocalFile(QStringLiteral("/tmp/a.mkv")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.mp4")) });
    engine.play(item, 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));
    EXPECT_EQ(engine.phase().failure()->title, QStringLiteral("Extended Format Engine Unavailable"));
    EXPECT_EQ(engine.currentCandidateIndex(), 0);
    EXPECT_TRUE(harness.player.requests.isEmpty());
}

// A new play at any await point of the old one leaves the new session alone.
TEST(PlaybackEngineLoadTests, aNewPlayAtEachAwaitPointSupersedesTheOld)
{
    QTemporaryDir folder;
    const QString mkv = folder.filePath(QStringLiteral("film.mkv"));
    MediaSpec spec;
    spec.durationSeconds = 2;
    spec.videoCodec = QStringLiteral("h264");
    ASSERT_EQ(writeMedia(mkv, spec), std::nullopt);

    RouteServer server;
    Route slow = Route::withStatus(200);
    // The delay holds the first pipeline at its await long enough for the test to notice the phase
    // and start the second item. The bridge case needs none, because probing and starting on a
    // real file takes time by itself.
    slow.delay = 400ms;
    server.setRoute("HEAD", QStringLiteral("/slow.mp4"), slow);
    Route slowTorrent = Route::ok(bencode::singleFileTorrent("x.mp4", 10, { "http://127.0.0.1:9/x.mp4" }));
    slowTorrent.delay = 400ms;
    server.setRoute("GET", QStringLiteral("/slow.torrent"), slowTorrent);

    // reached() recognises by the phase that the first item waits at the wanted point. Starting
    // the second item earlier would replace the first before it got there and test a different
    // moment.
    struct Case
    {
        const char *name;
        QUrl first;
        std::function<bool(const PlaybackEngine &)> reached;
    };
    const QList<Case> cases {
        { "preflight", server.url(QStringLiteral("/slow.mp4")),
            [](const PlaybackEngine &e) { return e.phase().message() == QStringLiteral("Verifying MP4 stream…"); } },
        { "torrent", server.url(QStringLiteral("/slow.torrent")),
            [](const PlaybackEngine &e) { return e.phase().kind() == PlaybackPhase::Kind::resolvingTorrent; } },
        { "bridge", QUrl::fromLocalFile(mkv),
            [](const PlaybackEngine &e) {
                return e.phase().message().value_or(QString()).startsWith(QStringLiteral("Inspecting MKV"));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.play(EngineHarness::item(c.first, QStringLiteral("First")), 0, false);
        ASSERT_TRUE(harness.waitUntil([&] { return c.reached(engine); }));

        const QUrl second = QUrl::fromLocalFile(QStringLiteral("/tmp/second.mp4"));
        engine.play(EngineHarness::item(second, QStringLiteral("Second")), 0, false);
        ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
        harness.player.becomeReady(10);
        // Give the old pipeline time to come back from its await.
        harness.waitUntil([] { return false; }, 2s, 1200ms);
        // The old pipeline has had its answer by now, as the routes delay for just 400 ms. Its
        // late result must not change the phase, the badge, the bridge session or the current item
        // of the second play.
        EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
        EXPECT_EQ(engine.activePipelineBadge(), QStringLiteral("Native OpenGL"));
        EXPECT_EQ(engine.bridgeSession(), nullptr);
        EXPECT_EQ(engine.currentItem()->title, QStringLiteral("Second"));
        // Exactly one request means that the first item was never handed to the player, not even
        // briefly before the second took over.
        ASSERT_EQ(harness.player.requests.size(), 1);
        EXPECT_EQ(harness.player.requests.first().url, second);
        // A bridge that was being started for the first item must also clean up after itself: no
        // session folder may be left in the cache.
        EXPECT_TRUE(QDir(harness.cacheDir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
}

} // namespace
