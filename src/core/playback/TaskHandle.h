#pragma once

#include <stop_token>

namespace quilldara {

// The cancellable handle of one of the engine's running jobs. Cancelling only marks the job: the job looks at
// its token at its own points and stops there without changing anything.
class TaskHandle
{
public:
    // Cancels the job held so far and returns the token of the one that starts now.
    std::stop_token restart()
    {
        cancel();
        return m_source.get_token();
    }
    // Cancels and clears; a later restart() hands out a fresh token.
    void cancel()
    {
        m_source.request_stop();
        m_source = std::stop_source();
    }
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
};

} // namespace quilldara
