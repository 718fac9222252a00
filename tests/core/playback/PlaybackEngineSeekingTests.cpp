#include "support/EngineHarness.h"
#include "support/EngineRecorders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// The player calls made after the first `from` of them.
QStringList callsSince(const FakePlayer &player, qsizetype from)
{
    return player.calls.mid(from);
}

bool hasSeekCall(const QStringList &calls)
{
    return std::any_of(calls.begin(), calls.end(), [](const QString &call) { return call.startsWith("seek "); });
}

// An engine playing a native local item that is ready with `duration`.
struct NativePlaying
{
    explicit NativePlaying(std::optional<double> duration = 600.0)
    {
        engine = &harness.start();
        engine->play(EngineHarness::item(QUrl::fromLocalFile(folder.filePath(QStringLiteral("clip.mp4")))), 0, false);
        harness.waitVirtual([&] { return harness.player.hasCurrentItem(); });
        harness.player.becomeReady(duration);
        EngineHarness::settle();
    }
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine *engine = nullptr;
};

TEST(PlaybackEngineSeekingTests, formatSeekClock)
{
    struct Case
    {
        double seconds;
        const char *expected;
    };
    const QList<Case> cases {
        { std::nan(""), "00:00" },
        { std::numeric_limits<double>::infinity(), "00:00" },
        { -std::numeric_limits<double>::infinity(), "00:00" },
        { -3, "00:00" },
        { -0.0, "00:00" },
        { 59.99, "00:59" },
        { 75.9, "01:15" },
        { 3599, "59:59" },
        { 3600, "1:00:00" },
        { 3725, "1:02:05" },
        { 36000, "10:00:00" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(PlaybackEngine::formatSeekClock(c.seconds), QString::fromUtf8(c.expected));
    }
}

// The target is published at once, clamped to 0 ... duration; a duration of 0 (unknown or live) pins it at 0.
TEST(PlaybackEngineSeekingTests, theTargetIsClampedAndPublishedAtOnce)
{
    struct Case
    {
        std::optional<double> duration;
        double seconds;
        double expected;
    };
    const QList<Case> cases {
        { std::nullopt, 120, 0 },
        { 600.0, 700, 600 },
        { 600.0, -5, 0 },
        { 600.0, 30, 30 },
        { 600.0, std::nan(""), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        NativePlaying playing(c.duration);
        PlaybackEngine &engine = *playing.engine;
        ASSERT_EQ(engine.duration(), c.duration.value_or(0));
        engine.seek(c.seconds, false);
        EXPECT_EQ(engine.currentTime(), c.expected);
        EXPECT_EQ(engine.lastKnownPlaybackTime(), c.expected);
        EXPECT_TRUE(engine.isInPlaceSeeking());
        // Tolerant (keyframe) seek, on the player's own time.
        EXPECT_EQ(playing.harness.player.pendingSeekTarget(), c.expected);
        EXPECT_EQ(playing.harness.player.calls.last(), QStringLiteral("seek %1").arg(c.expected));
    }
}

// What a finished native seek resumes: a playing stream plays on at its rate, a paused one stays paused unless
// forcePlay; an unfinished seek only clears the flag.
TEST(PlaybackEngineSeekingTests, aNativeSeekResumesWhatWasPlaying)
{
    struct Case
    {
        const char *name;
        bool pausedFirst;
        bool forcePlay;
        bool finished;
        bool expectPlay;
    };
    const QList<Case> cases {
        { "playing", false, false, true, true },
        { "paused", true, false, true, false },
        { "paused, forcePlay", true, true, true, true },
        { "playing, seek failed", false, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NativePlaying playing;
        PlaybackEngine &engine = *playing.engine;
        FakePlayer &player = playing.harness.player;
        engine.setPlaybackRate(1.5F);
        if (c.pausedFirst) {
            engine.togglePlayPause();
            EngineHarness::settle();
            ASSERT_EQ(engine.phase(), PlaybackPhase::paused());
        }
        const qsizetype before = player.calls.size();
        engine.seek(30, c.forcePlay);
        EXPECT_EQ(engine.currentTime(), 30);
        EXPECT_EQ(engine.wantPlayingDuringBridgeOperation(), !c.pausedFirst || c.forcePlay);
        ASSERT_TRUE(player.completePendingSeek(c.finished));
        EngineHarness::settle();

        EXPECT_FALSE(engine.isInPlaceSeeking());
        const QStringList after = callsSince(player, before + 1);
        if (c.expectPlay) {
            EXPECT_EQ(after.mid(0, 2), (QStringList { QStringLiteral("play"), QStringLiteral("rate 1.5") }));
            EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
        } else {
            EXPECT_FALSE(after.contains(QStringLiteral("play"))) << after.join(", ").toStdString();
            EXPECT_EQ(engine.phase(), c.pausedFirst ? PlaybackPhase::paused() : PlaybackPhase::playing());
        }
    }
}

// Of two quick seeks only the latest completion acts: the first, though it finished with forcePlay, plays nothing.
TEST(PlaybackEngineSeekingTests, onlyTheLatestSeekCompletionActs)
{
    NativePlaying playing;
    PlaybackEngine &engine = *playing.engine;
    FakePlayer &player = playing.harness.player;
    engine.togglePlayPause();
    EngineHarness::settle();
    player.setAutoCompleteSeeks(true);

    const qsizetype before = player.calls.size();
    engine.seek(10, true);
    engine.seek(20, false);
    EXPECT_TRUE(engine.isInPlaceSeeking());
    EngineHarness::settle();

    EXPECT_FALSE(engine.isInPlaceSeeking());
    EXPECT_EQ(callsSince(player, before), (QStringList { QStringLiteral("seek 10"), QStringLiteral("seek 20") }));
    EXPECT_EQ(engine.phase(), PlaybackPhase::paused());
    EXPECT_EQ(engine.currentTime(), 20);
}

// With no player item (stopped, or failed) a seek changes nothing, so Retry still resumes where the item was.
TEST(PlaybackEngineSeekingTests, aSeekWithoutAPlayerItemKeepsTheResumePoint)
{
    QTemporaryDir noTools;
    QTemporaryDir folder;
    const QString mkv = folder.filePath(QStringLiteral("film.mkv"));
    QFile(mkv).open(QIODevice::WriteOnly);

    struct Case
    {
        const char *name;
        std::function<void(EngineHarness &, PlaybackEngine &)> arrange;
        PlaybackPhase::Kind phase;
    };
    const QList<Case> cases {
        { "stopped",
            [](EngineHarness &h, PlaybackEngine &e) {
                e.play(EngineHarness::item(QUrl(QStringLiteral("http://samples.invalid/a.mp4"))), 0, false);
                ASSERT_TRUE(h.waitVirtual([&] { return h.player.hasCurrentItem(); }));
                h.player.becomeReady(600);
                EngineHarness::settle();
                h.player.tick(42);
                e.stop();
            },
            PlaybackPhase::Kind::idle },
        { "failed",
            [&](EngineHarness &h, PlaybackEngine &e) {
                // No transcoder: the bridged item fails at once, keeping its resume point.
                e.play(EngineHarness::item(QUrl::fromLocalFile(mkv)), 42, false);
                ASSERT_TRUE(h.waitVirtual([&] { return e.phase().kind() == PlaybackPhase::Kind::failed; }));
            },
            PlaybackPhase::Kind::failed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        harness.bridgeOptions.candidateFolders = { noTools.path() };
        harness.probeOptions.candidateFolders = { noTools.path() };
        PlaybackEngine &engine = harness.start();
        c.arrange(harness, engine);
        ASSERT_EQ(engine.phase().kind(), c.phase);
        ASSERT_EQ(engine.lastKnownPlaybackTime(), 42);
        const qsizetype before = harness.player.calls.size();
        const quint64 generation = harness.player.itemGeneration();

        engine.seek(100, true);
        engine.seekRelative(-10);
        EngineHarness::settle();

        EXPECT_EQ(engine.lastKnownPlaybackTime(), 42);
        EXPECT_EQ(engine.currentTime(), 0);
        EXPECT_FALSE(engine.isInPlaceSeeking());
        EXPECT_EQ(engine.phase().kind(), c.phase);
        EXPECT_TRUE(callsSince(harness.player, before).isEmpty());
        EXPECT_EQ(harness.player.itemGeneration(), generation);
    }
}

// Bridged items need a real transcoder run: a long, tiny MKV shared by the tests below.
class PlaybackEngineBridgedSeekingTests : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<QTemporaryDir>();
        // Longer than the media generator makes: the positions below lie past 600 s. Tiny and 1 fps, so the
        // file takes a moment to write and the transcoder only remuxes it.
        QProcess ffmpeg;
        ffmpeg.setProgram(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
        ffmpeg.setArguments({ "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc=size=64x48:rate=1:duration=700", "-c:v", "libx264", "-g", "2", mkvPath() });
        ffmpeg.start();
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
            s_error
                = QStringLiteral("ffmpeg: ") + QString::fromUtf8(ffmpeg.readAllStandardError()) + ffmpeg.errorString();
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static QString mkvPath() { return s_folder->filePath(QStringLiteral("long.mkv")); }

    void SetUp() override { ASSERT_EQ(s_error, std::nullopt); }

    // Plays the MKV through the bridge from `from` and makes its item ready with 45 s produced.
    static void startBridged(EngineHarness &harness, PlaybackEngine &engine, double from)
    {
        engine.play(EngineHarness::item(QUrl::fromLocalFile(mkvPath()), QStringLiteral("Long")), from, false);
        ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
        ASSERT_NE(engine.bridgeSession(), nullptr);
        ASSERT_EQ(engine.bridgeTimeOffsetSeconds(), from);
        harness.player.setSeekableRanges({ PlayerTimeRange { 0, 45 } });
        harness.player.becomeReady(45);
        EngineHarness::settle();
        ASSERT_EQ(engine.phase(), PlaybackPhase::playing());
        ASSERT_NEAR(engine.duration(), 700, 1);
    }

    static int sessionFolders(const EngineHarness &harness)
    {
        return int(QDir(harness.cacheDir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    static inline std::unique_ptr<QTemporaryDir> s_folder;
    static inline std::optional<QString> s_error;
};

// Offset 600 with 0...45 s produced: inside (short of the last 0.35 s) seeks in place on player time; past it or
// before the session's start restarts the transcoder at the target, observed from 0, playing or paused as before.
TEST_F(PlaybackEngineBridgedSeekingTests, inPlaceOrRestart)
{
    struct Case
    {
        double target;
        bool pausedFirst;
        bool inPlace;
        const char *jumping;
    };
    const QList<Case> cases {
        { 620, false, true, nullptr },
        { 644.8, false, false, "Jumping to 10:44…" },
        { 590, true, false, "Jumping to 09:50…" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        startBridged(harness, engine, 600);
        if (HasFatalFailure())
            return;
        FakePlayer &player = harness.player;
        if (c.pausedFirst) {
            engine.togglePlayPause();
            EngineHarness::settle();
        }
        PhaseRecorder recorder(engine);
        const QString firstSession = engine.bridgeSession()->sessionDirectory();
        const qsizetype before = player.calls.size();

        engine.seek(c.target, false);
        EXPECT_EQ(engine.currentTime(), c.target);
        EXPECT_EQ(engine.lastKnownPlaybackTime(), c.target);
        if (c.inPlace) {
            EXPECT_EQ(callsSince(player, before), QStringList { QStringLiteral("seek 20") });
            EXPECT_FALSE(engine.isBridgeSwitching());
            ASSERT_TRUE(player.completePendingSeek(true));
            EngineHarness::settle();
            EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
            EXPECT_EQ(engine.bridgeSession()->sessionDirectory(), firstSession);
            continue;
        }

        EXPECT_TRUE(engine.isBridgeSwitching());
        EXPECT_FALSE(hasSeekCall(callsSince(player, before)));
        ASSERT_TRUE(harness.waitUntil([&] { return player.requests.size() == 2; }));
        EXPECT_EQ(recorder.phases.first(), QString::fromUtf8(c.jumping));
        EXPECT_EQ(engine.phase(), PlaybackPhase::buffering(QString::fromUtf8(c.jumping)));
        ASSERT_NE(engine.bridgeSession(), nullptr);
        EXPECT_DOUBLE_EQ(engine.bridgeSession()->startTimeSeconds(), c.target);
        EXPECT_DOUBLE_EQ(engine.bridgeTimeOffsetSeconds(), c.target);
        EXPECT_NE(engine.bridgeSession()->sessionDirectory(), firstSession);
        const PlayerItemRequest &request = player.requests.last();
        EXPECT_EQ(request.url, engine.bridgeSession()->playlistURL());
        EXPECT_TRUE(request.growingPlaylist);
        EXPECT_FALSE(request.automaticallyWaitsToMinimizeStalling);
        EXPECT_EQ(request.preferredForwardBufferDuration, 10.0);
        EXPECT_EQ(callsSince(player, before).contains(QStringLiteral("play")), !c.pausedFirst);

        player.setSeekableRanges({ PlayerTimeRange { 0, 30 } });
        player.becomeReady(30);
        EngineHarness::settle();
        EXPECT_FALSE(engine.isBridgeSwitching());
        // Observed from the new stream's start: no seek to a resume point.
        EXPECT_FALSE(hasSeekCall(callsSince(player, before)));
        EXPECT_EQ(engine.phase(), c.pausedFirst ? PlaybackPhase::paused() : PlaybackPhase::playing());
        EXPECT_EQ(engine.currentTime(), c.target);
        player.tick(1);
        EXPECT_DOUBLE_EQ(engine.currentTime(), c.target + 1);
        EXPECT_TRUE(harness.waitUntil([&] { return !QDir(firstSession).exists(); }));
    }
}

// A burst of scrubbing starts one transcoder, at the last target; the later seeks skip the in-place test.
TEST_F(PlaybackEngineBridgedSeekingTests, aBurstOfSeeksRestartsOnce)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    startBridged(harness, engine, 600);
    if (HasFatalFailure())
        return;
    FakePlayer &player = harness.player;
    PhaseRecorder recorder(engine);
    const qsizetype before = player.calls.size();

    // The first lies outside what was produced; the others inside, yet a restart is under way.
    const QList<double> targets { 100, 610, 615, 620, 625 };
    for (double target : targets) {
        engine.seek(target, false);
        harness.clock.advance(10ms);
        EngineHarness::settle();
    }
    EXPECT_TRUE(recorder.phases.isEmpty());
    EXPECT_FALSE(hasSeekCall(callsSince(player, before)));
    EXPECT_EQ(engine.currentTime(), 625);

    ASSERT_TRUE(harness.waitUntil([&] { return player.requests.size() >= 2; }));
    harness.waitUntil([] { return false; }, 2s, 500ms);
    EXPECT_EQ(player.requests.size(), 2);
    EXPECT_EQ(recorder.phases, QStringList { QStringLiteral("Jumping to 10:25…") });
    ASSERT_NE(engine.bridgeSession(), nullptr);
    EXPECT_DOUBLE_EQ(engine.bridgeSession()->startTimeSeconds(), 625);
    EXPECT_FALSE(hasSeekCall(callsSince(player, before)));
    EXPECT_TRUE(harness.waitUntil([&] { return sessionFolders(harness) == 1; }));
}

// A seek during a recovery's retry delay moves the point the recovery resumes from, and starts no transcoder of its
// own.
TEST_F(PlaybackEngineBridgedSeekingTests, aSeekDuringARecoveryOnlyMovesItsResumePoint)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    startBridged(harness, engine, 600);
    if (HasFatalFailure())
        return;
    FakePlayer &player = harness.player;
    player.dropConnection(QStringLiteral("Connection reset"));
    EngineHarness::settle();
    ASSERT_EQ(engine.phase().kind(), PlaybackPhase::Kind::reconnecting);

    engine.seek(100, false);
    EXPECT_FALSE(engine.isBridgeSwitching());
    ASSERT_TRUE(harness.waitUntil([&] { return player.requests.size() >= 2; }));
    harness.waitUntil([] { return false; }, 2s, 500ms);
    EXPECT_EQ(player.requests.size(), 2);
    ASSERT_NE(engine.bridgeSession(), nullptr);
    EXPECT_DOUBLE_EQ(engine.bridgeSession()->startTimeSeconds(), 100);
    EXPECT_TRUE(harness.waitUntil([&] { return sessionFolders(harness) == 1; }));
}

// A restart whose bridge cannot start ends in failed, never staying on "Jumping to …": a failure of the bridge passes
// as it is; any other error is logged and toasted first and fails as the container's.
TEST_F(PlaybackEngineBridgedSeekingTests, aFailedRestartEndsInFailure)
{
    struct Case
    {
        const char *name;
        // What becomes of the transcoder in the bridge's folder before the seek.
        std::function<void(const QString &ffmpeg)> breakTranscoder;
        const char *title;
        bool toasted;
    };
    const QList<Case> cases {
        { "cannot launch",
            [](const QString &ffmpeg) {
                // Found and executable, but its interpreter does not exist: the launch fails.
                QFile::remove(ffmpeg);
                QFile script(ffmpeg);
                ASSERT_TRUE(script.open(QIODevice::WriteOnly));
                script.write("#!/nonexistent/interpreter\n");
                script.close();
                script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            },
            "Could Not Play MKV Container", true },
        { "gone", [](const QString &ffmpeg) { QFile::remove(ffmpeg); }, "Extended Format Engine Unavailable", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tools;
        const QString ffmpeg = tools.filePath(QStringLiteral("ffmpeg"));
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffmpeg"), ffmpeg));
        EngineHarness harness;
        harness.bridgeOptions.candidateFolders = { tools.path() };
        PlaybackEngine &engine = harness.start();
        startBridged(harness, engine, 600);
        if (HasFatalFailure())
            return;
        c.breakTranscoder(ffmpeg);
        PhaseRecorder recorder(engine);

        engine.seek(300, false);
        ASSERT_TRUE(harness.waitUntil([&] { return engine.phase().kind() == PlaybackPhase::Kind::failed; }));

        EXPECT_EQ(recorder.phases.first(), QStringLiteral("Jumping to 05:00…"));
        const PlaybackFailure failure = *engine.phase().failure();
        EXPECT_EQ(failure.title, QString::fromUtf8(c.title));
        EXPECT_FALSE(engine.isBridgeSwitching());
        EXPECT_EQ(engine.bridgeSession(), nullptr);
        EXPECT_FALSE(harness.player.hasCurrentItem());
        EXPECT_EQ(engine.currentItem()->title, QStringLiteral("Long"));
        EXPECT_EQ(logHas(engine, QStringLiteral("Bridge jump failed: ")), c.toasted);
        if (c.toasted) {
            EXPECT_FALSE(failure.message.isEmpty());
            EXPECT_TRUE(logHas(engine, QStringLiteral("Bridge jump failed: ") + failure.message));
            EXPECT_EQ(failure.recoverySuggestion,
                QStringLiteral("Try reopening the file or folder, or play another stream."));
            EXPECT_FALSE(failure.isNetworkRelated);
            EXPECT_TRUE(failure.canRetry);
            EXPECT_EQ(engine.hudFeedback(),
                (PlayerHUDFeedback {
                    QStringLiteral("exclamationmark.triangle"), QStringLiteral("Could not switch stream position") }));
        }
        EXPECT_TRUE(harness.waitUntil([&] { return sessionFolders(harness) == 0; }));
    }
}

} // namespace
