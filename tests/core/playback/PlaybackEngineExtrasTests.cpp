/*
 * Tests the engine's smaller controls: skipping an intro, the subtitle offset, the aspect mode,
 * the A-B loop and frame snapshots. A test calls the control and compares the new state with the
 * recorded toasts and the newest log line. Where an item is needed, playReadyItem first brings one
 * to playing and tick then sets the position. Snapshots are tasks that runTask carries to their
 * end, and their banners go away by the harness clock, which the tests move by hand.
 */
#include "support/EngineHarness.h"
#include "support/EngineRecorders.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// The newest log line without its time stamp.
QString lastLog(const PlaybackEngine &engine)
{
    // first must not be called on an empty list. The log keeps its newest line at the front.
    if (engine.statusLog().isEmpty())
        return {};
    const QString &line = engine.statusLog().first();
    // The stamp ends in a bracket and a space, and adding 2 steps over both.
    return line.mid(line.indexOf(QStringLiteral("] ")) + 2);
}

// Plays an (empty) local MP4 until the player reports it ready and the engine plays it.
void playReadyItem(EngineHarness &harness, const QTemporaryDir &folder, double duration = 600)
{
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    QFile(path).open(QIODevice::WriteOnly);
    harness.engine->play(EngineHarness::item(QUrl::fromLocalFile(path)), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    // The duration also limits seeking: skipIntro stops at 600 unless a test passes another value.
    harness.player.becomeReady(duration);
    EngineHarness::settle();
    ASSERT_EQ(harness.engine->phase(), PlaybackPhase::playing());
}

TEST(PlaybackEngineExtrasTests, skipIntroSeeksForwardAndNamesWholeSeconds)
{
    struct Case
    {
        double at;
        double seconds;
        double target;
        QString whole;
    };
    // The seek keeps fractions while the messages drop them: from 10, skipping 85.9 leads to 95.9
    // but is reported as 85. In the last row 590 plus 85 would be 675, which is cut to 600.
    const QList<Case> cases {
        { 10, 85, 95, QStringLiteral("85") },
        { 10, 85.9, 95.9, QStringLiteral("85") },
        // Past the end the seek stops at the duration; the messages still carry what was asked.
        { 590, 85, 600, QStringLiteral("85") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        playReadyItem(harness, folder);
        harness.player.tick(c.at);
        ToastRecorder recorder(engine);

        engine.skipIntro(c.seconds);

        // The engine already shows the target although the seek is still pending in the player.
        EXPECT_DOUBLE_EQ(engine.currentTime(), c.target);
        EXPECT_EQ(harness.player.pendingSeekTarget(), engine.currentTime());
        EXPECT_EQ(lastLog(engine), QStringLiteral("Skipped ") + c.whole + QStringLiteral("s (Anime OP Skip)."));
        EXPECT_EQ(recorder.toasts,
            QStringList { QStringLiteral("forward.end.alt.fill | Skipped ") + c.whole + QStringLiteral("s OP") });
    }
}

TEST(PlaybackEngineExtrasTests, theSubtitleNudgeStaysWithinFiveSeconds)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    ToastRecorder recorder(engine);

    // Ten steps of 0.5 reach 5.0. The eleventh cannot move the offset but still shows a toast,
    // hence eleven toasts.
    for (int i = 0; i < 11; ++i)
        engine.nudgeSubtitleOffset(0.5);
    EXPECT_DOUBLE_EQ(engine.subtitleOffsetSeconds(), 5.0);
    ASSERT_EQ(recorder.toasts.size(), 11);
    EXPECT_EQ(recorder.toasts.first(), QStringLiteral("timer | Subtitle Sync +0.5s"));
    // At the limit the toast repeats the limit.
    EXPECT_EQ(recorder.toasts.mid(9),
        (QStringList { QStringLiteral("timer | Subtitle Sync +5.0s"), QStringLiteral("timer | Subtitle Sync +5.0s") }));

    // The offset is stored at the limit, not beyond it. Had it run on to 5.5, this step would give
    // 5.0 instead of 4.5.
    engine.nudgeSubtitleOffset(-0.5);
    EXPECT_DOUBLE_EQ(engine.subtitleOffsetSeconds(), 4.5);
    EXPECT_EQ(recorder.toasts.last(), QStringLiteral("timer | Subtitle Sync +4.5s"));

    engine.nudgeSubtitleOffset(-4.5);
    // Zero is written with a plus sign.
    EXPECT_EQ(recorder.toasts.last(), QStringLiteral("timer | Subtitle Sync +0.0s"));

    // From 0 a step of -7 is cut to -5, so one large step is limited just as many small ones are.
    engine.nudgeSubtitleOffset(-7);
    EXPECT_DOUBLE_EQ(engine.subtitleOffsetSeconds(), -5.0);
    EXPECT_EQ(recorder.toasts.last(), QStringLiteral("timer | Subtitle Sync -5.0s"));

    // A step that is not a number leaves the offset as it was.
    engine.nudgeSubtitleOffset(std::nan(""));
    // Had the value got in, later sums would stay not-a-number and no nudge could bring the offset
    // back.
    EXPECT_DOUBLE_EQ(engine.subtitleOffsetSeconds(), -5.0);
    EXPECT_EQ(recorder.toasts.last(), QStringLiteral("timer | Subtitle Sync -5.0s"));
}

TEST(PlaybackEngineExtrasTests, theAspectModeCyclesAndWraps)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    ToastRecorder recorder(engine);

    QList<VideoAspectMode> seen;
    for (int i = 0; i < 3; ++i) {
        engine.cycleAspectMode();
        seen << engine.aspectMode();
    }
    // There are three modes, so the third press comes back to fit. The toast calls fill Cinema
    // Fill.
    EXPECT_EQ(seen, (QList<VideoAspectMode> { VideoAspectMode::fill, VideoAspectMode::stretch, VideoAspectMode::fit }));
    EXPECT_EQ(recorder.toasts,
        (QStringList { QStringLiteral("aspectratio | Aspect: Cinema Fill"),
            QStringLiteral("aspectratio | Aspect: Stretch"), QStringLiteral("aspectratio | Aspect: Fit") }));
}

TEST(PlaybackEngineExtrasTests, theABLoopMovesThroughItsStates)
{
    // A press either at the current time (reached by a tick) or at a given position.
    struct Press
    {
        double at;
        bool given;
    };
    struct Case
    {
        QString name;
        QList<Press> presses;
        // No value means the point is not set. A has to be there before B, and clearing removes
        // both.
        std::optional<double> start;
        std::optional<double> end;
        QString log; // the newest log line after the presses; empty: none was written by the loop
        QString toast;
    };
    const QString cleared = QStringLiteral("repeat | A\u2013B Loop Cleared");
    // B must lie more than one second after A: 10 and 11.0 clear the loop, 10 and 11.2 make it
    // active. Log lines drop fractions, so 11.2 reads as 11s and 70.9 as 70s. Once both points are
    // set, a third press clears them wherever it falls.
    const QList<Case> cases {
        { QStringLiteral("A"), { { 10.0, false } }, 10.0, std::nullopt, QStringLiteral("A-B Loop: Point A set at 10s"),
            QStringLiteral("repeat | Loop Point A Set") },
        { QStringLiteral("B too close"), { { 10.0, false }, { 10.8, false } }, std::nullopt, std::nullopt,
            QStringLiteral("A-B Loop: Point A set at 10s"), cleared },
        { QStringLiteral("B one second after"), { { 10.0, false }, { 11.0, false } }, std::nullopt, std::nullopt,
            QStringLiteral("A-B Loop: Point A set at 10s"), cleared },
        { QStringLiteral("B"), { { 10.0, false }, { 11.2, false } }, 10.0, 11.2,
            QStringLiteral("A-B Loop active: 10s \u2192 11s"), QStringLiteral("repeat.1 | A\u2013B Loop Active") },
        { QStringLiteral("B before A"), { { 40, true }, { 30, true } }, std::nullopt, std::nullopt,
            QStringLiteral("A-B Loop: Point A set at 40s"), cleared },
        { QStringLiteral("third press"), { { 40, true }, { 70.9, true }, { 20, true } }, std::nullopt, std::nullopt,
            QStringLiteral("A-B Loop active: 40s \u2192 70s"), cleared },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        playReadyItem(harness, folder);
        ToastRecorder recorder(engine);

        for (const Press &press : c.presses) {
            if (press.given) {
                engine.toggleABLoop(press.at);
            } else {
                // Without an argument the loop takes the engine's current time, so the tick has to
                // come first.
                harness.player.tick(press.at);
                engine.toggleABLoop();
            }
        }
        EXPECT_EQ(engine.loopStartSeconds(), c.start);
        EXPECT_EQ(engine.loopEndSeconds(), c.end);
        // A press that clears the loop writes no log line, so the newest one is still from the
        // press before. After presses at 10.0 and 10.8 it still says that point A was set at 10s.
        EXPECT_EQ(lastLog(engine), c.log);
        ASSERT_FALSE(recorder.toasts.isEmpty());
        EXPECT_EQ(recorder.toasts.last(), c.toast);
    }
}

TEST(PlaybackEngineExtrasTests, clearingTheLoopIsQuiet)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.toggleABLoop(5);
    // Four seconds after A, so the loop becomes active. Given positions work without a loaded
    // item.
    engine.toggleABLoop(9);
    ASSERT_EQ(engine.loopEndSeconds(), 9.0);
    ToastRecorder recorder(engine);
    const qsizetype logLines = engine.statusLog().size();

    engine.clearABLoop();
    EXPECT_EQ(engine.loopStartSeconds(), std::nullopt);
    EXPECT_EQ(engine.loopEndSeconds(), std::nullopt);
    // Unlike a press that clears the loop, clearABLoop shows no toast.
    EXPECT_TRUE(recorder.toasts.isEmpty());
    EXPECT_EQ(engine.statusLog().size(), logLines);
}

TEST(PlaybackEngineExtrasTests, aSnapshotWithNothingLoadedDoesNothing)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    runTask(engine.captureFrameSnapshot());
    // Joining the calls lets one search find the word anywhere in the log.
    EXPECT_FALSE(harness.player.calls.join(QLatin1Char(',')).contains(QStringLiteral("snapshot")));
    EXPECT_EQ(engine.snapshotBanner(), std::nullopt);
    EXPECT_TRUE(engine.statusLog().isEmpty());
}

// Snapshots within one second never replace each other; each banner and log line names its own file.
TEST(PlaybackEngineExtrasTests, snapshotsGetFreeNamesAndClearTheirBanner)
{
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder);
    // The file name uses whole seconds, so .7 is dropped and 1700000000 remains. The clock stands
    // still during the loop, which puts all three snapshots in the same second.
    harness.clock.setWallNow(Date::fromUnixSeconds(1700000000.7));
    const QDir snapshots(QDir(harness.picturesDir.path()).filePath(QStringLiteral("Quilldara")));

    // The first takes the plain name, and each later one gets the next free number before the
    // extension.
    const QStringList expected { QStringLiteral("Quilldara-1700000000.png"),
        QStringLiteral("Quilldara-1700000000-1.png"), QStringLiteral("Quilldara-1700000000-2.png") };
    for (const QString &name : expected) {
        SCOPED_TRACE(name.toStdString());
        runTask(engine.captureFrameSnapshot());
        // A size above zero shows that a picture was written, not just a name reserved.
        EXPECT_GT(QFileInfo(snapshots.filePath(name)).size(), 0);
        EXPECT_EQ(engine.snapshotBanner(),
            QStringLiteral("Saved frame \u2192 ") + snapshots.path() + QStringLiteral("/") + name);
        EXPECT_EQ(lastLog(engine), QStringLiteral("Snapshot saved: ") + name);
    }
    QStringList written = snapshots.entryList(QDir::Files);
    QStringList wanted = expected;
    // The expected names are in order of creation, and by character order -1.png comes before
    // .png. Sorting both lists alike leaves only the set of files to compare.
    written.sort();
    wanted.sort();
    EXPECT_EQ(written, wanted);

    // A success banner stays for 3500 ms: it is still there at 3499 and gone one millisecond
    // later. Settling after each advance lets the waiting task run.
    harness.clock.advance(3499ms);
    EngineHarness::settle();
    EXPECT_TRUE(engine.snapshotBanner());
    harness.clock.advance(1ms);
    EngineHarness::settle();
    EXPECT_EQ(engine.snapshotBanner(), std::nullopt);
}

TEST(PlaybackEngineExtrasTests, theBannerShowsTheHomeFolderAsTilde)
{
    QTemporaryDir folder;
    EngineHarness harness;
    const QFileInfo pictures(harness.picturesDir.path());
    // absolutePath gives the parent of the pictures folder. If that folder is /tmp/abc, home
    // becomes /tmp/ and the banner starts with ~/abc. The added slash checks that a home path
    // ending in one does not upset the shortening.
    harness.homeDirectory = pictures.absolutePath() + QStringLiteral("/");
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder);

    runTask(engine.captureFrameSnapshot());
    // No wall time is set in this test, so the number in the name is the one the harness clock
    // starts with.
    EXPECT_EQ(engine.snapshotBanner(),
        QStringLiteral("Saved frame \u2192 ~/") + pictures.fileName()
            + QStringLiteral("/Quilldara/Quilldara-1700000000.png"));
}

TEST(PlaybackEngineExtrasTests, aPlayerWithoutAFrameShowsTheBannerForThreeSeconds)
{
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder);
    // The player now fails to deliver a picture, while everything before that step still works.
    harness.player.setSnapshotSucceeds(false);
    const qsizetype logLines = engine.statusLog().size();

    runTask(engine.captureFrameSnapshot());
    EXPECT_EQ(engine.snapshotBanner(), QStringLiteral("Snapshot works on direct MP4/MOV/local files."));
    // isEmpty also holds for a folder that does not exist, so this checks only that no file was
    // left behind.
    EXPECT_TRUE(QDir(QDir(harness.picturesDir.path()).filePath(QStringLiteral("Quilldara"))).isEmpty());
    EXPECT_EQ(engine.statusLog().size(), logLines);

    // This banner lasts 3000 ms, half a second less than the one for a saved frame.
    harness.clock.advance(2999ms);
    EngineHarness::settle();
    EXPECT_TRUE(engine.snapshotBanner());
    harness.clock.advance(1ms);
    EngineHarness::settle();
    EXPECT_EQ(engine.snapshotBanner(), std::nullopt);
}

// A Pictures folder where the snapshot folder cannot be made: nothing is written, shown or logged.
TEST(PlaybackEngineExtrasTests, aFolderThatCannotBeMadeEndsSilently)
{
    QTemporaryDir folder;
    EngineHarness harness;
    // A plain file with the folder's name is in the way, so the folder cannot be created.
    QFile blocker(QDir(harness.picturesDir.path()).filePath(QStringLiteral("Quilldara")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder);
    const qsizetype logLines = engine.statusLog().size();

    runTask(engine.captureFrameSnapshot());
    // The folder is made before the player is asked for a frame, so a failure there ends the task
    // without a snapshot call. The failure banner of the test above must not appear either.
    EXPECT_FALSE(harness.player.calls.join(QLatin1Char(',')).contains(QStringLiteral("snapshot")));
    EXPECT_EQ(engine.snapshotBanner(), std::nullopt);
    EXPECT_EQ(engine.statusLog().size(), logLines);
}

} // namespace
