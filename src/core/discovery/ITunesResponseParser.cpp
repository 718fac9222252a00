/*
 * Maps a movie search answer to catalogue items that link to a film's page and trailer instead of
 * a playable stream. parseAppleMoviesResponse walks "results" and keeps what item() accepts.
 * item() insists on a track id and a non-empty name and fills the rest from optional keys, with
 * defaults for genre, synopsis and page. The helpers before it each read one part of the same
 * result object and share no state.
 */
#include "discovery/ITunesResponseParser.h"

#include "discovery/FilmCatalogMapping.h"
#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

namespace quilldara::ITunesResponseParser {

namespace {

namespace lenient = json::lenient;

// "Kids & Family" counts as animation just as "Anime" does. The answer sets both category and
// isAnimation of the item, so the two agree.
bool isAnimationGenre(const QString &genre)
{
    const QString lowered = genre.toLower();
    return lowered.contains(u"anim") || lowered.contains(u"kids") || lowered.contains(u"family");
}

std::optional<QUrl> artworkURL(const QJsonObject &result)
{
    // Edited in place below. An address without "100x100bb" passes through unchanged and keeps its
    // own picture size.
    std::optional<QString> address = lenient::string(result, QStringLiteral("artworkUrl100"));
    if (!address)
        return std::nullopt;
    // The same picture in a size fit for the detail sheet.
    address->replace(QStringLiteral("100x100bb"), QStringLiteral("600x600bb"));
    return url::parseHttp(*address);
}

// An absent key and an address that parseHttp refuses both give none, so callers have one case to
// handle.
std::optional<QUrl> httpURL(const QJsonObject &object, const QString &key)
{
    const std::optional<QString> address = lenient::string(object, key);
    return address ? url::parseHttp(*address) : std::nullopt;
}

// Takes the long description, else the short one, else a fixed sentence; the length limit applies
// to whichever was chosen.
QString synopsis(const QJsonObject &result)
{
    std::optional<QString> description = lenient::string(result, QStringLiteral("longDescription"));
    if (!description)
        description = lenient::string(result, QStringLiteral("shortDescription"));
    return text::prefixCharacters(
        description.value_or(QStringLiteral("Feature film catalog entry.")), FilmCatalogMapping::synopsisLength);
}

std::optional<MediaItem> item(const QJsonObject &result, const ServiceEndpoints &endpoints)
{
    // An entry without "kind" goes on; only one that names another kind, such as "song", is
    // dropped.
    if (const std::optional<QString> kind = lenient::string(result, QStringLiteral("kind"));
        kind && *kind != QLatin1String("feature-movie"))
        return std::nullopt;
    const std::optional<qint64> trackId = lenient::integer(result, QStringLiteral("trackId"));
    const std::optional<QString> trackName = lenient::string(result, QStringLiteral("trackName"));
    if (!trackId || !trackName || trackName->isEmpty())
        return std::nullopt;

    // The default also reaches the subtitle and the genre list, so an item without a named genre
    // appears under "Cinema".
    const QString genre
        = lenient::string(result, QStringLiteral("primaryGenreName")).value_or(QStringLiteral("Cinema"));
    // "1999-03-31T08:00:00Z" gives 1999. A date that cannot be read costs the item its year, not
    // its place in the list.
    const std::optional<qint64> year
        = FilmCatalogMapping::leadingYear(lenient::string(result, QStringLiteral("releaseDate")));
    const bool animation = isAnimationGenre(genre);
    const std::optional<QString> studio = lenient::string(result, QStringLiteral("artistName"));
    // Used for both primaryURL and the watch link; without a usable "trackViewUrl" they lead to
    // the configured Apple TV address.
    const QUrl page = httpURL(result, QStringLiteral("trackViewUrl")).value_or(endpoints.appleTVWeb);
    // Milliseconds here, seconds in the item: 5400000 becomes 5400.0, an hour and a half.
    const std::optional<double> millis = lenient::number(result, QStringLiteral("trackTimeMillis"));

    // The id is built from the track id, so a film gets the same one in each answer that lists it.
    return MediaItem({
        .id = QStringLiteral("apple-movie-%1").arg(*trackId),
        .title = *trackName,
        .subtitle = FilmCatalogMapping::joinSubtitle(
            { year ? QString::number(*year) : QString(), genre, studio.value_or(QString()) }),
        .synopsis = synopsis(result),
        .primaryURL = page,
        .fallbackURLs = {},
        .subtitleURLs = {},
        .artworkURL = artworkURL(result),
        .trailerURL = httpURL(result, QStringLiteral("previewUrl")),
        .officialWatchURLs = { FilmCatalogMapping::watchLink(QStringLiteral("Apple TV"), page) },
        .format = MediaFormat::catalog,
        .playbackMode = MediaPlaybackMode::catalogMetadata,
        .category = animation ? MediaCategory::animation : MediaCategory::cinema,
        .sourceName = QStringLiteral("Apple Movies"),
        .year = year,
        .studio = studio,
        .genres = { genre },
        .durationSeconds = millis ? std::optional<double>(*millis / 1000.0) : std::nullopt,
        .detectedLanguage = QStringLiteral("en"),
        .relevanceScore = 0.88,
        .isAnimation = animation,
    });
}

} // namespace

QList<MediaItem> parseAppleMoviesResponse(const QByteArray &data, const ServiceEndpoints &endpoints)
{
    const std::optional<QJsonObject> body = lenient::parseObject(data);
    // An unreadable body ends as an empty list, as does one without "results", so the caller
    // cannot tell either from a search without hits.
    if (!body)
        return {};
    const std::optional<QList<QJsonObject>> results = lenient::objectArray(*body, QStringLiteral("results"));
    if (!results)
        return {};
    QList<MediaItem> items;
    for (const QJsonObject &result : *results) {
        // Rejected results are left out, and the others keep the order of the answer.
        if (std::optional<MediaItem> mapped = item(result, endpoints))
            items.append(std::move(*mapped));
    }
    return items;
}

} // namespace quilldara::ITunesResponseParser
