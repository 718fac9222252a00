#pragma once

#include "platform/NetworkPathMonitor.h"

#include <QNetworkInformation>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace quilldara {

namespace network_path {

// A satisfied path (anything but disconnected) is online, or constrained when it is metered. A backend that
// cannot tell (unknown) does not hold anything back.
NetworkQuality qualityFor(QNetworkInformation::Reachability reachability, bool metered);

// The process's network-information backend: the one loaded already, else Qt's default one, else "glib";
// none when no backend loads.
QNetworkInformation *loadBackend();

} // namespace network_path

// The network path from QNetworkInformation; with no backend at all the path counts as online. Lives on the
// main thread, where Qt's backend reports.
class QtNetworkPathMonitor : public NetworkPathMonitor
{
public:
    using BackendLoader = std::function<QNetworkInformation *()>;

    // The loader runs at each start; tests hand one that finds no backend.
    explicit QtNetworkPathMonitor(BackendLoader loadBackend = network_path::loadBackend);
    ~QtNetworkPathMonitor() override;

    void start(Handler onUpdate) override;
    void stop() override;
    NetworkQuality current() const override;

private:
    void report();

    BackendLoader m_loadBackend;
    Handler m_onUpdate;
    // Qt owns the backend and may replace it; the pointer clears itself then.
    QPointer<QNetworkInformation> m_backend;
    // Receiver of the backend's signals and of the first report; dropping it cuts them all.
    std::unique_ptr<QObject> m_receiver;
};

} // namespace quilldara
