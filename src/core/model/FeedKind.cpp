/*
 * Converts feed kinds to their stored texts and back, and hashes them by enumerator value.
 * Changing a text in rawValue also changes which stored values fromRawValue accepts.
 */
#include "model/FeedKind.h"

#include "support/Enumeration.h"

#include <QHashFunctions>

namespace quilldara {

QString FeedKind::rawValue() const
{
    switch (m_value) {
    case internetArchiveAnimation:
        return QStringLiteral("Archive Animation");
    case internetArchiveCinema:
        return QStringLiteral("Archive Cinema");
    case rssMedia:
        return QStringLiteral("RSS / Atom Feed");
    case torrentRSS:
        return QStringLiteral("Torrent RSS Feed");
    }
    return QString();
}

// fromRawValue searches this list, so a new kind must be added here too.
QList<FeedKind> FeedKind::allCases()
{
    return { internetArchiveAnimation, internetArchiveCinema, rssMedia, torrentRSS };
}

std::optional<FeedKind> FeedKind::fromRawValue(const QString &text)
{
    return enumeration::withRawValue<FeedKind>(allCases(), text);
}

size_t qHash(FeedKind value, size_t seed)
{
    return ::qHash(static_cast<int>(FeedKind::Value(value)), seed);
}

} // namespace quilldara
