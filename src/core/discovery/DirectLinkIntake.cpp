/*
 * Turns one pasted text into a playable item, or throws an InputLinkValidationError that tells why
 * it cannot. makeDirectMediaItem trims the text and then branches: magnet links need both
 * MagnetLink and a strict URL parse before magnetItem, other text passes the general URL parser
 * and a scheme check before linkItem. Only magnet, http, https and file addresses get through.
 * Title, format and source name are derived from the link itself.
 */
#include "discovery/InputLinkValidationError.h"
#include "discovery/SourceDiscoveryService.h"
#include "streams/MagnetLink.h"
#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QUuid>

namespace quilldara {

namespace {

const QString middleDot = QStringLiteral(" · ");

// Random, so pasting the same link twice gives two items with different ids.
QString newItemId()
{
    return json::uuidText(QUuid::createUuid());
}

// A pasted magnet link must already be a well-formed URI: nothing is escaped for it.
std::optional<QUrl> parseWithoutEscapes(const QString &text)
{
    // StrictMode reports bad input as invalid, where QUrl's default mode would try to repair it.
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

// The magnet address serves as both primary and torrent URL, and the link's web seeds become the
// fallbacks. Without a display name the title uses the first eight characters of the info hash, as
// in "Magnet Stream (0123abcd)".
MediaItem magnetItem(const MagnetLink &link, const QUrl &url)
{
    return MediaItem({
        .id = newItemId(),
        .title = link.displayName.value_or(QStringLiteral("Magnet Stream (") + link.infoHash.left(8) + u')'),
        .subtitle = QStringLiteral("BitTorrent Magnet · ") + QString::number(link.trackers.size())
            + QStringLiteral(" tracker(s)"),
        .synopsis = QStringLiteral("Direct magnet stream resolved via Quilldara TorrentEngine."),
        .primaryURL = url,
        .fallbackURLs = link.webSeeds,
        .torrentURL = url,
        .subtitleURLs = {},
        .officialWatchURLs = {},
        .format = MediaFormat::magnet,
        .playbackMode = MediaPlaybackMode::directStream,
        .category = MediaCategory::directStream,
        .sourceName = QStringLiteral("Direct Magnet"),
        .genres = {},
        .relevanceScore = 1.0,
        .isAnimation = false,
    });
}

// The last path component as a reader would write it; a name that does not decode stays as written.
QString linkTitle(const QUrl &url)
{
    // Split while still encoded, so an escaped slash stays inside its component: "/a%2Fb.mp4"
    // yields "a%2Fb.mp4", and only then is it decoded to "a/b.mp4".
    const QString component = text::lastPathComponent(url.path(QUrl::FullyEncoded));
    if (!component.isEmpty() && component != u"/")
        return text::percentDecode(component).value_or(component);
    if (!url.host().isEmpty())
        return url.host();
    return QStringLiteral("Direct Stream");
}

MediaItem linkItem(const QUrl &url, const QString &trimmedText, bool isFile)
{
    const MediaFormat format = MediaFormat::detect(trimmedText);
    const QString host = url.host();
    QString sourceName = host.isEmpty() ? QStringLiteral("Direct URL") : host;
    if (isFile)
        sourceName = QStringLiteral("Local File");
    return MediaItem({
        .id = newItemId(),
        .title = linkTitle(url),
        .subtitle = format.displayBadge() + middleDot + (host.isEmpty() ? QStringLiteral("Local File") : host),
        .synopsis = QStringLiteral("Opened directly in Quilldara."),
        .primaryURL = url,
        .fallbackURLs = {},
        .torrentURL = format == MediaFormat::torrent ? std::optional<QUrl>(url) : std::nullopt,
        .subtitleURLs = {},
        .officialWatchURLs = {},
        .format = format,
        .playbackMode = MediaPlaybackMode::directStream,
        .category = MediaCategory::directStream,
        .sourceName = sourceName,
        .genres = {},
        .relevanceScore = 1.0,
        .isAnimation = false,
    });
}

} // namespace

MediaItem SourceDiscoveryService::makeDirectMediaItem(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        throw InputLinkValidationError::empty();

    // Must come before the scheme check below, which would refuse "magnet". The lower-cased copy
    // serves this test only; both parsers get the text with its letter case kept.
    if (trimmed.toLower().startsWith(u"magnet:")) {
        const std::optional<MagnetLink> link = MagnetLink::parse(trimmed);
        const std::optional<QUrl> url = parseWithoutEscapes(trimmed);
        // Both are needed: the MagnetLink supplies hash, name, trackers and web seeds, the QUrl
        // the address to store.
        if (!link || !url)
            throw InputLinkValidationError::malformedURL();
        return magnetItem(*link, *url);
    }

    const std::optional<QUrl> url = url::parse(trimmed);
    // An address without a scheme is refused here, not completed with "http".
    if (!url || url->scheme().isEmpty())
        throw InputLinkValidationError::malformedURL();
    const QString scheme = url->scheme().toLower();
    const bool isWeb = scheme == u"http" || scheme == u"https";
    if (!isWeb && scheme != u"file")
        throw InputLinkValidationError::unsupportedScheme(scheme);
    // File addresses need no host.
    if (isWeb && url->host().isEmpty())
        throw InputLinkValidationError::malformedURL();
    // Past the scheme check, whatever is not a web address is a file address, so !isWeb can serve
    // as isFile.
    return linkItem(*url, trimmed, !isWeb);
}

} // namespace quilldara
