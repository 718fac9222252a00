/*
 * Decides from the probe whether the video is copied or encoded, and turns that choice into ffmpeg
 * arguments and a badge text. choose() picks the value; the two switches must then cover it, or
 * they return nothing.
 */
#include "streams/VideoTranscodeStrategy.h"

#include <QHashFunctions>

namespace quilldara {

QString VideoTranscodeStrategy::displayBadge() const
{
    switch (m_value) {
    case copyH264:
        return QStringLiteral("H.264 \u00B7 Direct Remux");
    case copyHEVCWithHvc1Tag:
        return QStringLiteral("HEVC hvc1 \u00B7 Hardware Copy");
    case hardwareVideoToolboxH264:
        return QStringLiteral("x264 \u00B7 Real-Time");
    }
    return QString();
}

QStringList VideoTranscodeStrategy::ffmpegVideoArgs() const
{
    switch (m_value) {
    case copyH264:
        return { QStringLiteral("-c:v"), QStringLiteral("copy") };
    case copyHEVCWithHvc1Tag:
        return { QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-tag:v"), QStringLiteral("hvc1") };
    // Segments can only start at a keyframe. A keyframe at least every 48 frames is one every 2
    // seconds at 24 fps, which fits the 2-second segments the bridge asks for.
    case hardwareVideoToolboxH264:
        return { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
            QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("6500k"), QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p"), QStringLiteral("-profile:v"), QStringLiteral("high"), QStringLiteral("-g"),
            QStringLiteral("48") };
    }
    return {};
}

QList<VideoTranscodeStrategy> VideoTranscodeStrategy::allCases()
{
    return { copyH264, copyHEVCWithHvc1Tag, hardwareVideoToolboxH264 };
}

VideoTranscodeStrategy VideoTranscodeStrategy::choose(const std::optional<MediaProbeInfo> &probe)
{
    if (!probe || !probe->videoCodec)
        return hardwareVideoToolboxH264;
    const QString codec = probe->videoCodec->toLower();
    // "yuv420p10le" contains "10", so such H.264 is encoded; an unknown format counts as 8-bit.
    const QString pixelFormat = probe->pixelFormat.value_or(QString()).toLower();
    // The player's H.264 decoding path wants 8-bit 4:2:0; deeper formats are re-encoded.
    const bool highBitDepth = pixelFormat.contains(QLatin1String("10")) || pixelFormat.contains(QLatin1String("12"))
        || pixelFormat.contains(QLatin1String("p010"));
    // Bit depth is not consulted here, so 10-bit HEVC is copied too.
    if (codec == QLatin1String("hevc") || codec == QLatin1String("h265"))
        return copyHEVCWithHvc1Tag;
    if (codec == QLatin1String("h264") || codec == QLatin1String("avc1"))
        return highBitDepth ? hardwareVideoToolboxH264 : copyH264;
    return hardwareVideoToolboxH264;
}

size_t qHash(VideoTranscodeStrategy value, size_t seed)
{
    // The "::" is needed because this function hides Qt's global overloads.
    return ::qHash(static_cast<int>(VideoTranscodeStrategy::Value(value)), seed);
}

} // namespace quilldara
