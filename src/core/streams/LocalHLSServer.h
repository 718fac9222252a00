#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>

namespace quilldara {

// Serves one bridge session directory to the player over HTTP/1.1 on 127.0.0.1, an ephemeral port.
// One request per connection; its sockets live on a thread of their own.
class LocalHLSServer
{
public:
    // A connection that has not sent a complete request head within `requestTimeout` is closed unanswered.
    explicit LocalHLSServer(QString rootDirectory, std::chrono::milliseconds requestTimeout = std::chrono::seconds(10));
    ~LocalHLSServer(); // stops the listener and its thread
    LocalHLSServer(const LocalHLSServer &) = delete;
    LocalHLSServer &operator=(const LocalHLSServer &) = delete;

    // Starts listening; gives "http://127.0.0.1:<port>/stream.m3u8". Fails with PlatformError.
    QCoro::Task<QUrl> start();
    // Stops accepting; the port keeps its value.
    void stop();
    quint16 port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quilldara
