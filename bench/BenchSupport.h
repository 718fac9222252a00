#pragma once

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <optional>

// What the benchmarks share: running a task to its end, and the transcoder for making their media.
namespace quilldara::bench {

template<typename T> QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

// Runs a task to its end in a nested event loop (QCoro::waitFor wants a default-constructible value and never
// returns from a task that throws).
template<typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), &value, &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr *error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

inline void await(QCoro::Task<> task)
{
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

inline bool runFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
        QStringList { "-nostdin", "-hide_banner", "-loglevel", "error", "-y" } + arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace quilldara::bench
