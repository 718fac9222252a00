#pragma once

#include "model/MemoryTelemetry.h"

#include <functional>

namespace quilldara {

// The operating system's word on memory pressure, as a stream of level changes.
class MemoryPressureSource
{
public:
    using Handler = std::function<void(MemoryPressureLevel)>;

    virtual ~MemoryPressureSource() = default;

    // Starts watching (again, after a stop). The handler hears each change of level on the source's
    // thread; the level before the first reading counts as normal. A second start replaces the handler.
    virtual void start(Handler onChange) = 0;
    // Stops watching; the handler is not called after this returns.
    virtual void stop() = 0;
};

} // namespace quilldara
