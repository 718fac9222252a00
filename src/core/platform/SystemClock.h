#pragma once

#include "support/Clock.h"

#include <QElapsedTimer>
#include <QObject>

namespace quilldara {

// Real time: a monotonic timer, the system's wall clock and precise single-shot timers.
// Lives on the thread whose coroutines sleep on it.
class SystemClock : public QObject, public Clock
{
    Q_OBJECT
public:
    explicit SystemClock(QObject *parent = nullptr);

    std::chrono::nanoseconds monotonicNow() const override;
    Date wallNow() const override;
    QCoro::Task<bool> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

private:
    QElapsedTimer m_started;
};

} // namespace quilldara
