/*
 * Turns the player's events into the engine's phase, position and recovery. attachObservers()
 * records which item is watched, and item events carrying another generation are dropped, so a
 * replaced item cannot disturb its successor. A ready item goes through handleItemReady(), which
 * finishes the resume seek before it announces playing or paused; after that, ticks drive the
 * position, progress reports, the A-B loop and subtitles. While m_isBridgeSwitching is set, ticks,
 * time-control changes and the end of the stream are ignored.
 */
#include "playback/PlaybackEngine.h"
#include "support/Clock.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <cmath>
#include <memory>

namespace quilldara {

// The resume position and pause wish are stored because they are needed later, when the item
// reports ready.
void PlaybackEngine::attachObservers(quint64 generation, double resumeAt, bool pauseAfterSeek)
{
    m_observing = true;
    m_observedGeneration = generation;
    m_observedResumeAt = resumeAt;
    m_observedPauseAfterSeek = pauseAfterSeek;
}

void PlaybackEngine::detachObservers()
{
    m_observing = false;
}

void PlaybackEngine::onPlayerStatusChanged(quint64 generation, PlayerItemStatus)
{
    if (!isObserved(generation))
        return;
    // The status is read now: the one that triggered the event may have been superseded.
    switch (m_player.status()) {
    case PlayerItemStatus::readyToPlay:
        handleItemReady(generation, m_observedResumeAt, m_observedPauseAfterSeek);
        break;
    case PlayerItemStatus::failed: {
        const QString error = m_player.errorMessage();
        startObserverRecovery(QStringLiteral("Stream error"),
            PlaybackFailure(QStringLiteral("Playback Failed"),
                error.isEmpty() ? QStringLiteral("Media decoder could not load this stream.") : error,
                QStringLiteral("Retry playback or switch to another source."), true, true));
        break;
    }
    case PlayerItemStatus::unknown:
        break;
    }
}

// Runs unawaited from the status event. `resumeAt` is in the player's own time, which is why a new
// bridged load passes 0.
QCoro::Task<> PlaybackEngine::handleItemReady(quint64 generation, double resumeAt, bool pauseAfterSeek)
{
    QPointer<PlaybackEngine> self(this);
    if (const std::optional<double> itemDuration = m_player.duration();
        itemDuration && std::isfinite(*itemDuration) && *itemDuration > 0) {
        // Without a bridge the item's duration is the whole length. With one it fills in only a
        // missing value and adds the offset: 3000 seconds begun at 600 give 3600.
        if (!m_bridgeSession)
            publish(m_duration, *itemDuration, &PlaybackEngine::durationChanged);
        else if (m_duration <= 0)
            publish(m_duration, *itemDuration + m_bridgeTimeOffsetSeconds, &PlaybackEngine::durationChanged);
    }

    // A resume point within the first second is not worth a seek.
    if (resumeAt > 1.0) {
        QCoro::Task<bool> seeking = seekPlayerAndWait(resumeAt, false);
        co_await std::move(seeking);
        // The item may have been replaced while the seek ran.
        if (!self || !isObserved(generation))
            co_return;
    }

    // Cleared only now, when the item is ready and any resume seek has returned; a superseded item
    // leaves above without touching this state.
    m_retryAttempt = 0;
    m_stallStart.reset();
    m_isBridgeSwitching = false;

    if (!m_bridgeSession)
        loadNativeAudioTracks();
    if (m_player.hasCurrentItem())
        applyHomeLanguagePreferences();

    if (pauseAfterSeek) {
        m_wantPlayingDuringBridgeOperation = false;
        m_player.pause();
        setPhase(PlaybackPhase::paused());
    } else {
        m_wantPlayingDuringBridgeOperation = true;
        m_player.play();
        m_player.setRate(m_playbackRate);
        setPhase(PlaybackPhase::playing());
    }
    appendLog(QStringLiteral("Stream ready (") + QString::number(static_cast<qint64>(std::trunc(m_duration)))
        + QStringLiteral("s)."));
}

// Makes the player's callback awaitable. The promise is shared because it must outlive this call's
// setup and QPromise itself cannot be copied into the callback.
QCoro::Task<bool> PlaybackEngine::seekPlayerAndWait(double seconds, bool exact)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    m_player.seek(seconds, exact, [promise](bool finished) {
        promise->addResult(finished);
        promise->finish();
    });
    const bool finished = co_await future;
    co_return finished;
}

void PlaybackEngine::onTimeControlStatusChanged()
{
    if (!m_observing || m_isBridgeSwitching)
        return;
    const PlaybackPhase::Kind kind = m_phase.kind();
    switch (m_player.timeControlStatus()) {
    case TimeControlStatus::paused:
        // Only a playing phase becomes paused, so a failure or a probing message is not
        // overwritten, nor does a seek flicker as a pause.
        if (kind == PlaybackPhase::Kind::playing && !m_isInPlaceSeeking)
            setPhase(PlaybackPhase::paused());
        break;
    case TimeControlStatus::waitingToPlayAtSpecifiedRate:
        // Keeps the moment the wait began; repeated waiting events do not restart the measurement.
        if (!m_stallStart)
            m_stallStart = m_clock.monotonicNow();
        if (kind == PlaybackPhase::Kind::playing && !m_isInPlaceSeeking)
            setPhase(PlaybackPhase::buffering(QStringLiteral("Buffering stream…")));
        break;
    case TimeControlStatus::playing:
        m_stallStart.reset();
        if (kind != PlaybackPhase::Kind::playing)
            setPhase(PlaybackPhase::playing());
        break;
    }
}

void PlaybackEngine::onPlayedToEnd(quint64 generation)
{
    if (!isObserved(generation) || m_isBridgeSwitching)
        return;
    // Without auto-play or a next entry, the end of the stream simply shows as paused.
    if (m_autoPlayNext && hasNextInQueue()) {
        appendLog(QStringLiteral("Finished current track — auto-advancing Up Next queue."));
        playNextInQueue();
        return;
    }
    setPhase(PlaybackPhase::paused());
}

void PlaybackEngine::onFailedToPlayToEnd(quint64 generation, const QString &message)
{
    if (!isObserved(generation))
        return;
    startObserverRecovery(QStringLiteral("Connection dropped"),
        PlaybackFailure(QStringLiteral("Stream Interrupted"),
            message.isEmpty() ? QStringLiteral("Connection dropped mid-stream.") : message,
            QStringLiteral("Tap Retry to resume from your last position."), true, true));
}

void PlaybackEngine::onPeriodicTick(quint64 generation, double seconds)
{
    if (!isObserved(generation) || m_isBridgeSwitching)
        return;
    // Checked before the offset is added, since a bad value would otherwise reach the position and
    // the resume point.
    if (!std::isfinite(seconds) || seconds < 0)
        return;
    double t = seconds + m_bridgeTimeOffsetSeconds;
    // Caps the position at a known duration: 3000.4 plus an offset of 600 is shown as 3600 when
    // that is the length.
    if (m_duration > 0)
        t = std::min(t, m_duration);
    publish(m_currentTime, t, &PlaybackEngine::currentTimeChanged);
    // Early ticks of a new item must not replace the remembered resume point with a value near 0.
    if (t > 0.5) {
        m_lastKnownPlaybackTime = t;
        // Reports in seconds divisible by 5. Ticks at 10.2 and 10.7 both qualify, so the callback
        // may run more than once per second.
        if (m_currentItem && static_cast<qint64>(std::trunc(t)) % 5 == 0 && m_onProgressUpdate)
            m_onProgressUpdate(*m_currentItem, t, m_duration);
    }
    // Needs both points; with only A set, playback runs on.
    if (m_loopStartSeconds && m_loopEndSeconds && t >= *m_loopEndSeconds)
        seek(*m_loopStartSeconds, false);
    updateActiveSubtitleText(t);
}

} // namespace quilldara
