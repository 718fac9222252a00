#pragma once

#include "platform/QSettingsStore.h"

#include <QTemporaryDir>

#include <memory>

namespace quilldara::test {

// A real settings file in a fresh temporary folder, removed with the object.
class TempSettings
{
public:
    TempSettings()
        : m_path(m_dir.filePath(QStringLiteral("settings.conf")))
    {
    }
    const QString &path() const { return m_path; }
    // A new store on the same file, as a restarted process would open it.
    std::unique_ptr<QSettingsStore> open() const { return std::make_unique<QSettingsStore>(m_path); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace quilldara::test
