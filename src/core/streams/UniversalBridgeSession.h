#pragma once

#include "streams/MediaProbeInfo.h"
#include "streams/VideoTranscodeStrategy.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QProcess;

namespace quilldara {

class LocalHLSServer;

// A running bridge: the transcoder writing HLS into the session directory and the loopback server serving it.
// Whoever holds it owns it: it moves but never copies, and ending it (or destroying it) ends both.
class UniversalBridgeSession
{
public:
    UniversalBridgeSession(QUrl playlistURL, QString sessionDirectory, VideoTranscodeStrategy strategy,
        std::optional<MediaProbeInfo> probeInfo, double startTimeSeconds, int audioStreamIndex,
        std::unique_ptr<QProcess> process, std::unique_ptr<LocalHLSServer> server);
    UniversalBridgeSession(UniversalBridgeSession &&other) noexcept;
    // Ends the session held so far, then takes the other's.
    UniversalBridgeSession &operator=(UniversalBridgeSession &&other) noexcept;
    ~UniversalBridgeSession(); // ends the session unless it has ended

    // "http://127.0.0.1:<port>/stream.m3u8"
    const QUrl &playlistURL() const { return m_playlistURL; }
    // Absolute path; removed when the session ends.
    const QString &sessionDirectory() const { return m_sessionDirectory; }
    VideoTranscodeStrategy strategy() const { return m_strategy; }
    // The probe the session was built from; none when probing failed.
    const std::optional<MediaProbeInfo> &probeInfo() const { return m_probeInfo; }
    // Media time at which the stream starts: the requested start when it was above 0.25 s, else 0.
    double startTimeSeconds() const { return m_startTimeSeconds; }
    // The audio stream position actually mapped.
    int audioStreamIndex() const { return m_audioStreamIndex; }
    // The transcoder and the server; null once the session has ended.
    const QProcess *process() const { return m_process.get(); }
    LocalHLSServer *server() const { return m_server.get(); }
    bool hasEnded() const { return !m_process && !m_server; }

    // Terminates the transcoder (killed if it has not exited a second later) and stops the server at once, without
    // blocking. The task completes when the process is gone and the directory removed; dropping it is fine.
    // Ending again does nothing.
    QCoro::Task<> end();

private:
    QUrl m_playlistURL;
    QString m_sessionDirectory;
    VideoTranscodeStrategy m_strategy;
    std::optional<MediaProbeInfo> m_probeInfo;
    double m_startTimeSeconds;
    int m_audioStreamIndex;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<LocalHLSServer> m_server;
};

} // namespace quilldara
