#pragma once

#include "model/MemoryTelemetry.h"
#include "platform/MemoryPressureSource.h"
#include "support/Clock.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quilldara {

// Owns the stream cache folder: keeps its top-level files within a disk budget, trims or empties it under
// memory pressure and reports memory telemetry. Lives on the main thread; the file-system work of every
// operation runs on one worker thread of its own, one job at a time in the order the operations were
// called, so no operation ever sees another one half done.
//
// Cache files are the regular, non-hidden files directly inside the folder. Sub-folders (the bridge's
// session folders) and links are never counted or trimmed; only purgeAllCache() removes them.
class MemoryGuard : public QObject
{
    Q_OBJECT
public:
    using PressureCallback = std::function<void(MemoryPressureLevel)>;
    using ResidentMemoryQuery = std::function<std::optional<quint64>()>;
    // Removes one entry of the cache folder; called on the worker thread.
    using ItemRemover = std::function<bool(const QString &path)>;

    // What the guard takes from the system; each member left empty takes the real one.
    struct Environment
    {
        std::unique_ptr<MemoryPressureSource> pressureSource; // real: PSI or meminfo, polled on the clock
        ResidentMemoryQuery residentMemoryBytes; // real: /proc/self/statm
        ItemRemover removeItem; // real: removeItemFromDisk
    };

    static constexpr quint64 bytesPerMB = 1048576;
    static constexpr double minimumBudgetMB = 32.0;

    // The user's cache folder + "QuilldaraStreamCache".
    static QUrl defaultCacheDirectory();
    // max(megabytes, 32) MiB in whole bytes, fraction dropped; NaN counts as the minimum, and what does not
    // fit 64 bits as the largest budget.
    static quint64 budgetBytesFor(double megabytes);
    // A file or link is unlinked (never followed), a folder removed with everything inside it.
    static bool removeItemFromDisk(const QString &path);

    // No directory: the default one. The folder is created (with its parents) but not scanned or trimmed.
    // Throws std::invalid_argument for a directory URL that is not a local file.
    MemoryGuard(const std::optional<QUrl> &cacheDirectory, double budgetMB, Clock &clock,
        Environment environment = Environment(), QObject *parent = nullptr);
    // Waits for the running job; jobs not yet started are dropped.
    ~MemoryGuard() override;

    QUrl cacheDirectory() const { return m_cacheDirectory; }
    quint64 budgetBytes() const { return m_budgetBytes; }
    MemoryPressureLevel pressureLevel() const { return m_pressureLevel; }

    // Stores the callback (every call); the first call also starts the pressure source. Each change the
    // source reports is applied with handlePressure(), whose callback call then tells the owner.
    void startMonitoring(PressureCallback onChange);
    // Stops the source; the callback and the current level stay.
    void stopMonitoring();

    // Sets the budget and trims the cache to it.
    QCoro::Task<> updateBudget(double megabytes);
    // warning: trims to half the budget; critical: purges everything. Then calls the callback, if any,
    // with the level (not when the guard is gone by then). The callback must not call back into the guard
    // synchronously.
    QCoro::Task<> handlePressure(MemoryPressureLevel level);
    // Seconds of forward buffer the player should keep now.
    double recommendedForwardBufferDuration() const;
    // A new name "<prefix>-1A2B3C4D.<fileExtension>" in the cache folder (not created), after making sure
    // the folder exists and trimming it to the budget. Throws std::invalid_argument when the prefix or the
    // extension holds a "/" or a NUL.
    QCoro::Task<QUrl> makeScopedTempFile(const QString &prefix, const QString &fileExtension);
    // Removes the oldest cache files until their total is at or below the target (default: the budget).
    // Returns the number of files removed.
    QCoro::Task<int> enforceDiskBudget(std::optional<quint64> targetBytes = std::nullopt);
    // Removes every entry of the cache folder, hidden ones and folders included. Returns the number removed.
    QCoro::Task<int> purgeAllCache();
    // Total size of the cache files.
    QCoro::Task<quint64> currentDiskUsageBytes();
    QCoro::Task<MemoryTelemetry> telemetrySnapshot();

    // The process's resident memory in MiB, 0 when it cannot be read.
    static double currentProcessResidentMB();

private:
    template<typename Result, typename Job> QFuture<Result> onWorker(Job job, Result ifGone);
    QCoro::Task<> applyPressureEvent(MemoryPressureLevel level);

    QUrl m_cacheDirectory;
    QString m_cachePath;
    quint64 m_budgetBytes;
    MemoryPressureLevel m_pressureLevel = MemoryPressureLevel::normal;
    std::unique_ptr<MemoryPressureSource> m_pressureSource;
    bool m_monitoring = false;
    PressureCallback m_onPressureChange;
    ResidentMemoryQuery m_residentMemoryBytes;
    ItemRemover m_removeItem;
    // Jobs check it before they start, so those still queued when the guard goes do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    QThreadPool m_worker;
};

} // namespace quilldara
