/*
 * Builds a media item from a bundle of fields, lists the addresses it can be streamed from, and
 * stores, compares and hashes it. Construction, including the one used when reading JSON, goes
 * through a single constructor that works out the format only if none was given. Writing and
 * reading share one set of key constants. Equality and hashing both treat URLs by special helpers
 * rather than by QUrl's own operators, and the two must stay in step or hashed containers will
 * miss equal items.
 */
#include "model/MediaItem.h"

#include "support/Json.h"
#include "support/Url.h"

#include <QHashFunctions>
#include <QJsonArray>

#include <algorithm>

namespace quilldara {

namespace {

// Order counts, and lists of different lengths are unequal: the four-iterator form of std::equal
// checks both ends.
bool equalUrls(const QList<QUrl> &a, const QList<QUrl> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), url::equal);
}

// Equal when both are absent, or both are present with equal addresses. The has_value() test comes
// first, so b is not dereferenced while empty.
bool equalUrls(const std::optional<QUrl> &a, const std::optional<QUrl> &b)
{
    return a.has_value() == b.has_value() && (!a || url::equal(*a, *b));
}

// Hashes of the compared forms, so that equal items hash equally.
template<typename T> size_t hashOf(const std::optional<T> &value)
{
    using ::qHash;
    // This namespace's own qHash overloads would hide Qt's global ones, so the using declaration
    // above is needed for plain types such as numbers.
    return value ? qHash(*value, 1) : 0;
}

// Being a non-template, this overload is preferred to the template above for an optional URL,
// which would otherwise be hashed by QUrl's own qHash.
size_t hashOf(const std::optional<QUrl> &value)
{
    return value ? qHash(url::serialized(*value), 1) : 0;
}

// Each step feeds the previous hash in as the seed, so the order of the addresses affects the
// result, in line with equalUrls(). An empty list gives 0.
size_t hashOf(const QList<QUrl> &urls)
{
    size_t seed = 0;
    for (const QUrl &url : urls)
        seed = qHashMulti(seed, url::serialized(url));
    return seed;
}

// Both toJson() and fromJson() use these constants. They are part of the stored form: after a
// change to one, items already stored no longer have the key that fromJson() looks for.
const QString keyId = QStringLiteral("id");
const QString keyTitle = QStringLiteral("title");
const QString keyEnglishTitle = QStringLiteral("englishTitle");
const QString keyNativeTitle = QStringLiteral("nativeTitle");
const QString keySubtitle = QStringLiteral("subtitle");
const QString keySynopsis = QStringLiteral("synopsis");
const QString keyPrimaryURL = QStringLiteral("primaryURL");
const QString keyFallbackURLs = QStringLiteral("fallbackURLs");
const QString keyTorrentURL = QStringLiteral("torrentURL");
const QString keySubtitleURLs = QStringLiteral("subtitleURLs");
const QString keyArtworkURL = QStringLiteral("artworkURL");
const QString keyBannerURL = QStringLiteral("bannerURL");
const QString keyTrailerURL = QStringLiteral("trailerURL");
const QString keyOfficialWatchURLs = QStringLiteral("officialWatchURLs");
const QString keyFormat = QStringLiteral("format");
const QString keyPlaybackMode = QStringLiteral("playbackMode");
const QString keyCategory = QStringLiteral("category");
const QString keySourceName = QStringLiteral("sourceName");
const QString keyYear = QStringLiteral("year");
const QString keyRating = QStringLiteral("rating");
const QString keyEpisodeCount = QStringLiteral("episodeCount");
const QString keyStudio = QStringLiteral("studio");
const QString keyGenres = QStringLiteral("genres");
const QString keyDurationSeconds = QStringLiteral("durationSeconds");
const QString keyDetectedLanguage = QStringLiteral("detectedLanguage");
const QString keyRelevanceScore = QStringLiteral("relevanceScore");
const QString keyIsAnimation = QStringLiteral("isAnimation");

} // namespace

// The format is detected from the member primaryURL, since fields.primaryURL has been moved from
// by then. Members are initialised in the order the class declares them, so primaryURL must stay
// declared before format. Detection here sees only the address, with no content type: an address
// ending in ".mkv" gives mkv, while a format given in the fields is taken without checking it
// against the address.
MediaItem::MediaItem(Fields fields)
    : id(std::move(fields.id))
    , title(std::move(fields.title))
    , englishTitle(std::move(fields.englishTitle))
    , nativeTitle(std::move(fields.nativeTitle))
    , subtitle(std::move(fields.subtitle))
    , synopsis(std::move(fields.synopsis))
    , primaryURL(std::move(fields.primaryURL))
    , fallbackURLs(std::move(fields.fallbackURLs))
    , torrentURL(std::move(fields.torrentURL))
    , subtitleURLs(std::move(fields.subtitleURLs))
    , artworkURL(std::move(fields.artworkURL))
    , bannerURL(std::move(fields.bannerURL))
    , trailerURL(std::move(fields.trailerURL))
    , officialWatchURLs(std::move(fields.officialWatchURLs))
    , format(fields.format ? *fields.format : MediaFormat::detect(url::serialized(primaryURL)))
    , playbackMode(fields.playbackMode)
    , category(fields.category)
    , sourceName(std::move(fields.sourceName))
    , year(fields.year)
    , rating(fields.rating)
    , episodeCount(fields.episodeCount)
    , studio(std::move(fields.studio))
    , genres(std::move(fields.genres))
    , durationSeconds(fields.durationSeconds)
    , detectedLanguage(std::move(fields.detectedLanguage))
    , relevanceScore(fields.relevanceScore)
    , isAnimation(fields.isAnimation)
{
}

// Gives the primary address first, then the fallbacks in their order, then the torrent, each
// address once. With primary A, fallbacks B and A, and torrent B, the result is A, B. The list is
// never empty, because the primary goes in unconditionally.
QList<QUrl> MediaItem::allCandidateStreamURLs() const
{
    QList<QUrl> candidates { primaryURL };
    // Duplicates are judged by url::equal, the same test operator== uses. Each new address is
    // compared with all those kept so far, which suits short lists.
    const auto appendNew = [&](const QUrl &candidate) {
        const bool listed = std::any_of(
            candidates.cbegin(), candidates.cend(), [&](const QUrl &known) { return url::equal(known, candidate); });
        if (!listed)
            candidates.append(candidate);
    };
    for (const QUrl &fallback : fallbackURLs)
        appendNew(fallback);
    // Comes last, so a caller that tries the list in order reaches the torrent after the other
    // addresses. If the same address is already listed, it keeps its earlier place.
    if (torrentURL)
        appendNew(*torrentURL);
    return candidates;
}

// Lists are written even when empty, because fromJson() requires their keys. Optional members go
// through putOptional, so an item with no year has no "year" key.
QJsonObject MediaItem::toJson() const
{
    QJsonObject o;
    o.insert(keyId, id);
    o.insert(keyTitle, title);
    json::putOptional(o, keyEnglishTitle, englishTitle);
    json::putOptional(o, keyNativeTitle, nativeTitle);
    o.insert(keySubtitle, subtitle);
    o.insert(keySynopsis, synopsis);
    o.insert(keyPrimaryURL, json::fromUrl(primaryURL));
    o.insert(keyFallbackURLs, json::writeList(fallbackURLs, json::fromUrl));
    json::putOptional(o, keyTorrentURL, torrentURL);
    o.insert(
        keySubtitleURLs, json::writeList(subtitleURLs, [](const RemoteSubtitleCandidate &c) { return c.toJson(); }));
    json::putOptional(o, keyArtworkURL, artworkURL);
    json::putOptional(o, keyBannerURL, bannerURL);
    json::putOptional(o, keyTrailerURL, trailerURL);
    o.insert(keyOfficialWatchURLs,
        json::writeList(officialWatchURLs, [](const ExternalWatchLink &l) { return l.toJson(); }));
    // The format is stored even if it was detected, so a later change to the detection rules does
    // not alter items already saved.
    o.insert(keyFormat, format.rawValue());
    o.insert(keyPlaybackMode, playbackMode.rawValue());
    o.insert(keyCategory, category.rawValue());
    o.insert(keySourceName, sourceName);
    json::putOptional(o, keyYear, year);
    json::putOptional(o, keyRating, rating);
    json::putOptional(o, keyEpisodeCount, episodeCount);
    json::putOptional(o, keyStudio, studio);
    o.insert(keyGenres, QJsonArray::fromStringList(genres));
    json::putOptional(o, keyDurationSeconds, durationSeconds);
    json::putOptional(o, keyDetectedLanguage, detectedLanguage);
    // JSON has no number for NaN or infinity, and fromJson() requires a number under this key.
    // Such a score therefore does not survive a round trip.
    o.insert(keyRelevanceScore, json::finiteOrZero(relevanceScore));
    o.insert(keyIsAnimation, isAnimation);
    return o;
}

// Reads every member into the Fields bundle before the item is built, so a failure in any of them
// leaves no partial item. The format is required here, which means the constructor's detection
// does not run for stored items.
MediaItem MediaItem::fromJson(const QJsonValue &value)
{
    const QJsonObject o = json::toObject(value, QStringLiteral("media item"));
    // The initialisers run in the order written, so when several members are bad the first one
    // listed is the one reported. The language also requires this order to match the declaration
    // order in Fields.
    return MediaItem(Fields {
        .id = json::requireString(o, keyId),
        .title = json::requireString(o, keyTitle),
        .englishTitle = json::optionalString(o, keyEnglishTitle),
        .nativeTitle = json::optionalString(o, keyNativeTitle),
        .subtitle = json::requireString(o, keySubtitle),
        .synopsis = json::requireString(o, keySynopsis),
        .primaryURL = json::requireUrl(o, keyPrimaryURL),
        .fallbackURLs = json::readList(json::requireArray(o, keyFallbackURLs), keyFallbackURLs, json::toUrl),
        .torrentURL = json::optionalUrl(o, keyTorrentURL),
        .subtitleURLs = json::readList(json::requireArray(o, keySubtitleURLs), keySubtitleURLs,
            [](const QJsonValue &v, const QString &) { return RemoteSubtitleCandidate::fromJson(v); }),
        .artworkURL = json::optionalUrl(o, keyArtworkURL),
        .bannerURL = json::optionalUrl(o, keyBannerURL),
        .trailerURL = json::optionalUrl(o, keyTrailerURL),
        .officialWatchURLs = json::readList(json::requireArray(o, keyOfficialWatchURLs), keyOfficialWatchURLs,
            [](const QJsonValue &v, const QString &) { return ExternalWatchLink::fromJson(v); }),
        .format = json::requireEnum<MediaFormat>(o, keyFormat),
        .playbackMode = json::requireEnum<MediaPlaybackMode>(o, keyPlaybackMode),
        .category = json::requireEnum<MediaCategory>(o, keyCategory),
        .sourceName = json::requireString(o, keySourceName),
        .year = json::optionalInt64(o, keyYear),
        .rating = json::optionalReal(o, keyRating),
        .episodeCount = json::optionalInt64(o, keyEpisodeCount),
        .studio = json::optionalString(o, keyStudio),
        .genres = json::readList(json::requireArray(o, keyGenres), keyGenres, json::toString),
        .durationSeconds = json::optionalReal(o, keyDurationSeconds),
        .detectedLanguage = json::optionalString(o, keyDetectedLanguage),
        .relevanceScore = json::requireReal(o, keyRelevanceScore),
        .isAnimation = json::requireBool(o, keyIsAnimation),
    });
}

// Compares all members by value, not just the id, so two copies of one item with different scores
// are unequal. The members are listed by hand: a new one is ignored until it is added here, and it
// belongs in qHash() as well.
bool operator==(const MediaItem &a, const MediaItem &b)
{
    return a.id == b.id && a.title == b.title && a.englishTitle == b.englishTitle && a.nativeTitle == b.nativeTitle
        && a.subtitle == b.subtitle && a.synopsis == b.synopsis && url::equal(a.primaryURL, b.primaryURL)
        && equalUrls(a.fallbackURLs, b.fallbackURLs) && equalUrls(a.torrentURL, b.torrentURL)
        && a.subtitleURLs == b.subtitleURLs && equalUrls(a.artworkURL, b.artworkURL)
        && equalUrls(a.bannerURL, b.bannerURL) && equalUrls(a.trailerURL, b.trailerURL)
        && a.officialWatchURLs == b.officialWatchURLs && a.format == b.format && a.playbackMode == b.playbackMode
        && a.category == b.category && a.sourceName == b.sourceName && a.year == b.year && a.rating == b.rating
        && a.episodeCount == b.episodeCount && a.studio == b.studio && a.genres == b.genres
        && a.durationSeconds == b.durationSeconds && a.detectedLanguage == b.detectedLanguage
        && a.relevanceScore == b.relevanceScore && a.isAnimation == b.isAnimation;
}

// Hashes the same members that operator== compares, with URLs as serialised text. Equal items hash
// equally only as long as addresses that url::equal accepts also serialise to the same text. A
// member hashed here but not compared above would break that rule; one compared but not hashed
// would only cause more collisions.
size_t qHash(const MediaItem &item, size_t seed)
{
    return qHashMulti(seed, item.id, item.title, hashOf(item.englishTitle), hashOf(item.nativeTitle), item.subtitle,
        item.synopsis, url::serialized(item.primaryURL), hashOf(item.fallbackURLs), hashOf(item.torrentURL),
        item.subtitleURLs, hashOf(item.artworkURL), hashOf(item.bannerURL), hashOf(item.trailerURL),
        item.officialWatchURLs, item.format, item.playbackMode, item.category, item.sourceName, hashOf(item.year),
        hashOf(item.rating), hashOf(item.episodeCount), hashOf(item.studio), item.genres, hashOf(item.durationSeconds),
        hashOf(item.detectedLanguage), item.relevanceScore, item.isAnimation);
}

} // namespace quilldara
