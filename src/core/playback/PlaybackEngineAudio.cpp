/*
 * Lists the player's audio options as tracks, switches between tracks, and applies the language
 * preference to the player's subtitle options. A switch takes one of two routes, chosen by the
 * track's source: an embedded bridge track restarts the bridge stream at the current position,
 * while any other track is selected inside the current player item. Work on the player item runs
 * in unkept coroutines that suspend first, then check that the engine still exists and the item
 * generation still matches before touching anything. For those in-item tracks, streamIndex is a
 * position in the player's option list, so listing and switching must both read it that way.
 */
#include "playback/PlaybackEngine.h"
#include "support/Clock.h"
#include "support/Text.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quilldara {

namespace {

const QString audioIcon = QStringLiteral("speaker.wave.2.fill");

// Truncates toward zero for log lines: 83.9 gives 83. NaN and infinities become 0, and the clamp
// comes before the cast because converting a double outside the range of qint64 is undefined.
qint64 wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    return static_cast<qint64>(std::trunc(std::clamp(seconds, -9.0e15, 9.0e15)));
}

// A tag as the container gives it to the one canonical form; an untagged option is "und".
QString optionLanguageCode(const QString &tag)
{
    const QString trimmed = text::trimmed(tag);
    return trimmed.isEmpty() ? QStringLiteral("und") : LanguagePreference::normalizeLanguageCode(trimmed);
}

// The language's name, or "Audio <n>" when the code names no language the locale data knows.
QString madeTrackName(const QString &code, int position)
{
    // The position is zero-based, so the first track reads "Audio 1".
    const QString numbered = QStringLiteral("Audio ") + QString::number(qint64(position) + 1);
    if (code == QLatin1String("und"))
        return numbered;
    // QLocale falls back to the C locale for a name it does not recognise, so C here means an
    // unknown language and the numbered name is used.
    const QLocale::Language language = QLocale(code).language();
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return numbered;
    QString name = QLocale::languageToString(language);
    if (name.isEmpty())
        return numbered;
    name[0] = name[0].toUpper();
    return name;
}

} // namespace

void PlaybackEngine::loadNativeAudioTracks()
{
    // mpv gives every item with audio its audible options; an item without any has no audio to list.
    const QList<MediaSelectionOption> options = m_player.audibleOptions();
    // Leaves the published list and active track as they were and emits nothing.
    if (options.isEmpty())
        return;

    QList<AudioTrackInfo> tracks;
    tracks.reserve(options.size());
    for (int j = 0; j < options.size(); ++j) {
        const MediaSelectionOption &option = options.at(j);
        const QString code = optionLanguageCode(option.languageTag);
        QString name = text::trimmed(option.displayName);
        if (name.isEmpty())
            name = madeTrackName(code, j);
        // The position in the id keeps two tracks of one language apart: "avf-audio-0-en" and
        // "avf-audio-1-en". Channels and layout are fixed values here, not read from the option.
        tracks.append(AudioTrackInfo {
            .id = QStringLiteral("avf-audio-") + QString::number(j) + QStringLiteral("-") + code,
            .streamIndex = j,
            .languageCode = code,
            .displayName = name,
            .codec = std::nullopt,
            .channels = 2,
            .channelLayout = QStringLiteral("Stereo"),
            .source = AudioTrackSourceKind::avFoundation,
            .isDefault = option.isDefault,
        });
    }

    // The player's own selection wins, then the first default track, then the first track. The
    // selection is matched against each option's index, which need not equal its list position:
    // with indexes 3 and 5 and 5 selected, active becomes 1.
    qsizetype active = -1;
    if (const std::optional<int> selected = m_player.selectedAudibleOption()) {
        for (qsizetype j = 0; j < options.size() && active < 0; ++j) {
            if (options.at(j).index == *selected)
                active = j;
        }
    }
    for (qsizetype j = 0; j < tracks.size() && active < 0; ++j) {
        if (tracks.at(j).isDefault)
            active = j;
    }
    if (active < 0)
        active = 0;

    // Copied before the list is moved away. The list is published first, so a listener to the
    // active track's change already finds that track in it.
    const AudioTrackInfo activeTrack = tracks.at(active);
    publish(m_availableAudioTracks, std::move(tracks), &PlaybackEngine::availableAudioTracksChanged);
    publish(m_activeAudioTrack, activeTrack, &PlaybackEngine::activeAudioTrackChanged);
}

void PlaybackEngine::selectAudioTrack(const AudioTrackInfo &track)
{
    // Choosing the track already active only shows the toast, which spares a needless bridge
    // restart or reselection.
    if (m_activeAudioTrack && m_activeAudioTrack->id == track.id) {
        showHUD(audioIcon, QStringLiteral("Audio: ") + track.menuLabel());
        return;
    }
    // Takes the later of the two clocks: a current time of 0 with a last known time of 754 resumes
    // at 754.
    const double position = std::max(m_currentTime, m_lastKnownPlaybackTime);

    if (track.source == AudioTrackSourceKind::embeddedBridge) {
        publish(m_activeAudioTrack, track, &PlaybackEngine::activeAudioTrackChanged);
        publish(m_currentTime, position, &PlaybackEngine::currentTimeChanged);
        m_lastKnownPlaybackTime = position;
        showHUD(audioIcon, QStringLiteral("Audio: ") + track.menuLabel());
        appendLog(QStringLiteral("Switching embedded audio track to #") + QString::number(track.streamIndex)
            + QStringLiteral(" (") + track.menuLabel() + QStringLiteral(") at ")
            + QString::number(wholeSeconds(position)) + QStringLiteral("s"));
        // Asks for playback with no debounce, so the switch also resumes a paused stream.
        restartBridgeStream(position, track.streamIndex, true, 0,
            QStringLiteral("Switching audio to ") + track.displayName + QStringLiteral("…"));
        return;
    }

    if (!m_player.hasCurrentItem())
        return;

    // Not kept: two switches in quick succession each run to their end. The item is named by its generation, so a
    // switch never lands on an item that replaced it meanwhile.
    auto switchTrack = [](QPointer<PlaybackEngine> self, Clock &clock, quint64 generation, AudioTrackInfo track,
                           double position) -> QCoro::Task<> {
        QCoro::Task<bool> yielding = clock.sleepFor(std::chrono::nanoseconds::zero(), std::stop_token());
        co_await std::move(yielding);
        // The engine may have been destroyed during the suspension, so this check must precede
        // every use of self.
        if (!self)
            co_return;
        IMediaPlayer &player = self->m_player;
        if (!player.hasCurrentItem() || player.itemGeneration() != generation)
            co_return;
        // The options are read afresh, and the track's list position is translated into the
        // player's own index. A position outside the list ends the switch with nothing published.
        const QList<MediaSelectionOption> options = player.audibleOptions();
        if (track.streamIndex < 0 || track.streamIndex >= options.size())
            co_return;
        player.selectAudibleOption(options.at(track.streamIndex).index);

        self->publish(self->m_activeAudioTrack, track, &PlaybackEngine::activeAudioTrackChanged);
        // A switch starts playback even from pause, and the chosen rate is applied again after
        // play().
        self->m_wantPlayingDuringBridgeOperation = true;
        player.play();
        player.setRate(self->m_playbackRate);
        self->setPhase(PlaybackPhase::playing());
        self->appendLog(QStringLiteral("Audio track switched to ") + track.menuLabel() + QStringLiteral(" at ")
            + QString::number(wholeSeconds(position)) + QStringLiteral("s"));
        self->showHUD(audioIcon, QStringLiteral("Audio: ") + track.menuLabel());
    };
    // The coroutine goes on after its task object is dropped. The lambda captures nothing because
    // it is gone by then; what the coroutine needs is passed as parameters, which live in its own
    // frame.
    switchTrack(QPointer<PlaybackEngine>(this), m_clock, m_player.itemGeneration(), track, position);
}

void PlaybackEngine::cycleAudioTrack()
{
    if (m_availableAudioTracks.size() < 2) {
        if (m_activeAudioTrack)
            showHUD(audioIcon, QStringLiteral("Audio: ") + m_activeAudioTrack->menuLabel());
        else
            showHUD(QStringLiteral("speaker.wave.2"), QStringLiteral("Single Audio Track"));
        return;
    }
    // Wraps at the end: with three tracks and the last active, (2 + 1) % 3 gives 0. With no active
    // track, or one missing from the list, the first is taken.
    qsizetype next = 0;
    if (m_activeAudioTrack) {
        const auto found = std::find_if(m_availableAudioTracks.cbegin(), m_availableAudioTracks.cend(),
            [&](const AudioTrackInfo &track) { return track.id == m_activeAudioTrack->id; });
        if (found != m_availableAudioTracks.cend())
            next = (std::distance(m_availableAudioTracks.cbegin(), found) + 1) % m_availableAudioTracks.size();
    }
    // A copy: selecting publishes, and a list replaced meanwhile must not pull the argument away.
    const AudioTrackInfo track = m_availableAudioTracks.at(next);
    selectAudioTrack(track);
}

void PlaybackEngine::updateLanguagePreference(const LanguagePreference &preference)
{
    // Stored before applying, since the codes are taken from the member. The audio track now
    // playing is not changed; only subtitle options are.
    m_languagePreference = preference;
    applyHomeLanguagePreferences();
}

void PlaybackEngine::applyHomeLanguagePreferences()
{
    if (!m_player.hasCurrentItem())
        return;

    // The codes are taken now; whether to select at all is read when the job runs.
    auto apply = [](QPointer<PlaybackEngine> self, Clock &clock, quint64 generation, QString home,
                     QString fallback) -> QCoro::Task<> {
        QCoro::Task<bool> yielding = clock.sleepFor(std::chrono::nanoseconds::zero(), std::stop_token());
        co_await std::move(yielding);
        if (!self)
            co_return;
        IMediaPlayer &player = self->m_player;
        if (!player.hasCurrentItem() || player.itemGeneration() != generation)
            co_return;
        // No subtitle options: the item has nothing to select or turn off.
        const QList<MediaSelectionOption> options = player.legibleOptions();
        if (options.isEmpty())
            co_return;

        // With automatic selection off, any subtitle option the player has selected is turned off.
        if (!self->m_languagePreference.autoSelectSubtitles) {
            player.selectLegibleOption(std::nullopt);
            co_return;
        }
        // The preference's codes were normalised when it was made: they are compared as they stand.
        for (const QString &wanted : { home, fallback }) {
            // Languages form the outer loop, so home beats fallback whatever the option order:
            // with home "de", fallback "en" and options en, de, the second is selected. If neither
            // matches, the player's selection stays as it was.
            for (const MediaSelectionOption &option : options) {
                const QString tag = text::trimmed(option.languageTag);
                // An untagged option is skipped, not treated as "und" as in the audio list.
                if (tag.isEmpty())
                    continue;
                if (LanguagePreference::normalizeLanguageCode(tag) == wanted) {
                    player.selectLegibleOption(option.index);
                    co_return;
                }
            }
        }
    };
    apply(QPointer<PlaybackEngine>(this), m_clock, m_player.itemGeneration(), m_languagePreference.homeLanguageCode,
        m_languagePreference.fallbackLanguageCode);
}

} // namespace quilldara
