/*
 * Holds a cache folder to a byte budget by deleting its oldest files, and trims harder when the
 * system reports memory pressure. The public coroutines read the guard's members on the calling
 * thread, copy them into a job for a one-thread pool and await its future; the free functions at
 * the top do the file work there and touch no guard state. Pressure events pass from the source
 * through applyPressureEvent() to handlePressure(), which trims or purges and then tells the
 * owner. A shared flag, cleared in the destructor, turns jobs still queued by then into no-ops.
 */
#include "streams/MemoryGuard.h"

#include "platform/LinuxMemoryPressureSource.h"
#include "platform/ResidentMemory.h"
#include "support/Json.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quilldara {

namespace {

// One cache file, as the trimming pass sees it.
struct Entry
{
    QUrl url;
    quint64 size = 0;
    std::optional<qint64> modified; // ms since 1970; none sorts first
};

// Regular, non-hidden files directly inside the folder, with their size and date read in the listing.
// Without QDir::Hidden, dot-files stay out; QDir::NoSymLinks keeps links (and what they point at) out.
QList<Entry> listCacheFiles(const QString &folder)
{
    QList<Entry> entries;
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &info : infos) {
        if (!info.isFile() || info.isSymLink())
            continue;
        const QDateTime modified = info.lastModified();
        // A negative size would wrap to a huge value in the unsigned cast, so it counts as 0. An
        // invalid date is stored as none rather than as a number, so that the sort can place it.
        entries.append(
            { QUrl::fromLocalFile(info.absoluteFilePath()), static_cast<quint64>(std::max<qint64>(0, info.size())),
                modified.isValid() ? std::optional<qint64>(modified.toMSecsSinceEpoch()) : std::nullopt });
    }
    return entries;
}

// Compares with max - b before adding, because a + b itself would already have wrapped.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    return a > std::numeric_limits<quint64>::max() - b ? std::numeric_limits<quint64>::max() : a + b;
}

quint64 totalSize(const QList<Entry> &entries)
{
    quint64 total = 0;
    for (const Entry &entry : entries)
        total = saturatingAdd(total, entry.size);
    return total;
}

// Lists the folder afresh and deletes from the oldest file on until the running total fits. With
// files of 40, 30 and 50 bytes, oldest first, and a target of 60, the total goes 120, 80, 50 and
// the result is 2.
int trimFolder(const QString &folder, quint64 targetBytes, const MemoryGuard::ItemRemover &removeItem)
{
    QList<Entry> entries = listCacheFiles(folder);
    quint64 total = totalSize(entries);
    if (total <= targetBytes)
        return 0;
    // Two undated entries compare false both ways, as a strict weak ordering needs; the stable
    // sort then leaves such ties in listing order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (!a.modified || !b.modified)
            return !a.modified && b.modified;
        return *a.modified < *b.modified;
    });
    int removed = 0;
    for (const Entry &entry : std::as_const(entries)) {
        if (total <= targetBytes)
            break;
        // A file that could not be removed stays in the total, so the loop goes on to newer files
        // to reach the target.
        if (!removeItem(entry.url.toLocalFile()))
            continue;
        ++removed;
        // The total may have saturated below the true sum, so a plain subtraction could wrap past
        // zero.
        total = total > entry.size ? total - entry.size : 0;
    }
    return removed;
}

// Works on names alone, one removal per top-level entry: a folder counts as one however much it
// holds, and a failed entry is skipped without ending the pass.
int purgeFolder(const QString &folder, const MemoryGuard::ItemRemover &removeItem)
{
    const QDir dir(folder);
    const QStringList names
        = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    int removed = 0;
    for (const QString &name : names) {
        if (removeItem(dir.filePath(name)))
            ++removed;
    }
    return removed;
}

bool holdsPathSeparatorOrNul(const QString &text)
{
    return text.contains(u'/') || text.contains(QChar(u'\0'));
}

} // namespace

QUrl MemoryGuard::defaultCacheDirectory()
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without a home folder Qt has no cache location; the temporary folder still keeps the cache private to us.
    if (caches.isEmpty())
        caches = QDir::tempPath();
    return QUrl::fromLocalFile(QDir(caches).filePath(QStringLiteral("QuilldaraStreamCache")));
}

// 10 is raised to 32 and gives 33554432 bytes; 100.5 gives 105381888.
quint64 MemoryGuard::budgetBytesFor(double megabytes)
{
    // NaN needs its own test: std::max(NaN, minimum) compares false and would return the NaN.
    const double clamped = std::isnan(megabytes) ? minimumBudgetMB : std::max(megabytes, minimumBudgetMB);
    const double bytes = std::floor(clamped * static_cast<double>(bytesPerMB));
    // 2^64 is exactly representable; anything from there on does not fit.
    if (bytes >= 18446744073709551616.0)
        return std::numeric_limits<quint64>::max();
    // Converting a double of 2^64 or more to quint64 would be undefined, hence the check before
    // this cast.
    return static_cast<quint64>(bytes);
}

bool MemoryGuard::removeItemFromDisk(const QString &path)
{
    // isDir() is also true for a link to a folder; without the isSymLink() test the contents of
    // the link's target would be deleted.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

MemoryGuard::MemoryGuard(
    const std::optional<QUrl> &cacheDirectory, double budgetMB, Clock &clock, Environment environment, QObject *parent)
    : QObject(parent)
    , m_budgetBytes(budgetBytesFor(budgetMB))
    , m_pressureSource(std::move(environment.pressureSource))
    , m_residentMemoryBytes(std::move(environment.residentMemoryBytes))
    , m_removeItem(std::move(environment.removeItem))
{
    // Checked before anything touches the disk, so a rejected URL leaves no folder behind.
    if (cacheDirectory && !cacheDirectory->isLocalFile())
        throw std::invalid_argument("The stream cache directory must be a local folder.");
    m_cacheDirectory = cacheDirectory ? *cacheDirectory : defaultCacheDirectory();
    m_cachePath = QDir::cleanPath(m_cacheDirectory.toLocalFile());
    if (!m_pressureSource)
        m_pressureSource = std::make_unique<LinuxMemoryPressureSource>(clock);
    if (!m_residentMemoryBytes)
        m_residentMemoryBytes = [] { return ResidentMemory::currentBytes(); };
    if (!m_removeItem)
        m_removeItem = &MemoryGuard::removeItemFromDisk;
    // The single thread is what makes jobs run one after another, so trimming and purging can list
    // and delete without a lock.
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("com.quilldara.memoryguard"));
    // An existing folder (or one that cannot be made) is fine here: scans then find it, or count it empty.
    QDir().mkpath(m_cachePath);
}

MemoryGuard::~MemoryGuard()
{
    // Cleared before the wait, so queued jobs return at once and waitForDone() lasts only as long
    // as the job already running.
    m_alive->store(false);
    if (m_pressureSource)
        m_pressureSource->stop();
    m_worker.waitForDone();
}

template<typename Result, typename Job> QFuture<Result> MemoryGuard::onWorker(Job job, Result ifGone)
{
    // Jobs copy what they need: the guard may be gone while they run.
    return QtConcurrent::run(&m_worker,
        [alive = m_alive, job = std::move(job), ifGone]() -> Result { return alive->load() ? job() : ifGone; });
}

void MemoryGuard::startMonitoring(PressureCallback onChange)
{
    m_onPressureChange = std::move(onChange);
    if (m_monitoring)
        return;
    m_monitoring = true;
    // The source dies with the guard, but a handler copy may not: hold the guard weakly.
    m_pressureSource->start([self = QPointer<MemoryGuard>(this)](MemoryPressureLevel level) {
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // an owner.
        if (self)
            self->applyPressureEvent(level);
    });
}

void MemoryGuard::stopMonitoring()
{
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_pressureSource->stop();
}

QCoro::Task<> MemoryGuard::applyPressureEvent(MemoryPressureLevel level)
{
    // A task of its own per event; nothing may escape into the event loop.
    try {
        co_await handlePressure(level);
    } catch (...) {
    }
}

QCoro::Task<> MemoryGuard::updateBudget(double megabytes)
{
    // Set before the first suspension, so budgetBytes() and operations called while the trim is
    // still running already use the new budget.
    m_budgetBytes = budgetBytesFor(megabytes);
    co_await enforceDiskBudget();
}

QCoro::Task<> MemoryGuard::handlePressure(MemoryPressureLevel level)
{
    // Taken before the first suspension, because the guard may be destroyed while the file work is
    // awaited.
    const QPointer<MemoryGuard> self(this);
    // Stored before the file work, so recommendedForwardBufferDuration() answers for the new level
    // at once.
    m_pressureLevel = level;
    switch (level) {
    case MemoryPressureLevel::warning:
        // Only this trim uses the halved target: a 100 MiB budget is cut to 50 MiB now, while
        // m_budgetBytes stays at 100 for later trims.
        co_await enforceDiskBudget(m_budgetBytes / 2);
        break;
    case MemoryPressureLevel::critical:
        co_await purgeAllCache();
        break;
    case MemoryPressureLevel::normal:
        break;
    }
    if (!self)
        co_return;
    // The local copy keeps the function alive through the call, whatever happens to the member. It
    // is given this event's level, since m_pressureLevel may have moved on during the await.
    if (const PressureCallback callback = m_onPressureChange)
        callback(level);
}

double MemoryGuard::recommendedForwardBufferDuration() const
{
    switch (m_pressureLevel) {
    case MemoryPressureLevel::warning:
        return 5.0;
    case MemoryPressureLevel::critical:
        return 2.0;
    case MemoryPressureLevel::normal:
        break;
    }
    // Without pressure the budget decides; exactly 512 MiB already gets the longer buffer.
    return m_budgetBytes < 512 * bytesPerMB ? 12.0 : 18.0;
}

// Each job is built as a statement of its own before it is awaited: g++ 12 mishandles temporaries with
// captures inside a co_await expression.

QCoro::Task<QUrl> MemoryGuard::makeScopedTempFile(const QString &prefix, const QString &fileExtension)
{
    if (holdsPathSeparatorOrNul(prefix) || holdsPathSeparatorOrNul(fileExtension))
        throw std::invalid_argument("A temporary file name cannot hold a \"/\" or a NUL character.");
    // Folder and name are locals so that nothing after the await reads a member of a guard that
    // may be gone.
    const QString folder = m_cachePath;
    const QString name = prefix + u'-' + json::uuidText(QUuid::createUuid()).left(8) + u'.' + fileExtension;
    const QFuture<int> trim = onWorker<int>(
        [folder, target = m_budgetBytes, removeItem = m_removeItem] {
            // The folder may have been deleted since the constructor made it.
            QDir().mkpath(folder);
            return trimFolder(folder, target, removeItem);
        },
        0);
    co_await trim;
    co_return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

QCoro::Task<int> MemoryGuard::enforceDiskBudget(std::optional<quint64> targetBytes)
{
    // The target is fixed when the operation is called; a later updateBudget() does not alter a
    // job already queued.
    const QFuture<int> trim
        = onWorker<int>([folder = m_cachePath, target = targetBytes.value_or(m_budgetBytes),
                            removeItem = m_removeItem] { return trimFolder(folder, target, removeItem); },
            0);
    const int removed = co_await trim;
    co_return removed;
}

QCoro::Task<int> MemoryGuard::purgeAllCache()
{
    const QFuture<int> purge = onWorker<int>(
        [folder = m_cachePath, removeItem = m_removeItem] { return purgeFolder(folder, removeItem); }, 0);
    const int removed = co_await purge;
    co_return removed;
}

QCoro::Task<quint64> MemoryGuard::currentDiskUsageBytes()
{
    // Lists with the same function as trimming, so the reported usage covers exactly the files a
    // trim would count.
    const QFuture<quint64> usage
        = onWorker<quint64>([folder = m_cachePath] { return totalSize(listCacheFiles(folder)); }, quint64(0));
    const quint64 bytes = co_await usage;
    co_return bytes;
}

QCoro::Task<MemoryTelemetry> MemoryGuard::telemetrySnapshot()
{
    // Everything taken from members is read before the await. Memory, budget and level therefore
    // date from the call, while the disk usage dates from when the worker reaches the job.
    const auto resident = m_residentMemoryBytes();
    MemoryTelemetry telemetry;
    telemetry.residentMB = resident ? static_cast<double>(*resident) / static_cast<double>(bytesPerMB) : 0.0;
    telemetry.cacheBudgetMB = static_cast<double>(m_budgetBytes) / static_cast<double>(bytesPerMB);
    telemetry.pressureLevel = m_pressureLevel;
    const quint64 usage = co_await currentDiskUsageBytes();
    telemetry.cacheDiskMB = static_cast<double>(usage) / static_cast<double>(bytesPerMB);
    co_return telemetry;
}

double MemoryGuard::currentProcessResidentMB()
{
    // Asks the system directly, as a static function has no access to the query given in the
    // Environment.
    const auto resident = ResidentMemory::currentBytes();
    return resident ? static_cast<double>(*resident) / static_cast<double>(bytesPerMB) : 0.0;
}

} // namespace quilldara
