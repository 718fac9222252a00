/*
 * Resolves a magnet link or a .torrent descriptor, local or remote, into addresses a player can
 * open. Web seeds are preferred, the local torrent client is asked when they are lacking, and if
 * that gives no stream the result says a peer-to-peer sidecar is required. Descriptor parsing
 * happens on a worker thread and reports through a variant, which the awaiting coroutine turns
 * into a result or an exception. Settings travel by value through all the coroutines, and a stop
 * request surfaces as Cancelled.
 */
#include "streams/TorrentResolver.h"

#include "model/PlaybackFailure.h"
#include "streams/BencodeDecoder.h"
#include "streams/MagnetLink.h"
#include "streams/SubtitleDiscovery.h"
#include "streams/TorrentMetadata.h"
#include "support/Errors.h"
#include "support/HttpClient.h"
#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>

namespace quilldara {

namespace {

// The shared download limit and the decoder's limit are separate constants; the build breaks if
// one is changed alone.
static_assert(sizeLimits::torrent == BencodeDecoder::maxPayloadBytes);

const QString magnetDisplayTitle = QStringLiteral("Magnet Stream");
const QString fileDomain = QStringLiteral("QFileDevice");

// What resolve() needs, copied when it starts: nothing of the resolver is touched after an await.
struct Settings
{
    // Borrowed, not owned: the client must outlive each resolution still running, since requests
    // are sent through this pointer.
    HttpClient *http;
    QUrl torrentClient;
    std::chrono::milliseconds downloadTimeout;
    std::chrono::milliseconds torrentClientTimeout;
};

PlaybackFailure invalidMagnetLink()
{
    return PlaybackFailure(QStringLiteral("Invalid Magnet Link"),
        QStringLiteral("This magnet URI is missing a valid BitTorrent info-hash (urn:btih)."),
        QStringLiteral("Verify the full magnet link was copied and try again."), false, false);
}

PlaybackFailure downloadFailed(int status, const QUrl &url)
{
    const QString host = url.host().isEmpty() ? QStringLiteral("remote host") : url.host();
    return PlaybackFailure(QStringLiteral("Torrent Download Failed (HTTP %1)").arg(status),
        QStringLiteral("Could not download the .torrent descriptor from %1.").arg(host),
        QStringLiteral("Check your connection or verify the torrent link is still live."), true, true);
}

PlaybackFailure corruptTorrentFile(const BencodeError &error)
{
    return PlaybackFailure(QStringLiteral("Corrupt Torrent File"), error.errorDescription(),
        QStringLiteral("The downloaded file was not a valid BitTorrent descriptor."), false, false);
}

PlaybackFailure noPlayableMedia(const TorrentMetadata &metadata)
{
    // The count covers the files that parsing kept, not elements it skipped. The name is filled in
    // last, so a "%1" inside it is not taken for a placeholder.
    return PlaybackFailure(QStringLiteral("No Playable Media Inside Torrent"),
        QStringLiteral("Parsed %1 file(s) in '%2', none with a supported audio/video extension.")
            .arg(metadata.files.size())
            .arg(metadata.name),
        QStringLiteral("Verify this torrent contains MP4, MKV, MOV, WebM, or audio media files."), false, false);
}

// Compares domain and code with a freshly made limit error, so the wording of the message plays no
// part.
bool isSizeLimitError(const PlatformError &error)
{
    const PlatformError sizeLimit = errors::sizeLimitExceeded();
    return error.domain() == sizeLimit.domain() && error.code() == sizeLimit.code();
}

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw Cancelled();
}

// A descriptor without web seeds for its primary file: the local torrent client is asked next.
struct NeedsTorrentClient
{
    QString name;
    qsizetype trackersCount = 0;
};

using DescriptorOutcome
    = std::variant<TorrentResolutionResult::PlayableURLs, NeedsTorrentClient, PlaybackFailure, PlatformError>;

// Parsing and web-seed computation; runs on a worker thread.
DescriptorOutcome resolveDescriptor(const QByteArray &bytes)
{
    // Expected failures leave as values of the variant instead of exceptions, which lets the
    // coroutine look at the stop token before it throws any of them.
    TorrentMetadata metadata;
    try {
        metadata = TorrentMetadata::parse(bytes);
    } catch (const BencodeError &error) {
        return corruptTorrentFile(error);
    }
    const std::optional<TorrentFileEntry> primary = metadata.primaryPlayableFile();
    if (!primary)
        return noPlayableMedia(metadata);
    // The primary file decides for the whole torrent: without a seed address for it, no playlist
    // or subtitles are built and the torrent client is tried.
    const QList<QUrl> primaryURLs = metadata.webSeedURLs(*primary);
    if (primaryURLs.isEmpty())
        return NeedsTorrentClient { metadata.name, metadata.trackers.size() };

    QList<RemoteSubtitleCandidate> subtitles;
    for (const TorrentFileEntry &file : metadata.files) {
        if (!file.isSubtitleFile())
            continue;
        const QList<QUrl> urls = metadata.webSeedURLs(file);
        if (urls.isEmpty())
            continue;
        // The id is random on each run, so it cannot match candidates between two resolutions.
        // Just the first seed's address is kept, without fallbacks.
        subtitles.append(RemoteSubtitleCandidate {
            .id = json::uuidText(QUuid::createUuid()),
            .languageCode = SubtitleService::inferLanguageCode(file.relativePath),
            .label = text::lastPathComponent(file.relativePath),
            .url = urls.first(),
        });
    }
    TorrentResolutionResult::PlayableURLs playable;
    playable.primary = primaryURLs.first();
    playable.fallbacks = primaryURLs.mid(1);
    // Must come before the move below: the playlist items take their copies of the subtitle list
    // here.
    playable.playlistItems = metadata.playlistMediaItems(subtitles);
    playable.subtitleCandidates = std::move(subtitles);
    playable.displayTitle = metadata.name;
    return playable;
}

PlatformError fileError(const QFile &file)
{
    return PlatformError(fileDomain, file.error(), file.errorString());
}

// The bytes of a local descriptor; its size is checked before anything is read.
DescriptorOutcome readAndResolveLocalDescriptor(const QString &path)
{
    const QFileInfo info(path);
    // Catches folders and other special entries. A missing path passes this test and the size
    // check, then fails in open, which supplies the system's error text.
    if (info.exists() && !info.isFile())
        return PlatformError(fileDomain, QFileDevice::OpenError, QStringLiteral("The file is not a regular file."));
    if (info.size() > BencodeDecoder::maxPayloadBytes)
        return corruptTorrentFile(BencodeError::payloadTooLarge());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(file);
    // One byte more than the limit tells a file that grew since the check.
    const QByteArray bytes = file.read(BencodeDecoder::maxPayloadBytes + 1);
    // A failed read and an empty file can both give no bytes; the error state tells them apart.
    if (file.error() != QFileDevice::NoError)
        return fileError(file);
    if (bytes.size() > BencodeDecoder::maxPayloadBytes)
        return corruptTorrentFile(BencodeError::payloadTooLarge());
    return resolveDescriptor(bytes);
}

// Parameters are taken by value because the coroutine can outlast its caller's variables while it
// is suspended; references could dangle.
QCoro::Task<QByteArray> downloadDescriptor(Settings settings, QUrl url, std::stop_token stop)
{
    HttpRequest request;
    request.url = url;
    request.timeout = settings.downloadTimeout;
    request.userAgent = QStringLiteral("Quilldara/1.0 (Linux)");
    // The decoder's own limit, applied while the body arrives.
    request.maxBodyBytes = BencodeDecoder::maxPayloadBytes;
    HttpResponse response;
    try {
        response = co_await settings.http->send(std::move(request), stop);
    } catch (const HttpStatusError &error) {
        throw downloadFailed(error.statusCode(), url);
    } catch (const PlatformError &error) {
        // A body over the limit is reported in the same way as an oversized local file, not as a
        // network error. Other errors pass on unchanged.
        if (isSizeLimitError(error))
            throw corruptTorrentFile(BencodeError::payloadTooLarge());
        throw;
    }
    co_return std::move(response.body);
}

// The local torrent client's stream for `target`, or nothing on any fault of the exchange.
QCoro::Task<std::optional<QUrl>> tryResolveWithLocalSidecar(Settings settings, QString target, std::stop_token stop)
{
    HttpRequest request;
    request.method = "POST";
    request.url = ServiceEndpoints::at(settings.torrentClient, QStringLiteral("/torrents"));
    request.headers.emplaceBack("Content-Type", "text/plain");
    request.body = target.toUtf8();
    request.timeout = settings.torrentClientTimeout;
    HttpResponse response;
    try {
        response = co_await settings.http->send(std::move(request), stop);
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
    throwIfStopped(stop);
    const std::optional<QJsonObject> answer = json::lenient::parseObject(response.body);
    const std::optional<qint64> id = answer ? json::lenient::integer(*answer, QStringLiteral("id")) : std::nullopt;
    if (!id)
        co_return std::nullopt;
    // An answer with id 7 leads to the path "/torrents/7/stream/0"; an answer without an integer
    // id has already ended as no stream.
    const QUrl stream = ServiceEndpoints::at(settings.torrentClient, QStringLiteral("/torrents/%1/stream/0").arg(*id));
    if (!stream.isValid())
        co_return std::nullopt;
    co_return stream;
}

// Web seeds in the link end the search at once, without contacting the torrent client. Otherwise
// the client is asked, and its silence or refusal becomes a RequiresP2PSidecar result, not an
// exception.
QCoro::Task<TorrentResolutionResult> resolveMagnet(Settings settings, QString source, std::stop_token stop)
{
    const std::optional<MagnetLink> link = MagnetLink::parse(source);
    if (!link)
        throw invalidMagnetLink();
    const QString displayTitle = link->displayName.value_or(magnetDisplayTitle);
    if (!link->webSeeds.isEmpty())
        co_return TorrentResolutionResult { TorrentResolutionResult::PlayableURLs {
            .primary = link->webSeeds.first(),
            .fallbacks = link->webSeeds.mid(1),
            .subtitleCandidates = {},
            .displayTitle = displayTitle,
            .playlistItems = {},
        } };

    const std::optional<QUrl> stream = co_await tryResolveWithLocalSidecar(settings, source, stop);
    if (stream)
        co_return TorrentResolutionResult { TorrentResolutionResult::PlayableURLs {
            .primary = *stream,
            .fallbacks = {},
            .subtitleCandidates = {},
            .displayTitle = displayTitle,
            .playlistItems = {},
        } };
    co_return TorrentResolutionResult { TorrentResolutionResult::RequiresP2PSidecar {
        .magnetOrTorrent = source,
        .infoHashOrName = link->displayName.value_or(link->infoHash),
        .trackersCount = link->trackers.size(),
    } };
}

// Parsing, web-seed computation and the file read run on a worker thread. The work is handed over as a
// function and its arguments: GCC 12 releases the captures of a lambda made inside a co_await expression
// twice (a use after free under ASan).
QCoro::Task<DescriptorOutcome> descriptorOutcome(Settings settings, QUrl url, std::stop_token stop)
{
    // This branch never looks at the stop token: a stop during the read takes effect when the
    // worker has finished and the caller checks it.
    if (url.isLocalFile()) {
        QFuture<DescriptorOutcome> reading = QtConcurrent::run(readAndResolveLocalDescriptor, url.toLocalFile());
        co_return co_await reading;
    }
    const QByteArray bytes = co_await downloadDescriptor(settings, url, stop);
    throwIfStopped(stop);
    QFuture<DescriptorOutcome> parsing = QtConcurrent::run(resolveDescriptor, bytes);
    co_return co_await parsing;
}

QCoro::Task<TorrentResolutionResult> resolveDescriptorSource(Settings settings, QUrl url, std::stop_token stop)
{
    // The torrent client is given this address as text, not the descriptor's bytes, and the final
    // result carries the same text.
    const QString source = url::serialized(url);
    DescriptorOutcome outcome = co_await descriptorOutcome(settings, url, stop);
    // Checked before the outcome is opened, so a stopped resolution ends as Cancelled even if the
    // descriptor was also bad.
    throwIfStopped(stop);
    if (const auto *failure = std::get_if<PlaybackFailure>(&outcome))
        throw *failure;
    if (const auto *error = std::get_if<PlatformError>(&outcome))
        throw *error;
    if (auto *playable = std::get_if<TorrentResolutionResult::PlayableURLs>(&outcome))
        co_return TorrentResolutionResult { std::move(*playable) };

    // The three other alternatives have thrown or returned above, so this is the one left and
    // std::get cannot throw.
    const NeedsTorrentClient needs = std::get<NeedsTorrentClient>(outcome);
    const std::optional<QUrl> stream = co_await tryResolveWithLocalSidecar(settings, source, stop);
    if (stream)
        co_return TorrentResolutionResult { TorrentResolutionResult::PlayableURLs {
            .primary = *stream,
            .fallbacks = {},
            .subtitleCandidates = {},
            .displayTitle = needs.name,
            .playlistItems = {},
        } };
    co_return TorrentResolutionResult { TorrentResolutionResult::RequiresP2PSidecar {
        .magnetOrTorrent = source,
        .infoHashOrName = needs.name,
        .trackersCount = needs.trackersCount,
    } };
}

// Order matters, and lists of different length are unequal.
bool equalUrls(const QList<QUrl> &a, const QList<QUrl> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), url::equal);
}

} // namespace

bool TorrentResolutionResult::PlayableURLs::operator==(const PlayableURLs &other) const
{
    return url::equal(primary, other.primary) && equalUrls(fallbacks, other.fallbacks)
        && subtitleCandidates == other.subtitleCandidates && displayTitle == other.displayTitle
        && playlistItems == other.playlistItems;
}

// Keeps the address of `http`, so the caller must keep the client alive.
TorrentResolver::TorrentResolver(HttpClient &http, ServiceEndpoints endpoints,
    std::chrono::milliseconds downloadTimeout, std::chrono::milliseconds torrentClientTimeout)
    : m_http(&http)
    , m_endpoints(std::move(endpoints))
    , m_downloadTimeout(downloadTimeout)
    , m_torrentClientTimeout(torrentClientTimeout)
{
}

QCoro::Task<TorrentResolutionResult> TorrentResolver::resolve(QUrl url, std::stop_token stop) const
{
    // A QCoro task starts running when it is called, so this copy is made before the first
    // suspension and later steps need no member. A token that is already stopped then throws
    // before any request goes out.
    const Settings settings { m_http, m_endpoints.torrentClient, m_downloadTimeout, m_torrentClientTimeout };
    throwIfStopped(stop);
    const QString source = url::serialized(url);
    // Lower-casing serves the test alone; the link is passed on with its letters unchanged.
    // Whatever is not a magnet link is treated as a descriptor address.
    if (source.toLower().startsWith(u"magnet:"))
        co_return co_await resolveMagnet(settings, source, stop);
    co_return co_await resolveDescriptorSource(settings, url, stop);
}

} // namespace quilldara
