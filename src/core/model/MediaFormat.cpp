/*
 * Works out the format of an address and answers what the rest of the program asks about a format:
 * its stored text, its badge and how it can be played. Detection tests the address scheme, then
 * the declared content type, then the path extension, and the first match decides. The stored text
 * is turned back into a format by a search through the full list of cases.
 */
#include "model/MediaFormat.h"

#include "support/Enumeration.h"

#include "support/Text.h"
#include "support/Url.h"

#include <QHashFunctions>

namespace quilldara {

QString MediaFormat::rawValue() const
{
    switch (m_value) {
    case mp4:
        return QStringLiteral("mp4");
    case mov:
        return QStringLiteral("mov");
    case hls:
        return QStringLiteral("hls");
    case mkv:
        return QStringLiteral("mkv");
    case webm:
        return QStringLiteral("webm");
    case avi:
        return QStringLiteral("avi");
    case flv:
        return QStringLiteral("flv");
    case ts:
        return QStringLiteral("ts");
    case ogv:
        return QStringLiteral("ogv");
    case mp3:
        return QStringLiteral("mp3");
    case flac:
        return QStringLiteral("flac");
    case aac:
        return QStringLiteral("aac");
    case torrent:
        return QStringLiteral("torrent");
    case magnet:
        return QStringLiteral("magnet");
    case catalog:
        return QStringLiteral("catalog");
    case unknown:
        return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

// Upper-cases the stored text, so "mkv" shows as "MKV"; the two cases named here are the
// exceptions.
QString MediaFormat::displayBadge() const
{
    switch (m_value) {
    case webm:
        return QStringLiteral("WebM");
    case unknown:
        return QStringLiteral("STREAM");
    default:
        return rawValue().toUpper();
    }
}

// Has no format in common with requiresContainerRemux(). Torrent, magnet, catalog and unknown are
// false in both, so a false here does not imply that a remux is needed.
bool MediaFormat::isNativelySupportedByAVPlayer() const
{
    switch (m_value) {
    case mp4:
    case mov:
    case hls:
    case mp3:
    case flac:
    case aac:
        return true;
    default:
        return false;
    }
}

bool MediaFormat::requiresContainerRemux() const
{
    switch (m_value) {
    case mkv:
    case webm:
    case avi:
    case flv:
    case ts:
    case ogv:
        return true;
    default:
        return false;
    }
}

std::optional<MediaFormat> MediaFormat::fromRawValue(const QString &text)
{
    return enumeration::withRawValue<MediaFormat>(allCases(), text);
}

// Must hold every enumerator: fromRawValue() searches this list and cannot return a format left
// out of it.
QList<MediaFormat> MediaFormat::allCases()
{
    return { mp4, mov, hls, mkv, webm, avi, flv, ts, ogv, mp3, flac, aac, torrent, magnet, catalog, unknown };
}

MediaFormat MediaFormat::detect(const QString &from, const std::optional<QString> &contentType)
{
    // Lower-casing the whole address once lets the scheme and extension tests below use lower-case
    // text only.
    const QString address = text::trimmed(from).toLower();
    if (address.startsWith(u"magnet:"))
        return magnet;

    // A type that matches no row does not end the search: "application/octet-stream" on an address
    // ending in ".mkv" still gives mkv.
    if (contentType) {
        // Substring tests in this order: "audio/mpegurl" must be HLS before "audio/mpeg" could match.
        static const std::pair<const char16_t *, Value> byType[] = {
            { u"mpegurl", hls },
            { u"vnd.apple.mpegurl", hls },
            { u"x-bittorrent", torrent },
            { u"video/mp4", mp4 },
            { u"video/quicktime", mov },
            { u"matroska", mkv },
            { u"video/webm", webm },
            { u"video/x-msvideo", avi },
            { u"audio/mpeg", mp3 },
            { u"audio/flac", flac },
            { u"audio/aac", aac },
        };
        // Substring matching lets parameters through, so "video/mp4; codecs=avc1" gives mp4.
        const QString type = contentType->toLower();
        for (const auto &[needle, format] : byType) {
            if (type.contains(QStringView(needle)))
                return format;
        }
    }

    // Text that does not parse as a URL still gets its extension read, straight from the text.
    const std::optional<QUrl> parsed = url::parse(address);
    const QString extension = parsed ? url::pathExtension(*parsed) : text::pathExtension(address);
    static const std::pair<const char16_t *, Value> byExtension[] = {
        { u"mp4", mp4 },
        { u"m4v", mp4 },
        { u"mov", mov },
        { u"m3u8", hls },
        { u"mkv", mkv },
        { u"webm", webm },
        { u"avi", avi },
        { u"flv", flv },
        { u"ts", ts },
        { u"m2ts", ts },
        { u"ogv", ogv },
        { u"ogg", ogv },
        { u"mp3", mp3 },
        { u"flac", flac },
        { u"aac", aac },
        { u"m4a", aac },
        { u"torrent", torrent },
    };
    // Whole extensions are compared, so the order of rows does not matter here, unlike in the
    // content type table. Several extensions share a format: "m4v" gives mp4 and "m4a" gives aac.
    for (const auto &[candidate, format] : byExtension) {
        if (extension == QStringView(candidate))
            return format;
    }
    // Detection never yields catalog, as neither table holds it; that format has to be set
    // explicitly or read from storage.
    return unknown;
}

size_t qHash(MediaFormat format, size_t seed)
{
    return ::qHash(static_cast<int>(MediaFormat::Value(format)), seed);
}

} // namespace quilldara
