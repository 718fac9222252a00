#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quilldara::test {

struct SrtCue
{
    double start = 0;
    double end = 0;
    QString text;
};

// A text subtitle stream, written as SRT and muxed in.
struct EmbeddedSubtitleSpec
{
    QString language = QStringLiteral("eng");
    QList<SrtCue> cues { { 0.2, 0.9, QStringLiteral("Hello there.") }, { 1.0, 1.8, QStringLiteral("Second line.") } };
};

// What to generate. The container follows the file extension: mp4, m4v, mov, mkv, webm, avi, ts, ogv,
// and the audio-only mp3, m4a, flac, wav, ogg, oga, opus, which ignore the video fields.
struct MediaSpec
{
    double durationSeconds = 2.0;
    bool video = true;
    int width = 320;
    int height = 240;
    int frameRate = 25;
    // h264, hevc, vp8, vp9, av1, mpeg4, mpeg2, theora; empty = the container's usual codec.
    QString videoCodec;
    // Frames between keyframes; 0 = the encoder's default.
    int keyframeInterval = 0;
    bool audio = true;
    // aac, mp3, opus, vorbis, flac, pcm, ac3; empty = the container's usual codec.
    QString audioCodec;
    // One audio stream per entry, tagged with that language; empty = one untagged stream.
    QStringList audioLanguages;
    // Text subtitles: mkv, mp4, m4v, mov and webm only.
    QList<EmbeddedSubtitleSpec> subtitles;
};

// Writes a media file with ffmpeg's test sources at the absolute path `outputPath` (replacing it).
// Returns an error text (with ffmpeg's own message) when the MediaSpec does not fit the container or
// ffmpeg fails; std::nullopt on success.
[[nodiscard]] std::optional<QString> writeMedia(const QString &outputPath, const MediaSpec &spec = {});

// Writes cues as a SubRip file; an error text on failure.
[[nodiscard]] std::optional<QString> writeSrt(const QString &path, const QList<SrtCue> &cues);

// "00:00:01,250"
QString srtTimestamp(double seconds);

} // namespace quilldara::test
