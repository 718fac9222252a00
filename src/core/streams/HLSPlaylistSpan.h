#pragma once

#include <QString>

namespace quilldara {

// How much of a bridged session the transcoder has produced, read from its playlist: mpv's own seekable
// ranges describe only its cache.
struct HLSPlaylistSpan
{
    double seconds = 0.0; // the sum of the listed segments' durations
    bool isComplete = false; // "#EXT-X-ENDLIST" is written: nothing more will come

    // Malformed or missing durations count as nothing.
    static HLSPlaylistSpan read(const QString &playlistText);
};

} // namespace quilldara
