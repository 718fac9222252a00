#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QProcess;

// Rules every command line of the prober and the transcoder follows, and the running of those helpers.
// Helpers are started from the main thread: they are told to die with the thread that started them.
namespace quilldara::HelperProcess {

// What a helper gets after "-i": the file-system path of a file URL, otherwise the URL's serialized form.
QString inputString(const QUrl &source);

// The value of "-protocol_whitelist" for the source: "file" for a file URL, "http,https,tcp,tls,crypto" for any
// other, so an outside address can never make a helper open local files or other protocols.
QString protocolWhitelist(const QUrl &source);

// Sets the program and arguments, an empty standard input, and death of the child with this program.
void prepare(QProcess &process, const QString &program, const QStringList &arguments);

// Starts a prepared process and waits until it runs; false when it could not be launched.
QCoro::Task<bool> launch(QProcess &process);

// Runs a helper to its end, standard error discarded, and gives its standard output when it exits with status 0.
// None when it cannot be launched, exits otherwise, outlives `timeLimit` (it is killed; none = no limit) or writes
// more than `maxOutputBytes` (killed as well).
QCoro::Task<std::optional<QByteArray>> readOutput(
    QString program, QStringList arguments, std::optional<std::chrono::milliseconds> timeLimit, qint64 maxOutputBytes);

} // namespace quilldara::HelperProcess
