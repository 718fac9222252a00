#pragma once

#include "support/Enumeration.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// How the picture fills the video surface; the text is the menu entry and the identifier.
class VideoAspectMode
{
public:
    enum Value { fit, fill, stretch };

    constexpr VideoAspectMode(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const
    {
        switch (m_value) {
        case fit: return QStringLiteral("Fit");
        case fill: return QStringLiteral("Cinema Fill");
        case stretch: return QStringLiteral("Stretch");
        }
        return QString();
    }
    QString id() const { return rawValue(); }

    // Exact, case-sensitive stored value.
    static std::optional<VideoAspectMode> fromRawValue(const QString &text)
    {
        return enumeration::withRawValue<VideoAspectMode>(allCases(), text);
    }
    // Menu order.
    static QList<VideoAspectMode> allCases() { return {fit, fill, stretch}; }

private:
    Value m_value;
};

inline size_t qHash(VideoAspectMode value, size_t seed = 0)
{
    return ::qHash(static_cast<int>(VideoAspectMode::Value(value)), seed);
}

} // namespace quilldara
