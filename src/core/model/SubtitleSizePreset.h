#pragma once

#include "support/Enumeration.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// Caption size; the stored value (and identifier) is the size in points, the label is the menu entry.
class SubtitleSizePreset
{
public:
    enum Value { small, medium, large, cinemaXL };

    constexpr SubtitleSizePreset(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    double rawValue() const
    {
        switch (m_value) {
        case small: return 15.0;
        case medium: return 19.0;
        case large: return 24.0;
        case cinemaXL: return 30.0;
        }
        return 0.0;
    }
    double id() const { return rawValue(); }

    QString label() const
    {
        switch (m_value) {
        case small: return QStringLiteral("Small");
        case medium: return QStringLiteral("Medium");
        case large: return QStringLiteral("Large");
        case cinemaXL: return QStringLiteral("Cinema XL");
        }
        return QString();
    }

    // Exact equality of the point size: a stored size of 18 or 19.5 is no preset.
    static std::optional<SubtitleSizePreset> fromRawValue(double pointSize)
    {
        return enumeration::withRawValue<SubtitleSizePreset>(allCases(), pointSize);
    }
    // Menu order.
    static QList<SubtitleSizePreset> allCases() { return {small, medium, large, cinemaXL}; }

private:
    Value m_value;
};

inline size_t qHash(SubtitleSizePreset value, size_t seed = 0)
{
    return ::qHash(static_cast<int>(SubtitleSizePreset::Value(value)), seed);
}

} // namespace quilldara
