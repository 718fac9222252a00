#pragma once

#include "support/Clock.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>
#include <vector>

namespace quilldara::test {

// A Clock on virtual time for tests; lives on the main thread.
//
// Sleeps wait until advance() passes their deadline: they complete in deadline order, and time stands
// at each deadline while its sleeper runs, so a sleeper that sleeps again within the span completes
// as well. Posted events are delivered before each deadline is taken, so work that hops through the
// event loop between its sleeps is followed too. A stop request completes its sleep with false from
// the event loop; a sleep of no time completes from the event loop without any advance.
class VirtualClock : public QObject, public Clock
{
    Q_OBJECT
public:
    // 2023-11-14 22:13:20 UTC
    static constexpr Date defaultWallStart { 1700000000.0 - Date::unixOffsetSeconds };

    explicit VirtualClock(Date wallStart = defaultWallStart, QObject *parent = nullptr);

    std::chrono::nanoseconds monotonicNow() const override;
    Date wallNow() const override;
    QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

    void advance(std::chrono::nanoseconds by);
    // Moves to the earliest pending deadline and completes what sleeps until then; false when nothing sleeps.
    bool advanceToNextDeadline();
    // Moves wall time only.
    void setWallNow(Date now);
    int pendingSleeps() const;

    // Runs `task` to its end without wall time: whenever the event loop has nothing ready, time jumps to
    // the next deadline (at most `limit` ahead of now). Work waiting on real events (sockets, processes)
    // is given up to `realTimeLimit` of real time. Returns the task's result or rethrows its exception;
    // throws std::runtime_error when the task cannot finish within the limits.
    template<typename T>
    T run(QCoro::Task<T> task, std::chrono::nanoseconds limit = std::chrono::hours(24),
        std::chrono::milliseconds realTimeLimit = std::chrono::seconds(30))
    {
        driveUntil([&task] { return task.isReady(); }, limit, realTimeLimit);
        return runTask(std::move(task));
    }

    // The non-template part of run().
    void driveUntil(
        const std::function<bool()> &finished, std::chrono::nanoseconds limit, std::chrono::milliseconds realTimeLimit);

private:
    friend class VirtualSleep;

    struct Sleeper
    {
        std::chrono::nanoseconds deadline;
        quint64 id;
        std::coroutine_handle<> handle;
        bool *result;
    };

    quint64 enqueue(std::chrono::nanoseconds duration, std::coroutine_handle<> handle, bool *result);
    void complete(quint64 id, bool result);
    // Delivers posted events until none are left (bounded).
    void settle();
    // Completes the earliest sleep due by `target`, moving time to its deadline; false when none is.
    bool completeNextDueBy(std::chrono::nanoseconds target);
    void moveTo(std::chrono::nanoseconds target);

    std::chrono::nanoseconds m_monotonic { std::chrono::seconds(1000) };
    Date m_wall;
    quint64 m_nextId = 1;
    std::vector<Sleeper> m_sleepers;
};

} // namespace quilldara::test
