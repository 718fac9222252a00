#pragma once

#include "model/MediaItem.h"
#include "model/RemoteSubtitleCandidate.h"
#include "support/ServiceEndpoints.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stop_token>
#include <variant>

namespace quilldara {

class HttpClient;

// What a torrent source resolves to: something to stream now, or the need for a peer-to-peer client.
struct TorrentResolutionResult
{
    struct PlayableURLs
    {
        QUrl primary;
        QList<QUrl> fallbacks;
        QList<RemoteSubtitleCandidate> subtitleCandidates;
        QString displayTitle;
        QList<MediaItem> playlistItems;

        bool operator==(const PlayableURLs &other) const;
    };

    // No web seed and no local torrent client.
    struct RequiresP2PSidecar
    {
        QString magnetOrTorrent;
        QString infoHashOrName;
        qsizetype trackersCount;

        bool operator==(const RequiresP2PSidecar &other) const = default;
    };

    std::variant<PlayableURLs, RequiresP2PSidecar> value;

    // The payload of that case; null for the other one.
    const PlayableURLs *playableURLs() const { return std::get_if<PlayableURLs>(&value); }
    const RequiresP2PSidecar *requiresP2PSidecar() const { return std::get_if<RequiresP2PSidecar>(&value); }

    bool operator==(const TorrentResolutionResult &other) const = default;
};

// Turns a magnet URI, the web address of a .torrent descriptor or a local .torrent file into addresses the
// player can stream: HTTP web seeds first, else the local torrent client's stream. Keeps no state between calls.
class TorrentResolver
{
public:
    static constexpr std::chrono::milliseconds defaultDownloadTimeout { 15000 };
    static constexpr std::chrono::milliseconds defaultTorrentClientTimeout { 2000 };

    // `http` must outlive the resolver and every resolve() it started.
    explicit TorrentResolver(HttpClient &http, ServiceEndpoints endpoints = {},
        std::chrono::milliseconds downloadTimeout = defaultDownloadTimeout,
        std::chrono::milliseconds torrentClientTimeout = defaultTorrentClientTimeout);

    // Fails with PlaybackFailure; a transport error of the download and a failure to read a local file pass
    // through as PlatformError; a stop request gives Cancelled. The local torrent client never causes a failure.
    QCoro::Task<TorrentResolutionResult> resolve(QUrl url, std::stop_token stop = {}) const;

private:
    HttpClient *m_http;
    ServiceEndpoints m_endpoints;
    std::chrono::milliseconds m_downloadTimeout;
    std::chrono::milliseconds m_torrentClientTimeout;
};

} // namespace quilldara
