#pragma once

#include "support/Date.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <stop_token>

namespace quilldara {

// Every "now" and every sleep goes through a Clock, so tests run on virtual time.
class Clock
{
public:
    virtual ~Clock() = default;

    // Monotonic time since an arbitrary start; only differences mean anything.
    virtual std::chrono::nanoseconds monotonicNow() const = 0;
    // Wall-clock time.
    virtual Date wallNow() const = 0;
    // Sleeps for `duration` unless `stop` is requested first. True when the whole duration passed.
    // The waiting coroutine resumes from the event loop, never inside request_stop().
    virtual QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

} // namespace quilldara
