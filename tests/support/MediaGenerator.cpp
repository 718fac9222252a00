/*
 * Makes small media files by composing an ffmpeg command and blocking until it ends. writeMedia
 * checks the MediaSpec against a table of containers, then adds an input, a stream map and
 * encoding options per stream to separate lists, which it joins at the end in the order ffmpeg
 * needs. Subtitle cues pass through writeSrt into temporary files that serve as further inputs.
 * Failures come back as text instead of being thrown.
 */
#include "support/MediaGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

namespace quilldara::test {

namespace {

// One row per file extension. Codec names for video and audio are keys for videoEncoder() and
// audioEncoder(), so "h264" ends up as libx264; the subtitle codec goes to ffmpeg unchanged.
struct Container
{
    const char *extension;
    const char *muxer;
    // Overrides MediaSpec::video, so the picture is dropped without an error.
    bool audioOnly;
    const char *videoCodec;
    const char *audioCodec;
    // Empty: the container takes no text subtitles.
    const char *subtitleCodec;
};

constexpr Container containers[] = {
    { "mp4", "mp4", false, "h264", "aac", "mov_text" },
    { "m4v", "mp4", false, "h264", "aac", "mov_text" },
    { "mov", "mov", false, "h264", "aac", "mov_text" },
    { "mkv", "matroska", false, "h264", "aac", "srt" },
    { "webm", "webm", false, "vp9", "opus", "webvtt" },
    { "avi", "avi", false, "mpeg4", "mp3", "" },
    { "ts", "mpegts", false, "h264", "aac", "" },
    { "ogv", "ogg", false, "theora", "vorbis", "" },
    { "mp3", "mp3", true, "", "mp3", "" },
    { "m4a", "ipod", true, "", "aac", "" },
    { "flac", "flac", true, "", "flac", "" },
    { "wav", "wav", true, "", "pcm", "" },
    { "ogg", "ogg", true, "", "vorbis", "" },
    { "oga", "ogg", true, "", "vorbis", "" },
    { "opus", "opus", true, "", "opus", "" },
};

// Ignores case, so "MP4" finds "mp4". The result points into the static table and is null for an
// unknown extension.
const Container *containerFor(const QString &extension)
{
    for (const Container &container : containers) {
        if (extension.compare(QLatin1String(container.extension), Qt::CaseInsensitive) == 0)
            return &container;
    }
    return nullptr;
}

// Encoder and its options for a short, fast encode.
std::optional<QStringList> videoEncoder(const QString &codec)
{
    // The test source delivers RGB; without a fixed pixel format an encoder may keep full colour
    // resolution, which many decoders refuse.
    const QStringList yuv420 = { QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p") };
    if (codec == QLatin1String("h264"))
        return QStringList { "-c:v", "libx264", "-preset", "ultrafast" } + yuv420;
    // x265 prints its own log regardless of ffmpeg's log level, so it is quietened separately. The
    // hvc1 tag is the one Apple players expect in MP4 and MOV.
    if (codec == QLatin1String("hevc"))
        return QStringList { "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v",
            "hvc1" }
        + yuv420;
    if (codec == QLatin1String("vp8"))
        return QStringList { "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k" } + yuv420;
    if (codec == QLatin1String("vp9"))
        return QStringList { "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k" } + yuv420;
    if (codec == QLatin1String("av1"))
        return QStringList { "-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8", "-b:v", "300k" } + yuv420;
    if (codec == QLatin1String("mpeg4"))
        return QStringList { "-c:v", "mpeg4", "-q:v", "5" };
    if (codec == QLatin1String("mpeg2"))
        return QStringList { "-c:v", "mpeg2video", "-q:v", "5" };
    if (codec == QLatin1String("theora"))
        return QStringList { "-c:v", "libtheora", "-q:v", "5" };
    return std::nullopt;
}

std::optional<QString> audioEncoder(const QString &codec)
{
    if (codec == QLatin1String("aac"))
        return QStringLiteral("aac");
    if (codec == QLatin1String("mp3"))
        return QStringLiteral("libmp3lame");
    if (codec == QLatin1String("opus"))
        return QStringLiteral("libopus");
    if (codec == QLatin1String("vorbis"))
        return QStringLiteral("libvorbis");
    if (codec == QLatin1String("flac"))
        return QStringLiteral("flac");
    if (codec == QLatin1String("pcm"))
        return QStringLiteral("pcm_s16le");
    if (codec == QLatin1String("ac3"))
        return QStringLiteral("ac3");
    return std::nullopt;
}

QString ffmpegProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // If the fallback path holds no program either, the start fails and writeMedia reports it.
    return found.isEmpty() ? QStringLiteral("/usr/bin/ffmpeg") : found;
}

QString seconds(double value)
{
    // Fixed notation avoids exponents and always uses a point, as ffmpeg expects: 2 becomes
    // "2.000".
    return QString::number(value, 'f', 3);
}

} // namespace

QString srtTimestamp(double seconds)
{
    // Rounding the total first lets a carry reach the higher fields: 1.9996 s is 2000 ms and
    // prints 00:00:02,000. For 3725.5 s the total is 3725500 ms, which gives 01:02:05,500.
    // Negative times become zero.
    const qint64 totalMs = std::llround(std::max(0.0, seconds) * 1000.0);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(totalMs / 3600000, 2, 10, QLatin1Char('0'))
        .arg(totalMs / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(totalMs / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(totalMs % 1000, 3, 10, QLatin1Char('0'));
}

std::optional<QString> writeSrt(const QString &path, const QList<SrtCue> &cues)
{
    QString text;
    // SubRip numbers cues from 1 and ends each with a blank line, so cue text must not contain
    // one.
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SrtCue &cue = cues.at(i);
        text += QString::number(i + 1) + QLatin1Char('\n') + srtTimestamp(cue.start) + QStringLiteral(" --> ")
            + srtTimestamp(cue.end) + QLatin1Char('\n') + cue.text + QStringLiteral("\n\n");
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> writeMedia(const QString &outputPath, const MediaSpec &spec)
{
    if (!QDir::isAbsolutePath(outputPath))
        return QStringLiteral("the output path must be absolute: %1").arg(outputPath);
    const Container *container = containerFor(QFileInfo(outputPath).suffix());
    if (!container)
        return QStringLiteral("no container for the extension of %1").arg(outputPath);
    // The negated comparison also rejects NaN, for which every comparison is false.
    if (!(spec.durationSeconds > 0) || spec.durationSeconds > 600)
        return QStringLiteral("the duration must lie within (0, 600] seconds");
    const bool video = spec.video && !container->audioOnly;
    if (!video && !spec.audio)
        return QStringLiteral("%1 would hold no stream").arg(outputPath);
    if (!spec.subtitles.isEmpty() && QLatin1String(container->subtitleCodec).isEmpty())
        return QStringLiteral("%1 files take no text subtitles here").arg(QLatin1String(container->extension));
    // Even sizes are needed because yuv420p stores colour at half the width and height. Audio-only
    // output skips this check.
    if (video && (spec.width < 16 || spec.height < 16 || spec.width % 2 || spec.height % 2 || spec.frameRate < 1))
        return QStringLiteral("the picture must be at least 16x16, of even size, at a positive frame rate");

    const QString duration = seconds(spec.durationSeconds);
    QStringList arguments = { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" };
    QStringList maps;
    QStringList encoding;
    // Position of the next -i argument. Each input must be appended together with its map, or the
    // maps point at the wrong file. Video, two languages and one subtitle track give 0:v:0, 1:a:0,
    // 2:a:0 and 3:0.
    int input = 0;

    if (video) {
        const QString codec = spec.videoCodec.isEmpty() ? QLatin1String(container->videoCodec) : spec.videoCodec;
        const auto encoder = videoEncoder(codec);
        if (!encoder)
            return QStringLiteral("unknown video codec %1").arg(codec);
        arguments << "-f"
                  << "lavfi"
                  << "-i"
                  << QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4")
                         .arg(spec.width)
                         .arg(spec.height)
                         .arg(spec.frameRate)
                         .arg(duration);
        maps << "-map" << QStringLiteral("%1:v:0").arg(input++);
        encoding << *encoder;
        if (spec.keyframeInterval > 0)
            encoding << "-g" << QString::number(spec.keyframeInterval);
    }

    if (spec.audio) {
        const QString codec = spec.audioCodec.isEmpty() ? QLatin1String(container->audioCodec) : spec.audioCodec;
        const auto encoder = audioEncoder(codec);
        if (!encoder)
            return QStringLiteral("unknown audio codec %1").arg(codec);
        // One empty entry makes the loop run once and yields a single untagged stream.
        const QStringList languages = spec.audioLanguages.isEmpty() ? QStringList { QString() } : spec.audioLanguages;
        // The first three streams sound at 440, 550 and 660 Hz.
        for (qsizetype i = 0; i < languages.size(); ++i) {
            // A different tone per stream, so a test can tell them apart.
            arguments
                << "-f"
                << "lavfi"
                << "-i"
                << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(440 + 110 * i).arg(duration);
            maps << "-map" << QStringLiteral("%1:a:0").arg(input++);
            // This index counts audio streams in the output, not inputs: after a video, the second
            // language is input 2 but s:a:1.
            if (!languages.at(i).isEmpty())
                encoding << QStringLiteral("-metadata:s:a:%1").arg(i) << QStringLiteral("language=") + languages.at(i);
        }
        encoding << "-c:a" << *encoder;
    }

    // Deletes its files when destroyed, so it has to live in this scope until ffmpeg has finished.
    QTemporaryDir subtitleDir;
    if (!spec.subtitles.isEmpty()) {
        if (!subtitleDir.isValid())
            return QStringLiteral("cannot create a temporary folder: %1").arg(subtitleDir.errorString());
        for (qsizetype i = 0; i < spec.subtitles.size(); ++i) {
            const QString srtPath = subtitleDir.filePath(QStringLiteral("track%1.srt").arg(i));
            if (auto error = writeSrt(srtPath, spec.subtitles.at(i).cues))
                return error;
            arguments << "-i" << srtPath;
            maps << "-map" << QStringLiteral("%1:0").arg(input++);
            if (!spec.subtitles.at(i).language.isEmpty())
                encoding << QStringLiteral("-metadata:s:s:%1").arg(i)
                         << QStringLiteral("language=") + spec.subtitles.at(i).language;
        }
        encoding << "-c:s" << QLatin1String(container->subtitleCodec);
    }

    // ffmpeg applies options to the next file named, so output options follow all inputs and
    // precede the path. The repeated duration also caps the output if a subtitle cue runs longer.
    arguments << maps << encoding << "-t" << duration << "-f" << QLatin1String(container->muxer) << outputPath;

    QProcess ffmpeg;
    ffmpeg.setProgram(ffmpegProgram());
    ffmpeg.setArguments(arguments);
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    // Only standard error stays piped, since its text goes into the error message.
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.start();
    if (!ffmpeg.waitForStarted(10000))
        return QStringLiteral("cannot start %1: %2").arg(ffmpeg.program(), ffmpeg.errorString());
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        // Waits for the killed process to end before the QProcess is destroyed.
        ffmpeg.waitForFinished(5000);
        return QStringLiteral("ffmpeg did not finish writing %1 within 120 s").arg(outputPath);
    }
    const QString errors = QString::fromUtf8(ffmpeg.readAllStandardError().left(4096)).trimmed();
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg failed (exit %1) writing %2: %3\ncommand: %4 %5")
            .arg(ffmpeg.exitCode())
            .arg(outputPath, errors, ffmpeg.program(), arguments.join(QLatin1Char(' ')));
    // A missing file also has size 0, so this covers both cases.
    if (QFileInfo(outputPath).size() <= 0)
        return QStringLiteral("ffmpeg wrote nothing to %1").arg(outputPath);
    return std::nullopt;
}

} // namespace quilldara::test
