/*
 * Plans and runs an ffmpeg transcode into HLS, and pulls single subtitle streams out as cues. A
 * session start goes from finding the binary through probe, directory, plan and launch to the
 * loopback server, then polls the playlist until the first segment shows up. Until the session
 * object is returned, the coroutine owns the process, server and directory, so an exit after the
 * launch has to pass them to endSession() first. Subtitle extraction is independent of all that:
 * it reads WebVTT from the helper's output and creates no session.
 */
#include "streams/UniversalMediaBridge.h"

#include "model/PlaybackFailure.h"
#include "streams/HelperProcess.h"
#include "streams/LocalHLSServer.h"
#include "streams/MediaProbeService.h"
#include "streams/SessionReaper.h"
#include "streams/SubtitleService.h"
#include "support/Clock.h"
#include "support/Errors.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quilldara::UniversalMediaBridge {

namespace {

// Enough for the failure excerpt; what comes later is read and dropped, so the pipe never fills.
constexpr qsizetype keptErrorBytes = 4096;
constexpr qsizetype excerptCharacters = 220;
// Far above any real subtitle track; past it the extraction gives nothing.
constexpr qint64 maxSubtitleBytes = 32 * 1024 * 1024;
// The only start times that seek: a restart this close to the beginning plays from it.
constexpr double seekThresholdSeconds = 0.25;

const QString posixDomain = QStringLiteral("POSIX");

PlaybackFailure engineUnavailable()
{
    return PlaybackFailure(QStringLiteral("Extended Format Engine Unavailable"),
        QStringLiteral("The built-in MKV/HEVC helper engine could not be located in this installation."),
        QStringLiteral("Reinstall Quilldara or play a natively supported MP4/MOV/HLS stream."), false, false);
}

// The network flag comes from the source URL, not from what the transcoder reported: it is set for
// anything but a local file.
PlaybackFailure bridgeFailed(const QString &message, bool isNetworkRelated)
{
    return PlaybackFailure(QStringLiteral("Universal Format Bridge Failed"), message,
        QStringLiteral("Verify the file is not corrupted and try again."), isNetworkRelated, true);
}

// Strict UTF-8; none for undecodable bytes.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // The conversion to QString above is what runs the decoder, so the error flag means nothing
    // before it.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The first bytes of the transcoder's standard error, taken as they arrive.
struct ErrorExcerpt
{
    QByteArray bytes;
    bool cut = false;

    void take(const QByteArray &chunk)
    {
        // The buffer never exceeds the limit, so room is never negative. With 4000 bytes held and
        // a chunk of 200, room is 96: 96 bytes are kept and cut is set; later chunks find room 0
        // and are dropped.
        const qsizetype room = keptErrorBytes - bytes.size();
        if (chunk.size() > room)
            cut = true;
        if (room > 0)
            bytes.append(chunk.left(room));
    }

    // The failure message: the trimmed text's first 220 characters, or the fallback for none.
    QString message() const
    {
        QByteArray kept = bytes;
        if (cut) {
            // Our own cut may split the last character; that is no reason to call the text undecodable.
            qsizetype end = kept.size();
            // Steps back over at most three continuation bytes (10xxxxxx) to reach the byte that
            // leads the last character, whose high bits give the character's full length. A tail
            // of E2 82 counts one continuation and a lead of length 3; as 3 > 2, both bytes go.
            // With E2 82 AC the count is 2, 3 > 3 fails, and the character stays.
            int continuation = 0;
            while (continuation < 3 && end > 0 && (static_cast<uchar>(kept.at(end - 1)) & 0xC0) == 0x80) {
                --end;
                ++continuation;
            }
            if (end > 0) {
                const auto lead = static_cast<uchar>(kept.at(end - 1));
                const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (length > continuation + 1)
                    kept.truncate(end - 1);
            }
        }
        // Undecodable output is treated like no output, so both end in the fallback sentence.
        const QString text = text::trimmed(decodeUtf8(kept).value_or(QString()));
        if (text.isEmpty())
            return QStringLiteral("Could not prepare this container for OpenGL playback.");
        return text::prefixCharacters(text, excerptCharacters);
    }
};

// Converts through Qt's own file name encoding, so std::filesystem and the Qt file classes name
// the same path.
std::filesystem::path localPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// "hls-" and the first 8 characters of a fresh upper-case UUID, created inside `parent` (made as needed).
QString createSessionDirectory(const QString &parent)
{
    if (!QDir::isAbsolutePath(parent))
        throw PlatformError(posixDomain, EINVAL, QStringLiteral("The stream cache folder must be an absolute path."));
    std::error_code error;
    // The error_code overload reports failure without throwing a std exception, which lets the
    // caller see PlatformError alone. A folder that already exists is no error.
    std::filesystem::create_directories(localPath(parent), error);
    if (error)
        throw PlatformError(posixDomain, error.value(), QString::fromStdString(error.message()));
    // A name already taken is never shared with another session.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString directory
            = QDir(parent).absoluteFilePath(QStringLiteral("hls-") + json::uuidText(QUuid::createUuid()).left(8));
        // True means this call made the directory. False without an error means it already
        // existed, so the loop tries another name; false with an error is final.
        if (std::filesystem::create_directory(localPath(directory), error))
            return QDir::cleanPath(directory);
        if (error)
            throw PlatformError(posixDomain, error.value(), QString::fromStdString(error.message()));
    }
    throw PlatformError(posixDomain, EEXIST, QStringLiteral("No unused session folder name was found."));
}

// A playlist that is not there yet or does not decode counts as not ready, so the poll simply
// looks again. The name searched for must match the "seg_%04d.ts" pattern in planTranscode(),
// whose numbering starts at 0.
bool playlistListsFirstSegment(const QString &playlistPath)
{
    QFile playlist(playlistPath);
    if (!playlist.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QString> text = decodeUtf8(playlist.readAll());
    return text && text->contains(QLatin1String("seg_0000.ts"));
}

// A clean exit is no failure: a short source can be finished before the poll first looks. The exit
// status is tested as well because the exit code is meaningful only after a normal exit.
bool exitedWithFailure(const QProcess &process)
{
    return process.state() == QProcess::NotRunning
        && (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
}

} // namespace

TranscodePlan planTranscode(const QUrl &sourceURL, const std::optional<MediaProbeInfo> &probe, int audioStreamIndex,
    double startTimeSeconds, const QString &sessionDirectory)
{
    TranscodePlan plan;
    plan.strategy = VideoTranscodeStrategy::choose(probe);

    // With three known streams a request for 5 becomes 2 and -1 becomes 0. With none known there
    // is no upper bound to clamp to, so 5 stays 5 and the optional mapping below copes if it does
    // not exist.
    const qsizetype streamCount = probe ? probe->embeddedAudioStreams.size() : 0;
    plan.audioStreamIndex = streamCount > 0 ? std::clamp(audioStreamIndex, 0, static_cast<int>(streamCount - 1))
                                            : std::max(audioStreamIndex, 0);
    // Null when no streams are known, since the index is then at least 0 and the count is 0.
    const EmbeddedAudioStream *chosen
        = plan.audioStreamIndex < streamCount ? &probe->embeddedAudioStreams.at(plan.audioStreamIndex) : nullptr;

    // NaN, infinity and negative starts become 0, which keeps them out of the "-ss" argument.
    const double effectiveStart = std::isfinite(startTimeSeconds) && startTimeSeconds >= 0 ? startTimeSeconds : 0;
    // Strictly above the threshold: 0.25 plays from the beginning, 0.3 seeks. The plan records 0
    // for the former, so the session reports where the stream really starts.
    const bool seeks = effectiveStart > seekThresholdSeconds;
    plan.startTimeSeconds = seeks ? effectiveStart : 0;

    // The chosen stream's details win over the probe's general ones. Without any probe the codec
    // is unknown, which never matches AAC, so the audio is encoded.
    const QString sourceCodec = chosen ? chosen->codec : (probe ? probe->audioCodec.value_or(QString()) : QString());
    const int channels = chosen ? chosen->channels : (probe ? probe->audioChannels : 2);
    // The player takes AAC up to stereo as it is; everything else becomes AAC stereo.
    const QStringList audioArgs = sourceCodec.toLower() == QLatin1String("aac") && channels < 3
        ? QStringList { QStringLiteral("-c:a"), QStringLiteral("copy") }
        : QStringList { QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k"),
              QStringLiteral("-ac"), QStringLiteral("2") };

    const QDir directory(sessionDirectory);
    // Order matters to ffmpeg: options apply to the next file named, so the seek and the protocol
    // whitelist must stand before "-i", and the mapping, codec and HLS options between the input
    // and the output path.
    QStringList &args = plan.arguments;
    args << QStringLiteral("-y") << QStringLiteral("-hide_banner") << QStringLiteral("-loglevel")
         << QStringLiteral("error");
    // Input-side seek: a restart far into the film does not transcode from its beginning.
    if (seeks)
        args << QStringLiteral("-ss") << QString::number(effectiveStart, 'f', 3);
    args << QStringLiteral("-protocol_whitelist") << HelperProcess::protocolWhitelist(sourceURL) << QStringLiteral("-i")
         << HelperProcess::inputString(sourceURL);
    // Optional video: an audio-only source still plays.
    args << QStringLiteral("-map") << QStringLiteral("0:v:0?");
    // The index counts audio streams alone, so 1 is the second audio stream wherever it sits in
    // the container. The "?" lets the run go on when there is no such stream.
    args << QStringLiteral("-map") << QStringLiteral("0:a:%1?").arg(plan.audioStreamIndex);
    args << plan.strategy.ffmpegVideoArgs() << audioArgs;
    // Shifts the output so that its first timestamp is 0 after a seek; the media position is then
    // the plan's start plus the stream time.
    if (seeks)
        args << QStringLiteral("-avoid_negative_ts") << QStringLiteral("make_zero");
    // MPEG-TS segments: this platform's demuxer cannot seek in fragmented-MP4 HLS.
    args << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time") << QStringLiteral("2")
         << QStringLiteral("-hls_list_size") << QStringLiteral("0") << QStringLiteral("-hls_playlist_type")
         << QStringLiteral("event") << QStringLiteral("-hls_flags") << QStringLiteral("independent_segments")
         << QStringLiteral("-hls_segment_type") << QStringLiteral("mpegts") << QStringLiteral("-hls_segment_filename")
         << directory.filePath(QStringLiteral("seg_%04d.ts")) << directory.filePath(QStringLiteral("stream.m3u8"));
    return plan;
}

// `clock` is held by reference across suspensions and must outlive the task; the other arguments
// are taken by value.
QCoro::Task<UniversalBridgeSession> startRealTimeHLS(QUrl sourceURL, QString cacheParentDirectory, int audioStreamIndex,
    double startTimeSeconds, std::optional<MediaProbeInfo> existingProbe, Clock &clock, std::stop_token stop,
    BridgeOptions options)
{
    const std::optional<QString> transcoder = BinaryLocator::find(QStringLiteral("ffmpeg"), options.candidateFolders);
    if (!transcoder)
        throw engineUnavailable();

    std::optional<MediaProbeInfo> probe = std::move(existingProbe);
    // The probe is not given the stop token, so a stop during it is noticed only once it returns.
    // It may still yield nothing, in which case the plan falls back to encoding.
    if (!probe)
        probe = co_await MediaProbeService::probe(sourceURL, { options.candidateFolders, options.probeTimeLimit });
    // Nothing exists yet, so a stop that came during the probe costs nothing to honour.
    if (stop.stop_requested())
        throw Cancelled();

    const QString directory = createSessionDirectory(cacheParentDirectory);
    const TranscodePlan plan = planTranscode(sourceURL, probe, audioStreamIndex, startTimeSeconds, directory);

    auto process = std::make_unique<QProcess>();
    HelperProcess::prepare(*process, *transcoder, plan.arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    // Read for the whole life of the process, so a chatty transcoder never blocks on a full pipe.
    auto excerpt = std::make_shared<ErrorExcerpt>();
    // The lambda needs the raw pointer because the unique_ptr is later moved into the session,
    // while the QProcess itself stays at the same address. The shared excerpt lives on in the
    // connection after this coroutine has finished.
    QProcess *transcoderProcess = process.get();
    QObject::connect(transcoderProcess, &QProcess::readyReadStandardError, transcoderProcess,
        [transcoderProcess, excerpt] { excerpt->take(transcoderProcess->readAllStandardError()); });
    // No server exists and nothing is running at this point, so the directory is all there is to
    // remove.
    if (!co_await HelperProcess::launch(*process)) {
        const PlatformError error(
            QStringLiteral("QProcess"), static_cast<int>(process->error()), process->errorString());
        removeSessionDirectory(directory);
        throw error;
    }

    auto server = std::make_unique<LocalHLSServer>(directory);
    QUrl playlistURL;
    // co_await is not allowed inside a catch handler, so the exception is kept and rethrown after
    // the teardown.
    std::exception_ptr serverError;
    try {
        playlistURL = co_await server->start();
    } catch (...) {
        serverError = std::current_exception();
    }
    if (serverError) {
        co_await endSession(std::move(process), std::move(server), directory);
        std::rethrow_exception(serverError);
    }

    const QString playlistPath = QDir(directory).filePath(QStringLiteral("stream.m3u8"));
    // With the default options this waits up to 160 × 50 ms, about 8 seconds.
    for (int attempt = 1; attempt <= options.pollAttempts; ++attempt) {
        if (stop.stop_requested()) {
            co_await endSession(std::move(process), std::move(server), directory);
            throw Cancelled();
        }
        // Looked at before the exit status, so a transcoder that fails after its first segment
        // still yields a session. The list size of 0 keeps old segments in the playlist, so the
        // first one cannot scroll out between two looks.
        if (playlistListsFirstSegment(playlistPath))
            break;
        if (exitedWithFailure(*process)) {
            // Collects what is still buffered, as the last lines before the exit often hold the
            // reason.
            excerpt->take(process->readAllStandardError());
            const QString message = excerpt->message();
            co_await endSession(std::move(process), std::move(server), directory);
            throw bridgeFailed(message, !sourceURL.isLocalFile());
        }
        // False means the stop came during the wait.
        if (!co_await clock.sleepFor(options.pollInterval, stop)) {
            co_await endSession(std::move(process), std::move(server), directory);
            throw Cancelled();
        }
    }
    // Not ready after the last attempt: handed over anyway; the player waits on the stream itself.
    co_return UniversalBridgeSession(playlistURL, directory, plan.strategy, std::move(probe), plan.startTimeSeconds,
        plan.audioStreamIndex, std::move(process), std::move(server));
}

QCoro::Task<std::optional<SubtitleTrackInfo>> extractEmbeddedSubtitle(
    QUrl sourceURL, EmbeddedSubtitleStream stream, BridgeOptions options)
{
    const std::optional<QString> transcoder = BinaryLocator::find(QStringLiteral("ffmpeg"), options.candidateFolders);
    if (!transcoder)
        co_return std::nullopt;
    // No "?" in this mapping: a missing subtitle stream should make ffmpeg fail rather than be
    // skipped. The index counts subtitle streams alone, so 1 is the second of them. "pipe:1" sends
    // the WebVTT to standard output, so no file needs cleaning up.
    const QStringList arguments {
        QStringLiteral("-hide_banner"),
        QStringLiteral("-loglevel"),
        QStringLiteral("error"),
        QStringLiteral("-protocol_whitelist"),
        HelperProcess::protocolWhitelist(sourceURL),
        QStringLiteral("-i"),
        HelperProcess::inputString(sourceURL),
        QStringLiteral("-map"),
        QStringLiteral("0:s:%1").arg(stream.relativeSubtitleIndex),
        QStringLiteral("-f"),
        QStringLiteral("webvtt"),
        QStringLiteral("pipe:1"),
    };
    // A remote source is read to its end; that takes as long as it takes.
    const std::optional<QByteArray> output
        = co_await HelperProcess::readOutput(*transcoder, arguments, std::nullopt, maxSubtitleBytes);
    if (!output)
        co_return std::nullopt;
    const std::optional<QString> text = decodeUtf8(*output);
    if (!text)
        co_return std::nullopt;
    QList<SubtitleCue> cues = SubtitleService::parse(*text);
    if (cues.isEmpty())
        co_return std::nullopt;

    // The id uses the stream's own id, not the relative index used for mapping. A stream with id
    // 3, title "Forced" and language "eng" becomes "embedded-3", shown as "Forced (ENG)".
    SubtitleTrackInfo track;
    track.id = QStringLiteral("embedded-%1").arg(stream.id);
    track.languageCode = stream.languageCode;
    track.displayName = stream.title + QStringLiteral(" (") + stream.languageCode.toUpper() + QLatin1Char(')');
    track.source = SubtitleSourceKind::embedded;
    track.cues = std::move(cues);
    co_return track;
}

} // namespace quilldara::UniversalMediaBridge
