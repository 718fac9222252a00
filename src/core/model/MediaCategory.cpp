/*
 * Maps each content category to its stored text and back, and hashes it.
 */
#include "model/MediaCategory.h"

#include "support/Enumeration.h"

#include <QHashFunctions>

namespace quilldara {

QString MediaCategory::rawValue() const
{
    switch (m_value) {
    case animation:
        return QStringLiteral("Animation");
    case anime:
        return QStringLiteral("Anime");
    case cinema:
        return QStringLiteral("Cinema");
    case shortFilm:
        return QStringLiteral("Short Film");
    case documentary:
        return QStringLiteral("Documentary");
    case audio:
        return QStringLiteral("Audio");
    case directStream:
        return QStringLiteral("Direct Stream");
    }
    // Reached only if m_value holds a number outside the enumerators.
    return QString();
}

// fromRawValue() searches this list, so a new category must be added here as well as to
// rawValue().
QList<MediaCategory> MediaCategory::allCases()
{
    return { animation, anime, cinema, shortFilm, documentary, audio, directStream };
}

std::optional<MediaCategory> MediaCategory::fromRawValue(const QString &text)
{
    return enumeration::withRawValue<MediaCategory>(allCases(), text);
}

size_t qHash(MediaCategory value, size_t seed)
{
    // The :: is needed because this namespace's own qHash overloads hide Qt's overload for int.
    return ::qHash(static_cast<int>(MediaCategory::Value(value)), seed);
}

} // namespace quilldara
