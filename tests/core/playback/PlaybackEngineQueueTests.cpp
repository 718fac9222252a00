/*
 * Drives a playback engine through its Up Next queue, its play/pause toggle, retry, relative
 * seeks, volume and speed, with a fake player beneath it. A test acts on the engine and then
 * compares the engine's own state, the toast it shows and the calls or requests the fake player
 * recorded. The engine updates queue, index and current item at once, while the player gets its
 * item later, so tests wait before they touch the player's side. Table cases build a fresh harness
 * each, so nothing carries over between them; the steps of the toggle test instead share one
 * engine and depend on their order.
 */
#include "support/EngineHarness.h"
#include "support/RouteServer.h"

#include <climits>
#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// A remote entry on the sample host, which is played without a preflight.
MediaItem entry(const QString &name)
{
    // The name feeds the URL, the title and the id, so two calls with the same name give entries
    // that count as duplicates of each other, and different names never collide.
    return EngineHarness::item(QUrl(QStringLiteral("http://samples.invalid/") + name + QStringLiteral(".mp4")), name,
        QStringLiteral("id-") + name);
}

// Keeps the order and any repeated name, which the duplicate cases of enqueueMany rely on.
QList<MediaItem> entries(const QStringList &names)
{
    QList<MediaItem> items;
    for (const QString &name : names)
        items << entry(name);
    return items;
}

// Comparing titles checks content and order of a queue in one step.
QStringList titles(const QList<MediaItem> &items)
{
    QStringList names;
    for (const MediaItem &item : items)
        names << item.title;
    return names;
}

// Gives an empty string when no item is loaded, so a comparison with a title fails instead of
// reading through an empty item.
QString playingTitle(const PlaybackEngine &engine)
{
    return engine.currentItem() ? engine.currentItem()->title : QString();
}

// Returns an optional so that it compares directly with hudFeedback(), where std::nullopt stands
// for no toast.
std::optional<PlayerHUDFeedback> toast(const char *icon, const QString &message)
{
    return PlayerHUDFeedback { QString::fromUtf8(icon), message };
}

// Makes the item just handed to the player ready, so its phase is playing and ticks count.
void becomeReady(EngineHarness &harness, double duration = 600)
{
    // A failed ASSERT returns from this helper alone; the calling test runs on.
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
    // The item has to be in the player before it can be reported ready, hence the wait first. The
    // default of 600 s lies well above the positions the tests tick to, so no cap at the duration
    // interferes.
    harness.player.becomeReady(duration);
    EngineHarness::settle();
}

// An out-of-range start is moved to the nearest end instead of being refused: with four entries -3
// becomes 0 and 99 becomes 3, while 2 is kept.
TEST(PlaybackEngineQueueTests, playQueueClampsTheStart)
{
    struct Case
    {
        int start;
        int expected;
    };
    for (const Case &c : { Case { -3, 0 }, Case { 99, 3 }, Case { 2, 2 } }) {
        SCOPED_TRACE(c.start);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        const QList<MediaItem> items = entries({ "A", "B", "C", "D" });
        engine.playQueue(items, c.start);
        EXPECT_EQ(titles(engine.queue()), titles(items));
        EXPECT_EQ(engine.currentQueueIndex(), c.expected);
        EXPECT_EQ(playingTitle(engine), items[c.expected].title);
        // Index 3 is the last of the four entries, so Next exists below it and Previous exists
        // above 0.
        EXPECT_EQ(engine.hasNextInQueue(), c.expected < 3);
        EXPECT_EQ(engine.hasPreviousInQueue(), c.expected > 0);

        // An empty list changes nothing.
        engine.playQueue({}, 0);
        EXPECT_EQ(engine.queue().size(), 4);
        EXPECT_EQ(engine.currentQueueIndex(), c.expected);
    }
}

// Same entry: equal id or equal URL; the playing entry counts too.
TEST(PlaybackEngineQueueTests, enqueueRefusesDuplicatesAndCountsTheQueue)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.playQueue(entries({ "A", "B" }), 0);

    // Each of these two matches a queued entry in one respect only: sameURL has B's URL under a
    // new id, sameID has A's id under a new URL. Either match must be enough for a refusal.
    MediaItem sameURL = entry("B");
    sameURL.id = QStringLiteral("another-id");
    MediaItem sameID = entry("Z");
    sameID.id = QStringLiteral("id-A");
    // sameID and the plain A collide with the playing entry, sameURL with an upcoming one. All
    // three leave the queue alone but still tell the user.
    for (const MediaItem &duplicate : { sameURL, sameID, entry("A") }) {
        SCOPED_TRACE(duplicate.id.toStdString());
        engine.enqueue(duplicate);
        EXPECT_EQ(titles(engine.queue()), (QStringList { "A", "B" }));
        EXPECT_EQ(engine.hudFeedback(), toast("checkmark.circle", QStringLiteral("Already in Up Next")));
    }

    engine.enqueue(entry("C"));
    EXPECT_EQ(titles(engine.queue()), (QStringList { "A", "B", "C" }));
    // The number is the size of the whole queue after the append, with the playing entry included:
    // A, B and C give 3, although just two are still to come.
    EXPECT_EQ(engine.hudFeedback(), toast("text.badge.plus", QStringLiteral("Added to Up Next (3)")));
    // While something is loaded, enqueue does no more than append; item and index stay where they
    // were.
    EXPECT_EQ(playingTitle(engine), QStringLiteral("A"));
    EXPECT_EQ(engine.currentQueueIndex(), 0);
}

// With nothing loaded (after stop) a new entry is appended and played at once, without a toast.
TEST(PlaybackEngineQueueTests, afterStopEnqueuePlaysTheNewEntry)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.playQueue(entries({ "A", "B", "C" }), 1);
    engine.stop();
    // stop() unloads the item but keeps the queue and the index, here 1. Whether enqueue starts
    // playback therefore has to depend on the loaded item, not on the index.
    ASSERT_FALSE(engine.currentItem());
    ASSERT_EQ(engine.currentQueueIndex(), 1);

    engine.enqueue(entry("D"));
    EXPECT_EQ(titles(engine.queue()), (QStringList { "A", "B", "C", "D" }));
    // The index jumps to the appended entry, from 1 to 3, and skips C, which stays in the queue
    // behind it.
    EXPECT_EQ(engine.currentQueueIndex(), 3);
    EXPECT_EQ(playingTitle(engine), QStringLiteral("D"));
    EXPECT_FALSE(engine.hasNextInQueue());
    EXPECT_TRUE(engine.hasPreviousInQueue());
    EXPECT_EQ(engine.hudFeedback(), std::nullopt);
    // The request reaches the player after enqueue has returned, so wait for the item before
    // reading the last request.
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
    EXPECT_EQ(harness.player.requests.last().url, entry("D").primaryURL);
}

// Entries are checked against the queue and also against those added earlier in the same call. The
// toast counts what was really appended, and there is none when that is nothing.
TEST(PlaybackEngineQueueTests, enqueueManyAddsEachNewEntryOnce)
{
    struct Case
    {
        const char *name;
        QStringList queued; // the first plays, unless stopped
        bool stopped;
        QStringList added;
        QStringList expectedQueue;
        // No value means that no toast may appear.
        std::optional<QString> expectedToast;
        QString expectedPlaying;
    };
    // In the first case B is queued and A, B, A are added: the first A is appended, B is already
    // there and the second A repeats the first, so the queue is B, A and the toast says 1.
    const QList<Case> cases {
        { "a duplicate inside and one already queued", { "B" }, false, { "A", "B", "A" }, { "B", "A" },
            QStringLiteral("Added 1 item(s) to Up Next"), "B" },
        { "all already queued", { "A", "B" }, false, { "B", "A" }, { "A", "B" }, std::nullopt, "A" },
        { "nothing", { "A" }, false, {}, { "A" }, std::nullopt, "A" },
        { "after stop the first entry plays", { "A", "B" }, true, { "C" }, { "A", "B", "C" }, std::nullopt, "A" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.playQueue(entries(c.queued), 0);
        // After a stop, enqueueMany starts A, the head of the queue, whereas enqueue starts the
        // entry it has just added. C is appended here too, but no toast reports it.
        if (c.stopped)
            engine.stop();

        engine.enqueueMany(entries(c.added));
        EXPECT_EQ(titles(engine.queue()), c.expectedQueue);
        EXPECT_EQ(engine.hudFeedback(),
            c.expectedToast ? toast("text.badge.plus", *c.expectedToast) : std::optional<PlayerHUDFeedback>());
        EXPECT_EQ(playingTitle(engine), c.expectedPlaying);
        EXPECT_EQ(engine.currentQueueIndex(), 0);
    }
}

TEST(PlaybackEngineQueueTests, playQueueItemAndNext)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.playQueue(entries({ "A", "B", "C" }), 0);

    // The queue has three entries, so -1 and 3 lie just outside on either side. Such a call is
    // ignored without a toast.
    for (int outOfRange : { -1, 3 }) {
        engine.playQueueItem(outOfRange);
        EXPECT_EQ(playingTitle(engine), QStringLiteral("A"));
    }
    EXPECT_EQ(engine.hudFeedback(), std::nullopt);

    engine.playQueueItem(1);
    EXPECT_EQ(engine.currentQueueIndex(), 1);
    // A jump within the queue announces the title of the entry it starts.
    EXPECT_EQ(engine.hudFeedback(), toast("play.fill", QStringLiteral("B")));
    engine.playNextInQueue();
    EXPECT_EQ(playingTitle(engine), QStringLiteral("C"));
    EXPECT_EQ(engine.currentQueueIndex(), 2);
    // C is the last entry: Next neither wraps round to A nor stops C, it just shows a toast.
    engine.playNextInQueue();
    EXPECT_EQ(playingTitle(engine), QStringLiteral("C"));
    EXPECT_EQ(engine.hudFeedback(), toast("forward.end", QStringLiteral("End of Up Next Queue")));
}

// Past 5 s Previous restarts the item; up to 5 s it plays the entry before, or restarts silently at the first.
TEST(PlaybackEngineQueueTests, playPreviousRestartsOrGoesBack)
{
    struct Case
    {
        double position;
        int index;
        QString expectedPlaying;
        // Whether a seek to 0 is expected, as opposed to playing another entry.
        bool restarts;
        std::optional<PlayerHUDFeedback> expectedToast;
    };
    // 5.0 is still within the limit, so Previous goes from C to B; 5.01 is past it and restarts C.
    // At 3.0 the first entry has nothing before it, so it is restarted too, but without a toast.
    const QList<Case> cases {
        { 5.0, 2, "B", false, toast("play.fill", QStringLiteral("B")) },
        { 5.01, 2, "C", true, toast("backward.end.fill", QStringLiteral("Restarted")) },
        { 3.0, 0, "A", true, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.playQueue(entries({ "A", "B", "C" }), c.index);
        becomeReady(harness);
        harness.player.tick(c.position);
        ASSERT_EQ(engine.currentTime(), c.position);
        // Remember how many calls exist so far, so that the check below sees those made by
        // Previous alone.
        const qsizetype before = harness.player.calls.size();

        engine.playPreviousInQueue();
        EXPECT_EQ(playingTitle(engine), c.expectedPlaying);
        EXPECT_EQ(engine.hudFeedback(), c.expectedToast);
        EXPECT_EQ(harness.player.calls.mid(before).contains(QStringLiteral("seek 0")), c.restarts);
        // Both ways end at position 0: a restart seeks there and another entry begins there.
        EXPECT_EQ(engine.currentTime(), 0);
        EXPECT_EQ(engine.currentQueueIndex(), c.restarts ? c.index : c.index - 1);
    }
}

// Removing keeps the index on the playing entry. Removing the playing entry itself keeps it playing, marks no entry
// as playing, and Next then plays the entry that followed it.
TEST(PlaybackEngineQueueTests, removeFromQueue)
{
    struct Case
    {
        const char *name;
        int size;
        int playing;
        // Applied one after another, each index counting in the queue the previous removal left.
        // With A to D, { 1, 1 } removes B and then C.
        QList<int> removals;
        QStringList expectedQueue;
        // No value: the playing item has no entry in the queue any more.
        std::optional<int> expectedIndex;
        bool hasPrevious;
        QString next; // what Next plays; empty: the end of the queue
    };
    // Once the playing entry is gone, the engine has to remember the gap it left. Removing B from
    // A, B, C, D leaves the gap between A and C; removing A as well moves it to the front, so
    // there is no Previous and Next is C. Removing C instead leaves it between A and D, so Next is
    // D. In the first case D plays at 3, and removing B shifts its index to 2.
    const QList<Case> cases {
        { "before the playing one", 4, 3, { 1 }, { "A", "C", "D" }, 2, true, "" },
        { "after the playing one", 4, 1, { 3 }, { "A", "B", "C" }, 1, true, "C" },
        { "out of range", 3, 1, { -1, 3 }, { "A", "B", "C" }, 1, true, "C" },
        { "the playing first", 3, 0, { 0 }, { "B", "C" }, std::nullopt, false, "B" },
        { "the playing middle", 4, 1, { 1 }, { "A", "C", "D" }, std::nullopt, true, "C" },
        { "the playing last", 3, 2, { 2 }, { "A", "B" }, std::nullopt, true, "" },
        { "the only one", 1, 0, { 0 }, {}, std::nullopt, false, "" },
        { "the playing one, then one before", 4, 1, { 1, 0 }, { "C", "D" }, std::nullopt, false, "C" },
        { "the playing one, then its follower", 4, 1, { 1, 1 }, { "A", "D" }, std::nullopt, true, "D" },
    };
    const QStringList names { "A", "B", "C", "D" };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.playQueue(entries(names.mid(0, c.size)), c.playing);
        becomeReady(harness);
        // Take the title before the removals, since the playing entry may no longer be in the
        // queue afterwards.
        const QString playing = playingTitle(engine);
        const qsizetype before = harness.player.calls.size();

        for (int index : c.removals)
            engine.removeFromQueue(index);
        EXPECT_EQ(titles(engine.queue()), c.expectedQueue);
        EXPECT_EQ(engine.currentQueueIndex(), c.expectedIndex);
        // Playback goes on untouched.
        EXPECT_EQ(playingTitle(engine), playing);
        // An unchanged call count shows that the removal did not pause, seek or replace anything
        // in the player.
        EXPECT_EQ(harness.player.calls.size(), before);
        EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
        EXPECT_EQ(engine.hasNextInQueue(), !c.next.isEmpty());
        EXPECT_EQ(engine.hasPreviousInQueue(), c.hasPrevious);

        engine.playNextInQueue();
        if (c.next.isEmpty()) {
            // With nothing after the gap, the item keeps playing even though its own entry was
            // removed.
            EXPECT_EQ(playingTitle(engine), playing);
            EXPECT_EQ(engine.hudFeedback(), toast("forward.end", QStringLiteral("End of Up Next Queue")));
        } else {
            EXPECT_EQ(playingTitle(engine), c.next);
            // Next gives the engine a definite index again. After removing B from A, B, C, D it
            // plays C, which is now at 1.
            EXPECT_EQ(engine.currentQueueIndex(), c.expectedQueue.indexOf(c.next));
        }
    }
}

// With the playing entry removed, Previous plays the entry that stood before it and the end of the item advances
// to the one that followed it.
TEST(PlaybackEngineQueueTests, afterRemovingThePlayingEntryItsNeighboursStayReachable)
{
    {
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.playQueue(entries({ "A", "B", "C" }), 1);
        engine.removeFromQueue(1);
        // The position is still 0, within the 5 s limit, so Previous changes the entry instead of
        // restarting the item.
        engine.playPreviousInQueue();
        EXPECT_EQ(playingTitle(engine), QStringLiteral("A"));
        EXPECT_EQ(engine.currentQueueIndex(), 0);
    }
    {
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.playQueue(entries({ "A", "B", "C" }), 0);
        becomeReady(harness);
        engine.removeFromQueue(0);
        harness.player.playToEnd();
        EXPECT_EQ(playingTitle(engine), QStringLiteral("B"));
        // A's removal moved B to the front, so advancing lands on index 0 and not on 1.
        EXPECT_EQ(engine.currentQueueIndex(), 0);
        // The first request was for A; the second shows that B was really handed to the player.
        ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.requests.size() == 2; }));
        EXPECT_EQ(harness.player.requests.last().url, entry("B").primaryURL);
    }
}

// Despite its name the call drops the entries before the playing one as well: with C playing, A,
// B, D and E go and C moves from index 2 to 0.
TEST(PlaybackEngineQueueTests, clearUpcomingKeepsOnlyThePlayingEntry)
{
    struct Case
    {
        const char *name;
        bool removePlaying;
        QStringList expectedQueue;
        std::optional<int> expectedIndex;
    };
    const QList<Case> cases {
        { "index 2 of 5", false, { "C" }, 0 },
        // No entry is playing any more: everything goes.
        { "the playing one removed", true, {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.playQueue(entries({ "A", "B", "C", "D", "E" }), 2);
        if (c.removePlaying)
            engine.removeFromQueue(2);
        engine.clearUpcomingQueue();
        EXPECT_EQ(titles(engine.queue()), c.expectedQueue);
        EXPECT_EQ(engine.currentQueueIndex(), c.expectedIndex);
        EXPECT_FALSE(engine.hasNextInQueue());
        EXPECT_FALSE(engine.hasPreviousInQueue());
        // Clearing touches the queue and not the loaded item, so C stays current even when its
        // entry was removed before.
        EXPECT_EQ(playingTitle(engine), QStringLiteral("C"));
    }
}

// The toggle by phase: pause and play while loaded, follow the bridge's wish while buffering, nothing while idle.
TEST(PlaybackEngineQueueTests, togglePlayPauseByPhase)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    FakePlayer &player = harness.player;

    // Nothing is loaded yet, so the toggle must neither change the phase nor show a toast.
    engine.togglePlayPause();
    EXPECT_EQ(engine.phase(), PlaybackPhase::idle());
    EXPECT_EQ(engine.hudFeedback(), std::nullopt);

    engine.play(entry("A"), 0, false);
    becomeReady(harness);
    // A speed other than 1 makes it visible that resuming also hands the speed to the player: the
    // expected calls are play and then rate 1.5.
    engine.setPlaybackRate(1.5F);
    ASSERT_EQ(engine.phase(), PlaybackPhase::playing());

    struct Step
    {
        const char *name;
        // Leads from the state the previous step left to the one this step needs, so steps cannot
        // be reordered or dropped on their own.
        std::function<void()> arrange;
        PlaybackPhase::Kind before;
        QStringList expectedCalls;
        PlaybackPhase expectedPhase;
        std::optional<PlayerHUDFeedback> expectedToast;
        // The engine's wish to play after the toggle. It can differ from the phase, for instance
        // while the player is still waiting for data.
        bool expectedWant;
    };
    const QList<Step> steps {
        { "playing", [] {}, PlaybackPhase::Kind::playing, { "pause" }, PlaybackPhase::paused(),
            toast("pause.fill", QStringLiteral("Paused")), false },
        { "paused", [] {}, PlaybackPhase::Kind::paused, { "play", "rate 1.5" }, PlaybackPhase::playing(),
            toast("play.fill", QStringLiteral("Playing")), true },
        // Paused, then the player starts by itself and waits: buffering while the engine does not want to play.
        { "buffering, not wanted",
            [&] {
                // The step before left the engine playing, so this toggle pauses it and clears the
                // wish. A wait reported while paused would leave the phase paused, so the player
                // has to report playing first; the wait after it then gives buffering.
                engine.togglePlayPause();
                EngineHarness::settle();
                player.setTimeControl(TimeControlStatus::playing);
                player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate);
            },
            PlaybackPhase::Kind::buffering, { "play", "rate 1.5" },
            PlaybackPhase::buffering(QStringLiteral("Buffering stream…")),
            toast("play.fill", QStringLiteral("Playing")), true },
        // Playing again (the player's report), then it waits: buffering while the engine wants to play.
        { "buffering, wanted", [&] { player.setTimeControl(TimeControlStatus::waitingToPlayAtSpecifiedRate); },
            PlaybackPhase::Kind::buffering, { "pause" }, PlaybackPhase::paused(),
            toast("pause.fill", QStringLiteral("Paused")), false },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EngineHarness::settle();
        step.arrange();
        ASSERT_EQ(engine.phase().kind(), step.before);
        // Counted after arrange(), whose own pause call must not appear among the expected ones.
        const qsizetype before = player.calls.size();
        engine.togglePlayPause();
        EXPECT_EQ(player.calls.mid(before), step.expectedCalls);
        EXPECT_EQ(engine.phase(), step.expectedPhase);
        EXPECT_EQ(engine.hudFeedback(), step.expectedToast);
        EXPECT_EQ(engine.wantPlayingDuringBridgeOperation(), step.expectedWant);
    }
}

// A failed item is played again: by Retry from where it was, by the toggle from the start. Neither does anything
// without an item.
TEST(PlaybackEngineQueueTests, retryAndToggleReplayAFailedItem)
{
    struct Case
    {
        const char *name;
        std::function<void(PlaybackEngine &)> act;
        // No value means that the replay must not seek.
        std::optional<double> expectedSeek;
    };
    const QList<Case> cases {
        { "retry", [](PlaybackEngine &e) { e.retryCurrentItem(); }, 1834.0 },
        { "toggle", [](PlaybackEngine &e) { e.togglePlayPause(); }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RouteServer server;
        // The engine probes this URL before playing it, and the 404 makes that probe fail, so the
        // item never reaches the player.
        server.setRoute("HEAD", QStringLiteral("/film.mp4"), Route::withStatus(404));
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();

        // Called before anything was played, both actions must leave the engine idle.
        c.act(engine);
        EXPECT_EQ(engine.phase(), PlaybackPhase::idle());
        EXPECT_FALSE(engine.currentItem());

        const MediaItem film = EngineHarness::item(server.url(QStringLiteral("/film.mp4")), QStringLiteral("Film"));
        engine.play(film, 1834, false);
        ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));
        // The item failed before it played a single tick, so the requested start of 1834 s is
        // itself kept as the resume point.
        ASSERT_EQ(engine.lastKnownPlaybackTime(), 1834);

        // The address answers now, so the second attempt can pass the probe and go on to the
        // player.
        server.setRoute("HEAD", QStringLiteral("/film.mp4"), Route::withStatus(200));
        c.act(engine);
        EXPECT_EQ(engine.phase().kind(), PlaybackPhase::Kind::probing);
        ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
        harness.player.becomeReady(3600);
        EngineHarness::settle();
        // Checked after the item is ready: Retry has a seek to 1834 s pending, within the 3600 s
        // duration, and the toggle has none.
        EXPECT_EQ(harness.player.pendingSeekTarget(), c.expectedSeek);
        EXPECT_EQ(playingTitle(engine), QStringLiteral("Film"));
    }
}

TEST(PlaybackEngineQueueTests, seekRelativeSeeksAndToasts)
{
    struct Case
    {
        double step;
        double expectedTime;
        const char *icon;
        const char *message;
    };
    // All steps start at 100 s. The toast drops the fraction of the step, so -0.5 shows 0s and 0.9
    // shows +0s, while the icon still follows the sign of the real step. The target stops at 0 for
    // -250, but the toast names the full step.
    const QList<Case> cases {
        { 10, 110, "goforward", "+10s" },
        { -5, 95, "gobackward", "-5s" },
        { -0.5, 99.5, "gobackward", "0s" },
        { 0.9, 100.9, "goforward", "+0s" },
        { -250, 0, "gobackward", "-250s" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.play(entry("A"), 0, false);
        becomeReady(harness);
        harness.player.tick(100);

        engine.seekRelative(c.step);
        // The new position is published while the player's seek is still pending.
        EXPECT_EQ(engine.currentTime(), c.expectedTime);
        EXPECT_EQ(harness.player.pendingSeekTarget(), c.expectedTime);
        EXPECT_EQ(engine.hudFeedback(), toast(c.icon, QString::fromUtf8(c.message)));
    }
}

TEST(PlaybackEngineQueueTests, adjustVolumeClampsRoundsAndUnmutes)
{
    struct Case
    {
        float start;
        bool muted;
        float delta;
        float expected;
        bool expectedMuted;
        const char *icon;
        const char *message;
    };
    // Raising the volume unmutes, lowering it does not: from a muted 0.5, +0.05 gives 55% with
    // sound and -0.05 gives 45% still muted. The icon ignores the mute flag. Rounding affects the
    // text alone: 0.125 is kept as it is but shown as 13%, and 0.004 shows 0% with the slash icon.
    const QList<Case> cases {
        { 0.95F, false, 0.1F, 1.0F, false, "speaker.wave.2.fill", "Volume 100%" },
        { 0.03F, false, -0.05F, 0.0F, false, "speaker.slash.fill", "Volume 0%" },
        { 0.5F, true, 0.05F, 0.55F, false, "speaker.wave.2.fill", "Volume 55%" },
        { 0.5F, true, -0.05F, 0.45F, true, "speaker.wave.2.fill", "Volume 45%" },
        // Halves round away from zero.
        { 0.125F, false, 0.0F, 0.125F, false, "speaker.wave.2.fill", "Volume 13%" },
        { 0.004F, false, 0.0F, 0.004F, false, "speaker.slash.fill", "Volume 0%" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        engine.setVolume(c.start);
        if (c.muted)
            engine.toggleMute();

        engine.adjustVolume(c.delta);
        // Sums such as 0.5 + 0.05 are not exact in float, hence the tolerant comparison. Engine
        // and player must agree on the value.
        EXPECT_FLOAT_EQ(engine.volume(), c.expected);
        EXPECT_FLOAT_EQ(harness.player.volume(), c.expected);
        EXPECT_EQ(engine.isMuted(), c.expectedMuted);
        EXPECT_EQ(harness.player.isMuted(), c.expectedMuted);
        EXPECT_EQ(engine.hudFeedback(), toast(c.icon, QString::fromUtf8(c.message)));
    }
}

// The presets are 0.5, 0.75, 1, 1.25, 1.5 and 2. A speed between them is first taken to the
// nearest preset and then stepped; cycling stops at either end, while rotating goes from 2 back to
// 0.5.
TEST(PlaybackEngineQueueTests, speedPresetsCycleRotateAndReset)
{
    using Operation = std::function<void(PlaybackEngine &)>;
    const Operation up = [](PlaybackEngine &e) { e.cyclePlaybackRate(1); };
    const Operation down = [](PlaybackEngine &e) { e.cyclePlaybackRate(-1); };
    const Operation rotate = [](PlaybackEngine &e) { e.rotatePlaybackRate(); };
    struct Case
    {
        const char *name;
        float start;
        Operation operation;
        float expected;
        const char *text;
    };
    // Step 0 shows the snapping alone: 0.625 lies exactly between 0.5 and 0.75 and goes to 0.5.
    // Likewise 1.125 counts as 1, so rotating gives 1.25. INT_MAX added to a preset index would
    // overflow an int, so the step needs limiting before the sum. The text has two significant
    // digits, so 1.25 reads 1.2x while the speed itself stays 1.25.
    const QList<Case> cases {
        { "up from 0.5", 0.5F, up, 0.75F, "Speed 0.75x" },
        { "up from 0.75", 0.75F, up, 1.0F, "Speed 1x" },
        { "up from 1", 1.0F, up, 1.25F, "Speed 1.2x" },
        { "up from 1.25", 1.25F, up, 1.5F, "Speed 1.5x" },
        { "up from 1.5", 1.5F, up, 2.0F, "Speed 2x" },
        { "up from 2 stays", 2.0F, up, 2.0F, "Speed 2x" },
        { "down from 0.75", 0.75F, down, 0.5F, "Speed 0.5x" },
        { "down from 0.5 stays", 0.5F, down, 0.5F, "Speed 0.5x" },
        { "up from 1.1 (nearest 1)", 1.1F, up, 1.25F, "Speed 1.2x" },
        { "a tie goes to the slower", 0.625F, [](PlaybackEngine &e) { e.cyclePlaybackRate(0); }, 0.5F, "Speed 0.5x" },
        { "a huge step stops at the end", 1.0F, [](PlaybackEngine &e) { e.cyclePlaybackRate(INT_MAX); }, 2.0F,
            "Speed 2x" },
        { "a huge step down", 1.0F, [](PlaybackEngine &e) { e.cyclePlaybackRate(INT_MIN); }, 0.5F, "Speed 0.5x" },
        { "rotate from 2", 2.0F, rotate, 0.5F, "Speed 0.5x" },
        { "rotate from 0.75 wraps", 0.75F, rotate, 1.0F, "Speed 1x" },
        { "rotate from a tie", 1.125F, rotate, 1.25F, "Speed 1.2x" },
        { "rotate from 1.5", 1.5F, rotate, 2.0F, "Speed 2x" },
        { "reset", 1.5F, [](PlaybackEngine &e) { e.resetPlaybackRate(); }, 1.0F, "Speed 1x" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        // A start such as 1.1 is accepted as it is; snapping to a preset happens in the operation.
        engine.setPlaybackRate(c.start);
        c.operation(engine);
        EXPECT_FLOAT_EQ(engine.playbackRate(), c.expected);
        EXPECT_EQ(engine.hudFeedback(), toast("gauge.with.needle", QString::fromUtf8(c.text)));
        // Idle: the speed is kept for the next play, not given to the player.
        EXPECT_FALSE(harness.player.calls.join(' ').contains(QStringLiteral("rate")));
    }
}

} // namespace
