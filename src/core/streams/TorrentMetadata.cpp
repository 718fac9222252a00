/*
 * Builds a torrent's description from bencoded bytes and answers questions about it. Parsing
 * insists on a usable name, then collects trackers, web seeds and files, skipping malformed ones,
 * and sums the lengths last. The queries work on those filled fields alone: the playable list is
 * filtered and sorted afresh on each call, and both the choice of a primary file and the playlist
 * build on it. Playback addresses are not stored but joined from a seed and a file path when asked
 * for, with "." and ".." pieces refused at that point too.
 */
#include "streams/TorrentMetadata.h"

#include "model/MediaCategory.h"
#include "model/MediaPlaybackMode.h"
#include "streams/BencodeDecoder.h"
#include "support/Text.h"
#include "support/Url.h"

#include <algorithm>
#include <limits>

namespace quilldara {

namespace {

// Shared by the three checks in parse, so a bad top level, a bad info and a bad name read the same
// to the user.
const QString missingName = QStringLiteral("Missing required 'info.name' dictionary in torrent file");

// A path piece that would step out of the folder a web seed serves.
bool isDotComponent(const QString &component)
{
    return component == u"." || component == u"..";
}

// Looks at the pieces between slashes rather than at descriptor components, because one component
// may itself hold a slash: "a/../b" is a single string but is caught here.
bool hasDotComponent(const QString &path)
{
    const QStringList pieces = path.split(u'/');
    return std::any_of(pieces.begin(), pieces.end(), isDotComponent);
}

// The result points into `dictionary`, so it is valid only while that dictionary lives unchanged;
// null means the key is absent.
const BencodeValue *member(const BencodeValue::Dictionary &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    return it == dictionary.constEnd() ? nullptr : &*it;
}

// An absent key and a value that is not usable as a string give the same empty result; intAt and
// listAt follow the same pattern.
std::optional<QString> stringAt(const BencodeValue::Dictionary &dictionary, const QString &key)
{
    const BencodeValue *value = member(dictionary, key);
    return value ? value->stringValue() : std::nullopt;
}

std::optional<qint64> intAt(const BencodeValue::Dictionary &dictionary, const QString &key)
{
    const BencodeValue *value = member(dictionary, key);
    return value ? value->intValue() : std::nullopt;
}

std::optional<BencodeValue::List> listAt(const BencodeValue::Dictionary &dictionary, const QString &key)
{
    const BencodeValue *value = member(dictionary, key);
    return value ? value->listValue() : std::nullopt;
}

// A web seed we may fetch: a URL with the http or https scheme.
std::optional<QUrl> webSeed(const BencodeValue &value)
{
    const std::optional<QString> text = value.stringValue();
    if (!text)
        return std::nullopt;
    const std::optional<QUrl> seed = url::parse(*text);
    if (!seed || !url::isHttp(*seed))
        return std::nullopt;
    return seed;
}

// Flattens the tiers behind the single announce address and drops repeats: announce A with tiers
// [A, B] and [C] gives A, B, C. Tiers that are not lists are skipped.
QStringList readTrackers(const BencodeValue::Dictionary &top)
{
    QStringList trackers;
    if (const std::optional<QString> announce = stringAt(top, QStringLiteral("announce")))
        trackers.append(*announce);
    const std::optional<BencodeValue::List> tiers = listAt(top, QStringLiteral("announce-list"));
    if (!tiers)
        return trackers;
    for (const BencodeValue &tier : *tiers) {
        const std::optional<BencodeValue::List> addresses = tier.listValue();
        if (!addresses)
            continue;
        for (const BencodeValue &address : *addresses) {
            const std::optional<QString> text = address.stringValue();
            if (text && !trackers.contains(*text))
                trackers.append(*text);
        }
    }
    return trackers;
}

QList<QUrl> readWebSeeds(const BencodeValue::Dictionary &top)
{
    const BencodeValue *urlList = member(top, QStringLiteral("url-list"));
    if (!urlList)
        return {};
    // The key may hold one address or a list of them. A single address that is refused yields no
    // seeds, the same as a missing key.
    if (urlList->kind() == BencodeValue::Kind::bytes) {
        if (const std::optional<QUrl> seed = webSeed(*urlList))
            return { *seed };
        return {};
    }
    QList<QUrl> seeds;
    if (const std::optional<BencodeValue::List> elements = urlList->listValue()) {
        for (const BencodeValue &element : *elements) {
            if (const std::optional<QUrl> seed = webSeed(element))
                seeds.append(*seed);
        }
    }
    return seeds;
}

std::optional<TorrentFileEntry> readFileElement(const BencodeValue &element)
{
    const std::optional<BencodeValue::Dictionary> file = element.dictValue();
    if (!file || file->isEmpty())
        return std::nullopt;
    const std::optional<qint64> length = intAt(*file, QStringLiteral("length"));
    const std::optional<BencodeValue::List> path = listAt(*file, QStringLiteral("path"));
    if (!length || !path)
        return std::nullopt;
    QStringList components;
    for (const BencodeValue &component : *path) {
        // Pieces that are not text are dropped; empty ones stay.
        if (const std::optional<QString> text = component.stringValue())
            components.append(*text);
    }
    if (components.isEmpty())
        return std::nullopt;
    const QString relativePath = components.join(u'/');
    if (hasDotComponent(relativePath))
        return std::nullopt;
    return TorrentFileEntry(relativePath, *length);
}

qint64 saturatingSum(const QList<TorrentFileEntry> &files)
{
    qint64 total = 0;
    for (const TorrentFileEntry &file : files) {
        qint64 sum = 0;
        // Adding can overflow only when both operands have the same sign, so the sign of the
        // length tells which limit was passed. At the maximum, a further 10 leaves the maximum; a
        // negative length after that counts down from there.
        if (__builtin_add_overflow(total, file.length, &sum))
            sum = file.length > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        total = sum;
    }
    return total;
}

QString sizeInMegabytes(qint64 length)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    // The division drops the fraction and the result is at least 1: 5,000,000 bytes give "4",
    // while 300 bytes, zero or a negative length give "1".
    return QString::number(length >= mebibyte ? length / mebibyte : 1);
}

} // namespace

// Inside the initializers `relativePath` means the parameter, not the member. It is read three
// times, so moving it in an early initializer would hand a moved-from string to the later ones.
TorrentFileEntry::TorrentFileEntry(QString relativePath, qint64 length)
    : id(relativePath)
    , relativePath(relativePath)
    , length(length)
    , format(MediaFormat::detect(relativePath))
{
}

// A list of accepted formats: one that is not named here counts as unplayable and stays out of the
// playlist.
bool TorrentFileEntry::isPlayableMedia() const
{
    switch (format) {
    case MediaFormat::mp4:
    case MediaFormat::mov:
    case MediaFormat::hls:
    case MediaFormat::mkv:
    case MediaFormat::webm:
    case MediaFormat::avi:
    case MediaFormat::mp3:
    case MediaFormat::flac:
    case MediaFormat::aac:
        return true;
    default:
        return false;
    }
}

bool TorrentFileEntry::isSubtitleFile() const
{
    const QString extension = text::pathExtension(relativePath).toLower();
    return extension == u"srt" || extension == u"vtt";
}

TorrentMetadata TorrentMetadata::parse(const QByteArray &torrentData)
{
    const BencodeValue top = BencodeDecoder::decode(torrentData);
    const std::optional<BencodeValue::Dictionary> topDictionary = top.dictValue();
    if (!topDictionary || topDictionary->isEmpty())
        throw BencodeError::invalidSyntax(missingName);
    const BencodeValue *infoValue = member(*topDictionary, QStringLiteral("info"));
    const std::optional<BencodeValue::Dictionary> info = infoValue ? infoValue->dictValue() : std::nullopt;
    if (!info || info->isEmpty())
        throw BencodeError::invalidSyntax(missingName);
    const std::optional<QString> name = stringAt(*info, QStringLiteral("name"));
    if (!name || name->isEmpty())
        throw BencodeError::invalidSyntax(missingName);

    // Filled only after the required name has been found, so a throw above leaves no half-built
    // value.
    TorrentMetadata metadata;
    metadata.name = *name;
    metadata.trackers = readTrackers(*topDictionary);
    metadata.webSeeds = readWebSeeds(*topDictionary);

    // A files list decides the layout and makes any info.length irrelevant. When the key is absent
    // or not a list, the length is used instead; with neither, the torrent parses with no files
    // rather than throwing.
    const std::optional<BencodeValue::List> files = listAt(*info, QStringLiteral("files"));
    if (files) {
        metadata.isMultiFileLayout = true;
        for (const BencodeValue &element : *files) {
            if (std::optional<TorrentFileEntry> entry = readFileElement(element))
                metadata.files.append(std::move(*entry));
        }
    } else if (const std::optional<qint64> length = intAt(*info, QStringLiteral("length"))) {
        // Here the name doubles as the file's path, so it gets the check that readFileElement
        // gives to listed paths.
        if (!hasDotComponent(metadata.name))
            metadata.files.append(TorrentFileEntry(metadata.name, *length));
    }
    metadata.totalLength = saturatingSum(metadata.files);
    return metadata;
}

QList<TorrentFileEntry> TorrentMetadata::allPlayableFiles() const
{
    QList<TorrentFileEntry> playable;
    std::copy_if(files.begin(), files.end(), std::back_inserter(playable),
        [](const TorrentFileEntry &file) { return file.isPlayableMedia(); });
    text::sortLocalizedStandard(playable, [](const TorrentFileEntry &file) { return file.relativePath; });
    return playable;
}

std::optional<TorrentFileEntry> TorrentMetadata::primaryPlayableFile() const
{
    const QList<TorrentFileEntry> playable = allPlayableFiles();
    if (playable.isEmpty())
        return std::nullopt;
    // Sort order still decides among native files: with the second and third of three native, the
    // second is chosen over the first.
    const auto native = std::find_if(playable.begin(), playable.end(),
        [](const TorrentFileEntry &file) { return file.format.isNativelySupportedByAVPlayer(); });
    return native != playable.end() ? *native : playable.first();
}

QList<QUrl> TorrentMetadata::webSeedURLs(const TorrentFileEntry &entry) const
{
    // Both conditions count: a files list with one entry still means a folder on the seed, so its
    // path needs the torrent's name.
    const bool singleFile = !isMultiFileLayout && files.size() == 1;
    QList<QUrl> urls;
    for (const QUrl &seed : webSeeds) {
        const QString seedText = url::serialized(seed);
        const bool endsWithSlash = seedText.endsWith(u'/');
        // A single file's seed without a trailing slash is the file itself.
        if (singleFile && !endsWithSlash) {
            urls.append(seed);
            continue;
        }
        QUrl base = seed;
        if (!endsWithSlash) {
            if (const std::optional<QUrl> withSlash = url::parse(seedText + u'/'))
                base = *withSlash;
        }

        QStringList components;
        if (!singleFile) {
            // A seed that already points into the torrent's folder does not get the folder twice.
            const QString basePath = base.path(QUrl::FullyDecoded);
            // The leading slash makes the match cover a whole folder: for the name "Show", a seed
            // path "/files/Show/" already has the folder, while "/files/MyShow/" does not. The
            // path is compared decoded because the name is plain text.
            const QString folder = u'/' + name;
            if (!basePath.endsWith(folder) && !basePath.endsWith(folder + u'/'))
                components += name.split(u'/', Qt::SkipEmptyParts);
        }
        components += entry.relativePath.split(u'/', Qt::SkipEmptyParts);
        // Nothing outside what the descriptor names.
        if (std::any_of(components.begin(), components.end(), isDotComponent))
            continue;

        // Taken in encoded form so the seed's own escapes survive next to the encoded components.
        // With path "/files/", name "Show" and entry "S1/e 1.mkv", the result is
        // "/files/Show/S1/e%201.mkv".
        QString path = base.path(QUrl::FullyEncoded);
        for (const QString &component : components) {
            if (!path.endsWith(u'/'))
                path += u'/';
            // Blanks and whatever else a path cannot hold are escaped; components hold no "/".
            path += text::percentEncode(component, text::EncodingSet::urlPathAllowed);
        }
        QUrl fileURL = base;
        // The path is already escaped, and tolerant mode reads it so; decoded mode would take each
        // "%" as a literal and escape it again.
        fileURL.setPath(path, QUrl::TolerantMode);
        urls.append(fileURL);
    }
    return urls;
}

QList<MediaItem> TorrentMetadata::playlistMediaItems(const QList<RemoteSubtitleCandidate> &subtitleCandidates) const
{
    QList<MediaItem> items;
    for (const TorrentFileEntry &file : allPlayableFiles()) {
        const QList<QUrl> urls = webSeedURLs(file);
        if (urls.isEmpty())
            continue;
        QString title = text::deletingPathExtension(text::lastPathComponent(file.relativePath));
        if (title.isEmpty())
            title = file.relativePath;
        // The order of the seeds carries over: the first one serves as primary and the rest are
        // fallbacks. Each item receives the full subtitle list, unmatched to its file, and the
        // category and animation flag are fixed rather than derived from the descriptor.
        items.append(MediaItem({
            .id = QStringLiteral("torrent-") + name + u'-' + file.relativePath,
            .title = title,
            .subtitle = name + QStringLiteral(" \u00B7 ") + file.format.displayBadge() + QStringLiteral(" \u00B7 ")
                + sizeInMegabytes(file.length) + QStringLiteral(" MB"),
            .synopsis = QStringLiteral("Torrent file ") + file.relativePath,
            .primaryURL = urls.first(),
            .fallbackURLs = urls.mid(1),
            .subtitleURLs = subtitleCandidates,
            .officialWatchURLs = {},
            .format = file.format,
            .playbackMode = MediaPlaybackMode::directStream,
            .category = MediaCategory::animation,
            .sourceName = name,
            .genres = {},
            .relevanceScore = 1.0,
            .isAnimation = true,
        }));
    }
    return items;
}

// Seeds go through url::equal instead of QUrl's own comparison, and the four-iterator form also
// fails on lists of different length. The layout flag belongs here because it changes the
// addresses built from equal files.
bool TorrentMetadata::operator==(const TorrentMetadata &other) const
{
    return name == other.name && files == other.files && totalLength == other.totalLength && trackers == other.trackers
        && std::equal(webSeeds.begin(), webSeeds.end(), other.webSeeds.begin(), other.webSeeds.end(), url::equal)
        && isMultiFileLayout == other.isMultiFileLayout;
}

} // namespace quilldara
