#include "playback/PlaybackEngine.h"
#include "streams/MemoryGuard.h"
#include "support/Clock.h"
#include "support/Errors.h"

#include <algorithm>
#include <cmath>

namespace quilldara {

namespace {

// A bridged seek stays in place only this far short of what the transcoder has produced, so the player never
// lands on a segment that is still being written.
constexpr double inPlaceEndMarginSeconds = 0.35;
constexpr int seekRestartDebounceMs = 65;

} // namespace

void PlaybackEngine::seek(double seconds, bool forcePlay)
{
    // Nothing to move (idle, failed, still loading): the resume point kept for Retry stays as it is.
    if (!m_player.hasCurrentItem())
        return;

    const double upper = std::max(m_duration, 0.0);
    const double target = std::isnan(seconds) ? 0.0 : std::max(0.0, std::min(seconds, upper));

    const PlaybackPhase::Kind kind = m_phase.kind();
    const bool keepPlaying = forcePlay || kind == PlaybackPhase::Kind::playing
        || m_player.timeControlStatus() == TimeControlStatus::playing
        || (m_isBridgeSwitching && m_wantPlayingDuringBridgeOperation)
        || (kind == PlaybackPhase::Kind::buffering && m_wantPlayingDuringBridgeOperation);
    m_wantPlayingDuringBridgeOperation = keepPlaying;

    publish(m_currentTime, target, &PlaybackEngine::currentTimeChanged);
    m_lastKnownPlaybackTime = target;
    updateActiveSubtitleText(target);

    const quint64 sequence = ++m_seekSequenceID;
    const quint64 generation = m_player.itemGeneration();
    QPointer<PlaybackEngine> self(this);
    auto completion = [self, sequence, keepPlaying, generation](bool finished) {
        if (!self)
            return;
        // A seek that finished on an item since replaced must not start the new one.
        self->completeInPlaceSeek(sequence, keepPlaying, finished && self->m_player.itemGeneration() == generation);
    };

    if (!m_bridgeSession && !m_bridgeProbeCache) {
        m_isInPlaceSeeking = true;
        m_player.seek(target, false, completion);
        return;
    }

    const double localTarget = target - m_bridgeTimeOffsetSeconds;
    if (!m_isBridgeSwitching && localTarget >= 0) {
        for (const PlayerTimeRange &range : m_player.seekableTimeRanges()) {
            if (!std::isfinite(range.start) || !std::isfinite(range.end))
                continue;
            if (range.start <= localTarget
                && localTarget <= std::max(range.start, range.end - inPlaceEndMarginSeconds)) {
                m_bridgeOperationTask.cancel();
                m_isInPlaceSeeking = true;
                m_player.seek(localTarget, false, completion);
                return;
            }
        }
    }

    int audioIndex = 0;
    if (m_activeAudioTrack)
        audioIndex = m_activeAudioTrack->streamIndex;
    else if (m_bridgeSession)
        audioIndex = m_bridgeSession->audioStreamIndex();
    restartBridgeStream(target, audioIndex, keepPlaying, seekRestartDebounceMs,
        QStringLiteral("Jumping to ") + formatSeekClock(target) + QStringLiteral("…"));
}

void PlaybackEngine::completeInPlaceSeek(quint64 sequence, bool keepPlaying, bool finished)
{
    if (sequence != m_seekSequenceID)
        return;
    m_isInPlaceSeeking = false;
    if (finished && keepPlaying) {
        m_player.play();
        m_player.setRate(m_playbackRate);
        setPhase(PlaybackPhase::playing());
    }
}

QString PlaybackEngine::formatSeekClock(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("00:00");
    // Far beyond any real position, but keeps the conversion defined.
    const auto whole = static_cast<long long>(std::min(seconds, 9.0e15));
    if (whole < 3600)
        return QString::asprintf("%02lld:%02lld", (whole % 3600) / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
}

void PlaybackEngine::restartBridgeStream(
    double position, int audioStreamIndex, bool autoPlay, int debounceMs, const QString &statusMessage)
{
    if (!m_activeStreamURL)
        return;
    // A recovery is bringing up a mirror and resumes from the position just published; a transcoder of our own
    // would hand the player a second item.
    if (m_recoveryInFlight)
        return;
    std::optional<MediaProbeInfo> probe = m_bridgeProbeCache;
    if (!probe && m_bridgeSession)
        probe = m_bridgeSession->probeInfo();

    const std::stop_token stop = m_bridgeOperationTask.restart();
    m_isBridgeSwitching = true;
    m_wantPlayingDuringBridgeOperation = autoPlay;
    publish(m_currentTime, position, &PlaybackEngine::currentTimeChanged);
    m_lastKnownPlaybackTime = position;

    runBridgeRestart(
        *m_activeStreamURL, audioStreamIndex, position, std::move(probe), autoPlay, statusMessage, debounceMs, stop);
}

QCoro::Task<> PlaybackEngine::runBridgeRestart(QUrl sourceURL, int audioStreamIndex, double position,
    std::optional<MediaProbeInfo> probe, bool /*autoPlay*/, QString statusMessage, int debounceMs, std::stop_token stop)
{
    QPointer<PlaybackEngine> self(this);
    if (debounceMs > 0) {
        // A dragged scrubber sends a burst of seeks: only the last one starts a transcoder.
        QCoro::Task<bool> debouncing = m_clock.sleepFor(std::chrono::milliseconds(debounceMs), stop);
        co_await std::move(debouncing);
    }
    if (!self || stop.stop_requested())
        co_return;

    setPhase(PlaybackPhase::buffering(statusMessage));
    m_player.pause();
    terminateBridgeSession();

    QCoro::Task<BridgeStart> starting = startBridge(sourceURL, audioStreamIndex, position, std::move(probe), stop);
    BridgeStart started = co_await std::move(starting);
    if (!self || stop.stop_requested()) {
        // Superseded by a newer seek, a recovery or a reset: whatever came back is not ours to use.
        if (started.session)
            discardBridgeSession(std::move(*started.session));
        co_return;
    }
    if (started.cancelled)
        co_return;
    if (started.failure) {
        m_isBridgeSwitching = false;
        transitionToFailure(*started.failure);
        co_return;
    }
    if (started.error) {
        m_isBridgeSwitching = false;
        appendLog(QStringLiteral("Bridge jump failed: ") + *started.error);
        showHUD(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Could not switch stream position"));
        // The old session is gone and the player holds nothing it can play: say so rather than stay "Jumping".
        transitionToFailure(containerFailure(sourceURL, *started.error));
        co_return;
    }
    std::optional<UniversalBridgeSession> &session = started.session;

    const QUrl playlistURL = session->playlistURL();
    const double startTime = session->startTimeSeconds();
    const QString badge = session->strategy().displayBadge();
    if (session->probeInfo())
        m_bridgeProbeCache = session->probeInfo();
    storeBridgeSession(std::move(*session));
    m_bridgeTimeOffsetSeconds = startTime;
    publish(m_activePipelineBadge, badge, &PlaybackEngine::activePipelineBadgeChanged);

    double forwardBuffer = m_memoryGuard.recommendedForwardBufferDuration();
    if (sourceURL.isLocalFile())
        forwardBuffer = std::min(forwardBuffer, 10.0);
    // Set from autoPlay when the restart began; a play/pause toggle made since is the later word.
    const bool playAfterwards = m_wantPlayingDuringBridgeOperation;
    handOverToPlayer(playlistURL, forwardBuffer, false, true, 0, !playAfterwards);
    if (playAfterwards)
        m_player.play();
}

void PlaybackEngine::terminateBridgeSession()
{
    if (!m_bridgeSession)
        return;
    discardBridgeSession(std::move(*m_bridgeSession));
    m_bridgeSession.reset();
}

void PlaybackEngine::storeBridgeSession(UniversalBridgeSession session)
{
    terminateBridgeSession();
    m_bridgeSession.emplace(std::move(session));
}

void PlaybackEngine::discardBridgeSession(UniversalBridgeSession session)
{
    // The task ends the transcoder and removes the folder in the background; nobody needs to wait for it.
    session.end();
}

} // namespace quilldara
