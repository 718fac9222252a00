/*
 * Converts feed states to their stored texts and back, and hashes them by enumerator value.
 */
#include "model/FeedHealth.h"

#include "support/Enumeration.h"

#include <QHashFunctions>

namespace quilldara {

QString FeedHealth::rawValue() const
{
    switch (m_value) {
    case ready:
        return QStringLiteral("Ready");
    case syncing:
        return QStringLiteral("Syncing");
    case healthy:
        return QStringLiteral("Healthy");
    case degraded:
        return QStringLiteral("Degraded");
    case offline:
        return QStringLiteral("Offline");
    }
    return QString();
}

std::optional<FeedHealth> FeedHealth::fromRawValue(const QString &text)
{
    // Has to name each enumerator: a state left out here would still have a text from rawValue but
    // could not be read back from it.
    const std::initializer_list<FeedHealth> cases{ ready, syncing, healthy, degraded, offline };
    return enumeration::withRawValue<FeedHealth>(cases, text);
}

size_t qHash(FeedHealth value, size_t seed)
{
    return ::qHash(static_cast<int>(FeedHealth::Value(value)), seed);
}

} // namespace quilldara
