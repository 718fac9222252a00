#pragma once

#include <QString>

#include <optional>

namespace quilldara {

// What selecting an item does: play it now, or open its catalogue detail sheet.
class MediaPlaybackMode
{
public:
    enum Value { directStream, catalogMetadata };

    constexpr MediaPlaybackMode(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;

    // Exact, case-sensitive stored value.
    static std::optional<MediaPlaybackMode> fromRawValue(const QString &text);

private:
    Value m_value;
};

size_t qHash(MediaPlaybackMode value, size_t seed = 0);

} // namespace quilldara
