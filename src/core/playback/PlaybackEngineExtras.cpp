#include "playback/PlaybackEngine.h"
#include "support/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace quilldara {

namespace {

constexpr double subtitleOffsetLimit = 5.0;
// B must lie more than this after A, or the second press clears the loop.
constexpr double minimumLoopSeconds = 1.0;
constexpr std::chrono::milliseconds failureBannerDuration { 3000 };
constexpr std::chrono::milliseconds successBannerDuration { 3500 };

// Whole seconds toward zero, as every message shows a position; far beyond any real position it stays defined.
qint64 wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return 0;
    return static_cast<qint64>(std::trunc(std::clamp(seconds, -9.0e15, 9.0e15)));
}

QString secondsText(double seconds)
{
    return QString::number(wholeSeconds(seconds)) + QStringLiteral("s");
}

// "Quilldara-<epoch>.png", or the first of "Quilldara-<epoch>-1.png", "-2", … not yet in `folder`: a snapshot never
// replaces an earlier one.
QString freeSnapshotName(const QDir &folder, qint64 epochSeconds)
{
    const QString stem = QStringLiteral("Quilldara-") + QString::number(epochSeconds);
    QString name = stem + QStringLiteral(".png");
    for (int suffix = 1; QFileInfo::exists(folder.filePath(name)); ++suffix)
        name = stem + QStringLiteral("-") + QString::number(suffix) + QStringLiteral(".png");
    return name;
}

// The folder as the banner names it: "~/…" under the home folder, else the whole path.
QString shownFolder(const QString &folder, const QString &homeDirectory)
{
    if (homeDirectory.isEmpty())
        return folder;
    const QString home = QDir::cleanPath(homeDirectory);
    if (folder == home)
        return QStringLiteral("~");
    const QString prefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    if (folder.startsWith(prefix))
        return QStringLiteral("~/") + folder.mid(prefix.size());
    return folder;
}

} // namespace

void PlaybackEngine::skipIntro(double seconds)
{
    seek(m_currentTime + seconds, false);
    const QString whole = QString::number(wholeSeconds(seconds));
    appendLog(QStringLiteral("Skipped ") + whole + QStringLiteral("s (Anime OP Skip)."));
    showHUD(QStringLiteral("forward.end.alt.fill"), QStringLiteral("Skipped ") + whole + QStringLiteral("s OP"));
}

void PlaybackEngine::nudgeSubtitleOffset(double delta)
{
    // A NaN step would poison the offset for the rest of the session: it moves nothing.
    const double step = std::isnan(delta) ? 0.0 : delta;
    const double offset = std::max(std::min(m_subtitleOffsetSeconds + step, subtitleOffsetLimit), -subtitleOffsetLimit);
    // Publishes and looks the caption up again at the current time.
    setSubtitleOffsetSeconds(offset);
    showHUD(QStringLiteral("timer"), QString::asprintf("Subtitle Sync %+.1fs", m_subtitleOffsetSeconds));
}

void PlaybackEngine::cycleAspectMode()
{
    const QList<VideoAspectMode> modes = VideoAspectMode::allCases();
    const qsizetype position = modes.indexOf(m_aspectMode);
    const VideoAspectMode next = modes.at((position + 1) % modes.size());
    publish(m_aspectMode, next, &PlaybackEngine::aspectModeChanged);
    showHUD(QStringLiteral("aspectratio"), QStringLiteral("Aspect: ") + m_aspectMode.rawValue());
}

void PlaybackEngine::toggleABLoop(std::optional<double> time)
{
    const double t = time.value_or(m_currentTime);
    // No point can be placed at a position that is not a number of seconds.
    if (!std::isfinite(t))
        return;

    if (!m_loopStartSeconds) {
        publish(m_loopStartSeconds, t, &PlaybackEngine::loopStartSecondsChanged);
        publish(m_loopEndSeconds, std::nullopt, &PlaybackEngine::loopEndSecondsChanged);
        appendLog(QStringLiteral("A-B Loop: Point A set at ") + secondsText(t));
        showHUD(QStringLiteral("repeat"), QStringLiteral("Loop Point A Set"));
        return;
    }
    if (!m_loopEndSeconds && t > *m_loopStartSeconds + minimumLoopSeconds) {
        const double start = *m_loopStartSeconds;
        publish(m_loopEndSeconds, t, &PlaybackEngine::loopEndSecondsChanged);
        appendLog(
            QStringLiteral("A-B Loop active: ") + secondsText(start) + QStringLiteral(" \u2192 ") + secondsText(t));
        showHUD(QStringLiteral("repeat.1"), QStringLiteral("A\u2013B Loop Active"));
        return;
    }
    clearABLoop();
    showHUD(QStringLiteral("repeat"), QStringLiteral("A\u2013B Loop Cleared"));
}

void PlaybackEngine::clearABLoop()
{
    publish(m_loopStartSeconds, std::nullopt, &PlaybackEngine::loopStartSecondsChanged);
    publish(m_loopEndSeconds, std::nullopt, &PlaybackEngine::loopEndSecondsChanged);
}

QCoro::Task<> PlaybackEngine::captureFrameSnapshot()
{
    if (!m_player.hasCurrentItem())
        co_return;

    // The player writes the file itself, so a folder that cannot be made means a write that cannot succeed: that
    // ends here, silently, instead of passing for a stream without frames.
    if (m_picturesDirectory.isEmpty())
        co_return;
    const QString folderPath = QDir::cleanPath(m_picturesDirectory + QStringLiteral("/Quilldara"));
    QDir().mkpath(folderPath);
    if (!QFileInfo(folderPath).isDir())
        co_return;

    const QDir folder(folderPath);
    const QString fileName = freeSnapshotName(folder, wholeSeconds(m_clock.wallNow().unixSeconds()));
    const QString path = folder.filePath(fileName);
    if (!m_player.writeSnapshot(path)) {
        showSnapshotBanner(QStringLiteral("Snapshot works on direct MP4/MOV/local files."), failureBannerDuration);
        co_return;
    }
    // A frame was given but nothing usable reached the disk: no banner, no log, and no empty file left behind.
    const QFileInfo written(path);
    if (!written.isFile() || written.size() <= 0) {
        if (written.exists() && written.size() == 0)
            QFile::remove(path);
        co_return;
    }

    showSnapshotBanner(QStringLiteral("Saved frame \u2192 ") + shownFolder(folderPath, m_homeDirectory)
            + QStringLiteral("/") + fileName,
        successBannerDuration);
    appendLog(QStringLiteral("Snapshot saved: ") + fileName);
}

void PlaybackEngine::showSnapshotBanner(const QString &text, std::chrono::milliseconds forHowLong)
{
    publish(m_snapshotBanner, text, &PlaybackEngine::snapshotBannerChanged);

    // Not kept: it clears whatever banner shows when it wakes. Only the engine's end stops it.
    auto clearLater = [](QPointer<PlaybackEngine> self, Clock &clock, std::chrono::milliseconds delay,
                          std::stop_token stop) -> QCoro::Task<> {
        QCoro::Task<bool> waiting = clock.sleepFor(delay, stop);
        co_await std::move(waiting);
        if (!self || stop.stop_requested())
            co_return;
        self->publish(self->m_snapshotBanner, std::nullopt, &PlaybackEngine::snapshotBannerChanged);
    };
    clearLater(QPointer<PlaybackEngine>(this), m_clock, forHowLong, m_lifetimeScope.token());
}

} // namespace quilldara
