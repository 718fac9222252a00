/*
 * Drives one libmpv core and turns its events into the signals and state of the player interface.
 * A wakeup from mpv posts a drain to the owning thread; the drain hands each event to a handler,
 * which updates the item state and posts a recalculation of the playing, paused or waiting status.
 * Loading an item raises a generation number that the item's signals carry, and events count for
 * it once mpv has started the playlist entry the load command returned. A seek stays pending until
 * mpv answers the command and then restarts playback, or until something ends it as unfinished.
 */
#include "platform/MpvPlayer.h"

#include "streams/HLSPlaylistSpan.h"

#include "support/Errors.h"
#include "support/Url.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <clocale>
#include <cmath>
#include <mpv/client.h>

namespace quilldara {

namespace {

// How long a cache stall must last before updateTimeControl reports it as waiting; shorter ones
// cause no status change.
constexpr std::chrono::milliseconds waitingHoldTime { 1000 };
// An end of file this soon after a seek was issued is taken by handleEndOfFile as the seek
// failing, provided the target was not near the end.
constexpr std::chrono::milliseconds seekEndWindow { 100 };
constexpr double tickMediaSeconds = 0.25;

// mpv's per-file option list quotes a value as %<byte length>%<value>, so commas and '=' pass as they are.
QByteArray optionEntry(const char *name, const QString &value)
{
    // The length has to count UTF-8 bytes, not characters, or mpv would cut the value at the wrong
    // place. A cache-secs of 10.000 becomes cache-secs=%6%10.000, and a lone é would be counted as
    // 2.
    const QByteArray bytes = value.toUtf8();
    return QByteArray(name) + "=%" + QByteArray::number(bytes.size()) + '%' + bytes;
}

QString secondsText(double seconds)
{
    // Fixed notation with a decimal point whatever the locale, since mpv parses the text: 12.3456
    // gives 12.346, and large values get no exponent.
    return QString::number(seconds, 'f', 3);
}

// Log lines that mean the item's data stopped arriving, not that the media ended.
bool isReadErrorLine(const QString &text)
{
    static const char *const markers[]
        = { "Stream ends prematurely", "partial file", "Will reconnect", "Connection reset", "Connection timed out" };
    for (const char *marker : markers) {
        if (text.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The result points into the map and is valid until the node's contents are freed. A missing key
// or a node that is no map gives null, which the three readers below accept, so lookups can be
// nested without checks.
const mpv_node *mapValue(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i) {
        if (qstrcmp(map.u.list->keys[i], key) == 0)
            return &map.u.list->values[i];
    }
    return nullptr;
}

QString nodeText(const mpv_node *node)
{
    return node && node->format == MPV_FORMAT_STRING ? QString::fromUtf8(node->u.string) : QString();
}

bool nodeFlag(const mpv_node *node)
{
    return node && node->format == MPV_FORMAT_FLAG && node->u.flag;
}

// No conversion takes place: a number that mpv delivers in another format yields the fallback,
// just like a missing node.
qint64 nodeInt(const mpv_node *node, qint64 fallback)
{
    return node && node->format == MPV_FORMAT_INT64 ? node->u.int64 : fallback;
}

// Queues the completion instead of calling it, so that seek() has returned before its caller hears
// the result. Without an application object there is no loop to queue on, and the call is made
// directly.
void completeLater(IMediaPlayer::SeekCompletion completion, bool finished)
{
    if (!completion)
        return;
    if (!QCoreApplication::instance()) {
        completion(finished);
        return;
    }
    // The application object, not the player, carries the call: a completion is delivered even when the player
    // is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion = std::move(completion), finished] { completion(finished); },
        Qt::QueuedConnection);
}

} // namespace

QList<MpvPlayer::Option> MpvPlayer::options(Output output)
{
    const bool headless = output == Output::headless;
    QList<Option> list {
        { "vo", headless ? "null" : "libmpv" },
    };
    if (headless)
        list.append(Option { "ao", "null" });
    // Idle keeps the core running without a file, since the player exists before its first item.
    // Keep-open makes the end show up as the eof-reached property, which handleEndOfFile relies
    // on. The initial pause matches m_enginePaused, which starts as true. Config, scripts and the
    // automatic search for side files are off, so playback does not depend on the user's mpv setup
    // or on neighbouring files.
    list += QList<Option> {
        { "idle", "yes" },
        { "keep-open", "yes" },
        { "terminal", "no" },
        { "config", "no" },
        { "load-scripts", "no" },
        { "ytdl", "no" },
        { "osc", "no" },
        { "input-default-bindings", "no" },
        { "input-vo-keyboard", "no" },
        { "load-unsafe-playlists", "no" },
        { "access-references", "no" },
        { "sub-auto", "no" },
        { "audio-file-auto", "no" },
        { "cover-art-auto", "no" },
        { "gpu-hwdec-interop", "no" },
        { "network-timeout", "15" },
        { "pause", "yes" },
    };
    return list;
}

MpvPlayer::MpvPlayer(Output output, QObject *parent)
    : IMediaPlayer(parent)
{
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv_create();
    if (!m_mpv)
        throw PlatformError(
            QStringLiteral("mpv"), MPV_ERROR_NOMEM, QStringLiteral("The media player could not be created."));

    // Options go in before mpv_initialize, because some of them cannot be changed afterwards. A
    // throwing constructor does not run the destructor, so each failure path from here destroys
    // the handle itself.
    for (const auto &[name, value] : options(output)) {
        const int result = mpv_set_option_string(m_mpv, name, value);
        if (result < 0) {
            const QString text
                = QStringLiteral("The media player rejected %1=%2: %3")
                      .arg(QLatin1String(name), QLatin1String(value), QString::fromUtf8(mpv_error_string(result)));
            mpv_terminate_destroy(m_mpv);
            throw PlatformError(QStringLiteral("mpv"), result, text);
        }
    }
    if (const int result = mpv_initialize(m_mpv); result < 0) {
        mpv_terminate_destroy(m_mpv);
        throw PlatformError(QStringLiteral("mpv"), result,
            QStringLiteral("The media player could not start: %1").arg(QString::fromUtf8(mpv_error_string(result))));
    }
    mpv_request_log_messages(m_mpv, "warn");
    // Without a format the notice carries no value. Handlers read the property afresh through
    // flag() or number(), so they act on the present value and not on one that was queued earlier.
    for (const char *name : { "pause", "paused-for-cache", "core-idle", "eof-reached", "seeking", "duration",
             "seekable", "track-list", "aid", "sid" })
        mpv_observe_property(m_mpv, 0, name, MPV_FORMAT_NONE);

    m_waitingHold.setSingleShot(true);
    m_waitingHold.setInterval(waitingHoldTime);
    // The hold has run out while the stall lasted: the flag lets updateTimeControl report waiting
    // this time instead of holding it back again.
    connect(&m_waitingHold, &QTimer::timeout, this, [this] {
        m_waitingHoldElapsed = true;
        updateTimeControl();
    });
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (m_hasItem && m_reportedTimeControl == TimeControlStatus::playing)
            emit periodicTimeTick(m_generation, currentTime());
    });
    updateTick();

    // Set last, when the timers are already configured, because mpv may call it from its own
    // threads as soon as it is known.
    mpv_set_wakeup_callback(m_mpv, &MpvPlayer::wakeup, this);
}

MpvPlayer::~MpvPlayer()
{
    // The callback goes first, so that mpv's threads cannot post to an object being destroyed. A
    // pending seek is then answered with false before the core is shut down.
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    completeSeek(false);
    mpv_terminate_destroy(m_mpv);
}

void MpvPlayer::wakeup(void *context)
{
    auto *self = static_cast<MpvPlayer *>(context);
    // The exchange merges a burst of wakeups into one queued drain: just the caller that finds
    // false posts. The flag is atomic because this runs outside the owning thread.
    if (!self->m_drainPosted.exchange(true))
        QMetaObject::invokeMethod(self, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    // Cleared before the loop, not after it. A wakeup that comes during the drain then posts
    // another one; clearing at the end could lose an event that arrived after the last empty read.
    m_drainPosted = false;
    for (;;) {
        // A timeout of 0 returns at once when the queue is empty. The event's data lasts until the
        // next call of mpv_wait_event, so it is handled within the same round.
        const mpv_event *event = mpv_wait_event(m_mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto *start = static_cast<const mpv_event_start_file *>(event.data);
        // From here eventsAreCurrent() can be true, if this is the entry that replaceCurrentItem
        // expects. The start of an entry replaced in the meantime leaves the two ids different.
        m_activeEntryId = start->playlist_entry_id;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (eventsAreCurrent()) {
            m_fileLoaded = true;
            scheduleTimeControlUpdate();
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!eventsAreCurrent())
            break;
        // A restart before the command's reply stems from the load or an earlier seek, so it must
        // not finish this one.
        if (m_seek && m_seek->replied) {
            m_awaitingSeekRestart = false;
            completeSeek(true);
        }
        // The item becomes ready with its first restart, when playback can really begin, and not
        // already when the file is loaded.
        if (m_status == PlayerItemStatus::unknown) {
            m_status = PlayerItemStatus::readyToPlay;
            emit statusChanged(m_generation, m_status);
        }
        scheduleTimeControlUpdate();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // Compared with the expected entry, because the end of a replaced file can still be in the
        // queue after the new load.
        if (!m_hasItem || end->playlist_entry_id != m_expectedEntryId)
            break;
        m_activeEntryId = -1;
        if (end->reason == MPV_END_FILE_REASON_ERROR) {
            const QString message
                = m_lastErrorLine.isEmpty() ? QString::fromUtf8(mpv_error_string(end->error)) : m_lastErrorLine;
            // An error before the item was ready makes it failed for good. Later on, the status
            // stays as it is and the error is reported as playback that broke off.
            if (m_status == PlayerItemStatus::unknown) {
                becomeFailed(message);
            } else {
                completeSeek(false);
                m_endReported = true;
                emit failedToPlayToEnd(m_generation, message);
            }
        } else if (end->reason == MPV_END_FILE_REASON_EOF && !m_endReported) {
            completeSeek(false);
            m_endReported = true;
            emit playedToEnd(m_generation);
        }
        scheduleTimeControlUpdate();
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        if (!eventsAreCurrent())
            break;
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        const QByteArray name(property->name);
        if (name == "duration" || name == "seekable")
            emit durationChanged(m_generation);
        else if (name == "track-list" || name == "aid" || name == "sid")
            emit mediaSelectionChanged(m_generation);
        else if (name == "eof-reached")
            handleEndOfFile();
        // Changes of pause, paused-for-cache, core-idle and seeking send no signal of their own;
        // they matter through this update.
        scheduleTimeControlUpdate();
        break;
    }
    case MPV_EVENT_COMMAND_REPLY:
        // The id tells the pending seek from one it replaced, whose late reply is ignored. A
        // successful reply merely marks the seek as accepted; the restart that follows completes
        // it.
        if (m_seek && event.reply_userdata == m_seek->id) {
            if (event.error < 0) {
                m_awaitingSeekRestart = false;
                completeSeek(false);
                scheduleTimeControlUpdate();
            } else {
                m_seek->replied = true;
            }
        }
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        handleLogLine(QString::fromUtf8(message->prefix), QString::fromUtf8(message->level),
            QString::fromUtf8(message->text).trimmed());
        break;
    }
    default:
        break;
    }
}

void MpvPlayer::handleLogLine(const QString &prefix, const QString &level, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString line = url::scrubbedUrls(QStringLiteral("[%1] %2").arg(prefix, text));
    // Lines of a replaced item still arrive until mpv starts the new one; they say nothing of the new one.
    const bool current = eventsAreCurrent();
    // Tested before the level, since signs of a lost connection may come as mere warnings. These
    // are remembered for handleEndOfFile but not emitted.
    if (current && isReadErrorLine(text)) {
        m_readError = true;
        m_readErrorLine = line;
    }
    if (level == QLatin1String("error") || level == QLatin1String("fatal")) {
        if (current)
            m_lastErrorLine = url::scrubbedUrls(text);
        emit logMessage(line);
    }
}

// With keep-open mpv stays on the last frame and sets eof-reached, both at the real end and when the data stops
// arriving; the read errors it logged for this item tell the two apart.
void MpvPlayer::handleEndOfFile()
{
    // Leaving the end, for instance by seeking back, allows the next end to be reported again.
    if (!flag("eof-reached")) {
        m_endReported = false;
        return;
    }
    if (m_endReported || m_status != PlayerItemStatus::readyToPlay)
        return;
    const std::optional<double> length = duration();
    const double position = currentTime();
    // With a length of 600 s, a seek to 300 s that meets the end 40 ms after it was issued is
    // completed as unfinished, and no end is reported. A target of 599.5 s lies within the last
    // second, so there the end counts as real.
    if (m_seek && std::chrono::steady_clock::now() - m_seek->issued <= seekEndWindow
        && (!length || m_seek->target < *length - 1.0)) {
        m_awaitingSeekRestart = false;
        completeSeek(false);
        return;
    }
    completeSeek(false);
    m_endReported = true;
    // The last second is tolerance. After a read error in a 600 s item, stopping at 420 s is a
    // failure, while stopping at 599.2 s is a normal end. With an unknown length, the read error
    // alone decides.
    if (m_readError && (!length || position < *length - 1.0))
        emit failedToPlayToEnd(m_generation, m_readErrorLine);
    else
        emit playedToEnd(m_generation);
}

void MpvPlayer::becomeFailed(const QString &message)
{
    completeSeek(false);
    m_awaitingSeekRestart = false;
    m_status = PlayerItemStatus::failed;
    // Set before the signal, so that a receiver asking for errorMessage() gets the text that
    // belongs to the failure.
    m_errorMessage = message;
    emit statusChanged(m_generation, m_status);
}

void MpvPlayer::completeSeek(bool finished)
{
    if (!m_seek)
        return;
    // The pending seek is cleared before its completion can run, so a completion that is called
    // directly may start a new seek without having it wiped here.
    SeekCompletion completion = std::move(m_seek->completion);
    m_seek.reset();
    completeLater(std::move(completion), finished);
}

// With both entry ids at -1, eventsAreCurrent() is false until the new entry starts, which shuts
// out leftovers of the old item. The generation and the produced playlist are left to the callers.
void MpvPlayer::resetItemState()
{
    completeSeek(false);
    m_awaitingSeekRestart = false;
    m_fileLoaded = false;
    m_status = PlayerItemStatus::unknown;
    m_errorMessage.clear();
    m_endReported = false;
    m_readError = false;
    m_readErrorLine.clear();
    m_lastErrorLine.clear();
    m_activeEntryId = -1;
    m_expectedEntryId = -1;
}

quint64 MpvPlayer::replaceCurrentItem(const PlayerItemRequest &request)
{
    resetItemState();
    ++m_generation;
    m_hasItem = true;
    // The pause property outlives a file, and mpv may have set it by itself at the previous end.
    // The engine's own wish is therefore applied again for the new item.
    setOption("pause", m_enginePaused ? QStringLiteral("yes") : QStringLiteral("no"));

    QList<QByteArray> entries;
    entries << optionEntry("cache-pause-initial",
        request.automaticallyWaitsToMinimizeStalling ? QStringLiteral("yes") : QStringLiteral("no"));
    if (request.preferredForwardBufferDuration) {
        const QString seconds = secondsText(*request.preferredForwardBufferDuration);
        entries << optionEntry("demuxer-readahead-secs", seconds) << optionEntry("cache-secs", seconds);
    }
    // lavf opens an HLS playlist again, and its segments, as nested streams, which access-references=no refuses
    // ("Not opening … due to --access-references=no"); only a remote playlist gets them.
    if (url::isHttp(request.url) && url::pathExtension(request.url).toLower().startsWith(QLatin1String("m3u")))
        entries << optionEntry("access-references", QStringLiteral("yes"));
    // Without it a growing playlist opens as live, three segments before its end.
    m_producedPlaylistFile = request.producedPlaylistFile;
    if (request.growingPlaylist)
        entries << optionEntry("demuxer-lavf-o", QStringLiteral("live_start_index=0"));

    // A local file is passed as a plain path, so its percent signs or spaces are not taken as URL
    // encoding.
    const QByteArray target = request.url.isLocalFile() ? request.url.toLocalFile().toUtf8()
                                                        : request.url.toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray options = entries.join(',');
    // mpv 0.35's form: no index argument before the options.
    const char *args[] = { "loadfile", target.constData(), "replace", options.constData(), nullptr };
    mpv_node result {};
    const int error = mpv_command_ret(m_mpv, args, &result);
    // The failure is queued so that the caller holds the returned generation before statusChanged
    // arrives. The check inside drops it if another item has been loaded or this one cleared by
    // then.
    if (error < 0) {
        const quint64 generation = m_generation;
        const QString message
            = QStringLiteral("The media player could not open %1: %2")
                  .arg(url::scrubbedUrls(QString::fromUtf8(target)), QString::fromUtf8(mpv_error_string(error)));
        QMetaObject::invokeMethod(
            this,
            [this, generation, message] {
                if (generation == m_generation && m_status == PlayerItemStatus::unknown)
                    becomeFailed(message);
            },
            Qt::QueuedConnection);
    } else {
        // The id is known before the entry's start event is handled, because events are drained on
        // this same thread later. Without an id it stays -1, and no event counts as current.
        m_expectedEntryId = nodeInt(mapValue(result, "playlist_entry_id"), -1);
        mpv_free_node_contents(&result);
    }
    scheduleTimeControlUpdate();
    return m_generation;
}

void MpvPlayer::clearCurrentItem()
{
    if (!m_hasItem)
        return;
    resetItemState();
    // The generation rises here too, so that a queued load failure of the removed item no longer
    // matches.
    ++m_generation;
    m_hasItem = false;
    m_producedPlaylistFile.reset();
    const char *args[] = { "stop", nullptr };
    mpv_command(m_mpv, args);
    scheduleTimeControlUpdate();
}

std::optional<double> MpvPlayer::duration() const
{
    if (!eventsAreCurrent() || !m_fileLoaded)
        return std::nullopt;
    // An unknown, infinite or non-positive length is reported as none, which callers treat as a
    // length they cannot compare with.
    const std::optional<double> value = number("duration");
    if (!value || !std::isfinite(*value) || *value <= 0)
        return std::nullopt;
    // A live playlist (no end list) cannot be sought, and mpv's duration is then only the end of its cache.
    char *format = mpv_get_property_string(m_mpv, "file-format");
    const bool hls = format && QByteArray(format).contains("hls");
    mpv_free(format);
    if (hls && !flag("seekable"))
        return std::nullopt;
    return value;
}

double MpvPlayer::currentTime() const
{
    if (!eventsAreCurrent())
        return 0;
    const std::optional<double> value = number("time-pos");
    return value && std::isfinite(*value) && *value > 0 ? *value : 0;
}

QList<PlayerTimeRange> MpvPlayer::seekableTimeRanges() const
{
    if (m_producedPlaylistFile) {
        // mpv's own ranges describe only its cache; what the transcoder has written is what can be reached.
        if (!m_hasItem)
            return {};
        QFile playlist(*m_producedPlaylistFile);
        if (!playlist.open(QIODevice::ReadOnly))
            return {};
        // Read afresh on each call, up to 4 MiB, so the range grows with the file: 90 seconds
        // written so far give 0 to 90.
        const HLSPlaylistSpan span = HLSPlaylistSpan::read(QString::fromUtf8(playlist.read(4 * 1024 * 1024)));
        if (span.seconds <= 0)
            return {};
        return { PlayerTimeRange { 0, span.seconds } };
    }
    const std::optional<double> length = duration();
    if (!length || !flag("seekable"))
        return {};
    return { PlayerTimeRange { 0, *length } };
}

void MpvPlayer::setPreferredForwardBufferDuration(double seconds)
{
    if (!m_hasItem)
        return;
    // File-local options end with the current file, so the next item starts from its own request
    // and not from this value.
    setOption("file-local-options/demuxer-readahead-secs", secondsText(seconds));
    setOption("file-local-options/cache-secs", secondsText(seconds));
}

void MpvPlayer::play()
{
    m_enginePaused = false;
    setOption("pause", QStringLiteral("no"));
    scheduleTimeControlUpdate();
}

void MpvPlayer::pause()
{
    m_enginePaused = true;
    setOption("pause", QStringLiteral("yes"));
    scheduleTimeControlUpdate();
}

void MpvPlayer::setRate(double rate)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // updateTick divides by the rate.
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    m_rate = rate;
    setOption("speed", QString::number(rate, 'g', 6));
    updateTick();
}

void MpvPlayer::setVolume(float volume)
{
    // NaN and infinity become silence. The range 0 to 1 maps to mpv's percent, so 0.5 is sent as
    // 50.00.
    m_volume = std::clamp(std::isfinite(volume) ? volume : 0.0F, 0.0F, 1.0F);
    setOption("volume", QString::number(double(m_volume) * 100.0, 'f', 2));
}

void MpvPlayer::setMuted(bool muted)
{
    m_muted = muted;
    setOption("mute", muted ? QStringLiteral("yes") : QStringLiteral("no"));
}

void MpvPlayer::seek(double seconds, bool exact, SeekCompletion completion)
{
    // A refused seek still answers, with false, so a caller waiting for its completion is not left
    // hanging.
    if (!m_hasItem || m_status == PlayerItemStatus::failed || !std::isfinite(seconds)) {
        completeLater(std::move(completion), false);
        return;
    }
    // One seek is pending at a time: a newer one finishes the older as false and takes a fresh id.
    completeSeek(false);
    const quint64 id = m_nextSeekId++;
    m_seek = PendingSeek { id, seconds, std::move(completion), false, std::chrono::steady_clock::now() };
    // Makes updateTimeControl report waiting, unless paused, until the seek's restart, its failure
    // or a new item clears it.
    m_awaitingSeekRestart = true;
    const QByteArray target = secondsText(std::max(0.0, seconds)).toUtf8();
    // Exact decodes up to the requested time; the plain form may land on a keyframe nearby, which
    // is quicker.
    const char *args[] = { "seek", target.constData(), exact ? "absolute+exact" : "absolute", nullptr };
    if (mpv_command_async(m_mpv, id, args) < 0) {
        m_awaitingSeekRestart = false;
        completeSeek(false);
    }
    scheduleTimeControlUpdate();
}

QList<MpvPlayer::Track> MpvPlayer::tracks(const char *type) const
{
    QList<Track> out;
    if (!eventsAreCurrent())
        return out;
    mpv_node list {};
    if (mpv_get_property(m_mpv, "track-list", MPV_FORMAT_NODE, &list) < 0)
        return out;
    if (list.format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < list.u.list->num; ++i) {
            const mpv_node &entry = list.u.list->values[i];
            if (nodeText(mapValue(entry, "type")) != QLatin1String(type))
                continue;
            Track track;
            track.mpvId = nodeInt(mapValue(entry, "id"), 0);
            // The index counts tracks of the requested type alone, while mpvId is what mpv expects
            // when selecting. With one video and two audio tracks, the audio options get 0 and 1.
            // Indexes are rebuilt on each call, so they hold as long as the track list stays the
            // same.
            track.option.index = int(out.size());
            track.option.languageTag = nodeText(mapValue(entry, "lang"));
            track.option.displayName = nodeText(mapValue(entry, "title"));
            track.option.isDefault = nodeFlag(mapValue(entry, "default"));
            track.selected = nodeFlag(mapValue(entry, "selected"));
            out << track;
        }
    }
    // The texts were copied into QStrings above, so the node tree can be released here.
    mpv_free_node_contents(&list);
    return out;
}

QList<MediaSelectionOption> MpvPlayer::audibleOptions() const
{
    QList<MediaSelectionOption> out;
    for (const Track &track : tracks("audio"))
        out << track.option;
    return out;
}

std::optional<int> MpvPlayer::selectedAudibleOption() const
{
    for (const Track &track : tracks("audio")) {
        if (track.selected)
            return track.option.index;
    }
    return std::nullopt;
}

void MpvPlayer::selectAudibleOption(int index)
{
    const QList<Track> audio = tracks("audio");
    // An index outside the present list is ignored, which also covers the time before the item is
    // current, when the list is empty.
    if (index >= 0 && index < audio.size())
        setOption("aid", QString::number(audio[index].mpvId));
}

QList<MediaSelectionOption> MpvPlayer::legibleOptions() const
{
    QList<MediaSelectionOption> out;
    for (const Track &track : tracks("sub"))
        out << track.option;
    return out;
}

std::optional<int> MpvPlayer::selectedLegibleOption() const
{
    for (const Track &track : tracks("sub")) {
        if (track.selected)
            return track.option.index;
    }
    return std::nullopt;
}

void MpvPlayer::selectLegibleOption(std::optional<int> index)
{
    if (!m_hasItem)
        return;
    // No index means subtitles off, which needs no track list and so works while the item is still
    // loading.
    if (!index) {
        setOption("sid", QStringLiteral("no"));
        return;
    }
    const QList<Track> subtitles = tracks("sub");
    if (*index >= 0 && *index < subtitles.size())
        setOption("sid", QString::number(subtitles[*index].mpvId));
}

bool MpvPlayer::writeSnapshot(const QString &path)
{
    if (!eventsAreCurrent() || m_status != PlayerItemStatus::readyToPlay)
        return false;
    const QByteArray file = path.toUtf8();
    const char *args[] = { "screenshot-to-file", file.constData(), "video", nullptr };
    // The file's size is checked as well as the command's result; a missing file counts as size 0.
    return mpv_command(m_mpv, args) >= 0 && QFileInfo(path).size() > 0;
}

void MpvPlayer::scheduleTimeControlUpdate()
{
    // Several changes in a row share one queued update, which then sees the settled state instead
    // of each step between.
    if (m_timeControlUpdatePosted)
        return;
    m_timeControlUpdatePosted = true;
    QMetaObject::invokeMethod(this, &MpvPlayer::updateTimeControl, Qt::QueuedConnection);
}

void MpvPlayer::updateTimeControl()
{
    m_timeControlUpdatePosted = false;
    TimeControlStatus next = TimeControlStatus::playing;
    // Waiting that comes from a load or a seek is reported at once; a stall of the cache only after the hold.
    bool heldBack = false;
    // mpv pauses by itself at the end (keep-open); that pause, too, lasts until the engine's play().
    if (m_enginePaused || (m_hasItem && m_status == PlayerItemStatus::failed) || flag("pause")) {
        next = TimeControlStatus::paused;
    } else if (!m_hasItem || !eventsAreCurrent() || m_status != PlayerItemStatus::readyToPlay
        || m_awaitingSeekRestart) {
        next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
    } else if (flag("eof-reached")) {
        next = TimeControlStatus::paused;
    } else if (flag("paused-for-cache") || flag("core-idle")) {
        next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
        // Held back just when playing was the last status reported; after paused or waiting, the
        // stall is passed on at once.
        heldBack = m_reportedTimeControl == TimeControlStatus::playing && !m_waitingHoldElapsed;
    }
    if (heldBack) {
        // A running hold is not restarted, or repeated property changes would keep putting it off.
        // A stall of 400 ms ends with the timer stopped below and no signal; one of 1200 ms is
        // reported as waiting after 1000 ms.
        if (!m_waitingHold.isActive())
            m_waitingHold.start();
        return;
    }
    m_waitingHold.stop();
    m_waitingHoldElapsed = false;
    if (next == m_reportedTimeControl)
        return;
    m_reportedTimeControl = next;
    updateTick();
    emit timeControlStatusChanged(next);
}

void MpvPlayer::updateTick()
{
    // Media time divided by rate gives wall time: 250 ms at rate 1, 125 ms at rate 2, 500 ms at
    // rate 0.5. The minimum of 1 ms keeps extreme rates from rounding to 0, which would fire on
    // each pass of the event loop.
    m_tick.setInterval(std::max(1, int(std::lround(tickMediaSeconds / m_rate * 1000.0))));
    if (m_reportedTimeControl == TimeControlStatus::playing) {
        if (!m_tick.isActive())
            m_tick.start();
    } else {
        m_tick.stop();
    }
}

bool MpvPlayer::flag(const char *name) const
{
    int value = 0;
    // A property that mpv cannot supply at the moment, such as one needing a loaded file, reads as
    // false.
    return mpv_get_property(m_mpv, name, MPV_FORMAT_FLAG, &value) >= 0 && value != 0;
}

std::optional<double> MpvPlayer::number(const char *name) const
{
    double value = 0;
    if (mpv_get_property(m_mpv, name, MPV_FORMAT_DOUBLE, &value) < 0)
        return std::nullopt;
    return value;
}

void MpvPlayer::setOption(const char *name, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    mpv_set_property_string(m_mpv, name, bytes.constData());
}

} // namespace quilldara
