#pragma once

#include "model/MediaItem.h"
#include "support/Date.h"

#include <QJsonObject>
#include <QString>

namespace quilldara {

// One watched item with its resume position.
struct WatchHistoryEntry
{
    QString id;
    MediaItem item;
    double lastPositionSeconds = 0.0;
    double durationSeconds = 0.0;
    Date lastWatchedAt;

    // The entry's id is the item's id.
    WatchHistoryEntry(MediaItem item, double lastPositionSeconds, double durationSeconds, Date lastWatchedAt);

    // 0...1 for a progress bar; 0 while the duration is not above one second.
    double progressFraction() const;

    // Non-finite positions are written as 0.
    QJsonObject toJson() const;
    // Throws DecodingError; all five keys are required.
    static WatchHistoryEntry fromJson(const QJsonValue &value);

    friend bool operator==(const WatchHistoryEntry &, const WatchHistoryEntry &) = default;
};

size_t qHash(const WatchHistoryEntry &entry, size_t seed = 0);

} // namespace quilldara
