#pragma once

#include "platform/NetworkPathMonitor.h"

#include <utility>

namespace quilldara::test {

// A network path the test drives: deliver() reports a path update as a real monitor would.
class FakeNetworkPathMonitor : public NetworkPathMonitor
{
public:
    void start(Handler onUpdate) override
    {
        ++startCount;
        m_onUpdate = std::move(onUpdate);
    }
    void stop() override
    {
        ++stopCount;
        m_onUpdate = nullptr;
    }
    NetworkQuality current() const override { return quality; }

    // Sets the quality and, while started, hands it to the handler at once.
    void deliver(NetworkQuality next)
    {
        quality = next;
        if (const Handler handler = m_onUpdate)
            handler(next);
    }
    bool isStarted() const { return bool(m_onUpdate); }

    NetworkQuality quality = NetworkQuality::online;
    int startCount = 0;
    int stopCount = 0;

private:
    Handler m_onUpdate;
};

} // namespace quilldara::test
