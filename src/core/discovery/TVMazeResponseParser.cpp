/*
 * Turns the JSON answer of a TVMaze show search into catalogue items. parseTVMazeResponse() gets
 * the array's objects from entries() and passes each to item(), which gathers artwork, network,
 * rating and synopsis through the small readers above it. Strictness differs by level: a malformed
 * array discards the whole answer, a show without id or name discards only itself, and other
 * absent fields are left out or replaced by a default. No mutable state is shared between calls.
 */
#include "discovery/TVMazeResponseParser.h"

#include "discovery/FilmCatalogMapping.h"
#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>

namespace quilldara::TVMazeResponseParser {

namespace {

namespace lenient = json::lenient;

constexpr qsizetype genreLimit = 4;

// The entries of the top-level array; absent when the body is not an array of objects.
std::optional<QList<QJsonObject>> entries(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue &element : document.array()) {
        // One element that is not an object, as in [{}, 5], rejects the whole body; it is not
        // skipped.
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

// A missing text and an address that is not http or https both come back absent, so item() can
// treat them alike as no link.
std::optional<QUrl> httpURL(const QJsonObject &object, const QString &key)
{
    const std::optional<QString> address = lenient::string(object, key);
    return address ? url::parseHttp(*address) : std::nullopt;
}

std::optional<QUrl> artworkURL(const QJsonObject &show)
{
    const std::optional<QJsonObject> image = lenient::object(show, QStringLiteral("image"));
    if (!image)
        return std::nullopt;
    // The first text chosen is the one parsed; an unusable one does not fall through to the next.
    std::optional<QString> chosen = lenient::string(*image, QStringLiteral("original"));
    if (!chosen)
        chosen = lenient::string(*image, QStringLiteral("medium"));
    return chosen ? url::parseHttp(*chosen) : std::nullopt;
}

// A web channel without a name does not fall back to the broadcast network.
std::optional<QString> networkName(const QJsonObject &show)
{
    std::optional<QJsonObject> channel = lenient::object(show, QStringLiteral("webChannel"));
    if (!channel)
        channel = lenient::object(show, QStringLiteral("network"));
    return channel ? lenient::string(*channel, QStringLiteral("name")) : std::nullopt;
}

// A show without a readable average stays unrated instead of getting 0.
std::optional<double> rating(const QJsonObject &show)
{
    const std::optional<QJsonObject> rating = lenient::object(show, QStringLiteral("rating"));
    return rating ? lenient::number(*rating, QStringLiteral("average")) : std::nullopt;
}

QString synopsis(const QJsonObject &show)
{
    // Local, not static: parsing may run on several worker threads at once.
    const QRegularExpression markupTag(QStringLiteral("<[^>]+>"));
    // The Unicode option makes \s match no-break spaces and the like as well as ASCII white space.
    const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString summary = lenient::string(show, QStringLiteral("summary")).value_or(QString());
    // Tags become a space, not nothing, so that words on either side stay apart:
    // "<p>One</p><p>Two</p>" turns into " One  Two ", which the next steps reduce to "One Two".
    summary.replace(markupTag, QStringLiteral(" "));
    summary.replace(whiteSpace, QStringLiteral(" "));
    // Trimmed before the cut, so that a space left by a leading tag does not use up part of the
    // allowed length.
    const QString cut = text::prefixCharacters(text::trimmed(summary), FilmCatalogMapping::synopsisLength);
    // A summary made only of tags and spaces is empty by now and gets the same placeholder as a
    // missing one.
    return cut.isEmpty() ? QStringLiteral("TV & animation series catalog entry.") : cut;
}

std::optional<MediaItem> item(const QJsonObject &entry, const ServiceEndpoints &endpoints)
{
    const std::optional<QJsonObject> show = lenient::object(entry, QStringLiteral("show"));
    if (!show)
        return std::nullopt;
    const std::optional<qint64> id = lenient::integer(*show, QStringLiteral("id"));
    const std::optional<QString> name = lenient::string(*show, QStringLiteral("name"));
    // Both are needed below: the id names the item and its fallback page, the name is the title.
    if (!id || !name || name->isEmpty())
        return std::nullopt;

    const std::optional<QUrl> officialSite = httpURL(*show, QStringLiteral("officialSite"));
    const std::optional<QUrl> showPage = httpURL(*show, QStringLiteral("url"));
    // The first usable address wins: the official site, then the show's own page, then one built
    // from the id, such as /shows/82 for id 82. An item therefore gets a primary address even when
    // the answer offers none.
    QUrl primary;
    if (officialSite)
        primary = *officialSite;
    else if (showPage)
        primary = *showPage;
    else
        primary = ServiceEndpoints::at(endpoints.tvMazeWeb, QStringLiteral("/shows/%1").arg(*id));

    const std::optional<QString> network = networkName(*show);
    const QString type = lenient::string(*show, QStringLiteral("type")).value_or(QStringLiteral("Series"));
    const QStringList allGenres = lenient::stringArray(*show, QStringLiteral("genres")).value_or(QStringList());
    // The uncut genre list is tested: "Anime" in fifth place still marks the show as animation,
    // although the item itself carries only the first genreLimit genres. The fragment "anim"
    // matches both "Anime" and "Animation".
    const bool animation = type.toLower().contains(u"anim")
        || std::any_of(
            allGenres.begin(), allGenres.end(), [](const QString &genre) { return genre.toLower().contains(u"anim"); });
    const std::optional<qint64> year
        = FilmCatalogMapping::leadingYear(lenient::string(*show, QStringLiteral("premiered")));

    // Only addresses found in the answer become watch links. A show with neither has an empty list
    // here, and its built page appears as the primary address alone.
    QList<ExternalWatchLink> links;
    if (officialSite)
        links.append(FilmCatalogMapping::watchLink(network.value_or(QStringLiteral("Official Site")), *officialSite));
    if (showPage)
        links.append(FilmCatalogMapping::watchLink(QStringLiteral("TVMaze"), *showPage));

    // Without a network the source name falls back to "TVMaze" while the studio stays absent.
    // Language and score are the same constants for each show and are not read from the answer.
    return MediaItem({
        .id = QStringLiteral("tvmaze-%1").arg(*id),
        .title = *name,
        .subtitle = FilmCatalogMapping::joinSubtitle(
            { year ? QString::number(*year) : QString(), type, network.value_or(QString()) }),
        .synopsis = synopsis(*show),
        .primaryURL = primary,
        .fallbackURLs = {},
        .subtitleURLs = {},
        .artworkURL = artworkURL(*show),
        .officialWatchURLs = links,
        .format = MediaFormat::catalog,
        .playbackMode = MediaPlaybackMode::catalogMetadata,
        .category = animation ? MediaCategory::animation : MediaCategory::cinema,
        .sourceName = network.value_or(QStringLiteral("TVMaze")),
        .year = year,
        .rating = rating(*show),
        .studio = network,
        .genres = allGenres.mid(0, genreLimit),
        .detectedLanguage = QStringLiteral("en"),
        .relevanceScore = 0.86,
        .isAnimation = animation,
    });
}

} // namespace

QList<MediaItem> parseTVMazeResponse(const QByteArray &data, const ServiceEndpoints &endpoints)
{
    const std::optional<QList<QJsonObject>> list = entries(data);
    if (!list)
        return {};
    QList<MediaItem> items;
    for (const QJsonObject &entry : *list) {
        // Skipped shows leave no gap, and the remaining ones keep the order of the answer.
        if (std::optional<MediaItem> mapped = item(entry, endpoints))
            items.append(std::move(*mapped));
    }
    return items;
}

} // namespace quilldara::TVMazeResponseParser
