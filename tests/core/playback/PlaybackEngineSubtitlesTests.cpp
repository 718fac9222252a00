/*
 * Exercises how a playback engine finds, loads, selects and shows subtitles, using a fake player,
 * temporary directories and a local HTTP route server. Tracks reach the engine in four ways: a
 * file the user opens, companion files beside a local video, remote candidates listed on the item,
 * and streams embedded in a media file. They end up in one list with at most one active track,
 * whose cue text follows the player's ticks. Loading is asynchronous, so the tests start an
 * action, pump the event loop until a visible result appears, and only then check the rest.
 * Recorders and signal spies are attached after the setup steps, so that they hold only what the
 * step under test caused.
 */
#include "support/EngineHarness.h"
#include "support/EngineRecorders.h"
#include "support/MediaGenerator.h"
#include "support/RouteServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// Every toast as it is shown, also those already dismissed.
struct ToastRecorder
{
    // The lambda stores the address of this recorder, which is why copying is deleted: a copy's
    // toasts would never be filled. A change to an empty feedback, as when a toast is dismissed,
    // is ignored, so the list only grows.
    explicit ToastRecorder(PlaybackEngine &engine)
        : connection(QObject::connect(&engine, &PlaybackEngine::hudFeedbackChanged, &engine, [this, &engine] {
            if (engine.hudFeedback())
                toasts.append(*engine.hudFeedback());
        }))
    {
    }
    // In the tests the harness is declared before the recorder and so outlives it. Without the
    // disconnect, a later signal from the engine would write into a destroyed list.
    ~ToastRecorder() { QObject::disconnect(connection); }
    ToastRecorder(const ToastRecorder &) = delete;
    ToastRecorder &operator=(const ToastRecorder &) = delete;
    QMetaObject::Connection connection;
    QList<PlayerHUDFeedback> toasts;
};

// Builds each cue as a block: a number counted from 1, a timing line, the text, and an empty line
// that ends the block. Cues are written in the order given, without sorting, and an empty list
// gives empty bytes.
QByteArray srt(const QList<SrtCue> &cues)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        bytes += QByteArray::number(i + 1) + "\n" + srtTimestamp(cues[i].start).toUtf8() + " --> "
            + srtTimestamp(cues[i].end).toUtf8() + "\n" + cues[i].text.toUtf8() + "\n\n";
    }
    return bytes;
}

// The cue runs from second 1 to second 2. Tests that tick the player rely on this, for instance
// when 1.5 has to fall inside it.
QByteArray oneCue(const QString &text)
{
    return srt({ { 1.0, 2.0, text } });
}

// The fatal assertions need a function returning void, and they leave only this helper. A test
// goes on after a failed write, although it is already marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // A short write counts as a failure too. The data is flushed and the file closed when the
    // QFile goes out of scope, so the engine can read it as soon as the helper returns.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Keeps the order of the list, so comparing the result checks the order of the tracks as well as
// their names.
QStringList names(const QList<SubtitleTrackInfo> &tracks)
{
    QStringList result;
    for (const SubtitleTrackInfo &track : tracks)
        result.append(track.displayName);
    return result;
}

QStringList languages(const QList<SubtitleTrackInfo> &tracks)
{
    QStringList result;
    for (const SubtitleTrackInfo &track : tracks)
        result.append(track.languageCode);
    return result;
}

// Opens a subtitle file and waits until its track is in the list.
void openSubtitle(PlaybackEngine &engine, const QString &path)
{
    // The count is taken before the load starts, because the wait below looks for growth and not
    // for a fixed size. That lets a test open several files one after another. A file that yields
    // no track would make the wait fail, so such files are loaded directly instead.
    const qsizetype before = engine.availableSubtitles().size();
    engine.loadLocalSubtitleFile(QUrl::fromLocalFile(path));
    ASSERT_TRUE(EngineHarness::pumpUntil([&] { return engine.availableSubtitles().size() > before; }))
        << path.toStdString();
}

// Plays a local clip (nothing is read by the fake player) and waits until the player has it.
void playLocal(EngineHarness &h, const QString &path)
{
    // The clip need not exist on disk; its path matters because companion subtitles are looked for
    // beside it. Tests that need the playing phase must still call becomeReady() afterwards.
    h.engine->play(EngineHarness::item(QUrl::fromLocalFile(path)), 0, false);
    ASSERT_TRUE(EngineHarness::pumpUntil([&] { return h.player.hasCurrentItem(); }));
}

// ---- captions

TEST(PlaybackEngineSubtitlesTests, theCaptionFollowsTheTickPlusTheOffset)
{
    // The cue is looked up at tick plus offset, with a negative sum raised to 0. The file used has
    // cues at 0 to 0.4 and at 1 to 3, so 0.7 falls in the gap and 3.05 just after the end. With
    // offset 1.5, tick 1.0 looks at 2.5; with -0.5, tick 3.4 looks at 2.9, which is inside the cue
    // although the tick itself is past it.
    struct Case
    {
        double offset;
        double tick;
        std::optional<QString> text;
    };
    const QList<Case> cases {
        { -2.0, 1.0, QStringLiteral("Opening") }, // 1 − 2 is raised to 0
        { 0.0, 3.0, QStringLiteral("Middle") }, // the end belongs to the cue
        { 0.0, 1.0, QStringLiteral("Middle") }, // so does the start
        { 0.0, 3.05, std::nullopt },
        { 0.0, 0.7, std::nullopt },
        { 1.5, 1.0, QStringLiteral("Middle") },
        { -0.5, 3.4, QStringLiteral("Middle") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " at " << c.tick);
        // Each case gets a new engine, so a caption or an offset left by the previous case cannot
        // make this one pass.
        EngineHarness h;
        PlaybackEngine &e = h.start();
        QTemporaryDir dir;
        playLocal(h, dir.filePath(QStringLiteral("clip.mp4")));
        h.player.becomeReady(60);
        ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.phase() == PlaybackPhase::playing(); }));
        const QString file = dir.filePath(QStringLiteral("clip.en.srt"));
        writeFile(file, srt({ { 0.0, 0.4, QStringLiteral("Opening") }, { 1.0, 3.0, QStringLiteral("Middle") } }));
        openSubtitle(e, file);

        // The offset is set before the tick, so the tick is evaluated with it. The text is read
        // straight after the tick without pumping, which means the caption has to be updated
        // within the tick itself.
        e.setSubtitleOffsetSeconds(c.offset);
        h.player.tick(c.tick);
        EXPECT_EQ(e.activeSubtitleText(), c.text);
    }
}

TEST(PlaybackEngineSubtitlesTests, theCaptionIsPublishedOnlyWhenItChanges)
{
    EngineHarness h;
    PlaybackEngine &e = h.start();
    QTemporaryDir dir;
    playLocal(h, dir.filePath(QStringLiteral("clip.mp4")));
    h.player.becomeReady(60);
    const QString file = dir.filePath(QStringLiteral("clip.srt"));
    writeFile(file, oneCue(QStringLiteral("Only")));
    openSubtitle(e, file);

    QSignalSpy changes(&e, &PlaybackEngine::activeSubtitleTextChanged);
    // The cue covers 1 to 2, so two ticks come before it, three fall inside and two come after.
    // Seven ticks therefore cross only two borders, and ticks that repeat the same caption must
    // stay silent.
    for (const double t : { 0.25, 0.5, 1.25, 1.5, 1.75, 2.25, 2.5 })
        h.player.tick(t);
    // none → "Only" → none
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(e.activeSubtitleText(), std::nullopt);

    // With no track selected, a tick at 1.5 would still match the cue if the old track were
    // consulted. The spy is cleared after the deselection, so only that tick is judged.
    e.selectSubtitleTrack(std::nullopt);
    changes.clear();
    h.player.tick(1.5);
    EXPECT_EQ(changes.count(), 0);
}

// ---- selecting and cycling

TEST(PlaybackEngineSubtitlesTests, cyclingGoesThroughEveryTrackAndOff)
{
    EngineHarness h;
    PlaybackEngine &e = h.start();
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("show.en.srt")), oneCue(QStringLiteral("Hello")));
    writeFile(dir.filePath(QStringLiteral("show.fr.srt")), oneCue(QStringLiteral("Bonjour")));
    openSubtitle(e, dir.filePath(QStringLiteral("show.en.srt")));
    openSubtitle(e, dir.filePath(QStringLiteral("show.fr.srt")));
    // The ids are read back from the engine, since for opened files the test does not know them in
    // advance. Index 0 is the English file because it was opened first.
    const QString first = e.availableSubtitles()[0].id;
    const QString second = e.availableSubtitles()[1].id;
    // Opening a file makes its track active, so the French one is active here. Switching it off
    // gives the cycle a known start, from which the first step must reach the first track.
    e.selectSubtitleTrack(std::nullopt);
    ToastRecorder recorder(e);

    struct Step
    {
        std::optional<QString> activeID;
        PlayerHUDFeedback toast;
    };
    // Four steps on two tracks go once round and begin again: first, second, off, first. The toast
    // shows the language code in capitals, and the icon name changes when subtitles are off.
    const QList<Step> steps {
        { first, { QStringLiteral("captions.bubble.fill"), QStringLiteral("Subtitles: EN") } },
        { second, { QStringLiteral("captions.bubble.fill"), QStringLiteral("Subtitles: FR") } },
        { std::nullopt, { QStringLiteral("captions.bubble"), QStringLiteral("Subtitles Off") } },
        { first, { QStringLiteral("captions.bubble.fill"), QStringLiteral("Subtitles: EN") } },
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "cycle " << i + 1);
        e.cycleSubtitleTrack();
        EXPECT_EQ(e.activeSubtitleTrack() ? std::optional<QString>(e.activeSubtitleTrack()->id) : std::nullopt,
            steps[i].activeID);
        // Calling last() on an empty list is not allowed, so a missing toast has to stop the test
        // here.
        ASSERT_FALSE(recorder.toasts.isEmpty());
        EXPECT_EQ(recorder.toasts.last(), steps[i].toast);
        if (!steps[i].activeID) {
            EXPECT_EQ(e.activeSubtitleText(), std::nullopt);
        }
    }
    // Opening a file logs its activation as well. The English track is logged when opened and on
    // cycles 1 and 4, which makes 3; the French one when opened and on cycle 2, which makes 2.
    EXPECT_EQ(logCountExactly(e, QStringLiteral("Subtitle active: show.en.srt (en)")), 3);
    EXPECT_EQ(logCountExactly(e, QStringLiteral("Subtitle active: show.fr.srt (fr)")), 2);

    // A track that is not in the list starts the cycle over.
    SubtitleTrackInfo stranger = e.availableSubtitles()[1];
    // Only the id differs from the second track. If the engine recognised the copy by its other
    // fields, the next step would be off; arriving at the first track shows that the id decides.
    stranger.id = QStringLiteral("elsewhere");
    e.selectSubtitleTrack(stranger);
    e.cycleSubtitleTrack();
    ASSERT_TRUE(e.activeSubtitleTrack());
    EXPECT_EQ(e.activeSubtitleTrack()->id, first);
}

TEST(PlaybackEngineSubtitlesTests, cyclingWithoutTracksOnlySaysSo)
{
    EngineHarness h;
    PlaybackEngine &e = h.start();
    ToastRecorder recorder(e);
    // The active track is empty before and after, so its value alone would not reveal a needless
    // signal. The spy does.
    QSignalSpy activeChanges(&e, &PlaybackEngine::activeSubtitleTrackChanged);
    e.cycleSubtitleTrack();
    // The whole list is compared, so a second toast would fail the test too.
    EXPECT_EQ(recorder.toasts,
        (QList<PlayerHUDFeedback> { { QStringLiteral("captions.bubble"), QStringLiteral("No Subtitles Loaded") } }));
    EXPECT_EQ(activeChanges.count(), 0);
    EXPECT_EQ(e.activeSubtitleTrack(), std::nullopt);
}

// ---- files the user opens

TEST(PlaybackEngineSubtitlesTests, aLatinOneFileOpensAsTheActiveTrack)
{
    EngineHarness h;
    PlaybackEngine &e = h.start();
    ToastRecorder recorder(e);
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("first.srt")), oneCue(QStringLiteral("Earlier")));
    // With an earlier track already active, the later checks show that a newly opened file
    // replaces the active track and is added at the end of the list.
    openSubtitle(e, dir.filePath(QStringLiteral("first.srt")));

    // The language is taken from the part before the extension, here "fr", while the display name
    // remains the full file name.
    const QString path = dir.filePath(QStringLiteral("Film.fr.srt"));
    // "Café crème" in ISO Latin-1: not valid UTF-8.
    writeFile(path, QByteArray("1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9 cr\xE8me\n\n"));
    openSubtitle(e, path);

    ASSERT_EQ(e.availableSubtitles().size(), 2);
    const SubtitleTrackInfo &track = e.availableSubtitles().last();
    EXPECT_EQ(track.displayName, QStringLiteral("Film.fr.srt"));
    EXPECT_EQ(track.languageCode, QStringLiteral("fr"));
    EXPECT_EQ(track.source, SubtitleSourceKind::localFile);
    // The size is asserted before the index is used; a file that failed to decode could leave no
    // cue to look at.
    ASSERT_EQ(track.cues.size(), 1);
    EXPECT_EQ(track.cues[0].text, QStringLiteral("Café crème"));
    // Both files go through the same loading path, so this guards against one id being given to
    // every opened file, which would break the cycling that looks tracks up by id.
    EXPECT_NE(track.id, e.availableSubtitles().first().id);
    EXPECT_EQ(e.activeSubtitleTrack(), track);
    ASSERT_FALSE(recorder.toasts.isEmpty());
    EXPECT_EQ(recorder.toasts.last(),
        (PlayerHUDFeedback { QStringLiteral("captions.bubble.fill"), QStringLiteral("Loaded Film.fr.srt") }));
    EXPECT_EQ(logCountExactly(e, QStringLiteral("Subtitle active: Film.fr.srt (fr)")), 1);
}

TEST(PlaybackEngineSubtitlesTests, aFileThatGivesNoTrackIsReportedAndChangesNothing)
{
    // Each case names a file, a function that creates it and the exact log line expected. A file
    // that was read but held no cues is reported differently from one that could not be read, and
    // a file over the size limit belongs to the second group.
    struct Case
    {
        QString name;
        std::function<void(const QString &path)> make;
        QString log;
    };
    const QList<Case> cases {
        { QStringLiteral("notes.srt"),
            [](const QString &path) { writeFile(path, "Just some words\nwithout any timing lines.\n"); },
            QStringLiteral("No valid SRT/VTT/ASS cues found in notes.srt") },
        { QStringLiteral("huge.srt"),
            [](const QString &path) {
                // A good cue, then 30 MiB of blank lines: readable, parseable, and too big to be read.
                writeFile(path, oneCue(QStringLiteral("Big")) + QByteArray(30 * 1024 * 1024, '\n'));
            },
            QStringLiteral("Could not read subtitle file huge.srt") },
        { QStringLiteral("absent.srt"), [](const QString &) {},
            QStringLiteral("Could not read subtitle file absent.srt") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EngineHarness h;
        PlaybackEngine &e = h.start();
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("good.srt")), oneCue(QStringLiteral("Kept")));
        openSubtitle(e, dir.filePath(QStringLiteral("good.srt")));
        // A copy of the whole track, cues included, is kept so that the comparison afterwards
        // notices a change in any compared part and not merely a different id.
        const std::optional<SubtitleTrackInfo> before = e.activeSubtitleTrack();
        ToastRecorder recorder(e);

        const QString path = dir.filePath(c.name);
        c.make(path);
        e.loadLocalSubtitleFile(QUrl::fromLocalFile(path));
        // The log line is the only sign that the load has ended, since neither the list nor the
        // active track may change. Checking those earlier would pass before the file had even been
        // looked at.
        ASSERT_TRUE(EngineHarness::pumpUntil([&] { return logCountExactly(e, c.log) == 1; }));

        EXPECT_EQ(e.availableSubtitles().size(), 1);
        EXPECT_EQ(e.activeSubtitleTrack(), before);
        // The failure is only logged; the user gets no toast for it.
        EXPECT_TRUE(recorder.toasts.isEmpty());
    }
}

// ---- companion files

TEST(PlaybackEngineSubtitlesTests, companionFilesBesideALocalVideoAreLoadedAndOneIsChosen)
{
    struct Case
    {
        QString description;
        LanguagePreference language;
        QList<std::pair<QString, QByteArray>> files;
        QStringList expectedNames;
        QStringList expectedLanguages;
        std::optional<QString> expectedActive;
    };
    // The arguments are the home language, the fallback language and whether a track is chosen
    // automatically, followed by a flag that is false in all cases here. The choice tries home,
    // then fallback, then the first track.
    const LanguagePreference japanese(QStringLiteral("ja"), QStringLiteral("en"), true, false);
    const QByteArray cue = oneCue(QStringLiteral("Line"));
    QList<std::pair<QString, QByteArray>> seven;
    // The files are movie.1.srt to movie.7.srt. A number is no language, so the tracks are
    // expected as "en", which is also the fallback; the first of them therefore becomes active.
    for (int i = 1; i <= 7; ++i)
        seven.append({ QStringLiteral("movie.%1.srt").arg(i), cue });
    QList<std::pair<QString, QByteArray>> sevenWithAnEmptyOne = seven;
    // Index 1 is movie.2.srt. The limit of six counts files read and not tracks gained: files 1 to
    // 6 are read, number 2 gives nothing, and five tracks remain without movie.7.srt moving up.
    sevenWithAnEmptyOne[1].second = "no cues here\n";

    const QList<Case> cases {
        { QStringLiteral("home language"), japanese,
            { { QStringLiteral("movie.en.srt"), cue }, { QStringLiteral("movie.ja.srt"), cue } },
            { QStringLiteral("movie.en.srt"), QStringLiteral("movie.ja.srt") },
            { QStringLiteral("en"), QStringLiteral("ja") }, QStringLiteral("movie.ja.srt") },
        { QStringLiteral("fallback language"),
            LanguagePreference(QStringLiteral("ja"), QStringLiteral("fr"), true, false),
            { { QStringLiteral("movie.de.srt"), cue }, { QStringLiteral("movie.fr.srt"), cue } },
            { QStringLiteral("movie.de.srt"), QStringLiteral("movie.fr.srt") },
            { QStringLiteral("de"), QStringLiteral("fr") }, QStringLiteral("movie.fr.srt") },
        { QStringLiteral("neither: the first"), japanese,
            { { QStringLiteral("movie.de.srt"), cue }, { QStringLiteral("movie.fr.srt"), cue } },
            { QStringLiteral("movie.de.srt"), QStringLiteral("movie.fr.srt") },
            { QStringLiteral("de"), QStringLiteral("fr") }, QStringLiteral("movie.de.srt") },
        { QStringLiteral("no automatic choice"),
            LanguagePreference(QStringLiteral("ja"), QStringLiteral("en"), false, false),
            { { QStringLiteral("movie.ja.srt"), cue } }, { QStringLiteral("movie.ja.srt") }, { QStringLiteral("ja") },
            std::nullopt },
        { QStringLiteral("seven: six are read"), japanese, seven,
            { QStringLiteral("movie.1.srt"), QStringLiteral("movie.2.srt"), QStringLiteral("movie.3.srt"),
                QStringLiteral("movie.4.srt"), QStringLiteral("movie.5.srt"), QStringLiteral("movie.6.srt") },
            QStringList(6, QStringLiteral("en")), QStringLiteral("movie.1.srt") },
        { QStringLiteral("an empty one among the six is skipped, the seventh stays unread"), japanese,
            sevenWithAnEmptyOne,
            { QStringLiteral("movie.1.srt"), QStringLiteral("movie.3.srt"), QStringLiteral("movie.4.srt"),
                QStringLiteral("movie.5.srt"), QStringLiteral("movie.6.srt") },
            QStringList(5, QStringLiteral("en")), QStringLiteral("movie.1.srt") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        QTemporaryDir dir;
        // The files have to be in place before the clip is played, because the directory is
        // searched as part of starting it.
        for (const auto &[name, bytes] : c.files)
            writeFile(dir.filePath(name), bytes);
        writeFile(dir.filePath(QStringLiteral("other.en.srt")), cue); // belongs to another video
        EngineHarness h;
        h.language = c.language;
        PlaybackEngine &e = h.start();
        playLocal(h, dir.filePath(QStringLiteral("movie.mp4")));

        // There is no further wait after playLocal(), so companion tracks must already be listed,
        // and one chosen, by the time the player has its item.
        EXPECT_EQ(names(e.availableSubtitles()), c.expectedNames);
        EXPECT_EQ(languages(e.availableSubtitles()), c.expectedLanguages);
        for (const SubtitleTrackInfo &track : e.availableSubtitles())
            EXPECT_EQ(track.source, SubtitleSourceKind::localFile);
        EXPECT_EQ(e.activeSubtitleTrack() ? std::optional<QString>(e.activeSubtitleTrack()->displayName) : std::nullopt,
            c.expectedActive);
        // The number in the line counts the tracks that were added, so it is 5 and not 6 when one
        // of the files read has no cues.
        EXPECT_EQ(logCountExactly(
                      e, QStringLiteral("Auto-discovered %1 local companion subtitle(s).").arg(c.expectedNames.size())),
            1);
    }
}

TEST(PlaybackEngineSubtitlesTests, companionFilesWithoutCuesAddNothingAndSayNothing)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("movie.en.srt")), "not a subtitle\n");
    EngineHarness h;
    PlaybackEngine &e = h.start();
    playLocal(h, dir.filePath(QStringLiteral("movie.mp4")));
    EXPECT_TRUE(e.availableSubtitles().isEmpty());
    EXPECT_EQ(e.activeSubtitleTrack(), std::nullopt);
    // The lines are searched for a fragment, so a message that reports zero subtitles would be
    // caught as well.
    for (const QString &line : e.statusLog())
        EXPECT_FALSE(line.contains(QStringLiteral("Auto-discovered"))) << line.toStdString();
}

// ---- remote candidates

MediaItem remoteItem(const QList<RemoteSubtitleCandidate> &candidates, const QString &name = QStringLiteral("clip"))
{
    // The sample host skips the preflight; the fake player reads nothing.
    MediaItem item
        = EngineHarness::item(QUrl(QStringLiteral("http://samples.invalid/") + name + QStringLiteral(".mp4")));
    // The order of the candidates matters: it decides which ones fall within the download limit
    // and how the resulting tracks are ordered.
    item.subtitleURLs = candidates;
    return item;
}

// The address is derived from the id, so "c1" is fetched from /subs/c1.srt. The caller has to set
// a route with exactly that path; nothing is registered here.
RemoteSubtitleCandidate candidate(const RouteServer &server, const QString &id, const QString &language)
{
    return RemoteSubtitleCandidate { id, language, QStringLiteral("Label ") + id,
        server.url(QStringLiteral("/subs/") + id + QStringLiteral(".srt")) };
}

TEST(PlaybackEngineSubtitlesTests, aRemoteCandidateThatGivesNoTrackIsSkipped)
{
    struct Case
    {
        QString description;
        std::optional<Route> route; // none: the candidate is not an http address
    };
    // Each bad candidate has a single reason to fail. The 404 answer carries a good cue, so only
    // its status can rule it out, and the large body is the limit in line breaks plus one good
    // cue, hence just over it. The Latin-1 text is refused here although a file the user opens may
    // use that encoding.
    const QList<Case> cases {
        { QStringLiteral("status 404"), Route::withStatus(404, oneCue(QStringLiteral("Lost"))) },
        { QStringLiteral("not UTF-8"), Route::ok("1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9\n\n") },
        { QStringLiteral("no cues"), Route::ok("just text\n") },
        { QStringLiteral("over 8 MiB"),
            Route::ok(oneCue(QStringLiteral("Big")) + QByteArray(PlaybackEngine::remoteSubtitleMaxBytes, '\n')) },
        { QStringLiteral("not http"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        RouteServer server;
        QTemporaryDir dir;
        // Both candidates are "en" and the bad one stands first, so it ranks best and is the one
        // the automatic choice settles on.
        RemoteSubtitleCandidate bad = candidate(server, QStringLiteral("bad"), QStringLiteral("en"));
        if (c.route) {
            server.setRoute("GET", QStringLiteral("/subs/bad.srt"), *c.route);
        } else {
            // The local file exists and holds a good cue, so only the kind of address can be the
            // reason for leaving it out.
            writeFile(dir.filePath(QStringLiteral("bad.srt")), oneCue(QStringLiteral("Local")));
            bad.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("bad.srt")));
        }
        const RemoteSubtitleCandidate good = candidate(server, QStringLiteral("good"), QStringLiteral("en"));
        server.setRoute("GET", QStringLiteral("/subs/good.srt"), Route::ok(oneCue(QStringLiteral("Fine"))));

        EngineHarness h;
        PlaybackEngine &e = h.start();
        e.play(remoteItem({ bad, good }), 0, false);
        ASSERT_TRUE(EngineHarness::pumpUntil([&] { return !e.availableSubtitles().isEmpty(); }));

        // The wait above ends with the first track to appear. Exactly one track with the id "good"
        // shows that the bad candidate neither came first nor arrived along with it.
        ASSERT_EQ(e.availableSubtitles().size(), 1);
        const SubtitleTrackInfo &track = e.availableSubtitles().first();
        EXPECT_EQ(track.id, QStringLiteral("good"));
        EXPECT_EQ(track.languageCode, QStringLiteral("en"));
        EXPECT_EQ(track.displayName, QStringLiteral("Label good"));
        EXPECT_EQ(track.source, SubtitleSourceKind::sidecarRemote);
        ASSERT_EQ(track.cues.size(), 1);
        EXPECT_EQ(track.cues[0].text, QStringLiteral("Fine"));
        // The best candidate ("en", the first) was lost; the other one is not chosen in its place.
        EXPECT_EQ(e.activeSubtitleTrack(), std::nullopt);
        // Each request received, whether for the bad or the good candidate, must not name the
        // application in its User-Agent.
        for (const ReceivedRequest &request : server.requests())
            EXPECT_FALSE(request.header("User-Agent").contains("Quilldara"))
                << request.header("User-Agent").toStdString();
    }
}

TEST(PlaybackEngineSubtitlesTests, atMostFourCandidatesAreDownloadedAndThePreferredOneIsChosen)
{
    struct Case
    {
        QString description;
        QStringList languages; // of the candidates, in list order
        std::optional<QString> expectedActive;
    };
    // The choice is made over the full list, before the limit of four applies. With "en" in fifth
    // place the chosen candidate is never downloaded and no track becomes active; in third place
    // it is c3.
    const QList<Case> cases {
        { QStringLiteral("preferred fifth: none chosen"),
            { QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("es"), QStringLiteral("it"),
                QStringLiteral("en") },
            std::nullopt },
        { QStringLiteral("preferred third"),
            { QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("it"),
                QStringLiteral("ja") },
            QStringLiteral("c3") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        RouteServer server;
        QList<RemoteSubtitleCandidate> candidates;
        for (qsizetype i = 0; i < c.languages.size(); ++i) {
            const QString id = QStringLiteral("c%1").arg(i + 1);
            candidates.append(candidate(server, id, c.languages[i]));
            // All five routes answer properly, so a missing fifth track can only come from the
            // engine not asking for it.
            server.setRoute("GET", QStringLiteral("/subs/") + id + QStringLiteral(".srt"), Route::ok(oneCue(id)));
        }
        EngineHarness h;
        PlaybackEngine &e = h.start();
        e.play(remoteItem(candidates), 0, false);
        ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.availableSubtitles().size() == 4; }));
        // Four tracks are enough to end the wait. The extra turn gives a fifth download the chance
        // to show itself before the hits are counted.
        EngineHarness::settle();

        QStringList ids;
        for (const SubtitleTrackInfo &track : e.availableSubtitles())
            ids.append(track.id);
        // The tracks keep the order of the candidates.
        EXPECT_EQ(ids,
            (QStringList { QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"), QStringLiteral("c4") }));
        EXPECT_EQ(server.hits("GET", QStringLiteral("/subs/c5.srt")), 0);
        EXPECT_EQ(e.activeSubtitleTrack() ? std::optional<QString>(e.activeSubtitleTrack()->id) : std::nullopt,
            c.expectedActive);
    }
}

TEST(PlaybackEngineSubtitlesTests, aDownloadOfAnItemThatIsNoLongerPlayingPublishesNothing)
{
    RouteServer server;
    Route slow = Route::ok(oneCue(QStringLiteral("Old item")));
    // The delay keeps the first download open long enough for the second item to be started while
    // it is still running.
    slow.delay = 300ms;
    server.setRoute("GET", QStringLiteral("/subs/old.srt"), slow);
    server.setRoute("GET", QStringLiteral("/subs/new.srt"), Route::ok(oneCue(QStringLiteral("New item"))));

    EngineHarness h;
    PlaybackEngine &e = h.start();
    e.play(remoteItem({ candidate(server, QStringLiteral("old"), QStringLiteral("en")) }, QStringLiteral("old")), 0,
        false);
    // The request must have reached the server before the item is replaced. Otherwise the old
    // download might never have begun, and the test would prove nothing about late answers.
    ASSERT_TRUE(EngineHarness::pumpUntil([&] { return server.hits("GET", QStringLiteral("/subs/old.srt")) == 1; }));

    e.play(remoteItem({ candidate(server, QStringLiteral("new"), QStringLiteral("en")) }, QStringLiteral("new")), 0,
        false);
    ASSERT_TRUE(EngineHarness::pumpUntil([&] { return !e.availableSubtitles().isEmpty(); }));
    // A request of our own to the slow route, sent later, ends after the old one would have.
    HttpRequest probe;
    // This route has the same 300 ms delay, so once the probe is answered, the delay of the
    // earlier request has passed as well. That ties the wait to the server and not to a guessed
    // pause.
    probe.url = server.url(QStringLiteral("/subs/old.srt"));
    QCoro::Task<HttpResponse> probing = h.http.send(probe);
    runTask(std::move(probing));
    // The old answer may have arrived but not yet been handled, so the engine gets a turn to
    // publish it wrongly before the list is checked.
    EngineHarness::settle();

    ASSERT_EQ(e.availableSubtitles().size(), 1);
    EXPECT_EQ(e.availableSubtitles().first().id, QStringLiteral("new"));
    ASSERT_TRUE(e.activeSubtitleTrack());
    EXPECT_EQ(e.activeSubtitleTrack()->id, QStringLiteral("new"));
}

// ---- embedded streams of a bridged file

TEST(PlaybackEngineSubtitlesTests, embeddedStreamsInTheHomeLanguageComeFirstAndBecomeActive)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("movie.mkv"));
    MediaSpec spec;
    spec.durationSeconds = 2;
    // English is third on purpose, so that moving it to the front is visible. Of the four streams
    // only three are taken: the home language first, then the others in file order, which leaves
    // out "spa".
    const QStringList tags { QStringLiteral("fre"), QStringLiteral("ger"), QStringLiteral("eng"),
        QStringLiteral("spa") };
    for (qsizetype i = 0; i < tags.size(); ++i)
        spec.subtitles.append(
            EmbeddedSubtitleSpec { tags[i], { { 0.2, 1.5, QStringLiteral("Stream %1").arg(i + 1) } } });
    const std::optional<QString> error = writeMedia(movie, spec);
    // The message is built only when the assertion fails, and then the optional holds a value, so
    // the dereference is valid.
    ASSERT_EQ(error, std::nullopt) << error->toStdString();
    // A companion track is active before the extraction ends; the home-language stream replaces it.
    writeFile(dir.filePath(QStringLiteral("movie.fr.srt")), oneCue(QStringLiteral("Companion")));

    EngineHarness h;
    PlaybackEngine &e = h.start();
    e.play(EngineHarness::item(QUrl::fromLocalFile(movie)), 0, false);
    ASSERT_TRUE(h.waitUntil([&] { return h.player.hasCurrentItem(); }));
    ASSERT_TRUE(e.activeSubtitleTrack());
    EXPECT_EQ(e.activeSubtitleTrack()->displayName, QStringLiteral("movie.fr.srt"));
    h.player.becomeReady(2);
    // Four tracks are the companion file plus three extracted streams.
    ASSERT_TRUE(h.waitUntil([&] { return e.availableSubtitles().size() == 4; }));

    const QList<SubtitleTrackInfo> &tracks = e.availableSubtitles();
    // The number in a name is the position of the stream in the file and not in this list, so the
    // English stream remains "Track 3". The three-letter tags appear as two-letter codes: "fre" as
    // FR, "ger" as DE.
    EXPECT_EQ(names(tracks),
        (QStringList { QStringLiteral("movie.fr.srt"), QStringLiteral("Track 3 (EN)"), QStringLiteral("Track 1 (FR)"),
            QStringLiteral("Track 2 (DE)") }));
    // The first cue of each track is compared too, because a correct name could still be paired
    // with the cues of another stream. Stream texts carry the same numbers as the track names.
    QStringList firstTexts;
    for (const SubtitleTrackInfo &track : tracks.mid(1)) {
        EXPECT_EQ(track.source, SubtitleSourceKind::embedded);
        EXPECT_TRUE(track.id.startsWith(QStringLiteral("embedded-"))) << track.id.toStdString();
        // A track without cues gives an empty text, so the comparison reports it and first() is
        // not called on an empty list.
        firstTexts.append(track.cues.isEmpty() ? QString() : track.cues.first().text);
    }
    EXPECT_EQ(firstTexts,
        (QStringList { QStringLiteral("Stream 3"), QStringLiteral("Stream 1"), QStringLiteral("Stream 2") }));
    ASSERT_TRUE(e.activeSubtitleTrack());
    // Index 0 is the companion file, so this is the English stream, which has taken over from the
    // track that was active before the extraction.
    EXPECT_EQ(e.activeSubtitleTrack(), tracks[1]);
    EXPECT_EQ(logCountExactly(e, QStringLiteral("Subtitle active: Track 3 (EN) (en)")), 1);
}

} // namespace
