/*
 * Tests how LinuxMemoryPressureSource turns kernel text into a level, and how it polls and reports
 * changes. FakeKernel hands it paths in a temporary folder, so each test decides which readings
 * exist. levelOf() takes a single reading for the tables, while the polling tests call start() and
 * move a VirtualClock. The source reads at start and then at its two-second wakes, so a test must
 * write a file before the advance that should see it.
 */
#include "platform/LinuxMemoryPressureSource.h"
#include "support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

const char *const calm
    = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";

QByteArray pressure(const char *some, const char *full)
{
    // Only the avg10 figures vary. The others stay low, so a reader taking avg60 by mistake would
    // see calm and fail the warning and critical rows.
    return QByteArray("some avg10=") + some + " avg60=1.00 avg300=0.50 total=123456\nfull avg10=" + full
        + " avg60=0.00 avg300=0.00 total=42\n";
}

QByteArray memInfo(qint64 totalKb, qint64 availableKb)
{
    // MemFree is fixed at 1000 kB and comes first, so a reader that took it for the available
    // memory would get memInfo(1000, 10) as 100 % instead of 1 %.
    return "MemTotal:       " + QByteArray::number(totalKb) + " kB\nMemFree:          1000 kB\nMemAvailable:   "
        + QByteArray::number(availableKb) + " kB\nBuffers:          100 kB\n";
}

// Fake kernel files in a temporary folder; a file not written does not exist.
class FakeKernel
{
public:
    FakeKernel()
    {
        // This has to stay in the constructor's body: m_dir is declared after files, so it does
        // not exist yet when files is initialized.
        files.systemPressure = m_dir.filePath("pressure-memory");
        files.ownCgroups = m_dir.filePath("self-cgroup");
        files.mountInfo = m_dir.filePath("self-mountinfo");
        files.memInfo = m_dir.filePath("meminfo");
    }

    void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // ASSERT_TRUE returns from the function it stands in, so write() must return void, and a
        // failure ends only this call and not the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // A cgroup2 hierarchy mounted at <dir>/<mountName> (blanks allowed), holding `group`.
    void placeInCgroup(const QString &mountName, const QByteArray &mountRoot, const QByteArray &group)
    {
        const QString mountPoint = m_dir.filePath(mountName);
        QByteArray escaped = mountPoint.toUtf8();
        // Fields in mountinfo are separated by blanks, so the kernel writes a blank inside a path
        // as octal \040. The source has to turn it back to find the folder.
        escaped.replace(" ", "\\040");
        // The first two lines are cgroup v1 entries that must be passed over; the v2 group is on
        // the line starting with "0::".
        write(files.ownCgroups, "12:memory:/legacy\n1:name=systemd:/legacy\n0::" + group + "\n");
        // The number of optional fields such as shared:9 and master:1 differs between lines, so
        // the file system type can be found only after the lone dash and not by counting fields.
        // The v1 memory mount is there as a wrong candidate.
        write(files.mountInfo,
            "25 30 0:23 / /proc rw,nosuid shared:14 - proc proc rw\n"
            "35 25 0:30 /legacy /sys/fs/cgroup/memory rw shared:15 - cgroup cgroup rw,memory\n"
            "36 25 0:31 "
                + mountRoot + " " + escaped + " rw,nosuid,nodev shared:9 master:1 - cgroup2 cgroup2 rw\n");
    }
    QString cgroupFile(const QString &mountName, const QString &relative) const
    {
        // cleanPath resolves what the table passes in: an empty relative path gives the mount
        // point's own file, and "../outside" gives a folder beside the mount point.
        return QDir::cleanPath(m_dir.filePath(mountName) + u'/' + relative + QStringLiteral("/memory.pressure"));
    }

    MemoryPressureFiles files;

private:
    QTemporaryDir m_dir;
};

std::optional<int> levelOf(const FakeKernel &kernel)
{
    VirtualClock clock;
    const LinuxMemoryPressureSource source(clock, kernel.files);
    // readLevel() works without start(), so the clock is needed only for construction and never
    // advances here.
    const auto level = source.readLevel();
    return level ? std::optional<int>(*level) : std::nullopt;
}

} // namespace

TEST(LinuxMemoryPressureSource, MapsSystemPressureToLevels)
{
    struct Case
    {
        const char *some;
        const char *full;
        std::optional<int> level;
    };
    // A level begins at its threshold: some at 10 gives warning, and full at 5 gives critical.
    // Full decides first, as 5.00 and 5.00 is critical although some is below 10, and some alone
    // never reaches critical, as 80.00 with 4.99 shows.
    const Case cases[] = {
        { "0.00", "0.00", MemoryPressureLevel::normal },
        { "9.99", "4.99", MemoryPressureLevel::normal },
        { "10.00", "0.00", MemoryPressureLevel::warning },
        { "80.00", "4.99", MemoryPressureLevel::warning },
        { "5.00", "5.00", MemoryPressureLevel::critical },
        { "99.00", "60.00", MemoryPressureLevel::critical },
    };
    for (const Case &c : cases) {
        FakeKernel kernel;
        kernel.write(kernel.files.systemPressure, pressure(c.some, c.full));
        // This would read as critical, with 1 % available, so using it would spoil the normal and
        // warning rows.
        kernel.write(kernel.files.memInfo, memInfo(1000, 10)); // never reached
        EXPECT_EQ(levelOf(kernel), c.level) << c.some << " " << c.full;
    }
}

TEST(LinuxMemoryPressureSource, UnreadablePressureFallsBackToAvailableMemory)
{
    struct Case
    {
        QByteArray systemPressure; // empty: no file
        QByteArray memInfo; // empty: no file
        std::optional<int> level;
    };
    // Available memory below 15 % of the total is warning and below 5 % critical; the exact
    // boundary belongs to the milder level. The "nan" row gives 10 %, hence warning, so such a
    // figure counts as unreadable. The row with only a full line would be critical by its 50.00,
    // yet without a some line the file is set aside and 50 % available reads normal. A total of
    // zero yields no reading.
    const Case cases[] = {
        { {}, memInfo(1000000, 150000), MemoryPressureLevel::normal }, // exactly 15 %
        { {}, memInfo(1000000, 149999), MemoryPressureLevel::warning },
        { {}, memInfo(1000000, 50000), MemoryPressureLevel::warning }, // exactly 5 %
        { {}, memInfo(1000000, 49999), MemoryPressureLevel::critical },
        { {}, memInfo(1000000, 1200000), MemoryPressureLevel::normal },
        { "garbage\n", memInfo(1000, 10), MemoryPressureLevel::critical },
        { "some avg10=nan avg60=0 avg300=0 total=0\n", memInfo(1000, 100), MemoryPressureLevel::warning },
        { "full avg10=50.00 avg60=0 avg300=0 total=0\n", memInfo(1000, 500), MemoryPressureLevel::normal },
        { {}, "MemTotal: 1000 kB\nMemFree: 10 kB\n", std::nullopt }, // no MemAvailable
        { {}, memInfo(0, 0), std::nullopt },
        { {}, {}, std::nullopt },
    };
    for (const Case &c : cases) {
        FakeKernel kernel;
        if (!c.systemPressure.isEmpty())
            kernel.write(kernel.files.systemPressure, c.systemPressure);
        if (!c.memInfo.isEmpty())
            kernel.write(kernel.files.memInfo, c.memInfo);
        EXPECT_EQ(levelOf(kernel), c.level) << c.systemPressure.toStdString() << " / " << c.memInfo.toStdString();
    }
}

TEST(LinuxMemoryPressureSource, ReadsTheOwnCgroupsPressureWhenTheSystemsIsUnreadable)
{
    struct Case
    {
        const char *mountName;
        QByteArray mountRoot;
        QByteArray group;
        QString fileUnderMount; // where the group's memory.pressure lies, relative to the mount point
        std::optional<int> level;
    };
    // In the "nested" row the mount shows only the part of the hierarchy below /user.slice, so
    // that prefix is removed from the group's path and app.scope lies directly under the mount
    // point.
    const Case cases[] = {
        { "unified", "/", "/user.slice/app.scope", "user.slice/app.scope", MemoryPressureLevel::warning },
        { "cgroup v2", "/", "/app.scope", "app.scope", MemoryPressureLevel::warning }, // an escaped blank
        { "nested", "/user.slice", "/user.slice/app.scope", "app.scope", MemoryPressureLevel::warning },
        { "root", "/", "/", "", MemoryPressureLevel::warning },
        // Not under the mount's root, or leading out of the mount: the meminfo reading (critical) decides.
        { "other", "/system.slice", "/user.slice/app.scope", "app.scope", MemoryPressureLevel::critical },
        { "climb", "/", "/../outside", "../outside", MemoryPressureLevel::critical },
    };
    for (const Case &c : cases) {
        FakeKernel kernel;
        kernel.placeInCgroup(c.mountName, c.mountRoot, c.group);
        // The level tells which file was read: this one gives warning, while the meminfo below
        // gives critical. In the last two rows it lies where a careless joining of paths would
        // find it, so warning there would mean a wrong file was used.
        kernel.write(kernel.cgroupFile(c.mountName, c.fileUnderMount), pressure("25.00", "1.00"));
        kernel.write(kernel.files.memInfo, memInfo(1000, 10));
        EXPECT_EQ(levelOf(kernel), c.level) << c.mountName;
    }
}

TEST(LinuxMemoryPressureSource, PollsEveryTwoSecondsAndReportsChangesOnly)
{
    FakeKernel kernel;
    kernel.write(kernel.files.systemPressure, calm);
    VirtualClock clock;
    QList<int> reported;
    {
        // The inner block destroys the source while the clock lives on, so the end of the test can
        // check what becomes of its last sleep.
        LinuxMemoryPressureSource source(clock, kernel.files);
        source.start([&](MemoryPressureLevel level) { reported.append(level); });
        EXPECT_TRUE(reported.isEmpty()); // normal at first is no change

        kernel.write(kernel.files.systemPressure, pressure("12.00", "0.00"));
        // One millisecond short of the first poll, so the new pressure must still go unnoticed.
        clock.advance(1999ms);
        EXPECT_TRUE(reported.isEmpty());
        clock.advance(1ms);
        EXPECT_EQ(reported, QList<int>({ MemoryPressureLevel::warning }));

        clock.advance(10s); // still warning: nothing new
        EXPECT_EQ(reported.size(), 1);

        kernel.write(kernel.files.systemPressure, pressure("40.00", "7.50"));
        clock.advance(2s);
        // The empty file exists but has no figures, so it counts as unreadable and the reading
        // comes from meminfo, at 90 % available.
        kernel.write(kernel.files.systemPressure, "");
        kernel.write(kernel.files.memInfo, memInfo(1000, 900)); // the fallback reads normal
        clock.advance(2s);
        EXPECT_EQ(reported,
            QList<int>({ MemoryPressureLevel::warning, MemoryPressureLevel::critical, MemoryPressureLevel::normal }));

        source.stop();
        // This would be a change from normal to critical, so a poll that survived stop() would add
        // a fourth report.
        kernel.write(kernel.files.memInfo, memInfo(1000, 10));
        clock.advance(10s);
        EXPECT_EQ(reported.size(), 3);

        // A new start reads at once and compares with the last reported level.
        QList<int> restarted;
        source.start([&](MemoryPressureLevel level) { restarted.append(level); });
        // The last reported level was normal and 1 % available is critical, so the handler has
        // already run by the time start() returns.
        EXPECT_EQ(restarted, QList<int>({ MemoryPressureLevel::critical }));
        source.start([&](MemoryPressureLevel level) { reported.append(level); }); // replaces the handler only
        kernel.write(kernel.files.memInfo, memInfo(1000, 100));
        clock.advance(2s);
        // The warning at 10 % available goes to the new handler alone: reported grows from 3 to 4
        // and restarted keeps its single entry.
        EXPECT_EQ(restarted.size(), 1);
        EXPECT_EQ(reported.size(), 4);
        EXPECT_EQ(reported.last(), MemoryPressureLevel::warning);
    }
    // Gone: its last sleep ends and nothing more is read or reported.
    kernel.write(kernel.files.memInfo, memInfo(1000, 900));
    // The file now reads normal, a change from the last reported warning, so a poll that outlived
    // the source would show up in reported.
    clock.advance(10s);
    EXPECT_EQ(clock.pendingSleeps(), 0);
    EXPECT_EQ(reported.size(), 4);
}

TEST(LinuxMemoryPressureSource, AHandlerMayStopTheSource)
{
    FakeKernel kernel;
    kernel.write(kernel.files.systemPressure, pressure("50.00", "0.00"));
    VirtualClock clock;
    LinuxMemoryPressureSource source(clock, kernel.files);
    int calls = 0;
    // The first reading is already a warning, so the handler calls stop() while start() is still
    // running. start() must not go on to poll after that.
    source.start([&](MemoryPressureLevel) {
        ++calls;
        source.stop();
    });
    // Calm would be a change to normal and cause a second call if the stop had been lost.
    kernel.write(kernel.files.systemPressure, calm);
    clock.advance(10s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(clock.pendingSleeps(), 0);
}

TEST(LinuxMemoryPressureSource, ReadsThisMachine)
{
    // Whatever this kernel offers, some reading comes out of it.
    VirtualClock clock;
    // Without given paths the source reads the real system, so this test depends on the machine it
    // runs on. It asks only for some level, since which one depends on the current load.
    const LinuxMemoryPressureSource source(clock);
    EXPECT_TRUE(source.readLevel().has_value());
}
