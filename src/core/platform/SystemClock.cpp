#include "platform/SystemClock.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace quilldara {

namespace {

// One pending sleep: finished by its timer or by a stop request, whichever comes first.
class PendingSleep : public QObject
{
public:
    PendingSleep(QObject *resumeContext, std::coroutine_handle<> handle, bool *result)
        : m_resumeContext(resumeContext)
        , m_handle(handle)
        , m_result(result)
    {
    }

    void start(std::chrono::nanoseconds duration, std::stop_token stop)
    {
        // Rounded up so the sleep never ends early; a negative duration sleeps for none.
        m_remainingMs = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(duration).count());
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_remainingMs > 0)
                armNextStretch();
            else
                finish(true);
        });
        armNextStretch();
        // A stop may come from inside another coroutine; hop through the event loop.
        m_stopCallback.emplace(std::move(stop), [this] {
            QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection);
        });
    }

private:
    // QTimer takes an int of milliseconds; longer sleeps run as several stretches.
    void armNextStretch()
    {
        const auto stretch = std::min<long long>(m_remainingMs, std::numeric_limits<int>::max());
        m_remainingMs -= stretch;
        m_timer.start(static_cast<int>(stretch));
    }

    void finish(bool completed)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        *m_result = completed;
        // Resume from a context that outlives this object: the coroutine deletes it on resumption.
        // Once the clock is gone there is nothing to resume from; the sleeper stays suspended.
        if (m_resumeContext)
            QMetaObject::invokeMethod(m_resumeContext, [h = m_handle] { h.resume(); }, Qt::QueuedConnection);
    }

    QPointer<QObject> m_resumeContext;
    std::coroutine_handle<> m_handle;
    bool *m_result;
    bool m_finished = false;
    long long m_remainingMs = 0;
    QTimer m_timer;
    std::optional<std::stop_callback<std::function<void()>>> m_stopCallback;
};

class SleepAwaiter
{
public:
    SleepAwaiter(QObject *context, std::chrono::nanoseconds duration, std::stop_token stop)
        : m_context(context)
        , m_duration(duration)
        , m_stop(std::move(stop))
    {
    }

    bool await_ready()
    {
        if (m_stop.stop_requested()) {
            m_result = false;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_pending = std::make_unique<PendingSleep>(m_context, handle, &m_result);
        m_pending->start(m_duration, m_stop);
    }
    bool await_resume() const { return m_result; }

private:
    QObject *m_context;
    std::chrono::nanoseconds m_duration;
    std::stop_token m_stop;
    bool m_result = true;
    std::unique_ptr<PendingSleep> m_pending;
};

} // namespace

SystemClock::SystemClock(QObject *parent)
    : QObject(parent)
{
    m_started.start();
}

std::chrono::nanoseconds SystemClock::monotonicNow() const
{
    return std::chrono::nanoseconds(m_started.nsecsElapsed());
}

Date SystemClock::wallNow() const
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixSeconds(std::chrono::duration<double>(now).count());
}

QCoro::Task<bool> SystemClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop)
{
    co_return co_await SleepAwaiter(this, duration, std::move(stop));
}

} // namespace quilldara
