/*
 * Checks SystemClock against real time and the event loop, and VirtualClock, whose time moves when
 * a test advances it or lets run() drive a task. A QCoro task starts running when called and
 * suspends at its first unfinished co_await, so a test starts its sleepers, moves the clock and
 * then looks at what they noted. The vectors and clocks handed to a coroutine by pointer or
 * reference must outlive it.
 */
#include "platform/SystemClock.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>
#include <vector>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

using Nanos = std::chrono::nanoseconds;

// Sleeps once and notes when it woke (on the clock's own time) and how.
QCoro::Task<> sleepAndNote(
    Clock &clock, Nanos duration, std::stop_token stop, std::vector<Nanos> *wokeAt, std::vector<bool> *completed)
{
    const bool whole = co_await clock.sleepFor(duration, std::move(stop));
    // Read straight after waking, so under the virtual clock the note is the sleeper's own
    // deadline and not the end of the whole advance.
    wokeAt->push_back(clock.monotonicNow());
    completed->push_back(whole);
}

// A retry chain: sleeps for each delay in turn, noting each wake.
QCoro::Task<int> sleepChain(Clock &clock, std::vector<Nanos> delays, std::vector<Nanos> *wokeAt)
{
    // The delays are taken by value so that the coroutine frame owns them; a reference to the
    // caller's temporary list would dangle while the chain sleeps.
    int slept = 0;
    for (Nanos delay : delays) {
        if (!co_await clock.sleepFor(delay, {}))
            co_return slept;
        wokeAt->push_back(clock.monotonicNow());
        ++slept;
    }
    co_return slept;
}

TEST(SystemClock, SleepCompletesAfterItsDuration)
{
    SystemClock clock;
    // 1500us catches rounding down to whole milliseconds, which would wake too soon. Zero and
    // negative durations must still count as completed sleeps and give true.
    for (Nanos duration : { Nanos(30ms), Nanos(1500us), Nanos(0), Nanos(-5ms) }) {
        SCOPED_TRACE(duration.count());
        const Nanos before = clock.monotonicNow();
        EXPECT_TRUE(runTask(clock.sleepFor(duration, {})));
        // There is no upper bound, since a busy machine may wake the sleeper late.
        EXPECT_GE(clock.monotonicNow() - before, duration);
    }
}

TEST(SystemClock, StopEndsTheSleepEarlyFromTheEventLoop)
{
    SystemClock clock;
    std::stop_source stop;
    QCoro::Task<bool> sleep = clock.sleepFor(60s, stop.get_token());
    stop.request_stop();
    // The stop alone must not finish the task: the sleeper resumes from the event loop and not
    // inside request_stop(), where the caller may be in the middle of its own work.
    EXPECT_FALSE(sleep.isReady());
    EXPECT_FALSE(runTask(std::move(sleep)));
}

TEST(SystemClock, AlreadyStoppedTokenGivesFalseAtOnce)
{
    SystemClock clock;
    std::stop_source stop;
    stop.request_stop();
    QCoro::Task<bool> sleep = clock.sleepFor(60s, stop.get_token());
    // Unlike a stop during the sleep, this needs no turn of the event loop, because nothing has
    // been suspended yet.
    EXPECT_TRUE(sleep.isReady());
    EXPECT_FALSE(runTask(std::move(sleep)));
}

TEST(SystemClock, WallTimeIsSecondsSince2001)
{
    SystemClock clock;
    // 978307200 is the number of seconds from the Unix epoch to the start of 2001 in UTC.
    const double expected = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
    EXPECT_NEAR(clock.wallNow().secondsSinceReferenceDate, expected, 5.0);
}

TEST(VirtualClock, SleepsCompleteInDeadlineOrderOnAdvance)
{
    VirtualClock clock;
    const Nanos start = clock.monotonicNow();
    const Date wallStart = clock.wallNow();
    std::vector<Nanos> wokeAt;
    std::vector<bool> completed;
    // Started in the order 3, 1, 2, so waking in start order instead of deadline order would show
    // in wokeAt.
    auto third = sleepAndNote(clock, 3s, {}, &wokeAt, &completed);
    auto first = sleepAndNote(clock, 1s, {}, &wokeAt, &completed);
    auto second = sleepAndNote(clock, 2s, {}, &wokeAt, &completed);
    EXPECT_EQ(clock.pendingSleeps(), 3);

    clock.advance(2s);
    EXPECT_EQ(wokeAt, (std::vector<Nanos> { start + 1s, start + 2s }));
    EXPECT_EQ(clock.monotonicNow(), start + 2s);
    EXPECT_DOUBLE_EQ(clock.wallNow().secondsSinceReferenceDate, wallStart.secondsSinceReferenceDate + 2.0);
    EXPECT_EQ(clock.pendingSleeps(), 1);
    EXPECT_FALSE(third.isReady());

    // This stops 1 ms short of the third deadline, at 2.999 s, to show that a sleep does not end
    // early.
    clock.advance(999ms);
    EXPECT_EQ(clock.pendingSleeps(), 1);
    clock.advance(1ms);
    EXPECT_TRUE(third.isReady());
    EXPECT_EQ(wokeAt.back(), start + 3s);
    EXPECT_EQ(completed, (std::vector<bool> { true, true, true }));
}

TEST(VirtualClock, SleepLoopCompletesWithinOneAdvance)
{
    VirtualClock clock;
    const Nanos start = clock.monotonicNow();
    std::vector<Nanos> wokeAt;
    auto chain = sleepChain(clock, { 1s, 2s, 4s, 8s, 16s, 32s }, &wokeAt);

    // The wakes fall at 1, 3, 7, 15 and 31 s, and the sixth is due at 63 s, so 62 s completes
    // five. Each new sleep must count from the deadline that woke the chain; counted from the end
    // of the advance, the second would be due only at 64 s.
    clock.advance(62s);
    EXPECT_EQ(wokeAt.size(), 5u);
    EXPECT_FALSE(chain.isReady());
    clock.advance(1s);
    ASSERT_TRUE(chain.isReady());
    EXPECT_EQ(runTask(std::move(chain)), 6);
    // Time stood at each deadline while its sleeper ran.
    EXPECT_EQ(
        wokeAt, (std::vector<Nanos> { start + 1s, start + 3s, start + 7s, start + 15s, start + 31s, start + 63s }));
}

TEST(VirtualClock, StopGivesFalseFromTheEventLoop)
{
    VirtualClock clock;
    std::stop_source stop;
    std::vector<Nanos> wokeAt;
    std::vector<bool> completed;
    auto stopped = sleepAndNote(clock, 10s, stop.get_token(), &wokeAt, &completed);
    // It has the same deadline but no stop request, which shows that a stop ends only the sleep
    // holding its token.
    auto other = sleepAndNote(clock, 10s, {}, &wokeAt, &completed);

    stop.request_stop();
    EXPECT_TRUE(completed.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(completed, std::vector<bool> { false });
    EXPECT_EQ(clock.pendingSleeps(), 1);

    clock.advance(10s);
    EXPECT_EQ(completed, (std::vector<bool> { false, true }));

    std::stop_source already;
    already.request_stop();
    EXPECT_FALSE(runTask(clock.sleepFor(1s, already.get_token())));
    EXPECT_EQ(clock.pendingSleeps(), 0);
}

TEST(VirtualClock, ZeroSleepCompletesWithoutAdvance)
{
    VirtualClock clock;
    const Nanos start = clock.monotonicNow();
    EXPECT_TRUE(runTask(clock.sleepFor(0s, {})));
    // A negative sleep completes as a zero one does and must not move the clock back.
    EXPECT_TRUE(runTask(clock.sleepFor(-1s, {})));
    EXPECT_EQ(clock.monotonicNow(), start);
}

// A chain that also waits on the real event loop between its sleeps.
QCoro::Task<int> retryWithLoopHops(Clock &clock)
{
    const std::vector<Nanos> delays = { 1s, 3s, 6s, 12s, 24s };
    int attempts = 0;
    for (Nanos delay : delays) {
        // While the chain waits for this zero timer it has no sleep pending on the clock, so
        // advancing alone would never finish it; run() has to turn the event loop as well.
        QTimer hop;
        hop.setSingleShot(true);
        hop.start(0);
        co_await hop;
        ++attempts;
        co_await clock.sleepFor(delay, {});
    }
    co_return attempts;
}

TEST(VirtualClock, RunDrivesARetryChainWithoutWallTime)
{
    VirtualClock clock;
    const Nanos start = clock.monotonicNow();
    EXPECT_EQ(clock.run(retryWithLoopHops(clock)), 5);
    // The delays add up to 1 + 3 + 6 + 12 + 24 = 46 s of virtual time.
    EXPECT_EQ(clock.monotonicNow(), start + 46s);
}

TEST(VirtualClock, RunStopsAtItsLimitAndPassesFailuresOn)
{
    VirtualClock clock;
    std::vector<Nanos> wokeAt;
    // The first wake at 10 s is within the 15 s limit; the second would come at 20 s, so run()
    // throws after one note.
    EXPECT_THROW(clock.run(sleepChain(clock, { 10s, 10s }, &wokeAt), 15s), std::runtime_error);
    EXPECT_EQ(wokeAt.size(), 1u);
    // The abandoned chain still sleeps; let it finish so nothing is left suspended.
    clock.advance(10s);
    EXPECT_EQ(wokeAt.size(), 2u);

    VirtualClock other;
    // The lambda captures nothing and takes the clock as a parameter, because captures live in the
    // lambda object and not in the coroutine frame.
    const auto failing = [](Clock &c) -> QCoro::Task<int> {
        co_await c.sleepFor(5s, {});
        throw std::logic_error("gave up");
    };
    // logic_error is no runtime_error, so this cannot be confused with the exception for reaching
    // the limit.
    EXPECT_THROW(other.run(failing(other)), std::logic_error);
}

TEST(VirtualClock, WallTimeCanBeSet)
{
    VirtualClock clock;
    clock.setWallNow(Date { 1000.0 });
    const Nanos start = clock.monotonicNow();
    clock.advance(1500ms);
    // Wall time carries on from the value set, 1000 + 1.5 s, in step with the monotonic time.
    EXPECT_DOUBLE_EQ(clock.wallNow().secondsSinceReferenceDate, 1001.5);
    EXPECT_EQ(clock.monotonicNow(), start + 1500ms);
}

} // namespace
