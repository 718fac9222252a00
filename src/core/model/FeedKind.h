#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// How a feed is fetched; the stored value is the display text.
class FeedKind
{
public:
    enum Value { internetArchiveAnimation, internetArchiveCinema, rssMedia, torrentRSS };

    constexpr FeedKind(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;

    // Exact, case-sensitive stored value.
    static std::optional<FeedKind> fromRawValue(const QString &text);
    static QList<FeedKind> allCases();

private:
    Value m_value;
};

size_t qHash(FeedKind value, size_t seed = 0);

} // namespace quilldara
