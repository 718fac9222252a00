#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// The container or stream kind of an item.
class MediaFormat
{
public:
    enum Value { mp4, mov, hls, mkv, webm, avi, flv, ts, ogv, mp3, flac, aac, torrent, magnet, catalog, unknown };

    constexpr MediaFormat(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString displayBadge() const;
    // Linux: the formats the player opens without the media bridge.
    bool isNativelySupportedByAVPlayer() const;
    // Containers the playback engine routes through the media bridge.
    bool requiresContainerRemux() const;

    // Exact, case-sensitive stored value.
    static std::optional<MediaFormat> fromRawValue(const QString &text);
    static QList<MediaFormat> allCases();

    // The one rule for the format of an address (URL text or file path), optionally with a declared
    // content type. A magnet URI always wins, then the content type, then the path extension.
    static MediaFormat detect(const QString &from, const std::optional<QString> &contentType = std::nullopt);

private:
    Value m_value;
};

size_t qHash(MediaFormat format, size_t seed = 0);

} // namespace quilldara
