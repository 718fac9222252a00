/*
 * Holds the state of one playable item, which the test moves by hand while engine commands are
 * logged as text before they act. Signals about the item carry a generation that rises with each
 * replace or clear, so a listener can tell a late report from a current one. At most one seek
 * waits in m_pendingSeek, until the test completes it or another event supersedes it. Queued
 * effects need a running application event loop.
 */
#include "FakePlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

namespace quilldara::test {

namespace {

// Posts to the application object, not the player, so a completion still arrives if the player is
// destroyed first.
void completeLater(IMediaPlayer::SeekCompletion completion, bool finished)
{
    if (!completion)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion = std::move(completion), finished] { completion(finished); },
        Qt::QueuedConnection);
}

// A 1×1 PNG, so a snapshot file is a real image.
const QByteArray tinyPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

} // namespace

void FakePlayer::becomeReady(std::optional<double> duration)
{
    // State is stored before the signals, so a slot that reads the player already sees the ready
    // item.
    m_status = PlayerItemStatus::readyToPlay;
    m_duration = duration;
    // Ranges the test set earlier stay. Otherwise a duration of 90 gives the range 0 to 90, and an
    // indefinite one gives none.
    if (duration && m_seekable.isEmpty())
        m_seekable = { PlayerTimeRange { 0, *duration } };
    emit statusChanged(m_generation, m_status);
    emit durationChanged(m_generation);
    if (!m_paused)
        setTimeControl(TimeControlStatus::playing);
}

void FakePlayer::fail(const QString &message)
{
    supersedeSeek();
    m_error = message;
    // An item that was ready keeps its status and reports a broken playback; one still loading
    // turns to failed.
    if (m_status == PlayerItemStatus::readyToPlay) {
        emit failedToPlayToEnd(m_generation, message);
        return;
    }
    m_status = PlayerItemStatus::failed;
    emit statusChanged(m_generation, m_status);
}

void FakePlayer::setTimeControl(TimeControlStatus status)
{
    m_timeControl = status;
    emit timeControlStatusChanged(status);
}

void FakePlayer::playToEnd()
{
    if (m_duration)
        m_currentTime = *m_duration;
    supersedeSeek();
    emit playedToEnd(m_generation);
}

void FakePlayer::dropConnection(const QString &message)
{
    // Unlike fail(), this leaves the status and the error message as they were.
    supersedeSeek();
    emit failedToPlayToEnd(m_generation, message);
}

void FakePlayer::tick(double seconds)
{
    m_currentTime = seconds;
    emit periodicTimeTick(m_generation, seconds);
}

void FakePlayer::setAudibleOptions(QList<MediaSelectionOption> options, std::optional<int> selected)
{
    m_audible = std::move(options);
    m_selectedAudible = selected;
    emit mediaSelectionChanged(m_generation);
}

void FakePlayer::setLegibleOptions(QList<MediaSelectionOption> options, std::optional<int> selected)
{
    m_legible = std::move(options);
    m_selectedLegible = selected;
    emit mediaSelectionChanged(m_generation);
}

bool FakePlayer::completePendingSeek(bool finished)
{
    if (!m_pendingSeek)
        return false;
    // Taken out before the callback runs, so a completion that starts another seek does not have
    // it cleared here.
    PendingSeek seek = std::move(*m_pendingSeek);
    m_pendingSeek.reset();
    // Set before the callback, which can then read the new position.
    if (finished)
        m_currentTime = seek.target;
    if (seek.completion)
        seek.completion(finished);
    return true;
}

std::optional<double> FakePlayer::pendingSeekTarget() const
{
    return m_pendingSeek ? std::optional<double>(m_pendingSeek->target) : std::nullopt;
}

quint64 FakePlayer::replaceCurrentItem(const PlayerItemRequest &request)
{
    calls << QStringLiteral("replace ") + request.url.toString();
    requests << request;
    supersedeSeek();
    // The first item gets generation 1. Pause state, rate, volume and mute belong to the player
    // and carry over to the new item.
    ++m_generation;
    m_hasItem = true;
    m_status = PlayerItemStatus::unknown;
    m_error.clear();
    m_duration.reset();
    m_currentTime = 0;
    m_seekable.clear();
    m_audible.clear();
    m_selectedAudible.reset();
    m_legible.clear();
    m_selectedLegible.reset();
    if (!m_paused)
        changeTimeControlLater(TimeControlStatus::waitingToPlayAtSpecifiedRate);
    return m_generation;
}

void FakePlayer::clearCurrentItem()
{
    calls << QStringLiteral("clear");
    supersedeSeek();
    // Raised here too, so a queued seek of the old item can no longer move the time.
    ++m_generation;
    m_hasItem = false;
    m_status = PlayerItemStatus::unknown;
    m_duration.reset();
    m_currentTime = 0;
    m_seekable.clear();
}

void FakePlayer::setPreferredForwardBufferDuration(double seconds)
{
    calls << QStringLiteral("forwardBuffer %1").arg(seconds);
}

void FakePlayer::play()
{
    calls << QStringLiteral("play");
    m_paused = false;
    // The status is chosen now, not when the event runs. Before the item is ready it is waiting,
    // and becomeReady() later turns it to playing.
    changeTimeControlLater(m_hasItem && m_status == PlayerItemStatus::readyToPlay
            ? TimeControlStatus::playing
            : TimeControlStatus::waitingToPlayAtSpecifiedRate);
}

void FakePlayer::pause()
{
    calls << QStringLiteral("pause");
    m_paused = true;
    changeTimeControlLater(TimeControlStatus::paused);
}

void FakePlayer::setRate(double rate)
{
    calls << QStringLiteral("rate %1").arg(rate);
    m_rate = rate;
}

void FakePlayer::setVolume(float volume)
{
    calls << QStringLiteral("volume %1").arg(double(volume));
    m_volume = volume;
}

void FakePlayer::setMuted(bool muted)
{
    calls << (muted ? QStringLiteral("mute") : QStringLiteral("unmute"));
    m_muted = muted;
}

void FakePlayer::seek(double seconds, bool exact, SeekCompletion completion)
{
    calls << QStringLiteral("seek %1%2").arg(seconds).arg(exact ? QStringLiteral(" exact") : QString());
    if (!m_hasItem || m_status == PlayerItemStatus::failed) {
        completeLater(std::move(completion), false);
        return;
    }
    // With seek 10 still waiting, seek 30 makes the first completion receive false and leaves 30
    // as the target.
    supersedeSeek();
    if (m_autoCompleteSeeks) {
        // The time change is queued ahead of the completion, so the completion sees the target.
        // The generation check keeps it off an item that has since replaced this one.
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation, seconds] {
                if (generation == m_generation)
                    m_currentTime = seconds;
            },
            Qt::QueuedConnection);
        completeLater(std::move(completion), true);
        return;
    }
    m_pendingSeek = PendingSeek { seconds, std::move(completion) };
}

void FakePlayer::selectAudibleOption(int index)
{
    calls << QStringLiteral("audible %1").arg(index);
    // An index out of range is logged but leaves the selection alone.
    if (index >= 0 && index < m_audible.size())
        m_selectedAudible = index;
}

void FakePlayer::selectLegibleOption(std::optional<int> index)
{
    calls << (index ? QStringLiteral("legible %1").arg(*index) : QStringLiteral("legible off"));
    if (!index || (*index >= 0 && *index < m_legible.size()))
        m_selectedLegible = index;
}

bool FakePlayer::writeSnapshot(const QString &path)
{
    calls << QStringLiteral("snapshot ") + path;
    if (!m_snapshotSucceeds || !m_hasItem || m_status != PlayerItemStatus::readyToPlay)
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(tinyPng) == tinyPng.size();
}

void FakePlayer::changeTimeControlLater(TimeControlStatus status)
{
    QMetaObject::invokeMethod(
        this,
        [this, status] {
            // Compared when the event runs, so two play() calls in a row signal once, while play()
            // then pause() signals both changes.
            if (status != m_timeControl)
                setTimeControl(status);
        },
        Qt::QueuedConnection);
}

void FakePlayer::supersedeSeek()
{
    if (!m_pendingSeek)
        return;
    SeekCompletion completion = std::move(m_pendingSeek->completion);
    m_pendingSeek.reset();
    completeLater(std::move(completion), false);
}

} // namespace quilldara::test
