#pragma once

namespace quilldara {

// A span of media time in seconds, in the player's own time.
struct PlayerTimeRange
{
    double start = 0;
    double end = 0;

    friend bool operator==(const PlayerTimeRange &, const PlayerTimeRange &) = default;
};

} // namespace quilldara
