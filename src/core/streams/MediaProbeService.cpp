/*
 * Runs ffprobe on a source and turns its JSON report into a MediaProbeInfo. probe() finds the
 * program, waits for its output and hands the bytes to parseFFProbeJSON(), which needs no process
 * and can be called on a stored report. A broken report shape gives nothing at all, whereas a
 * missing or mistyped member inside a stream falls back to a default. Streams are walked once in
 * container order, with separate counters for audio and subtitles.
 */
#include "streams/MediaProbeService.h"

#include "model/LanguagePreference.h"
#include "streams/HelperProcess.h"
#include "support/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <cmath>
#include <limits>

namespace quilldara::MediaProbeService {

namespace {

// A report of thousands of streams is still far below this; past it the source is not a sane container.
constexpr qint64 maxReportBytes = 64 * 1024 * 1024;

// The comparison is case-sensitive, so the codec must arrive lower-cased, as the stream loop
// passes it.
bool isTextSubtitleCodec(const QString &codec)
{
    static const QSet<QString> codecs {
        QStringLiteral("subrip"),
        QStringLiteral("srt"),
        QStringLiteral("ass"),
        QStringLiteral("ssa"),
        QStringLiteral("webvtt"),
        QStringLiteral("mov_text"),
        QStringLiteral("text"),
    };
    return codecs.contains(codec);
}

// Values of the wrong JSON type count as absent.
std::optional<QString> textMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<int> intMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles. 6.0 passes and 2.5 counts as absent; the range test must
    // precede the cast, which is undefined for a value that int cannot hold.
    if (number != std::floor(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

// A tag under its lower-case name, else its upper-case one.
std::optional<QString> tag(const QJsonObject &tags, const char *lowerName)
{
    const QString lower = QLatin1String(lowerName);
    // An empty lower-case tag still wins over a filled upper-case one, and a mixed-case name such
    // as "Language" is not found.
    if (auto value = textMember(tags, lower))
        return value;
    return textMember(tags, lower.toUpper());
}

// "first letter of each word upper-case", the rest lower-case.
QString capitalized(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            // Only white space starts a new word, so "NORTHERN SAMI" becomes "Northern Sami" but
            // "SERBO-CROATIAN" becomes "Serbo-croatian".
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// Looks in the app's own language list first, so its labels take precedence over Qt's names.
// Nothing comes back for an undetermined or unknown language, which lets the caller choose a
// numbered title.
std::optional<QString> languageDisplayName(const QString &code)
{
    if (code == QLatin1String("und"))
        return std::nullopt;
    for (const CommonLanguage &language : LanguagePreference::commonLanguages()) {
        if (language.code == code)
            return language.label;
    }
    const QLocale::Language language = QLocale(code).language();
    // QLocale falls back to the C locale for a code it does not know; without this test that
    // fallback would be shown as a language name.
    if (language == QLocale::C || language == QLocale::AnyLanguage)
        return std::nullopt;
    const QString name = QLocale::languageToString(language);
    if (name.isEmpty())
        return std::nullopt;
    return capitalized(name);
}

} // namespace

QCoro::Task<std::optional<MediaProbeInfo>> probe(QUrl sourceURL, ProbeOptions options)
{
    const std::optional<QString> prober = BinaryLocator::find(QStringLiteral("ffprobe"), options.candidateFolders);
    if (!prober)
        co_return std::nullopt;
    const QStringList arguments {
        QStringLiteral("-v"),
        QStringLiteral("quiet"),
        QStringLiteral("-print_format"),
        QStringLiteral("json"),
        QStringLiteral("-show_format"),
        QStringLiteral("-show_streams"),
        QStringLiteral("-protocol_whitelist"),
        HelperProcess::protocolWhitelist(sourceURL),
        QStringLiteral("-i"),
        HelperProcess::inputString(sourceURL),
    };
    const std::optional<QByteArray> output
        = co_await HelperProcess::readOutput(*prober, arguments, options.timeLimit, maxReportBytes);
    // No program, a failed or overlong run and empty output all end in the same empty result, so
    // callers cannot tell them apart.
    if (!output || output->isEmpty())
        co_return std::nullopt;
    co_return parseFFProbeJSON(*output);
}

std::optional<MediaProbeInfo> parseFFProbeJSON(const QByteArray &output)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue streamsValue = root.value(QStringLiteral("streams"));
    if (!streamsValue.isArray())
        return std::nullopt;
    const QJsonArray streams = streamsValue.toArray();
    // Checked before anything is collected: one entry that is not an object rejects the whole
    // report, so the loop below can convert each entry without a test.
    for (const QJsonValue &stream : streams) {
        if (!stream.isObject())
            return std::nullopt;
    }

    MediaProbeInfo info;
    // These count within one type, while "index" counts across the container. With video 0, audio
    // 1 and audio 2, the audio streams get ordinals 0 and 1 but ids 1 and 2.
    int audioOrdinal = 0;
    int subtitleOrdinal = 0;
    for (const QJsonValue &streamValue : streams) {
        const QJsonObject stream = streamValue.toObject();
        const QString type = textMember(stream, QStringLiteral("codec_type")).value_or(QString()).toLower();
        const QString codec = textMember(stream, QStringLiteral("codec_name")).value_or(QString()).toLower();
        const int index = intMember(stream, QStringLiteral("index")).value_or(0);
        // A missing or mistyped member converts to an empty object, so lookups in it simply find
        // nothing.
        const QJsonObject tags = stream.value(QStringLiteral("tags")).toObject();
        const QJsonObject disposition = stream.value(QStringLiteral("disposition")).toObject();

        if (type == QLatin1String("video")) {
            // Tests whether a value is present, not its text: a video stream without a codec name
            // stores an empty string and still blocks later video streams.
            if (info.videoCodec)
                continue;
            // Cover art is a picture, not the film.
            const bool attachedPicture = intMember(disposition, QStringLiteral("attached_pic")) == 1;
            if (attachedPicture || codec == QLatin1String("mjpeg") || codec == QLatin1String("png"))
                continue;
            info.pixelFormat = textMember(stream, QStringLiteral("pix_fmt"));
            info.videoCodec = codec;
        } else if (type == QLatin1String("audio")) {
            const int channels = intMember(stream, QStringLiteral("channels")).value_or(2);
            // Holds only for the first audio stream, because the list is appended to at the end of
            // this branch.
            if (info.embeddedAudioStreams.isEmpty()) {
                info.audioCodec = codec;
                info.audioChannels = channels;
            }
            const QString rawLanguage = text::trimmed(tag(tags, "language").value_or(QString()));
            // Every spelling of "und", and a blank tag, becomes the lower-case form, which
            // languageDisplayName() compares exactly.
            const QString language
                = rawLanguage.isEmpty() || rawLanguage.compare(QLatin1String("und"), Qt::CaseInsensitive) == 0
                ? QStringLiteral("und")
                : LanguagePreference::normalizeLanguageCode(rawLanguage);
            QString title = text::trimmed(tag(tags, "title").value_or(QString()));
            // The stream's own title comes first, then the language name, then a number counted
            // from 1: an untitled second audio stream in an undetermined language is "Audio 2".
            if (title.isEmpty())
                title = languageDisplayName(language).value_or(QStringLiteral("Audio %1").arg(audioOrdinal + 1));
            EmbeddedAudioStream audio;
            audio.id = index;
            audio.relativeAudioIndex = audioOrdinal;
            audio.languageCode = language;
            audio.title = title;
            audio.codec = codec;
            audio.channels = channels;
            audio.channelLayout
                = AudioTrackInfo::formatChannelLayout(textMember(stream, QStringLiteral("channel_layout")), channels);
            audio.isDefault = intMember(disposition, QStringLiteral("default")) == 1;
            info.embeddedAudioStreams.append(audio);
            ++audioOrdinal;
        } else if (type == QLatin1String("subtitle")) {
            // Bitmap streams count too: the ordinal is the stream's "0:s:<n>" position.
            const int relativeIndex = subtitleOrdinal++;
            if (!isTextSubtitleCodec(codec))
                continue;
            EmbeddedSubtitleStream subtitle;
            subtitle.id = index;
            subtitle.relativeSubtitleIndex = relativeIndex;
            // A missing tag counts as English here, unlike for audio, where it becomes "und".
            subtitle.languageCode
                = LanguagePreference::normalizeLanguageCode(tag(tags, "language").value_or(QStringLiteral("en")));
            // The counter has already moved on, so it serves as the number counted from 1: a text
            // stream after one bitmap stream has relative index 1 and the title "Track 2".
            subtitle.title = tag(tags, "title").value_or(QStringLiteral("Track %1").arg(subtitleOrdinal));
            subtitle.codec = codec;
            info.embeddedSubtitles.append(subtitle);
        }
    }

    // Only a text duration counts; "N/A" and numbers give none.
    if (const auto duration = textMember(root.value(QStringLiteral("format")).toObject(), QStringLiteral("duration"))) {
        bool ok = false;
        const double seconds = duration->toDouble(&ok);
        if (ok && std::isfinite(seconds))
            info.durationSeconds = seconds;
    }
    // An empty stream list is still a valid report and gives the defaults, with 2 audio channels
    // and no codecs.
    return info;
}

} // namespace quilldara::MediaProbeService
