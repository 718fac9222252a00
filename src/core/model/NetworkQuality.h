#pragma once

#include "support/Enumeration.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// The state of the network path around the player; the text is what the sidebar shows.
class NetworkQuality
{
public:
    enum Value { online, constrained, offline };

    constexpr NetworkQuality(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const
    {
        switch (m_value) {
        case online: return QStringLiteral("Online");
        case constrained: return QStringLiteral("Constrained");
        case offline: return QStringLiteral("Offline");
        }
        return QString();
    }

    // Exact, case-sensitive stored value.
    static std::optional<NetworkQuality> fromRawValue(const QString &text)
    {
        return enumeration::withRawValue<NetworkQuality>(allCases(), text);
    }
    static QList<NetworkQuality> allCases() { return {online, constrained, offline}; }

private:
    Value m_value;
};

inline size_t qHash(NetworkQuality value, size_t seed = 0)
{
    return ::qHash(static_cast<int>(NetworkQuality::Value(value)), seed);
}

} // namespace quilldara
