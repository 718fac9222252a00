#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <vector>

class QProcess;

namespace quilldara {

class LocalHLSServer;

// Ends a bridge transcoder without blocking anyone: terminated at once, killed when it has not exited a second
// later, and its session directory removed once the process is gone (Qt reaps it, so no zombie remains).
// Lives as a child of the application object, so a program that quits first still kills and waits for it.
class SessionReaper : public QObject
{
public:
    // Completes when the process is gone and the directory removed; a null or finished process is done at once.
    // Dropping the task changes nothing.
    static QCoro::Task<> reap(std::unique_ptr<QProcess> process, QString directory);

    ~SessionReaper() override;

private:
    class Gone;

    SessionReaper(std::unique_ptr<QProcess> process, QString directory);
    void finish();

    std::unique_ptr<QProcess> m_process;
    QString m_directory;
    QTimer m_killTimer;
    bool m_finished = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// Ends what a session holds, in this order: the transcoder is told to stop, the server stops, and the directory
// is removed once the process is gone. The task completes then; dropping it changes nothing.
QCoro::Task<> endSession(std::unique_ptr<QProcess> process, std::unique_ptr<LocalHLSServer> server, QString directory);

// Removes a session directory ("hls-..." given by an absolute path) with everything in it; failures are ignored.
void removeSessionDirectory(const QString &directory);

} // namespace quilldara
