#pragma once

#include "streams/MediaProbeInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quilldara {

// How a bridge session treats the source's video.
class VideoTranscodeStrategy
{
public:
    enum Value {
        copyH264,
        copyHEVCWithHvc1Tag,
        hardwareVideoToolboxH264, // on Linux the real-time x264 encode
    };

    constexpr VideoTranscodeStrategy(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    // The pipeline badge ("H.264 · Direct Remux", ...).
    QString displayBadge() const;
    // The transcoder's video arguments, from "-c:v" on.
    QStringList ffmpegVideoArgs() const;

    static QList<VideoTranscodeStrategy> allCases();
    // Copy 8-bit H.264 and any HEVC; encode everything else, and when nothing is known.
    static VideoTranscodeStrategy choose(const std::optional<MediaProbeInfo> &probe);

private:
    Value m_value;
};

size_t qHash(VideoTranscodeStrategy value, size_t seed = 0);

} // namespace quilldara
