/*
 * Checks which audio and subtitle tracks the engine lists, which it picks from the language
 * preference and how it switches, for MP4s played directly and MKVs played through the bridge. A
 * test writes a file with known streams, sets the preference where it matters, plays, and compares
 * the engine's view with the player's or the bridge session's. File order is mostly arranged
 * against the preference, so that taking the first stream would fail. Media is written with
 * three-letter language codes, while the engine reports two-letter ones such as "ja".
 */
#include "EngineEndToEnd.h"

using namespace quilldara;
using namespace quilldara::test;
using namespace quilldara::test::e2e;

namespace {

class EngineTracksTests : public EngineEndToEnd
{
protected:
    // The home language comes first and the fallback second; the last constructor argument stays
    // false throughout these tests.
    static LanguagePreference preference(const char *home, const char *fallback, bool autoSelectSubtitles = true)
    {
        return LanguagePreference(QString::fromLatin1(home), QString::fromLatin1(fallback), autoSelectSubtitles, false);
    }

    // Gives the first match as a copy, so the result stays usable after the engine rebuilds its
    // list. The code must be in the engine's form, "en" and not the "eng" written to the file.
    static std::optional<AudioTrackInfo> trackInLanguage(const PlaybackEngine &engine, const QString &code)
    {
        for (const AudioTrackInfo &track : engine.availableAudioTracks()) {
            if (track.languageCode == code)
                return track;
        }
        return std::nullopt;
    }
};

TEST_F(EngineTracksTests, anMp4ListsItsTwoAudioLanguagesAndSwitchesWhilePlaying)
{
    MediaSpec bilingual;
    bilingual.durationSeconds = 4.0;
    bilingual.audioLanguages = { "jpn", "eng" };
    ASSERT_EQ(writeMedia(mediaPath("bilingual.mp4"), bilingual), std::nullopt);
    PlaybackEngine &engine = start();

    engine.playQueue({ mediaItem("bilingual.mp4") }, 0);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    const QList<AudioTrackInfo> tracks = engine.availableAudioTracks();
    ASSERT_EQ(tracks.size(), 2);
    // The id joins the track's position and its normalized language: "jpn" at position 0 becomes
    // "avf-audio-0-ja". The position is also the option number the player reports below.
    EXPECT_EQ(tracks[0].id, QStringLiteral("avf-audio-0-ja"));
    EXPECT_EQ(tracks[1].id, QStringLiteral("avf-audio-1-en"));
    ASSERT_TRUE(engine.activeAudioTrack().has_value());
    EXPECT_EQ(engine.activeAudioTrack()->id, QStringLiteral("avf-audio-0-ja"));
    EXPECT_EQ(mpvPlayer.selectedAudibleOption(), 0);

    engine.selectAudioTrack(tracks[1]);
    // The player's own selection is awaited, since the engine's active track alone would not show
    // that the sound really changed.
    ASSERT_TRUE(waitFor([&] { return mpvPlayer.selectedAudibleOption() == 1; })) << describe(engine);
    EXPECT_EQ(engine.activeAudioTrack()->id, QStringLiteral("avf-audio-1-en"));
    ASSERT_TRUE(waitForProgress(engine, 0.5)) << describe(engine);
    // Asked again after half a second of playback, to show that nothing put the first track back.
    EXPECT_EQ(mpvPlayer.selectedAudibleOption(), 1);
    EXPECT_TRUE(logHas(engine, QStringLiteral("Audio track switched to "))) << describe(engine);
}

// English first in the file and marked as its default, so only the home language can pick the Japanese stream.
TEST_F(EngineTracksTests, aBridgedMkvStartsOnTheHomeLanguageAndRestartsAtThePositionForAnother)
{
    MediaSpec film;
    film.durationSeconds = 6.0;
    film.keyframeInterval = 25;
    film.audioLanguages = { "eng", "jpn" };
    ASSERT_EQ(writeMedia(mediaPath("film.mkv"), film), std::nullopt);
    harness.language = preference("ja", "en");
    PlaybackEngine &engine = start();
    // Connected before playback so that it catches the first bridge session; a count of two then
    // means exactly one restart.
    SessionRecorder starts(engine);

    engine.play(mediaItem("film.mkv"), 0, false);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    ASSERT_NE(engine.bridgeSession(), nullptr);
    // The index counts audio streams alone: English is 0 and Japanese 1, although the file also
    // holds a picture stream.
    EXPECT_EQ(engine.bridgeSession()->audioStreamIndex(), 1);
    ASSERT_EQ(engine.availableAudioTracks().size(), 2);
    ASSERT_TRUE(engine.activeAudioTrack().has_value());
    EXPECT_EQ(engine.activeAudioTrack()->languageCode, QStringLiteral("ja"));

    // Moving well away from zero makes a restart at the position distinguishable from a restart at
    // the beginning, given the 0.3-second tolerance below.
    ASSERT_TRUE(waitFor([&] { return engine.currentTime() >= 1.5; })) << describe(engine);
    const std::optional<AudioTrackInfo> english = trackInLanguage(engine, QStringLiteral("en"));
    ASSERT_TRUE(english.has_value());
    EXPECT_EQ(english->streamIndex, 0);
    // Created after playback began, so it holds just the phases of the switch.
    PhaseRecorder phases(engine);
    const double position = engine.currentTime();
    engine.selectAudioTrack(*english);
    // Checked without a wait in between: the engine has to enter the buffering phase inside the
    // selectAudioTrack call itself.
    EXPECT_TRUE(
        phases.saw(QStringLiteral("buffering: Switching audio to ") + english->displayName + QStringLiteral("…")))
        << phases.phases.join(u'\n').toStdString();

    // Three conditions mark the end of the switch: the second session has been published, playback
    // has resumed and the engine no longer reports a switch in progress.
    ASSERT_TRUE(waitFor([&] {
        return starts.sessions.size() == 2 && isPlaying(engine) && !engine.isBridgeSwitching();
    })) << describe(engine);
    ASSERT_NE(engine.bridgeSession(), nullptr);
    EXPECT_EQ(engine.bridgeSession()->audioStreamIndex(), 0);
    EXPECT_NEAR(engine.bridgeSession()->startTimeSeconds(), position, 0.3);
    EXPECT_EQ(engine.activeAudioTrack(), english);
    ASSERT_TRUE(waitForProgress(engine, 0.3)) << describe(engine);
    // The engine's clock stays on the film's time across the restart. Switching at 1.5 must give a
    // time from 1.5 up to 3.5, not one counted from the new session's start.
    EXPECT_GE(engine.currentTime(), position);
    EXPECT_LT(engine.currentTime(), position + 2.0);
}

// mpv's own subtitle tracks of an MP4 (two mov_text streams): home language first, then the fallback, none when the
// user turned automatic selection off. mpv itself picks the file's first (default) stream, so every case needs the
// engine's choice.
TEST_F(EngineTracksTests, theLanguagePreferenceSelectsTheSubtitleTrackOfAnMp4)
{
    // Both streams show their cue over the same time span, so language and order are what differ
    // between the two files.
    const auto subtitles = [](const char *first, const char *second) {
        MediaSpec clip;
        clip.durationSeconds = 3.0;
        clip.subtitles = { EmbeddedSubtitleSpec { QString::fromLatin1(first), { { 0.2, 2.5, "One" } } },
            EmbeddedSubtitleSpec { QString::fromLatin1(second), { { 0.2, 2.5, "Two" } } } };
        return clip;
    };
    ASSERT_EQ(writeMedia(mediaPath("en-ja.mp4"), subtitles("eng", "jpn")), std::nullopt);
    ASSERT_EQ(writeMedia(mediaPath("ja-en.mp4"), subtitles("jpn", "eng")), std::nullopt);
    struct Case
    {
        const char *name;
        const char *file;
        LanguagePreference preference;
        std::optional<int> selected;
    };
    // With home "ja", the second stream of en-ja is wanted, option 1. With home "de" nothing
    // matches, so fallback "en" picks the second stream of ja-en, again 1. In the last case "en"
    // would match the first stream, but automatic selection is off and nothing may be chosen.
    const Case cases[] = {
        { "home language", "en-ja.mp4", preference("ja", "en"), 1 },
        { "fallback language", "ja-en.mp4", preference("de", "en"), 1 },
        { "automatic selection off", "en-ja.mp4", preference("en", "ja", false), std::nullopt },
    };
    PlaybackEngine &engine = start();
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        // One engine serves all three cases, so the preference has to change before the next item
        // is loaded. A selection left over from an earlier case would show up in the last one.
        engine.updateLanguagePreference(entry.preference);
        engine.playQueue({ mediaItem(QString::fromLatin1(entry.file)) }, 0);
        ASSERT_TRUE(waitFor([&] { return isPlaying(engine) && mpvPlayer.legibleOptions().size() == 2; }))
            << describe(engine);
        if (entry.selected) {
            EXPECT_TRUE(waitFor([&] { return mpvPlayer.selectedLegibleOption() == entry.selected; }))
                << mpvPlayer.selectedLegibleOption().value_or(-1);
        } else {
            // A missing selection can't be waited for, so half a second of playback gives an
            // unwanted one time to appear.
            ASSERT_TRUE(waitForProgress(engine, 0.5)) << describe(engine);
            EXPECT_EQ(mpvPlayer.selectedLegibleOption(), std::nullopt);
        }
    }
}

TEST_F(EngineTracksTests, companionSubtitlesInTheHomeLanguageFollowPlayback)
{
    MediaSpec clip;
    clip.durationSeconds = 4.0;
    ASSERT_EQ(writeMedia(mediaPath("movie.mp4"), clip), std::nullopt);
    // Both files use the same cue times, so the text alone shows which language is displayed. The
    // pause from 1.6 to 2.2 makes the clearing between cues observable.
    const QList<SrtCue> japanese { { 0.6, 1.6, QStringLiteral("一行目です。") },
        { 2.2, 3.2, QStringLiteral("二行目です。") } };
    ASSERT_EQ(writeSrt(mediaPath("movie.en.srt"), { { 0.6, 1.6, "First line." }, { 2.2, 3.2, "Second line." } }),
        std::nullopt);
    ASSERT_EQ(writeSrt(mediaPath("movie.ja.srt"), japanese), std::nullopt);
    harness.language = preference("ja", "en");
    PlaybackEngine &engine = start();
    struct Shown
    {
        std::optional<QString> text;
        double at;
    };
    QList<Shown> shown;
    // Text and clock are taken together when the signal arrives; reading the clock later would
    // give a time unrelated to the change.
    QObject::connect(&engine, &PlaybackEngine::activeSubtitleTextChanged, &engine, [&] {
        shown.append({ engine.activeSubtitleText(), engine.currentTime() });
    });

    engine.play(mediaItem("movie.mp4"), 0, false);
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine); })) << describe(engine);
    EXPECT_EQ(engine.availableSubtitles().size(), 2);
    ASSERT_TRUE(engine.activeSubtitleTrack().has_value());
    EXPECT_EQ(engine.activeSubtitleTrack()->languageCode, QStringLiteral("ja"));
    EXPECT_EQ(engine.activeSubtitleTrack()->displayName, QStringLiteral("movie.ja.srt"));
    // The last cue ends at 3.2, so by 3.5 its clearing has been recorded as well.
    ASSERT_TRUE(waitFor([&] { return engine.currentTime() >= 3.5; })) << describe(engine);

    // Each cue's text while its time passes, nothing in between.
    QList<Shown> changes;
    // Empty entries before the first text are dropped, as they may come from loading. Later ones
    // are kept: none, first, none, second, none becomes four changes, and a stray extra signal
    // would break that count.
    for (const Shown &entry : shown) {
        if (entry.text || !changes.isEmpty())
            changes.append(entry);
    }
    ASSERT_EQ(changes.size(), 4) << describe(engine);
    for (int i = 0; i < 2; ++i) {
        const SrtCue &cue = japanese[i];
        // Even positions hold a cue's text and odd ones its clearing: the second cue, i = 1, uses
        // entries 2 and 3. The 0.01 absorbs rounding of the clock.
        EXPECT_EQ(changes[2 * i].text, cue.text);
        EXPECT_GE(changes[2 * i].at, cue.start - 0.01);
        EXPECT_LE(changes[2 * i].at, cue.end);
        EXPECT_EQ(changes[2 * i + 1].text, std::nullopt);
        EXPECT_GE(changes[2 * i + 1].at, cue.end - 0.01);
    }
    // The first text must be gone before the second cue starts at 2.2, or the gap was not really
    // blank.
    EXPECT_LE(changes[1].at, japanese[1].start);
}

// Four text streams in a bridged MKV, the third in the home language: it comes first, then the file's order; the
// engine extracts three.
TEST_F(EngineTracksTests, embeddedSubtitlesOfABridgedMkvExtractHomeLanguageFirst)
{
    const QStringList languages { "eng", "fre", "jpn", "ger" };
    MediaSpec film;
    film.durationSeconds = 3.0;
    // Any subtitles the spec starts with are removed, so that the stream numbers below depend on
    // the four added here.
    film.subtitles.clear();
    for (const QString &language : languages)
        film.subtitles.append({ language, { { 0.2, 2.5, language + QStringLiteral(" text") } } });
    ASSERT_EQ(writeMedia(mediaPath("film.mkv"), film), std::nullopt);
    harness.language = preference("ja", "en");
    PlaybackEngine &engine = start();

    engine.play(mediaItem("film.mkv"), 0, false);
    // Playback can begin before extraction is done, so the wait also asks for the third track.
    ASSERT_TRUE(waitFor([&] { return isPlaying(engine) && engine.availableSubtitles().size() == 3; }))
        << describe(engine);
    // Stream 0 is the picture, 1 the sound; the subtitle streams follow in the file's order.
    QStringList ids;
    QStringList codes;
    for (const SubtitleTrackInfo &track : engine.availableSubtitles()) {
        ids << track.id;
        codes << track.languageCode;
        EXPECT_EQ(track.source, SubtitleSourceKind::embedded);
    }
    // English, French, Japanese and German are streams 2, 3, 4 and 5. Japanese moves to the front,
    // English and French keep their order, and German falls outside the limit of three.
    EXPECT_EQ(ids, (QStringList { "embedded-4", "embedded-2", "embedded-3" }));
    EXPECT_EQ(codes,
        (QStringList { LanguagePreference::normalizeLanguageCode("jpn"),
            LanguagePreference::normalizeLanguageCode("eng"), LanguagePreference::normalizeLanguageCode("fre") }));
    // The expected codes above come from the same normalizer the product offers, so one of them is
    // also pinned to a literal.
    EXPECT_EQ(codes.first(), QStringLiteral("ja"));
    ASSERT_TRUE(engine.activeSubtitleTrack().has_value());
    EXPECT_EQ(engine.activeSubtitleTrack()->id, QStringLiteral("embedded-4"));
    // Each stream's text names its language, which proves that the cues were extracted from the
    // stream the label claims.
    EXPECT_EQ(engine.activeSubtitleTrack()->cues.first().text, QStringLiteral("jpn text"));
}

} // namespace
