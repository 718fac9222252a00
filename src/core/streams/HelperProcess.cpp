#include "streams/HelperProcess.h"

#include "support/Url.h"

#include <QCoro/QCoroProcess>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <coroutine>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace quilldara::HelperProcess {

QString inputString(const QUrl &source)
{
    return source.isLocalFile() ? source.toLocalFile() : url::serialized(source);
}

QString protocolWhitelist(const QUrl &source)
{
    return source.isLocalFile() ? QStringLiteral("file") : QStringLiteral("http,https,tcp,tls,crypto");
}

void prepare(QProcess &process, const QString &program, const QStringList &arguments)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child between fork and exec. The signal comes when the starting thread ends, which for the
    // main thread is when this program ends, even by a crash: no helper outlives us.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

namespace {

// Suspends until the process has left the Starting state: Running, or NotRunning when exec failed.
// (QProcess's state signal carries a private tag that a generic signal awaiter cannot hold.)
class StartupEnded
{
public:
    explicit StartupEnded(QProcess &process)
        : m_process(process)
    {
    }
    bool await_ready() const noexcept { return m_process.state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_connection = std::make_shared<QMetaObject::Connection>();
        *m_connection = QObject::connect(&m_process, &QProcess::stateChanged, &m_process,
            [process = &m_process, connection = m_connection, waiting](QProcess::ProcessState state) {
                if (state == QProcess::Starting)
                    return;
                QObject::disconnect(*connection);
                // Resumed from the event loop, not inside the process's signal.
                QMetaObject::invokeMethod(
                    process, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
            });
    }
    void await_resume() const noexcept { }

private:
    QProcess &m_process;
    std::shared_ptr<QMetaObject::Connection> m_connection;
};

} // namespace

QCoro::Task<bool> launch(QProcess &process)
{
    process.start(QIODevice::ReadOnly);
    co_await StartupEnded(process);
    co_return process.state() == QProcess::Running;
}

QCoro::Task<std::optional<QByteArray>> readOutput(
    QString program, QStringList arguments, std::optional<std::chrono::milliseconds> timeLimit, qint64 maxOutputBytes)
{
    QProcess process;
    prepare(process, program, arguments);
    process.setStandardErrorFile(QProcess::nullDevice());
    bool overflowed = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        if (!overflowed && process.bytesAvailable() > maxOutputBytes) {
            overflowed = true;
            process.kill();
        }
    });
    if (!co_await launch(process))
        co_return std::nullopt;

    const bool finished = co_await qCoro(process).waitForFinished(timeLimit.value_or(std::chrono::milliseconds(-1)));
    if (!finished && process.state() != QProcess::NotRunning) {
        // Past its bound (a hung source): killed and reaped before the object goes.
        process.kill();
        if (process.state() != QProcess::NotRunning)
            co_await qCoro(process).waitForFinished(-1);
        co_return std::nullopt;
    }
    if (overflowed || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return std::nullopt;
    co_return process.readAllStandardOutput();
}

} // namespace quilldara::HelperProcess
