/*
 * Turns a request to play an item into a URL handed to the player. play() settles the queue,
 * resets the session and starts runLoadPipeline() as a coroutine nobody awaits. That one resolves
 * archive and torrent entries, filters the candidate URLs and awaits
 * startStreamingCurrentCandidate(), which checks one candidate, bridges a container that needs
 * remuxing and ends in handOverToPlayer(). Progress and errors go out through setPhase() and
 * transitionToFailure(). A wait can outlast the engine or the request, so the weak self pointer
 * and then the stop token are tested before members are used again.
 */
#include "discovery/SourceDiscoveryService.h"
#include "playback/PlaybackEngine.h"
#include "streams/LocalHLSServer.h"
#include "streams/MemoryGuard.h"
#include "streams/TorrentResolver.h"
#include "support/Errors.h"
#include "support/Url.h"

#include <QCoro/QCoroTimer>
#include <QDir>

#include <cmath>

namespace quilldara {

namespace {

// Gives two spellings of one file the same text: "/a/./b/../c.mkv" becomes "/a/c.mkv". The work is
// on the text alone, so symbolic links are not followed. A URL that is no local file would yield
// the working directory, hence the isLocalFile() tests in play().
QString standardizedFilePath(const QUrl &url)
{
    return QDir::cleanPath(QDir(url.toLocalFile()).absolutePath());
}

// Judges the whole URL text, not the item's format field, because the fallback links of an item
// carry no format of their own.
bool isTorrentLink(const QUrl &url)
{
    const MediaFormat format = MediaFormat::detect(url.toString());
    return format == MediaFormat::torrent || format == MediaFormat::magnet;
}

// What may reach the prober, the transcoder or the player.
bool hasPlayableScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file");
}

// Used when the item is remote and the network is known to be offline, before any request is sent.
PlaybackFailure offlineFailure()
{
    return PlaybackFailure(QStringLiteral("No Internet Connection"),
        QStringLiteral("Your system reports that your network is currently offline."),
        QStringLiteral("Reconnect to Wi-Fi or Ethernet and tap Retry. Local files remain playable offline."), true,
        true);
}

// Used when filtering leaves no candidate at all; mirrorsExhaustedFailure() is for a candidate
// index that has run past the list.
PlaybackFailure noPlayableStreamFailure()
{
    return PlaybackFailure(QStringLiteral("No Playable Stream URL"),
        QStringLiteral("This media entry did not yield a streamable audio/video endpoint."),
        QStringLiteral("Try another search result or paste a direct MP4/HLS link."), false, false);
}

PlaybackFailure mirrorsExhaustedFailure()
{
    return PlaybackFailure(QStringLiteral("All Stream Mirrors Exhausted"),
        QStringLiteral("None of the available stream endpoints responded with playable media."),
        QStringLiteral("Check your internet connection or try a different source from Discover."), true, true);
}

} // namespace

// ---- play request

void PlaybackEngine::play(const MediaItem &item, double resumeAt, bool preserveQueue)
{
    // With preserveQueue the queue and its index stay exactly as the caller left them. Otherwise
    // an item already queued only moves the index, and an unknown one replaces the queue.
    if (!preserveQueue) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < m_queue.size(); ++i) {
            // Either the id or the primary URL is enough, and the first match wins: a duplicated
            // entry selects its earliest position.
            if (m_queue[i].id == item.id || url::equal(m_queue[i].primaryURL, item.primaryURL)) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            publish(m_currentQueueIndex, int(found), &PlaybackEngine::currentQueueIndexChanged);
        } else if (!item.primaryURL.isLocalFile()) {
            publish(m_queue, QList<MediaItem> { item }, &PlaybackEngine::queueChanged);
            publish(m_currentQueueIndex, 0, &PlaybackEngine::currentQueueIndexChanged);
        } else {
            // A local file brings its neighbours into the queue, but only if there are at least
            // two entries and the file itself is among them. If not, it is queued alone, so the
            // index cannot point at some other file.
            const QList<MediaItem> siblings = SourceDiscoveryService::discoverSiblingMediaItems(item.primaryURL);
            const QString wanted = standardizedFilePath(item.primaryURL);
            qsizetype match = -1;
            if (siblings.size() >= 2) {
                for (qsizetype i = 0; i < siblings.size(); ++i) {
                    if (siblings[i].primaryURL.isLocalFile()
                        && standardizedFilePath(siblings[i].primaryURL) == wanted) {
                        match = i;
                        break;
                    }
                }
            }
            if (match >= 0) {
                // The queue goes first: whoever reacts to the index change then finds the list it
                // refers to.
                publish(m_queue, siblings, &PlaybackEngine::queueChanged);
                publish(m_currentQueueIndex, int(match), &PlaybackEngine::currentQueueIndexChanged);
            } else {
                publish(m_queue, QList<MediaItem> { item }, &PlaybackEngine::queueChanged);
                publish(m_currentQueueIndex, 0, &PlaybackEngine::currentQueueIndexChanged);
            }
        }
    }

    // Comes before the new item, counters and resume position are stored, so that the reset cannot
    // undo them.
    resetPlaybackSession(false);
    publish(m_currentItem, item, &PlaybackEngine::currentItemChanged);
    m_retryAttempt = 0;
    m_currentCandidateIndex = 0;
    // A negative or NaN position starts from the beginning: -3 becomes 0, while 42.5 is kept.
    const double resume = resumeAt < 0 || std::isnan(resumeAt) ? 0.0 : resumeAt;
    m_lastKnownPlaybackTime = resume;
    setSubtitleOffsetSeconds(0);
    setPhase(PlaybackPhase::probing(QStringLiteral("Connecting to ") + item.title + QStringLiteral("…")));
    appendLog(QStringLiteral("Starting playback pipeline for '") + item.title + QStringLiteral("'"));

    // The coroutine's task is not kept, so this token is the way to stop the run.
    const std::stop_token stop = m_loadTask.restart();
    runLoadPipeline(item, resume, stop);
}

// The item is taken by value because play() returns at the first wait, after which a reference to
// its argument could dangle.
QCoro::Task<> PlaybackEngine::runLoadPipeline(MediaItem item, double initialResumeSeconds, std::stop_token stop)
{
    QPointer<PlaybackEngine> self(this);
    // The pipeline starts from the event loop, after the play request has returned.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || stop.stop_requested())
        co_return;

    // Tested on the requested item, before any resolving, so a local file goes on without a
    // network.
    if (m_networkQuality == NetworkQuality::offline && !item.primaryURL.isLocalFile()) {
        transitionToFailure(offlineFailure());
        co_return;
    }

    MediaItem working = item;

    // The prefix marks an archive entry and is cut off for the lookup: "ia-night1" asks for
    // "night1". The resolved item replaces the working copy, so the format test below sees its
    // result.
    if (working.id.startsWith(QLatin1String("ia-"))) {
        setPhase(PlaybackPhase::probing(QStringLiteral("Inspecting archive stream & subtitles…")));
        QCoro::Task<MediaItem> resolving = m_discoveryService.resolveInternetArchiveFiles(working.id.mid(3), working);
        MediaItem resolved = co_await std::move(resolving);
        if (!self || stop.stop_requested())
            co_return;
        working = std::move(resolved);
        publish(m_currentItem, working, &PlaybackEngine::currentItemChanged);
    }

    if (working.format == MediaFormat::torrent || working.format == MediaFormat::magnet) {
        setPhase(PlaybackPhase::resolvingTorrent(QStringLiteral("Parsing BitTorrent metadata & web seeds…")));
        // Both outcomes are held outside the try block so that the stop test can come before
        // either is used. An error of a superseded run is then dropped instead of shown over the
        // new one.
        std::optional<TorrentResolutionResult> result;
        std::optional<PlaybackFailure> failure;
        try {
            QCoro::Task<TorrentResolutionResult> resolving = m_torrentResolver.resolve(working.primaryURL, stop);
            result = co_await std::move(resolving);
        } catch (const PlaybackFailure &thrown) {
            // A failure that already carries its own wording passes through unchanged; the other
            // two handlers wrap a bare message.
            failure = thrown;
        } catch (const Error &error) {
            failure = PlaybackFailure(QStringLiteral("Torrent Resolution Failed"), error.description(),
                QStringLiteral("Verify the torrent link or try another source."), true, true);
        } catch (const std::exception &error) {
            failure = PlaybackFailure(QStringLiteral("Torrent Resolution Failed"), QString::fromUtf8(error.what()),
                QStringLiteral("Verify the torrent link or try another source."), true, true);
        }
        if (!self || stop.stop_requested())
            co_return;
        if (failure) {
            transitionToFailure(*failure);
            co_return;
        }
        // With no failure recorded, the result is set here. A non-null sidecar means there is no
        // HTTP source to play, so the load ends.
        if (const TorrentResolutionResult::RequiresP2PSidecar *sidecar = result->requiresP2PSidecar()) {
            transitionToFailure(PlaybackFailure(QStringLiteral("P2P Sidecar Required for Pure Magnet"),
                QStringLiteral("'") + sidecar->infoHashOrName + QStringLiteral("' (")
                    + QString::number(sidecar->trackersCount)
                    + QStringLiteral(" tracker(s)) does not include HTTP WebSeeds (BEP-19)."),
                QStringLiteral("Start a local sequential torrent bridge (e.g. rqbit on localhost:3030) or choose a "
                               "web-seeded torrent / direct stream."),
                false, true));
            co_return;
        }
        // Reached only when there was no sidecar; the result is then taken to hold playable URLs
        // and is dereferenced without a test.
        const TorrentResolutionResult::PlayableURLs &playable = *result->playableURLs();
        working.primaryURL = playable.primary;
        // The torrent's fallbacks go in front of those the item already had, which are kept.
        working.fallbackURLs = playable.fallbacks + working.fallbackURLs;
        working.subtitleURLs += playable.subtitleCandidates;
        // Only the placeholder title is replaced; a title that came with the item stays.
        if (working.title.startsWith(QLatin1String("Magnet Stream")))
            working.title = playable.displayTitle;
        // Detected again from the resolved URL, since the old value still says torrent or magnet.
        working.format = MediaFormat::detect(playable.primary.toString());
        publish(m_currentItem, working, &PlaybackEngine::currentItemChanged);
        if (playable.playlistItems.size() > 1) {
            // Stays 0 if no playlist entry equals the primary URL, so the index is valid for the
            // new queue in either case.
            int index = 0;
            for (qsizetype i = 0; i < playable.playlistItems.size(); ++i) {
                if (url::equal(playable.playlistItems[i].primaryURL, playable.primary)) {
                    index = int(i);
                    break;
                }
            }
            publish(m_queue, playable.playlistItems, &PlaybackEngine::queueChanged);
            publish(m_currentQueueIndex, index, &PlaybackEngine::currentQueueIndexChanged);
            appendLog(QStringLiteral("Loaded ") + QString::number(playable.playlistItems.size())
                + QStringLiteral(" torrent files into Up Next queue."));
        }
        appendLog(QStringLiteral("Resolved torrent '") + playable.displayTitle + QStringLiteral("' to ")
            + working.format.displayBadge() + QStringLiteral(" stream."));
    }

    // Keeps the order of the item's candidates. Torrent links are dropped even when they use http,
    // as the player cannot open them.
    QList<QUrl> candidates;
    for (const QUrl &candidate : working.allCandidateStreamURLs()) {
        if (!isTorrentLink(candidate) && hasPlayableScheme(candidate))
            candidates.append(candidate);
    }
    // m_currentCandidateIndex, set to 0 in play(), counts into this filtered list and not into the
    // item's own URLs.
    m_candidateURLs = candidates;
    if (m_candidateURLs.isEmpty()) {
        transitionToFailure(noPlayableStreamFailure());
        co_return;
    }

    if (working.primaryURL.isLocalFile())
        loadCompanionLocalSubtitles(working.primaryURL);
    // Takes the session's token, not `stop`: the subtitles belong to the session rather than to
    // this load.
    loadRemoteSubtitles(working, m_sessionScope.token());

    QCoro::Task<> streaming = startStreamingCurrentCandidate(initialResumeSeconds, stop);
    co_await std::move(streaming);
}

// ---- candidate streaming

QCoro::Task<> PlaybackEngine::startStreamingCurrentCandidate(double resumeAt, std::stop_token stop)
{
    // Tries just the candidate at m_currentCandidateIndex and does not move the index itself.
    QPointer<PlaybackEngine> self(this);
    if (stop.stop_requested())
        co_return;
    // With three candidates, index 3 means each position has been passed, and the load ends here.
    if (m_currentCandidateIndex >= m_candidateURLs.size()) {
        transitionToFailure(mirrorsExhaustedFailure());
        co_return;
    }

    const QUrl candidate = m_candidateURLs[m_currentCandidateIndex];
    publish(m_activeStreamURL, candidate, &PlaybackEngine::activeStreamURLChanged);
    // Read from the candidate rather than the item, because a mirror may use another container
    // than the primary URL.
    const MediaFormat format = MediaFormat::detect(candidate.toString());
    setPhase(PlaybackPhase::probing(QStringLiteral("Verifying ") + format.displayBadge() + QStringLiteral(" stream…")));

    if (!candidate.isLocalFile() && !skipsPreflight(candidate)) {
        QCoro::Task<std::optional<PlaybackFailure>> checking = preflightRemoteURL(candidate, stop);
        const std::optional<PlaybackFailure> failure = co_await std::move(checking);
        if (!self || stop.stop_requested())
            co_return;
        if (failure) {
            // A failed check goes to the recovery path, unlike a failed bridge start below, which
            // ends in a failure at once.
            QCoro::Task<> recovering = handleRecoverableInterruption(failure->title, *failure, stop);
            co_await std::move(recovering);
            co_return;
        }
    }

    const bool bridged = format.requiresContainerRemux();
    QUrl playURL = candidate;
    double observedResume = resumeAt;
    if (bridged) {
        setPhase(PlaybackPhase::buffering(QStringLiteral("Inspecting ") + format.displayBadge()
            + QStringLiteral(" codecs & starting real-time OpenGL stream…")));
        // The previous session ends before the source is probed, so two sessions do not overlap.
        terminateBridgeSession();

        QCoro::Task<std::optional<MediaProbeInfo>> probing = MediaProbeService::probe(candidate, m_probeOptions);
        const std::optional<MediaProbeInfo> probe = co_await std::move(probing);
        if (!self || stop.stop_requested())
            co_return;

        // Without a probe the list stays empty: the audio index is then 0, no tracks are published
        // and the bridge gets the empty probe.
        QList<AudioTrackInfo> tracks;
        if (probe) {
            for (const EmbeddedAudioStream &stream : probe->embeddedAudioStreams)
                tracks.append(stream.toAudioTrackInfo());
        }
        const int audioIndex = preferredInitialAudioIndex(tracks);

        QCoro::Task<BridgeStart> starting = startBridge(candidate, audioIndex, resumeAt, probe, stop);
        BridgeStart started = co_await std::move(starting);
        if (!self || stop.stop_requested()) {
            // Superseded: a session that came back anyway is nobody's.
            if (started.session)
                discardBridgeSession(std::move(*started.session));
            co_return;
        }
        // A cancelled start ends without a message, because nothing went wrong with the source.
        if (started.cancelled)
            co_return;
        if (started.failure) {
            transitionToFailure(*started.failure);
            co_return;
        }
        if (started.error) {
            transitionToFailure(containerFailure(candidate, *started.error));
            co_return;
        }
        // startBridge() fills one of its four fields. The other three have been ruled out, so the
        // session is present and is used below without a test.
        std::optional<UniversalBridgeSession> &session = started.session;

        // These values are copied out first, since storeBridgeSession() takes the session by move
        // and it must not be read afterwards.
        const double startTime = session->startTimeSeconds();
        const VideoTranscodeStrategy strategy = session->strategy();
        const quint16 port = session->server() ? session->server()->port() : 0;
        const std::optional<MediaProbeInfo> sessionProbe = session->probeInfo();
        playURL = session->playlistURL();
        storeBridgeSession(std::move(*session));
        m_bridgeProbeCache = probe;
        // The bridged stream counts from 0 at this point of the film, and onPeriodicTick() adds
        // the offset back: started at 600, player time 12 is shown as 612.
        m_bridgeTimeOffsetSeconds = startTime;
        if (resumeAt > 0.25) {
            publish(m_currentTime, resumeAt, &PlaybackEngine::currentTimeChanged);
            m_lastKnownPlaybackTime = resumeAt;
        }
        publish(m_activePipelineBadge, strategy.displayBadge(), &PlaybackEngine::activePipelineBadgeChanged);
        if (!tracks.isEmpty()) {
            publish(m_availableAudioTracks, tracks, &PlaybackEngine::availableAudioTracksChanged);
            // The index was picked from these same tracks, so the loop finds its match; the first
            // track is merely the starting value.
            AudioTrackInfo active = tracks.first();
            for (const AudioTrackInfo &track : tracks) {
                if (track.streamIndex == audioIndex) {
                    active = track;
                    break;
                }
            }
            publish(m_activeAudioTrack, active, &PlaybackEngine::activeAudioTrackChanged);
        }
        // The player's own figure covers the stream only from its start point. handleItemReady()
        // leaves a positive duration alone for a bridge, so this one stays.
        if (sessionProbe && sessionProbe->durationSeconds && std::isfinite(*sessionProbe->durationSeconds)
            && *sessionProbe->durationSeconds > 0)
            publish(m_duration, *sessionProbe->durationSeconds, &PlaybackEngine::durationChanged);
        appendLog(QStringLiteral("Universal Bridge active: ") + strategy.displayBadge() + QStringLiteral(" (port ")
            + QString::number(port) + QStringLiteral(", ") + QString::number(tracks.size())
            + QStringLiteral(" audio track(s))"));
        if (sessionProbe && !sessionProbe->embeddedSubtitles.isEmpty()) {
            // Not awaited, so playback need not wait for the extraction, which has a token of its
            // own.
            const std::stop_token extraction = m_subtitleExtractionTask.token();
            extractAndApplyEmbeddedSubtitles(
                candidate, sessionProbe->embeddedSubtitles, m_languagePreference, extraction);
        }
        // The bridge already starts at the resume point. Seeking to 600 in a stream with an offset
        // of 600 would land at 1200.
        observedResume = 0;
    } else {
        // A directly played stream has no offset; one left from an earlier bridge would shift each
        // reported position.
        terminateBridgeSession();
        m_bridgeProbeCache.reset();
        m_bridgeTimeOffsetSeconds = 0;
        publish(m_activePipelineBadge, QStringLiteral("Native OpenGL"), &PlaybackEngine::activePipelineBadgeChanged);
    }

    if (stop.stop_requested())
        co_return;
    setPhase(PlaybackPhase::buffering(QStringLiteral("Buffering stream…")));
    m_wantPlayingDuringBridgeOperation = true;

    // The recommendation is only ever lowered, and only for local files: 30 becomes 10, while 6
    // stays 6.
    double forwardBuffer = m_memoryGuard.recommendedForwardBufferDuration();
    if (candidate.isLocalFile() && forwardBuffer > 10)
        forwardBuffer = 10;
    // True just for a remote stream played directly; local files and bridged streams start without
    // that waiting.
    const bool waits = !candidate.isLocalFile() && !bridged;
    m_recoveryInFlight = false;
    // The item must be in place before play() is called. The last argument keeps it running once
    // ready, when handleItemReady() also applies the playback rate.
    handOverToPlayer(playURL, forwardBuffer, waits, bridged, observedResume, false);
    m_player.play();
    startStallWatchdog();
}

// Turns each caught exception into a field of the result, so the caller can test for a stop before
// it reports anything.
QCoro::Task<PlaybackEngine::BridgeStart> PlaybackEngine::startBridge(QUrl sourceURL, int audioStreamIndex,
    double startTimeSeconds, std::optional<MediaProbeInfo> probe, std::stop_token stop)
{
    BridgeStart started;
    try {
        QCoro::Task<UniversalBridgeSession> starting
            = UniversalMediaBridge::startRealTimeHLS(sourceURL, m_memoryGuard.cacheDirectory().toLocalFile(),
                audioStreamIndex, startTimeSeconds, std::move(probe), m_clock, stop, m_bridgeOptions);
        started.session.emplace(co_await std::move(starting));
    } catch (const PlaybackFailure &thrown) {
        started.failure = thrown;
    } catch (const Cancelled &) {
        // Kept apart from the error handlers, otherwise stopping a load could surface as a
        // container failure.
        started.cancelled = true;
    } catch (const Error &error) {
        started.error = error.description();
    } catch (const std::exception &error) {
        started.error = QString::fromUtf8(error.what());
    }
    co_return started;
}

PlaybackFailure PlaybackEngine::containerFailure(const QUrl &sourceURL, const QString &message)
{
    return PlaybackFailure(QStringLiteral("Could Not Play ") + MediaFormat::detect(sourceURL.toString()).displayBadge()
            + QStringLiteral(" Container"),
        message, QStringLiteral("Try reopening the file or folder, or play another stream."), false, true);
}

// Replaces the player's item and ties the observers to it. For a bridge, the session must already
// be stored, because the playlist path is taken from m_bridgeSession.
void PlaybackEngine::handOverToPlayer(const QUrl &url, double forwardBuffer, bool waitsToMinimizeStalling,
    bool growingPlaylist, double resumeAt, bool pauseAfterSeek)
{
    PlayerItemRequest request;
    request.url = url;
    request.preferredForwardBufferDuration = forwardBuffer;
    request.automaticallyWaitsToMinimizeStalling = waitsToMinimizeStalling;
    request.growingPlaylist = growingPlaylist;
    if (growingPlaylist && m_bridgeSession)
        request.producedPlaylistFile = m_bridgeSession->sessionDirectory() + QStringLiteral("/stream.m3u8");
    // A wait of the item this one replaces is no stall of the new one.
    m_stallStart.reset();
    // The number identifies this item; events that carry an older one are ignored by the observer
    // methods.
    const quint64 generation = m_player.replaceCurrentItem(request);
    attachObservers(generation, resumeAt, pauseAfterSeek);
}

bool PlaybackEngine::skipsPreflight(const QUrl &url) const
{
    const QString host = url.host().toLower();
    // The empty-host test comes first because a URL without a host would otherwise equal an
    // endpoint that has none set.
    return !host.isEmpty()
        && (host == m_endpoints.sampleVideoHost.host().toLower()
            || host == m_endpoints.sampleVideoSecondHost.host().toLower());
}

// Asks for the headers only. An empty result means the candidate may be tried; a failure describes
// why not. The response itself is not looked at, as an unacceptable status arrives as an
// exception.
QCoro::Task<std::optional<PlaybackFailure>> PlaybackEngine::preflightRemoteURL(QUrl url, std::stop_token stop)
{
    HttpRequest request;
    request.method = "HEAD";
    request.url = url;
    request.timeout = m_preflightTimeout;
    request.userAgent = QStringLiteral("Quilldara/2.1 (Linux)");
    try {
        QCoro::Task<HttpResponse> sending = m_http.send(request, stop);
        co_await std::move(sending);
        co_return std::nullopt;
    } catch (const HttpStatusError &error) {
        const int status = error.statusCode();
        // 405 says the server refuses HEAD, which does not rule out a normal GET. A 2xx or 3xx
        // reported as an error still proves that the host answers.
        if (status == 405 || (status >= 200 && status <= 399))
            co_return std::nullopt;
        // Overload and server faults may pass, so 503 and 429 set both flags; 404 or 403 set
        // neither.
        const bool network = status >= 500 || status == 429;
        const QString host = url.host().isEmpty() ? QStringLiteral("server") : url.host();
        co_return PlaybackFailure(QStringLiteral("Stream Returned HTTP ") + QString::number(status),
            QStringLiteral("The remote media host (") + host + QStringLiteral(") rejected the stream request."),
            QStringLiteral("Try switching mirrors or checking whether the link expired."), network, network);
    } catch (const PlatformError &error) {
        // The domain changes only the wording here; both results carry the same flags.
        if (error.domain() == QLatin1String("QNetworkReply"))
            co_return PlaybackFailure(QStringLiteral("Network Connection Interrupted"), error.description(),
                QStringLiteral("Check your internet connection and tap Retry."), true, true);
        co_return PlaybackFailure(QStringLiteral("Stream Unreachable"), error.description(),
            QStringLiteral("Verify the link is reachable and try again."), true, true);
    } catch (const Error &error) {
        co_return PlaybackFailure(QStringLiteral("Stream Unreachable"), error.description(),
            QStringLiteral("Verify the link is reachable and try again."), true, true);
    }
}

// Returns a stream index, not a position in the list. The order is home language, then the default
// track, then the first: for streams 1 (en, default) and 2 (de) with home "de" the result is 2, or
// 1 if original audio is preferred.
int PlaybackEngine::preferredInitialAudioIndex(const QList<AudioTrackInfo> &tracks) const
{
    if (tracks.isEmpty())
        return 0;
    if (!m_languagePreference.preferOriginalAudioWithHomeSubtitles) {
        // Only the home code is normalized here, so the tracks must already carry codes in that
        // form to match.
        const QString home = LanguagePreference::normalizeLanguageCode(m_languagePreference.homeLanguageCode);
        for (const AudioTrackInfo &track : tracks) {
            if (track.languageCode == home)
                return track.streamIndex;
        }
    }
    for (const AudioTrackInfo &track : tracks) {
        if (track.isDefault)
            return track.streamIndex;
    }
    return tracks.first().streamIndex;
}

} // namespace quilldara
