#pragma once

// Helpers of the prober and bridge tests: fake helper scripts, real ffmpeg runs, process and thread checks,
// raw loopback HTTP.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace quilldara::test {

// An executable "#!/bin/sh" script `name` in `folder` running `body`.
inline QString writeScript(const QString &folder, const QString &name, const QString &body)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArrayLiteral("#!/bin/sh\n") + body.toUtf8() + '\n');
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The lines a fake helper wrote with printf '%s\n' "$@".
inline QStringList recordedArguments(const QString &path)
{
    QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Neither running nor a zombie: no process has this id any more.
inline bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// The processes whose parent is this program, zombies included.
inline QList<qint64> childProcesses()
{
    QList<qint64> children;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self)
            children.append(pid);
    }
    return children;
}

// Threads of this program named after the loopback server (the kernel keeps 15 characters of a name).
inline int loopbackServerThreads()
{
    int count = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readFile(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed() == "com.quilldara.l")
            ++count;
    }
    return count;
}

// Lets the event loop run until `done` holds; false after `timeoutMs`.
inline bool eventually(const std::function<bool()> &done, int timeoutMs = 10000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a real tool to its end (blocking; the loopback server answers from its own thread).
inline ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(10000))
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

// Writes a media file with ffmpeg; an error text with ffmpeg's message on failure.
inline std::optional<QString> ffmpegWrite(const QStringList &arguments)
{
    const ToolRun run = runTool(QStringLiteral("/usr/bin/ffmpeg"),
        QStringList { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" } + arguments);
    if (run.exitCode != 0)
        return QStringLiteral("ffmpeg failed: %1").arg(QString::fromUtf8(run.standardError));
    return std::nullopt;
}

// One request on a fresh connection to 127.0.0.1:`port`; the whole answer, read until the server closes.
inline QByteArray rawExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer;
}

struct RawResponse
{
    QByteArray head; // status line and headers, without the blank line
    QByteArray body;
};

inline RawResponse splitResponse(const QByteArray &answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return { answer, {} };
    return { answer.left(end), answer.mid(end + 4) };
}

} // namespace quilldara::test
