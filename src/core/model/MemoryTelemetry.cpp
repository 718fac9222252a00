/*
 * Turns memory pressure levels into their display text and back; allCases() is the list that
 * parsing searches, so a level absent from it cannot be read back.
 */
#include "model/MemoryTelemetry.h"

#include "support/Enumeration.h"

#include <QHashFunctions>

namespace quilldara {

QString MemoryPressureLevel::rawValue() const
{
    switch (m_value) {
    // The text differs from the enumerator name: "Nominal" stands for normal.
    case normal: return QStringLiteral("Nominal");
    case warning: return QStringLiteral("Trimming Cache");
    case critical: return QStringLiteral("Emergency Purge");
    }
    return QString();
}

QList<MemoryPressureLevel> MemoryPressureLevel::allCases()
{
    return {normal, warning, critical};
}

std::optional<MemoryPressureLevel> MemoryPressureLevel::fromRawValue(const QString &text)
{
    return enumeration::withRawValue<MemoryPressureLevel>(allCases(), text);
}

size_t qHash(MemoryPressureLevel value, size_t seed)
{
    return ::qHash(static_cast<int>(MemoryPressureLevel::Value(value)), seed);
}

} // namespace quilldara
