/*
 * Forwards each preference call to one QSettings object in INI format, with the constructor
 * choosing the file; a missing key reads as an invalid QVariant.
 */
#include "platform/QSettingsStore.h"

namespace quilldara {

QSettingsStore::QSettingsStore()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quilldara"), QStringLiteral("Quilldara"))
{
}

QSettingsStore::QSettingsStore(const QString &filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
}

QVariant QSettingsStore::value(const QString &key) const
{
    return m_settings.value(key);
}

void QSettingsStore::setValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
}

void QSettingsStore::remove(const QString &key)
{
    m_settings.remove(key);
}

bool QSettingsStore::contains(const QString &key) const
{
    return m_settings.contains(key);
}

// QSettings writes changes back lazily; this forces them out now.
void QSettingsStore::sync()
{
    m_settings.sync();
}

} // namespace quilldara
