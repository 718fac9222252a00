#pragma once

#include <QString>

namespace quilldara {

// A passing on-screen notice of the player.
struct PlayerHUDFeedback
{
    QString icon; // a symbol name, mapped to an icon by the app
    QString message;

    bool operator==(const PlayerHUDFeedback &) const = default;
};

} // namespace quilldara
