/*
 * Turns a film search into archive request addresses, and the JSON answers into media items. A
 * search answer goes through parseSearchResponse, which maps each hit to an item that plays the
 * entry's torrent; resolvedItem takes such an item with a metadata answer and points it at the
 * entry's video files instead. The identifier is part of the torrent, cover, metadata and file
 * paths, so a hit's identifier is checked before an address is built from it. No results are kept
 * between calls, and unreadable JSON ends in an empty list or no item.
 */
#include "discovery/InternetArchiveParser.h"

#include "discovery/FilmCatalogMapping.h"
#include "model/LanguagePreference.h"
#include "streams/SubtitleDiscovery.h"
#include "support/Json.h"
#include "support/ServiceEndpoints.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace quilldara::InternetArchiveParser {

namespace {

namespace lenient = json::lenient;

constexpr qsizetype synopsisLength = 240;
const QString archiveName = QStringLiteral("Internet Archive");
const QString animationCollection = QStringLiteral("animationandcartoons");

// Explicit ASCII ranges, because QChar's own letter test would also accept letters such as "é".
bool isIdentifierCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_'
        || c == u'-';
}

QUrl onArchive(const QUrl &archive, const QString &path)
{
    return ServiceEndpoints::at(archive, path);
}

std::optional<qint64> hitYear(const QJsonObject &hit)
{
    if (const std::optional<qint64> number = lenient::integer(hit, QStringLiteral("year")))
        return number;
    // Dates such as "1999-05-01" count by their year.
    return FilmCatalogMapping::leadingYear(lenient::string(hit, QStringLiteral("year")));
}

QString synopsis(const QJsonObject &hit)
{
    std::optional<QString> description = lenient::string(hit, QStringLiteral("description"));
    // The field may also be a list of paragraphs; ["One", "Two"] becomes "One Two".
    if (!description) {
        if (const std::optional<QStringList> parts = lenient::stringArray(hit, QStringLiteral("description")))
            description = parts->join(u' ');
    }
    if (!description)
        return QStringLiteral("Public media stream hosted on Internet Archive.");
    // The tag match stops at the first ">", so "a <b>c</b>" becomes "a c". Tags go before the cut:
    // otherwise markup would use up part of the 240 characters and the cut could leave half a tag
    // behind.
    static const QRegularExpression markupTag(QStringLiteral("<[^>]+>"));
    QString cleaned = *description;
    cleaned.remove(markupTag);
    return text::prefixCharacters(cleaned, synopsisLength);
}

std::optional<QString> language(const QJsonObject &hit)
{
    if (const std::optional<QString> code = lenient::string(hit, QStringLiteral("language")))
        return LanguagePreference::normalizeLanguageCode(*code);
    const std::optional<QStringList> codes = lenient::stringArray(hit, QStringLiteral("language"));
    if (!codes || codes->isEmpty())
        return std::nullopt;
    // Of several languages only the first listed one counts, since an item holds a single detected
    // language.
    return LanguagePreference::normalizeLanguageCode(codes->first());
}

// Maps one hit to a torrent item; an empty result means that the hit is left out of the list.
std::optional<MediaItem> searchItem(const QJsonObject &hit, const QStringList &collections, const QUrl &archive)
{
    const std::optional<QString> identifier = lenient::string(hit, QStringLiteral("identifier"));
    if (!identifier || identifier->isEmpty() || !isSafeIdentifier(*identifier))
        return std::nullopt;
    const QUrl torrent = torrentURL(archive, *identifier);
    const QUrl cover = coverURL(archive, *identifier);
    if (!torrent.isValid() || !cover.isValid())
        return std::nullopt;

    // An untitled hit shows its identifier, which has already been found non-empty.
    const QString title = lenient::string(hit, QStringLiteral("title")).value_or(*identifier);
    // The requested collections decide first: a ranked search always asks for the animation collection.
    const QString loweredTitle = title.toLower();
    // The title test works on substrings, so "anim" covers "animated", "animation" and "anime"
    // alike.
    const bool isAnimation = collections.contains(animationCollection) || loweredTitle.contains(u"cartoon")
        || loweredTitle.contains(u"anim");
    const std::optional<qint64> year = hitYear(hit);

    // Gives "1941 · Internet Archive · Animation"; without a year the line starts at the archive
    // name.
    QStringList subtitleParts;
    if (year)
        subtitleParts.append(QString::number(*year));
    subtitleParts.append(archiveName);
    subtitleParts.append(isAnimation ? QStringLiteral("Animation") : QStringLiteral("Cinema"));

    // The torrent is both the primary and the torrent address. resolvedItem replaces the primary
    // one once the file list is known, and the torrent stays available beside it.
    return MediaItem({
        .id = QStringLiteral("ia-") + *identifier,
        .title = title,
        .subtitle = subtitleParts.join(QStringLiteral(" · ")),
        .synopsis = synopsis(hit),
        .primaryURL = torrent,
        .fallbackURLs = {},
        .torrentURL = torrent,
        .subtitleURLs = {},
        .artworkURL = cover,
        .officialWatchURLs = {},
        .format = MediaFormat::torrent,
        .playbackMode = MediaPlaybackMode::directStream,
        .category = isAnimation ? MediaCategory::animation : MediaCategory::cinema,
        .sourceName = archiveName,
        .year = year,
        .genres = {},
        .detectedLanguage = language(hit),
        .relevanceScore = 1.0,
        .isAnimation = isAnimation,
    });
}

} // namespace

bool isSafeIdentifier(const QString &identifier)
{
    // Dots are permitted characters, so the dot segments need their own test, and all_of below
    // would accept an empty text.
    if (identifier.isEmpty() || identifier == u"." || identifier == u"..")
        return false;
    return std::all_of(identifier.cbegin(), identifier.cend(), isIdentifierCharacter);
}

QString searchQuery(const QString &query, const QStringList &collections, std::optional<qint64> yearHint)
{
    // Quotes go before the trim, because removing them can expose spaces: a quoted " popeye "
    // still ends as popeye.
    const QString cleaned = text::trimmed(QString(query).remove(u'"'));
    QStringList terms;
    for (const QString &collection : collections)
        terms.append(QStringLiteral("collection:") + collection);
    QString value
        = u'(' + cleaned + QStringLiteral(") AND mediatype:movies AND (") + terms.join(QStringLiteral(" OR ")) + u')';
    if (yearHint) {
        // Kept away from the ends of the range, so that no hint can overflow.
        constexpr qint64 bound = std::numeric_limits<qint64>::max() - 5;
        // A hint of 1941 gives 1936 TO 1946. At the upper bound, adding 5 reaches exactly the
        // largest qint64; at the lower one, subtracting 5 still stays above the smallest.
        const qint64 year = std::clamp(*yearHint, -bound, bound);
        value += QStringLiteral(" AND year:[") + QString::number(year - 5) + QStringLiteral(" TO ")
            + QString::number(year + 5) + u']';
    }
    return value;
}

QUrl searchURL(const QUrl &archive, const QString &query, const QStringList &collections,
    std::optional<qint64> yearHint, int limit)
{
    // The key repeats once for each requested field, so the parameters are written as an ordered
    // list of pairs. The fields named here are the ones searchItem can read from a hit; a new one
    // has to be requested here first.
    const QString field = QStringLiteral("fl[]");
    QUrl url = onArchive(archive, QStringLiteral("/advancedsearch.php"));
    url.setQuery(text::encodedQuery({
                     { QStringLiteral("q"), searchQuery(query, collections, yearHint) },
                     { field, QStringLiteral("identifier") },
                     { field, QStringLiteral("title") },
                     { field, QStringLiteral("description") },
                     { field, QStringLiteral("year") },
                     { field, QStringLiteral("language") },
                     { field, QStringLiteral("collection") },
                     { QStringLiteral("sort[]"), QStringLiteral("downloads desc") },
                     { QStringLiteral("rows"), QString::number(limit) },
                     { QStringLiteral("page"), QStringLiteral("1") },
                     { QStringLiteral("output"), QStringLiteral("json") },
                 }),
        QUrl::StrictMode);
    return url;
}

QUrl metadataURL(const QUrl &archive, const QString &identifier)
{
    return onArchive(archive, QStringLiteral("/metadata/") + identifier);
}

QUrl torrentURL(const QUrl &archive, const QString &identifier)
{
    // arg() replaces both markers with the identifier: "popeye" gives
    // "/download/popeye/popeye_archive.torrent".
    return onArchive(archive, QStringLiteral("/download/%1/%1_archive.torrent").arg(identifier));
}

QUrl coverURL(const QUrl &archive, const QString &identifier)
{
    return onArchive(archive, QStringLiteral("/services/img/") + identifier);
}

QUrl fileURL(const QUrl &archive, const QString &identifier, const QString &fileName)
{
    QUrl url = archive;
    // The name is encoded first because it may hold spaces, "#" or "?": "Part 1.mp4" becomes
    // "Part%201.mp4". Strict mode then takes the path as already encoded; the default mode of
    // setPath would encode the percent sign again. The identifier is inserted as it is, so it must
    // already have passed isSafeIdentifier.
    url.setPath(QStringLiteral("/download/") + identifier + u'/'
            + text::percentEncode(fileName, text::EncodingSet::urlPathAllowed),
        QUrl::StrictMode);
    return url;
}

QList<MediaItem> parseSearchResponse(const QByteArray &data, const QStringList &collections, const QUrl &archive)
{
    const std::optional<QJsonObject> root = lenient::parseObject(data);
    if (!root)
        return {};
    const std::optional<QJsonObject> response = lenient::object(*root, QStringLiteral("response"));
    if (!response)
        return {};
    const std::optional<QList<QJsonObject>> docs = lenient::objectArray(*response, QStringLiteral("docs"));
    if (!docs)
        return {};
    return lenient::mapEach(*docs, [&](const QJsonObject &hit) { return searchItem(hit, collections, archive); });
}

// Sorts the listed files by their ending, then puts the addresses found into a copy of the
// fallback item.
std::optional<MediaItem> resolvedItem(
    const QByteArray &data, const QString &identifier, const MediaItem &fallbackItem, const QUrl &archive)
{
    const std::optional<QJsonObject> root = lenient::parseObject(data);
    if (!root)
        return std::nullopt;
    const std::optional<QList<QJsonObject>> files = lenient::objectArray(*root, QStringLiteral("files"));
    if (!files)
        return std::nullopt;

    QList<QUrl> preferredVideos;
    QList<QUrl> otherVideos;
    QList<RemoteSubtitleCandidate> subtitles;
    // Starts with the item's own torrent, which therefore survives when the entry lists none; of
    // several listed torrents the last one wins.
    std::optional<QUrl> torrent = fallbackItem.torrentURL;
    for (const QJsonObject &file : *files) {
        const std::optional<QString> name = lenient::string(file, QStringLiteral("name"));
        if (!name)
            continue;
        const QUrl address = fileURL(archive, identifier, *name);
        if (!address.isValid())
            continue;
        // Lowered for comparing endings only; the address and the subtitle label keep the name's
        // original case.
        const QString lowered = name->toLower();
        const auto endsWithAny = [&](std::initializer_list<const char16_t *> endings) {
            return std::any_of(endings.begin(), endings.end(),
                [&](const char16_t *ending) { return lowered.endsWith(QStringView(ending)); });
        };
        if (endsWithAny({ u".mp4", u".m4v" })) {
            preferredVideos.append(address);
        } else if (endsWithAny({ u".mkv", u".webm", u".mov" })) {
            otherVideos.append(address);
        } else if (endsWithAny({ u".torrent" })) {
            torrent = address;
        } else if (endsWithAny({ u".srt", u".vtt" })) {
            subtitles.append(RemoteSubtitleCandidate {
                .id = json::uuidText(QUuid::createUuid()),
                .languageCode = SubtitleService::inferLanguageCode(*name),
                .label = *name,
                .url = address,
            });
        }
    }

    // Files a.mkv, b.mp4 and c.mp4 give the order b, c, a: b becomes the primary address, c and a
    // the fallbacks.
    const QList<QUrl> candidates = preferredVideos + otherVideos;
    if (candidates.isEmpty())
        return std::nullopt;
    // Title, artwork, category and the other descriptive fields stay as they were. The format has
    // to be detected anew, because a search item still says torrent while its primary address is
    // now a video file.
    MediaItem item = fallbackItem;
    item.primaryURL = candidates.first();
    item.fallbackURLs = candidates.mid(1);
    item.torrentURL = torrent;
    item.subtitleURLs = subtitles;
    item.format = MediaFormat::detect(url::serialized(candidates.first()));
    return item;
}

} // namespace quilldara::InternetArchiveParser
