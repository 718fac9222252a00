#pragma once

#include "library/SettingsStore.h"

#include <QSettings>

namespace quilldara {

// The preferences store on QSettings: the user's own INI file, or a given file (tests).
class QSettingsStore : public SettingsStore
{
public:
    // ~/.config/Quilldara/Quilldara.conf
    QSettingsStore();
    explicit QSettingsStore(const QString &filePath);

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    void sync() override;

    QString fileName() const { return m_settings.fileName(); }

private:
    mutable QSettings m_settings;
};

} // namespace quilldara
