/*
 * Watches memory pressure by polling kernel text files and calls a handler when the level changes.
 * start() finds the process's cgroup file once and launches poll(), which takes a reading, reports
 * a changed level and sleeps, until stop() requests its token. A reading tries the system pressure
 * file, then the cgroup's, then the memory totals, and the first that yields a level wins. Parsers
 * return nullopt for unusable text, which is what moves the reading on.
 */
#include "platform/LinuxMemoryPressureSource.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace quilldara {

namespace {

// Kernel files are read whole but never past a cap; a read error gives none.
std::optional<QByteArray> readFile(const QString &path, qint64 cap)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content;
    // A file longer than the cap is cut off there, not rejected.
    while (content.size() < cap) {
        // /proc files report a size of 0, so read until the end rather than by size.
        const QByteArray chunk = file.read(std::min<qint64>(cap - content.size(), 65536));
        if (chunk.isEmpty())
            break;
        content += chunk;
    }
    // An empty chunk means either the end or a failed read; only the error state tells them apart.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

std::optional<double> finiteNumber(const QByteArray &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "some avg10=1.23 avg60=… total=…" and "full avg10=…"; none without a readable "some" line.
std::optional<MemoryPressureLevel> levelFromPressure(const QByteArray &content)
{
    std::optional<double> some;
    std::optional<double> full;
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        // Declared per line, so a "full" line without avg10 cannot inherit the value of "some".
        std::optional<double> avg10;
        for (const QByteArray &field : fields) {
            // "avg10=1.23" leaves "1.23" after the six-character prefix.
            if (field.startsWith("avg10="))
                avg10 = finiteNumber(field.mid(6));
        }
        if (fields.first() == "some")
            some = avg10;
        else if (fields.first() == "full")
            full = avg10;
    }
    if (!some)
        return std::nullopt;
    // Tested first so that critical wins over warning; without a "full" line the result is at most
    // warning.
    if (full && *full >= LinuxMemoryPressureSource::criticalFullAvg10)
        return MemoryPressureLevel::critical;
    if (*some >= LinuxMemoryPressureSource::warningSomeAvg10)
        return MemoryPressureLevel::warning;
    return MemoryPressureLevel::normal;
}

// "MemTotal:  16318412 kB" … "MemAvailable:  812345 kB".
std::optional<MemoryPressureLevel> levelFromMemInfo(const QByteArray &content)
{
    std::optional<double> total;
    std::optional<double> available;
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields.first() == "MemTotal:")
            total = finiteNumber(fields.at(1));
        else if (fields.first() == "MemAvailable:")
            available = finiteNumber(fields.at(1));
    }
    // A zero total would divide by zero below.
    if (!total || !available || *total <= 0 || *available < 0)
        return std::nullopt;
    // The kB units cancel out: 812345 of 16318412 is about 4.98 percent.
    const double percent = *available / *total * 100.0;
    if (percent < LinuxMemoryPressureSource::criticalAvailablePercent)
        return MemoryPressureLevel::critical;
    if (percent < LinuxMemoryPressureSource::warningAvailablePercent)
        return MemoryPressureLevel::warning;
    return MemoryPressureLevel::normal;
}

// Mount points escape blanks, tabs, line breaks and backslashes as three octal digits ("\040").
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // Three characters must follow the backslash; a shorter tail is copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            // "\040" is octal for 32, a blank; "\777" would be 511, no byte, so it stays literal.
            if (ok && code >= 0 && code < 256) {
                out += static_cast<char>(code);
                // Skips the digits; the loop's own increment passes the backslash.
                i += 3;
                continue;
            }
        }
        out += c;
    }
    // Decoded only once all bytes are joined, since one UTF-8 character may span several escapes.
    return QString::fromUtf8(out);
}

// The own cgroup's memory.pressure: the unified ("0::") line of /proc/self/cgroup, placed under the
// cgroup2 mount of /proc/self/mountinfo whose root holds it.
std::optional<QString> cgroupPressurePath(const QByteArray &cgroups, const QByteArray &mountInfo)
{
    std::optional<QString> group;
    for (const QByteArray &line : cgroups.split('\n')) {
        if (line.startsWith("0::")) {
            group = QString::fromUtf8(line.mid(3)).trimmed();
            break;
        }
    }
    if (!group || !group->startsWith(u'/'))
        return std::nullopt;

    for (const QByteArray &line : mountInfo.split('\n')) {
        // id parent major:minor root mount-point options [optional fields…] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields varies, so the filesystem type is found from the "-"; at
        // least five fields before it guarantee root and mount point.
        const qsizetype separator = fields.indexOf("-");
        if (separator < 5 || separator + 1 >= fields.size() || fields.at(separator + 1) != "cgroup2")
            continue;
        const QString root = unescapeMountField(fields.at(3));
        const QString mountPoint = unescapeMountField(fields.at(4));
        QString relative;
        // With root "/a", group "/a/b" gives "/b" below the mount point. The slash in the prefix
        // test keeps "/ab" from matching "/a".
        if (root == u"/")
            relative = *group;
        else if (*group == root)
            relative = QString();
        else if (group->startsWith(root + u'/'))
            relative = group->mid(root.size());
        else
            continue;
        const QString path = QDir::cleanPath(mountPoint + relative + QStringLiteral("/memory.pressure"));
        // A cgroup name of ".." must not lead out of the mount.
        if (path != mountPoint && !path.startsWith(QDir::cleanPath(mountPoint) + u'/'))
            continue;
        return path;
    }
    return std::nullopt;
}

// Caps in bytes: 64 KiB for the short files, 4 MiB for the mount table, which has a line per
// mount.
constexpr qint64 smallFileCap = 64 * 1024;
constexpr qint64 mountInfoCap = 4 * 1024 * 1024;

} // namespace

LinuxMemoryPressureSource::LinuxMemoryPressureSource(Clock &clock, MemoryPressureFiles files)
    : m_clock(clock)
    , m_files(std::move(files))
{
}

LinuxMemoryPressureSource::~LinuxMemoryPressureSource()
{
    stop();
}

void LinuxMemoryPressureSource::start(Handler onChange)
{
    // While already running, a second start only swaps the handler; the new one hears of the next
    // change, not the current level.
    m_onChange = std::move(onChange);
    if (m_running)
        return;
    m_running = true;
    // A stop_source cannot be reset once requested, so each run needs its own.
    m_stop = std::stop_source();
    const auto cgroups = readFile(m_files.ownCgroups, smallFileCap);
    const auto mounts = readFile(m_files.mountInfo, mountInfoCap);
    m_cgroupPressure = cgroups && mounts ? cgroupPressurePath(*cgroups, *mounts) : std::nullopt;
    // Runs its first reading before this returns; the task keeps itself alive between polls.
    poll(m_stop.get_token());
}

void LinuxMemoryPressureSource::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_stop.request_stop();
}

// Looks up the cgroup path afresh, unlike polling, which keeps the path found by start().
std::optional<MemoryPressureLevel> LinuxMemoryPressureSource::readLevel() const
{
    const auto cgroups = readFile(m_files.ownCgroups, smallFileCap);
    const auto mounts = readFile(m_files.mountInfo, mountInfoCap);
    return readLevel(cgroups && mounts ? cgroupPressurePath(*cgroups, *mounts) : std::nullopt);
}

std::optional<MemoryPressureLevel> LinuxMemoryPressureSource::readLevel(
    const std::optional<QString> &cgroupPressure) const
{
    if (const auto content = readFile(m_files.systemPressure, smallFileCap)) {
        if (const auto level = levelFromPressure(*content))
            return level;
    }
    if (cgroupPressure) {
        if (const auto content = readFile(*cgroupPressure, smallFileCap)) {
            if (const auto level = levelFromPressure(*content))
                return level;
        }
    }
    // Last resort, so its nullopt is final.
    if (const auto content = readFile(m_files.memInfo, smallFileCap))
        return levelFromMemInfo(*content);
    return std::nullopt;
}

// The token is taken by value and lives in the coroutine frame, so it can still be asked after the
// object is gone.
QCoro::Task<> LinuxMemoryPressureSource::poll(std::stop_token stop)
{
    // `stop` is requested before this object goes away, so it is checked before every use of `this`.
    while (!stop.stop_requested()) {
        const auto level = readLevel(m_cgroupPressure);
        // A failed reading is skipped and keeps the last level. That level also survives stop(),
        // so a restart at the same level reports nothing.
        if (level && *level != m_lastLevel) {
            m_lastLevel = *level;
            // The handler may call start() and replace m_onChange while it runs; the copy keeps
            // the running one alive.
            const Handler onChange = m_onChange;
            if (onChange)
                onChange(*level);
            // The handler may have stopped or destroyed this object, and m_clock below is a
            // member.
            if (stop.stop_requested())
                co_return;
        }
        // A false result ends the loop without touching members again.
        if (!co_await m_clock.sleepFor(pollInterval, stop))
            co_return;
    }
}

} // namespace quilldara
