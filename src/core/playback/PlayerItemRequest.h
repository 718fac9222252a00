#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quilldara {

// What the player is to load, with the options that belong to this item alone.
struct PlayerItemRequest
{
    QUrl url;
    // Seconds read ahead of the play position; none = the player's default.
    std::optional<double> preferredForwardBufferDuration;
    // Wait for a filled buffer before the first frame (and after a stall) rather than start at once.
    bool automaticallyWaitsToMinimizeStalling = true;
    // The URL is a playlist that grows while it plays (the bridge's loopback HLS): open it from its first
    // segment instead of as a live stream.
    bool growingPlaylist = false;
    // The growing playlist's file on disk: what it lists is the span the player can seek in.
    std::optional<QString> producedPlaylistFile;
};

} // namespace quilldara
