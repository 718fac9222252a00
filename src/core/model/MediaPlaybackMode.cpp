#include "model/MediaPlaybackMode.h"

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
    return QString();
}

std::optional<MediaPlaybackMode> MediaPlaybackMode::fromRawValue(const QString &text)
{
    for (const MediaPlaybackMode value : { directStream, catalogMetadata }) {
        if (value.rawValue() == text)
            return value;
    }
    return std::nullopt;
}

size_t qHash(MediaPlaybackMode value, size_t seed)
{
    return ::qHash(static_cast<int>(MediaPlaybackMode::Value(value)), seed);
}

} // namespace quilldara
