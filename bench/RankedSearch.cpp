// The ranked multi-source search against loopback stand-ins with fixed answer delays.
//
// Every outside host is an HTTP server of its own on its own thread; each path answers after its fixed delay. The anime
// catalogues, the film and TV catalogues and the film archive run in parallel while the feeds are fetched one after
// another, so no search can finish before max(slowest parallel source, sum of the feeds' delays): the floor. Each
// scenario is measured in one run (after one warm-up search with another query) and printed against its floor.
// Target: under 20 ms above the floor for 24 results.

#include "discovery/LocalLLMClient.h"
#include "discovery/SourceDiscoveryService.h"
#include "platform/SystemClock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace quilldara;
using namespace std::chrono_literals;

namespace {

// The reply for one path: `body` goes out `delay` after the request has fully arrived. The delay
// runs on a timer in the server's thread, so requests that overlap each wait their own delay
// rather than queueing.
struct Answer
{
    QByteArray body;
    std::chrono::milliseconds delay;
};

// A minimal HTTP/1.1 stand-in: one answer per connection, sent `delay` after the request arrived.
class StandInServer
{
public:
    // Returns only once the server thread is listening, so origin() holds a real port from the
    // first call on. The answers are stored before the thread starts and are const, which lets
    // that thread read them without a lock.
    explicit StandInServer(QHash<QString, Answer> answers)
        : m_answers(std::move(answers))
    {
        std::promise<quint16> port;
        std::future<quint16> ready = port.get_future();
        // The promise is moved into the thread's function, while `ready` stays tied to the same
        // shared state. The lambda is mutable because serve() takes the promise by non-const
        // reference.
        m_thread.reset(QThread::create([this, port = std::move(port)]() mutable { serve(port); }));
        m_thread->start();
        // Blocks until serve() hands over the port.
        m_port = ready.get();
    }
    ~StandInServer()
    {
        // Ends the event loop inside serve(). The wait that follows is needed because the handlers
        // there use `this` until the thread has finished.
        m_thread->quit();
        m_thread->wait();
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

private:
    // Runs on m_thread. The server is created here, and its sockets with it, so their signals and
    // timers are handled by this thread's loop and the answers keep their timing while the main
    // thread is busy with the search.
    void serve(std::promise<quint16> &port)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
            // Takes every waiting connection, since more than one may be pending when the signal
            // is handled.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Collects the bytes of one connection, because a request may arrive in several
                // pieces. It belongs to the connection and is freed on disconnect.
                auto *buffer = new QByteArray;
                QObject::connect(
                    socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] { read(socket, *buffer); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    // Deferred, because the socket is still emitting its own signal here.
                    socket->deleteLater();
                });
            }
        });
        // Set after listen() and after the handler is connected. A client that connects before the
        // loop below runs is held by the system until the loop picks it up.
        port.set_value(server.serverPort());
        QEventLoop loop; // left by QThread::quit()
        loop.exec();
    }

    // Called for each arriving piece. It returns without answering until the headers and the
    // announced body are both complete, and the next piece then tries again with the longer
    // buffer.
    void read(QTcpSocket *socket, QByteArray &buffer)
    {
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at the line feed leaves a carriage return on the header lines, which trimmed()
        // removes below: "Content-Length: 120\r" gives " 120\r" after its first 15 characters,
        // then 120.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // Stays 0 for a request without a body, which is then complete at the blank line.
        qsizetype length = 0;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With headers ending at 200 and a length of 50, the
        // request is complete at 254 bytes.
        if (buffer.size() < end + 4 + length)
            return;
        // The second word of the request line: "GET /feed0?q=x HTTP/1.1" gives "/feed0?q=x".
        const QByteArray target = lines.first().split(' ').value(1);
        const qsizetype mark = target.indexOf('?');
        // The query string is cut off before decoding, so an encoded question mark in the path
        // cannot be taken for its start. The keys of m_answers are therefore decoded paths, such
        // as "/suggestion/x/spirited away.json" with a plain space.
        const QString path = QUrl::fromPercentEncoding(mark < 0 ? target : target.left(mark));
        // Emptied so that later bytes on this connection cannot trigger the same answer twice.
        buffer.clear();

        const auto found = m_answers.constFind(path);
        // A path missing from the table is answered at once with an empty 404, so a mistyped key
        // shows up as a missing source rather than as a slow one.
        const Answer answer = found == m_answers.constEnd() ? Answer { {}, 0ms } : *found;
        const QByteArray status = found == m_answers.constEnd() ? "404 Not Found" : "200 OK";
        // Precise: a coarse timer may fire 5 % late, which would be counted against the search.
        QTimer::singleShot(answer.delay, Qt::PreciseTimer, socket, [socket, answer, status] {
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body);
            // Closes only after the written bytes have been sent.
            socket->disconnectFromHost();
        });
    }

    const QHash<QString, Answer> m_answers;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Titles that all pass their source's gate for the query "spirited away".
QString titleOf(const char *source, int index)
{
    // The index keeps titles from one source distinct, and the source name keeps them distinct
    // between sources.
    return QStringLiteral("Spirited Away %1 %2").arg(QString::fromLatin1(source)).arg(index);
}

// Each catalogue numbers its entries from its own base (1000 here, 2000 and 3000 in the next two),
// so ids do not overlap for counts up to 1000. Scores rise with the index: 60 to 67 for eight
// entries.
QByteArray aniListBody(int count)
{
    QJsonArray media;
    for (int i = 0; i < count; ++i) {
        media.append(QJsonObject { { "id", 1000 + i }, { "title", QJsonObject { { "romaji", titleOf("AniList", i) } } },
            { "description", "An anime entry." }, { "averageScore", 60 + i } });
    }
    return compact(QJsonObject { { "data", QJsonObject { { "Page", QJsonObject { { "media", media } } } } } });
}

QByteArray jikanBody(int count)
{
    QJsonArray data;
    for (int i = 0; i < count; ++i)
        data.append(QJsonObject { { "mal_id", 2000 + i }, { "title", titleOf("Jikan", i) } });
    return compact(QJsonObject { { "data", data } });
}

QByteArray iTunesBody(int count)
{
    QJsonArray results;
    for (int i = 0; i < count; ++i) {
        results.append(
            QJsonObject { { "kind", "feature-movie" }, { "trackId", 3000 + i }, { "trackName", titleOf("Film", i) },
                { "trackViewUrl", QStringLiteral("https://films.test/%1").arg(i) }, { "longDescription", "A film." } });
    }
    return compact(QJsonObject { { "resultCount", count }, { "results", results } });
}

QByteArray archiveBody(int count)
{
    QJsonArray docs;
    for (int i = 0; i < count; ++i) {
        docs.append(QJsonObject { { "identifier", QStringLiteral("reel_%1").arg(i) },
            { "title", titleOf("Archive", i) }, { "description", "<p>An archive reel.</p>" }, { "year", 1950 + i } });
    }
    return compact(QJsonObject { { "response", QJsonObject { { "docs", docs } } } });
}

QByteArray feedBody(int feed, int count)
{
    QByteArray body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>";
    for (int i = 0; i < count; ++i) {
        body += "<item><title>" + titleOf("Feed", feed * 100 + i).toUtf8() + "</title><link>https://cdn.test/"
            + QByteArray::number(feed) + "/" + QByteArray::number(i) + ".mp4</link><description><![CDATA[A clip.]]>"
            + "</description></item>";
    }
    return body + "</channel></rss>";
}

// One set of delays. The six named sources count by their maximum and the feeds by their sum, so
// which of the two is larger decides what bounds the search.
struct Scenario
{
    const char *name;
    std::chrono::milliseconds aniList, jikan, iTunes, imdb, tvMaze, archive;
    std::vector<std::chrono::milliseconds> feeds;

    std::chrono::milliseconds slowestSource() const
    {
        return std::max({ aniList, jikan, iTunes, imdb, tvMaze, archive });
    }
    std::chrono::milliseconds feedSum() const
    {
        // Starts at zero, so a scenario without feeds leaves the slowest source as the floor.
        std::chrono::milliseconds sum { 0 };
        for (const auto delay : feeds)
            sum += delay;
        return sum;
    }
};

// Stores the outcome through the pointers instead of throwing, so the outer task always completes.
// Both pointers refer to locals of await(), which stays on the stack until this task is done.
template<typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

// Runs a task to its end in a nested event loop (QCoro::waitFor never returns from a task that throws).
template<typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), &value, &error));
    // Checked before the value is read, because `value` is empty when the task threw.
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

void run(const Scenario &scenario)
{
    // One server per outside host, as in real use: the network access manager opens at most six connections to
    // one host, and the feeds must not wait for connections the catalogues hold.
    StandInServer aniList({ { "/anilist", { aniListBody(8), scenario.aniList } } });
    StandInServer jikan({ { "/v4/anime", { jikanBody(8), scenario.jikan } } });
    StandInServer iTunes({ { "/search", { iTunesBody(8), scenario.iTunes } } });
    // This source carries the query in its path, so the warm-up query needs an entry of its own.
    // The other tables use fixed paths, as read() drops the query string.
    StandInServer imdb({ { "/suggestion/x/spirited away.json", { "{\"d\":[]}", scenario.imdb } },
        { "/suggestion/x/warm up.json", { "{\"d\":[]}", scenario.imdb } } });
    StandInServer tvMaze({ { "/search/shows", { "[]", scenario.tvMaze } } });
    StandInServer archive({ { "/advancedsearch.php", { archiveBody(10), scenario.archive } } });
    QHash<QString, Answer> feedAnswers;
    for (size_t i = 0; i < scenario.feeds.size(); ++i)
        feedAnswers.insert(QStringLiteral("/feed%1").arg(i), { feedBody(int(i), 10), scenario.feeds[i] });
    StandInServer feedHost(feedAnswers);

    ServiceEndpoints endpoints;
    // This endpoint is given with its full path, unlike the origins below it.
    endpoints.aniListGraphQL = aniList.origin().resolved(QUrl("/anilist"));
    endpoints.jikanAPI = jikan.origin();
    endpoints.iTunesSearch = iTunes.origin();
    endpoints.imdbSuggestions = imdb.origin();
    endpoints.tvMazeAPI = tvMaze.origin();
    endpoints.internetArchive = archive.origin();
    // Named in items only, never fetched.
    for (QUrl *host : { &endpoints.aniListWeb, &endpoints.myAnimeListWeb, &endpoints.youTubeWeb, &endpoints.appleTVWeb,
             &endpoints.imdbWeb, &endpoints.tvMazeWeb, &endpoints.sampleVideoHost })
        *host = feedHost.origin();

    QList<FeedSource> feeds;
    for (size_t i = 0; i < scenario.feeds.size(); ++i) {
        feeds.append(FeedSource { .id = QUuid::createUuid(),
            .name = QStringLiteral("Feed %1").arg(i),
            .urlString = feedHost.origin().toString() + QStringLiteral("/feed%1?q={query}").arg(i),
            .kind = FeedKind::rssMedia,
            .isEnabled = true,
            .isBuiltIn = false,
            .lastSyncedAt = std::nullopt,
            .lastItemCount = 0,
            .health = FeedHealth::ready,
            .lastError = std::nullopt });
    }

    // Declared after the servers and before the service. Destruction runs in reverse, so the
    // service goes first, then the manager its client points to, then the servers.
    QNetworkAccessManager network;
    SystemClock clock;
    SourceDiscoveryService service(HttpClient(&network), endpoints, clock);

    // Warm-up with another query: thread pool, first connections, first parses.
    await(service.search(LocalLLMClient::deterministicIntent("warm up", "en"), feeds, 24));

    // Built before the timer starts, so it is not part of the measured time.
    const SmartSearchIntent intent = LocalLLMClient::deterministicIntent("spirited away", "en");
    QElapsedTimer timer;
    timer.start();
    // The catalogues and the archive offer 34 entries between them (8 + 8 + 8 + 10), so even the
    // scenario without feeds has more than the 24 requested.
    const QList<MediaItem> results = await(service.search(intent, feeds, 24));
    const double totalMs = double(timer.nsecsElapsed()) / 1e6;

    const auto slowest = scenario.slowestSource();
    const auto feedSum = scenario.feedSum();
    // For "feeds-bound" this is max(120, 4 x 45 = 180) = 180 ms, for "sources-bound" max(150, 2 x
    // 30 = 60) = 150 ms, and for "no feeds" max(120, 0) = 120 ms.
    const double floorMs = double(std::max(slowest, feedSum).count());
    std::printf("%-13s sources %3lld ms (slowest), feeds %zu x = %3lld ms | total %7.1f ms, floor %5.1f ms, "
                "above floor %5.1f ms, %lld results\n",
        scenario.name, static_cast<long long>(slowest.count()), scenario.feeds.size(),
        static_cast<long long>(feedSum.count()), totalMs, floorMs, totalMs - floorMs,
        static_cast<long long>(results.size()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Scenario scenarios[] = {
        { "feeds-bound", 40ms, 60ms, 50ms, 70ms, 80ms, 120ms, { 45ms, 45ms, 45ms, 45ms } },
        { "sources-bound", 40ms, 60ms, 50ms, 70ms, 80ms, 150ms, { 30ms, 30ms } },
        { "no feeds", 40ms, 60ms, 50ms, 70ms, 80ms, 120ms, {} },
    };
    std::printf(
        "ranked search, 24 results requested; floor = max(slowest parallel source, sum of the feeds' delays)\n");
    // Each run builds its own servers, network manager and service, so no open connection carries
    // over from one scenario to the next.
    for (const Scenario &scenario : scenarios)
        run(scenario);
    std::printf("target: under 20 ms above the floor\n");
    return 0;
}
