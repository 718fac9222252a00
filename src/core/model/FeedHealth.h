#pragma once

#include <QString>

#include <optional>

namespace quilldara {

// The state of a feed's last sync; the stored value is the display text.
class FeedHealth
{
public:
    enum Value { ready, syncing, healthy, degraded, offline };

    constexpr FeedHealth(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;

    // Exact, case-sensitive stored value.
    static std::optional<FeedHealth> fromRawValue(const QString &text);

private:
    Value m_value;
};

size_t qHash(FeedHealth value, size_t seed = 0);

} // namespace quilldara
