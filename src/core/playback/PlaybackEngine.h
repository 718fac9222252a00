#pragma once

#include "model/AudioTrackInfo.h"
#include "model/LanguagePreference.h"
#include "model/MediaItem.h"
#include "model/MemoryTelemetry.h"
#include "model/NetworkQuality.h"
#include "model/PlaybackFailure.h"
#include "model/PlaybackPhase.h"
#include "model/PlayerHUDFeedback.h"
#include "model/SubtitleAppearanceStyle.h"
#include "model/SubtitleSizePreset.h"
#include "model/SubtitleTrackInfo.h"
#include "model/VideoAspectMode.h"
#include "playback/IMediaPlayer.h"
#include "playback/TaskHandle.h"
#include "streams/EmbeddedSubtitleStream.h"
#include "streams/MediaProbeInfo.h"
#include "streams/MediaProbeService.h"
#include "streams/UniversalBridgeSession.h"
#include "streams/UniversalMediaBridge.h"
#include "support/HttpClient.h"
#include "support/ServiceEndpoints.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace quilldara {

class Clock;
class DisplaySleepInhibitor;
class MemoryGuard;
class NetworkPathMonitor;
class SettingsStore;
class SourceDiscoveryService;
class TorrentResolver;

// The one controller of media playback: turns a play request into a playing stream on the one player, keeps it
// playing (mirror failover, retries, the stall watchdog), and offers the queue, transport, track, subtitle,
// seeking, snapshot and telemetry commands of the screens and menus.
//
// Lives on the main thread. Every assignment of a published property emits its changed signal, also when the
// value does not change. The services it is given must outlive it; it owns none of them.
class PlaybackEngine final : public QObject
{
    Q_OBJECT
public:
    using ProgressCallback = std::function<void(const MediaItem &item, double position, double duration)>;

    // Everything the engine talks to; tests replace each part.
    struct Environment
    {
        IMediaPlayer &player;
        MemoryGuard &memoryGuard;
        TorrentResolver &torrentResolver;
        SourceDiscoveryService &discoveryService;
        SettingsStore &settings;
        Clock &clock;
        HttpClient http;
        NetworkPathMonitor &pathMonitor;
        DisplaySleepInhibitor &sleepInhibitor;
        // The two preflight-skip hosts are the sample-video hosts.
        ServiceEndpoints endpoints = {};
        // Snapshots go to "<picturesDirectory>/Quilldara"; banners show it with "~" for the home folder.
        QString picturesDirectory;
        QString homeDirectory;
        UniversalMediaBridge::BridgeOptions bridgeOptions = {};
        MediaProbeService::ProbeOptions probeOptions = {};
        std::chrono::milliseconds preflightTimeout { 3500 };
        std::chrono::milliseconds remoteSubtitleTimeout { 15000 };
    };

    static constexpr int maxRetryAttempts = 6;
    static constexpr double stallThresholdSeconds = 10.0;
    static constexpr std::chrono::seconds stallWatchdogTick { 2 };
    static constexpr std::chrono::milliseconds hudDuration { 1150 };
    static constexpr int statusLogCapacity = 40;
    static constexpr qint64 remoteSubtitleMaxBytes = 8 * 1024 * 1024;
    static constexpr qint64 localSubtitleMaxBytes = 20 * 1024 * 1024;
    static inline const QString subtitleSizeKey = QStringLiteral("quilldara.subtitleSize");
    static inline const QString subtitleStyleKey = QStringLiteral("quilldara.subtitleStyle");

    PlaybackEngine(Environment environment, LanguagePreference languagePreference, QObject *parent = nullptr);
    // Ends what still runs: every job, the path monitor, the bridge session.
    ~PlaybackEngine() override;
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    // ---- published state
    const PlaybackPhase &phase() const { return m_phase; }
    const std::optional<MediaItem> &currentItem() const { return m_currentItem; }
    const std::optional<QUrl> &activeStreamURL() const { return m_activeStreamURL; }
    const std::optional<QString> &activePipelineBadge() const { return m_activePipelineBadge; }
    double currentTime() const { return m_currentTime; }
    double duration() const { return m_duration; }
    bool isMuted() const { return m_isMuted; }
    float volume() const { return m_volume; }
    NetworkQuality networkQuality() const { return m_networkQuality; }
    const MemoryTelemetry &memoryTelemetry() const { return m_memoryTelemetry; }
    const QList<AudioTrackInfo> &availableAudioTracks() const { return m_availableAudioTracks; }
    const std::optional<AudioTrackInfo> &activeAudioTrack() const { return m_activeAudioTrack; }
    const QList<SubtitleTrackInfo> &availableSubtitles() const { return m_availableSubtitles; }
    const std::optional<SubtitleTrackInfo> &activeSubtitleTrack() const { return m_activeSubtitleTrack; }
    const std::optional<QString> &activeSubtitleText() const { return m_activeSubtitleText; }
    double subtitleOffsetSeconds() const { return m_subtitleOffsetSeconds; }
    float playbackRate() const { return m_playbackRate; }
    VideoAspectMode aspectMode() const { return m_aspectMode; }
    SubtitleSizePreset subtitleSize() const { return m_subtitleSize; }
    SubtitleAppearanceStyle subtitleStyle() const { return m_subtitleStyle; }
    std::optional<double> loopStartSeconds() const { return m_loopStartSeconds; }
    std::optional<double> loopEndSeconds() const { return m_loopEndSeconds; }
    const std::optional<QString> &snapshotBanner() const { return m_snapshotBanner; }
    const std::optional<PlayerHUDFeedback> &hudFeedback() const { return m_hudFeedback; }
    const QList<MediaItem> &queue() const { return m_queue; }
    std::optional<int> currentQueueIndex() const { return m_currentQueueIndex; }
    bool autoPlayNext() const { return m_autoPlayNext; }
    // Newest first, at most 40 lines.
    const QStringList &statusLog() const { return m_statusLog; }

    // ---- written by the screens
    void setVolume(float volume);
    void setSubtitleOffsetSeconds(double seconds);
    void setPlaybackRate(float rate);
    void setSubtitleSize(SubtitleSizePreset size);
    void setSubtitleStyle(SubtitleAppearanceStyle style);
    void setAutoPlayNext(bool on);
    void setOnProgressUpdate(ProgressCallback callback) { m_onProgressUpdate = std::move(callback); }

    // ---- read-only views of the engine's own bookkeeping
    IMediaPlayer &player() const { return m_player; }
    const LanguagePreference &languagePreference() const { return m_languagePreference; }
    const QList<QUrl> &candidateURLs() const { return m_candidateURLs; }
    int currentCandidateIndex() const { return m_currentCandidateIndex; }
    int retryAttempt() const { return m_retryAttempt; }
    double lastKnownPlaybackTime() const { return m_lastKnownPlaybackTime; }
    const UniversalBridgeSession *bridgeSession() const { return m_bridgeSession ? &*m_bridgeSession : nullptr; }
    const std::optional<MediaProbeInfo> &bridgeProbeCache() const { return m_bridgeProbeCache; }
    double bridgeTimeOffsetSeconds() const { return m_bridgeTimeOffsetSeconds; }
    bool isBridgeSwitching() const { return m_isBridgeSwitching; }
    bool isInPlaceSeeking() const { return m_isInPlaceSeeking; }
    bool wantPlayingDuringBridgeOperation() const { return m_wantPlayingDuringBridgeOperation; }

    // ---- lifecycle
    // A new session for `item`: queue placement, reset, then the load pipeline. Negative resume counts as 0.
    void play(const MediaItem &item, double resumeAt, bool preserveQueue);
    void stop();
    void toggleMute();
    void showHUD(const QString &icon, const QString &message);

    // ---- queue and transport
    static const QList<float> &playbackRates();
    bool hasNextInQueue() const;
    bool hasPreviousInQueue() const;
    void playQueue(const QList<MediaItem> &items, int startIndex);
    void enqueue(const MediaItem &item);
    void enqueueMany(const QList<MediaItem> &items);
    void playQueueItem(int index);
    void playNextInQueue();
    void playPreviousInQueue();
    void removeFromQueue(int index);
    void clearUpcomingQueue();
    void togglePlayPause();
    void retryCurrentItem();
    void seekRelative(double seconds);
    void adjustVolume(float delta);
    void cyclePlaybackRate(int step);
    void rotatePlaybackRate();
    void resetPlaybackRate();

    // ---- seeking
    void seek(double seconds, bool forcePlay);
    static QString formatSeekClock(double seconds);

    // ---- extras
    void skipIntro(double seconds);
    void nudgeSubtitleOffset(double delta);
    void cycleAspectMode();
    void toggleABLoop(std::optional<double> time = std::nullopt);
    void clearABLoop();
    QCoro::Task<> captureFrameSnapshot();

    // ---- audio tracks and language
    void selectAudioTrack(const AudioTrackInfo &track);
    void cycleAudioTrack();
    void updateLanguagePreference(const LanguagePreference &preference);

    // ---- subtitles
    // Reads the file off the main thread; reports through the log and a toast.
    void loadLocalSubtitleFile(const QUrl &fileURL);
    void selectSubtitleTrack(const std::optional<SubtitleTrackInfo> &track);
    void cycleSubtitleTrack();

    // ---- telemetry and cache
    void updateCacheBudget(double megabytes);
    void purgeCacheNow();

signals:
    void phaseChanged();
    void currentItemChanged();
    void activeStreamURLChanged();
    void activePipelineBadgeChanged();
    void currentTimeChanged();
    void durationChanged();
    void isMutedChanged();
    void volumeChanged();
    void networkQualityChanged();
    void memoryTelemetryChanged();
    void availableAudioTracksChanged();
    void activeAudioTrackChanged();
    void availableSubtitlesChanged();
    void activeSubtitleTrackChanged();
    void activeSubtitleTextChanged();
    void subtitleOffsetSecondsChanged();
    void playbackRateChanged();
    void aspectModeChanged();
    void subtitleSizeChanged();
    void subtitleStyleChanged();
    void loopStartSecondsChanged();
    void loopEndSecondsChanged();
    void snapshotBannerChanged();
    void hudFeedbackChanged();
    void queueChanged();
    void currentQueueIndexChanged();
    void autoPlayNextChanged();
    void statusLogChanged();

private:
    // ---- engine state and lifecycle (PlaybackEngine.cpp)
    template<typename T, typename V> void publish(T &field, V &&value, void (PlaybackEngine::*changed)())
    {
        field = std::forward<V>(value);
        (this->*changed)();
    }
    void setPhase(PlaybackPhase phase);
    void resetPlaybackSession(bool keepCurrentItem);
    void appendLog(const QString &message);
    void updateDisplaySleepAssertion();
    void teardown();

    // ---- load pipeline and candidate streaming (PlaybackEngineLoad.cpp)
    QCoro::Task<> runLoadPipeline(MediaItem item, double initialResumeSeconds, std::stop_token stop);
    QCoro::Task<> startStreamingCurrentCandidate(double resumeAt, std::stop_token stop);
    QCoro::Task<std::optional<PlaybackFailure>> preflightRemoteURL(QUrl url, std::stop_token stop);
    int preferredInitialAudioIndex(const QList<AudioTrackInfo> &tracks) const;
    bool skipsPreflight(const QUrl &url) const;
    // How a bridge start ended: a session, the bridge's own failure, another error's text, or cancelled.
    struct BridgeStart
    {
        std::optional<UniversalBridgeSession> session;
        std::optional<PlaybackFailure> failure;
        std::optional<QString> error;
        bool cancelled = false;
    };
    QCoro::Task<BridgeStart> startBridge(QUrl sourceURL, int audioStreamIndex, double startTimeSeconds,
        std::optional<MediaProbeInfo> probe, std::stop_token stop);
    // "Could Not Play <badge> Container": a bridge that could not start for a reason of its own.
    static PlaybackFailure containerFailure(const QUrl &sourceURL, const QString &message);
    // Makes the player read `url`, observed for `resumeAt` / `pauseAfterSeek`.
    void handOverToPlayer(const QUrl &url, double forwardBuffer, bool waitsToMinimizeStalling, bool growingPlaylist,
        double resumeAt, bool pauseAfterSeek);

    // ---- failover, retry, stall watchdog (PlaybackEngineRecovery.cpp)
    QCoro::Task<> handleRecoverableInterruption(QString reason, PlaybackFailure fallbackFailure, std::stop_token stop);
    // Starts a recovery for a player event in a job of its own; a newer recovery supersedes it.
    void startObserverRecovery(const QString &reason, const PlaybackFailure &fallbackFailure);
    void transitionToFailure(const PlaybackFailure &failure);
    void startStallWatchdog();
    QCoro::Task<> runStallWatchdog(std::stop_token stop);

    // ---- seeking and bridge restarts (PlaybackEngineSeeking.cpp)
    void restartBridgeStream(
        double position, int audioStreamIndex, bool autoPlay, int debounceMs, const QString &statusMessage);
    QCoro::Task<> runBridgeRestart(QUrl sourceURL, int audioStreamIndex, double position,
        std::optional<MediaProbeInfo> probe, bool autoPlay, QString statusMessage, int debounceMs,
        std::stop_token stop);
    void terminateBridgeSession();
    // Ends any session still stored, then keeps this one.
    void storeBridgeSession(UniversalBridgeSession session);
    // Ends a session nobody is to keep.
    static void discardBridgeSession(UniversalBridgeSession session);
    void completeInPlaceSeek(quint64 sequence, bool keepPlaying, bool finished);

    // ---- player observation (PlaybackEngineObservation.cpp)
    void attachObservers(quint64 generation, double resumeAt, bool pauseAfterSeek);
    void detachObservers();
    bool isObserved(quint64 generation) const { return m_observing && generation == m_observedGeneration; }
    void onPlayerStatusChanged(quint64 generation, PlayerItemStatus status);
    QCoro::Task<> handleItemReady(quint64 generation, double resumeAt, bool pauseAfterSeek);
    void onTimeControlStatusChanged();
    void onPlayedToEnd(quint64 generation);
    void onFailedToPlayToEnd(quint64 generation, const QString &message);
    void onPeriodicTick(quint64 generation, double seconds);
    // Seeks the player and waits for the completion; its finished flag.
    QCoro::Task<bool> seekPlayerAndWait(double seconds, bool exact);

    // ---- audio tracks and language preference (PlaybackEngineAudio.cpp)
    void loadNativeAudioTracks();
    void applyHomeLanguagePreferences();

    // ---- subtitles (PlaybackEngineSubtitles.cpp)
    void loadCompanionLocalSubtitles(const QUrl &mediaURL);
    QCoro::Task<> loadRemoteSubtitles(MediaItem item, std::stop_token stop);
    QCoro::Task<> extractAndApplyEmbeddedSubtitles(
        QUrl sourceURL, QList<EmbeddedSubtitleStream> streams, LanguagePreference preference, std::stop_token stop);
    QCoro::Task<> readLocalSubtitleFile(QUrl fileURL);
    void updateActiveSubtitleText(double time);

    // ---- telemetry (PlaybackEngineTelemetry.cpp)
    void startNetworkMonitor();
    void startMemoryTelemetry();
    QCoro::Task<> runTelemetryLoop(std::stop_token stop);
    void handleNetworkQuality(NetworkQuality quality);
    QCoro::Task<> handleMemoryPressure(MemoryPressureLevel level);
    QCoro::Task<> applyCacheBudget(double megabytes);
    QCoro::Task<> purgeCache();

    // ---- extras (PlaybackEngineExtras.cpp)
    void showSnapshotBanner(const QString &text, std::chrono::milliseconds forHowLong);

    // Published properties.
    PlaybackPhase m_phase;
    std::optional<MediaItem> m_currentItem;
    std::optional<QUrl> m_activeStreamURL;
    std::optional<QString> m_activePipelineBadge;
    double m_currentTime = 0;
    double m_duration = 0;
    bool m_isMuted = false;
    float m_volume = 0.85F;
    NetworkQuality m_networkQuality = NetworkQuality::online;
    MemoryTelemetry m_memoryTelemetry { 0, 0, 256, MemoryPressureLevel::normal };
    QList<AudioTrackInfo> m_availableAudioTracks;
    std::optional<AudioTrackInfo> m_activeAudioTrack;
    QList<SubtitleTrackInfo> m_availableSubtitles;
    std::optional<SubtitleTrackInfo> m_activeSubtitleTrack;
    std::optional<QString> m_activeSubtitleText;
    double m_subtitleOffsetSeconds = 0;
    float m_playbackRate = 1.0F;
    VideoAspectMode m_aspectMode = VideoAspectMode::fit;
    SubtitleSizePreset m_subtitleSize = SubtitleSizePreset::medium;
    SubtitleAppearanceStyle m_subtitleStyle = SubtitleAppearanceStyle::glassPill;
    std::optional<double> m_loopStartSeconds;
    std::optional<double> m_loopEndSeconds;
    std::optional<QString> m_snapshotBanner;
    std::optional<PlayerHUDFeedback> m_hudFeedback;
    QList<MediaItem> m_queue;
    std::optional<int> m_currentQueueIndex;
    bool m_autoPlayNext = true;
    QStringList m_statusLog;

    // Services.
    ProgressCallback m_onProgressUpdate;
    IMediaPlayer &m_player;
    MemoryGuard &m_memoryGuard;
    TorrentResolver &m_torrentResolver;
    SourceDiscoveryService &m_discoveryService;
    SettingsStore &m_settings;
    Clock &m_clock;
    HttpClient m_http;
    NetworkPathMonitor &m_pathMonitor;
    DisplaySleepInhibitor &m_sleepInhibitor;
    ServiceEndpoints m_endpoints;
    QString m_picturesDirectory;
    QString m_homeDirectory;
    UniversalMediaBridge::BridgeOptions m_bridgeOptions;
    MediaProbeService::ProbeOptions m_probeOptions;
    std::chrono::milliseconds m_preflightTimeout;
    std::chrono::milliseconds m_remoteSubtitleTimeout;
    LanguagePreference m_languagePreference;

    // Jobs.
    TaskHandle m_loadTask;
    TaskHandle m_bridgeOperationTask;
    TaskHandle m_stallWatchdogTask;
    TaskHandle m_telemetryTask;
    TaskHandle m_subtitleExtractionTask;
    TaskHandle m_hudDismissTask;
    // The recovery now running; a newer one or a session reset cancels it.
    TaskHandle m_recoveryTask;
    // A recovery has started and not yet handed its mirror to the player.
    bool m_recoveryInFlight = false;
    // Cancelled by every session reset: jobs that belong to one session (remote subtitle loads, observer jobs).
    TaskHandle m_sessionScope;
    // Cancelled only when the engine ends: jobs no handle keeps (banner clearing), so none outlives it asleep.
    TaskHandle m_lifetimeScope;

    // Bridge state.
    std::optional<UniversalBridgeSession> m_bridgeSession;
    std::optional<MediaProbeInfo> m_bridgeProbeCache;
    double m_bridgeTimeOffsetSeconds = 0;
    bool m_isBridgeSwitching = false;
    bool m_isInPlaceSeeking = false;
    bool m_wantPlayingDuringBridgeOperation = true;
    quint64 m_seekSequenceID = 0;

    // Observation of the current player item.
    bool m_observing = false;
    quint64 m_observedGeneration = 0;
    double m_observedResumeAt = 0;
    bool m_observedPauseAfterSeek = false;

    // Candidates, retries, resume point, stall clock.
    QList<QUrl> m_candidateURLs;
    int m_currentCandidateIndex = 0;
    int m_retryAttempt = 0;
    double m_lastKnownPlaybackTime = 0;
    std::optional<std::chrono::nanoseconds> m_stallStart;

    // Set while the playing entry has been removed from the queue (the index is then none): where the entry that
    // followed it now stands, which Next plays.
    std::optional<int> m_removedPlayingSuccessor;

    bool m_tornDown = false;
};

} // namespace quilldara
