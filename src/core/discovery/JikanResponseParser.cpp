/*
 * Turns an anime search answer into catalogue items that describe a title and link to its web
 * page, without any playable file. parseJikanResponse unwraps the "data" list and passes each
 * entry to mapEntry, which collects the plain fields itself and leaves artwork, trailer, studio
 * and genres to small helpers. Those helpers treat a missing level of the nested JSON as no value,
 * so a sparse entry still becomes an item as long as its id and title are there.
 */
#include "discovery/JikanResponseParser.h"

#include "discovery/AnimeCatalogSubtitle.h"
#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QUuid>

namespace quilldara::JikanResponseParser {

namespace {

namespace lenient = json::lenient;

constexpr qsizetype synopsisLength = 260;
constexpr qsizetype genreLimit = 4;

std::optional<QUrl> artworkURL(const QJsonObject &entry)
{
    const std::optional<QJsonObject> images = lenient::object(entry, QStringLiteral("images"));
    if (!images)
        return std::nullopt;
    const std::optional<QJsonObject> jpg = lenient::object(*images, QStringLiteral("jpg"));
    if (!jpg)
        return std::nullopt;
    // The first string chosen is the one parsed; an unusable one does not fall through to the next.
    std::optional<QString> chosen = lenient::string(*jpg, QStringLiteral("large_image_url"));
    if (!chosen)
        chosen = lenient::string(*jpg, QStringLiteral("image_url"));
    return chosen ? url::parseHttp(*chosen) : std::nullopt;
}

std::optional<QUrl> trailerURL(const QJsonObject &entry)
{
    const std::optional<QJsonObject> trailer = lenient::object(entry, QStringLiteral("trailer"));
    if (!trailer)
        return std::nullopt;
    const std::optional<QString> address = lenient::string(*trailer, QStringLiteral("url"));
    return address ? url::parseHttp(*address) : std::nullopt;
}

// Looks at the first studio only: if that one has no name the result is empty, even when a later
// one has a name.
std::optional<QString> firstStudio(const QJsonObject &entry)
{
    const std::optional<QList<QJsonObject>> studios = lenient::objectArray(entry, QStringLiteral("studios"));
    if (!studios || studios->isEmpty())
        return std::nullopt;
    return lenient::string(studios->first(), QStringLiteral("name"));
}

QStringList genreNames(const QJsonObject &entry)
{
    QStringList names;
    if (const auto genres = lenient::objectArray(entry, QStringLiteral("genres"))) {
        for (const QJsonObject &genre : *genres) {
            if (const std::optional<QString> name = lenient::string(genre, QStringLiteral("name")))
                names.append(*name);
        }
    }
    // The cut comes after nameless genres are dropped, so five genres of which one has no name
    // still give four names.
    if (names.size() > genreLimit)
        names = names.mid(0, genreLimit);
    return names;
}

std::optional<MediaItem> mapEntry(const QJsonObject &entry, const ServiceEndpoints &endpoints)
{
    const std::optional<qint64> malId = lenient::integer(entry, QStringLiteral("mal_id"));
    const std::optional<QString> title = lenient::string(entry, QStringLiteral("title"));
    if (!malId || !title)
        return std::nullopt;
    // One text serves both the item id and the fallback page: 42 gives "jikan-42" and "/anime/42".
    const QString idText = QString::number(*malId);

    const std::optional<QString> englishTitle = lenient::string(entry, QStringLiteral("title_english"));
    const std::optional<QString> nativeTitle = lenient::string(entry, QStringLiteral("title_japanese"));

    std::optional<QUrl> pageURL;
    if (const std::optional<QString> address = lenient::string(entry, QStringLiteral("url")))
        pageURL = url::parseHttp(*address);
    // Reached both when "url" is missing and when it does not parse as an HTTP address. The item
    // below dereferences pageURL without a check, so it must hold a value from here on.
    if (!pageURL)
        pageURL = ServiceEndpoints::at(endpoints.myAnimeListWeb, QStringLiteral("/anime/") + idText);

    const QString synopsis
        = text::prefixCharacters(lenient::string(entry, QStringLiteral("synopsis"))
                                     .value_or(QStringLiteral("Official anime entry from MyAnimeList.")),
            synopsisLength);

    const std::optional<qint64> year = lenient::integer(entry, QStringLiteral("year"));
    const std::optional<double> rating = lenient::number(entry, QStringLiteral("score"));
    const std::optional<qint64> episodeCount = lenient::integer(entry, QStringLiteral("episodes"));
    // Read once, because the name appears both in the composed subtitle and in the item's own
    // studio field.
    const std::optional<QString> studio = firstStudio(entry);

    // The primary address is the entry's web page, not media, which is why format and playback
    // mode both say catalogue. Language, category and the animation flag are fixed rather than
    // read from the entry, and the relevance of 0.9 lies just below the 1.0 that archive search
    // hits receive. Designated initialisers must follow the declaration order of the fields, so a
    // new one cannot be put just anywhere.
    return MediaItem({
        .id = QStringLiteral("jikan-") + idText,
        .title = *title,
        .englishTitle = englishTitle,
        .nativeTitle = nativeTitle,
        .subtitle = AnimeCatalogSubtitle::compose(*title, englishTitle, year, episodeCount, studio),
        .synopsis = synopsis,
        .primaryURL = *pageURL,
        .fallbackURLs = {},
        .torrentURL = std::nullopt,
        .subtitleURLs = {},
        .artworkURL = artworkURL(entry),
        .bannerURL = std::nullopt,
        .trailerURL = trailerURL(entry),
        .officialWatchURLs
        = { ExternalWatchLink { json::uuidText(QUuid::createUuid()), QStringLiteral("MyAnimeList"), *pageURL } },
        .format = MediaFormat::catalog,
        .playbackMode = MediaPlaybackMode::catalogMetadata,
        .category = MediaCategory::anime,
        .sourceName = QStringLiteral("MyAnimeList"),
        .year = year,
        .rating = rating,
        .episodeCount = episodeCount,
        .studio = studio,
        .genres = genreNames(entry),
        .durationSeconds = std::nullopt,
        .detectedLanguage = QStringLiteral("ja"),
        .relevanceScore = 0.9,
        .isAnimation = true,
    });
}

} // namespace

QList<MediaItem> parseJikanResponse(const QByteArray &data, const ServiceEndpoints &endpoints)
{
    const std::optional<QJsonObject> root = lenient::parseObject(data);
    if (!root)
        return {};
    const std::optional<QList<QJsonObject>> entries = lenient::objectArray(*root, QStringLiteral("data"));
    if (!entries)
        return {};

    // Entries are mapped independently, so one that is skipped does not affect its neighbours.
    return lenient::mapEach(*entries, [&](const QJsonObject &entry) { return mapEntry(entry, endpoints); });
}

} // namespace quilldara::JikanResponseParser
