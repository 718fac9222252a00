/*
 * Turns the JSON body of an AniList answer into catalogue items. It walks down from the root to
 * the list of entries, giving up with an empty list at the first level that can't be read, and
 * then maps each entry independently of the others. Within an entry only the id and the title
 * object are required; other fields either stay unset or get a fallback. Nothing is kept between
 * calls, but watch links get random ids, so two parses of the same body differ in those.
 */
#include "discovery/AniListResponseParser.h"

#include "discovery/AnimeCatalogSubtitle.h"
#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QRegularExpression>
#include <QUuid>

namespace quilldara::AniListResponseParser {

namespace {

namespace lenient = json::lenient;

constexpr qsizetype synopsisLength = 260;
constexpr qsizetype genreLimit = 4;

// Tags turn into spaces rather than vanishing, so "One<br><br>Two" gives "One Two" and not
// "OneTwo". White space must be collapsed after that step, since the replaced tags add more of it.
// A "<" with no later ">" stays in the text.
QString cleanedDescription(const QString &description)
{
    static const QRegularExpression markupTag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = description;
    text.replace(markupTag, QStringLiteral(" "));
    text.replace(whiteSpace, QStringLiteral(" "));
    return text::trimmed(text);
}

// Nullopt means that no string could be read under the key. A string of blanks is still a value
// and comes back empty, so callers that use value_or() don't fall through on it.
std::optional<QString> trimmedString(const QJsonObject &object, const QString &key)
{
    const std::optional<QString> value = lenient::string(object, key);
    if (!value)
        return std::nullopt;
    return text::trimmed(*value);
}

std::optional<QUrl> artworkURL(const QJsonObject &entry)
{
    const std::optional<QJsonObject> cover = lenient::object(entry, QStringLiteral("coverImage"));
    if (!cover)
        return std::nullopt;
    // The first string chosen is the one parsed; an unusable one does not fall through to the next.
    std::optional<QString> chosen = lenient::string(*cover, QStringLiteral("extraLarge"));
    if (!chosen)
        chosen = lenient::string(*cover, QStringLiteral("large"));
    return chosen ? url::parseHttp(*chosen) : std::nullopt;
}

// Takes the first node only. The queries in AnimeCatalogService ask for studios(isMain: true), so
// the nodes are main studios already and need no further check here.
std::optional<QString> mainStudio(const QJsonObject &entry)
{
    const std::optional<QJsonObject> studios = lenient::object(entry, QStringLiteral("studios"));
    if (!studios)
        return std::nullopt;
    const std::optional<QList<QJsonObject>> nodes = lenient::objectArray(*studios, QStringLiteral("nodes"));
    if (!nodes || nodes->isEmpty())
        return std::nullopt;
    return lenient::string(nodes->first(), QStringLiteral("name"));
}

// Only YouTube trailers are mapped, whatever the case of the site name; another site, or a missing
// id, gives no trailer. An id "abc" becomes the watch page followed by "?v=abc".
std::optional<QUrl> trailerURL(const QJsonObject &entry, const ServiceEndpoints &endpoints)
{
    const std::optional<QJsonObject> trailer = lenient::object(entry, QStringLiteral("trailer"));
    if (!trailer)
        return std::nullopt;
    const std::optional<QString> site = lenient::string(*trailer, QStringLiteral("site"));
    const std::optional<QString> id = lenient::string(*trailer, QStringLiteral("id"));
    if (!site || site->toLower() != QLatin1String("youtube") || !id)
        return std::nullopt;
    const QString watchPage = url::serialized(ServiceEndpoints::at(endpoints.youTubeWeb, QStringLiteral("/watch")));
    return url::parseHttp(watchPage + QStringLiteral("?v=") + *id);
}

// The id is freshly generated, not derived from the provider or address, so it can't be used to
// match links across two parses.
ExternalWatchLink watchLink(const QString &providerName, const QUrl &url)
{
    return ExternalWatchLink { json::uuidText(QUuid::createUuid()), providerName, url };
}

// Streaming links keep the order of the answer, and the AniList page is appended last. The result
// therefore has at least one link even when the entry lists no external ones.
QList<ExternalWatchLink> officialWatchURLs(const QJsonObject &entry, const QUrl &pageURL)
{
    QList<ExternalWatchLink> links;
    if (const auto external = lenient::objectArray(entry, QStringLiteral("externalLinks"))) {
        for (const QJsonObject &link : *external) {
            const std::optional<QString> type = lenient::string(link, QStringLiteral("type"));
            const std::optional<QString> site = lenient::string(link, QStringLiteral("site"));
            const std::optional<QString> address = lenient::string(link, QStringLiteral("url"));
            if (!type || type->toUpper() != QLatin1String("STREAMING") || !site || !address)
                continue;
            // An address that doesn't parse as http(s) drops just this link; the loop carries on
            // with the next.
            if (const std::optional<QUrl> parsed = url::parseHttp(*address))
                links.append(watchLink(*site, *parsed));
        }
    }
    links.append(watchLink(QStringLiteral("AniList"), pageURL));
    return links;
}

// The id is indispensable because the item id, the last-resort title and the fallback page address
// are all built from it. For id 21 these are "anilist-21", "Anime #21" and a path of "/anime/21".
std::optional<MediaItem> mapEntry(const QJsonObject &entry, const ServiceEndpoints &endpoints)
{
    const std::optional<qint64> id = lenient::integer(entry, QStringLiteral("id"));
    const std::optional<QJsonObject> titles = lenient::object(entry, QStringLiteral("title"));
    if (!id || !titles)
        return std::nullopt;
    const QString idText = QString::number(*id);

    const std::optional<QString> romaji = trimmedString(*titles, QStringLiteral("romaji"));
    const std::optional<QString> english = trimmedString(*titles, QStringLiteral("english"));
    const std::optional<QString> native = trimmedString(*titles, QStringLiteral("native"));
    // Preference is romaji, then English, then native, decided by whether each is present. The
    // result also goes into the subtitle along with the English title.
    const QString title = romaji.value_or(english.value_or(native.value_or(QStringLiteral("Anime #") + idText)));

    std::optional<QUrl> pageURL;
    if (const std::optional<QString> siteUrl = lenient::string(entry, QStringLiteral("siteUrl")))
        pageURL = url::parseHttp(*siteUrl);
    // From here on pageURL is set, which the two dereferences in the item below rely on. An
    // unusable siteUrl is treated like a missing one.
    if (!pageURL)
        pageURL = ServiceEndpoints::at(endpoints.aniListWeb, QStringLiteral("/anime/") + idText);

    // Emptiness is tested after cleaning, so a description made only of tags or white space also
    // gets the stock sentence. Cutting comes last, so markup doesn't use up the 260 characters.
    const QString description
        = cleanedDescription(lenient::string(entry, QStringLiteral("description")).value_or(QString()));
    const QString synopsis = description.isEmpty() ? QStringLiteral("Official anime catalog entry from AniList.")
                                                   : text::prefixCharacters(description, synopsisLength);

    const std::optional<qint64> year = lenient::integer(entry, QStringLiteral("seasonYear"));
    const std::optional<qint64> episodeCount = lenient::integer(entry, QStringLiteral("episodes"));
    std::optional<double> rating;
    // The score is divided by ten, so 84 becomes 8.4. Without a readable score the rating stays
    // unset rather than becoming zero.
    if (const std::optional<qint64> score = lenient::integer(entry, QStringLiteral("averageScore")))
        rating = static_cast<double>(*score) / 10.0;

    QStringList genres = lenient::stringArray(entry, QStringLiteral("genres")).value_or(QStringList());
    if (genres.size() > genreLimit)
        genres = genres.mid(0, genreLimit);

    std::optional<QUrl> bannerURL;
    if (const std::optional<QString> banner = lenient::string(entry, QStringLiteral("bannerImage")))
        bannerURL = url::parseHttp(*banner);

    // Looked up once because both the subtitle and the item's own studio field need it.
    const std::optional<QString> studio = mainStudio(entry);

    // The primary address is a web page, not a media stream, which is why the format and playback
    // mode mark the item as catalogue metadata. The relevance score is the same for each entry and
    // so doesn't rank them; their order comes from the answer.
    return MediaItem({
        .id = QStringLiteral("anilist-") + idText,
        .title = title,
        .englishTitle = english,
        .nativeTitle = native,
        .subtitle = AnimeCatalogSubtitle::compose(title, english, year, episodeCount, studio),
        .synopsis = synopsis,
        .primaryURL = *pageURL,
        .fallbackURLs = {},
        .torrentURL = std::nullopt,
        .subtitleURLs = {},
        .artworkURL = artworkURL(entry),
        .bannerURL = bannerURL,
        .trailerURL = trailerURL(entry, endpoints),
        .officialWatchURLs = officialWatchURLs(entry, *pageURL),
        .format = MediaFormat::catalog,
        .playbackMode = MediaPlaybackMode::catalogMetadata,
        .category = MediaCategory::anime,
        .sourceName = QStringLiteral("AniList Catalog"),
        .year = year,
        .rating = rating,
        .episodeCount = episodeCount,
        .studio = studio,
        .genres = genres,
        .durationSeconds = std::nullopt,
        .detectedLanguage = QStringLiteral("ja"),
        .relevanceScore = 0.95,
        .isAnimation = true,
    });
}

} // namespace

// AnimeCatalogService runs this on a pool thread, so it must work from its arguments alone and not
// reach for objects that live on the main thread.
QList<MediaItem> parseAniListResponse(const QByteArray &data, const ServiceEndpoints &endpoints)
{
    const std::optional<QJsonObject> root = lenient::parseObject(data);
    if (!root)
        return {};
    const std::optional<QJsonObject> payload = lenient::object(*root, QStringLiteral("data"));
    if (!payload)
        return {};
    const std::optional<QJsonObject> page = lenient::object(*payload, QStringLiteral("Page"));
    if (!page)
        return {};
    const std::optional<QList<QJsonObject>> media = lenient::objectArray(*page, QStringLiteral("media"));
    if (!media)
        return {};

    return lenient::mapEach(*media, [&](const QJsonObject &entry) { return mapEntry(entry, endpoints); });
}

} // namespace quilldara::AniListResponseParser
