/*
 * Maps a suggestion answer to catalogue items whose primary URL is a title page, not a stream.
 * parseIMDbSuggestionResponse reads the body, walks the array "d" and hands each entry to item(),
 * which returns nothing for one it cannot use, so a bad entry costs only itself. Values arrive as
 * optionals from the lenient JSON readers; apart from id and title, an absent one is replaced by a
 * default or left out.
 */
#include "discovery/IMDbResponseParser.h"

#include "discovery/FilmCatalogMapping.h"
#include "support/Json.h"
#include "support/Url.h"

namespace quilldara::IMDbResponseParser {

namespace {

namespace lenient = json::lenient;

// "/title/<id>/" on the IMDb web host; none when the id would leave its path segment.
std::optional<QUrl> titlePage(const QUrl &imdbWeb, const QString &id)
{
    // An id such as "tt1/x" or "tt1?x" would otherwise change which page the address names.
    if (id.contains(u'/') || id.contains(u'?') || id.contains(u'#'))
        return std::nullopt;
    // Drops whatever path, query or fragment the configured address has, so "/title/" starts right
    // after the host.
    const QUrl origin = imdbWeb.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return url::parseHttp(url::serialized(origin) + QStringLiteral("/title/") + id + u'/');
}

// The picture address sits one level down, in "imageUrl" of the object "i". If either is absent or
// the address is refused, the item is kept without artwork.
std::optional<QUrl> artworkURL(const QJsonObject &entry)
{
    const std::optional<QJsonObject> image = lenient::object(entry, QStringLiteral("i"));
    if (!image)
        return std::nullopt;
    const std::optional<QString> address = lenient::string(*image, QStringLiteral("imageUrl"));
    return address ? url::parseHttp(*address) : std::nullopt;
}

std::optional<MediaItem> item(const QJsonObject &entry, const ServiceEndpoints &endpoints)
{
    const std::optional<QString> id = lenient::string(entry, QStringLiteral("id"));
    const std::optional<QString> title = lenient::string(entry, QStringLiteral("l"));
    // The prefix test is case-sensitive, so an id beginning with "TT" is skipped too.
    if (!id || !id->startsWith(QLatin1String("tt")) || !title || title->isEmpty())
        return std::nullopt;
    const std::optional<QUrl> page = titlePage(endpoints.imdbWeb, *id);
    if (!page)
        return std::nullopt;

    // "qid" is preferred; "q" is read only when it is absent. With neither, the entry counts as a
    // movie.
    std::optional<QString> kind = lenient::string(entry, QStringLiteral("qid"));
    if (!kind)
        kind = lenient::string(entry, QStringLiteral("q"));
    const QString loweredKind = kind.value_or(QStringLiteral("movie")).toLower();
    // Matches anywhere in the lower-cased kind: "tvSeries" becomes "tvseries" and counts as a
    // series, while "feature" does not.
    const bool series = loweredKind.contains(u"tv") || loweredKind.contains(u"series");
    const QString label = series ? QStringLiteral("TV Series") : QStringLiteral("Feature Film");

    std::optional<QString> cast = lenient::string(entry, QStringLiteral("s"));
    // Empty text is treated as absent; otherwise the synopsis would read "Featuring .".
    if (cast && cast->isEmpty())
        cast.reset();
    const std::optional<qint64> year = lenient::integer(entry, QStringLiteral("y"));
    // A series without cast gives "Global tv series catalog entry on IMDb."
    const QString synopsis = cast ? QStringLiteral("Featuring %1.").arg(*cast)
                                  : QStringLiteral("Global %1 catalog entry on IMDb.").arg(label.toLower());

    // The item id derives from the catalogue's id, so a title gets the same one on each parse;
    // only its watch link has a random id. Absent year and cast go to joinSubtitle as empty
    // strings, which it drops.
    return MediaItem({
        .id = QStringLiteral("imdb-") + *id,
        .title = *title,
        .subtitle = FilmCatalogMapping::joinSubtitle(
            { year ? QString::number(*year) : QString(), label, cast.value_or(QString()) }),
        .synopsis = synopsis,
        .primaryURL = *page,
        .fallbackURLs = {},
        .subtitleURLs = {},
        .artworkURL = artworkURL(entry),
        .officialWatchURLs = { FilmCatalogMapping::watchLink(QStringLiteral("IMDb"), *page) },
        .format = MediaFormat::catalog,
        .playbackMode = MediaPlaybackMode::catalogMetadata,
        // The catalogue sorts series with animation; the flag itself stays false.
        .category = series ? MediaCategory::animation : MediaCategory::cinema,
        .sourceName = QStringLiteral("IMDb"),
        .year = year,
        .genres = { label },
        .detectedLanguage = QStringLiteral("en"),
        .relevanceScore = 0.87,
        .isAnimation = false,
    });
}

} // namespace

QList<MediaItem> parseIMDbSuggestionResponse(const QByteArray &data, const ServiceEndpoints &endpoints)
{
    const std::optional<QJsonObject> body = lenient::parseObject(data);
    if (!body)
        return {};
    const std::optional<QList<QJsonObject>> entries = lenient::objectArray(*body, QStringLiteral("d"));
    if (!entries)
        return {};
    QList<MediaItem> items;
    for (const QJsonObject &entry : *entries) {
        // Skipped entries leave no gap, so a position in the result need not match the position in
        // "d".
        if (std::optional<MediaItem> mapped = item(entry, endpoints))
            items.append(std::move(*mapped));
    }
    return items;
}

} // namespace quilldara::IMDbResponseParser
