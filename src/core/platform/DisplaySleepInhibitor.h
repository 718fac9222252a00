#pragma once

#include <QString>

namespace quilldara {

// Keeps the display from going to sleep while held. Both calls are idempotent: a second inhibit while held
// and a release while not held do nothing. Never fails: where the system cannot be asked, nothing happens.
class DisplaySleepInhibitor
{
public:
    virtual ~DisplaySleepInhibitor() = default;

    virtual void inhibit(const QString &reason) = 0;
    virtual void release() = 0;
    // Whether an inhibit is held (asked for and not released), whatever the system made of it.
    virtual bool isInhibited() const = 0;
};

} // namespace quilldara
