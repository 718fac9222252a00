#include "streams/SessionReaper.h"

#include "streams/LocalHLSServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <utility>

namespace quilldara {

namespace {

constexpr int killDelayMs = 1000;

} // namespace

// Suspends until the reaper has finished.
class SessionReaper::Gone
{
public:
    explicit Gone(SessionReaper *reaper)
        : m_reaper(reaper)
    {
    }
    bool await_ready() const noexcept { return !m_reaper || m_reaper->m_finished; }
    void await_suspend(std::coroutine_handle<> waiting) { m_reaper->m_waiting.push_back(waiting); }
    void await_resume() const noexcept { }

private:
    QPointer<SessionReaper> m_reaper;
};

SessionReaper::SessionReaper(std::unique_ptr<QProcess> process, QString directory)
    : QObject(QCoreApplication::instance())
    , m_process(std::move(process))
    , m_directory(std::move(directory))
{
    connect(m_process.get(), &QProcess::finished, this, &SessionReaper::finish);
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] { m_process->kill(); });
    m_process->terminate();
    m_killTimer.start(killDelayMs);
}

SessionReaper::~SessionReaper()
{
    // Only while the program quits with a transcoder still alive: a short blocking wait is fine then.
    if (!m_finished) {
        m_process->kill();
        m_process->waitForFinished(killDelayMs);
        removeSessionDirectory(m_directory);
    }
}

void SessionReaper::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_killTimer.stop();
    removeSessionDirectory(m_directory);
    // Waiters resume from the event loop, never inside the process's own signal, and through an object that
    // outlives this one (a deferred delete must not swallow their resumption).
    QObject *context = QCoreApplication::instance();
    for (const std::coroutine_handle<> waiting : std::exchange(m_waiting, {})) {
        if (context)
            QMetaObject::invokeMethod(
                context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        else
            waiting.resume();
    }
    deleteLater();
}

QCoro::Task<> SessionReaper::reap(std::unique_ptr<QProcess> process, QString directory)
{
    if (!process || process->state() == QProcess::NotRunning) {
        removeSessionDirectory(directory);
        co_return;
    }
    // Its finished() signal can only come from the event loop, so nothing is missed before the await.
    co_await Gone(new SessionReaper(std::move(process), std::move(directory)));
}

QCoro::Task<> endSession(std::unique_ptr<QProcess> process, std::unique_ptr<LocalHLSServer> server, QString directory)
{
    QCoro::Task<> reaping = SessionReaper::reap(std::move(process), std::move(directory));
    if (server)
        server->stop();
    server.reset();
    co_await std::move(reaping);
}

void removeSessionDirectory(const QString &directory)
{
    // A wrong path here would delete someone's files: only an absolute session folder is ever removed.
    const QFileInfo info(directory);
    if (directory.isEmpty() || !info.isAbsolute() || !info.fileName().startsWith(QLatin1String("hls-")))
        return;
    QDir(directory).removeRecursively();
}

} // namespace quilldara
