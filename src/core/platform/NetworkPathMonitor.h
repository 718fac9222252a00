#pragma once

#include "model/NetworkQuality.h"

#include <functional>

namespace quilldara {

// The state of the network path, as a stream of updates.
class NetworkPathMonitor
{
public:
    using Handler = std::function<void(NetworkQuality)>;

    virtual ~NetworkPathMonitor() = default;

    // Starts watching (again, after a stop). The handler hears the current quality once, soon after start
    // (never from inside start), and then every path update, also when the quality stays the same.
    // Updates arrive on the monitor's thread. A second start replaces the handler.
    virtual void start(Handler onUpdate) = 0;
    // Stops watching; the handler is not called after this returns.
    virtual void stop() = 0;
    // The quality now; online while nothing is known.
    virtual NetworkQuality current() const = 0;
};

} // namespace quilldara
