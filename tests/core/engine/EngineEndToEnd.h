#pragma once

// Shared pieces of the engine's end-to-end runs: the engine on headless libmpv and real time, with media made by
// ffmpeg at test time.

#include "platform/MpvPlayer.h"
#include "platform/SystemClock.h"
#include "support/EngineHarness.h"
#include "support/MediaGenerator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quilldara::test::e2e {

// An upper bound for real work (ffmpeg, libmpv, loopback HTTP), not a timing under test.
constexpr int patience = 30000;

inline bool waitFor(const std::function<bool()> &condition, int milliseconds = patience)
{
    return QTest::qWaitFor(condition, milliseconds);
}

inline bool logHasLineStarting(const PlaybackEngine &engine, const QString &prefix)
{
    for (const QString &line : engine.statusLog()) {
        if (logText(line).startsWith(prefix))
            return true;
    }
    return false;
}

// "kind: message" of a phase, for recordings and failure output.
inline QString describePhase(const PlaybackPhase &phase)
{
    if (const std::optional<PlaybackPhase::ReconnectAttempt> attempt = phase.reconnectAttempt())
        return QStringLiteral("reconnecting %1/%2 %3")
            .arg(attempt->attempt)
            .arg(attempt->maxAttempts)
            .arg(attempt->reason);
    if (const std::optional<PlaybackFailure> failure = phase.failure())
        return QStringLiteral("failed: ") + failure->title + QStringLiteral(" — ") + failure->message;
    switch (phase.kind()) {
    case PlaybackPhase::Kind::idle:
        return QStringLiteral("idle");
    case PlaybackPhase::Kind::playing:
        return QStringLiteral("playing");
    case PlaybackPhase::Kind::paused:
        return QStringLiteral("paused");
    case PlaybackPhase::Kind::probing:
        return QStringLiteral("probing: ") + phase.message().value_or(QString());
    case PlaybackPhase::Kind::resolvingTorrent:
        return QStringLiteral("resolvingTorrent: ") + phase.message().value_or(QString());
    case PlaybackPhase::Kind::buffering:
        return QStringLiteral("buffering: ") + phase.message().value_or(QString());
    default:
        return phase.statusLabel();
    }
}

// What the engine shows, for the message of a failed wait.
inline std::string describe(const PlaybackEngine &engine)
{
    return QStringLiteral("phase %1, time %2, log (newest first):\n  %3")
        .arg(describePhase(engine.phase()))
        .arg(engine.currentTime())
        .arg(engine.statusLog().join(QStringLiteral("\n  ")))
        .toStdString();
}

// Every phase the engine passes through.
class PhaseRecorder
{
public:
    explicit PhaseRecorder(PlaybackEngine &engine)
    {
        QObject::connect(&engine, &PlaybackEngine::phaseChanged, &m_context,
            [this, &engine] { phases << describePhase(engine.phase()); });
    }
    bool saw(const QString &phase) const { return phases.contains(phase); }
    int count(const QString &prefix) const
    {
        int found = 0;
        for (const QString &phase : phases)
            found += phase.startsWith(prefix) ? 1 : 0;
        return found;
    }
    QStringList phases;

private:
    QObject m_context;
};

// One stored bridge session, taken when the engine publishes its badge.
struct SessionStart
{
    QString directory;
    double startSeconds = 0;
};

class SessionRecorder
{
public:
    explicit SessionRecorder(PlaybackEngine &engine)
    {
        QObject::connect(&engine, &PlaybackEngine::activePipelineBadgeChanged, &m_context, [this, &engine] {
            if (const UniversalBridgeSession *session = engine.bridgeSession())
                sessions.append({ session->sessionDirectory(), session->startTimeSeconds() });
        });
    }
    QList<SessionStart> sessions;

private:
    QObject m_context;
};

inline bool isPlaying(const PlaybackEngine &engine)
{
    return engine.phase().kind() == PlaybackPhase::Kind::playing;
}

// Plays until the engine's clock has moved `seconds` past where it stands now.
inline bool waitForProgress(const PlaybackEngine &engine, double seconds)
{
    const double from = engine.currentTime();
    return waitFor([&] { return isPlaying(engine) && engine.currentTime() >= from + seconds; });
}

// Children of this process whose command is `name` (zombies included).
inline QList<int> childProcesses(const QByteArray &name)
{
    QList<int> found;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so split at the last ")".
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() >= 2 && rest[1] == self.toLatin1() && line.mid(open + 1, close - open - 1) == name)
            found << pid;
    }
    return found;
}

// The bridge's session folders ("hls-…") in `cacheDirectory`.
inline QStringList sessionFolders(const QString &cacheDirectory)
{
    return QDir(cacheDirectory).entryList({ QStringLiteral("hls-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Moves the index of an MP4 to its front, so it plays while it streams in.
inline std::optional<QString> moveIndexToFront(const QString &input, const QString &output)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-nostdin", "-v", "error", "-y", "-i", input, "-c", "copy", "-movflags", "+faststart", output });
    if (!ffmpeg.waitForFinished(patience) || ffmpeg.exitCode() != 0)
        return QString::fromUtf8(ffmpeg.readAllStandardError());
    return std::nullopt;
}

// `input` played over and over, stream-copied, cut at `seconds`: a long file for the price of a short one.
inline std::optional<QString> repeatToLength(const QString &input, const QString &output, double seconds)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", input, "-c", "copy", "-t",
            QString::number(seconds, 'f', 3), output });
    if (!ffmpeg.waitForFinished(patience) || ffmpeg.exitCode() != 0)
        return QString::fromUtf8(ffmpeg.readAllStandardError());
    return std::nullopt;
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The engine on headless libmpv and the system clock, with a folder for the run's media.
class EngineEndToEnd : public ::testing::Test
{
protected:
    PlaybackEngine &start()
    {
        harness.playerOverride = &mpvPlayer;
        harness.clockOverride = &systemClock;
        return harness.start();
    }

    QString mediaPath(const QString &name) const { return media.filePath(name); }
    QUrl mediaURL(const QString &name) const { return QUrl::fromLocalFile(media.filePath(name)); }
    MediaItem mediaItem(const QString &name) const { return EngineHarness::item(mediaURL(name), name); }

    // The player and the clock outlive the engine, which the harness holds.
    SystemClock systemClock;
    MpvPlayer mpvPlayer { MpvPlayer::Output::headless };
    EngineHarness harness;
    QTemporaryDir media;
};

} // namespace quilldara::test::e2e
