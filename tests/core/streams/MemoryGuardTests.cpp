/*
 * Checks a guard that keeps a cache folder within a byte budget and frees space when memory runs
 * short. Tests build the guard on a temporary folder, fill it with files of chosen size and age,
 * then either await its operations through runTask or fire the pressure handler and drive the
 * virtual clock until the callback has run. The guard owns its pressure source, so the fake one
 * reports into a Record held by the fixture. One test uses the Linux source instead, reading
 * pressure files that the test writes.
 */
#include "platform/LinuxMemoryPressureSource.h"
#include "streams/MemoryGuard.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1048576;

// A pressure source the test drives by hand.
class FakePressureSource : public MemoryPressureSource
{
public:
    // Kept apart from the source because the guard owns and destroys that. A test can still count
    // the stops, or fire the handler, after the guard has gone.
    struct Record
    {
        int starts = 0;
        int stops = 0;
        Handler handler;
    };

    explicit FakePressureSource(Record *record)
        : m_record(record)
    {
    }
    void start(Handler onChange) override
    {
        ++m_record->starts;
        m_record->handler = std::move(onChange);
    }
    // Leaves the handler in the record, so a test can deliver an event after monitoring has ended.
    void stop() override { ++m_record->stops; }

private:
    // Not owned, and must outlive the source. The fixture's record does, since the tests hold
    // their guards in local variables.
    Record *m_record;
};

// A temporary cache folder and a guard on it; files are sparse, so large sizes cost nothing.
class MemoryGuardTest : public ::testing::Test
{
protected:
    // Guards made in one test share a single record, so its counts add up across them. With no
    // remover given, the guard deletes items itself.
    std::unique_ptr<MemoryGuard> makeGuard(double budgetMB, MemoryGuard::ItemRemover removeItem = {})
    {
        MemoryGuard::Environment environment;
        environment.pressureSource = std::make_unique<FakePressureSource>(&source);
        environment.removeItem = std::move(removeItem);
        return std::make_unique<MemoryGuard>(QUrl::fromLocalFile(cachePath()), budgetMB, clock, std::move(environment));
    }

    // A subfolder of the temporary root, so it does not exist until a guard or writeFile creates
    // it.
    QString cachePath() const { return m_root.filePath(QStringLiteral("cache")); }
    QString path(const QString &name) const { return QDir(cachePath()).filePath(name); }

    // Ages in seconds before a fixed moment: a larger age is older.
    void writeFile(const QString &name, qint64 size, int ageSeconds = 0)
    {
        // Lets a name contain folders, as in session-1/seg_0000.ts.
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        ASSERT_TRUE(file.resize(size));
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000 - ageSeconds);
        // Set after the resize, which would change the time again, and while the file is open, as
        // setFileTime requires. An age of 100 gives 1699999900 and an age of 10 gives 1699999990,
        // so the first file counts as older.
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    QStringList entries() const
    {
        // Hidden and system entries are listed too, so anything a purge leaves behind shows up.
        // Sorting by name keeps the comparisons independent of the order on disk.
        return QDir(cachePath())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    }

    VirtualClock clock;
    FakePressureSource::Record source;

private:
    QTemporaryDir m_root;
};

} // namespace

TEST_F(MemoryGuardTest, BudgetIsWholeBytesOfAtLeast32MiB)
{
    struct Case
    {
        double megabytes;
        quint64 bytes;
    };
    // Fractions of a byte are dropped: 100.5 times 1048576 is exactly 105381888, while 100.0000001
    // gives 104857600.1 and loses the rest. Small values, NaN and negative infinity rise to the 32
    // MiB floor, and positive infinity becomes the largest quint64, where a plain cast would be
    // undefined.
    const Case cases[] = {
        { 10, 33554432 },
        { 32, 33554432 },
        { 256, 268435456 },
        { 100.5, 105381888 },
        { 100.0000001, 104857600 },
        { std::numeric_limits<double>::quiet_NaN(), 33554432 },
        { -std::numeric_limits<double>::infinity(), 33554432 },
        { std::numeric_limits<double>::infinity(), std::numeric_limits<quint64>::max() },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemoryGuard::budgetBytesFor(c.megabytes), c.bytes) << c.megabytes;

    const auto guard = makeGuard(10);
    EXPECT_EQ(guard->budgetBytes(), 33554432u);
    runTask(guard->updateBudget(100.5));
    EXPECT_EQ(guard->budgetBytes(), 105381888u);
}

TEST_F(MemoryGuardTest, ConstructionMakesTheFolderWithoutTrimming)
{
    const QString deep = path("x/y/z");
    MemoryGuard::Environment environment;
    environment.pressureSource = std::make_unique<FakePressureSource>(&source);
    const MemoryGuard nested(QUrl::fromLocalFile(deep), 32, clock, std::move(environment));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_EQ(nested.cacheDirectory(), QUrl::fromLocalFile(deep));

    writeFile("big", 100 * MiB);
    const auto guard = makeGuard(32); // an existing folder, over budget: left as it is
    // The x entry is the top of the nested folder that the first guard created.
    EXPECT_EQ(entries(), QStringList({ "big", "x" }));
}

TEST_F(MemoryGuardTest, DefaultFolderIsInTheUsersCacheLocation)
{
    // Test mode moves the standard locations away from the user's own cache. It has to be on
    // before the expected path is computed, and it applies to the whole process, so it is turned
    // off at the end.
    QStandardPaths::setTestModeEnabled(true);
    const QString expected = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                                 .filePath(QStringLiteral("QuilldaraStreamCache"));
    {
        MemoryGuard::Environment environment;
        environment.pressureSource = std::make_unique<FakePressureSource>(&source);
        const MemoryGuard guard(std::nullopt, 64, clock, std::move(environment));
        EXPECT_EQ(guard.cacheDirectory(), QUrl::fromLocalFile(expected));
        EXPECT_TRUE(QFileInfo(expected).isDir());
    }
    QDir(expected).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
}

TEST_F(MemoryGuardTest, RefusesACacheDirectoryThatIsNotALocalFolder)
{
    MemoryGuard::Environment environment;
    environment.pressureSource = std::make_unique<FakePressureSource>(&source);
    EXPECT_THROW(
        MemoryGuard(QUrl("https://example.com/cache"), 64, clock, std::move(environment)), std::invalid_argument);
}

TEST_F(MemoryGuardTest, RecommendedForwardBuffer)
{
    struct Case
    {
        double budgetMB;
        MemoryPressureLevel level;
        double seconds;
    };
    // At normal pressure the budget decides, and 511 and 512 lie on either side of the step from
    // 12 to 18 seconds. Under warning or critical pressure the budget makes no difference.
    const Case cases[] = {
        { 511, MemoryPressureLevel::normal, 12 },
        { 512, MemoryPressureLevel::normal, 18 },
        { 32, MemoryPressureLevel::warning, 5 },
        { 2048, MemoryPressureLevel::warning, 5 },
        { 32, MemoryPressureLevel::critical, 2 },
        { 2048, MemoryPressureLevel::critical, 2 },
    };
    for (const Case &c : cases) {
        const auto guard = makeGuard(c.budgetMB);
        runTask(guard->handlePressure(c.level));
        EXPECT_EQ(guard->recommendedForwardBufferDuration(), c.seconds) << c.budgetMB << " " << int(c.level);
    }
}

TEST_F(MemoryGuardTest, TrimsOldestFilesToTheTarget)
{
    struct Case
    {
        qint64 targetMB;
        int removed;
        QStringList left;
    };
    // The files total 20 MiB. A target of 15 removes the older one and stops at 10; a target of 20
    // is already met, as the limit is inclusive; a target of 5 needs both gone.
    const Case cases[] = {
        { 15, 1, { "b" } },
        { 20, 0, { "a", "b" } },
        { 5, 2, {} },
        { 0, 2, {} },
    };
    for (const Case &c : cases) {
        const auto guard = makeGuard(64);
        writeFile("a", 10 * MiB, 100); // older
        writeFile("b", 10 * MiB, 10);
        EXPECT_EQ(runTask(guard->enforceDiskBudget(quint64(c.targetMB * MiB))), c.removed) << c.targetMB;
        EXPECT_EQ(entries(), c.left) << c.targetMB;
        // The cases share one folder, so it is emptied for the next.
        runTask(guard->purgeAllCache());
    }
}

TEST_F(MemoryGuardTest, DefaultTargetIsTheBudgetAndOrderIsByDateNotName)
{
    const auto guard = makeGuard(32);
    writeFile("z-oldest", 20 * MiB, 300);
    writeFile("a-newest", 10 * MiB, 1);
    writeFile("m-middle", 10 * MiB, 200);
    // The total is 40 MiB, and removing the oldest leaves 20. Going by name would remove a-newest
    // and leave 30, which also fits in 32 with one removal, so just the remaining names tell the
    // two orders apart.
    EXPECT_EQ(runTask(guard->enforceDiskBudget()), 1);
    EXPECT_EQ(entries(), QStringList({ "a-newest", "m-middle" }));
}

TEST_F(MemoryGuardTest, SessionFoldersHiddenFilesAndLinksAreLeftToThePurge)
{
    QTemporaryDir outside;
    QFile outsideFile(QDir(outside.path()).filePath("precious"));
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    ASSERT_TRUE(outsideFile.resize(50 * MiB));
    outsideFile.close();

    const auto guard = makeGuard(32);
    writeFile("session-1/seg_0000.ts", 250 * MiB, 1000);
    writeFile("session-1/seg_0001.ts", 250 * MiB, 1000);
    writeFile(".hidden", 40 * MiB, 1000);
    writeFile("cache-file", 8 * MiB, 1);
    ASSERT_TRUE(QFile::link(outside.path(), path("folder-link")));
    ASSERT_TRUE(QFile::link(outsideFile.fileName(), path("file-link")));

    // Usage and trimming cover visible regular files directly in the folder. The 500 MiB of
    // session segments therefore do not count, and even a target of 0 leaves them in place. The
    // purge takes everything, including hidden files and links.
    EXPECT_EQ(runTask(guard->currentDiskUsageBytes()), quint64(8 * MiB));
    EXPECT_EQ(runTask(guard->enforceDiskBudget(0)), 1); // only the one cache file
    EXPECT_EQ(entries(), QStringList({ ".hidden", "file-link", "folder-link", "session-1" }));
    EXPECT_EQ(QDir(path("session-1")).entryList(QDir::Files).size(), 2);

    EXPECT_EQ(runTask(guard->purgeAllCache()), 4); // the session folder counts as one item
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(QFileInfo(cachePath()).isDir());
    // Links are removed, never followed.
    EXPECT_EQ(QFileInfo(outsideFile.fileName()).size(), 50 * MiB);
}

TEST_F(MemoryGuardTest, AFileThatCannotBeRemovedIsSkipped)
{
    const auto guard = makeGuard(32, [](const QString &item) {
        return QFileInfo(item).fileName() != u"a" && MemoryGuard::removeItemFromDisk(item);
    });
    writeFile("a", 10 * MiB, 300);
    writeFile("b", 10 * MiB, 200);
    writeFile("c", 10 * MiB, 100);
    // The failed removal of a frees nothing, so the total stays at 30 MiB and the trim moves on to
    // b, which brings it to the target of 20. The result counts successful removals, not attempts.
    EXPECT_EQ(runTask(guard->enforceDiskBudget(quint64(20 * MiB))), 1);
    EXPECT_EQ(entries(), QStringList({ "a", "c" }));

    writeFile("d", 10 * MiB, 1);
    EXPECT_EQ(runTask(guard->purgeAllCache()), 2);
    EXPECT_EQ(entries(), QStringList({ "a" }));
}

TEST_F(MemoryGuardTest, AMissingFolderCountsAsEmpty)
{
    const auto guard = makeGuard(32);
    // Removed after construction, because the constructor creates the folder.
    QDir(cachePath()).removeRecursively();
    EXPECT_EQ(runTask(guard->currentDiskUsageBytes()), 0u);
    EXPECT_EQ(runTask(guard->enforceDiskBudget(0)), 0);
    EXPECT_EQ(runTask(guard->purgeAllCache()), 0);
    EXPECT_EQ(runTask(guard->telemetrySnapshot()).cacheDiskMB, 0.0);
}

TEST_F(MemoryGuardTest, OperationsApplyInTheOrderTheyWereCalled)
{
    const auto guard = makeGuard(256);
    for (int i = 0; i < 6; ++i)
        writeFile(QString::number(i), 20 * MiB, 100 - i);
    // Neither is awaited before the next starts: the usage must still see the finished trim.
    QCoro::Task<> trim = guard->updateBudget(50);
    QCoro::Task<quint64> usage = guard->currentDiskUsageBytes();
    // The six files hold 120 MiB, and a budget of 50 leaves room for two, 40 MiB. The usage is
    // awaited first although it was called second, so this number shows that the order of the
    // calls decides, not the order of awaiting.
    EXPECT_EQ(runTask(std::move(usage)), quint64(40 * MiB));
    runTask(std::move(trim));
    EXPECT_EQ(entries(), QStringList({ "4", "5" }));
}

TEST_F(MemoryGuardTest, MonitoringStartsTheSourceOnceAndReplacesTheCallback)
{
    const auto guard = makeGuard(256);
    QList<int> first;
    QList<int> second;
    guard->startMonitoring([&](MemoryPressureLevel level) { first.append(level); });
    guard->startMonitoring([&](MemoryPressureLevel level) { second.append(level); });
    EXPECT_EQ(source.starts, 1);
    ASSERT_TRUE(source.handler);

    source.handler(MemoryPressureLevel::warning);
    // The callback may run after the handler has returned, so the clock is driven until it has.
    clock.driveUntil([&] { return !second.isEmpty(); }, 1h, 30s);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, QList<int>({ MemoryPressureLevel::warning }));

    guard->stopMonitoring();
    EXPECT_EQ(source.stops, 1);
    // Stopping keeps the last level; it does not fall back to normal.
    EXPECT_EQ(guard->pressureLevel(), MemoryPressureLevel::warning);
    guard->startMonitoring([&](MemoryPressureLevel level) { second.append(level); });
    EXPECT_EQ(source.starts, 2);
}

TEST_F(MemoryGuardTest, WarningTrimsToHalfTheBudgetBeforeTheCallback)
{
    const auto guard = makeGuard(256);
    for (int i = 0; i < 5; ++i)
        writeFile(QString::number(i), 40 * MiB, 100 - i);
    bool called = false;
    // The files hold 200 MiB and half the budget is 128, so the two oldest go: 200, 160, 120.
    // Checking inside the callback shows that the level is set and the trim finished before it is
    // called.
    guard->startMonitoring([&](MemoryPressureLevel level) {
        called = true;
        EXPECT_EQ(level, MemoryPressureLevel::warning);
        EXPECT_EQ(guard->pressureLevel(), MemoryPressureLevel::warning);
        EXPECT_EQ(entries(), QStringList({ "2", "3", "4" })); // 120 MiB: within 128
    });
    source.handler(MemoryPressureLevel::warning);
    clock.driveUntil([&] { return called; }, 1h, 30s);
    // Halving applies to this trim alone; the budget itself stays the same.
    EXPECT_EQ(guard->budgetBytes(), quint64(256 * MiB));
}

TEST_F(MemoryGuardTest, CriticalPurgesEverythingBeforeTheCallback)
{
    const auto guard = makeGuard(256);
    writeFile("session/seg_0000.ts", 10 * MiB);
    writeFile(".hidden", 1);
    writeFile("file", 1);
    QList<int> levels;
    guard->startMonitoring([&](MemoryPressureLevel level) {
        levels.append(level);
        if (level == MemoryPressureLevel::critical) {
            EXPECT_TRUE(entries().isEmpty());
        }
    });
    source.handler(MemoryPressureLevel::critical);
    clock.driveUntil([&] { return !levels.isEmpty(); }, 1h, 30s);
    EXPECT_EQ(guard->recommendedForwardBufferDuration(), 2.0);

    writeFile("new", 1);
    source.handler(MemoryPressureLevel::normal);
    clock.driveUntil([&] { return levels.size() == 2; }, 1h, 30s);
    EXPECT_EQ(levels, QList<int>({ MemoryPressureLevel::critical, MemoryPressureLevel::normal }));
    EXPECT_EQ(entries(), QStringList({ "new" })); // normal removes nothing
}

TEST_F(MemoryGuardTest, KernelPressureReachesTheGuardOnThePoll)
{
    QTemporaryDir kernel;
    MemoryPressureFiles files;
    files.systemPressure = QDir(kernel.path()).filePath("pressure");
    // With these paths missing, the system pressure file alone decides the level, whatever the
    // state of the machine running the test.
    files.ownCgroups = files.mountInfo = files.memInfo = QDir(kernel.path()).filePath("absent");
    const auto writePressure = [&](const char *content) {
        QFile file(files.systemPressure);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    writePressure("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");

    MemoryGuard::Environment environment;
    environment.pressureSource = std::make_unique<LinuxMemoryPressureSource>(clock, files);
    MemoryGuard guard(QUrl::fromLocalFile(cachePath()), 256, clock, std::move(environment));
    writeFile("segment", 10 * MiB);
    QList<int> levels;
    guard.startMonitoring([&](MemoryPressureLevel level) { levels.append(level); });

    writePressure("some avg10=90.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=30.00 avg60=0.00 avg300=0.00 total=0\n");
    // The source reads its files on a timer of the virtual clock, so the new content is noticed
    // after one interval.
    clock.advance(LinuxMemoryPressureSource::pollInterval);
    clock.driveUntil([&] { return !levels.isEmpty(); }, 1h, 30s); // later polls read the same level
    EXPECT_EQ(levels, QList<int>({ MemoryPressureLevel::critical }));
    EXPECT_TRUE(entries().isEmpty());

    guard.stopMonitoring();
    writePressure("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
    clock.advance(10s);
    // The file now reports calm, but after the stop nothing reads it, so the level stays critical
    // and no second callback comes.
    EXPECT_EQ(guard.pressureLevel(), MemoryPressureLevel::critical);
    EXPECT_EQ(levels.size(), 1);
}

TEST_F(MemoryGuardTest, AnEventAfterTheGuardIsGoneDoesNothing)
{
    auto guard = makeGuard(256);
    writeFile("file", 1);
    bool called = false;
    guard->startMonitoring([&](MemoryPressureLevel) { called = true; });
    const MemoryPressureSource::Handler handler = source.handler;
    guard.reset();
    EXPECT_EQ(source.stops, 1);
    // The handler must cope with a guard that no longer exists. A critical event that still took
    // effect would purge the file checked below.
    handler(MemoryPressureLevel::critical);
    clock.driveUntil([] { return true; }, 1h, 30s);
    EXPECT_FALSE(called);
    EXPECT_EQ(entries(), QStringList({ "file" }));
}

TEST_F(MemoryGuardTest, APurgeInFlightWhenTheGuardGoesCallsNoCallback)
{
    auto guard = makeGuard(256);
    writeFile("file", 1);
    bool called = false;
    guard->startMonitoring([&](MemoryPressureLevel) { called = true; });
    // Started but not awaited, so the guard is destroyed while the task is pending. The task must
    // still run to its end without the guard; whether the file survives is left open.
    QCoro::Task<> handling = guard->handlePressure(MemoryPressureLevel::critical);
    guard.reset();
    runTask(std::move(handling));
    EXPECT_FALSE(called);
}

TEST_F(MemoryGuardTest, TelemetryReadsTheProcessAndTheCache)
{
    const auto guard = makeGuard(100.5);
    writeFile("a", 3 * MiB);
    writeFile("b", MiB / 2);
    writeFile("session/seg_0000.ts", 50 * MiB);
    // Half of 100.5 MiB is well above the 3.5 MiB of countable files, so the warning changes the
    // level without removing anything measured below.
    runTask(guard->handlePressure(MemoryPressureLevel::warning));
    const MemoryTelemetry telemetry = runTask(guard->telemetrySnapshot());
    EXPECT_GT(telemetry.residentMB, 0.0);
    // The upper bound of one TiB, in MiB, catches a wrong unit: 10 MiB reported in bytes would be
    // 10485760, far above it.
    EXPECT_LT(telemetry.residentMB, 1024.0 * 1024.0);
    EXPECT_EQ(telemetry.cacheDiskMB, 3.5);
    EXPECT_EQ(telemetry.cacheBudgetMB, 100.5);
    EXPECT_EQ(telemetry.pressureLevel, MemoryPressureLevel::warning);
    EXPECT_GT(MemoryGuard::currentProcessResidentMB(), 0.0);

    MemoryGuard::Environment environment;
    environment.pressureSource = std::make_unique<FakePressureSource>(&source);
    // An unreadable memory figure is reported as 0, not as an error.
    environment.residentMemoryBytes = [] { return std::optional<quint64>(); };
    MemoryGuard failing(QUrl::fromLocalFile(cachePath()), 64, clock, std::move(environment));
    EXPECT_EQ(runTask(failing.telemetrySnapshot()).residentMB, 0.0);
}

TEST_F(MemoryGuardTest, ScopedTempFileIsANewNameInTheTrimmedFolder)
{
    const auto guard = makeGuard(32);
    writeFile("old", 30 * MiB, 100);
    writeFile("new", 30 * MiB, 1);
    // Trims to the budget first: 60 MiB against 32, so the older file goes.
    const QUrl first = runTask(guard->makeScopedTempFile("snapshot", "png"));
    const QUrl second = runTask(guard->makeScopedTempFile("snapshot", "png"));
    EXPECT_EQ(QFileInfo(first.toLocalFile()).absolutePath(), QFileInfo(cachePath()).absoluteFilePath());
    EXPECT_TRUE(QRegularExpression("^snapshot-[0-9A-F]{8}\\.png$").match(first.fileName()).hasMatch())
        << first.fileName().toStdString();
    EXPECT_NE(first, second);
    // Just a name is handed out; the caller creates the file.
    EXPECT_FALSE(QFileInfo::exists(first.toLocalFile()));
    EXPECT_EQ(entries(), QStringList({ "new" }));

    QDir(cachePath()).removeRecursively();
    runTask(guard->makeScopedTempFile("clip", "ts"));
    EXPECT_TRUE(QFileInfo(cachePath()).isDir());

    // Each pair has one bad part, so prefix and extension are both shown to refuse path separators
    // that could lead out of the folder.
    for (const auto &[prefix, extension] : { std::pair("../x", "png"), std::pair("x", "png/../../y") })
        EXPECT_THROW(runTask(guard->makeScopedTempFile(prefix, extension)), std::invalid_argument) << prefix;
}
