#pragma once

#include "playback/IMediaPlayer.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <utility>

struct mpv_handle;
struct mpv_event;

namespace quilldara {

// The media player on libmpv (0.35, client API 2.0).
//
// The constructor sets LC_NUMERIC to "C" before mpv_create, as libmpv requires; in the app it must therefore run
// after the QGuiApplication exists (Qt sets the locale from the environment there). mpv's events are drained on the
// thread that owns the player: its wakeup callback only posts a queued call. The periodic tick is the player's own
// timer (0.25 s of media time ÷ rate, only while playing).
class MpvPlayer final : public IMediaPlayer
{
    Q_OBJECT
public:
    enum class Output {
        // vo=null, ao=null: no window, no sound device (tests, benchmarks).
        headless,
        // vo=libmpv: frames go to a render context, which must exist before the first item is loaded.
        renderContext,
    };

    using Option = std::pair<const char *, const char *>;
    // The options every player starts with, in order.
    static QList<Option> options(Output output);

    // Throws PlatformError when libmpv cannot be created or initialised.
    explicit MpvPlayer(Output output, QObject *parent = nullptr);
    ~MpvPlayer() override;
    MpvPlayer(const MpvPlayer &) = delete;
    MpvPlayer &operator=(const MpvPlayer &) = delete;

    // For the video surface's render context.
    mpv_handle *handle() const { return m_mpv; }

    quint64 replaceCurrentItem(const PlayerItemRequest &request) override;
    void clearCurrentItem() override;
    bool hasCurrentItem() const override { return m_hasItem; }
    quint64 itemGeneration() const override { return m_generation; }

    PlayerItemStatus status() const override { return m_status; }
    QString errorMessage() const override { return m_errorMessage; }
    std::optional<double> duration() const override;
    double currentTime() const override;
    QList<PlayerTimeRange> seekableTimeRanges() const override;
    void setPreferredForwardBufferDuration(double seconds) override;

    void play() override;
    void pause() override;
    void setRate(double rate) override;
    double rate() const override { return m_rate; }
    void setVolume(float volume) override;
    float volume() const override { return m_volume; }
    void setMuted(bool muted) override;
    bool isMuted() const override { return m_muted; }
    TimeControlStatus timeControlStatus() const override { return m_reportedTimeControl; }

    void seek(double seconds, bool exact, SeekCompletion completion) override;

    QList<MediaSelectionOption> audibleOptions() const override;
    std::optional<int> selectedAudibleOption() const override;
    void selectAudibleOption(int index) override;
    QList<MediaSelectionOption> legibleOptions() const override;
    std::optional<int> selectedLegibleOption() const override;
    void selectLegibleOption(std::optional<int> index) override;

    bool writeSnapshot(const QString &path) override;

private:
    struct Track
    {
        qint64 mpvId = 0;
        MediaSelectionOption option;
        bool selected = false;
    };
    struct PendingSeek
    {
        quint64 id = 0;
        double target = 0;
        SeekCompletion completion;
        bool replied = false;
        std::chrono::steady_clock::time_point issued;
    };

    static void wakeup(void *context);
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void handleLogLine(const QString &prefix, const QString &level, const QString &text);
    void handleEndOfFile();
    void becomeFailed(const QString &message);
    void completeSeek(bool finished);
    void resetItemState();
    // The events now arriving belong to the current item.
    bool eventsAreCurrent() const { return m_hasItem && m_activeEntryId >= 0 && m_activeEntryId == m_expectedEntryId; }
    void scheduleTimeControlUpdate();
    void updateTimeControl();
    void updateTick();
    QList<Track> tracks(const char *type) const;
    bool flag(const char *name) const;
    std::optional<double> number(const char *name) const;
    void setOption(const char *name, const QString &value);

    mpv_handle *m_mpv = nullptr;
    std::atomic<bool> m_drainPosted { false };

    bool m_hasItem = false;
    quint64 m_generation = 0;
    qint64 m_expectedEntryId = -1;
    qint64 m_activeEntryId = -1;
    bool m_fileLoaded = false;
    std::optional<QString> m_producedPlaylistFile;
    PlayerItemStatus m_status = PlayerItemStatus::unknown;
    QString m_errorMessage;
    bool m_endReported = false;
    bool m_readError = false;
    QString m_readErrorLine;
    QString m_lastErrorLine;

    bool m_enginePaused = true;
    double m_rate = 1.0;
    float m_volume = 1.0F;
    bool m_muted = false;

    quint64 m_nextSeekId = 1;
    std::optional<PendingSeek> m_seek;
    bool m_awaitingSeekRestart = false;

    TimeControlStatus m_reportedTimeControl = TimeControlStatus::paused;
    bool m_timeControlUpdatePosted = false;
    QTimer m_waitingHold;
    bool m_waitingHoldElapsed = false;
    QTimer m_tick;
};

} // namespace quilldara
