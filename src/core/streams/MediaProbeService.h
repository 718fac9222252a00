#pragma once

#include "streams/BinaryLocator.h"
#include "streams/MediaProbeInfo.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

// Running the prober on a source and reading its report.
namespace quilldara::MediaProbeService {

struct ProbeOptions
{
    QStringList candidateFolders = BinaryLocator::defaultCandidateFolders();
    // A source that hangs the prober (a stalled server) gives no probe after this long.
    std::chrono::milliseconds timeLimit { 20000 };
};

// Runs "ffprobe" on the source (a file or an http(s) URL); none on any problem: no prober, a launch failure, a
// non-zero exit, empty or unreadable output, the time limit passed. Call from the main thread.
QCoro::Task<std::optional<MediaProbeInfo>> probe(QUrl sourceURL, ProbeOptions options = {});

// The prober's JSON report; none unless it is an object with a "streams" list of objects.
std::optional<MediaProbeInfo> parseFFProbeJSON(const QByteArray &output);

} // namespace quilldara::MediaProbeService
