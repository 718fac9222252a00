#pragma once

namespace quilldara {

// The readiness of the player's current item.
enum class PlayerItemStatus {
    unknown,
    readyToPlay,
    failed,
};

} // namespace quilldara
