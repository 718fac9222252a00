#pragma once

#include "discovery/SourceDiscoveryService.h"
#include "model/LanguagePreference.h"
#include "model/MediaItem.h"
#include "platform/MemoryPressureSource.h"
#include "platform/QSettingsStore.h"
#include "playback/PlaybackEngine.h"
#include "streams/MemoryGuard.h"
#include "streams/TorrentResolver.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/FakePlayer.h"
#include "support/FakeSleepInhibitor.h"
#include "support/HttpClient.h"
#include "support/TempSettings.h"
#include "support/VirtualClock.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace quilldara::test {

// A memory-pressure source the test fires by hand.
class ManualPressureSource : public MemoryPressureSource
{
public:
    explicit ManualPressureSource(Handler *slot)
        : m_slot(slot)
    {
    }
    void start(Handler onChange) override { *m_slot = std::move(onChange); }
    void stop() override { *m_slot = nullptr; }

private:
    Handler *m_slot;
};

// One engine on a FakePlayer and virtual time, with real services around it: a temporary settings file, a memory
// guard on a temporary cache folder, a torrent resolver and a discovery service whose hosts all point at
// 127.0.0.1, a scripted network path and sleep inhibitor.
//
// Construct, adjust the public members (language, endpoints, options) if needed, then call start().
class EngineHarness
{
public:
    EngineHarness()
    {
        // Nothing a test does may reach beyond this machine: every host is a closed loopback port.
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        endpoints.aniListGraphQL = endpoints.jikanAPI = endpoints.iTunesSearch = endpoints.imdbSuggestions = nowhere;
        endpoints.tvMazeAPI = endpoints.internetArchive = endpoints.torrentClient = nowhere;
        endpoints.sampleVideoHost = QUrl(QStringLiteral("http://samples.invalid"));
        endpoints.sampleVideoSecondHost = QUrl(QStringLiteral("http://samples2.invalid"));
        settings = settingsFile.open();
    }

    ~EngineHarness()
    {
        engine.reset();
        // Let bridge sessions and jobs that ended with the engine finish.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Builds the engine (and the services that need the final endpoints).
    PlaybackEngine &start()
    {
        MemoryGuard::Environment guardEnvironment;
        guardEnvironment.pressureSource = std::make_unique<ManualPressureSource>(&pressureHandler);
        guardEnvironment.residentMemoryBytes = [this] { return std::optional<quint64>(residentBytes); };
        Clock &engineClock = clockOverride ? *clockOverride : static_cast<Clock &>(clock);
        memoryGuard = std::make_unique<MemoryGuard>(
            QUrl::fromLocalFile(cacheDir.path()), cacheBudgetMB, engineClock, std::move(guardEnvironment));
        torrentResolver = std::make_unique<TorrentResolver>(
            http, endpoints, torrentDownloadTimeout, std::chrono::milliseconds(300));
        discovery = std::make_unique<SourceDiscoveryService>(http, endpoints, engineClock);
        engine = std::make_unique<PlaybackEngine>(
            PlaybackEngine::Environment {
                .player = playerOverride ? *playerOverride : static_cast<IMediaPlayer &>(player),
                .memoryGuard = *memoryGuard,
                .torrentResolver = *torrentResolver,
                .discoveryService = *discovery,
                .settings = *settings,
                .clock = engineClock,
                .http = http,
                .pathMonitor = pathMonitor,
                .sleepInhibitor = sleepInhibitor,
                .endpoints = endpoints,
                .picturesDirectory = picturesDir.path(),
                .homeDirectory = homeDirectory,
                .bridgeOptions = bridgeOptions,
                .probeOptions = probeOptions,
                .preflightTimeout = preflightTimeout,
                .remoteSubtitleTimeout = remoteSubtitleTimeout,
            },
            language);
        return *engine;
    }

    // Lets queued work run (player events, zero-length sleeps) without moving virtual time.
    static void settle(int rounds = 10)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents();
    }

    // Drives the event loop and virtual time until `done` holds; false when it does not within `limit` of virtual
    // time or `realTimeLimit` of real time. Virtual time moves in steps of `step` while the event loop also gets real
    // time, so network answers and processes (which need real time) keep pace with the engine's sleeps: a watchdog
    // does not run ahead of a request in flight.
    bool waitUntil(const std::function<bool()> &done, std::chrono::nanoseconds limit = std::chrono::minutes(10),
        std::chrono::milliseconds realTimeLimit = std::chrono::seconds(30),
        std::chrono::milliseconds step = std::chrono::milliseconds(50))
    {
        const auto end = clock.monotonicNow() + limit;
        QElapsedTimer realTime;
        realTime.start();
        while (true) {
            settle(3);
            if (done())
                return true;
            if (clock.monotonicNow() >= end || realTime.elapsed() > realTimeLimit.count())
                return false;
            QEventLoop loop;
            QTimer::singleShot(1, &loop, &QEventLoop::quit);
            loop.exec();
            clock.advance(step);
        }
    }

    // Like waitUntil, for work that waits on nothing real: virtual time jumps from deadline to deadline.
    bool waitVirtual(const std::function<bool()> &done, std::chrono::nanoseconds limit = std::chrono::minutes(10))
    {
        try {
            clock.driveUntil(done, limit, std::chrono::seconds(5));
        } catch (const std::exception &) {
        }
        return done();
    }

    // Runs queued and real work (file reads, downloads, processes, worker threads) until `done` holds, without
    // moving virtual time. False when it does not hold within `realTimeLimit`.
    static bool pumpUntil(
        const std::function<bool()> &done, std::chrono::milliseconds realTimeLimit = std::chrono::seconds(30))
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > realTimeLimit.count())
                return false;
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // A direct-stream item.
    static MediaItem item(const QUrl &url, const QString &title = QStringLiteral("Clip"), QString id = QString())
    {
        return MediaItem({
            .id = id.isEmpty() ? QStringLiteral("id-") + url.toString() : id,
            .title = title,
            .subtitle = {},
            .synopsis = {},
            .primaryURL = url,
            .fallbackURLs = {},
            .subtitleURLs = {},
            .officialWatchURLs = {},
            .playbackMode = MediaPlaybackMode::directStream,
            .category = MediaCategory::shortFilm,
            .sourceName = QStringLiteral("Test"),
            .genres = {},
            .relevanceScore = 0,
            .isAnimation = false,
        });
    }

    VirtualClock clock;
    FakePlayer player;
    // End-to-end runs put a real player and clock here before start().
    IMediaPlayer *playerOverride = nullptr;
    Clock *clockOverride = nullptr;
    TempSettings settingsFile;
    std::unique_ptr<QSettingsStore> settings;
    QTemporaryDir cacheDir;
    QTemporaryDir picturesDir;
    QString homeDirectory = QStringLiteral("/nonexistent-home");
    QNetworkAccessManager network;
    HttpClient http { &network };
    ServiceEndpoints endpoints;
    FakeNetworkPathMonitor pathMonitor;
    FakeSleepInhibitor sleepInhibitor;
    LanguagePreference language { QStringLiteral("en"), QStringLiteral("en"), true, false };
    double cacheBudgetMB = 256;
    quint64 residentBytes = 100 * 1048576ULL;
    MemoryPressureSource::Handler pressureHandler;
    UniversalMediaBridge::BridgeOptions bridgeOptions;
    MediaProbeService::ProbeOptions probeOptions;
    std::chrono::milliseconds preflightTimeout { 3500 };
    std::chrono::milliseconds remoteSubtitleTimeout { 15000 };
    std::chrono::milliseconds torrentDownloadTimeout { 15000 };

    std::unique_ptr<MemoryGuard> memoryGuard;
    std::unique_ptr<TorrentResolver> torrentResolver;
    std::unique_ptr<SourceDiscoveryService> discovery;
    std::unique_ptr<PlaybackEngine> engine;
};

// A status-log line without its "[HH:mm:ss] " stamp.
inline QString logText(const QString &line)
{
    const qsizetype end = line.indexOf(QLatin1String("] "));
    return end >= 0 && line.startsWith(QLatin1Char('[')) ? line.mid(end + 2) : line;
}

// Log lines that contain `needle`.
inline int logCount(const PlaybackEngine &engine, const QString &needle)
{
    int count = 0;
    for (const QString &line : engine.statusLog())
        count += line.contains(needle) ? 1 : 0;
    return count;
}

inline bool logHas(const PlaybackEngine &engine, const QString &needle)
{
    return logCount(engine, needle) > 0;
}

// Log lines whose text is exactly `message`.
inline int logCountExactly(const PlaybackEngine &engine, const QString &message)
{
    int count = 0;
    for (const QString &line : engine.statusLog())
        count += logText(line) == message ? 1 : 0;
    return count;
}

} // namespace quilldara::test
