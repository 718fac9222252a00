/*
 * Gathers subtitle tracks from opened files, companion files, remote candidates and embedded
 * streams, and keeps the shown caption in step with the playback time. The loaders turn their
 * source into cues, append the resulting tracks to m_availableSubtitles and then may activate one
 * through selectSubtitleTrack. That method and seek both call updateActiveSubtitleText, which
 * looks up the cue for a time. The loaders that wait are coroutines: the engine can be destroyed
 * or the work cancelled meanwhile, so they check a QPointer, and a stop token where they have one,
 * before touching members again.
 */
#include "playback/PlaybackEngine.h"
#include "streams/SubtitleDiscovery.h"
#include "streams/SubtitleService.h"
#include "support/Url.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>

namespace quilldara {

namespace {

// These caps count sources tried, not tracks gained: an unreadable or empty source still uses up a
// place.
constexpr qsizetype maxCompanionFiles = 6;
constexpr qsizetype maxRemoteCandidates = 4;
constexpr qsizetype maxEmbeddedStreams = 3;

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // Asked after the assignment to QString, because that is when the bytes are decoded.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// UTF-8 when the bytes are valid UTF-8, else Latin-1 (which takes any bytes). None when the file cannot be
// opened or holds more than `maxBytes`. Runs on any thread.
std::optional<QString> readSubtitleText(QString path, qint64 maxBytes)
{
    QFile file(path);
    // readLocalSubtitleFile passes an empty path for a URL that is not a local file, so such a URL
    // ends as a failed read.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > maxBytes)
        return std::nullopt;
    // The announced size can lie (a file still being written, a special file): cap the read itself too.
    const QByteArray bytes = file.read(maxBytes + 1);
    // One byte more than allowed was requested, so a file of exactly `maxBytes` passes and a
    // longer one shows itself without being read whole.
    if (bytes.size() > maxBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (std::optional<QString> text = strictUtf8(bytes))
        return text;
    return QString::fromLatin1(bytes);
}

QString newTrackID()
{
    // Random for each load, so opening the same file twice gives two tracks that
    // cycleSubtitleTrack can tell apart.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

SubtitleTrackInfo localFileTrack(const QString &fileName, QList<SubtitleCue> cues)
{
    return SubtitleTrackInfo { newTrackID(), SubtitleService::inferLanguageCode(fileName), fileName,
        SubtitleSourceKind::localFile, std::move(cues) };
}

} // namespace

// ---- captions

void PlaybackEngine::updateActiveSubtitleText(double time)
{
    if (!m_activeSubtitleTrack) {
        // Called on every refresh, so the empty text is published just once after captions go
        // away.
        if (m_activeSubtitleText)
            publish(m_activeSubtitleText, std::nullopt, &PlaybackEngine::activeSubtitleTextChanged);
        return;
    }
    // A positive offset shows captions earlier: with an offset of 2, at 10 seconds the cue for 12
    // is shown. A negative result is raised to 0.
    double lookup = time + m_subtitleOffsetSeconds;
    if (lookup < 0)
        lookup = 0;
    const std::optional<SubtitleCue> cue = SubtitleService::activeCue(m_activeSubtitleTrack->cues, lookup);
    std::optional<QString> text = cue ? std::optional<QString>(cue->text) : std::nullopt;
    // Four refreshes a second: only a change is published.
    if (text != m_activeSubtitleText)
        publish(m_activeSubtitleText, std::move(text), &PlaybackEngine::activeSubtitleTextChanged);
}

// ---- selection

void PlaybackEngine::selectSubtitleTrack(const std::optional<SubtitleTrackInfo> &track)
{
    // The track is not added to m_availableSubtitles here. Callers append it first, so that
    // cycleSubtitleTrack can find it by id.
    publish(m_activeSubtitleTrack, track, &PlaybackEngine::activeSubtitleTrackChanged);
    if (!m_activeSubtitleTrack) {
        publish(m_activeSubtitleText, std::nullopt, &PlaybackEngine::activeSubtitleTextChanged);
        return;
    }
    // Looks up the caption at once, so a new track also shows while paused, when the time does not
    // move.
    updateActiveSubtitleText(m_currentTime);
    appendLog(QStringLiteral("Subtitle active: ") + m_activeSubtitleTrack->displayName + QStringLiteral(" (")
        + m_activeSubtitleTrack->languageCode + QStringLiteral(")"));
}

void PlaybackEngine::cycleSubtitleTrack()
{
    if (m_availableSubtitles.isEmpty()) {
        showHUD(QStringLiteral("captions.bubble"), QStringLiteral("No Subtitles Loaded"));
        return;
    }
    // Stays -1 when no track is active or its id is not in the list, so the step to activeIndex +
    // 1 lands on the first track.
    qsizetype activeIndex = -1;
    if (m_activeSubtitleTrack) {
        for (qsizetype i = 0; i < m_availableSubtitles.size(); ++i) {
            if (m_availableSubtitles[i].id == m_activeSubtitleTrack->id) {
                activeIndex = i;
                break;
            }
        }
    }
    // The list is not empty here, so -1 cannot match. Two tracks cycle as off, first, second, off.
    if (activeIndex == m_availableSubtitles.size() - 1) {
        publish(m_activeSubtitleTrack, std::nullopt, &PlaybackEngine::activeSubtitleTrackChanged);
        publish(m_activeSubtitleText, std::nullopt, &PlaybackEngine::activeSubtitleTextChanged);
        showHUD(QStringLiteral("captions.bubble"), QStringLiteral("Subtitles Off"));
        return;
    }
    // A track that is not in the list (or none) starts the cycle over at the first one.
    const SubtitleTrackInfo next = m_availableSubtitles[activeIndex + 1];
    selectSubtitleTrack(next);
    showHUD(QStringLiteral("captions.bubble.fill"), QStringLiteral("Subtitles: ") + next.languageCode.toUpper());
}

// ---- files the user opens

void PlaybackEngine::loadLocalSubtitleFile(const QUrl &fileURL)
{
    readLocalSubtitleFile(fileURL);
}

// The URL is taken by value because the coroutine suspends: a reference could dangle by the time
// it resumes.
QCoro::Task<> PlaybackEngine::readLocalSubtitleFile(QUrl fileURL)
{
    QPointer<PlaybackEngine> self(this);
    const QString fileName = url::lastPathComponent(fileURL);
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : QString();
    // A large file on a slow disk must not hold up the main thread.
    const QFuture<std::optional<QString>> reading = QtConcurrent::run(&readSubtitleText, path, localSubtitleMaxBytes);
    // Only reading and decoding run on the pool thread. Parsing and publishing wait until the
    // coroutine resumes, since they touch the engine's state.
    const std::optional<QString> content = co_await reading;
    if (!self)
        co_return;
    if (!content) {
        appendLog(QStringLiteral("Could not read subtitle file ") + fileName);
        co_return;
    }
    QList<SubtitleCue> cues = SubtitleService::parse(*content);
    if (cues.isEmpty()) {
        appendLog(QStringLiteral("No valid SRT/VTT/ASS cues found in ") + fileName);
        co_return;
    }
    const SubtitleTrackInfo track = localFileTrack(fileName, std::move(cues));
    publish(m_availableSubtitles, m_availableSubtitles + QList<SubtitleTrackInfo> { track },
        &PlaybackEngine::availableSubtitlesChanged);
    // The user picked this file, so it becomes active whatever the auto-select preference says and
    // replaces any active track.
    selectSubtitleTrack(track);
    showHUD(QStringLiteral("captions.bubble.fill"), QStringLiteral("Loaded ") + fileName);
}

// ---- companion files beside a local video

void PlaybackEngine::loadCompanionLocalSubtitles(const QUrl &mediaURL)
{
    if (!mediaURL.isLocalFile())
        return;
    const QList<QUrl> files = SubtitleService::discoverCompanionSubtitles(mediaURL);
    if (files.isEmpty())
        return;

    QList<SubtitleTrackInfo> tracks;
    // Unlike readLocalSubtitleFile, this reads on the calling thread, one file after another,
    // before returning.
    const QList<QUrl> toRead = files.first(std::min(files.size(), maxCompanionFiles));
    for (const QUrl &file : toRead) {
        const std::optional<QString> content = readSubtitleText(file.toLocalFile(), localSubtitleMaxBytes);
        if (!content)
            continue;
        QList<SubtitleCue> cues = SubtitleService::parse(*content);
        if (cues.isEmpty())
            continue;
        tracks.append(localFileTrack(url::lastPathComponent(file), std::move(cues)));
    }
    if (tracks.isEmpty())
        return;

    publish(m_availableSubtitles, m_availableSubtitles + tracks, &PlaybackEngine::availableSubtitlesChanged);
    appendLog(QStringLiteral("Auto-discovered ") + QString::number(tracks.size())
        + QStringLiteral(" local companion subtitle(s)."));

    // The tracks are listed either way, but an active track is not replaced by one found
    // automatically.
    if (!m_languagePreference.autoSelectSubtitles || m_activeSubtitleTrack)
        return;
    // Both sides of the comparison are normalized, so different spellings of a language code can
    // match.
    const QString home = LanguagePreference::normalizeLanguageCode(m_languagePreference.homeLanguageCode);
    const QString fallback = LanguagePreference::normalizeLanguageCode(m_languagePreference.fallbackLanguageCode);
    // The result points into `tracks`, which must stay unchanged until the selection below has
    // used it.
    const auto withLanguage = [&tracks](const QString &code) -> const SubtitleTrackInfo * {
        for (const SubtitleTrackInfo &track : tracks) {
            if (LanguagePreference::normalizeLanguageCode(track.languageCode) == code)
                return &track;
        }
        return nullptr;
    };
    // Home language first, then the fallback, then whatever came first. With tracks fr and en,
    // home de and fallback en, the en track is chosen; with fallback es it would be fr.
    const SubtitleTrackInfo *chosen = withLanguage(home);
    if (!chosen)
        chosen = withLanguage(fallback);
    if (!chosen)
        chosen = &tracks.first();
    selectSubtitleTrack(*chosen);
}

// ---- remote candidates of the item

QCoro::Task<> PlaybackEngine::loadRemoteSubtitles(MediaItem item, std::stop_token stop)
{
    QPointer<PlaybackEngine> self(this);
    // Refers to the coroutine's own copy of the item, so it stays valid across the downloads.
    const QList<RemoteSubtitleCandidate> &candidates = item.subtitleURLs;
    if (candidates.isEmpty())
        co_return;
    const std::optional<RemoteSubtitleCandidate> preferred = m_languagePreference.autoSelectSubtitles
        ? SubtitleService::selectBestCandidate(candidates, m_languagePreference)
        : std::optional<RemoteSubtitleCandidate>(candidates.first());

    QList<SubtitleTrackInfo> tracks;
    const QList<RemoteSubtitleCandidate> downloaded
        = candidates.first(std::min(candidates.size(), maxRemoteCandidates));
    for (const RemoteSubtitleCandidate &candidate : downloaded) {
        // Only the web: a catalogue must not make us read local files or other schemes.
        if (!url::isHttp(candidate.url))
            continue;
        HttpRequest request;
        request.url = candidate.url;
        request.timeout = m_remoteSubtitleTimeout;
        request.maxBodyBytes = remoteSubtitleMaxBytes;
        // Stays empty when the download throws, which the check after the catch block turns into a
        // skip.
        std::optional<QByteArray> body;
        try {
            QCoro::Task<HttpResponse> sending = m_http.send(request, stop);
            HttpResponse response = co_await std::move(sending);
            body = std::move(response.body);
        } catch (const std::exception &) {
            // A failed download is skipped like an empty one.
        }
        // Must come right after the wait: the next round reads m_http and the timeout from the
        // engine.
        if (!self || stop.stop_requested())
            co_return;
        if (!body)
            continue;
        // No Latin-1 fallback here, unlike for local files: a body that is not valid UTF-8 is
        // skipped.
        const std::optional<QString> content = strictUtf8(*body);
        if (!content)
            continue;
        QList<SubtitleCue> cues = SubtitleService::parse(*content);
        if (cues.isEmpty())
            continue;
        // Keeps the candidate's id instead of a new one, because the selection at the end finds
        // the preferred track by it.
        tracks.append(SubtitleTrackInfo { candidate.id, candidate.languageCode, candidate.label,
            SubtitleSourceKind::sidecarRemote, std::move(cues) });
    }

    // Tracks of an item that is no longer playing belong to no one.
    if (!self || stop.stop_requested() || !m_currentItem || m_currentItem->id != item.id
        || !url::equal(m_currentItem->primaryURL, item.primaryURL))
        co_return;
    // Published once after all downloads, in candidate order, rather than track by track.
    publish(m_availableSubtitles, m_availableSubtitles + tracks, &PlaybackEngine::availableSubtitlesChanged);

    if (!m_languagePreference.autoSelectSubtitles || !preferred)
        co_return;
    // If the preferred candidate did not yield a track, nothing is selected in its place.
    for (const SubtitleTrackInfo &track : std::as_const(tracks)) {
        if (track.id == preferred->id) {
            selectSubtitleTrack(track);
            break;
        }
    }
}

// ---- text streams inside a bridged container

QCoro::Task<> PlaybackEngine::extractAndApplyEmbeddedSubtitles(
    QUrl sourceURL, QList<EmbeddedSubtitleStream> streams, LanguagePreference preference, std::stop_token stop)
{
    QPointer<PlaybackEngine> self(this);
    const QString home = preference.homeLanguageCode;
    // Decides which streams make the cap below. With home en and streams 0 fr, 1 en, 2 de, 3 en,
    // the order becomes 1, 3, 0, 2, and stream 2 is left out.
    std::stable_sort(
        streams.begin(), streams.end(), [&home](const EmbeddedSubtitleStream &a, const EmbeddedSubtitleStream &b) {
            const bool aHome = a.languageCode == home;
            const bool bHome = b.languageCode == home;
            if (aHome != bHome)
                return aHome;
            return a.relativeSubtitleIndex < b.relativeSubtitleIndex;
        });
    // Copied into the coroutine, so the options stay valid even if the engine is destroyed during
    // an extraction.
    const UniversalMediaBridge::BridgeOptions options = m_bridgeOptions;

    bool madeActive = false;
    const QList<EmbeddedSubtitleStream> extracted = streams.first(std::min(streams.size(), maxEmbeddedStreams));
    for (const EmbeddedSubtitleStream &stream : extracted) {
        // Publishing and selecting in the previous round ran listeners, which may have stopped
        // this work, so check before starting another extraction.
        if (!self || stop.stop_requested())
            co_return;
        QCoro::Task<std::optional<SubtitleTrackInfo>> extracting
            = UniversalMediaBridge::extractEmbeddedSubtitle(sourceURL, stream, options);
        const std::optional<SubtitleTrackInfo> track = co_await std::move(extracting);
        if (!self || stop.stop_requested())
            co_return;
        if (!track)
            continue;
        // Published as soon as it is ready, so the user can pick this track while the others are
        // still being extracted.
        publish(m_availableSubtitles, m_availableSubtitles + QList<SubtitleTrackInfo> { *track },
            &PlaybackEngine::availableSubtitlesChanged);
        // Only the first track that comes out is activated. Thanks to the sort, that is one in the
        // home language if any of those could be extracted.
        if (preference.autoSelectSubtitles && !madeActive) {
            madeActive = true;
            selectSubtitleTrack(*track);
        }
    }
}

} // namespace quilldara
