/*
 * Maps a probed audio stream onto the track type the audio menu uses, field by field.
 */
#include "streams/EmbeddedAudioStream.h"

namespace quilldara {

AudioTrackInfo EmbeddedAudioStream::toAudioTrackInfo() const
{
    AudioTrackInfo track;
    track.id = QStringLiteral("bridge-audio-%1-%2").arg(relativeAudioIndex).arg(id);
    // The position among audio streams, not the container index, which survives only inside the
    // id.
    track.streamIndex = relativeAudioIndex;
    track.languageCode = languageCode;
    track.displayName = title;
    track.codec = codec;
    track.channels = channels;
    track.channelLayout = channelLayout;
    track.source = AudioTrackSourceKind::embeddedBridge;
    track.isDefault = isDefault;
    return track;
}

} // namespace quilldara
