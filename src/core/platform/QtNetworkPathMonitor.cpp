#include "platform/QtNetworkPathMonitor.h"

#include <QTimer>

namespace quilldara {

namespace network_path {

NetworkQuality qualityFor(QNetworkInformation::Reachability reachability, bool metered)
{
    if (reachability == QNetworkInformation::Reachability::Disconnected)
        return NetworkQuality::offline;
    return metered ? NetworkQuality::constrained : NetworkQuality::online;
}

QNetworkInformation *loadBackend()
{
    // Loading another backend would replace the one others already listen to.
    if (QNetworkInformation *loaded = QNetworkInformation::instance())
        return loaded;
    // The default backend needs NetworkManager on the system bus; GLib's monitor works without it.
    if (QNetworkInformation::loadDefaultBackend() || QNetworkInformation::loadBackendByName(u"glib"))
        return QNetworkInformation::instance();
    return nullptr;
}

} // namespace network_path

QtNetworkPathMonitor::QtNetworkPathMonitor(BackendLoader loadBackend)
    : m_loadBackend(std::move(loadBackend))
{
}

QtNetworkPathMonitor::~QtNetworkPathMonitor()
{
    stop();
}

void QtNetworkPathMonitor::start(Handler onUpdate)
{
    stop();
    m_onUpdate = std::move(onUpdate);
    m_receiver = std::make_unique<QObject>();
    m_backend = m_loadBackend ? m_loadBackend() : nullptr;
    if (m_backend) {
        QObject::connect(m_backend, &QNetworkInformation::reachabilityChanged, m_receiver.get(), [this] { report(); });
        QObject::connect(m_backend, &QNetworkInformation::isMeteredChanged, m_receiver.get(), [this] { report(); });
    }
    // The first report waits for the event loop, so the caller is fully set up when it arrives.
    QTimer::singleShot(0, m_receiver.get(), [this] { report(); });
}

void QtNetworkPathMonitor::stop()
{
    m_receiver.reset();
    m_onUpdate = nullptr;
}

NetworkQuality QtNetworkPathMonitor::current() const
{
    if (!m_backend)
        return NetworkQuality::online;
    return network_path::qualityFor(m_backend->reachability(), m_backend->isMetered());
}

void QtNetworkPathMonitor::report()
{
    // A copy: the handler may stop or restart this monitor.
    const Handler handler = m_onUpdate;
    if (handler)
        handler(current());
}

} // namespace quilldara
