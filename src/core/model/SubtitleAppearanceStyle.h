#pragma once

#include "support/Enumeration.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// The look of the caption box; the text is the menu entry, the identifier and the stored value.
class SubtitleAppearanceStyle
{
public:
    enum Value { glassPill, cinemaShadow, highContrast };

    constexpr SubtitleAppearanceStyle(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const
    {
        switch (m_value) {
        case glassPill: return QStringLiteral("Glass Pill");
        case cinemaShadow: return QStringLiteral("Cinema Shadow");
        case highContrast: return QStringLiteral("High Contrast");
        }
        return QString();
    }
    QString id() const { return rawValue(); }

    // Exact, case-sensitive stored value.
    static std::optional<SubtitleAppearanceStyle> fromRawValue(const QString &text)
    {
        return enumeration::withRawValue<SubtitleAppearanceStyle>(allCases(), text);
    }
    // Menu order.
    static QList<SubtitleAppearanceStyle> allCases() { return {glassPill, cinemaShadow, highContrast}; }

private:
    Value m_value;
};

inline size_t qHash(SubtitleAppearanceStyle value, size_t seed = 0)
{
    return ::qHash(static_cast<int>(SubtitleAppearanceStyle::Value(value)), seed);
}

} // namespace quilldara
