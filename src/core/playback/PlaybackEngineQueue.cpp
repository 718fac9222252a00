/*
 * Moves playback through the queue and carries out the play/pause, jump, volume and speed
 * commands, with a HUD message for most outcomes. The place in the queue is held in one of two
 * fields: m_currentQueueIndex while the playing entry is in m_queue, or m_removedPlayingSuccessor
 * once that entry was taken out and its item plays on. Next and previous work out an index from
 * whichever is set and pass it to playQueueItem, which drops the note, publishes the index and
 * then calls play.
 */
#include "playback/PlaybackEngine.h"
#include "support/Url.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quilldara {

namespace {

// The previous-item command restarts the item instead once this far in.
constexpr double restartThresholdSeconds = 5.0;

bool isSameEntry(const MediaItem &a, const MediaItem &b)
{
    // Either match is enough: the same id with another link, or the same link under another id,
    // counts as a duplicate.
    return a.id == b.id || url::equal(a.primaryURL, b.primaryURL);
}

bool queueHolds(const QList<MediaItem> &queue, const MediaItem &item)
{
    return std::any_of(
        queue.begin(), queue.end(), [&item](const MediaItem &entry) { return isSameEntry(entry, item); });
}

QString speedText(float rate)
{
    // The C library's printf: it rounds 1.25 to even ("1.2"), where QString::asprintf gives "1.3".
    char text[64];
    // Two significant digits with trailing zeros dropped: 1.0 gives "Speed 1x" and 0.75 gives
    // "Speed 0.75x".
    std::snprintf(text, sizeof text, "Speed %.2gx", double(rate));
    return QString::fromLatin1(text);
}

// The entry of `presets` nearest to `rate`; on a tie the earlier one wins.
qsizetype nearestPreset(const QList<float> &presets, float rate)
{
    // Callers index the list with the result, so `presets` must not be empty: an empty list would
    // also return 0.
    qsizetype best = 0;
    for (qsizetype i = 1; i < presets.size(); ++i) {
        // The strict comparison is what lets the earlier entry win a tie.
        if (std::abs(presets[i] - rate) < std::abs(presets[best] - rate))
            best = i;
    }
    return best;
}

} // namespace

const QList<float> &PlaybackEngine::playbackRates()
{
    // Kept in ascending order, because cyclePlaybackRate treats a higher index as a faster speed.
    // Being static, the list outlives the returned reference.
    static const QList<float> rates { 0.5F, 0.75F, 1.0F, 1.25F, 1.5F, 2.0F };
    return rates;
}

bool PlaybackEngine::hasNextInQueue() const
{
    if (m_currentQueueIndex)
        return *m_currentQueueIndex + 1 < m_queue.size();
    // The note may equal the queue size. Removing the playing last entry of three leaves a note of
    // 2 and a size of 2, so there is no next; an entry enqueued later lands at index 2 and becomes
    // the next one.
    return m_removedPlayingSuccessor && *m_removedPlayingSuccessor < m_queue.size();
}

bool PlaybackEngine::hasPreviousInQueue() const
{
    if (m_currentQueueIndex)
        return *m_currentQueueIndex > 0;
    // The entry before the removed one sits just below the note, so a note of 0 means nothing came
    // before it.
    return m_removedPlayingSuccessor && *m_removedPlayingSuccessor > 0;
}

void PlaybackEngine::playQueue(const QList<MediaItem> &items, int startIndex)
{
    if (items.isEmpty())
        return;
    // The clamp needs a non-empty list, hence the return above. With three items, a start index of
    // 7 becomes 2 and -1 becomes 0.
    const int index = std::clamp(startIndex, 0, int(items.size()) - 1);
    publish(m_queue, items, &PlaybackEngine::queueChanged);
    m_removedPlayingSuccessor.reset();
    publish(m_currentQueueIndex, index, &PlaybackEngine::currentQueueIndexChanged);
    // Copied out of the list, so the item handed to play does not depend on m_queue staying
    // unchanged.
    const MediaItem entry = m_queue[index];
    play(entry, 0, true);
}

void PlaybackEngine::enqueue(const MediaItem &item)
{
    // A duplicate is turned away before the idle check below, so enqueueing an item the queue
    // already holds does not start playback.
    if (queueHolds(m_queue, item)) {
        showHUD(QStringLiteral("checkmark.circle"), QStringLiteral("Already in Up Next"));
        return;
    }
    QList<MediaItem> grown = m_queue;
    grown.append(item);
    publish(m_queue, std::move(grown), &PlaybackEngine::queueChanged);
    // With no item loaded, the new entry starts at once. It was appended, so its index is the last
    // one.
    if (!m_currentItem) {
        m_removedPlayingSuccessor.reset();
        publish(m_currentQueueIndex, int(m_queue.size()) - 1, &PlaybackEngine::currentQueueIndexChanged);
        play(item, 0, true);
        return;
    }
    showHUD(QStringLiteral("text.badge.plus"),
        QStringLiteral("Added to Up Next (") + QString::number(m_queue.size()) + QStringLiteral(")"));
}

void PlaybackEngine::enqueueMany(const QList<MediaItem> &items)
{
    if (items.isEmpty())
        return;
    QList<MediaItem> grown = m_queue;
    int added = 0;
    for (const MediaItem &item : items) {
        // Checked against the growing list rather than m_queue, so duplicates within `items` are
        // dropped too: A, B, A adds two entries to an empty queue.
        if (queueHolds(grown, item))
            continue;
        grown.append(item);
        ++added;
    }
    if (added > 0)
        publish(m_queue, std::move(grown), &PlaybackEngine::queueChanged);
    // With no item loaded, playback starts at the head of the whole queue, not at the first item
    // added, and it does so even if every item was a duplicate.
    if (!m_currentItem && !m_queue.isEmpty()) {
        m_removedPlayingSuccessor.reset();
        publish(m_currentQueueIndex, 0, &PlaybackEngine::currentQueueIndexChanged);
        play(m_queue.first(), 0, true);
        return;
    }
    if (added > 0) {
        showHUD(QStringLiteral("text.badge.plus"),
            QStringLiteral("Added ") + QString::number(added) + QStringLiteral(" item(s) to Up Next"));
    }
}

void PlaybackEngine::playQueueItem(int index)
{
    if (index < 0 || index >= m_queue.size())
        return;
    const MediaItem entry = m_queue[index];
    // From here on the index marks the place again. A note left behind would be taken up by
    // hasNextInQueue as soon as the index is cleared.
    m_removedPlayingSuccessor.reset();
    publish(m_currentQueueIndex, index, &PlaybackEngine::currentQueueIndexChanged);
    showHUD(QStringLiteral("play.fill"), entry.title);
    play(entry, 0, true);
}

void PlaybackEngine::playNextInQueue()
{
    if (m_currentQueueIndex && *m_currentQueueIndex + 1 < m_queue.size()) {
        playQueueItem(*m_currentQueueIndex + 1);
        return;
    }
    // The playing entry was taken out: the one that followed it is next.
    if (!m_currentQueueIndex && m_removedPlayingSuccessor && *m_removedPlayingSuccessor < m_queue.size()) {
        playQueueItem(*m_removedPlayingSuccessor);
        return;
    }
    showHUD(QStringLiteral("forward.end"), QStringLiteral("End of Up Next Queue"));
}

void PlaybackEngine::playPreviousInQueue()
{
    // At exactly 5.0 seconds this still goes to the previous entry.
    if (m_currentTime > restartThresholdSeconds) {
        seek(0, false);
        showHUD(QStringLiteral("backward.end.fill"), QStringLiteral("Restarted"));
        return;
    }
    if (m_currentQueueIndex && *m_currentQueueIndex > 0) {
        playQueueItem(*m_currentQueueIndex - 1);
        return;
    }
    if (!m_currentQueueIndex && m_removedPlayingSuccessor && *m_removedPlayingSuccessor > 0) {
        playQueueItem(*m_removedPlayingSuccessor - 1);
        return;
    }
    // No earlier entry: go back to the start of the current item, without a message.
    seek(0, false);
}

void PlaybackEngine::removeFromQueue(int index)
{
    if (index < 0 || index >= m_queue.size())
        return;
    QList<MediaItem> shrunk = m_queue;
    shrunk.removeAt(index);
    publish(m_queue, std::move(shrunk), &PlaybackEngine::queueChanged);

    // No entry is marked as playing, so only the note can need moving. For a note of 2, removing
    // index 0 makes it 1; removing index 2 itself leaves it at 2, where the following entry has
    // moved up.
    if (!m_currentQueueIndex) {
        // Keep the note on the entry that followed the removed playing one.
        if (m_removedPlayingSuccessor && index < *m_removedPlayingSuccessor)
            m_removedPlayingSuccessor = *m_removedPlayingSuccessor - 1;
        if (m_queue.isEmpty())
            m_removedPlayingSuccessor.reset();
        return;
    }
    const int current = *m_currentQueueIndex;
    // An entry before the playing one shifts it down by one. Removing a later entry changes
    // nothing here, so that case has no branch.
    if (index < current) {
        publish(m_currentQueueIndex, current - 1, &PlaybackEngine::currentQueueIndexChanged);
    } else if (index == current) {
        // The item goes on playing; no entry is marked as playing until the next one plays.
        m_removedPlayingSuccessor = m_queue.isEmpty() ? std::nullopt : std::optional<int>(index);
        // Published after the note is set, so a listener that asks hasNextInQueue gets the right
        // answer. With A, B, C and B playing, removing B leaves A, C and a note of 1: next is C,
        // previous is A.
        publish(m_currentQueueIndex, std::nullopt, &PlaybackEngine::currentQueueIndexChanged);
    }
}

void PlaybackEngine::clearUpcomingQueue()
{
    m_removedPlayingSuccessor.reset();
    // Entries before the playing one go as well: only that entry is kept, and its index becomes 0.
    if (m_currentQueueIndex && *m_currentQueueIndex >= 0 && *m_currentQueueIndex < m_queue.size()) {
        publish(m_queue, QList<MediaItem> { m_queue[*m_currentQueueIndex] }, &PlaybackEngine::queueChanged);
        publish(m_currentQueueIndex, 0, &PlaybackEngine::currentQueueIndexChanged);
        return;
    }
    // No entry is marked as playing, so the whole queue is emptied. The player is not touched, and
    // a loaded item plays on.
    publish(m_queue, QList<MediaItem>(), &PlaybackEngine::queueChanged);
    publish(m_currentQueueIndex, std::nullopt, &PlaybackEngine::currentQueueIndexChanged);
}

void PlaybackEngine::togglePlayPause()
{
    // m_wantPlayingDuringBridgeOperation records what the user wants. It is updated along with the
    // player because seek and runBridgeRestart read it later to decide whether to play on.
    switch (m_phase.kind()) {
    case PlaybackPhase::Kind::playing:
        m_wantPlayingDuringBridgeOperation = false;
        m_player.pause();
        setPhase(PlaybackPhase::paused());
        showHUD(QStringLiteral("pause.fill"), QStringLiteral("Paused"));
        break;
    case PlaybackPhase::Kind::paused:
        m_wantPlayingDuringBridgeOperation = true;
        m_player.play();
        m_player.setRate(m_playbackRate);
        setPhase(PlaybackPhase::playing());
        showHUD(QStringLiteral("play.fill"), QStringLiteral("Playing"));
        break;
    case PlaybackPhase::Kind::buffering: {
        const bool wanted = m_wantPlayingDuringBridgeOperation;
        // While buffering, the phase does not tell whether playback is wanted, so the flag is
        // flipped and its old value picks the branch.
        m_wantPlayingDuringBridgeOperation = !wanted;
        if (wanted) {
            m_player.pause();
            setPhase(PlaybackPhase::paused());
            showHUD(QStringLiteral("pause.fill"), QStringLiteral("Paused"));
        } else {
            // Still filling: it plays as soon as it can, and the phase follows the player.
            m_player.play();
            m_player.setRate(m_playbackRate);
            showHUD(QStringLiteral("play.fill"), QStringLiteral("Playing"));
        }
        break;
    }
    case PlaybackPhase::Kind::failed:
        if (m_currentItem) {
            // A copy, so the argument does not refer to m_currentItem while play runs. This path
            // starts at 0, whereas retryCurrentItem resumes at the last known time.
            const MediaItem item = *m_currentItem;
            play(item, 0, false);
        }
        break;
    case PlaybackPhase::Kind::idle:
    case PlaybackPhase::Kind::probing:
    case PlaybackPhase::Kind::resolvingTorrent:
    case PlaybackPhase::Kind::reconnecting:
        break;
    }
}

void PlaybackEngine::retryCurrentItem()
{
    if (!m_currentItem)
        return;
    const MediaItem item = *m_currentItem;
    play(item, m_lastKnownPlaybackTime, false);
}

void PlaybackEngine::seekRelative(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // seek limits the target to the item's length, while the message shows the distance asked for:
    // -10 at 4 seconds goes to 0 and shows "-10s".
    seek(m_currentTime + seconds, false);
    const bool forward = seconds >= 0;
    // The fraction is dropped, and the clamp keeps the conversion to an integer defined for huge
    // values.
    const auto whole = static_cast<long long>(std::clamp(std::trunc(seconds), -9.0e15, 9.0e15));
    showHUD(forward ? QStringLiteral("goforward") : QStringLiteral("gobackward"),
        (forward ? QStringLiteral("+") : QString()) + QString::number(whole) + QStringLiteral("s"));
}

void PlaybackEngine::adjustVolume(float delta)
{
    // A NaN would pass through std::clamp unchanged and reach setVolume.
    if (!std::isfinite(delta))
        return;
    const float v = std::clamp(m_volume + delta, 0.0F, 1.0F);
    // Turning the volume up also unmutes; turning it down leaves the mute as it is.
    if (delta > 0 && m_isMuted) {
        publish(m_isMuted, false, &PlaybackEngine::isMutedChanged);
        m_player.setMuted(false);
    }
    setVolume(v);
    const long percent = std::lround(double(v) * 100.0);
    showHUD(percent == 0 ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"),
        QStringLiteral("Volume ") + QString::number(percent) + QStringLiteral("%"));
}

void PlaybackEngine::cyclePlaybackRate(int step)
{
    const QList<float> &rates = playbackRates();
    const qsizetype from = nearestPreset(rates, m_playbackRate);
    // Widened to 64 bits so a huge step cannot overflow, then held at the ends: one step up from
    // 1.0 gives 1.25, while 2.0 stays at 2.0.
    const qsizetype to = std::clamp<qint64>(qint64(from) + step, 0, rates.size() - 1);
    setPlaybackRate(rates[to]);
    showHUD(QStringLiteral("gauge.with.needle"), speedText(m_playbackRate));
}

void PlaybackEngine::rotatePlaybackRate()
{
    static const QList<float> rotation { 1.0F, 1.25F, 1.5F, 2.0F, 0.5F, 0.75F };
    const qsizetype from = nearestPreset(rotation, m_playbackRate);
    // Wraps around where cyclePlaybackRate stops at the ends: 2.0 goes to 0.5, and 0.75, the last
    // entry, goes back to 1.0.
    setPlaybackRate(rotation[(from + 1) % rotation.size()]);
    showHUD(QStringLiteral("gauge.with.needle"), speedText(m_playbackRate));
}

void PlaybackEngine::resetPlaybackRate()
{
    setPlaybackRate(1.0F);
    showHUD(QStringLiteral("gauge.with.needle"), speedText(m_playbackRate));
}

} // namespace quilldara
