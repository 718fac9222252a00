#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// How hard the system presses on memory, as the memory guard sees it; the text is the settings screen's.
class MemoryPressureLevel
{
public:
    enum Value { normal, warning, critical };

    constexpr MemoryPressureLevel(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;

    // Exact, case-sensitive stored value.
    static std::optional<MemoryPressureLevel> fromRawValue(const QString &text);
    static QList<MemoryPressureLevel> allCases();

private:
    Value m_value;
};

size_t qHash(MemoryPressureLevel value, size_t seed = 0);

// The player's own memory and its stream cache; sizes in MiB (1 048 576 bytes).
struct MemoryTelemetry
{
    double residentMB = 0.0;
    double cacheDiskMB = 0.0;
    double cacheBudgetMB = 0.0;
    MemoryPressureLevel pressureLevel = MemoryPressureLevel::normal;

    bool operator==(const MemoryTelemetry &) const = default;
};

} // namespace quilldara
