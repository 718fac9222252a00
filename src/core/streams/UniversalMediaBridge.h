#pragma once

#include "model/SubtitleTrackInfo.h"
#include "streams/BinaryLocator.h"
#include "streams/EmbeddedSubtitleStream.h"
#include "streams/MediaProbeInfo.h"
#include "streams/UniversalBridgeSession.h"
#include "streams/VideoTranscodeStrategy.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

namespace quilldara {

class Clock;

// Turns a container the player cannot open into a loopback HLS stream, and extracts embedded text subtitles.
// Call from the main thread: the helpers it starts die with the thread that started them.
namespace UniversalMediaBridge {

struct BridgeOptions
{
    QStringList candidateFolders = BinaryLocator::defaultCandidateFolders();
    // For the probe the bridge runs itself when it is given none.
    std::chrono::milliseconds probeTimeLimit { 20000 };
    // The readiness poll: until the playlist lists the first segment, at most this many waits of this length.
    std::chrono::milliseconds pollInterval { 50 };
    int pollAttempts = 160;
};

// What a session start decides before anything runs.
struct TranscodePlan
{
    VideoTranscodeStrategy strategy = VideoTranscodeStrategy::hardwareVideoToolboxH264;
    int audioStreamIndex = 0; // the clamped position mapped as "0:a:<n>?"
    double startTimeSeconds = 0; // the requested start when the stream seeks (above 0.25 s), else 0
    QStringList arguments; // the transcoder's, the playlist path last
};

// The strategy, audio position, start and transcoder arguments for writing HLS ("stream.m3u8", "seg_%04d.ts")
// into `sessionDirectory` (an absolute path).
TranscodePlan planTranscode(const QUrl &sourceURL, const std::optional<MediaProbeInfo> &probe, int audioStreamIndex,
    double startTimeSeconds, const QString &sessionDirectory);

// Starts the transcoder on the source into a new "hls-XXXXXXXX" folder inside `cacheParentDirectory` (absolute),
// serves it on 127.0.0.1 and returns the session once the playlist lists "seg_0000.ts" (or after the last poll
// attempt regardless). Probes the source itself when `existingProbe` is none.
// Fails with PlaybackFailure ("Extended Format Engine Unavailable": no transcoder, nothing created; "Universal
// Format Bridge Failed": the transcoder exited non-zero before the stream was ready), PlatformError (the
// directory, the launch, the server; passed through) or Cancelled (`stop` requested before the session exists).
// Every failure after the directory exists leaves no process, no server and no directory behind.
QCoro::Task<UniversalBridgeSession> startRealTimeHLS(QUrl sourceURL, QString cacheParentDirectory, int audioStreamIndex,
    double startTimeSeconds, std::optional<MediaProbeInfo> existingProbe, Clock &clock, std::stop_token stop,
    BridgeOptions options = {});

// The embedded text subtitle stream as a track with id "embedded-<stream id>"; none on any problem (no
// transcoder, a failed or unreadable extraction, no cues).
QCoro::Task<std::optional<SubtitleTrackInfo>> extractEmbeddedSubtitle(
    QUrl sourceURL, EmbeddedSubtitleStream stream, BridgeOptions options = {});

} // namespace UniversalMediaBridge

} // namespace quilldara
