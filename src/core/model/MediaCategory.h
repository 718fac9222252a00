#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// The content category the discover filters use; the stored value is the display text.
class MediaCategory
{
public:
    enum Value { animation, anime, cinema, shortFilm, documentary, audio, directStream };

    constexpr MediaCategory(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;

    // Exact, case-sensitive stored value.
    static std::optional<MediaCategory> fromRawValue(const QString &text);
    static QList<MediaCategory> allCases();

private:
    Value m_value;
};

size_t qHash(MediaCategory value, size_t seed = 0);

} // namespace quilldara
