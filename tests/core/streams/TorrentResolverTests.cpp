/*
 * Runs a TorrentResolver against real loopback HTTP and checks what it makes of magnet links and
 * torrent descriptors. One server hosts the descriptors and web seeds, a second plays the local
 * torrent client, and the request logs of both show who was contacted. A test sets its routes,
 * builds a resolver through the fixture, runs the task to its end and then compares the result:
 * playable addresses, a request for a peer-to-peer client, or a typed failure. Routes have to be
 * in place before resolving starts, and a log has to be cleared before it is used to count later
 * requests.
 */
#include "support/BencodeWriter.h"
#include "model/PlaybackFailure.h"
#include "streams/TorrentResolver.h"
#include "support/Errors.h"
#include "support/HttpClient.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/Url.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>
#include <ostream>

using namespace quilldara;
using namespace quilldara::test;

namespace quilldara {

// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the namespace
// of the result type. It gives failed comparisons readable text, and writes nothing if neither
// accessor returns a pointer.
void PrintTo(const TorrentResolutionResult &result, std::ostream *os)
{
    if (const auto *playable = result.playableURLs()) {
        *os << "playableURLs(" << url::serialized(playable->primary).toStdString() << ", "
            << playable->displayTitle.toStdString() << ", " << playable->playlistItems.size() << " items)";
    } else if (const auto *sidecar = result.requiresP2PSidecar()) {
        *os << "requiresP2PSidecar(" << sidecar->magnetOrTorrent.toStdString() << ", "
            << sidecar->infoHashOrName.toStdString() << ", " << sidecar->trackersCount << ')';
    }
}

} // namespace quilldara
using namespace std::chrono_literals;

namespace {

// Forty lower-case digits, the full length of a hexadecimal info-hash. Tests upper-case it to
// check that the result is normalised, or cut it to 39 digits to make it invalid.
const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The number is read before close() because
    // serverPort() returns 0 once the server has stopped listening.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QUrl loopback(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// The name is relative to the show's directory. The content is both the body the seed serves and
// the value a later fetch is compared with, so each name has to be unique in the list.
struct ShowFile
{
    QString name;
    QByteArray content;
};

// Three episodes and two subtitle files.
const QList<ShowFile> showFiles {
    { QStringLiteral("Episode 10.mkv"), "episode ten" },
    { QStringLiteral("Episode 1.mkv"), "episode one" },
    { QStringLiteral("Episode 2.mkv"), "episode two" },
    { QStringLiteral("Episode 1.ja.srt"), "1\n00:00:00,000 --> 00:00:01,000\nkonnichiwa\n" },
    { QStringLiteral("Episode 1.fr.srt"), "1\n00:00:00,000 --> 00:00:01,000\nbonjour\n" },
};

// GoogleTest builds a new fixture for each test, so routes, request logs and temporary files do
// not carry over from one test to the next.
class TorrentResolverTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    // The torrent client is the stand-in server unless a test names another address.
    TorrentResolver resolver(std::chrono::milliseconds clientTimeout = 1000ms,
        std::chrono::milliseconds downloadTimeout = TorrentResolver::defaultDownloadTimeout)
    {
        return resolverWithClient(torrentClient.origin(), clientTimeout, downloadTimeout);
    }
    // Used directly when a test needs a dead client address or the resolver's own default
    // time-outs, since resolver() shortens the client time-out to one second.
    TorrentResolver resolverWithClient(const QUrl &clientOrigin,
        std::chrono::milliseconds clientTimeout = TorrentResolver::defaultTorrentClientTimeout,
        std::chrono::milliseconds downloadTimeout = TorrentResolver::defaultDownloadTimeout)
    {
        ServiceEndpoints endpoints;
        endpoints.torrentClient = clientOrigin;
        // The constructor takes the download time-out before the client time-out, the reverse of
        // the helpers' order. Both have the same type, so a swap would compile unnoticed.
        return TorrentResolver(http, endpoints, downloadTimeout, clientTimeout);
    }

    static TorrentResolutionResult resolve(const TorrentResolver &resolver, const QUrl &url)
    {
        // Runs the task to its result. Tests that expect a failure hand the task to expectFailure
        // instead.
        return runTask(resolver.resolve(url));
    }

    QString writeFile(const QString &relativePath, const QByteArray &content)
    {
        const QString path = temp.filePath(relativePath);
        // QFile does not create missing directories, so a path such as Show/Episode 1.mkv needs
        // its parent made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile destructor flushes and closes the file on return, so the caller can read the
        // path straight away.
        file.write(content);
        return path;
    }

    // A descriptor made by the system's torrent creator.
    QByteArray mktorrent(const QString &target, const QStringList &webSeeds)
    {
        // A fresh UUID as the name keeps two descriptors made in one test from sharing an output
        // file.
        const QString output = temp.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".torrent");
        QStringList arguments { "-a", "http://127.0.0.1:9/announce", "-o", output };
        // One -w for each seed keeps them as separate entries in the given order, which the test
        // with a file seed in front relies on.
        for (const QString &seed : webSeeds)
            arguments << "-w" << seed;
        arguments << target;
        QProcess process;
        // Standard output is thrown away, while standard error stays readable for the failure
        // message below.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("mktorrent"), arguments);
        // The wait is at most 30 seconds and also fails if the program could not be started. The
        // checks are EXPECT and not ASSERT because ASSERT needs a function that returns void.
        EXPECT_TRUE(process.waitForFinished(30000)) << "mktorrent did not run (is it installed?)";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QFile file(output);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Hands back the body alone, so an error status shows up in the callers as content that does
    // not match.
    QByteArray fetch(const QUrl &url)
    {
        HttpRequest request;
        request.url = url;
        return runTask(http.send(request)).body;
    }

    // The seed path needs a slash at both ends: "/files/" gives "/files/Show/Episode 1.mkv".
    // Routes are registered with plain blanks, although the requests for them arrive with %20.
    void serveShow(const QString &seedPath)
    {
        for (const ShowFile &file : showFiles)
            server.setRoute("GET", seedPath + "Show/" + file.name, Route::ok(file.content));
    }

    // What both ways of writing the show's descriptor must resolve to.
    void expectShowResolves(const QByteArray &descriptor)
    {
        server.setRoute("GET", "/show.torrent", Route::ok(descriptor, "application/x-bittorrent"));
        // ASSERT leaves this helper only, not the test that called it, so callers should make this
        // their last step.
        const TorrentResolutionResult result = resolve(resolver(), server.url("/show.torrent"));
        const auto *playable = result.playableURLs();
        ASSERT_NE(playable, nullptr);
        EXPECT_EQ(playable->primary, server.url("/files/Show/Episode%201.mkv"));
        EXPECT_TRUE(playable->fallbacks.isEmpty());
        EXPECT_EQ(playable->displayTitle, "Show");
        // The first request is the descriptor download. value(0) yields an empty request when the
        // log is empty, so the check fails instead of reading out of range.
        EXPECT_EQ(server.requests().value(0).header("User-Agent"), "Quilldara/1.0 (Linux)");
        // A usable web seed is enough, so the local client must not be asked at all.
        EXPECT_TRUE(torrentClient.requests().isEmpty());

        ASSERT_EQ(playable->subtitleCandidates.size(), 2);
        // Keyed by label because the order of the subtitle candidates is not part of what is
        // checked.
        QMap<QString, RemoteSubtitleCandidate> byLabel;
        for (const RemoteSubtitleCandidate &candidate : playable->subtitleCandidates) {
            byLabel.insert(candidate.label, candidate);
            // Malformed text parses to a null UUID, so this proves the form of the id, and the
            // next check proves that its letters are upper case.
            EXPECT_FALSE(QUuid::fromString(candidate.id).isNull()) << candidate.id.toStdString();
            EXPECT_EQ(candidate.id, candidate.id.toUpper());
        }
        EXPECT_NE(playable->subtitleCandidates[0].id, playable->subtitleCandidates[1].id);
        EXPECT_EQ(byLabel.value("Episode 1.ja.srt").languageCode, "ja");
        EXPECT_EQ(byLabel.value("Episode 1.fr.srt").languageCode, "fr");
        EXPECT_EQ(byLabel.value("Episode 1.ja.srt").url, server.url("/files/Show/Episode%201.ja.srt"));

        ASSERT_EQ(playable->playlistItems.size(), 3);
        QStringList titles;
        for (const MediaItem &item : playable->playlistItems) {
            titles.append(item.title);
            // Each episode carries the whole subtitle list, not just the files that share its
            // name: Episode 10 also gets the two subtitles of Episode 1.
            EXPECT_EQ(item.subtitleURLs, playable->subtitleCandidates);
        }
        // Numbers are ordered by value. Plain text order would give Episode 1, Episode 10, Episode
        // 2. The titles also lose their file extension.
        EXPECT_EQ(titles, (QStringList { "Episode 1", "Episode 2", "Episode 10" }));

        // Every address the result names is served by the seed, blanks written as %20.
        QList<QUrl> urls { playable->primary };
        for (const MediaItem &item : playable->playlistItems)
            urls.append(item.primaryURL);
        for (const RemoteSubtitleCandidate &candidate : playable->subtitleCandidates)
            urls.append(candidate.url);
        // Drops the descriptor download from the log, leaving just the requests made by the loop
        // below.
        server.clearRequests();
        for (const QUrl &url : urls) {
            SCOPED_TRACE(url::serialized(url).toStdString());
            // The lookup works only on the decoded name, "Episode 1.mkv" and not
            // "Episode%201.mkv".
            const QString name = url::lastPathComponent(url);
            const auto file
                = std::find_if(showFiles.begin(), showFiles.end(), [&](const ShowFile &f) { return f.name == name; });
            ASSERT_NE(file, showFiles.end());
            EXPECT_EQ(fetch(url), file->content);
            // The target is checked as it was sent, since comparing decoded addresses would not
            // show how the blank was written.
            const QByteArray target = server.requests().last().target;
            EXPECT_TRUE(target.contains("%20")) << target.toStdString();
            EXPECT_FALSE(target.contains(' '));
        }
    }

    QTemporaryDir temp;
    RouteServer server;
    // Kept apart from the other server so that its log alone tells whether the resolver turned to
    // a torrent client.
    RouteServer torrentClient;
    // Declared before http, which takes its address: members are built in this order and destroyed
    // in reverse, so the manager outlives its user.
    QNetworkAccessManager network;
    HttpClient http { &network };
};

TEST_F(TorrentResolverTest, MultiFileTorrentFromTheTorrentCreatorStreamsFromItsWebSeed)
{
    // The torrent creator reads real files from disk to hash them, while serveShow publishes the
    // same content over HTTP under the seed.
    for (const ShowFile &file : showFiles)
        writeFile("Show/" + file.name, file.content);
    serveShow("/files/");
    expectShowResolves(mktorrent(temp.filePath("Show"), { url::serialized(server.url("/files/")) }));
}

TEST_F(TorrentResolverTest, MultiFileTorrentFromTheBencodeWriterStreamsFromItsWebSeed)
{
    QList<bencode::File> files;
    // Each file has a path of one component below Show, and its length in bytes.
    for (const ShowFile &file : showFiles)
        files.append({ { file.name.toUtf8() }, file.content.size() });
    serveShow("/files/");
    // This seed has no trailing slash, unlike the one in the test above, yet both must resolve to
    // the same addresses. The resolver has to put the slash between "files" and "Show" itself.
    expectShowResolves(bencode::multiFileTorrent("Show", files, { url::serialized(server.url("/files")).toUtf8() }));
}

TEST_F(TorrentResolverTest, DirectoryWithOneFileUsesTheHttpSeedAfterAFileSeed)
{
    writeFile("Solo/Film.mp4", "the film");
    server.setRoute("GET", "/files/Solo/Film.mp4", Route::ok("the film", "video/mp4"));
    // The file seed comes first in the descriptor. It must be dropped, not kept as a fallback, so
    // the HTTP seed becomes the primary address and the fallbacks stay empty.
    const QString fileSeed = QUrl::fromLocalFile(temp.filePath("seed/")).toString();
    const QByteArray descriptor
        = mktorrent(temp.filePath("Solo"), { fileSeed, url::serialized(server.url("/files/")) });
    server.setRoute("GET", "/solo.torrent", Route::ok(descriptor));

    const TorrentResolutionResult result = resolve(resolver(), server.url("/solo.torrent"));
    const auto *playable = result.playableURLs();
    ASSERT_NE(playable, nullptr);
    EXPECT_EQ(playable->primary, server.url("/files/Solo/Film.mp4"));
    EXPECT_TRUE(playable->fallbacks.isEmpty());
    // The creator was given a directory, so the title is the directory's name and not that of the
    // one file in it.
    EXPECT_EQ(playable->displayTitle, "Solo");
    EXPECT_TRUE(playable->subtitleCandidates.isEmpty());
    ASSERT_EQ(playable->playlistItems.size(), 1);
    EXPECT_EQ(playable->playlistItems[0].primaryURL, server.url("/files/Solo/Film.mp4"));
    EXPECT_EQ(fetch(playable->primary), "the film");
}

TEST_F(TorrentResolverTest, LocalTorrentFileResolvesLikeADownloadedOne)
{
    // In a single-file torrent the seed is already the address of the file and is used unchanged.
    // The second seed has an unclosed bracket, does not parse as a URL and has to be skipped.
    const QByteArray descriptor = bencode::singleFileTorrent(
        "movie.mp4", 100, { url::serialized(server.url("/dl/movie.mp4")).toUtf8(), "http://[::1" });
    const QString path = writeFile("local.torrent", descriptor);
    const TorrentResolutionResult result = resolve(resolver(), QUrl::fromLocalFile(path));
    const auto *playable = result.playableURLs();
    ASSERT_NE(playable, nullptr);
    EXPECT_EQ(playable->primary, server.url("/dl/movie.mp4"));
    EXPECT_EQ(playable->displayTitle, "movie.mp4");
    // The descriptor comes from disk and the seed address is only passed on, so resolving sends
    // the server nothing.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(TorrentResolverTest, MagnetWebSeedsNeedNoNetwork)
{
    // One seed is percent-encoded and the other is plain. Both must come out as ordinary
    // addresses, the first as primary and the second as fallback.
    const QString link
        = "magnet:?xt=urn:btih:" + hex40 + "&ws=http%3A%2F%2Fa.example%2Fm.mp4&ws=https://b.example/m.mp4";
    const TorrentResolutionResult result = resolve(resolverWithClient(loopback(closedPort())), QUrl(link));
    const auto *playable = result.playableURLs();
    ASSERT_NE(playable, nullptr);
    EXPECT_EQ(playable->primary, QUrl("http://a.example/m.mp4"));
    EXPECT_EQ(playable->fallbacks, QList<QUrl> { QUrl("https://b.example/m.mp4") });
    // Without a dn parameter a seeded magnet gets this fixed title. It names no files either, so
    // there is nothing to fill the playlist or the subtitles.
    EXPECT_EQ(playable->displayTitle, "Magnet Stream");
    EXPECT_TRUE(playable->subtitleCandidates.isEmpty());
    EXPECT_TRUE(playable->playlistItems.isEmpty());
}

TEST_F(TorrentResolverTest, MagnetWithoutSeedsStreamsFromTheLocalTorrentClient)
{
    torrentClient.setRoute("POST", "/torrents", Route::withStatus(201, "{\"id\":7}"));
    // The name decodes to "C++", which shows that the escaped plus signs do not end up as blanks.
    const QString link = "magnet:?xt=urn:btih:" + hex40 + "&dn=C%2B%2B&tr=udp://t.example";

    const TorrentResolutionResult result = resolve(resolver(), QUrl(link));
    const auto *playable = result.playableURLs();
    ASSERT_NE(playable, nullptr);
    // The id 7 from the answer is placed in the stream path on the client's own origin, giving
    // /torrents/7/stream/0.
    EXPECT_EQ(url::serialized(playable->primary),
        QStringLiteral("http://127.0.0.1:%1/torrents/7/stream/0").arg(torrentClient.origin().port()));
    EXPECT_TRUE(playable->fallbacks.isEmpty());
    EXPECT_EQ(playable->displayTitle, "C++");

    const QList<ReceivedRequest> requests = torrentClient.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/torrents");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
    // The link is posted exactly as given, with %2B still escaped, although the title is decoded.
    EXPECT_EQ(requests[0].body, link.toUtf8());
    // The resolver sets no user agent of its own here.
    EXPECT_FALSE(requests[0].header("User-Agent").startsWith("Quilldara"));
}

TEST_F(TorrentResolverTest, WithoutALocalClientAMagnetNeedsAPeerToPeerClientAtOnce)
{
    // The tracker list repeats "a" and the expected count is 3, so duplicates in a magnet are
    // counted.
    const QString named = "magnet:?xt=urn:btih:" + hex40.toUpper() + "&dn=C%2B%2B&tr=a&tr=b&tr=a";
    const QString unnamed = "magnet:?xt=urn:btih:" + hex40.toUpper() + "&tr=a";
    const TorrentResolver withoutClient = resolverWithClient(loopback(closedPort()));

    QElapsedTimer timer;
    timer.start();
    const TorrentResolutionResult result = resolve(withoutClient, QUrl(named));
    // The bound lies below the default client time-out, so a resolver that waited it out would
    // fail here.
    EXPECT_LT(timer.elapsed(), 1500) << "a refused connection must not wait for the time-out";
    EXPECT_EQ(result,
        (TorrentResolutionResult { TorrentResolutionResult::RequiresP2PSidecar {
            .magnetOrTorrent = named, .infoHashOrName = "C++", .trackersCount = 3 } }));

    const TorrentResolutionResult byHash = resolve(withoutClient, QUrl(unnamed));
    ASSERT_NE(byHash.requiresP2PSidecar(), nullptr);
    EXPECT_EQ(byHash.requiresP2PSidecar()->magnetOrTorrent, unnamed);
    // With no name in the link the info-hash takes its place, in lower case even though the link
    // has it in upper case. The link itself is handed back unchanged.
    EXPECT_EQ(byHash.requiresP2PSidecar()->infoHashOrName, hex40);
    EXPECT_EQ(byHash.requiresP2PSidecar()->trackersCount, 1);
}

TEST_F(TorrentResolverTest, AClientThatNeverAnswersCostsItsTwoSecondTimeOut)
{
    Route silent;
    silent.neverAnswer = true;
    torrentClient.setRoute("POST", "/torrents", silent);
    // Built without a time-out argument so that the resolver's default applies, not the one second
    // that resolver() passes.
    const TorrentResolver resolver = resolverWithClient(torrentClient.origin());

    QElapsedTimer timer;
    timer.start();
    const TorrentResolutionResult result = resolve(resolver, QUrl("magnet:?xt=urn:btih:" + hex40));
    const qint64 elapsed = timer.elapsed();
    EXPECT_NE(result.requiresP2PSidecar(), nullptr);
    // The range leaves slack on both sides of two seconds, for coarse timers below and a busy
    // machine above.
    EXPECT_GE(elapsed, 1800);
    EXPECT_LT(elapsed, 6000);
}

TEST_F(TorrentResolverTest, OnlyAnIntegralIdFromTheClientGivesAStream)
{
    // An empty streamPath means the answer is rejected and the magnet needs a peer-to-peer client.
    struct Case
    {
        int status;
        QByteArray body;
        std::optional<QString> streamPath;
    };
    // Integral numbers count however they are written: 5.0 gives 5 and 1e2 gives 100. A string, a
    // fraction such as 7.5, or 1e300, far beyond 64-bit integers, is refused. An error status is
    // refused even with a valid id, and a "stream" member in the answer is ignored.
    const Case cases[] = {
        { 200, "{\"id\":7}", "/torrents/7/stream/0" },
        { 200, "{\"id\":5.0,\"stream\":\"file:///etc/passwd\"}", "/torrents/5/stream/0" },
        { 200, "{\"id\":1e2}", "/torrents/100/stream/0" },
        { 201, "{\"id\":\"7\"}", std::nullopt },
        { 500, "{\"id\":7}", std::nullopt },
        { 404, "", std::nullopt },
        { 200, "not json", std::nullopt },
        { 200, "[7]", std::nullopt },
        { 200, "7", std::nullopt },
        { 200, "{}", std::nullopt },
        { 200, "{\"id\":null}", std::nullopt },
        { 200, "{\"id\":7.5}", std::nullopt },
        { 200, "{\"id\":1e300}", std::nullopt },
        { 200, "{\"id\":{\"n\":7}}", std::nullopt },
        { 200, "{\"id\":7", std::nullopt },
        { 204, "", std::nullopt },
    };
    const QString link = "magnet:?xt=urn:btih:" + hex40;
    // The variable hides the method of the same name from its own initialiser onwards, so the call
    // needs this->.
    const TorrentResolver resolver = this->resolver();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.toStdString());
        torrentClient.setRoute("POST", "/torrents", Route::withStatus(c.status, c.body));
        const TorrentResolutionResult result = resolve(resolver, QUrl(link));
        if (c.streamPath) {
            ASSERT_NE(result.playableURLs(), nullptr);
            EXPECT_EQ(result.playableURLs()->primary, torrentClient.url(*c.streamPath));
        } else {
            EXPECT_NE(result.requiresP2PSidecar(), nullptr);
        }
    }
}

TEST_F(TorrentResolverTest, MagnetWithoutAValidInfoHashFails)
{
    // The hash is one digit short. The usable web seed does not rescue the link, so the hash is
    // required before seeds are considered.
    const QString link = "magnet:?xt=urn:btih:" + hex40.left(39) + "&ws=http://a.example/m.mp4";
    const std::optional<PlaybackFailure> failure = expectFailure<PlaybackFailure>(resolver().resolve(QUrl(link)));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure,
        PlaybackFailure("Invalid Magnet Link", "This magnet URI is missing a valid BitTorrent info-hash (urn:btih).",
            "Verify the full magnet link was copied and try again.", false, false));
    EXPECT_TRUE(torrentClient.requests().isEmpty());
}

TEST_F(TorrentResolverTest, DescriptorWithoutSeedsGoesToTheLocalClient)
{
    // Three tracker entries but two distinct addresses, as "a" stands in both announce and
    // announce-list. The count expected below is 2, unlike a magnet, where repeats are counted.
    const QByteArray noSeeds = bencode::dictionary({
        { "announce", bencode::string("http://t.example/a") },
        { "announce-list", bencode::list({ bencode::stringList({ "http://t.example/a", "http://t.example/b" }) }) },
        { "info", bencode::dictionary({ { "length", bencode::integer(5) }, { "name", bencode::string("Film.mkv") } }) },
    });
    // One seed does not parse and the other is empty, so the descriptor has to be treated as if it
    // had none.
    const QByteArray unparsableSeeds = bencode::singleFileTorrent("Film.mkv", 5, { "http://[::1", "" });
    server.setRoute("GET", "/noseeds.torrent", Route::ok(noSeeds));
    server.setRoute("GET", "/badseeds.torrent", Route::ok(unparsableSeeds));

    torrentClient.setRoute("POST", "/torrents", Route::ok("{\"id\":12}", "application/json"));
    const TorrentResolutionResult streamed = resolve(resolver(), server.url("/noseeds.torrent"));
    ASSERT_NE(streamed.playableURLs(), nullptr);
    EXPECT_EQ(streamed.playableURLs()->primary, torrentClient.url("/torrents/12/stream/0"));
    EXPECT_EQ(streamed.playableURLs()->displayTitle, "Film.mkv");
    // The client receives the address of the descriptor as text, not the downloaded bytes.
    EXPECT_EQ(torrentClient.requests().value(0).body, url::serialized(server.url("/noseeds.torrent")).toUtf8());

    // With the route gone the client still accepts connections but gives no usable id, which must
    // end the same way as having no client.
    torrentClient.removeRoute("POST", "/torrents");
    const TorrentResolutionResult needsClient = resolve(resolver(), server.url("/noseeds.torrent"));
    EXPECT_EQ(needsClient,
        (TorrentResolutionResult { TorrentResolutionResult::RequiresP2PSidecar {
            .magnetOrTorrent = url::serialized(server.url("/noseeds.torrent")),
            .infoHashOrName = "Film.mkv",
            .trackersCount = 2 } }));

    // Earlier resolutions also posted to the client, so the log is emptied to make the count of
    // one below belong to the bad seeds alone.
    torrentClient.clearRequests();
    EXPECT_NE(resolve(resolver(), server.url("/badseeds.torrent")).requiresP2PSidecar(), nullptr);
    EXPECT_EQ(torrentClient.hits("POST", "/torrents"), 1);
}

TEST_F(TorrentResolverTest, DownloadFailuresAndBadDescriptors)
{
    // 20 MiB, twice the limit of 10485760 bytes.
    const QByteArray big(20 * 1024 * 1024, 'd');
    Route bigChunked = Route::ok(big);
    // A chunked answer announces no length, so the limit has to hold for the bytes that actually
    // arrive.
    bigChunked.chunked = true;
    server.setRoute("GET", "/missing.torrent", Route::withStatus(404, "Not Found"));
    server.setRoute("GET", "/missing-big.torrent", Route::withStatus(404, big));
    // Byte 60 in the expected message is the "<" that opens the page.
    server.setRoute("GET", "/page.torrent", Route::ok("<!DOCTYPE html><html></html>", "text/html"));
    server.setRoute("GET", "/big.torrent", Route::ok(big));
    server.setRoute("GET", "/big-chunked.torrent", bigChunked);
    // The input stops right after the key "name", where its value should start.
    server.setRoute("GET", "/truncated.torrent", Route::ok("d4:infod4:name"));
    server.setRoute("GET", "/docs.torrent",
        Route::ok(bencode::multiFileTorrent(
            "Docs", { { { "readme.nfo" }, 1 }, { { "notes.txt" }, 2 } }, { "http://a.example/" })));

    const PlaybackFailure notFound("Torrent Download Failed (HTTP 404)",
        "Could not download the .torrent descriptor from 127.0.0.1.",
        "Check your connection or verify the torrent link is still live.", true, true);
    const auto corrupt = [](const char *message) {
        return PlaybackFailure("Corrupt Torrent File", message,
            "The downloaded file was not a valid BitTorrent descriptor.", false, false);
    };
    const struct
    {
        const char *path;
        PlaybackFailure expected;
    } cases[] = {
        { "/missing.torrent", notFound },
        // The status is judged before the size of the body.
        { "/missing-big.torrent", notFound },
        { "/page.torrent", corrupt("Malformed bencode syntax: Unexpected byte 60 at offset 0") },
        { "/big.torrent", corrupt("Torrent metadata exceeded safe size limit.") },
        { "/big-chunked.torrent", corrupt("Torrent metadata exceeded safe size limit.") },
        { "/truncated.torrent", corrupt("Truncated bencode payload.") },
        { "/docs.torrent",
            PlaybackFailure("No Playable Media Inside Torrent",
                "Parsed 2 file(s) in 'Docs', none with a supported audio/video extension.",
                "Verify this torrent contains MP4, MKV, MOV, WebM, or audio media files.", false, false) },
    };
    const TorrentResolver resolver = this->resolver();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<PlaybackFailure> failure
            = expectFailure<PlaybackFailure>(resolver.resolve(server.url(QString::fromUtf8(c.path))));
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, c.expected);
        // The general error text must equal the message, not the title.
        EXPECT_EQ(failure->errorDescription(), c.expected.message);
    }
    // A descriptor that fails is final: none of these cases falls back to the local client.
    EXPECT_TRUE(torrentClient.requests().isEmpty());
}

TEST_F(TorrentResolverTest, TheDownloadTakesExactlyTheDecodersLimit)
{
    const QByteArray descriptor = bencode::singleFileTorrent("a.mp4", 1, { "http://a.example/a.mp4" });
    // Bytes after the descriptor are never read by the decoder, so padding shows the limit alone.
    const QByteArray largest = descriptor + QByteArray(10485760 - descriptor.size(), 'x');
    // Exactly 10485760 bytes, or 10 * 1024 * 1024, must still be accepted, and one byte more must
    // fail. Together the two routes pin the limit down from both sides.
    server.setRoute("GET", "/largest.torrent", Route::ok(largest));
    server.setRoute("GET", "/over.torrent", Route::ok(largest + 'x'));

    EXPECT_NE(resolve(resolver(), server.url("/largest.torrent")).playableURLs(), nullptr);
    const std::optional<PlaybackFailure> failure
        = expectFailure<PlaybackFailure>(resolver().resolve(server.url("/over.torrent")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->title, "Corrupt Torrent File");
    EXPECT_EQ(failure->message, "Torrent metadata exceeded safe size limit.");
}

TEST_F(TorrentResolverTest, TransportAndFileErrorsPassThrough)
{
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("GET", "/slow.torrent", silent);
    // The client keeps its one second, while the download gets 300 ms so that the silent server
    // fails quickly.
    const TorrentResolver resolver = this->resolver(1000ms, 300ms);

    const std::optional<PlatformError> timedOut
        = expectFailure<PlatformError>(resolver.resolve(server.url("/slow.torrent")));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->domain(), "QNetworkReply");
    EXPECT_EQ(timedOut->code(), QNetworkReply::TimeoutError);

    // The loopback address has no path, so the file name can be appended to its text directly.
    const std::optional<PlatformError> refused
        = expectFailure<PlatformError>(resolver.resolve(QUrl(url::serialized(loopback(closedPort())) + "/a.torrent")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), "QNetworkReply");
    EXPECT_EQ(refused->code(), QNetworkReply::ConnectionRefusedError);

    // Only http and https descriptors are fetched.
    EXPECT_TRUE(expectFailure<PlatformError>(resolver.resolve(QUrl("ftp://127.0.0.1/a.torrent"))));

    const std::optional<PlatformError> missing
        = expectFailure<PlatformError>(resolver.resolve(QUrl::fromLocalFile(temp.filePath("missing.torrent"))));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->domain(), "QFileDevice");
    EXPECT_FALSE(missing->description().isEmpty());

    // A directory can carry the .torrent ending too, and has to surface as a platform error like
    // the missing file.
    QDir(temp.path()).mkdir("folder.torrent");
    EXPECT_TRUE(expectFailure<PlatformError>(resolver.resolve(QUrl::fromLocalFile(temp.filePath("folder.torrent")))));
    EXPECT_TRUE(torrentClient.requests().isEmpty());
}

TEST_F(TorrentResolverTest, ALocalFileIsSizeCheckedBeforeItIsRead)
{
    QFile file(temp.filePath("huge.torrent"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Grows the file to one byte over the limit without writing content. The added bytes are
    // zeros, which are not bencode, so getting the size message rather than a syntax error shows
    // that the size was judged first.
    ASSERT_TRUE(file.resize(10485761));
    file.close();
    const std::optional<PlaybackFailure> failure
        = expectFailure<PlaybackFailure>(resolver().resolve(QUrl::fromLocalFile(file.fileName())));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->title, "Corrupt Torrent File");
    EXPECT_EQ(failure->message, "Torrent metadata exceeded safe size limit.");
}

TEST_F(TorrentResolverTest, AStopRequestCancels)
{
    Route silent;
    silent.neverAnswer = true;
    server.setRoute("GET", "/slow.torrent", silent);
    const TorrentResolver resolver = this->resolver();

    std::stop_source early;
    // The stop is requested before the task starts, so it must be noticed although no stop event
    // arrives later.
    early.request_stop();
    EXPECT_TRUE(expectFailure<Cancelled>(resolver.resolve(server.url("/slow.torrent"), early.get_token())));

    std::stop_source later;
    // The timer fires while expectFailure is running the task, so the stop hits a download in
    // progress. The lambda holds a reference, so the stop source has to live until the timer has
    // fired. Without the stop, the silent route would end in a time-out and a different error
    // type.
    QTimer::singleShot(100ms, [&later] { later.request_stop(); });
    EXPECT_TRUE(expectFailure<Cancelled>(resolver.resolve(server.url("/slow.torrent"), later.get_token())));
}

} // namespace
