#include "library/LibraryStore.h"

#include "support/Json.h"

#include <QJsonArray>

#include <algorithm>

namespace quilldara {

namespace {

struct StoredArray
{
    QJsonArray elements;
    bool unreadable = false; // something is stored that is not a JSON array
};

StoredArray readArray(const SettingsStore &settings, const QString &key)
{
    if (!settings.contains(key))
        return {};
    const std::optional<QByteArray> data = settings.data(key);
    if (!data)
        return {QJsonArray(), true};
    try {
        return {json::parseArray(*data), false};
    } catch (const DecodingError &) {
        return {QJsonArray(), true};
    }
}

// Splits stored elements into those that decode and, kept as they are, those that don't.
template<typename T>
std::pair<QList<T>, QJsonArray> decodeElements(const QJsonArray &array)
{
    QList<T> decoded;
    QJsonArray undecodable;
    for (const QJsonValue &element : array) {
        try {
            decoded.append(T::fromJson(element));
        } catch (const DecodingError &) {
            undecodable.append(element);
        }
    }
    return {std::move(decoded), std::move(undecodable)};
}

template<typename T>
QList<T> loadList(const SettingsStore &settings, const QString &key)
{
    return decodeElements<T>(readArray(settings, key).elements).first;
}

// Writes `list` followed by the stored elements that don't decode, at most `limit` in all (-1: no limit).
// A stored value that is not an array at all is kept aside under "<key>.unreadable" before it is replaced.
template<typename T>
void saveList(SettingsStore &settings, const QString &key, const QList<T> &list, qsizetype limit)
{
    const StoredArray stored = readArray(settings, key);
    if (stored.unreadable)
        settings.setValue(key + QStringLiteral(".unreadable"), settings.value(key));
    const auto full = [&](const QJsonArray &array) { return limit >= 0 && array.size() >= limit; };
    QJsonArray out;
    for (const T &element : list) {
        if (full(out))
            break;
        out.append(element.toJson());
    }
    for (const QJsonValue &raw : decodeElements<T>(stored.elements).second) {
        if (full(out))
            break;
        out.append(raw);
    }
    settings.setData(key, json::compact(out));
    settings.sync();
}

} // namespace

LibraryStore::LibraryStore(SettingsStore &settings)
    : m_settings(settings)
{
}

QList<WatchHistoryEntry> LibraryStore::loadHistory() const
{
    QList<WatchHistoryEntry> entries = loadList<WatchHistoryEntry>(m_settings, defaultsKeyHistory);
    std::stable_sort(entries.begin(), entries.end(), [](const WatchHistoryEntry &a, const WatchHistoryEntry &b) {
        return a.lastWatchedAt > b.lastWatchedAt;
    });
    return entries;
}

void LibraryStore::saveHistory(const QList<WatchHistoryEntry> &entries)
{
    saveList(m_settings, defaultsKeyHistory, entries, historyLimit);
}

QList<MediaItem> LibraryStore::loadFavorites() const
{
    return loadList<MediaItem>(m_settings, defaultsKeyFavorites);
}

void LibraryStore::saveFavorites(const QList<MediaItem> &items)
{
    saveList(m_settings, defaultsKeyFavorites, items, -1);
}

} // namespace quilldara
