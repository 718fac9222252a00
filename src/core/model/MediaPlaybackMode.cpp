/*
 * Maps the playback mode to its stored text and back, and hashes it by enumerator.
 */
#include "model/MediaPlaybackMode.h"

#include "support/Enumeration.h"

#include <QHashFunctions>

namespace quilldara {

QString MediaPlaybackMode::rawValue() const
{
    switch (m_value) {
    case directStream:
        return QStringLiteral("directStream");
    case catalogMetadata:
        return QStringLiteral("catalogMetadata");
    }
    // Reached only when m_value holds no enumerator; with no default label, compilers can warn
    // when a new one lacks its text.
    return QString();
}

std::optional<MediaPlaybackMode> MediaPlaybackMode::fromRawValue(const QString &text)
{
    const std::initializer_list<MediaPlaybackMode> cases{ directStream, catalogMetadata };
    return enumeration::withRawValue<MediaPlaybackMode>(cases, text);
}

size_t qHash(MediaPlaybackMode value, size_t seed)
{
    return ::qHash(static_cast<int>(MediaPlaybackMode::Value(value)), seed);
}

} // namespace quilldara
