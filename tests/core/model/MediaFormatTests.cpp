/*
 * Fixes the list of media formats and the rules that choose one for an address. The first tests
 * compare each format with a table of its stored text, badge and playback groups, and check that
 * only the exact stored text reads back. The detection tests feed rows to one shared helper and
 * together show the order of the rules: a magnet address first, then the declared content type,
 * then the file extension, and unknown when nothing matches.
 */
#include "ModelTestSupport.h"
#include "model/MediaFormat.h"

#include <gtest/gtest.h>

using namespace quilldara;

TEST(MediaFormat, CasesStoredValuesBadgesAndGroupsInOrder)
{
    struct Row
    {
        MediaFormat format;
        const char *raw;
        const char *badge;
        bool native;
        bool remux;
    };
    // Row order matters, since the test compares it with allCases() by position. No row is both
    // native and remux, and the last four, from torrent to unknown, are neither. Stored text and
    // badge are separate values: unknown is stored as "unknown" but shown as "STREAM", and webm is
    // shown as "WebM", not in capitals.
    const Row rows[] = {
        { MediaFormat::mp4, "mp4", "MP4", true, false },
        { MediaFormat::mov, "mov", "MOV", true, false },
        { MediaFormat::hls, "hls", "HLS", true, false },
        { MediaFormat::mkv, "mkv", "MKV", false, true },
        { MediaFormat::webm, "webm", "WebM", false, true },
        { MediaFormat::avi, "avi", "AVI", false, true },
        { MediaFormat::flv, "flv", "FLV", false, true },
        { MediaFormat::ts, "ts", "TS", false, true },
        { MediaFormat::ogv, "ogv", "OGV", false, true },
        { MediaFormat::mp3, "mp3", "MP3", true, false },
        { MediaFormat::flac, "flac", "FLAC", true, false },
        { MediaFormat::aac, "aac", "AAC", true, false },
        { MediaFormat::torrent, "torrent", "TORRENT", false, false },
        { MediaFormat::magnet, "magnet", "MAGNET", false, false },
        { MediaFormat::catalog, "catalog", "CATALOG", false, false },
        { MediaFormat::unknown, "unknown", "STREAM", false, false },
    };
    const QList<MediaFormat> all = MediaFormat::allCases();
    // A fatal check, because all.at(i) below would run past the end if the list were shorter than
    // the table.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all.at(qsizetype(i)), row.format);
        EXPECT_EQ(row.format.rawValue(), QLatin1String(row.raw));
        EXPECT_EQ(row.format.displayBadge(), QLatin1String(row.badge));
        EXPECT_EQ(row.format.isNativelySupportedByAVPlayer(), row.native);
        EXPECT_EQ(row.format.requiresContainerRemux(), row.remux);
        EXPECT_EQ(MediaFormat::fromRawValue(QLatin1String(row.raw)), row.format);
    }
}

TEST(MediaFormat, StoredValueIsMatchedExactly)
{
    // These near misses are badges, a file extension, an empty text and a stored text with spaces
    // around it. The answer is nullopt rather than MediaFormat::unknown, which keeps bad text
    // apart from a properly stored "unknown".
    for (const char *text : { "WebM", "MP4", "m4v", "STREAM", " mp4", "mp4 ", "" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MediaFormat::fromRawValue(QLatin1String(text)), std::nullopt);
    }
}

namespace {

struct DetectionCase
{
    const char *address;
    // nullopt means no content type was given, while "" is a given but empty one; the tables use
    // both, and both leave the decision to the extension.
    std::optional<const char *> contentType;
    MediaFormat expected;
};

void expectDetections(const std::vector<DetectionCase> &cases)
{
    for (const DetectionCase &c : cases) {
        const std::optional<QString> type
            = c.contentType ? std::optional<QString>(QString::fromUtf8(*c.contentType)) : std::nullopt;
        // Both inputs go into the trace because many rows share an address or a type, and neither
        // alone would point to the failing row.
        SCOPED_TRACE(std::string(c.address) + " | " + (c.contentType ? *c.contentType : "(no content type)"));
        EXPECT_EQ(MediaFormat::detect(QString::fromUtf8(c.address), type), c.expected);
    }
}

} // namespace

TEST(MediaFormatDetection, ContentTypeDecidesBeforeTheExtension)
{
    // This address has no extension, so a result other than unknown must come from the content
    // type. The last two rows then set type and extension against each other: "video/mp4" turns
    // a.mkv into mp4.
    const char *bare = "https://cdn.example.com/stream";
    expectDetections({
        { bare, "application/x-mpegurl", MediaFormat::hls },
        { bare, "application/vnd.apple.mpegurl", MediaFormat::hls },
        { bare, "audio/mpegurl", MediaFormat::hls }, // not mp3: "mpegurl" is tested first
        { bare, "application/x-bittorrent", MediaFormat::torrent },
        { bare, "video/mp4", MediaFormat::mp4 },
        { bare, "video/quicktime", MediaFormat::mov },
        { bare, "video/x-matroska", MediaFormat::mkv },
        { bare, "video/webm", MediaFormat::webm },
        { bare, "video/x-msvideo", MediaFormat::avi },
        { bare, "audio/mpeg", MediaFormat::mp3 },
        { bare, "audio/flac", MediaFormat::flac },
        { bare, "audio/aac", MediaFormat::aac },
        { bare, "audio/aacp", MediaFormat::aac },
        // Letter case and parameters around the type do not matter.
        { bare, "Application/X-MpegURL", MediaFormat::hls },
        { bare, "video/mp4; codecs=\"avc1.42E01E\"", MediaFormat::mp4 },
        // Types that decide nothing fall through to the extension.
        { bare, "text/html", MediaFormat::unknown },
        { bare, "video/x-flv", MediaFormat::unknown },
        { bare, "", MediaFormat::unknown },
        { "https://cdn.example.com/a.mkv", "", MediaFormat::mkv },
        { "https://cdn.example.com/a.ogg", "video/ogg", MediaFormat::ogv },
        { "https://cdn.example.com/a.flv", "video/x-flv", MediaFormat::flv },
        // A declared type wins over the extension.
        { "https://cdn.example.com/a.mkv", "video/mp4", MediaFormat::mp4 },
        { "https://cdn.example.com/a.mp4", "application/x-bittorrent", MediaFormat::torrent },
    });
}

TEST(MediaFormatDetection, MagnetUrisComeFirstInAnyCase)
{
    // The second row has leading spaces, capitals, a .mkv name and a "video/mp4" type, and the
    // magnet prefix must beat them all. The last row shows that the same text inside a path does
    // not count.
    expectDetections({
        { "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", std::nullopt, MediaFormat::magnet },
        { "   MAGNET:?XT=URN:BTIH:ABC&DN=Film.mkv", "video/mp4", MediaFormat::magnet },
        { "\n\tMagnet:?xt=urn:btih:abc\n", "application/x-bittorrent", MediaFormat::magnet },
        // Only at the start.
        { "https://example.com/magnet:?xt=urn:btih:abc", std::nullopt, MediaFormat::unknown },
    });
}

TEST(MediaFormatDetection, ExtensionTable)
{
    // No row has a content type, so the extension alone decides. Some formats have a second one:
    // m4v leads to mp4, m2ts to ts, ogg to ogv and m4a to aac. In "watch?v=clip.mp4" the dot
    // belongs to the query, so the last path component is just "watch" and the result is unknown.
    expectDetections({
        { "https://e.example/a.mp4", std::nullopt, MediaFormat::mp4 },
        { "https://e.example/a.m4v", std::nullopt, MediaFormat::mp4 },
        { "https://e.example/a.mov", std::nullopt, MediaFormat::mov },
        { "https://e.example/live/index.m3u8", std::nullopt, MediaFormat::hls },
        { "https://e.example/a.mkv", std::nullopt, MediaFormat::mkv },
        { "https://e.example/a.webm", std::nullopt, MediaFormat::webm },
        { "https://e.example/a.avi", std::nullopt, MediaFormat::avi },
        { "https://e.example/a.flv", std::nullopt, MediaFormat::flv },
        { "https://e.example/a.ts", std::nullopt, MediaFormat::ts },
        { "https://e.example/a.m2ts", std::nullopt, MediaFormat::ts },
        { "https://e.example/a.ogv", std::nullopt, MediaFormat::ogv },
        { "https://e.example/a.ogg", std::nullopt, MediaFormat::ogv },
        { "https://e.example/a.mp3", std::nullopt, MediaFormat::mp3 },
        { "https://e.example/a.flac", std::nullopt, MediaFormat::flac },
        { "https://e.example/a.aac", std::nullopt, MediaFormat::aac },
        { "https://e.example/a.m4a", std::nullopt, MediaFormat::aac },
        { "https://e.example/a.torrent", std::nullopt, MediaFormat::torrent },
        // Any letter case, surrounding white space.
        { "https://e.example/A.M4V", std::nullopt, MediaFormat::mp4 },
        { "  https://e.example/Film.MKV \n", std::nullopt, MediaFormat::mkv },
        // Only the last component's extension, without query or fragment.
        { "https://e.example/v/clip.webm?token=a.b&x=1#t=10", std::nullopt, MediaFormat::webm },
        { "https://e.example/a.tar.mkv", std::nullopt, MediaFormat::mkv },
        { "https://e.example/watch?v=clip.mp4", std::nullopt, MediaFormat::unknown },
        { "https://video.mp4.example/", std::nullopt, MediaFormat::unknown },
        // Local paths and file URLs, with characters a URL cannot hold.
        { "/home/user/Films/My Film (1999).MKV", std::nullopt, MediaFormat::mkv },
        { "file:///home/user/Films/My%20Film.mp4", std::nullopt, MediaFormat::mp4 },
        { "/home/user/Фильмы/фильм.webm", std::nullopt, MediaFormat::webm },
        // Not a URL at all: the text is read as a file path.
        { "http://[::1/film.mkv", std::nullopt, MediaFormat::mkv },
    });
}

TEST(MediaFormatDetection, EverythingElseIsUnknownNeverCatalog)
{
    // Near misses stay unknown: m3u is not m3u8, and mka is not mkv. Even "a.catalog" is unknown
    // although "catalog" is a stored value, so an item of that format has to be given it
    // explicitly. Blank addresses give unknown too instead of an error.
    expectDetections({
        { "https://e.example/a.mpd", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.mpg", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.wmv", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.m3u", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.mka", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.opus", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.wav", std::nullopt, MediaFormat::unknown },
        { "https://e.example/a.catalog", std::nullopt, MediaFormat::unknown },
        { "https://e.example/films/stream", std::nullopt, MediaFormat::unknown },
        { "https://e.example", std::nullopt, MediaFormat::unknown },
        { "", std::nullopt, MediaFormat::unknown },
        { "   ", std::nullopt, MediaFormat::unknown },
    });
}
