// Start-up of a bridge session against bare ffmpeg.
//
// For a remux (H.264/AAC Matroska) and an x264 encode (VP9/Opus WebM): the time from startRealTimeHLS, given the
// probe as the engine gives it, to the returned session, against the time ffmpeg run by hand with the same
// arguments takes to list "seg_0000.ts" in its playlist (watched every 0.5 ms). Both are measured in this one run;
// the end prints each mean and their ratio. The bridge should add no more than its 50 ms readiness poll.

#include "BenchSupport.h"
#include "platform/SystemClock.h"
#include "streams/MediaProbeService.h"
#include "streams/UniversalMediaBridge.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>

using namespace quilldara;
using namespace quilldara::bench;

namespace {

struct Source
{
    std::string name;
    QUrl url;
    std::optional<MediaProbeInfo> probe;
};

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

bool playlistReady(const QString &playlist)
{
    QFile file(playlist);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("seg_0000.ts");
}

// One start of a bridge session, in seconds; the session is ended (untimed) before it returns.
double bridgeStart(const Source &source, const QString &cache, Clock &clock, benchmark::State &state)
{
    QElapsedTimer timer;
    timer.start();
    UniversalBridgeSession session
        = await(UniversalMediaBridge::startRealTimeHLS(source.url, cache, 0, 0, source.probe, clock, {}));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!playlistReady(QDir(session.sessionDirectory()).filePath(QStringLiteral("stream.m3u8"))))
        state.SkipWithError("the session came back before its playlist listed seg_0000.ts");
    await(session.end());
    return seconds;
}

// One run of ffmpeg with the session's arguments until its playlist lists the first segment, in seconds.
double bareFfmpeg(const Source &source, const QString &cache, int run)
{
    const QString directory = QDir(cache).filePath(QStringLiteral("hls-BARE%1").arg(run, 4, 10, QLatin1Char('0')));
    QDir().mkpath(directory);
    const auto plan = UniversalMediaBridge::planTranscode(source.url, source.probe, 0, 0, directory);
    const QString playlist = QDir(directory).filePath(QStringLiteral("stream.m3u8"));
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer timer;
    timer.start();
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), plan.arguments);
    while (!playlistReady(playlist) && timer.elapsed() < 30000)
        QThread::usleep(500);
    const double seconds = timer.nsecsElapsed() / 1e9;

    ffmpeg.kill();
    ffmpeg.waitForFinished(5000);
    QDir(directory).removeRecursively();
    return seconds;
}

// Each iteration runs both, in alternating order, so drifting machine load falls on both alike.
// The iteration time is the bridge's; the counters give both means and their ratio.
void startup(benchmark::State &state, const Source &source, const QString &cache, Clock &clock, Totals &totals)
{
    int run = 0;
    double bridgeSum = 0;
    double bareSum = 0;
    for (auto _ : state) {
        double bridge = 0;
        double bare = 0;
        if (run % 2 == 0) {
            bare = bareFfmpeg(source, cache, run);
            bridge = bridgeStart(source, cache, clock, state);
        } else {
            bridge = bridgeStart(source, cache, clock, state);
            bare = bareFfmpeg(source, cache, run);
        }
        ++run;
        state.SetIterationTime(bridge);
        bridgeSum += bridge;
        bareSum += bare;
        totals.add("bridge/" + source.name, bridge);
        totals.add("ffmpeg/" + source.name, bare);
    }
    if (run > 0) {
        state.counters["bridge_ms"] = bridgeSum / run * 1e3;
        state.counters["ffmpeg_ms"] = bareSum / run * 1e3;
        state.counters["ratio"] = bridgeSum / bareSum;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir media;
    QTemporaryDir cache;
    if (!media.isValid() || !cache.isValid())
        return 1;
    const QString film = media.filePath(QStringLiteral("film.mkv"));
    const QString clip = media.filePath(QStringLiteral("clip.webm"));
    std::fprintf(stderr, "Writing 20 s test sources (640x360)...\n");
    const QStringList picture { "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20" };
    const QStringList tone { "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20" };
    if (!runFfmpeg(picture + tone
            + QStringList { "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac",
                "-ac", "2", film })
        || !runFfmpeg(picture + tone
            + QStringList { "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-g", "50",
                "-c:a", "libopus", "-ac", "2", clip }))
        return 1;

    // Probed once, as the engine does before it starts a session.
    Source remux { "remux", QUrl::fromLocalFile(film), await(MediaProbeService::probe(QUrl::fromLocalFile(film))) };
    Source encode { "x264", QUrl::fromLocalFile(clip), await(MediaProbeService::probe(QUrl::fromLocalFile(clip))) };
    if (!remux.probe || !encode.probe) {
        std::fprintf(stderr, "probing the test sources failed\n");
        return 1;
    }
    std::fprintf(stderr, "strategies: %s, %s\n",
        VideoTranscodeStrategy::choose(remux.probe).displayBadge().toUtf8().constData(),
        VideoTranscodeStrategy::choose(encode.probe).displayBadge().toUtf8().constData());

    SystemClock clock;
    Totals totals;
    const QString cachePath = cache.path();
    for (const Source *source : { &remux, &encode }) {
        benchmark::RegisterBenchmark(("BridgeStartup/" + source->name).c_str(),
            [&, source](benchmark::State &state) { startup(state, *source, cachePath, clock, totals); })
            ->UseManualTime()
            ->Iterations(source == &remux ? 20 : 8)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-8s %12s %12s %12s %8s\n", "path", "bridge ms", "ffmpeg ms", "added ms", "ratio");
    for (const Source *source : { &remux, &encode }) {
        const auto bridge = totals.mean("bridge/" + source->name);
        const auto bare = totals.mean("ffmpeg/" + source->name);
        if (!bridge || !bare) {
            std::printf("%-8s (not run)\n", source->name.c_str());
            continue;
        }
        std::printf("%-8s %12.1f %12.1f %12.1f %8.2f\n", source->name.c_str(), *bridge * 1e3, *bare * 1e3,
            (*bridge - *bare) * 1e3, *bridge / *bare);
    }
    std::printf("target: the bridge adds no more than its 50 ms readiness poll\n");
    return 0;
}
