#pragma once

#include "platform/MemoryPressureSource.h"
#include "support/Clock.h"

#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>

namespace quilldara {

// Where the Linux source reads; tests point every path at files of their own.
struct MemoryPressureFiles
{
    QString systemPressure = QStringLiteral("/proc/pressure/memory");
    QString ownCgroups = QStringLiteral("/proc/self/cgroup");
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString memInfo = QStringLiteral("/proc/meminfo");
};

// Memory pressure from the kernel's pressure-stall information, polled on a clock: the system's
// (/proc/pressure/memory), else the own cgroup's memory.pressure; where neither can be read, the share
// of available memory in /proc/meminfo. Lives on the thread whose clock it sleeps on.
class LinuxMemoryPressureSource : public MemoryPressureSource
{
public:
    static constexpr std::chrono::seconds pollInterval { 2 };

    // Stall thresholds on the 10-second averages, in percent of time.
    static constexpr double warningSomeAvg10 = 10.0;
    static constexpr double criticalFullAvg10 = 5.0;
    // Thresholds on MemAvailable / MemTotal, in percent.
    static constexpr double warningAvailablePercent = 15.0;
    static constexpr double criticalAvailablePercent = 5.0;

    explicit LinuxMemoryPressureSource(Clock &clock, MemoryPressureFiles files = MemoryPressureFiles());
    ~LinuxMemoryPressureSource() override;

    // Reads at once, then every pollInterval.
    void start(Handler onChange) override;
    void stop() override;

    // One reading now; none when nothing can be read. The cgroup path is looked up afresh.
    std::optional<MemoryPressureLevel> readLevel() const;

private:
    QCoro::Task<> poll(std::stop_token stop);
    std::optional<MemoryPressureLevel> readLevel(const std::optional<QString> &cgroupPressure) const;

    Clock &m_clock;
    MemoryPressureFiles m_files;
    Handler m_onChange;
    std::optional<QString> m_cgroupPressure; // found at start
    MemoryPressureLevel m_lastLevel = MemoryPressureLevel::normal;
    std::stop_source m_stop;
    bool m_running = false;
};

} // namespace quilldara
