/*
 * Lets coroutines sleep on a time that moves only when told to. sleepFor() awaits a VirtualSleep,
 * which puts the coroutine's handle and deadline into m_sleepers; advancing finds the earliest
 * deadline, moves both clocks there and resumes that coroutine through complete(). Stops and
 * zero-length sleeps reach complete() through the event loop instead. Between wake-ups, settle()
 * delivers pending events so that resumed work can queue its next sleep before time moves on.
 */
#include "support/VirtualClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quilldara::test {

class VirtualSleep
{
public:
    VirtualSleep(VirtualClock *clock, std::chrono::nanoseconds duration, std::stop_token stop)
        : m_clock(clock)
        , m_duration(duration)
        , m_stop(std::move(stop))
    {
    }

    bool await_ready()
    {
        // A stop requested beforehand gives false without suspending or entering m_sleepers.
        if (m_stop.stop_requested()) {
            m_result = false;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Must come before the stop callback is made: the callback needs the id, and it runs at
        // once if a stop has arrived since await_ready().
        const quint64 id = m_clock->enqueue(m_duration, handle, &m_result);
        // A stop may come from another thread or from inside a coroutine: complete from the loop.
        m_stopCallback = std::make_unique<StopCallback>(m_stop, [clock = QPointer<VirtualClock>(m_clock), id] {
            QMetaObject::invokeMethod(
                clock, [clock, id] { clock->complete(id, false); }, Qt::QueuedConnection);
        });
    }
    bool await_resume() const { return m_result; }

private:
    VirtualClock *m_clock;
    std::chrono::nanoseconds m_duration;
    std::stop_token m_stop;
    bool m_result = true;
    using StopCallback = std::stop_callback<std::function<void()>>;
    // Held by pointer: QCoro moves the awaiter, and a stop callback cannot move.
    std::unique_ptr<StopCallback> m_stopCallback;
};

VirtualClock::VirtualClock(Date wallStart, QObject *parent)
    : QObject(parent)
    , m_wall(wallStart)
{
}

std::chrono::nanoseconds VirtualClock::monotonicNow() const
{
    return m_monotonic;
}

Date VirtualClock::wallNow() const
{
    return m_wall;
}

QCoro::Task<bool> VirtualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop)
{
    co_return co_await VirtualSleep(this, duration, std::move(stop));
}

void VirtualClock::advance(std::chrono::nanoseconds by)
{
    const auto target = m_monotonic + std::max(by, std::chrono::nanoseconds::zero());
    // The target is fixed first, since each round moves m_monotonic. From 1000 s, advancing 10 s
    // past a coroutine that keeps sleeping 3 s wakes it at 1003, 1006 and 1009; moveTo() then
    // covers the last second.
    while (completeNextDueBy(target)) { }
    moveTo(target);
}

bool VirtualClock::advanceToNextDeadline()
{
    settle();
    if (m_sleepers.empty())
        return false;
    const auto earliest = std::min_element(
        m_sleepers.begin(), m_sleepers.end(), [](const auto &a, const auto &b) { return a.deadline < b.deadline; });
    // The distance is computed before the call, because advance() changes m_sleepers and may
    // invalidate the iterator.
    advance(earliest->deadline - m_monotonic);
    return true;
}

void VirtualClock::setWallNow(Date now)
{
    // Deadlines count on m_monotonic, so no sleep wakes or shifts.
    m_wall = now;
}

int VirtualClock::pendingSleeps() const
{
    return static_cast<int>(m_sleepers.size());
}

void VirtualClock::driveUntil(
    const std::function<bool()> &finished, std::chrono::nanoseconds limit, std::chrono::milliseconds realTimeLimit)
{
    // Both limits count from entry, not from the last wake-up. Starting at 1000 s with 24 hours, a
    // deadline of exactly 87400 s is still allowed.
    const auto end = m_monotonic + limit;
    QElapsedTimer realTime;
    realTime.start();
    while (true) {
        settle();
        if (finished())
            return;
        if (!m_sleepers.empty()) {
            const auto earliest = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                [](const auto &a, const auto &b) { return a.deadline < b.deadline; });
            if (earliest->deadline > end)
                throw std::runtime_error("VirtualClock: the task still sleeps past the virtual time limit");
            advance(earliest->deadline - m_monotonic);
            continue;
        }
        if (realTime.elapsed() > realTimeLimit.count())
            throw std::runtime_error("VirtualClock: the task did not finish within the real time limit");
        // Nothing sleeps: the task waits on something real. Let the loop wait for it a little.
        QEventLoop loop;
        // Ends the wait after 10 ms even if nothing happens, so that finished() and the real time
        // limit are checked again.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

quint64 VirtualClock::enqueue(std::chrono::nanoseconds duration, std::coroutine_handle<> handle, bool *result)
{
    const quint64 id = m_nextId++;
    // A negative duration counts as zero.
    const auto length = std::max(duration, std::chrono::nanoseconds::zero());
    m_sleepers.push_back({ m_monotonic + length, id, handle, result });
    if (length == std::chrono::nanoseconds::zero()) {
        // Queued, so the coroutine is not resumed from inside its own await_suspend().
        QMetaObject::invokeMethod(
            this, [this, id] { complete(id, true); }, Qt::QueuedConnection);
    }
    return id;
}

void VirtualClock::complete(quint64 id, bool result)
{
    const auto found
        = std::find_if(m_sleepers.begin(), m_sleepers.end(), [id](const Sleeper &sleeper) { return sleeper.id == id; });
    // Expiry and a stop can both aim at the same sleep; the first removes it, and the later call
    // ends here.
    if (found == m_sleepers.end())
        return;
    // Copied and erased before resuming, because the coroutine may sleep again at once and so
    // change m_sleepers.
    const Sleeper sleeper = *found;
    m_sleepers.erase(found);
    *sleeper.result = result;
    sleeper.handle.resume();
}

void VirtualClock::settle()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Ends at the first round in which the dispatcher handles nothing. The cap keeps events that
    // post new ones without end from hanging the clock.
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            return;
    }
}

bool VirtualClock::completeNextDueBy(std::chrono::nanoseconds target)
{
    settle();
    // The earliest deadline first; among equal deadlines, the one that went to sleep first.
    const auto earliest = std::min_element(m_sleepers.begin(), m_sleepers.end(), [](const auto &a, const auto &b) {
        return a.deadline < b.deadline || (a.deadline == b.deadline && a.id < b.id);
    });
    if (earliest == m_sleepers.end() || earliest->deadline > target)
        return false;
    // Time moves before the coroutine resumes, so it reads its own deadline as the current time.
    moveTo(std::max(earliest->deadline, m_monotonic));
    complete(earliest->id, true);
    return true;
}

void VirtualClock::moveTo(std::chrono::nanoseconds target)
{
    if (target <= m_monotonic)
        return;
    // Wall time moves by the same step, in fractional seconds (1500 ms adds 1.5), so an offset
    // made by setWallNow() is kept.
    const std::chrono::duration<double> step = target - m_monotonic;
    m_monotonic = target;
    m_wall.secondsSinceReferenceDate += step.count();
}

} // namespace quilldara::test
