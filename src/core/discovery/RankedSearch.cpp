/*
 * Runs a typed search over several sources and reduces the hits to one ranked list without
 * repeated addresses. The search derives two forms of the query from the intent, answers from the
 * cache when it can, and otherwise gathers anime, film, feed, archive and curated items. These
 * then pass through plain functions in a fixed order: score and drop weak items, sort, remove
 * duplicates, cut to the limit. The service may be destroyed while a search is suspended, so the
 * search checks for that before starting another feed fetch and before storing its result.
 */
#include "discovery/RankedSearch.h"

#include "discovery/SourceDiscoveryService.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

namespace quilldara {

namespace {

constexpr std::chrono::seconds searchCacheLifetime { 300 };
constexpr int animeLimit = 8;
constexpr int archiveLimit = 10;

// Expects a lower-cased token, as the set holds lower-case words only.
bool isRelevanceStopWord(const QString &token)
{
    static const QSet<QString> stopWords { QStringLiteral("the"), QStringLiteral("a"), QStringLiteral("an"),
        QStringLiteral("of"), QStringLiteral("in"), QStringLiteral("on"), QStringLiteral("to"), QStringLiteral("for"),
        QStringLiteral("and"), QStringLiteral("or"), QStringLiteral("with"), QStringLiteral("movie"),
        QStringLiteral("film"), QStringLiteral("anime"), QStringLiteral("show") };
    return stopWords.contains(token);
}

// Lower-cased and composed, so that an accent typed as two code points still matches a title.
QString comparable(const QString &text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

using Less = std::function<bool(qsizetype, qsizetype)>;

// Sorts the half-open range [begin, end) of indices; scratch must be at least as long as order.
// The comparison used here is not transitive, which std::sort and std::stable_sort do not allow.
// This merge stays within its bounds whatever the comparison answers.
void mergeSort(
    std::vector<qsizetype> &order, std::vector<qsizetype> &scratch, size_t begin, size_t end, const Less &less)
{
    if (end - begin < 2)
        return;
    const size_t middle = begin + (end - begin) / 2;
    mergeSort(order, scratch, begin, middle, less);
    mergeSort(order, scratch, middle, end, less);
    size_t left = begin;
    size_t right = middle;
    size_t out = begin;
    while (left < middle && right < end) {
        // Ties take the left element: the merge order survives wherever the comparison does not decide.
        if (less(order[right], order[left]))
            scratch[out++] = order[right++];
        else
            scratch[out++] = order[left++];
    }
    while (left < middle)
        scratch[out++] = order[left++];
    while (right < end)
        scratch[out++] = order[right++];
    std::copy(scratch.begin() + begin, scratch.begin() + end, order.begin() + begin);
}

QList<MediaItem> firstItems(QList<MediaItem> items, int count)
{
    // A negative limit counts as zero and gives an empty list.
    const qsizetype kept = std::max(count, 0);
    if (items.size() > kept)
        items.erase(items.begin() + kept, items.end());
    return items;
}

// Turns a failing archive search into no hits.
QCoro::Task<QList<MediaItem>> emptyOnFailure(QCoro::Task<QList<MediaItem>> task)
{
    // The await has to be inside the try, because a task's exception is rethrown where it is
    // awaited.
    try {
        co_return co_await std::move(task);
    } catch (const std::exception &) {
        co_return QList<MediaItem> {};
    }
}

} // namespace

namespace RankedSearch {

QString effectiveQuery(const SmartSearchIntent &intent)
{
    const QString cleaned = text::trimmed(intent.cleanedQuery);
    return cleaned.isEmpty() ? text::trimmed(intent.originalQuery) : cleaned;
}

// The query as typed, for the catalogs, where the effective query prefers the cleaned wording.
// Each falls back on the other, so the result is empty only when both texts are blank.
QString rawQuery(const SmartSearchIntent &intent)
{
    const QString original = text::trimmed(intent.originalQuery);
    return original.isEmpty() ? effectiveQuery(intent) : original;
}

// Letter case and feed order do not change the key: "Totoro" with enabled feeds b and a gives
// "totoro::a|b".
QString cacheKey(const QString &effectiveQuery, const QList<FeedSource> &feeds)
{
    QStringList addresses;
    for (const FeedSource &feed : feeds) {
        if (feed.isEnabled)
            addresses.append(feed.urlString);
    }
    // Any total order gives one key per set of addresses; QString's is the code-unit order.
    std::sort(addresses.begin(), addresses.end());
    return effectiveQuery.toLower() + QStringLiteral("::") + addresses.join(u'|');
}

QStringList archiveCollections(bool animationFocus)
{
    if (animationFocus)
        return { QStringLiteral("animationandcartoons"), QStringLiteral("classic_cartoons"), QStringLiteral("movies") };
    return { QStringLiteral("feature_films"), QStringLiteral("movies"), QStringLiteral("animationandcartoons") };
}

QList<FeedSource> fetchedFeeds(const QList<FeedSource> &feeds)
{
    QList<FeedSource> fetched;
    for (const FeedSource &feed : feeds) {
        if (feed.isEnabled && (feed.kind == FeedKind::rssMedia || feed.kind == FeedKind::torrentRSS))
            fetched.append(feed);
    }
    return fetched;
}

QList<MediaItem> scoredAndGated(const QString &rawQuery, const QString &effectiveQuery, const SourceResults &results)
{
    // Short queries match more by chance, so their archive and feed hits must score higher.
    const qsizetype words = effectiveQuery.split(u' ', Qt::SkipEmptyParts).size();
    const double gate = words < 2 ? 0.48 : 0.42;

    QList<MediaItem> merged;
    const auto keep = [&merged](const QList<MediaItem> &items, const QString &query, double minimum,
                          const std::function<double(double)> &scoreOf) {
        for (const MediaItem &item : items) {
            const double score = SourceDiscoveryService::computeRelevance(query, item);
            // The minimum applies to the score before any bonus. With a gate of 0.42, a feed item
            // at 0.40 is dropped even though the bonus would lift it to 0.45.
            if (score < minimum)
                continue;
            MediaItem kept = item;
            kept.relevanceScore = scoreOf(score);
            merged.append(std::move(kept));
        }
    };
    // The order of these calls matters: it settles ties in the later stable sort. Anime hits that
    // pass are raised to at least 0.68, while bonuses can take feed and curated items above 1, up
    // to 1.05 and 1.1.
    keep(results.anime, rawQuery, 0.35, [](double score) { return std::max(score, 0.68); });
    keep(results.films, rawQuery, 0.4, [](double score) { return score; });
    keep(results.feeds, effectiveQuery, gate, [](double score) { return score + 0.05; });
    keep(results.archive, effectiveQuery, gate, [](double score) { return score; });
    keep(results.curated, effectiveQuery, 0.5, [](double score) { return score + 0.1; });
    return merged;
}

bool ranksBefore(const MediaItem &a, const MediaItem &b)
{
    // Scores within 0.05 count as equal, so 0.90 and 0.87 are decided by playability, then by
    // rating, with a missing rating as 0. This makes the relation non-transitive: 0.90 ties with
    // 0.86 and 0.86 with 0.82, yet 0.90 beats 0.82.
    if (std::abs(a.relevanceScore - b.relevanceScore) > 0.05)
        return a.relevanceScore > b.relevanceScore;
    if (a.isDirectlyPlayable() != b.isDirectlyPlayable())
        return a.isDirectlyPlayable();
    return a.rating.value_or(0.0) > b.rating.value_or(0.0);
}

// Sorts indices rather than items, so each item is copied just once, into its final place.
QList<MediaItem> ranked(const QList<MediaItem> &items)
{
    std::vector<qsizetype> order(static_cast<size_t>(items.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<qsizetype>(i);
    std::vector<qsizetype> scratch(order.size());
    mergeSort(order, scratch, 0, order.size(),
        [&items](qsizetype right, qsizetype left) { return ranksBefore(items.at(right), items.at(left)); });

    QList<MediaItem> sorted;
    sorted.reserve(items.size());
    for (const qsizetype index : order)
        sorted.append(items.at(index));
    return sorted;
}

// Keeps the first item for each address, ignoring letter case. Given a ranked list, that is the
// best-placed copy.
QList<MediaItem> deduplicated(const QList<MediaItem> &items)
{
    QSet<QString> seen;
    QList<MediaItem> kept;
    for (const MediaItem &item : items) {
        const QString key = url::serialized(item.primaryURL).toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(item);
    }
    return kept;
}

QList<MediaItem> results(
    const QString &rawQuery, const QString &effectiveQuery, const SourceResults &sources, int maxResults)
{
    // Duplicates go before the cut, so they do not use up places in the limit.
    return firstItems(deduplicated(ranked(scoredAndGated(rawQuery, effectiveQuery, sources))), maxResults);
}

} // namespace RankedSearch

// Scores from 0 to 1 how well an item matches. For "iron giant robot" against the title "The Iron
// Giant" with "robot" in the synopsis, two of three tokens hit the title and one hits elsewhere:
// 0.85 * 2/3 + 0.3 * 1/3, about 0.67.
double SourceDiscoveryService::computeRelevance(const QString &query, const MediaItem &item)
{
    QStringList tokens;
    for (const QString &piece : text::splitOnNonAlphanumerics(comparable(query))) {
        if (text::characterCount(piece) > 1 && !isRelevanceStopWord(piece))
            tokens.append(piece);
    }
    // A query of stop words alone, such as "the movie", scores 0.5 for every item. That reaches
    // every minimum in scoredAndGated, so nothing is dropped.
    if (tokens.isEmpty())
        return 0.5;

    const QStringList titles { item.title, item.englishTitle.value_or(QString()),
        item.nativeTitle.value_or(QString()) };
    const QString titleText = comparable(titles.join(u' '));
    // The whole phrase in a title outranks any token count, which reaches 0.85 at most.
    if (titleText.contains(comparable(text::trimmed(query))))
        return 1.0;
    const QString fullText = titleText + u' ' + comparable(item.subtitle) + u' ' + comparable(item.synopsis);

    qsizetype titleHits = 0;
    qsizetype otherHits = 0;
    // Each token counts once, with the title first. Matches are substrings, so "art" also hits
    // "heart". Tokens found only outside the titles give at most 0.3, below every minimum in
    // scoredAndGated.
    for (const QString &token : tokens) {
        if (titleText.contains(token))
            ++titleHits;
        else if (fullText.contains(token))
            ++otherHits;
    }
    const double count = static_cast<double>(tokens.size());
    return std::min(
        1.0, 0.85 * (static_cast<double>(titleHits) / count) + 0.3 * (static_cast<double>(otherHits) / count));
}

QCoro::Task<QList<MediaItem>> SourceDiscoveryService::search(
    SmartSearchIntent intent, QList<FeedSource> enabledFeeds, int maxResults)
{
    const QString effectiveQuery = RankedSearch::effectiveQuery(intent);
    const QString rawQuery = RankedSearch::rawQuery(intent);
    const QString key = RankedSearch::cacheKey(effectiveQuery, enabledFeeds);
    if (std::optional<QList<MediaItem>> cached = fresh(m_searchCache, key, searchCacheLifetime))
        co_return firstItems(std::move(*cached), maxResults);

    // Becomes null if the service is destroyed during an await. The endpoints are copied now
    // because the member could be gone by the time they are needed.
    QPointer<SourceDiscoveryService> self(this);
    const ServiceEndpoints endpoints = m_endpoints;

    // Tasks run at once up to their first await: the three searches are in flight while the feeds load.
    QCoro::Task<QList<MediaItem>> anime = m_animeCatalog->searchAnime(rawQuery, animeLimit);
    QCoro::Task<QList<MediaItem>> films = m_universalCatalog->searchMoviesAndShows(rawQuery, maxResults);
    QCoro::Task<QList<MediaItem>> archiveSearch = searchInternetArchive(
        effectiveQuery, RankedSearch::archiveCollections(intent.animationFocus), intent.yearHint, archiveLimit);
    // Wrapped so that an archive failure leaves the other sources' hits intact.
    QCoro::Task<QList<MediaItem>> archive = emptyOnFailure(std::move(archiveSearch));

    RankedSearch::SourceResults sources;
    // One feed at a time; a feed that fails is left out and the others still count.
    for (const FeedSource &feed : RankedSearch::fetchedFeeds(enabledFeeds)) {
        // A service destroyed meanwhile starts no more fetches; what is in flight still counts.
        if (!self)
            break;
        try {
            QCoro::Task<QList<MediaItem>> fetching = fetchRSSFeed(feed, effectiveQuery);
            sources.feeds += co_await std::move(fetching);
        } catch (const std::exception &) {
        }
    }
    // The child tasks touch nothing of this object after their requests went out.
    sources.anime = co_await std::move(anime);
    sources.films = co_await std::move(films);
    sources.archive = co_await std::move(archive);
    sources.curated = curatedAnimations(endpoints);

    QList<MediaItem> results = RankedSearch::results(rawQuery, effectiveQuery, sources, maxResults);
    // The cache belongs to the service, so it is touched only if the service still exists; the
    // caller gets the results either way.
    if (self)
        store(m_searchCache, key, results);
    co_return results;
}

} // namespace quilldara
