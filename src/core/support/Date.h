#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <compare>

namespace quilldara {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, kept as a double so stored
// dates read back to their full precision (QDateTime keeps only milliseconds).
struct Date
{
    static constexpr double unixOffsetSeconds = 978307200.0;

    double secondsSinceReferenceDate = 0.0;

    static Date fromUnixSeconds(double seconds) { return Date{seconds - unixOffsetSeconds}; }
    static Date fromDateTime(const QDateTime &dateTime)
    {
        return fromUnixSeconds(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
    }
    double unixSeconds() const { return secondsSinceReferenceDate + unixOffsetSeconds; }
    QDateTime toDateTime() const
    {
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixSeconds() * 1000.0), Qt::UTC);
    }

    friend bool operator==(const Date &, const Date &) = default;
    friend auto operator<=>(const Date &, const Date &) = default;
};

inline size_t qHash(const Date &date, size_t seed = 0) noexcept
{
    return ::qHash(date.secondsSinceReferenceDate, seed);
}

} // namespace quilldara
