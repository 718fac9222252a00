#pragma once

#include "platform/DisplaySleepInhibitor.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace quilldara {

// Display-sleep inhibition through org.freedesktop.ScreenSaver on the session bus. Calls are asynchronous, so
// the caller's thread never waits on the bus; without a bus or without the service nothing happens. A cookie
// that arrives after release (or after this object is gone) is handed back at once.
class ScreenSaverSleepInhibitor : public DisplaySleepInhibitor
{
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.ScreenSaver");
    // Bound on a reply; a service that hangs is given up on, not waited for.
    static constexpr int callTimeoutMs = 5000;

    explicit ScreenSaverSleepInhibitor(QDBusConnection connection = QDBusConnection::sessionBus(),
        QString applicationName = QStringLiteral("Quilldara"));
    ~ScreenSaverSleepInhibitor() override;

    ScreenSaverSleepInhibitor(const ScreenSaverSleepInhibitor &) = delete;
    ScreenSaverSleepInhibitor &operator=(const ScreenSaverSleepInhibitor &) = delete;

    void inhibit(const QString &reason) override;
    void release() override;
    bool isInhibited() const override;

    // What the service made of it, for diagnostics: an Inhibit is waiting for its answer; a cookie is held.
    bool isAwaitingReply() const;
    bool isHeldBySystem() const;

private:
    struct State;
    // Shared with the reply handlers, which may outlive this object.
    std::shared_ptr<State> m_state;
};

} // namespace quilldara
