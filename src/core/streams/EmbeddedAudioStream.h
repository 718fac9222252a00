#pragma once

#include "model/AudioTrackInfo.h"

#include <QString>

namespace quilldara {

// One audio stream of a probed container. Identified by `id`; equality covers every field.
struct EmbeddedAudioStream
{
    int id = 0; // the stream's index in the container
    int relativeAudioIndex = 0; // its position among the container's audio streams, from 0
    QString languageCode; // "und" when the container names none
    QString title;
    QString codec; // lower-cased
    int channels = 2;
    QString channelLayout; // already normalised (AudioTrackInfo::formatChannelLayout)
    bool isDefault = false;

    // The track the audio menu lists for it: id "bridge-audio-<relativeAudioIndex>-<id>".
    AudioTrackInfo toAudioTrackInfo() const;

    bool operator==(const EmbeddedAudioStream &) const = default;
};

} // namespace quilldara
