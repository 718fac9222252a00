#pragma once

namespace quilldara {

// What the player is doing with its current item.
enum class TimeControlStatus {
    paused,
    waitingToPlayAtSpecifiedRate,
    playing,
};

} // namespace quilldara
