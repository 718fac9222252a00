#include "playback/PlaybackEngine.h"
#include "support/Clock.h"
#include "support/Url.h"

#include <algorithm>
#include <cmath>

namespace quilldara {

namespace {

PlaybackFailure stallFailure()
{
    return PlaybackFailure(QStringLiteral("Stream Stalled"),
        QStringLiteral("The remote server stopped sending media data."),
        QStringLiteral("Check your connection or retry playback."), true, true);
}

} // namespace

QCoro::Task<> PlaybackEngine::handleRecoverableInterruption(
    QString reason, PlaybackFailure fallbackFailure, std::stop_token trigger)
{
    QPointer<PlaybackEngine> self(this);
    if (trigger.stop_requested())
        co_return;

    // One recovery at a time. A recovery begun inside the running one (a failed preflight of the mirror it streams)
    // carries on with its token; any other supersedes it.
    std::stop_token stop = trigger;
    if (trigger != m_recoveryTask.token()) {
        const bool supersedesRunning = m_recoveryInFlight;
        stop = m_recoveryTask.restart();
        m_recoveryInFlight = true;
        // A pending bridge restart would replace the player item of the mirror this recovery streams.
        m_bridgeOperationTask.cancel();
        if (supersedesRunning) {
            // The running one had not yet handed its mirror to the player, so this event still concerns the item
            // it replaces: stream that mirror rather than skip it.
            QCoro::Task<> streaming = startStreamingCurrentCandidate(m_lastKnownPlaybackTime, stop);
            co_await std::move(streaming);
            co_return;
        }
    }

    if (m_currentCandidateIndex + 1 < m_candidateURLs.size()) {
        ++m_currentCandidateIndex;
        appendLog(QStringLiteral("Mirror failover -> candidate #") + QString::number(m_currentCandidateIndex + 1));
        setPhase(PlaybackPhase::reconnecting(1, maxRetryAttempts, QStringLiteral("Switching mirror")));
        QCoro::Task<> streaming = startStreamingCurrentCandidate(m_lastKnownPlaybackTime, stop);
        co_await std::move(streaming);
        co_return;
    }

    if (fallbackFailure.canRetry && m_retryAttempt < maxRetryAttempts) {
        const double delay = std::min(1.5 * std::pow(2.0, m_retryAttempt), 12.0);
        ++m_retryAttempt;
        setPhase(PlaybackPhase::reconnecting(m_retryAttempt, maxRetryAttempts, reason));
        appendLog(QStringLiteral("Retry ") + QString::number(m_retryAttempt) + QStringLiteral("/")
            + QString::number(maxRetryAttempts) + QStringLiteral(" in ") + QString::asprintf("%.1f", delay)
            + QStringLiteral("s (") + reason + QStringLiteral(")"));
        QCoro::Task<bool> sleeping = m_clock.sleepFor(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(delay)), stop);
        co_await std::move(sleeping);
        if (!self || stop.stop_requested())
            co_return;
        QCoro::Task<> streaming = startStreamingCurrentCandidate(m_lastKnownPlaybackTime, stop);
        co_await std::move(streaming);
        co_return;
    }

    m_recoveryInFlight = false;
    transitionToFailure(fallbackFailure);
}

void PlaybackEngine::startObserverRecovery(const QString &reason, const PlaybackFailure &fallbackFailure)
{
    // Player events have no job of their own: the recovery belongs to the session it was started in.
    handleRecoverableInterruption(reason, fallbackFailure, m_sessionScope.token());
}

void PlaybackEngine::transitionToFailure(const PlaybackFailure &failure)
{
    resetPlaybackSession(true);
    // Messages built from the player's or the network's errors can quote a signed link.
    const PlaybackFailure shown(failure.title, url::scrubbedUrls(failure.message), failure.recoverySuggestion,
        failure.isNetworkRelated, failure.canRetry);
    setPhase(PlaybackPhase::failed(shown));
    appendLog(QStringLiteral("ERROR: ") + shown.title + QStringLiteral(" — ") + shown.message);
}

void PlaybackEngine::startStallWatchdog()
{
    const std::stop_token stop = m_stallWatchdogTask.restart();
    runStallWatchdog(stop);
}

QCoro::Task<> PlaybackEngine::runStallWatchdog(std::stop_token stop)
{
    QPointer<PlaybackEngine> self(this);
    Clock &clock = m_clock;
    while (!stop.stop_requested()) {
        QCoro::Task<bool> sleeping = clock.sleepFor(stallWatchdogTick, stop);
        co_await std::move(sleeping);
        if (!self || stop.stop_requested())
            co_return;
        if (m_stallStart
            && std::chrono::duration<double>(m_clock.monotonicNow() - *m_stallStart).count() > stallThresholdSeconds
            && m_player.timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate) {
            m_stallStart.reset();
            QCoro::Task<> recovering
                = handleRecoverableInterruption(QStringLiteral("Stream stalled"), stallFailure(), stop);
            co_await std::move(recovering);
            if (!self)
                co_return;
        }
    }
}

} // namespace quilldara
