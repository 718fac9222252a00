/*
 * Sets up and ends the playback engine and keeps its published state in step with the player, the
 * settings and the display-sleep inhibitor. Setters publish a value first and then hand it to the
 * player or the store. resetPlaybackSession() ends one session and leaves the engine usable, while
 * teardown() runs once and also stops the engine-wide work. Phase changes made through setPhase()
 * also decide whether the display is kept awake.
 */
#include "playback/PlaybackEngine.h"

#include "library/SettingsStore.h"
#include "platform/DisplaySleepInhibitor.h"
#include "platform/NetworkPathMonitor.h"
#include "support/Clock.h"
#include "support/Url.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cmath>

namespace quilldara {

PlaybackEngine::PlaybackEngine(Environment environment, LanguagePreference languagePreference, QObject *parent)
    : QObject(parent)
    , m_player(environment.player)
    , m_memoryGuard(environment.memoryGuard)
    , m_torrentResolver(environment.torrentResolver)
    , m_discoveryService(environment.discoveryService)
    , m_settings(environment.settings)
    , m_clock(environment.clock)
    , m_http(environment.http)
    , m_pathMonitor(environment.pathMonitor)
    , m_sleepInhibitor(environment.sleepInhibitor)
    , m_endpoints(std::move(environment.endpoints))
    , m_picturesDirectory(std::move(environment.picturesDirectory))
    , m_homeDirectory(std::move(environment.homeDirectory))
    , m_bridgeOptions(std::move(environment.bridgeOptions))
    , m_probeOptions(std::move(environment.probeOptions))
    , m_preflightTimeout(environment.preflightTimeout)
    , m_remoteSubtitleTimeout(environment.remoteSubtitleTimeout)
    , m_languagePreference(std::move(languagePreference))
{
    // The player's events drive the engine; each handler drops events of an item it no longer observes.
    connect(&m_player, &IMediaPlayer::statusChanged, this, &PlaybackEngine::onPlayerStatusChanged);
    connect(&m_player, &IMediaPlayer::timeControlStatusChanged, this, &PlaybackEngine::onTimeControlStatusChanged);
    connect(&m_player, &IMediaPlayer::playedToEnd, this, &PlaybackEngine::onPlayedToEnd);
    connect(&m_player, &IMediaPlayer::failedToPlayToEnd, this, &PlaybackEngine::onFailedToPlayToEnd);
    connect(&m_player, &IMediaPlayer::periodicTimeTick, this, &PlaybackEngine::onPeriodicTick);

    // An absent or non-numeric entry converts to 0; the size changes only if fromRawValue()
    // accepts the number.
    const QVariant storedSize = m_settings.value(subtitleSizeKey);
    if (const std::optional<SubtitleSizePreset> size = SubtitleSizePreset::fromRawValue(storedSize.toDouble()))
        setSubtitleSize(*size);
    const QVariant storedStyle = m_settings.value(subtitleStyleKey);
    // An absent entry would read as an empty string, so it is ruled out first and the default
    // style stays.
    if (storedStyle.isValid()) {
        if (const std::optional<SubtitleAppearanceStyle> style
            = SubtitleAppearanceStyle::fromRawValue(storedStyle.toString()))
            setSubtitleStyle(*style);
    }

    m_player.setVolume(m_volume);

    startNetworkMonitor();
    startMemoryTelemetry();

    // Quitting the application ends the session too, so no transcoder outlives the program.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &PlaybackEngine::teardown);
}

PlaybackEngine::~PlaybackEngine()
{
    teardown();
}

// Reached from aboutToQuit or from the destructor, whichever comes first; the later call returns
// at the flag.
void PlaybackEngine::teardown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    // Jobs are told to stop before the bridge and the player are taken down, so none that checks
    // its token builds on what is being dismantled.
    m_loadTask.cancel();
    m_bridgeOperationTask.cancel();
    m_stallWatchdogTask.cancel();
    m_telemetryTask.cancel();
    m_subtitleExtractionTask.cancel();
    m_recoveryTask.cancel();
    m_sessionScope.cancel();
    // Their jobs then wake, find the engine gone and end, rather than sleep on.
    m_hudDismissTask.cancel();
    m_lifetimeScope.cancel();
    // By the monitor's contract its handler is not called once this returns, so no path update
    // reaches an engine that is half torn down.
    m_pathMonitor.stop();
    detachObservers();
    terminateBridgeSession();
    m_player.pause();
    m_player.clearCurrentItem();
    // The phase is not changed here, so updateDisplaySleepAssertion() does not run and the
    // inhibitor has to be released directly.
    m_sleepInhibitor.release();
}

// ---- published properties written from outside

void PlaybackEngine::setVolume(float volume)
{
    publish(m_volume, volume, &PlaybackEngine::volumeChanged);
    m_player.setVolume(m_volume);
}

void PlaybackEngine::setSubtitleOffsetSeconds(double seconds)
{
    publish(m_subtitleOffsetSeconds, seconds, &PlaybackEngine::subtitleOffsetSecondsChanged);
    // Ticks come only while playing; recomputing at the current time makes a new offset show
    // during a pause too.
    updateActiveSubtitleText(m_currentTime);
}

void PlaybackEngine::setPlaybackRate(float rate)
{
    publish(m_playbackRate, rate, &PlaybackEngine::playbackRateChanged);
    // In any other phase the rate is only remembered in m_playbackRate.
    if (m_phase.kind() == PlaybackPhase::Kind::playing)
        m_player.setRate(m_playbackRate);
}

void PlaybackEngine::setSubtitleSize(SubtitleSizePreset size)
{
    publish(m_subtitleSize, size, &PlaybackEngine::subtitleSizeChanged);
    m_settings.setValue(subtitleSizeKey, m_subtitleSize.rawValue());
}

void PlaybackEngine::setSubtitleStyle(SubtitleAppearanceStyle style)
{
    publish(m_subtitleStyle, style, &PlaybackEngine::subtitleStyleChanged);
    m_settings.setValue(subtitleStyleKey, m_subtitleStyle.rawValue());
}

void PlaybackEngine::setAutoPlayNext(bool on)
{
    publish(m_autoPlayNext, on, &PlaybackEngine::autoPlayNextChanged);
}

void PlaybackEngine::setPhase(PlaybackPhase phase)
{
    // Published first, because the sleep assertion is worked out from m_phase.
    publish(m_phase, std::move(phase), &PlaybackEngine::phaseChanged);
    updateDisplaySleepAssertion();
}

// ---- session

void PlaybackEngine::resetPlaybackSession(bool keepCurrentItem)
{
    // Unlike teardown(), this leaves telemetry, the HUD dismissal, the lifetime scope and the
    // network monitor running, since they serve the next session as well.
    m_loadTask.cancel();
    m_bridgeOperationTask.cancel();
    m_stallWatchdogTask.cancel();
    m_subtitleExtractionTask.cancel();
    m_recoveryTask.cancel();
    // The recovery was just cancelled; a flag left set would carry over into the next session.
    m_recoveryInFlight = false;
    m_sessionScope.cancel();

    // Observers go before the player is paused and unloaded, so events from the unloading are not
    // taken for events of an item still being watched.
    detachObservers();
    terminateBridgeSession();

    m_bridgeProbeCache.reset();
    m_bridgeTimeOffsetSeconds = 0;
    m_isBridgeSwitching = false;
    m_isInPlaceSeeking = false;
    m_wantPlayingDuringBridgeOperation = false;

    m_player.pause();
    // Pending seeks complete with false, but from the event loop, so their callbacks run after the
    // values below have been reset.
    m_player.clearCurrentItem();

    // Published only after the unload, so a listener that looks at the player finds it already
    // empty.
    publish(m_activeStreamURL, std::nullopt, &PlaybackEngine::activeStreamURLChanged);
    publish(m_activePipelineBadge, std::nullopt, &PlaybackEngine::activePipelineBadgeChanged);
    publish(m_currentTime, 0.0, &PlaybackEngine::currentTimeChanged);
    publish(m_duration, 0.0, &PlaybackEngine::durationChanged);
    publish(m_loopStartSeconds, std::nullopt, &PlaybackEngine::loopStartSecondsChanged);
    publish(m_loopEndSeconds, std::nullopt, &PlaybackEngine::loopEndSecondsChanged);
    publish(m_snapshotBanner, std::nullopt, &PlaybackEngine::snapshotBannerChanged);
    m_stallStart.reset();

    publish(m_availableAudioTracks, QList<AudioTrackInfo>(), &PlaybackEngine::availableAudioTracksChanged);
    publish(m_activeAudioTrack, std::nullopt, &PlaybackEngine::activeAudioTrackChanged);
    publish(m_availableSubtitles, QList<SubtitleTrackInfo>(), &PlaybackEngine::availableSubtitlesChanged);
    publish(m_activeSubtitleTrack, std::nullopt, &PlaybackEngine::activeSubtitleTrackChanged);
    publish(m_activeSubtitleText, std::nullopt, &PlaybackEngine::activeSubtitleTextChanged);

    // With keepCurrentItem the title stays published while the rest of its session is cleared. The
    // phase is left to the caller, as stop() shows.
    if (!keepCurrentItem)
        publish(m_currentItem, std::nullopt, &PlaybackEngine::currentItemChanged);
}

void PlaybackEngine::appendLog(const QString &message)
{
    const QDateTime now
        = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(m_clock.wallNow().unixSeconds())));
    // Signed links carry tokens in their query: no line shows one.
    QString line = QStringLiteral("[") + now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ")
        + url::scrubbedUrls(message);
    // Newest line first, so trimming to capacity drops the oldest from the end.
    m_statusLog.prepend(std::move(line));
    while (m_statusLog.size() > statusLogCapacity)
        m_statusLog.removeLast();
    emit statusLogChanged();
}

void PlaybackEngine::showHUD(const QString &icon, const QString &message)
{
    // Restarting cancels the previous dismissal. If "Unmuted" replaces "Muted" halfway through
    // hudDuration, the first job ends without clearing anything and the new message gets its full
    // time.
    const std::stop_token stop = m_hudDismissTask.restart();
    publish(m_hudFeedback, PlayerHUDFeedback { icon, message }, &PlaybackEngine::hudFeedbackChanged);

    QPointer<PlaybackEngine> self(this);
    Clock &clock = m_clock;
    // Everything is passed as a parameter, not captured: parameters are kept in the coroutine
    // frame, while captures would die with this closure when showHUD() returns. The clock is held
    // by reference and must outlive the sleep.
    auto dismiss = [](QPointer<PlaybackEngine> self, Clock &clock, std::stop_token stop) -> QCoro::Task<> {
        co_await clock.sleepFor(hudDuration, stop);
        // The engine may have been destroyed during the sleep, so the guarded pointer is tested
        // before any member is touched.
        if (!self || stop.stop_requested())
            co_return;
        self->publish(self->m_hudFeedback, std::nullopt, &PlaybackEngine::hudFeedbackChanged);
    };
    dismiss(self, clock, stop);
}

void PlaybackEngine::updateDisplaySleepAssertion()
{
    // Only the playing phase holds the display awake; every other phase lets it go. The
    // isInhibited() checks keep repeated phase changes from asking twice.
    if (m_phase.kind() == PlaybackPhase::Kind::playing) {
        if (!m_sleepInhibitor.isInhibited())
            m_sleepInhibitor.inhibit(QStringLiteral("Quilldara active video playback"));
    } else if (m_sleepInhibitor.isInhibited()) {
        m_sleepInhibitor.release();
    }
}

void PlaybackEngine::stop()
{
    // The reset leaves the phase alone, so setPhase() must follow; it also releases the display.
    // Listeners to the phase change then find the session already cleared.
    resetPlaybackSession(false);
    setPhase(PlaybackPhase::idle());
    appendLog(QStringLiteral("Playback stopped and buffers released."));
}

void PlaybackEngine::toggleMute()
{
    // Muting leaves m_volume untouched, so unmuting returns to the same level.
    publish(m_isMuted, !m_isMuted, &PlaybackEngine::isMutedChanged);
    m_player.setMuted(m_isMuted);
    if (m_isMuted)
        showHUD(QStringLiteral("speaker.slash.fill"), QStringLiteral("Muted"));
    else
        showHUD(QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Unmuted"));
}

} // namespace quilldara
