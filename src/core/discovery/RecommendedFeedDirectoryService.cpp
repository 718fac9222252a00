/*
 * Downloads the recommended feed list, filters it, and puts a built-in list in its place when the
 * download gives nothing usable. fetchRecommendedFeeds() answers from m_cache while that is fresh;
 * otherwise it hands a request to fetchDirectory(), which receives the body and has usableFeeds()
 * decode it on a worker thread. Both helpers report failure as nullopt without telling the causes
 * apart, so the caller has a single case to handle. m_cache is written only after a usable answer,
 * which means a failed forced refresh leaves an earlier list in place for later calls.
 */
#include "discovery/RecommendedFeedDirectoryService.h"

#include "support/Json.h"
#include "support/Url.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace quilldara {

namespace {

const QString userAgent = QStringLiteral("Quilldara/2.1 (Linux)");

// The answer's feeds that may be fetched: only http and https addresses. Nothing (nullopt) for any
// transport, status or decoding failure and for an answer without a single usable entry.
std::optional<QList<RecommendedFeedEntry>> usableFeeds(const QByteArray &body)
{
    QList<RecommendedFeedEntry> feeds;
    try {
        feeds = RecommendedDirectoryPayload::decode(body).feeds;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
    // Unsuitable entries are dropped singly instead of failing the answer: of three entries with
    // one ftp address, two remain, in their order.
    feeds.removeIf([](const RecommendedFeedEntry &entry) { return !url::parseHttp(entry.url); });
    // Tested after the filter, so a list that arrives empty and one whose entries were all dropped
    // both count as failures, and the caller then gives the built-in list.
    if (feeds.isEmpty())
        return std::nullopt;
    return feeds;
}

// Takes everything by value and touches no service, so a request in flight may outlive its service.
QCoro::Task<std::optional<QList<RecommendedFeedEntry>>> fetchDirectory(HttpClient client, HttpRequest request)
{
    // Declared outside the try block because the decoding step below still needs it.
    QByteArray body;
    try {
        // Named tasks and futures: g++ 12 mishandles temporaries inside co_await.
        QCoro::Task<HttpResponse> sending = client.send(std::move(request));
        body = (co_await std::move(sending)).body;
    } catch (const std::exception &) {
        // Transport errors, time-outs, non-2xx statuses, cut-off and oversized answers.
        co_return std::nullopt;
    }
    // An answer may be as large as the answer cap: decode it off the main thread.
    QFuture<std::optional<QList<RecommendedFeedEntry>>> decoding = QtConcurrent::run(usableFeeds, std::move(body));
    co_return co_await decoding;
}

} // namespace

RecommendedDirectoryPayload RecommendedDirectoryPayload::decode(const QByteArray &body)
{
    const QJsonObject o = json::parseObject(body);
    return RecommendedDirectoryPayload {
        .feeds = json::readList(
            json::requireArray(o, QStringLiteral("feeds")), QStringLiteral("feeds"), RecommendedFeedEntry::fromJson),
    };
}

// The clock is kept by reference and must outlive the service.
RecommendedFeedDirectoryService::RecommendedFeedDirectoryService(HttpClient client, ServiceEndpoints endpoints,
    Clock &clock, std::chrono::milliseconds requestTimeout, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_endpoints(std::move(endpoints))
    , m_clock(clock)
    , m_requestTimeout(requestTimeout)
{
}

// The age test is strict: with a lifetime of 900 s, a list stored at 100 s is served until just
// before 1000 s and fetched again from then on. Nothing marks a request as being in flight, so
// calls that overlap each send their own, and the last usable answer to arrive stays in the cache.
QCoro::Task<QList<RecommendedFeedEntry>> RecommendedFeedDirectoryService::fetchRecommendedFeeds(bool forceRefresh)
{
    // A stamp later than now also counts as fresh.
    if (!forceRefresh && m_cache && m_clock.monotonicNow() - m_cache->cachedAt < cacheLifetime)
        co_return m_cache->entries;

    HttpRequest request;
    request.url = directoryAPIURL(m_endpoints);
    request.headers = { { "Accept", "application/json" } };
    request.timeout = m_requestTimeout;
    request.userAgent = userAgent;
    request.maxBodyBytes = sizeLimits::answer;

    // Built before the await because it reads m_endpoints, which is gone if the service is
    // destroyed while the request runs.
    const QList<RecommendedFeedEntry> fallback = builtInFallback(m_endpoints);
    // Turns null when the service is destroyed, which is how the code after the await learns
    // whether its members still exist.
    QPointer<RecommendedFeedDirectoryService> self(this);
    QCoro::Task<std::optional<QList<RecommendedFeedEntry>>> fetching = fetchDirectory(m_client, std::move(request));
    std::optional<QList<RecommendedFeedEntry>> feeds = co_await std::move(fetching);
    // A failure keeps the cache as it was; the built-in list is never cached.
    if (!feeds)
        co_return fallback;
    // Past the await, members may be touched only under this check; without the service the caller
    // still gets the fetched list. The stamp is taken when the answer arrives, so a slow transfer
    // does not shorten the cache lifetime.
    if (self)
        m_cache = Cache { m_clock.monotonicNow(), *feeds };
    co_return *feeds;
}

QUrl RecommendedFeedDirectoryService::directoryWebURL(const ServiceEndpoints &endpoints)
{
    return ServiceEndpoints::at(endpoints.directoryService, QStringLiteral("/feeds"));
}

QUrl RecommendedFeedDirectoryService::directoryAPIURL(const ServiceEndpoints &endpoints)
{
    return ServiceEndpoints::at(endpoints.directoryService, QStringLiteral("/api/recommended-feeds"));
}

// The paths and ids are fixed and only the hosts come from the endpoints, so pointing a host
// elsewhere changes an entry's address but not its id.
QList<RecommendedFeedEntry> RecommendedFeedDirectoryService::builtInFallback(const ServiceEndpoints &endpoints)
{
    // The texts are UTF-16 literals because the names contain an em dash, which Latin-1 cannot
    // hold. The kind is the same for each entry, so feedKind() gives rssMedia for all of them.
    const auto entry = [](const char16_t *id, const char16_t *name, const char16_t *category,
                           const char16_t *description, const QUrl &address) {
        return RecommendedFeedEntry {
            .id = QString::fromUtf16(id),
            .name = QString::fromUtf16(name),
            .url = url::serialized(address),
            .kind = QStringLiteral("rssMedia"),
            .category = QString::fromUtf16(category),
            .description = QString::fromUtf16(description),
        };
    };
    const auto at = [](const QUrl &host, const char *path) { return ServiceEndpoints::at(host, QLatin1String(path)); };
    return {
        entry(u"mit-ocw", u"MIT OpenCourseWare \u2014 New Courses & Lectures", u"Open Courses",
            u"Official MIT OpenCourseWare releases covering CS, AI, Systems Engineering, and Physics.",
            at(endpoints.mitOpenCourseWare, "/rss/new/mit-newcourses.xml")),
        entry(u"stanford-eng", u"Stanford Engineering \u2014 Tech & AI Lectures", u"Open Courses",
            u"Modern research talks, robotics, and machine learning highlights from Stanford.",
            at(endpoints.stanfordEngineering, "/rss.xml")),
        entry(u"ted-talks-video", u"TED Talks Daily \u2014 HD Video Feed", u"Science & Talks",
            u"Direct HD MP4 video talks ready for instant native OpenGL playback.",
            at(endpoints.tedFeeds, "/tedtalks_video")),
        entry(u"blender-studio", u"Blender Studio \u2014 Modern Open 3D Films", u"Open 3D Cinema",
            u"Creators of Charge, Wing It!, Sprite Fright, Sintel, and Big Buck Bunny.",
            at(endpoints.blenderStudio, "/blog/rss/")),
        entry(u"ann-news", u"Anime News Network \u2014 Releases & Trailers", u"Anime",
            u"Seasonal anime premieres, official PV trailers, and studio schedules.",
            at(endpoints.animeNewsNetwork, "/all/rss.xml")),
        entry(u"crunchyroll-news", u"Crunchyroll News \u2014 Simulcasts & PVs", u"Anime",
            u"Official simulcast announcements, dub/sub dates, and anime trailers.",
            at(endpoints.crunchyrollNews, "/v1/en-US/rss")),
    };
}

} // namespace quilldara
