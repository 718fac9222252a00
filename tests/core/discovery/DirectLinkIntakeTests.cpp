/*
 * Checks how pasted text becomes a playable item or is refused. Each test feeds strings to
 * makeDirectMediaItem, which either returns an item or throws an InputLinkValidationError. The
 * rejection helper turns the throw into a value, and a shared shape check covers the fields that
 * web, file and magnet items have in common. Tables then hold what differs: title, subtitle,
 * source, format and addresses.
 */
#include "core/model/ModelTestSupport.h"
#include "discovery/InputLinkValidationError.h"
#include "discovery/SourceDiscoveryService.h"
#include "support/Url.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

// Forty hex digits in mixed case. The capitals at the front show that the title lowers the hash
// while the link keeps it as pasted.
const QString hash40 = QStringLiteral("ABCDEF0123456789abcdef0123456789abcdef01");

// Returns the error thrown for the text. If the text is accepted, it records a failure with the
// resulting address and returns nullopt, so callers must check the result before using it.
std::optional<InputLinkValidationError> rejection(const QString &text)
{
    try {
        const MediaItem item = SourceDiscoveryService::makeDirectMediaItem(text);
        ADD_FAILURE() << "accepted " << text.toStdString() << " as " << url::serialized(item.primaryURL).toStdString();
    } catch (const InputLinkValidationError &error) {
        return error;
    }
    return std::nullopt;
}

// The fields every intake item has the same way.
void expectDirectStreamShape(const MediaItem &item)
{
    // Anchored and limited to capitals, so an id in lower case or with braces around it fails.
    // Being static, the pattern is built once for all calls.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(item.id).hasMatch()) << item.id.toStdString();
    EXPECT_FALSE(item.englishTitle);
    EXPECT_FALSE(item.nativeTitle);
    EXPECT_TRUE(item.subtitleURLs.isEmpty());
    EXPECT_TRUE(item.officialWatchURLs.isEmpty());
    EXPECT_TRUE(item.genres.isEmpty());
    EXPECT_FALSE(item.artworkURL);
    EXPECT_FALSE(item.bannerURL);
    EXPECT_FALSE(item.trailerURL);
    // This holds for magnet and torrent links too; what sets those apart is the format and
    // torrentURL, which the callers check.
    EXPECT_EQ(item.playbackMode, MediaPlaybackMode::directStream);
    EXPECT_EQ(item.category, MediaCategory::directStream);
    EXPECT_FALSE(item.year);
    EXPECT_FALSE(item.rating);
    EXPECT_FALSE(item.episodeCount);
    EXPECT_FALSE(item.studio);
    EXPECT_FALSE(item.durationSeconds);
    EXPECT_FALSE(item.detectedLanguage);
    EXPECT_EQ(item.relevanceScore, 1.0);
    EXPECT_FALSE(item.isAnimation);
}

TEST(DirectLinkIntake, RejectsWithOneOfThreeExactMessages)
{
    const QString emptyMessage = "Paste an HTTP/HTTPS stream, HLS (.m3u8), .torrent URL, or magnet: link.";
    const QString malformedMessage = "The entered text is not a valid URL or magnet link.";
    struct Case
    {
        QString text;
        InputLinkValidationError expected;
        QString message;
    };
    const Case cases[] = {
        { "", InputLinkValidationError::empty(), emptyMessage },
        { "  \n\t\r\n ", InputLinkValidationError::empty(), emptyMessage },
        { "FTP://files.example.com/clip.mp4", InputLinkValidationError::unsupportedScheme("ftp"),
            "Unsupported link scheme 'ftp'. Use http, https, magnet, or a local file." },
        { "javascript:alert(1)", InputLinkValidationError::unsupportedScheme("javascript"),
            "Unsupported link scheme 'javascript'. Use http, https, magnet, or a local file." },
        // No host after the three slashes.
        { "https:///videos/clip.mp4", InputLinkValidationError::malformedURL(), malformedMessage },
        { "http://", InputLinkValidationError::malformedURL(), malformedMessage },
        // A bare path has no scheme; callers pass a file address.
        { "/home/me/clip.mp4", InputLinkValidationError::malformedURL(), malformedMessage },
        { "just some words", InputLinkValidationError::malformedURL(), malformedMessage },
        { "http://[::1", InputLinkValidationError::malformedURL(), malformedMessage },
        // Magnet text that is no magnet link is malformed, never an unsupported scheme.
        { "magnet:?dn=No+Hash", InputLinkValidationError::malformedURL(), malformedMessage },
        { "magnet:?xt=urn:btih:1234", InputLinkValidationError::malformedURL(), malformedMessage },
        // A pasted magnet link must be a well-formed URI as it stands: nothing is escaped for it.
        { "magnet:?xt=urn:btih:" + hash40 + "&dn=My Film", InputLinkValidationError::malformedURL(), malformedMessage },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<InputLinkValidationError> error = rejection(c.text);
        // Ends the test if nothing was thrown, because the lines below dereference the optional.
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == c.expected);
        EXPECT_EQ(error->errorDescription(), c.message);
        // The same sentence has to be available through the standard exception interface, encoded
        // as UTF-8.
        EXPECT_EQ(QString::fromUtf8(error->what()), c.message);
    }
}

TEST(DirectLinkIntake, ErrorsCompareByCaseAndScheme)
{
    EXPECT_TRUE(
        InputLinkValidationError::unsupportedScheme("FTP") == InputLinkValidationError::unsupportedScheme("ftp"));
    // The scheme reads back in lower case whatever was passed in, which fits "FTP" and "ftp"
    // comparing equal above.
    EXPECT_EQ(InputLinkValidationError::unsupportedScheme("FTP").scheme(), "ftp");
    // The kind alone is not enough for equality: two unsupported schemes differ when their names
    // differ.
    EXPECT_FALSE(
        InputLinkValidationError::unsupportedScheme("ftp") == InputLinkValidationError::unsupportedScheme("rtsp"));
    EXPECT_FALSE(InputLinkValidationError::empty() == InputLinkValidationError::malformedURL());
    EXPECT_TRUE(InputLinkValidationError::malformedURL() == InputLinkValidationError::malformedURL());
    EXPECT_EQ(InputLinkValidationError::empty().kind(), InputLinkValidationError::Case::empty);
}

TEST(DirectLinkIntake, LinksBecomeDirectStreamItems)
{
    struct Case
    {
        QString text;
        QString primaryURL;
        QString title;
        QString subtitle;
        QString sourceName;
        MediaFormat format;
    };
    // Surrounding blanks are dropped and the scheme is lowered, but the query stays in the
    // address. The format follows the file name, so index.m3u8?token=1 is still HLS and its title
    // is index.m3u8. A file link has "Local File" as its source even when it names a host; the
    // subtitle then shows that host, as with nas.
    const Case cases[] = {
        { "  https://cdn.example.com/videos/My%20Clip.mp4 \n", "https://cdn.example.com/videos/My%20Clip.mp4",
            "My Clip.mp4", "MP4 · cdn.example.com", "cdn.example.com", MediaFormat::mp4 },
        // A path of only "/" or none: the host is the title.
        { "https://stream.example.org/", "https://stream.example.org/", "stream.example.org",
            "STREAM · stream.example.org", "stream.example.org", MediaFormat::unknown },
        { "http://live.example.org", "http://live.example.org", "live.example.org", "STREAM · live.example.org",
            "live.example.org", MediaFormat::unknown },
        { "HTTPS://tv.example.net/live/index.m3u8?token=1", "https://tv.example.net/live/index.m3u8?token=1",
            "index.m3u8", "HLS · tv.example.net", "tv.example.net", MediaFormat::hls },
        // Characters a URL cannot hold are escaped; the title is the decoded name.
        { QString::fromUtf8("https://cdn.example/動画 1.mp4"), "https://cdn.example/%E5%8B%95%E7%94%BB%201.mp4",
            QString::fromUtf8("動画 1.mp4"), "MP4 · cdn.example", "cdn.example", MediaFormat::mp4 },
        // A name that does not decode as UTF-8 stays as written.
        { "https://h.example/%FF.mkv", "https://h.example/%FF.mkv", "%FF.mkv", "MKV · h.example", "h.example",
            MediaFormat::mkv },
        { "file:///home/me/Films/Clip.mkv", "file:///home/me/Films/Clip.mkv", "Clip.mkv", "MKV · Local File",
            "Local File", MediaFormat::mkv },
        { "file://nas/share/Show.webm", "file://nas/share/Show.webm", "Show.webm", "WebM · nas", "Local File",
            MediaFormat::webm },
        { "https://archive.example/download/film/film_archive.torrent",
            "https://archive.example/download/film/film_archive.torrent", "film_archive.torrent",
            "TORRENT · archive.example", "archive.example", MediaFormat::torrent },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const MediaItem item = SourceDiscoveryService::makeDirectMediaItem(c.text);
        expectDirectStreamShape(item);
        EXPECT_EQ(url::serialized(item.primaryURL), c.primaryURL);
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.subtitle, c.subtitle);
        EXPECT_EQ(item.sourceName, c.sourceName);
        EXPECT_EQ(item.format, c.format);
        EXPECT_EQ(item.synopsis, "Opened directly in Quilldara.");
        EXPECT_TRUE(item.fallbackURLs.isEmpty());
        // A link to a .torrent file fills both fields with the same address, while other links
        // must leave torrentURL empty.
        if (c.format == MediaFormat::torrent)
            EXPECT_EQ(item.torrentURL, item.primaryURL);
        else
            EXPECT_FALSE(item.torrentURL);
    }
}

TEST(DirectLinkIntake, MagnetLinksBecomeMagnetItems)
{
    struct Case
    {
        QString text;
        QString title;
        QString subtitle;
        QStringList fallbackURLs;
    };
    // This part alone makes a valid magnet link; the second case adds nothing to it and reports 0
    // trackers.
    const QString xt = "xt=urn:btih:" + hash40;
    // Trackers are counted whether or not their addresses are escaped. The plus sign in dn reads
    // as a space. Of the two ws addresses only the https one becomes a fallback, in decoded form;
    // the ftp one is left out.
    const Case cases[] = {
        // The prefix test ignores letter case; without a display name the hash names the stream.
        { " MAGNET:?" + xt + "&tr=udp%3A%2F%2Ftracker.example%3A1337\n", "Magnet Stream (abcdef01)",
            "BitTorrent Magnet · 1 tracker(s)", {} },
        { "magnet:?" + xt, "Magnet Stream (abcdef01)", "BitTorrent Magnet · 0 tracker(s)", {} },
        { "magnet:?" + xt + "&dn=Open+Film&tr=udp://a.example:80&tr=udp://b.example:80"
                + "&ws=https%3A%2F%2Fseed.example%2Ffilm.mp4&ws=ftp%3A%2F%2Fseed.example%2Ffilm.mp4",
            "Open Film", "BitTorrent Magnet · 2 tracker(s)", { "https://seed.example/film.mp4" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const MediaItem item = SourceDiscoveryService::makeDirectMediaItem(c.text);
        expectDirectStreamShape(item);
        // The scheme is kept in its canonical lower case, the rest as pasted.
        EXPECT_EQ(url::serialized(item.primaryURL), c.text.trimmed().replace("MAGNET:", "magnet:"));
        // For a magnet link the primary address and the torrent address are the same link.
        EXPECT_EQ(item.torrentURL, item.primaryURL);
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.subtitle, c.subtitle);
        EXPECT_EQ(item.synopsis, "Direct magnet stream resolved via Quilldara TorrentEngine.");
        EXPECT_EQ(item.sourceName, "Direct Magnet");
        EXPECT_EQ(item.format, MediaFormat::magnet);
        QStringList fallbacks;
        for (const QUrl &url : item.fallbackURLs)
            fallbacks.append(url::serialized(url));
        EXPECT_EQ(fallbacks, c.fallbackURLs);
    }
}

// The same link gives two ids, so an id cannot be used to recognise a link that was opened before;
// the address can.
TEST(DirectLinkIntake, EveryCallMakesANewItem)
{
    const QString link = "https://cdn.example.com/a.mp4";
    const MediaItem first = SourceDiscoveryService::makeDirectMediaItem(link);
    const MediaItem second = SourceDiscoveryService::makeDirectMediaItem(link);
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(url::equal(first.primaryURL, second.primaryURL));
}

} // namespace
