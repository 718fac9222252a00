/*
 * Implements the ownership rules of a running bridge: constructing takes over the transcoder and
 * server, and replacing, destroying or ending hands both to endSession() together with the
 * directory. The two pointers double as the state, since both being null means ended.
 */
#include "streams/UniversalBridgeSession.h"

#include "streams/LocalHLSServer.h"
#include "streams/SessionReaper.h"

#include <QProcess>

namespace quilldara {

UniversalBridgeSession::UniversalBridgeSession(QUrl playlistURL, QString sessionDirectory,
    VideoTranscodeStrategy strategy, std::optional<MediaProbeInfo> probeInfo, double startTimeSeconds,
    int audioStreamIndex, std::unique_ptr<QProcess> process, std::unique_ptr<LocalHLSServer> server)
    : m_playlistURL(std::move(playlistURL))
    , m_sessionDirectory(std::move(sessionDirectory))
    , m_strategy(strategy)
    , m_probeInfo(std::move(probeInfo))
    , m_startTimeSeconds(startTimeSeconds)
    , m_audioStreamIndex(audioStreamIndex)
    , m_process(std::move(process))
    , m_server(std::move(server))
{
}

// A moved-from session holds two null pointers, so its destructor finds nothing to end.
UniversalBridgeSession::UniversalBridgeSession(UniversalBridgeSession &&other) noexcept = default;

UniversalBridgeSession &UniversalBridgeSession::operator=(UniversalBridgeSession &&other) noexcept
{
    // Without this guard, assigning a session to itself would end it.
    if (this != &other) {
        // Must come before the pointer moves: overwriting m_process would delete a running
        // QProcess, whose destructor kills it and waits.
        end();
        m_playlistURL = std::move(other.m_playlistURL);
        m_sessionDirectory = std::move(other.m_sessionDirectory);
        m_strategy = other.m_strategy;
        m_probeInfo = std::move(other.m_probeInfo);
        m_startTimeSeconds = other.m_startTimeSeconds;
        m_audioStreamIndex = other.m_audioStreamIndex;
        m_process = std::move(other.m_process);
        m_server = std::move(other.m_server);
    }
    return *this;
}

UniversalBridgeSession::~UniversalBridgeSession()
{
    end();
}

QCoro::Task<> UniversalBridgeSession::end()
{
    if (hasEnded())
        return endSession(nullptr, nullptr, QString());
    // The directory stays readable as a name; what it holds goes with the process.
    return endSession(std::move(m_process), std::move(m_server), m_sessionDirectory);
}

} // namespace quilldara
