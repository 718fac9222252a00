#pragma once

#include "playback/IMediaPlayer.h"

#include <QStringList>

namespace quilldara::test {

// A scripted media player for engine tests. Every call of the engine is recorded in `calls` ("play",
// "seek 30 exact", "replace http://h/a.mp4", ...); the test then scripts what the real player would report. Like the
// real player, what follows from an engine call (a time-control change, a superseded seek) is delivered from the
// event loop; what a script method causes is emitted at once.
class FakePlayer final : public IMediaPlayer
{
    Q_OBJECT
public:
    using IMediaPlayer::IMediaPlayer;

    // --- the record
    QStringList calls;
    QList<PlayerItemRequest> requests;

    // --- scripting
    // The item is ready (first frame decoded) with this duration (none = indefinite).
    void becomeReady(std::optional<double> duration);
    void fail(const QString &message);
    // Reports a time-control status, as mpv's cache state would make it.
    void setTimeControl(TimeControlStatus status);
    void playToEnd();
    void dropConnection(const QString &message = {});
    // Sets the current time and emits a periodic tick with it.
    void tick(double seconds);
    void setCurrentTime(double seconds) { m_currentTime = seconds; }
    void setSeekableRanges(QList<PlayerTimeRange> ranges) { m_seekable = std::move(ranges); }
    void setAudibleOptions(QList<MediaSelectionOption> options, std::optional<int> selected);
    void setLegibleOptions(QList<MediaSelectionOption> options, std::optional<int> selected);
    void setSnapshotSucceeds(bool succeeds) { m_snapshotSucceeds = succeeds; }
    // When set, every seek completes with true from the event loop and moves the current time to its target.
    void setAutoCompleteSeeks(bool on) { m_autoCompleteSeeks = on; }
    // Completes the pending seek (if any) at once; returns whether one was pending.
    bool completePendingSeek(bool finished);
    bool hasPendingSeek() const { return static_cast<bool>(m_pendingSeek); }
    std::optional<double> pendingSeekTarget() const;

    // --- IMediaPlayer
    quint64 replaceCurrentItem(const PlayerItemRequest &request) override;
    void clearCurrentItem() override;
    bool hasCurrentItem() const override { return m_hasItem; }
    quint64 itemGeneration() const override { return m_generation; }
    PlayerItemStatus status() const override { return m_status; }
    QString errorMessage() const override { return m_error; }
    std::optional<double> duration() const override { return m_duration; }
    double currentTime() const override { return m_currentTime; }
    QList<PlayerTimeRange> seekableTimeRanges() const override { return m_seekable; }
    void setPreferredForwardBufferDuration(double seconds) override;
    void play() override;
    void pause() override;
    void setRate(double rate) override;
    double rate() const override { return m_rate; }
    void setVolume(float volume) override;
    float volume() const override { return m_volume; }
    void setMuted(bool muted) override;
    bool isMuted() const override { return m_muted; }
    TimeControlStatus timeControlStatus() const override { return m_timeControl; }
    void seek(double seconds, bool exact, SeekCompletion completion) override;
    QList<MediaSelectionOption> audibleOptions() const override { return m_audible; }
    std::optional<int> selectedAudibleOption() const override { return m_selectedAudible; }
    void selectAudibleOption(int index) override;
    QList<MediaSelectionOption> legibleOptions() const override { return m_legible; }
    std::optional<int> selectedLegibleOption() const override { return m_selectedLegible; }
    void selectLegibleOption(std::optional<int> index) override;
    bool writeSnapshot(const QString &path) override;

private:
    struct PendingSeek
    {
        double target = 0;
        SeekCompletion completion;
    };

    void changeTimeControlLater(TimeControlStatus status);
    void supersedeSeek();

    bool m_hasItem = false;
    quint64 m_generation = 0;
    PlayerItemStatus m_status = PlayerItemStatus::unknown;
    QString m_error;
    std::optional<double> m_duration;
    double m_currentTime = 0;
    QList<PlayerTimeRange> m_seekable;
    bool m_paused = true;
    double m_rate = 1.0;
    float m_volume = 1.0F;
    bool m_muted = false;
    TimeControlStatus m_timeControl = TimeControlStatus::paused;
    std::optional<PendingSeek> m_pendingSeek;
    bool m_autoCompleteSeeks = false;
    QList<MediaSelectionOption> m_audible;
    std::optional<int> m_selectedAudible;
    QList<MediaSelectionOption> m_legible;
    std::optional<int> m_selectedLegible;
    bool m_snapshotSucceeds = true;
};

} // namespace quilldara::test
