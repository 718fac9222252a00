#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// Where an audio track comes from; the text is what the audio menu shows.
class AudioTrackSourceKind
{
public:
    enum Value {
        avFoundation,   // a track the media player exposes itself
        embeddedBridge, // an audio stream of a container the media bridge remuxes
    };

    constexpr AudioTrackSourceKind(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;

    // Exact, case-sensitive stored value.
    static std::optional<AudioTrackSourceKind> fromRawValue(const QString &text);
    static QList<AudioTrackSourceKind> allCases();

private:
    Value m_value;
};

size_t qHash(AudioTrackSourceKind value, size_t seed = 0);

// One selectable audio track of the playing stream. Identified by `id`; equality covers every field.
struct AudioTrackInfo
{
    QString id; // unique within the stream's list; its producer prefixes it by origin
    int streamIndex = 0; // as the producer numbers it; for bridged audio, among the container's audio streams
    QString languageCode; // may be empty, or "und" when the producer has none
    QString displayName;
    std::optional<QString> codec;
    int channels = 0;
    QString channelLayout; // as formatChannelLayout gives it
    AudioTrackSourceKind source = AudioTrackSourceKind::avFoundation;
    bool isDefault = false; // the track its source marks as the default

    // The compact badge of the player's top bar: the language, else "A<n>" or the layout.
    QString shortBadge() const;
    // The track's line in the audio menu and in track-switch notices.
    QString menuLabel() const;

    // A prober's layout text (if any) and channel count to one of the layout names the menus show.
    static QString formatChannelLayout(const std::optional<QString> &rawLayout, int channels);

    bool operator==(const AudioTrackInfo &) const = default;
};

size_t qHash(const AudioTrackInfo &track, size_t seed = 0);

} // namespace quilldara
