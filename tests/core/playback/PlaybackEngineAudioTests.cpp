/*
 * Tests how the engine publishes and switches audio tracks and how it applies the subtitle
 * language preference, mostly with a fake player whose options the test supplies. A test brings an
 * item to playing, calls the engine, lets queued work settle and then compares tracks, phase,
 * toasts and log with the calls the player received. Audible options are set before becomeReady,
 * so that they are there when the engine builds its tracks. The embedded switch is tested with a
 * generated media file and a real bridge session, whose position is offset from the player's own
 * clock.
 */
#include "support/EngineHarness.h"
#include "support/EngineRecorders.h"
#include "support/MediaGenerator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// Matches come back in call order, and an empty list is how the tests show that no such call was
// made.
QStringList callsLike(const FakePlayer &player, const QString &prefix)
{
    QStringList found;
    for (const QString &call : player.calls) {
        if (call.startsWith(prefix))
            found << call;
    }
    return found;
}

// An empty tag means an option without a language, an empty name one without a title.
MediaSelectionOption option(int index, const QString &tag, const QString &name = {}, bool isDefault = false)
{
    return MediaSelectionOption { index, tag, name, isDefault };
}

// Plays an (empty) local MP4 whose player item offers `audible` (with `selected`) when it becomes ready.
void playReadyItem(EngineHarness &harness, const QTemporaryDir &folder, const QList<MediaSelectionOption> &audible = {},
    std::optional<int> selected = std::nullopt)
{
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    // Opening for writing creates the file, and the temporary object closes it again at the end of
    // the statement.
    QFile(path).open(QIODevice::WriteOnly);
    harness.engine->play(EngineHarness::item(QUrl::fromLocalFile(path)), 0, false);
    // The item may reach the player only after play has returned. The options below belong to that
    // item, so they have to wait for it.
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    harness.player.setAudibleOptions(audible, selected);
    harness.player.becomeReady(600);
    EngineHarness::settle();
    // A failed assertion in a helper ends only the helper, and the calling test goes on. Later
    // failures in a test may therefore start here.
    ASSERT_EQ(harness.engine->phase(), PlaybackPhase::playing());
}

// A three-letter code, a missing tag and a tag with a region. The default comes last, so choosing
// the default, choosing the first and following the player's selection give different tracks.
const QList<MediaSelectionOption> threeOptions {
    option(0, QStringLiteral("jpn")),
    option(1, QString()),
    option(2, QStringLiteral("en-US"), QString(), true),
};

TEST(PlaybackEngineAudioTests, theItemsOptionsBecomeTracks)
{
    // Declared before the harness, so the folder is removed only after the engine that plays a
    // file in it is gone.
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder, threeOptions, 0);

    const QList<AudioTrackInfo> &tracks = engine.availableAudioTracks();
    ASSERT_EQ(tracks.size(), 3);
    const QStringList ids { tracks[0].id, tracks[1].id, tracks[2].id };
    // An id joins the option's index with its normalized language: jpn becomes ja, en-US becomes
    // en, and an empty tag becomes und.
    EXPECT_EQ(ids,
        (QStringList {
            QStringLiteral("avf-audio-0-ja"), QStringLiteral("avf-audio-1-und"), QStringLiteral("avf-audio-2-en") }));
    const QStringList names { tracks[0].displayName, tracks[1].displayName, tracks[2].displayName };
    // A track without a usable language is named by its place counted from one, so index 1 becomes
    // Audio 2.
    EXPECT_EQ(
        names, (QStringList { QStringLiteral("Japanese"), QStringLiteral("Audio 2"), QStringLiteral("English") }));
    // The options say nothing about codec or channels. A native track therefore has no codec and
    // is given two channels and the Stereo layout.
    EXPECT_EQ(tracks[2],
        (AudioTrackInfo { .id = QStringLiteral("avf-audio-2-en"),
            .streamIndex = 2,
            .languageCode = QStringLiteral("en"),
            .displayName = QStringLiteral("English"),
            .codec = std::nullopt,
            .channels = 2,
            .channelLayout = QStringLiteral("Stereo"),
            .source = AudioTrackSourceKind::avFoundation,
            .isDefault = true }));
    EXPECT_EQ(tracks[1].languageCode, QStringLiteral("und"));
    // The player's selection wins over the default option.
    EXPECT_EQ(engine.activeAudioTrack(), tracks[0]);
}

TEST(PlaybackEngineAudioTests, namesAndTheActiveTrack)
{
    struct Case
    {
        QString name;
        QList<MediaSelectionOption> options;
        // What the player reports as selected when the item becomes ready, or nullopt if it
        // reports nothing.
        std::optional<int> selected;
        QStringList displayNames;
        int active;
    };
    // The first three rows walk through the choice of the active track: the player's selection,
    // else the default option, else the first. With threeOptions, selection 1 gives track 1 and no
    // selection gives track 2, the default. The French and German pair has neither, so track 0 is
    // active.
    const QList<Case> cases {
        { QStringLiteral("selection"), threeOptions, 1,
            { QStringLiteral("Japanese"), QStringLiteral("Audio 2"), QStringLiteral("English") }, 1 },
        { QStringLiteral("default"), threeOptions, std::nullopt,
            { QStringLiteral("Japanese"), QStringLiteral("Audio 2"), QStringLiteral("English") }, 2 },
        { QStringLiteral("first"), { option(0, QStringLiteral("fr")), option(1, QStringLiteral("de")) }, std::nullopt,
            { QStringLiteral("French"), QStringLiteral("German") }, 0 },
        // A title is trimmed; a code the locale data does not know gets a numbered name.
        { QStringLiteral("titles"),
            { option(0, QStringLiteral("en"), QStringLiteral("  Director's Commentary\n")),
                option(1, QStringLiteral("qaa")), option(2, QStringLiteral("ja"), QStringLiteral(" \t ")) },
            std::nullopt,
            { QStringLiteral("Director's Commentary"), QStringLiteral("Audio 2"), QStringLiteral("Japanese") }, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        playReadyItem(harness, folder, c.options, c.selected);

        QStringList names;
        for (const AudioTrackInfo &track : engine.availableAudioTracks())
            names << track.displayName;
        // In the titles row the last title is blank once trimmed, so it counts as missing and the
        // language name Japanese takes its place. The unknown code qaa sits at index 1, hence
        // Audio 2.
        EXPECT_EQ(names, c.displayNames);
        // Must hold before the next line reads through the optional.
        ASSERT_TRUE(engine.activeAudioTrack());
        EXPECT_EQ(engine.activeAudioTrack()->streamIndex, c.active);
    }
}

TEST(PlaybackEngineAudioTests, anItemWithoutAudioPublishesNothing)
{
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // The steps of playReadyItem are written out here because the signals have to be connected
    // between loading the item and its becoming ready.
    const QString path = folder.filePath(QStringLiteral("silent.mp4"));
    QFile(path).open(QIODevice::WriteOnly);
    engine.play(EngineHarness::item(QUrl::fromLocalFile(path)), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    // Destroyed before the harness, which cuts both connections, so a signal sent while the engine
    // is torn down cannot reach the counter.
    QObject context;
    int published = 0;
    QObject::connect(&engine, &PlaybackEngine::availableAudioTracksChanged, &context, [&] { ++published; });
    QObject::connect(&engine, &PlaybackEngine::activeAudioTrackChanged, &context, [&] { ++published; });

    harness.player.becomeReady(60);
    EngineHarness::settle();
    ASSERT_EQ(engine.phase(), PlaybackPhase::playing());
    // An empty list replacing an empty list is no change, so neither signal may fire although the
    // item became ready.
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(engine.availableAudioTracks().isEmpty());
    EXPECT_EQ(engine.activeAudioTrack(), std::nullopt);
}

TEST(PlaybackEngineAudioTests, selectingTheActiveTrackOnlyToasts)
{
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder, threeOptions, 0);
    // Created once the item plays, so toasts from loading are not recorded. The call log and the
    // number of log lines are noted at the same point.
    ToastRecorder recorder(engine);
    const QStringList callsBefore = harness.player.calls;
    const qsizetype logLines = engine.statusLog().size();

    engine.selectAudioTrack(engine.availableAudioTracks().first());
    EngineHarness::settle();
    // A recorded toast reads as icon name, bar and message. The message carries the track's name
    // and channel layout.
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("speaker.wave.2.fill | Audio: Japanese \u00B7 Stereo") });
    EXPECT_EQ(harness.player.calls, callsBefore);
    EXPECT_EQ(engine.statusLog().size(), logLines);
}

// A native switch resumes playback even from a pause, and names the position it was made at.
TEST(PlaybackEngineAudioTests, aNativeSwitchSelectsTheOptionAndPlays)
{
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder, threeOptions, 0);
    // The fraction shows how positions are written: 75.6 appears in the log line below as 75s.
    harness.player.tick(75.6);
    engine.togglePlayPause();
    EngineHarness::settle();
    ASSERT_EQ(engine.phase(), PlaybackPhase::paused());
    // Set during the pause, so the rate has to be applied again when the switch resumes playback.
    engine.setPlaybackRate(1.5F);
    ToastRecorder recorder(engine);
    // Cleared after the setup, so that the first entries belong to the switch.
    harness.player.calls.clear();

    const AudioTrackInfo english = engine.availableAudioTracks().at(2);
    engine.selectAudioTrack(english);
    EngineHarness::settle();

    EXPECT_EQ(harness.player.selectedAudibleOption(), 2);
    // The order is part of the check: first the option, then play, then the rate. Only the first
    // three calls are compared, so what follows them is left open.
    EXPECT_EQ(harness.player.calls.mid(0, 3),
        (QStringList { QStringLiteral("audible 2"), QStringLiteral("play"), QStringLiteral("rate 1.5") }));
    EXPECT_EQ(engine.activeAudioTrack(), english);
    EXPECT_EQ(engine.phase(), PlaybackPhase::playing());
    // Resuming is more than a call to play. The engine must also note that playback is wanted and
    // hold the sleep inhibitor.
    EXPECT_TRUE(engine.wantPlayingDuringBridgeOperation());
    EXPECT_TRUE(harness.sleepInhibitor.isInhibited());
    EXPECT_TRUE(logHas(engine, QStringLiteral("Audio track switched to English \u00B7 Stereo at 75s")));
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("speaker.wave.2.fill | Audio: English \u00B7 Stereo") });
}

TEST(PlaybackEngineAudioTests, aNativeSwitchThatCannotLandChangesNothing)
{
    struct Case
    {
        QString name;
        bool loaded;
        int streamIndex;
    };
    // Three options have the indexes 0 to 2, so 3 is one past the end and -1 one before the start.
    // In the first case index 1 would do, but there is no item to select it in.
    for (const Case &c : { Case { QStringLiteral("nothing loaded"), false, 1 },
             Case { QStringLiteral("no such option"), true, 3 }, Case { QStringLiteral("negative"), true, -1 } }) {
        SCOPED_TRACE(c.name.toStdString());
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        if (c.loaded)
            playReadyItem(harness, folder, threeOptions, 0);
        // With nothing loaded there is no active track, and the comparison below then checks that
        // none appears.
        const std::optional<AudioTrackInfo> activeBefore = engine.activeAudioTrack();
        const PlaybackPhase phaseBefore = engine.phase();
        ToastRecorder recorder(engine);
        harness.player.calls.clear();

        // Built by hand, because the engine's own list never holds a track with such an index.
        AudioTrackInfo track;
        track.id = QStringLiteral("avf-audio-9-fr");
        track.streamIndex = c.streamIndex;
        track.displayName = QStringLiteral("French");
        engine.selectAudioTrack(track);
        EngineHarness::settle();

        EXPECT_EQ(engine.activeAudioTrack(), activeBefore);
        EXPECT_EQ(engine.phase(), phaseBefore);
        // The player must not be touched at all: a play call without a matching option would
        // resume playback on the old track.
        EXPECT_TRUE(harness.player.calls.isEmpty()) << harness.player.calls.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(recorder.toasts.isEmpty());
    }
}

// A switch started for one item does nothing to the item that replaced it.
TEST(PlaybackEngineAudioTests, aNativeSwitchDoesNotLandOnTheNextItem)
{
    QTemporaryDir folder;
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    playReadyItem(harness, folder, threeOptions, 0);
    // No settle follows, so the switch is still waiting when the item is replaced below.
    engine.selectAudioTrack(engine.availableAudioTracks().at(2));
    PlayerItemRequest other;
    other.url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("other.mp4")));
    // Replaced directly on the player, behind the engine's back. The new item offers the same
    // three options, so index 2 would be valid there and only the change of item can stop the
    // switch.
    harness.player.replaceCurrentItem(other);
    harness.player.setAudibleOptions(threeOptions, 0);
    EngineHarness::settle();
    // This is the new item's own selection. The call log was never cleared, so the check below
    // also shows that the old item got no audible call.
    EXPECT_EQ(harness.player.selectedAudibleOption(), 0);
    EXPECT_TRUE(callsLike(harness.player, QStringLiteral("audible")).isEmpty());
}

TEST(PlaybackEngineAudioTests, cyclingTheAudioTracks)
{
    // With no track list at all, and with a single native track.
    {
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        ToastRecorder recorder(engine);
        engine.cycleAudioTrack();
        EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("speaker.wave.2 | Single Audio Track") });
    }
    {
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        playReadyItem(harness, folder, { option(0, QStringLiteral("ja")) }, 0);
        ToastRecorder recorder(engine);
        harness.player.calls.clear();
        engine.cycleAudioTrack();
        EngineHarness::settle();
        // The track after the only one is that track itself, so the result is the same as for
        // selecting the active track: a toast and no player call.
        EXPECT_EQ(
            recorder.toasts, QStringList { QStringLiteral("speaker.wave.2.fill | Audio: Japanese \u00B7 Stereo") });
        EXPECT_TRUE(harness.player.calls.isEmpty());
    }

    // Three tracks: the one after the active one, wrapping from the last to the first.
    struct Case
    {
        int selected;
        int next;
    };
    for (const Case &c : { Case { 0, 1 }, Case { 1, 2 }, Case { 2, 0 } }) {
        SCOPED_TRACE(c.selected);
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        playReadyItem(harness, folder, threeOptions, c.selected);
        engine.cycleAudioTrack();
        EngineHarness::settle();
        ASSERT_TRUE(engine.activeAudioTrack());
        EXPECT_EQ(engine.activeAudioTrack()->streamIndex, c.next);
        // Checked on both sides, since the engine could publish a track that the player was never
        // told to select.
        EXPECT_EQ(harness.player.selectedAudibleOption(), c.next);
    }
}

// Without a source to restart from, the switch is noted (track, position, log, toast) and goes no further.
TEST(PlaybackEngineAudioTests, anEmbeddedSwitchWithoutAStreamOnlyNotesTheTrack)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    ToastRecorder recorder(engine);
    // With nothing loaded there is no list to take a track from, so one is filled in by hand. Its
    // source is what sends the switch down the bridge path instead of the native one.
    AudioTrackInfo track;
    track.id = QStringLiteral("bridge-audio-1-2");
    track.streamIndex = 1;
    track.languageCode = QStringLiteral("ja");
    track.displayName = QStringLiteral("Japanese");
    track.channels = 2;
    track.channelLayout = QStringLiteral("Stereo");
    track.codec = QStringLiteral("aac");
    track.source = AudioTrackSourceKind::embeddedBridge;

    engine.selectAudioTrack(track);
    EngineHarness::settle();
    // The track becomes active although nothing plays it yet.
    EXPECT_EQ(engine.activeAudioTrack(), track);
    // The number after the hash is the stream index, the codec aac is shown in upper case, and the
    // position is 0s because nothing has been played.
    EXPECT_TRUE(logHas(
        engine, QStringLiteral("Switching embedded audio track to #1 (Japanese \u00B7 Stereo \u00B7 AAC) at 0s")));
    EXPECT_EQ(recorder.toasts,
        QStringList { QStringLiteral("speaker.wave.2.fill | Audio: Japanese \u00B7 Stereo \u00B7 AAC") });
    // Staying idle matters: a buffering phase would have no new stream to end it.
    EXPECT_EQ(engine.phase(), PlaybackPhase::idle());
    EXPECT_FALSE(engine.isBridgeSwitching());
}

// A bridged container switches audio by restarting its bridge at once, at the position the switch was made.
TEST(PlaybackEngineAudioTests, anEmbeddedSwitchRestartsTheBridge)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("film.mkv"));
    // The film lasts 80 seconds, so the switch at 75.6 falls inside it. Two audio languages give
    // the bridge a second stream to change to.
    MediaSpec spec;
    spec.durationSeconds = 80;
    spec.width = 160;
    spec.height = 120;
    spec.frameRate = 10;
    spec.videoCodec = QStringLiteral("h264");
    spec.keyframeInterval = 10;
    spec.audioCodec = QStringLiteral("aac");
    spec.audioLanguages = { QStringLiteral("eng"), QStringLiteral("jpn") };
    // No value means success here, so anything returned ends the test before playback starts.
    ASSERT_EQ(writeMedia(path, spec), std::nullopt);

    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    engine.play(EngineHarness::item(QUrl::fromLocalFile(path), QStringLiteral("Film")), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    // The bridged item becomes ready without a duration of its own.
    harness.player.becomeReady(std::nullopt);
    EngineHarness::settle();
    ASSERT_EQ(engine.phase(), PlaybackPhase::playing());
    ASSERT_EQ(engine.availableAudioTracks().size(), 2);
    ASSERT_EQ(engine.activeAudioTrack()->streamIndex, 0);
    // The player counts from the start of the bridge session, the engine from the start of the
    // film. Taking off the offset makes the engine's time 75.6 wherever the session began: an
    // offset of 2 would need a tick of 73.6.
    harness.player.tick(75.6 - engine.bridgeTimeOffsetSeconds());
    ASSERT_DOUBLE_EQ(engine.currentTime(), 75.6);
    // Noted before the switch, so that the wait below can recognise the item of the restarted
    // bridge by the larger count.
    const qsizetype requestsBefore = harness.player.requests.size();

    const AudioTrackInfo japanese = engine.availableAudioTracks().at(1);
    ASSERT_EQ(japanese.streamIndex, 1);
    engine.selectAudioTrack(japanese);
    // No debounce: the restart is under way before the call returns.
    EXPECT_EQ(engine.phase(),
        PlaybackPhase::buffering(QStringLiteral("Switching audio to ") + japanese.displayName + QStringLiteral("…")));
    // These checks run before any event is processed. Time and active track already hold their new
    // values while the old session is being replaced, so the position does not jump back to zero.
    EXPECT_TRUE(engine.isBridgeSwitching());
    EXPECT_EQ(engine.activeAudioTrack(), japanese);
    EXPECT_DOUBLE_EQ(engine.currentTime(), 75.6);
    EXPECT_TRUE(logHas(engine,
        QStringLiteral("Switching embedded audio track to #1 (") + japanese.menuLabel() + QStringLiteral(") at 75s")));

    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.requests.size() > requestsBefore; }));
    ASSERT_NE(engine.bridgeSession(), nullptr);
    // The chosen stream has to reach the session itself, not only the engine's active track.
    EXPECT_EQ(engine.bridgeSession()->audioStreamIndex(), 1);
    // The new session starts at the switch position (a remux starts at the keyframe before it).
    EXPECT_LE(engine.bridgeTimeOffsetSeconds(), 75.6);
    // The lower bound rules out a restart from the beginning of the film and still leaves room for
    // an earlier keyframe.
    EXPECT_GT(engine.bridgeTimeOffsetSeconds(), 70.0);
    // The restart reads the same file, so it must neither lose nor double the tracks.
    EXPECT_EQ(engine.availableAudioTracks().size(), 2);

    // Copied before stop, since the session may no longer be there to ask afterwards.
    const QString sessionFolder = engine.bridgeSession()->sessionDirectory();
    engine.stop();
    // The folder may disappear some time after stop has returned, so its removal is awaited.
    ASSERT_TRUE(harness.waitUntil([&] { return !QDir(sessionFolder).exists(); }));
}

TEST(PlaybackEngineAudioTests, thePreferenceSelectsThePlayersSubtitles)
{
    // The tags are written differently from the preferences, so ja has to match jpn and pt has to
    // match pt-BR. The empty tag matches none of them.
    const QList<MediaSelectionOption> legible {
        option(0, QStringLiteral("eng")),
        option(1, QString()),
        option(2, QStringLiteral("jpn")),
        option(3, QStringLiteral("pt-BR")),
    };
    struct Case
    {
        QString name;
        LanguagePreference preference;
        std::optional<int> selected; // the selection afterwards; the item starts with option 0
        QString call; // the player call made; empty: none
    };
    // The first language is looked for, then the second, and if neither is offered the selection
    // stays. Home finds jpn at 2; for fallback de is missing, so pt finds option 3; with de and fr
    // nothing matches, so 0 stays and no call is made. The last row has false as its third
    // argument, which turns subtitles off even though ja is offered.
    const QList<Case> cases {
        { QStringLiteral("home"), LanguagePreference(QStringLiteral("ja"), QStringLiteral("en"), true, false), 2,
            QStringLiteral("legible 2") },
        { QStringLiteral("fallback"), LanguagePreference(QStringLiteral("de"), QStringLiteral("pt"), true, false), 3,
            QStringLiteral("legible 3") },
        { QStringLiteral("neither"), LanguagePreference(QStringLiteral("de"), QStringLiteral("fr"), true, false), 0,
            QString() },
        { QStringLiteral("off"), LanguagePreference(QStringLiteral("ja"), QStringLiteral("en"), false, false),
            std::nullopt, QStringLiteral("legible off") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTemporaryDir folder;
        EngineHarness harness;
        PlaybackEngine &engine = harness.start();
        playReadyItem(harness, folder);
        // Set after the item became ready, so the selection seen below comes from
        // updateLanguagePreference and not from readiness.
        harness.player.setLegibleOptions(legible, 0);
        harness.player.calls.clear();

        engine.updateLanguagePreference(c.preference);
        // Read before settling, because the preference itself is stored at once.
        EXPECT_EQ(engine.languagePreference(), c.preference);
        EngineHarness::settle();
        EXPECT_EQ(harness.player.selectedLegibleOption(), c.selected);
        // The whole list is compared, so a second, needless selection would fail as well.
        EXPECT_EQ(callsLike(harness.player, QStringLiteral("legible")),
            c.call.isEmpty() ? QStringList() : QStringList { c.call });
        // Audio and the engine's own subtitles are not the preference's to touch.
        EXPECT_TRUE(callsLike(harness.player, QStringLiteral("audible")).isEmpty());
    }
}

TEST(PlaybackEngineAudioTests, thePreferenceIsKeptWithNothingLoaded)
{
    EngineHarness harness;
    PlaybackEngine &engine = harness.start();
    // The third argument is false, which leads to a legible off call when an item is loaded. With
    // none loaded the preference is stored and the player left alone.
    const LanguagePreference preference(QStringLiteral("ja"), QStringLiteral("de"), false, true);
    engine.updateLanguagePreference(preference);
    EngineHarness::settle();
    EXPECT_EQ(engine.languagePreference(), preference);
    EXPECT_TRUE(callsLike(harness.player, QStringLiteral("legible")).isEmpty());
}

// The item becoming ready applies the preference to the options it brings.
TEST(PlaybackEngineAudioTests, aReadyItemGetsTheHomeLanguagesSubtitles)
{
    QTemporaryDir folder;
    EngineHarness harness;
    // Given to the harness before start, so the engine has the preference before the first item
    // comes.
    harness.language = LanguagePreference(QStringLiteral("ja"), QStringLiteral("en"), true, false);
    PlaybackEngine &engine = harness.start();
    const QString path = folder.filePath(QStringLiteral("clip.mp4"));
    QFile(path).open(QIODevice::WriteOnly);
    engine.play(EngineHarness::item(QUrl::fromLocalFile(path)), 0, false);
    ASSERT_TRUE(harness.waitUntil([&] { return harness.player.hasCurrentItem(); }));
    // Option 0 matches the second language, comes first in the list and is already selected.
    // Option 1 must still win, because the home language goes before the fallback.
    harness.player.setLegibleOptions({ option(0, QStringLiteral("en")), option(1, QStringLiteral("ja-JP")) }, 0);
    harness.player.becomeReady(60);
    EngineHarness::settle();
    EXPECT_EQ(harness.player.selectedLegibleOption(), 1);
}

} // namespace
