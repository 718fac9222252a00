// libFuzzer target: the .torrent metainfo reader and everything derived from a parsed descriptor.
//
// Checks that a parse fails only with BencodeError, that a parsed torrent has a name, and that every
// web-seed address is an http(s) URL that adds no "." or ".." step to its seed.
#include "streams/BencodeDecoder.h"
#include "streams/TorrentMetadata.h"
#include "support/Url.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quilldara;

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A "." or ".." path segment, also percent-encoded. (QUrl::NormalizePathSegments is no oracle: Qt 6.4 also
// drops segments such as ".e".)
bool hasDotSegments(const QUrl &url)
{
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    return std::any_of(segments.begin(), segments.end(), [](QString segment) {
        segment.replace(QStringLiteral("%2e"), QStringLiteral("."), Qt::CaseInsensitive);
        return segment == u"." || segment == u"..";
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    TorrentMetadata metadata;
    try {
        metadata = TorrentMetadata::parse(input);
    } catch (const BencodeError &) {
        return 0;
    }
    if (metadata.name.isEmpty())
        fail("parsed torrent without a name");

    bool seedsAreClean = true;
    for (const QUrl &seed : metadata.webSeeds) {
        if (!url::isHttp(seed) || !seed.isValid())
            fail("web seed that is not an http(s) URL");
        seedsAreClean = seedsAreClean && !hasDotSegments(seed);
    }
    for (const TorrentFileEntry &file : metadata.files) {
        // A path may be empty (a path list of one empty piece); the id is always the path.
        if (file.id != file.relativePath)
            fail("file entry whose id is not its path");
        const QList<QUrl> urls = metadata.webSeedURLs(file);
        if (urls.size() > metadata.webSeeds.size())
            fail("more file URLs than seeds");
        for (const QUrl &fileURL : urls) {
            if (!url::isHttp(fileURL) || !fileURL.isValid())
                fail("file URL that is not an http(s) URL");
            if (seedsAreClean && hasDotSegments(fileURL))
                fail("file URL that steps outside its seed");
        }
    }

    const QList<TorrentFileEntry> playable = metadata.allPlayableFiles();
    const std::optional<TorrentFileEntry> primary = metadata.primaryPlayableFile();
    if (primary.has_value() != !playable.isEmpty())
        fail("primary file and playable files disagree");
    const QList<MediaItem> items = metadata.playlistMediaItems({});
    if (items.size() > playable.size())
        fail("more playlist items than playable files");
    for (const MediaItem &item : items) {
        // The stored form must always be writable.
        if (item.toJson().isEmpty())
            fail("playlist item without a JSON form");
    }
    return 0;
}
