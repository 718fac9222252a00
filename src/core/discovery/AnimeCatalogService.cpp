/*
 * Asks AniList and Jikan for anime and returns the answers as catalogue items. Each request goes
 * through one helper coroutine, which sends it, hands the body to the matching parser on a pool
 * thread and turns transport failures into an empty list. Trending results are cached in the
 * service; searches are not cached, but run both catalogues side by side and merge them without
 * repeated titles. The service may be destroyed while a request is in flight, so code after a
 * co_await must not use members without checking that it still exists.
 */
#include "discovery/AnimeCatalogService.h"

#include "discovery/AniListResponseParser.h"
#include "discovery/JikanResponseParser.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace quilldara {

namespace {

const QString trendingUserAgent = QStringLiteral("Quilldara/2.2 (Linux)");
// Sent with searches to both catalogues, Jikan included.
const QString searchUserAgent = QStringLiteral("Quilldara/2.0 (Linux)");

// A negative limit counts as zero and gives an empty list. The list is taken by value, so cutting
// it leaves the cached one whole.
QList<MediaItem> firstItems(QList<MediaItem> items, int limit)
{
    const qsizetype count = std::max(limit, 0);
    if (items.size() > count)
        items.erase(items.begin() + count, items.end());
    return items;
}

using Parser = QList<MediaItem> (*)(const QByteArray &, const ServiceEndpoints &);

// Takes everything by value and touches no service, so a request in flight may outlive the service that
// started it (as long as the network access manager lives). Every failure gives the empty list.
QCoro::Task<QList<MediaItem>> fetchAndParse(
    HttpClient client, HttpRequest request, Parser parse, ServiceEndpoints endpoints)
{
    // Declared outside the try block because the parsing step below still needs it.
    QByteArray body;
    try {
        // Named tasks and futures: g++ 12 mishandles temporaries inside co_await.
        QCoro::Task<HttpResponse> sending = client.send(std::move(request));
        body = (co_await std::move(sending)).body;
    } catch (const std::exception &) {
        // Transport errors, time-outs, non-2xx statuses, cut-off and oversized answers.
        co_return QList<MediaItem> {};
    }
    // Answers may be as large as the answer cap: read them off the main thread.
    QFuture<QList<MediaItem>> parsing = QtConcurrent::run(parse, std::move(body), std::move(endpoints));
    // The body and endpoints were moved into the pool task, so nothing there refers back to this
    // coroutine's variables.
    co_return co_await parsing;
}

} // namespace

namespace {

// The fields both documents ask of each entry, with the closing braces.
const QString mediaSelection = QStringLiteral(
    "      id\n"
    "      siteUrl\n"
    "      title { romaji english native }\n"
    "      description(asHtml: false)\n"
    "      seasonYear\n"
    "      episodes\n"
    "      averageScore\n"
    "      genres\n"
    "      bannerImage\n"
    "      coverImage { large extraLarge }\n"
    "      studios(isMain: true) { nodes { name } }\n"
    "      trailer { id site }\n"
    "      externalLinks { site url type }\n"
    "    }\n"
    "  }\n"
    "}");

} // namespace

// This text opens three braces that mediaSelection closes. That constant must stay defined above
// both documents: namespace-scope objects in one source file are initialised from top to bottom,
// and lower down it would be read before it was constructed.
const QString AnimeCatalogService::trendingDocument
    = QStringLiteral("query ($perPage: Int) {\n"
                     "  Page(page: 1, perPage: $perPage) {\n"
                     "    media(type: ANIME, sort: [TRENDING_DESC, POPULARITY_DESC], isAdult: false) {\n")
    + mediaSelection;

// The names $search and $perPage must match the keys of the variables object built in
// searchAniList().
const QString AnimeCatalogService::searchDocument
    = QStringLiteral("query ($search: String, $perPage: Int) {\n"
                     "  Page(page: 1, perPage: $perPage) {\n"
                     "    media(search: $search, type: ANIME, sort: [SEARCH_MATCH, POPULARITY_DESC]) {\n")
    + mediaSelection;

// The clock is kept by reference and must outlive the service; the client and endpoints are held
// as members.
AnimeCatalogService::AnimeCatalogService(HttpClient client, ServiceEndpoints endpoints, Clock &clock,
    std::chrono::milliseconds requestTimeout, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_endpoints(std::move(endpoints))
    , m_clock(clock)
    , m_requestTimeout(requestTimeout)
{
}

// The cache doesn't record the limit it was filled with: after a fetch of 10, a call for 25 within
// the lifetime gets those 10. Calls that overlap before the first answer arrives each send their
// own request.
QCoro::Task<QList<MediaItem>> AnimeCatalogService::fetchTrendingAnime(int limit)
{
    // A stamp later than now also counts as fresh.
    if (m_trendingCache && m_clock.monotonicNow() - m_trendingCache->timestamp < trendingCacheLifetime)
        co_return firstItems(m_trendingCache->items, limit);

    const QJsonObject body {
        { QStringLiteral("query"), trendingDocument },
        { QStringLiteral("variables"), QJsonObject { { QStringLiteral("perPage"), qint64(limit) } } },
    };
    // Guards against the service being deleted during the await. The client and endpoints are
    // passed by value before that, so only the cache update afterwards needs the check.
    QPointer<AnimeCatalogService> self(this);
    QCoro::Task<QList<MediaItem>> fetching
        = fetchAndParse(m_client, aniListRequest(json::compact(body), trendingUserAgent),
            AniListResponseParser::parseAniListResponse, m_endpoints);
    QList<MediaItem> items = co_await std::move(fetching);
    // Only a non-empty answer replaces the cached one.
    if (self && !items.isEmpty())
        m_trendingCache = TrendingCache { m_clock.monotonicNow(), items };
    co_return items;
}

// The query is taken by value so that it lives in the coroutine frame; a reference could dangle
// once the caller moves on.
QCoro::Task<QList<MediaItem>> AnimeCatalogService::searchAnime(QString query, int limit)
{
    const QString trimmed = text::trimmed(query);
    if (trimmed.isEmpty())
        co_return QList<MediaItem> {};

    // Both tasks start at once and run until their requests are in flight.
    QCoro::Task<QList<MediaItem>> aniList = searchAniList(trimmed, limit);
    QCoro::Task<QList<MediaItem>> jikan = searchJikan(trimmed, limit);
    // The await order fixes the order of the results, not of the requests. Both are already under
    // way, so the total wait is roughly that of the slower one.
    QList<MediaItem> merged = co_await std::move(aniList);
    merged += co_await std::move(jikan);

    // AniList's items come first in the merged list, so its version wins when both catalogues know
    // a title: "Steins;Gate" and "Steins Gate" share the key "steinsgate".
    QSet<QString> seenKeys;
    QList<MediaItem> kept;
    for (MediaItem &item : merged) {
        const QString key = normalizeTitleKey(item.title);
        if (seenKeys.contains(key))
            continue;
        seenKeys.insert(key);
        kept.append(std::move(item));
    }
    // Cut only after duplicates are gone. With a limit of 20, two full answers sharing 5 titles
    // leave 35 items, of which 20 are returned.
    co_return firstItems(std::move(kept), limit);
}

QCoro::Task<QList<MediaItem>> AnimeCatalogService::searchAniList(QString query, int limit)
{
    const QJsonObject body {
        { QStringLiteral("query"), searchDocument },
        { QStringLiteral("variables"),
            QJsonObject { { QStringLiteral("search"), query }, { QStringLiteral("perPage"), qint64(limit) } } },
    };
    QCoro::Task<QList<MediaItem>> fetching = fetchAndParse(m_client,
        aniListRequest(json::compact(body), searchUserAgent), AniListResponseParser::parseAniListResponse, m_endpoints);
    co_return co_await std::move(fetching);
}

QCoro::Task<QList<MediaItem>> AnimeCatalogService::searchJikan(QString query, int limit)
{
    QUrl url = ServiceEndpoints::at(m_endpoints.jikanAPI, QStringLiteral("/v4/anime"));
    // Not QUrlQuery: it would leave '+' and '&' in a value as they are.
    url.setQuery(text::encodedQuery({ { QStringLiteral("q"), query }, { QStringLiteral("limit"), QString::number(limit) },
                     { QStringLiteral("sfw"), QStringLiteral("true") } }),
        QUrl::StrictMode);
    // Strict mode makes the address invalid if the encoded query is malformed, and then no request
    // is sent.
    if (!url.isValid())
        co_return QList<MediaItem> {};

    HttpRequest request;
    request.url = url;
    request.timeout = m_requestTimeout;
    request.userAgent = searchUserAgent;
    request.maxBodyBytes = sizeLimits::answer;
    QCoro::Task<QList<MediaItem>> fetching
        = fetchAndParse(m_client, std::move(request), JikanResponseParser::parseJikanResponse, m_endpoints);
    co_return co_await std::move(fetching);
}

// A title without letters, marks or digits gives the empty key.
QString AnimeCatalogService::normalizeTitleKey(const QString &title)
{
    return text::splitOnNonAlphanumerics(title.toLower()).join(QString());
}

// Shared by trending and search, which differ only in the body and user agent they pass. The
// GraphQL document travels inside the JSON body, hence POST.
HttpRequest AnimeCatalogService::aniListRequest(const QByteArray &body, const QString &userAgent) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoints.aniListGraphQL;
    request.headers = {
        { "Content-Type", "application/json" },
        { "Accept", "application/json" },
    };
    request.body = body;
    request.timeout = m_requestTimeout;
    request.userAgent = userAgent;
    request.maxBodyBytes = sizeLimits::answer;
    return request;
}

} // namespace quilldara
