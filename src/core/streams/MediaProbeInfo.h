#pragma once

#include "streams/EmbeddedAudioStream.h"
#include "streams/EmbeddedSubtitleStream.h"

#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// What the prober reports about a source. Equality covers every field.
struct MediaProbeInfo
{
    std::optional<QString> videoCodec; // of the first real video stream (cover art skipped), lower-cased
    std::optional<QString> pixelFormat; // that stream's, as reported
    std::optional<QString> audioCodec; // of the first audio stream, lower-cased
    int audioChannels = 2; // of the first audio stream; 2 without one or without a count
    std::optional<double> durationSeconds; // the container's
    QList<EmbeddedAudioStream> embeddedAudioStreams; // every audio stream, in container order
    QList<EmbeddedSubtitleStream> embeddedSubtitles; // text subtitle streams only, in container order

    bool operator==(const MediaProbeInfo &) const = default;
};

} // namespace quilldara
