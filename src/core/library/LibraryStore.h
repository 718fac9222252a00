#pragma once

#include "library/SettingsStore.h"
#include "library/WatchHistoryEntry.h"
#include "model/MediaItem.h"

#include <QList>

namespace quilldara {

// Watch history and watchlist, each one JSON array stored as a data value in the preferences store.
// An element that does not decode is left out of what is loaded but kept in the store: a save writes the
// given list followed by the stored elements it could not read, so one bad entry never costs the rest.
class LibraryStore
{
public:
    static inline const QString defaultsKeyHistory = QStringLiteral("quilldara.v2.watchHistory");
    static inline const QString defaultsKeyFavorites = QStringLiteral("quilldara.v2.favorites");
    static constexpr qsizetype historyLimit = 50;

    explicit LibraryStore(SettingsStore &settings);

    // Newest first; entries with equal dates keep their stored order. Never fails.
    QList<WatchHistoryEntry> loadHistory() const;
    // Stores at most the first 50 entries (with the unreadable stored ones after them, within the 50).
    void saveHistory(const QList<WatchHistoryEntry> &entries);
    // In stored order. Never fails.
    QList<MediaItem> loadFavorites() const;
    void saveFavorites(const QList<MediaItem> &items);

private:
    SettingsStore &m_settings;
};

} // namespace quilldara
