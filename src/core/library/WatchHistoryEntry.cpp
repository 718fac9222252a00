/*
 * Builds a watch history entry, works out its progress, and converts it to and from JSON. Both
 * JSON methods use the same five keys and must change together, since decoding requires each of
 * them. The id is stored beside the item, and decoding keeps the stored one even where it differs
 * from the item's.
 */
#include "library/WatchHistoryEntry.h"

#include "support/Json.h"

#include <QHashFunctions>

#include <cmath>

namespace quilldara {

// Members are initialized in declaration order, and id is declared before item, so the id is
// copied before the parameter is moved from. Swapping the two declarations would read a moved-from
// item.
WatchHistoryEntry::WatchHistoryEntry(MediaItem item, double lastPositionSeconds, double durationSeconds,
                                     Date lastWatchedAt)
    : id(item.id)
    , item(std::move(item))
    , lastPositionSeconds(lastPositionSeconds)
    , durationSeconds(durationSeconds)
    , lastWatchedAt(lastWatchedAt)
{
}

double WatchHistoryEntry::progressFraction() const
{
    // Written as a negation so that a NaN duration, for which the comparison is false, also gives
    // 0. Zero and negative durations never reach the division.
    if (!(durationSeconds > 1.0))
        return 0.0;
    const double fraction = lastPositionSeconds / durationSeconds;
    // A NaN position, or infinity divided by infinity, ends here. With a duration of 120, position
    // 30 gives 0.25, -5 gives 0 and 130 is cut to 1.
    if (std::isnan(fraction) || fraction < 0.0)
        return 0.0;
    return fraction >= 1.0 ? 1.0 : fraction;
}

QJsonObject WatchHistoryEntry::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("item"), item.toJson());
    // JSON numbers cannot express NaN or infinity.
    object.insert(QStringLiteral("lastPositionSeconds"), json::finiteOrZero(lastPositionSeconds));
    object.insert(QStringLiteral("durationSeconds"), json::finiteOrZero(durationSeconds));
    object.insert(QStringLiteral("lastWatchedAt"), json::fromDate(lastWatchedAt));
    return object;
}

WatchHistoryEntry WatchHistoryEntry::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::toObject(value, QStringLiteral("watch history entry"));
    const QString id = json::requireString(object, QStringLiteral("id"));
    // The arguments are evaluated in no fixed order, so with several bad keys it is open which one
    // the error is about.
    WatchHistoryEntry entry(MediaItem::fromJson(json::required(object, QStringLiteral("item"))),
                            json::requireReal(object, QStringLiteral("lastPositionSeconds")),
                            json::requireReal(object, QStringLiteral("durationSeconds")),
                            json::requireDate(object, QStringLiteral("lastWatchedAt")));
    // Replaces the id that the constructor took from the item.
    entry.id = id;
    return entry;
}

// Covers the same five fields that the defaulted equality compares.
size_t qHash(const WatchHistoryEntry &entry, size_t seed)
{
    return qHashMulti(seed, entry.id, entry.item, entry.lastPositionSeconds, entry.durationSeconds,
                      entry.lastWatchedAt);
}

} // namespace quilldara
