#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace quilldara {

// The user's preferences store: one value per key, keys exactly as stored on disk.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    // An invalid QVariant when nothing is stored under the key.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
    // Writes pending changes to disk and picks up changes made by other processes.
    virtual void sync() = 0;

    // A "data" value: only a stored byte string counts.
    std::optional<QByteArray> data(const QString &key) const
    {
        const QVariant stored = value(key);
        if (stored.typeId() != QMetaType::QByteArray)
            return std::nullopt;
        return stored.toByteArray();
    }
    void setData(const QString &key, const QByteArray &bytes) { setValue(key, QVariant(bytes)); }
};

} // namespace quilldara
