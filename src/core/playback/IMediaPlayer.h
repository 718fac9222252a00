#pragma once

#include "playback/MediaSelectionOption.h"
#include "playback/PlayerItemRequest.h"
#include "playback/PlayerItemStatus.h"
#include "playback/PlayerTimeRange.h"
#include "playback/TimeControlStatus.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quilldara {

// The platform media player as the playback engine uses it: one player, reused for every item.
//
// Every item gets a new generation number when it becomes current. Item signals carry the generation they belong to,
// and a player never emits a signal for an item that has been replaced, so a handler only compares the number with
// itemGeneration() to know the event is for the item it attached to. All members run on the main thread; signals are
// emitted from the event loop, never from inside a call of the engine.
class IMediaPlayer : public QObject
{
    Q_OBJECT
public:
    // Called exactly once per seek, from the event loop: true when the seek reached its target, false when it
    // failed or a newer seek, an unload or a failure superseded it.
    using SeekCompletion = std::function<void(bool finished)>;

    using QObject::QObject;
    ~IMediaPlayer() override = default;

    // Makes `request` the current item (status unknown, waiting) and returns its generation. The engine's last
    // play()/pause() still holds.
    virtual quint64 replaceCurrentItem(const PlayerItemRequest &request) = 0;
    // Unloads the current item; pending seeks complete with false.
    virtual void clearCurrentItem() = 0;
    virtual bool hasCurrentItem() const = 0;
    // The generation of the current item; 0 before the first item.
    virtual quint64 itemGeneration() const = 0;

    virtual PlayerItemStatus status() const = 0;
    // Why the item failed, free of URL user-info and query; empty unless failed.
    virtual QString errorMessage() const = 0;
    // Seconds; none while unknown or indefinite (a live stream).
    virtual std::optional<double> duration() const = 0;
    virtual double currentTime() const = 0;
    virtual QList<PlayerTimeRange> seekableTimeRanges() const = 0;

    // Changes the read-ahead of the current item (memory pressure); the next item takes its own from its request.
    virtual void setPreferredForwardBufferDuration(double seconds) = 0;

    // Only play() ends a pause: the player never resumes by itself, and a new item keeps the last request.
    virtual void play() = 0;
    virtual void pause() = 0;
    // Playback speed while playing (> 0); independent of play()/pause().
    virtual void setRate(double rate) = 0;
    virtual double rate() const = 0;
    // 0...1.
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;

    // Seeks the current item to `seconds`; `exact` asks for the precise frame instead of the nearest keyframe.
    virtual void seek(double seconds, bool exact, SeekCompletion completion) = 0;

    virtual QList<MediaSelectionOption> audibleOptions() const = 0;
    virtual std::optional<int> selectedAudibleOption() const = 0;
    virtual void selectAudibleOption(int index) = 0;
    virtual QList<MediaSelectionOption> legibleOptions() const = 0;
    virtual std::optional<int> selectedLegibleOption() const = 0;
    // None turns subtitles off.
    virtual void selectLegibleOption(std::optional<int> index) = 0;

    // Writes the frame on screen as a PNG file at `path`; false when there is no frame to give.
    virtual bool writeSnapshot(const QString &path) = 0;

signals:
    void statusChanged(quint64 generation, quilldara::PlayerItemStatus status);
    void timeControlStatusChanged(quilldara::TimeControlStatus status);
    void durationChanged(quint64 generation);
    // The audible or legible option lists, or their selection, changed.
    void mediaSelectionChanged(quint64 generation);
    void playedToEnd(quint64 generation);
    // The item stopped short of its end (a dropped connection, a read error); `message` may be empty.
    void failedToPlayToEnd(quint64 generation, const QString &message);
    // Every 0.25 s of media time while playing, with the current time.
    void periodicTimeTick(quint64 generation, double seconds);
    // An error line of the player, free of URL user-info and query.
    void logMessage(const QString &line);
};

} // namespace quilldara
