// Start-up of playback through the engine against its floors.
//
// Native: the time from PlaybackEngine::play of a local MP4 to phase playing, against headless libmpv alone (the
// raw client API, with the player's options) loading the same file to its first PLAYBACK_RESTART.
// Bridged: the same for an H.264/AAC Matroska file, against the bridged path done by hand: the probe, the bridge
// session started with it, then raw libmpv opening the session's playlist to its first PLAYBACK_RESTART.
// Each pair is measured in this one run, in alternating order, each start from an idle, quiet player; the end prints
// the means and their ratio.
// Target: the engine adds no more than 15 % to either floor.

#include "BenchSupport.h"
#include "discovery/SourceDiscoveryService.h"
#include "platform/DisplaySleepInhibitor.h"
#include "platform/MemoryPressureSource.h"
#include "platform/MpvPlayer.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/QSettingsStore.h"
#include "platform/SystemClock.h"
#include "playback/PlaybackEngine.h"
#include "streams/MediaProbeService.h"
#include "streams/MemoryGuard.h"
#include "streams/TorrentResolver.h"
#include "streams/UniversalMediaBridge.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <benchmark/benchmark.h>
#include <clocale>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mpv/client.h>
#include <optional>
#include <string>

using namespace quilldara;
using namespace quilldara::bench;

namespace {

// An upper bound for one start, not a timing under test.
constexpr int patienceMs = 30000;

// Runs the event loop until `done` holds or the patience runs out.
bool spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > patienceMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// mpv tears the previous file down in the background for tens of milliseconds after it reports idle, and a load
// that overlaps it is slowed by as much: every start, the engine's and the floor's, begins from a quiet player.
void quiesce()
{
    QElapsedTimer timer;
    timer.start();
    spinUntil([&] { return timer.elapsed() >= 100; });
}

// Quiet stand-ins for the desktop services the engine needs.
class OnlineNetwork : public NetworkPathMonitor
{
public:
    void start(Handler) override { }
    void stop() override { }
    NetworkQuality current() const override { return NetworkQuality::online; }
};

class NoSleepInhibitor : public DisplaySleepInhibitor
{
public:
    void inhibit(const QString &) override { m_held = true; }
    void release() override { m_held = false; }
    bool isInhibited() const override { return m_held; }

private:
    bool m_held = false;
};

class NoPressure : public MemoryPressureSource
{
public:
    void start(Handler) override { }
    void stop() override { }
};

// libmpv through its bare client API, with the options the player sets, its events drained on the main thread the
// way the player drains them.
class RawMpv
{
public:
    RawMpv()
    {
        std::setlocale(LC_NUMERIC, "C");
        m_mpv = mpv_create();
        for (const auto &[name, value] : MpvPlayer::options(MpvPlayer::Output::headless))
            mpv_set_option_string(m_mpv, name, value);
        mpv_initialize(m_mpv);
        mpv_request_log_messages(m_mpv, "warn");
        for (const char *name : { "pause", "paused-for-cache", "core-idle", "eof-reached", "seeking", "duration",
                 "seekable", "track-list", "aid", "sid" })
            mpv_observe_property(m_mpv, 0, name, MPV_FORMAT_NONE);
        mpv_set_wakeup_callback(m_mpv, &RawMpv::wakeup, this);
    }
    ~RawMpv()
    {
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        mpv_terminate_destroy(m_mpv);
    }
    RawMpv(const RawMpv &) = delete;
    RawMpv &operator=(const RawMpv &) = delete;

    // Seconds from the loadfile command to the item's first PLAYBACK_RESTART; none when it fails.
    std::optional<double> loadToFirstRestart(const QByteArray &target, const QByteArray &perFileOptions)
    {
        m_restarted = false;
        m_failed = false;
        QElapsedTimer timer;
        timer.start();
        // The player's own sequence: the item is loaded paused (the state a reset leaves) and unpaused at once.
        mpv_set_property_string(m_mpv, "pause", "yes");
        const char *args[] = { "loadfile", target.constData(), "replace", perFileOptions.constData(), nullptr };
        mpv_node result {};
        if (mpv_command_ret(m_mpv, args, &result) < 0)
            return std::nullopt;
        mpv_set_property_string(m_mpv, "pause", "no");
        m_expectedEntry = -1;
        if (result.format == MPV_FORMAT_NODE_MAP) {
            for (int i = 0; i < result.u.list->num; ++i) {
                if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0)
                    m_expectedEntry = result.u.list->values[i].u.int64;
            }
        }
        mpv_free_node_contents(&result);
        if (!spinUntil([this] { return m_restarted || m_failed; }) || m_failed)
            return std::nullopt;
        return timer.nsecsElapsed() / 1e9;
    }

    // Unloads the item and waits until mpv has let it go.
    void unload()
    {
        m_ended = false;
        const char *args[] = { "stop", nullptr };
        mpv_command(m_mpv, args);
        spinUntil([this] { return m_ended; });
        quiesce();
    }

private:
    static void wakeup(void *context)
    {
        auto *self = static_cast<RawMpv *>(context);
        if (!self->m_drainPosted.exchange(true))
            QMetaObject::invokeMethod(
                &self->m_context, [self] { self->drain(); }, Qt::QueuedConnection);
    }

    void drain()
    {
        m_drainPosted = false;
        for (;;) {
            const mpv_event *event = mpv_wait_event(m_mpv, 0);
            if (!event || event->event_id == MPV_EVENT_NONE)
                break;
            if (event->event_id == MPV_EVENT_START_FILE)
                m_activeEntry = static_cast<const mpv_event_start_file *>(event->data)->playlist_entry_id;
            else if (event->event_id == MPV_EVENT_PLAYBACK_RESTART && m_activeEntry == m_expectedEntry)
                m_restarted = true;
            else if (event->event_id == MPV_EVENT_END_FILE) {
                const auto *end = static_cast<const mpv_event_end_file *>(event->data);
                m_ended = true;
                if (end->playlist_entry_id == m_expectedEntry && end->reason == MPV_END_FILE_REASON_ERROR)
                    m_failed = true;
            }
        }
    }

    mpv_handle *m_mpv = nullptr;
    QObject m_context;
    std::atomic<bool> m_drainPosted { false };
    qint64 m_expectedEntry = -1;
    qint64 m_activeEntry = -1;
    bool m_restarted = false;
    bool m_failed = false;
    bool m_ended = false;
};

// The engine with its real services around it (settings and caches in temporary folders, nothing remote).
struct EngineRig
{
    explicit EngineRig(const QString &root)
        : settings(QDir(root).filePath(QStringLiteral("settings.conf")))
        , cacheDirectory(QDir(root).filePath(QStringLiteral("cache")))
    {
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        endpoints.aniListGraphQL = endpoints.jikanAPI = endpoints.iTunesSearch = endpoints.imdbSuggestions = nowhere;
        endpoints.tvMazeAPI = endpoints.internetArchive = endpoints.torrentClient = nowhere;
        MemoryGuard::Environment guardEnvironment;
        guardEnvironment.pressureSource = std::make_unique<NoPressure>();
        memoryGuard = std::make_unique<MemoryGuard>(
            QUrl::fromLocalFile(cacheDirectory), 256, clock, std::move(guardEnvironment));
        torrentResolver = std::make_unique<TorrentResolver>(http, endpoints);
        discovery = std::make_unique<SourceDiscoveryService>(http, endpoints, clock);
        engine = std::make_unique<PlaybackEngine>(
            PlaybackEngine::Environment {
                .player = player,
                .memoryGuard = *memoryGuard,
                .torrentResolver = *torrentResolver,
                .discoveryService = *discovery,
                .settings = settings,
                .clock = clock,
                .http = http,
                .pathMonitor = network,
                .sleepInhibitor = sleepInhibitor,
                .endpoints = endpoints,
                .picturesDirectory = QDir(root).filePath(QStringLiteral("pictures")),
                .homeDirectory = QDir::homePath(),
            },
            LanguagePreference(QStringLiteral("en"), QStringLiteral("en"), true, false));
    }
    ~EngineRig() { engine.reset(); }

    // Seconds from play to phase playing; none when it never plays.
    std::optional<double> playToPlaying(const QUrl &file)
    {
        const MediaItem item({
            .id = QStringLiteral("bench-") + file.toString(),
            .title = QStringLiteral("Bench"),
            .subtitle = {},
            .synopsis = {},
            .primaryURL = file,
            .fallbackURLs = {},
            .subtitleURLs = {},
            .officialWatchURLs = {},
            .playbackMode = MediaPlaybackMode::directStream,
            .category = MediaCategory::shortFilm,
            .sourceName = QStringLiteral("Bench"),
            .genres = {},
            .relevanceScore = 0,
            .isAnimation = false,
        });
        std::optional<double> seconds;
        QElapsedTimer timer;
        QObject context;
        QObject::connect(engine.get(), &PlaybackEngine::phaseChanged, &context, [&] {
            if (!seconds && engine->phase().kind() == PlaybackPhase::Kind::playing)
                seconds = timer.nsecsElapsed() / 1e9;
        });
        timer.start();
        engine->play(item, 0, false);
        spinUntil([&] {
            const PlaybackPhase::Kind kind = engine->phase().kind();
            return seconds || kind == PlaybackPhase::Kind::failed;
        });
        return seconds;
    }

    // Back to idle, with the last item unloaded (as the floor's player is before each load) and the last session's
    // transcoder and folder gone.
    void stop()
    {
        engine->stop();
        spinUntil([&] {
            int idle = 0;
            mpv_get_property(player.handle(), "idle-active", MPV_FORMAT_FLAG, &idle);
            return idle != 0 && QDir(cacheDirectory).entryList({ QStringLiteral("hls-*") }, QDir::Dirs).isEmpty();
        });
        quiesce();
    }

    QString describe() const
    {
        return engine->phase().statusLabel() + QStringLiteral(" / ") + engine->statusLog().join(QStringLiteral(" | "));
    }

    SystemClock clock;
    MpvPlayer player { MpvPlayer::Output::headless };
    QSettingsStore settings;
    QString cacheDirectory;
    QNetworkAccessManager access;
    HttpClient http { &access };
    ServiceEndpoints endpoints;
    OnlineNetwork network;
    NoSleepInhibitor sleepInhibitor;
    std::unique_ptr<MemoryGuard> memoryGuard;
    std::unique_ptr<TorrentResolver> torrentResolver;
    std::unique_ptr<SourceDiscoveryService> discovery;
    std::unique_ptr<PlaybackEngine> engine;
};

// The player's per-item options for a local file: its forward buffer (capped at 10 s for local sources) and no
// initial cache pause.
QByteArray localFileOptions()
{
    return "cache-pause-initial=%2%no,demuxer-readahead-secs=%6%10.000,cache-secs=%6%10.000";
}

// The same for the bridge's growing loopback playlist.
QByteArray bridgePlaylistOptions()
{
    return localFileOptions() + ",access-references=%3%yes,demuxer-lavf-o=%18%live_start_index=0";
}

// Mean seconds per benchmark name, filled as they run.
struct Totals
{
    std::map<std::string, std::pair<double, int>> seconds;
    void add(const std::string &name, double value)
    {
        auto &[sum, count] = seconds[name];
        sum += value;
        ++count;
    }
    std::optional<double> mean(const std::string &name) const
    {
        const auto found = seconds.find(name);
        if (found == seconds.end() || found->second.second == 0)
            return std::nullopt;
        return found->second.first / found->second.second;
    }
};

struct Sources
{
    QUrl clip;
    QUrl film;
    QString floorCache;
};

// The floor of the native path.
std::optional<double> rawNative(RawMpv &mpv, const Sources &sources)
{
    const std::optional<double> seconds
        = mpv.loadToFirstRestart(sources.clip.toLocalFile().toUtf8(), localFileOptions());
    mpv.unload();
    return seconds;
}

// The floor of the bridged path: probe, session, player; the session is ended untimed.
std::optional<double> rawBridged(RawMpv &mpv, const Sources &sources, Clock &clock)
{
    QElapsedTimer timer;
    timer.start();
    const std::optional<MediaProbeInfo> probe = await(MediaProbeService::probe(sources.film));
    UniversalBridgeSession session
        = await(UniversalMediaBridge::startRealTimeHLS(sources.film, sources.floorCache, 0, 0, probe, clock, {}));
    const double bridge = timer.nsecsElapsed() / 1e9;
    const std::optional<double> player
        = mpv.loadToFirstRestart(session.playlistURL().toString(QUrl::FullyEncoded).toUtf8(), bridgePlaylistOptions());
    mpv.unload();
    await(session.end());
    if (!player)
        return std::nullopt;
    return bridge + *player;
}

void startup(benchmark::State &state, bool bridged, EngineRig &rig, RawMpv &mpv, const Sources &sources, Totals &totals)
{
    const std::string name = bridged ? "bridged" : "native";
    int run = 0;
    double engineSum = 0;
    double floorSum = 0;
    for (auto _ : state) {
        std::optional<double> engine;
        std::optional<double> floor;
        const auto measureEngine = [&] {
            engine = rig.playToPlaying(bridged ? sources.film : sources.clip);
            rig.stop();
        };
        const auto measureFloor
            = [&] { floor = bridged ? rawBridged(mpv, sources, rig.clock) : rawNative(mpv, sources); };
        if (run % 2 == 0) {
            measureFloor();
            measureEngine();
        } else {
            measureEngine();
            measureFloor();
        }
        ++run;
        if (!engine || !floor) {
            state.SkipWithError(engine ? "the floor run did not reach its first frame"
                                       : qPrintable(QStringLiteral("the engine did not play: ") + rig.describe()));
            break;
        }
        state.SetIterationTime(*engine);
        engineSum += *engine;
        floorSum += *floor;
        totals.add("engine/" + name, *engine);
        totals.add("floor/" + name, *floor);
    }
    if (run > 0 && floorSum > 0) {
        state.counters["engine_ms"] = engineSum / run * 1e3;
        state.counters["floor_ms"] = floorSum / run * 1e3;
        state.counters["ratio"] = engineSum / floorSum;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir media;
    QTemporaryDir work;
    if (!media.isValid() || !work.isValid())
        return 1;
    Sources sources;
    sources.clip = QUrl::fromLocalFile(media.filePath(QStringLiteral("clip.mp4")));
    sources.film = QUrl::fromLocalFile(media.filePath(QStringLiteral("film.mkv")));
    sources.floorCache = QDir(work.path()).filePath(QStringLiteral("floor-cache"));
    QDir().mkpath(sources.floorCache);
    std::fprintf(stderr, "Writing 20 s test sources (640x360, H.264/AAC)...\n");
    const QStringList encode { "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
        "yuv420p", "-g", "50", "-c:a", "aac", "-ac", "2" };
    if (!runFfmpeg(encode + QStringList { sources.clip.toLocalFile() })
        || !runFfmpeg(encode + QStringList { sources.film.toLocalFile() }))
        return 1;

    EngineRig rig(work.path());
    RawMpv mpv;
    Totals totals;
    for (const bool bridged : { false, true }) {
        benchmark::RegisterBenchmark(bridged ? "EngineStartup/bridged" : "EngineStartup/native",
            [&, bridged](benchmark::State &state) { startup(state, bridged, rig, mpv, sources, totals); })
            ->UseManualTime()
            ->Iterations(20)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-8s %12s %12s %12s %8s\n", "path", "engine ms", "floor ms", "added ms", "ratio");
    for (const char *name : { "native", "bridged" }) {
        const auto engine = totals.mean(std::string("engine/") + name);
        const auto floor = totals.mean(std::string("floor/") + name);
        if (!engine || !floor) {
            std::printf("%-8s (not run)\n", name);
            continue;
        }
        std::printf("%-8s %12.1f %12.1f %12.1f %8.2f\n", name, *engine * 1e3, *floor * 1e3, (*engine - *floor) * 1e3,
            *engine / *floor);
    }
    std::printf("target: ratio at most 1.15 on both paths\n");
    return 0;
}
