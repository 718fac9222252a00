/*
 * Checks what the engine does in the background: sampling memory and cache use, carrying out cache
 * commands, reacting to memory pressure and following the network state. Time comes from the
 * harness clock, which moves only when a test advances it, so a ten-second period passes without
 * real waiting. A test usually starts the engine, lets the first sample finish, attaches its
 * spies, then changes one input and pumps the event loop until the effect is visible. The memory
 * guard, path monitor and player belong to the harness, so they can still be examined after the
 * engine is gone.
 */
#include "support/EngineHarness.h"
#include "support/EngineRecorders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// The values and names given in MB in these tests are multiples of this, so 256 MB means 268435456
// bytes.
constexpr quint64 mib = 1048576;

// The loop has taken its sample and sleeps again (nothing else sleeps in these tests).
void awaitSample(EngineHarness &h)
{
    // The wait needs exactly one sleeper, so a second timer on this clock would make it fail.
    // After the clock is advanced, the loop has to wake, take its sample and go back to sleep
    // before the condition holds again.
    ASSERT_TRUE(EngineHarness::pumpUntil([&] { return h.clock.pendingSleeps() == 1; }));
}

// A file of `bytes` bytes (sparse: its size is what counts).
void writeSized(const QString &path, qint64 bytes)
{
    // Truncating first means an existing file gets exactly the new size and keeps none of its old
    // content.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_TRUE(file.resize(bytes));
}

// The fake player records its calls as text with the argument included, such as "forwardBuffer 5".
// Filtering by prefix keeps the values and their order while ignoring other calls.
QStringList forwardBufferCalls(const FakePlayer &player)
{
    QStringList calls;
    for (const QString &call : player.calls) {
        if (call.startsWith(QStringLiteral("forwardBuffer")))
            calls.append(call);
    }
    return calls;
}

// ---- the telemetry loop

TEST(PlaybackEngineTelemetryTests, theLoopPublishesOnlyChangesThatMatter)
{
    struct Case
    {
        QString description;
        std::function<void(EngineHarness &)> change;
        bool publishes;
    };
    // The cases sit on both sides of each threshold: resident memory has to move by 2 MB in either
    // direction, cache size by 1 MB. Budget and pressure have no such margin, so going from 256 to
    // 257 is enough.
    const QList<Case> cases {
        { QStringLiteral("nothing"), [](EngineHarness &) {}, false },
        { QStringLiteral("resident +1.5 MB"), [](EngineHarness &h) { h.residentBytes += 3 * mib / 2; }, false },
        { QStringLiteral("resident +2 MB"), [](EngineHarness &h) { h.residentBytes += 2 * mib; }, true },
        { QStringLiteral("resident -2 MB"), [](EngineHarness &h) { h.residentBytes -= 2 * mib; }, true },
        { QStringLiteral("cache +0.5 MB"),
            [](EngineHarness &h) { writeSized(QDir(h.cacheDir.path()).filePath(QStringLiteral("a.ts")), mib / 2); },
            false },
        { QStringLiteral("cache +1 MB"),
            [](EngineHarness &h) { writeSized(QDir(h.cacheDir.path()).filePath(QStringLiteral("a.ts")), mib); }, true },
        { QStringLiteral("budget"),
            [](EngineHarness &h) {
                QCoro::Task<> updating = h.memoryGuard->updateBudget(257);
                runTask(std::move(updating));
            },
            true },
        { QStringLiteral("pressure"),
            [](EngineHarness &h) {
                QCoro::Task<> handling = h.memoryGuard->handlePressure(MemoryPressureLevel::warning);
                runTask(std::move(handling));
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        EngineHarness h;
        PlaybackEngine &e = h.start();
        // The first sample is taken at once.
        awaitSample(h);
        // These are the starting values that the changes are measured against: 100 MB resident, an
        // empty cache, a budget of 256 MB and normal pressure.
        EXPECT_EQ(e.memoryTelemetry(), (MemoryTelemetry { 100, 0, 256, MemoryPressureLevel::normal }));

        QSignalSpy published(&e, &PlaybackEngine::memoryTelemetryChanged);
        c.change(h);
        EngineHarness::settle();
        // Signals caused by the change itself are dropped here, so the count below covers only
        // what the loop publishes on its next round.
        published.clear();
        h.clock.advance(10s);
        awaitSample(h);

        EXPECT_EQ(published.count(), c.publishes ? 1 : 0);
        if (c.publishes) {
            // The expected values are computed from the harness and the guard, so one check serves
            // all the cases. For resident +2 MB it comes to 102.
            EXPECT_DOUBLE_EQ(e.memoryTelemetry().residentMB, double(h.residentBytes) / double(mib));
            EXPECT_DOUBLE_EQ(e.memoryTelemetry().cacheBudgetMB, double(h.memoryGuard->budgetBytes()) / double(mib));
            EXPECT_EQ(e.memoryTelemetry().pressureLevel, h.memoryGuard->pressureLevel());
        }
    }
}

TEST(PlaybackEngineTelemetryTests, theLoopSamplesEveryTenSeconds)
{
    EngineHarness h;
    PlaybackEngine &e = h.start();
    awaitSample(h);
    h.residentBytes += 5 * mib;
    h.clock.advance(9s);
    // The loop is still asleep after 9 seconds, so awaitSample() would return at once and prove
    // nothing. Settling gives an early sample the chance to appear.
    EngineHarness::settle();
    EXPECT_DOUBLE_EQ(e.memoryTelemetry().residentMB, 100);
    h.clock.advance(1s);
    awaitSample(h);
    // The rise of 5 MB is above the publishing threshold, so the value would have shown at 9
    // seconds had a sample been taken then.
    EXPECT_DOUBLE_EQ(e.memoryTelemetry().residentMB, 105);
}

// ---- cache commands

TEST(PlaybackEngineTelemetryTests, aNewBudgetIsBoundedEnforcedAndShownAtOnce)
{
    struct Case
    {
        double megabytes;
        quint64 expectedBytes;
        double expectedCacheMB; // a 40 MiB file sits in the cache
    };
    // Budgets are held between 32 and 2048 MB: 10 becomes 33554432 bytes and 5000 becomes
    // 2147483648. Fractions are kept down to whole bytes, so 39.9 gives 41838182. The cached file
    // has 41943040 bytes, which just fits a budget of 40 but not 39.9, so there it is removed.
    const QList<Case> cases {
        { 10, 33554432, 0 },
        { 5000, 2147483648, 40 },
        { 300.5, 315097088, 40 },
        { 40, 41943040, 40 },
        { 39.9, 41838182, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.megabytes << " MB");
        EngineHarness h;
        writeSized(QDir(h.cacheDir.path()).filePath(QStringLiteral("old.ts")), 40 * mib);
        PlaybackEngine &e = h.start();
        awaitSample(h);
        // The clock is never advanced in this test. Finding it unchanged later shows that the new
        // values were published by the command and not by the next round of the loop.
        const auto now = h.clock.monotonicNow();
        // The spy is attached after the first sample, so the one signal awaited belongs to the
        // budget change.
        QSignalSpy published(&e, &PlaybackEngine::memoryTelemetryChanged);

        e.updateCacheBudget(c.megabytes);
        ASSERT_TRUE(EngineHarness::pumpUntil([&] { return published.count() == 1; }));

        EXPECT_EQ(h.clock.monotonicNow(), now);
        EXPECT_EQ(h.memoryGuard->budgetBytes(), c.expectedBytes);
        EXPECT_DOUBLE_EQ(e.memoryTelemetry().cacheBudgetMB, double(c.expectedBytes) / double(mib));
        EXPECT_DOUBLE_EQ(e.memoryTelemetry().cacheDiskMB, c.expectedCacheMB);
        EXPECT_EQ(e.memoryTelemetry().pressureLevel, MemoryPressureLevel::normal);
    }
}

TEST(PlaybackEngineTelemetryTests, aPurgeEmptiesTheCacheAndCountsWhatWent)
{
    EngineHarness h;
    const QDir cache(h.cacheDir.path());
    // The hidden file and the one in the subdirectory show that measuring and purging do not cover
    // the same files.
    for (const char *name : { "a.ts", "b.ts", ".hidden" })
        writeSized(cache.filePath(QString::fromLatin1(name)), qint64(mib));
    ASSERT_TRUE(cache.mkpath(QStringLiteral("hls-1234ABCD")));
    writeSized(cache.filePath(QStringLiteral("hls-1234ABCD/seg_0000.ts")), qint64(mib));
    PlaybackEngine &e = h.start();
    awaitSample(h);
    // Only a.ts and b.ts count towards the size, while the purge below removes and reports all
    // four files.
    EXPECT_DOUBLE_EQ(e.memoryTelemetry().cacheDiskMB, 2);

    e.purgeCacheNow();
    ASSERT_TRUE(EngineHarness::pumpUntil(
        [&] { return logCountExactly(e, QStringLiteral("Purged 4 cached stream file(s).")) == 1; }));
    // Hidden entries and directories are listed too, so the emptied subdirectory must be gone as
    // well.
    EXPECT_TRUE(cache.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_DOUBLE_EQ(e.memoryTelemetry().cacheDiskMB, 0);

    // A purge of an empty cache is still reported, with a count of 0.
    e.purgeCacheNow();
    ASSERT_TRUE(EngineHarness::pumpUntil(
        [&] { return logCountExactly(e, QStringLiteral("Purged 0 cached stream file(s).")) == 1; }));
}

// ---- memory pressure

TEST(PlaybackEngineTelemetryTests, pressureCapsTheForwardBufferAndIsLogged)
{
    struct Case
    {
        QString description;
        double budgetMB;
        bool withItem;
        QList<MemoryPressureLevel> levels;
        QStringList expectedLogs; // in order
        QStringList expectedCalls;
    };
    // Under warning the cap is 5 seconds and under critical 2. Back at normal it depends on the
    // budget: 12 seconds for 256 MB and 18 for 512. Without an item the cap is logged but the
    // player is not called.
    const QList<Case> cases {
        { QStringLiteral("warning, then normal"), 256, true,
            { MemoryPressureLevel::warning, MemoryPressureLevel::normal },
            { QStringLiteral("MemoryGuard pressure: Trimming Cache (buffer capped to 5s)"),
                QStringLiteral("MemoryGuard pressure: Nominal (buffer capped to 12s)") },
            { QStringLiteral("forwardBuffer 5"), QStringLiteral("forwardBuffer 12") } },
        { QStringLiteral("critical"), 256, true, { MemoryPressureLevel::critical },
            { QStringLiteral("MemoryGuard pressure: Emergency Purge (buffer capped to 2s)") },
            { QStringLiteral("forwardBuffer 2") } },
        { QStringLiteral("normal with a large budget"), 512, true, { MemoryPressureLevel::normal },
            { QStringLiteral("MemoryGuard pressure: Nominal (buffer capped to 18s)") },
            { QStringLiteral("forwardBuffer 18") } },
        { QStringLiteral("no item"), 256, false, { MemoryPressureLevel::warning },
            { QStringLiteral("MemoryGuard pressure: Trimming Cache (buffer capped to 5s)") }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        EngineHarness h;
        h.cacheBudgetMB = c.budgetMB;
        PlaybackEngine &e = h.start();
        QTemporaryDir dir;
        if (c.withItem) {
            e.play(EngineHarness::item(QUrl::fromLocalFile(dir.filePath(QStringLiteral("clip.mp4")))), 0, false);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return h.player.hasCurrentItem(); }));
        }
        // The engine registers this handler when it starts. Calling an empty std::function would
        // throw, so it is checked first.
        ASSERT_TRUE(h.pressureHandler);

        QStringList logs;
        for (const MemoryPressureLevel level : c.levels) {
            // The levels are sent one at a time, each waiting for its log line, so that the order
            // of the lines can be compared with the order of the levels.
            const qsizetype before = e.statusLog().size();
            h.pressureHandler(level);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.statusLog().size() > before; }));
            // The newest line stands first in the log. Everything up to the first "] " is cut off,
            // which leaves the message without its varying prefix.
            logs.append(e.statusLog().first().section(QStringLiteral("] "), 1));
        }
        EXPECT_EQ(logs, c.expectedLogs);
        // All such calls are compared, so starting the item must not set a forward buffer by
        // itself.
        EXPECT_EQ(forwardBufferCalls(h.player), c.expectedCalls);
    }
}

// ---- network path

TEST(PlaybackEngineTelemetryTests, aRestoredNetworkIsAnnouncedOnlyWhileANetworkFailureShows)
{
    enum class Setup { networkFailure, otherFailure, playing };
    struct Case
    {
        QString description;
        Setup setup;
        QList<NetworkQuality> updates;
        int expectedRestoredLines;
    };
    // One line is due each time the state turns from offline to online or constrained while the
    // failure shows. A second "online" in a row adds nothing, whereas losing and regaining the
    // network adds another line, which gives 2.
    const QList<Case> cases {
        { QStringLiteral("offline failure, back online twice"), Setup::networkFailure,
            { NetworkQuality::online, NetworkQuality::online }, 1 },
        { QStringLiteral("offline failure, constrained"), Setup::networkFailure, { NetworkQuality::constrained }, 1 },
        { QStringLiteral("offline failure, still offline, then online"), Setup::networkFailure,
            { NetworkQuality::offline, NetworkQuality::online }, 1 },
        { QStringLiteral("offline failure, lost and found again"), Setup::networkFailure,
            { NetworkQuality::online, NetworkQuality::offline, NetworkQuality::constrained }, 2 },
        { QStringLiteral("a failure that is not the network's"), Setup::otherFailure,
            { NetworkQuality::offline, NetworkQuality::online }, 0 },
        { QStringLiteral("playing"), Setup::playing, { NetworkQuality::offline, NetworkQuality::online }, 0 },
    };
    const QString restored = QStringLiteral("Network restored — ready to resume.");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        EngineHarness h;
        PlaybackEngine &e = h.start();
        QTemporaryDir dir;
        switch (c.setup) {
        case Setup::networkFailure:
            // The monitor reports offline before play() is called, and the test waits for the
            // engine to take that in, so that the failure is classed as one of the network.
            h.pathMonitor.deliver(NetworkQuality::offline);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.networkQuality() == NetworkQuality::offline; }));
            e.play(EngineHarness::item(QUrl(QStringLiteral("http://samples.invalid/clip.mp4"))), 0, false);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.phase().kind() == PlaybackPhase::Kind::failed; }));
            ASSERT_TRUE(e.phase().failure()->isNetworkRelated) << e.phase().failure()->title.toStdString();
            break;
        case Setup::otherFailure:
            // The address has a scheme the engine does not play, so it fails for a reason
            // unrelated to the network.
            e.play(EngineHarness::item(QUrl(QStringLiteral("ftp://127.0.0.1/clip.mp4"))), 0, false);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.phase().kind() == PlaybackPhase::Kind::failed; }));
            ASSERT_FALSE(e.phase().failure()->isNetworkRelated) << e.phase().failure()->title.toStdString();
            break;
        case Setup::playing:
            e.play(EngineHarness::item(QUrl::fromLocalFile(dir.filePath(QStringLiteral("clip.mp4")))), 0, false);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return h.player.hasCurrentItem(); }));
            h.player.becomeReady(60);
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return e.phase() == PlaybackPhase::playing(); }));
            break;
        }
        // Phase and player calls are saved after the setup, so the comparison at the end covers
        // only what the network updates did.
        const PlaybackPhase phase = e.phase();
        const QStringList playerCalls = h.player.calls;
        QSignalSpy published(&e, &PlaybackEngine::networkQualityChanged);

        for (qsizetype i = 0; i < c.updates.size(); ++i) {
            h.pathMonitor.deliver(c.updates[i]);
            // Each delivery gives exactly one signal, even when the quality is the same as before,
            // so the count can be matched to the number of updates sent.
            ASSERT_TRUE(EngineHarness::pumpUntil([&] { return published.count() == i + 1; }));
            EXPECT_EQ(e.networkQuality(), c.updates[i]);
        }
        EXPECT_EQ(logCountExactly(e, restored), c.expectedRestoredLines);
        // Nothing is retried: only the quality changed.
        EXPECT_EQ(e.phase(), phase);
        EXPECT_EQ(h.player.calls, playerCalls);
    }
}

// ---- the engine's end

TEST(PlaybackEngineTelemetryTests, monitorsOutlivingTheEngineDoNothing)
{
    EngineHarness h;
    h.start();
    awaitSample(h);
    ASSERT_TRUE(h.pathMonitor.isStarted());
    // Destroying the engine has to stop the path monitor, which the harness owns and which lives
    // on.
    h.engine.reset();
    EXPECT_FALSE(h.pathMonitor.isStarted());
    // The guard keeps the engine's pressure handler.
    ASSERT_TRUE(h.pressureHandler);
    // The handler runs with its engine gone. It must still pass the level on to the guard, which
    // the wait below confirms, but must not touch the engine.
    h.pressureHandler(MemoryPressureLevel::warning);
    EXPECT_TRUE(
        EngineHarness::pumpUntil([&] { return h.memoryGuard->pressureLevel() == MemoryPressureLevel::warning; }));
    EngineHarness::settle();
    // Thirty seconds are three periods of the telemetry loop, so a loop that had survived the
    // engine would wake up here.
    h.clock.advance(30s);
    EXPECT_TRUE(forwardBufferCalls(h.player).isEmpty());
}

} // namespace
