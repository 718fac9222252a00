#include "platform/NetworkPathMonitor.h"
#include "playback/PlaybackEngine.h"
#include "streams/MemoryGuard.h"
#include "support/Clock.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace quilldara {

namespace {

constexpr std::chrono::seconds telemetryInterval { 10 };
constexpr double maximumCacheBudgetMB = 2048;
// Smaller moves are noise and would only make the sidebar card redraw.
constexpr double residentChangeMB = 2;
constexpr double cacheChangeMB = 1;

bool differsEnoughToShow(const MemoryTelemetry &sample, const MemoryTelemetry &shown)
{
    return std::abs(sample.residentMB - shown.residentMB) >= residentChangeMB
        || std::abs(sample.cacheDiskMB - shown.cacheDiskMB) >= cacheChangeMB
        || sample.cacheBudgetMB != shown.cacheBudgetMB || sample.pressureLevel != shown.pressureLevel;
}

} // namespace

// ---- network path

void PlaybackEngine::startNetworkMonitor()
{
    QPointer<PlaybackEngine> self(this);
    PlaybackEngine *receiver = this;
    // Runs on the monitor's thread. The engine stops the monitor before it goes, so the receiver is alive here;
    // the queued call is dropped if the engine is destroyed before it is delivered.
    m_pathMonitor.start([self, receiver](NetworkQuality quality) {
        QMetaObject::invokeMethod(
            receiver,
            [self, quality] {
                if (self)
                    self->handleNetworkQuality(quality);
            },
            Qt::QueuedConnection);
    });
}

void PlaybackEngine::handleNetworkQuality(NetworkQuality quality)
{
    const NetworkQuality previous = m_networkQuality;
    publish(m_networkQuality, quality, &PlaybackEngine::networkQualityChanged);
    if (previous != NetworkQuality::offline || quality == NetworkQuality::offline)
        return;
    // Only a hint: the user decides when to retry.
    const std::optional<PlaybackFailure> failure = m_phase.failure();
    if (failure && failure->isNetworkRelated)
        appendLog(QStringLiteral("Network restored — ready to resume."));
}

// ---- memory pressure and the telemetry loop

void PlaybackEngine::startMemoryTelemetry()
{
    QPointer<PlaybackEngine> self(this);
    MemoryGuard *guard = &m_memoryGuard;
    // The guard keeps this handler for its whole life, which may be longer than the engine's; it calls it only
    // while it exists itself, so it can take the hop to the main thread.
    m_memoryGuard.startMonitoring([self, guard](MemoryPressureLevel level) {
        QMetaObject::invokeMethod(
            guard,
            [self, level] {
                if (self)
                    self->handleMemoryPressure(level);
            },
            Qt::QueuedConnection);
    });

    const std::stop_token stop = m_telemetryTask.restart();
    runTelemetryLoop(stop);
}

QCoro::Task<> PlaybackEngine::handleMemoryPressure(MemoryPressureLevel level)
{
    // By now the guard has taken the level and trimmed or purged the cache.
    const double buffer = m_memoryGuard.recommendedForwardBufferDuration();
    if (m_player.hasCurrentItem())
        m_player.setPreferredForwardBufferDuration(buffer);
    appendLog(QStringLiteral("MemoryGuard pressure: ") + level.rawValue() + QStringLiteral(" (buffer capped to ")
        + QString::number(static_cast<qint64>(std::trunc(buffer))) + QStringLiteral("s)"));
    co_return;
}

QCoro::Task<> PlaybackEngine::runTelemetryLoop(std::stop_token stop)
{
    QPointer<PlaybackEngine> self(this);
    while (self && !stop.stop_requested()) {
        QCoro::Task<MemoryTelemetry> sampling = m_memoryGuard.telemetrySnapshot();
        const MemoryTelemetry sample = co_await std::move(sampling);
        if (!self || stop.stop_requested())
            co_return;
        if (differsEnoughToShow(sample, m_memoryTelemetry))
            publish(m_memoryTelemetry, sample, &PlaybackEngine::memoryTelemetryChanged);
        // A cancelled sleep falls through to the check at the top.
        QCoro::Task<bool> sleeping = m_clock.sleepFor(telemetryInterval, stop);
        co_await std::move(sleeping);
    }
}

// ---- cache commands

void PlaybackEngine::updateCacheBudget(double megabytes)
{
    // The guard raises it to its own minimum.
    const double capped = std::min(megabytes, maximumCacheBudgetMB);
    applyCacheBudget(capped);
}

QCoro::Task<> PlaybackEngine::applyCacheBudget(double megabytes)
{
    QPointer<PlaybackEngine> self(this);
    QCoro::Task<> updating = m_memoryGuard.updateBudget(megabytes);
    co_await std::move(updating);
    if (!self)
        co_return;
    QCoro::Task<MemoryTelemetry> sampling = m_memoryGuard.telemetrySnapshot();
    const MemoryTelemetry snapshot = co_await std::move(sampling);
    if (!self)
        co_return;
    // The user changed it: shown at once, whatever the loop's thresholds say.
    publish(m_memoryTelemetry, snapshot, &PlaybackEngine::memoryTelemetryChanged);
}

void PlaybackEngine::purgeCacheNow()
{
    purgeCache();
}

QCoro::Task<> PlaybackEngine::purgeCache()
{
    QPointer<PlaybackEngine> self(this);
    QCoro::Task<int> purging = m_memoryGuard.purgeAllCache();
    const int removed = co_await std::move(purging);
    if (!self)
        co_return;
    QCoro::Task<MemoryTelemetry> sampling = m_memoryGuard.telemetrySnapshot();
    const MemoryTelemetry snapshot = co_await std::move(sampling);
    if (!self)
        co_return;
    publish(m_memoryTelemetry, snapshot, &PlaybackEngine::memoryTelemetryChanged);
    appendLog(QStringLiteral("Purged ") + QString::number(removed) + QStringLiteral(" cached stream file(s)."));
}

} // namespace quilldara
