/*
 * Checks the parts of a PlaybackEngine's life that surround loading: default and stored settings,
 * the display hold, the status log, short HUD messages, the playback rate and stopping. Tests
 * obtain the engine from EngineHarness::start(), which ties it to the harness's settings, clock,
 * player and sleep inhibitor. A test then works from both sides, calling the engine as a screen
 * would and reporting through player.becomeReady() what a media backend would. Results are read
 * from the engine or from what the harness recorded. Stored settings have to be in place before
 * start(), because the engine restores them there.
 */
#include "support/EngineHarness.h"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

TEST(PlaybackEngineLifecycleTests, aFreshStartReadsNoStyleAndSetsTheVolume)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    EXPECT_EQ(engine.phase(), PlaybackPhase::idle());
    EXPECT_EQ(engine.subtitleSize(), SubtitleSizePreset::medium);
    EXPECT_EQ(engine.subtitleStyle(), SubtitleAppearanceStyle::glassPill);
    EXPECT_FLOAT_EQ(harness.player.volume(), 0.85F);
    EXPECT_FLOAT_EQ(engine.playbackRate(), 1.0F);
    EXPECT_TRUE(engine.autoPlayNext());
    // Falling back to the defaults must not write them, so both keys are still absent after the
    // start.
    EXPECT_FALSE(harness.settings->contains(PlaybackEngine::subtitleSizeKey));
    EXPECT_FALSE(harness.settings->contains(PlaybackEngine::subtitleStyleKey));
}

// Stored subtitle size and style are restored (and written back) only on an exact match.
TEST(PlaybackEngineLifecycleTests, storedSubtitleLookIsRestoredOnExactMatch)
{
    struct Case
    {
        QVariant size;
        QVariant style;
        SubtitleSizePreset expectedSize;
        SubtitleAppearanceStyle expectedStyle;
    };
    // Size and style are judged separately: in the last row "thirty" is no usable size and gives
    // medium, while the style beside it is still restored. "glass pill" differs from the stored
    // form of a style only in its capitals.
    const QList<Case> cases {
        { 24.0, QStringLiteral("Cinema Shadow"), SubtitleSizePreset::large, SubtitleAppearanceStyle::cinemaShadow },
        { 20.0, QStringLiteral("glass pill"), SubtitleSizePreset::medium, SubtitleAppearanceStyle::glassPill },
        { QStringLiteral("thirty"), QStringLiteral("High Contrast"), SubtitleSizePreset::medium,
            SubtitleAppearanceStyle::highContrast },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size.toString().toStdString());
        EngineHarness harness;
        harness.settings->setValue(PlaybackEngine::subtitleSizeKey, c.size);
        harness.settings->setValue(PlaybackEngine::subtitleStyleKey, c.style);
        PlaybackEngine &engine = harness.start();
        EXPECT_EQ(engine.subtitleSize(), c.expectedSize);
        EXPECT_EQ(engine.subtitleStyle(), c.expectedStyle);
        // Ignored values stay as they were stored; accepted ones are written back unchanged.
        EXPECT_EQ(harness.settings->value(PlaybackEngine::subtitleSizeKey).toString(), c.size.toString());
    }

    // A size set from the screens is stored at once and restored by the next engine.
    EngineHarness harness;
    harness.start().setSubtitleSize(SubtitleSizePreset::cinemaXL);
    // Destroying the first engine leaves the harness's settings as the only place the next one can
    // get the size from.
    harness.engine.reset();
    EXPECT_EQ(harness.start().subtitleSize(), SubtitleSizePreset::cinemaXL);
}

// The display is kept awake exactly while the phase is playing.
TEST(PlaybackEngineLifecycleTests, theSleepInhibitorFollowsThePlayingPhase)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))), 0, false);
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
    // The player has an item but has not reported it ready, so the phase is not playing yet and
    // nothing is held.
    EXPECT_EQ(harness.sleepInhibitor.holds, 0);
    harness.player.becomeReady(60);
    EngineHarness::settle();
    // becomeReady() took the first hold. The first toggle pauses and releases it, the second
    // resumes and takes another, which makes 2 holds and 1 release.
    engine.togglePlayPause();
    engine.togglePlayPause();
    EXPECT_EQ(harness.sleepInhibitor.holds, 2);
    EXPECT_EQ(harness.sleepInhibitor.releases, 1);
    EXPECT_TRUE(harness.sleepInhibitor.isInhibited());
    engine.stop();
    EXPECT_FALSE(harness.sleepInhibitor.isInhibited());
    EXPECT_EQ(harness.sleepInhibitor.calls.first(), QStringLiteral("inhibit:Quilldara active video playback"));
}

// The log keeps the newest 40 lines, newest first, each stamped with the local time.
TEST(PlaybackEngineLifecycleTests, theStatusLogKeepsFortyLines)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // Stopping an idle engine is allowed and still logs a line, so 45 calls overflow the limit of
    // 40.
    for (int i = 0; i < 45; ++i)
        engine.stop();
    ASSERT_EQ(engine.statusLog().size(), 40);
    // The expected stamp comes from the harness's clock, the same one the engine is given, and not
    // from the system time.
    const QString stamp = QDateTime::fromSecsSinceEpoch(qint64(harness.clock.wallNow().unixSeconds()))
                              .toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(engine.statusLog().first(),
        QStringLiteral("[") + stamp + QStringLiteral("] Playback stopped and buffers released."));
    EXPECT_EQ(engine.phase(), PlaybackPhase::idle());
    EXPECT_EQ(engine.currentItem(), std::nullopt);
}

// A second toast replaces the first at once and restarts its 1.15 s.
TEST(PlaybackEngineLifecycleTests, aSecondToastRestartsTheDismissal)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.toggleMute();
    EXPECT_EQ(
        engine.hudFeedback(), (PlayerHUDFeedback { QStringLiteral("speaker.slash.fill"), QStringLiteral("Muted") }));
    EXPECT_TRUE(harness.player.isMuted());
    harness.clock.advance(500ms);
    engine.toggleMute();
    EXPECT_EQ(engine.hudFeedback()->message, QStringLiteral("Unmuted"));
    // This is 1500 ms after the first toast, past its 1150 ms, but only 1000 ms after the second,
    // so a message must still show. The next 200 ms bring the second to 1200 ms and end it.
    harness.clock.advance(1000ms);
    EngineHarness::settle();
    EXPECT_TRUE(engine.hudFeedback().has_value());
    harness.clock.advance(200ms);
    EngineHarness::settle();
    EXPECT_FALSE(engine.hudFeedback().has_value());
}

// The rate reaches the player only while playing; a stop keeps the queue.
TEST(PlaybackEngineLifecycleTests, rateAndStop)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // Nothing is loaded yet, so the engine only remembers 1.5 and hands it over once the item is
    // ready.
    engine.setPlaybackRate(1.5F);
    EXPECT_FALSE(harness.player.calls.contains(QStringLiteral("rate 1.5")));
    const QList<MediaItem> items { EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/1.mp4"))),
        EngineHarness::item(QUrl::fromLocalFile(QStringLiteral("/tmp/2.mp4"))) };
    engine.playQueue(items, 1);
    ASSERT_TRUE(harness.waitVirtual([&] { return harness.player.hasCurrentItem(); }));
    harness.player.becomeReady(60);
    EngineHarness::settle();
    EXPECT_TRUE(harness.player.calls.contains(QStringLiteral("rate 1.5")));
    engine.setPlaybackRate(2.0F);
    EXPECT_TRUE(harness.player.calls.contains(QStringLiteral("rate 2")));

    engine.stop();
    EXPECT_EQ(engine.queue(), items);
    EXPECT_EQ(engine.currentQueueIndex(), 1);
    EXPECT_FALSE(harness.player.hasCurrentItem());
}

} // namespace
