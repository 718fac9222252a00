/*
 * Turns the wish to keep the display awake into asynchronous D-Bus calls. The wish (`wanted`) and
 * the service's grant (`cookie`) are kept apart, because the answer comes later than the request.
 * inhibit() and release() change the wish at once; the reply handler then compares it with the
 * answer and either keeps the cookie or returns it.
 */
#include "platform/ScreenSaverSleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>
#include <utility>

namespace quilldara {

struct ScreenSaverSleepInhibitor::State : std::enable_shared_from_this<State>
{
    State(QDBusConnection connection, QString applicationName)
        : connection(std::move(connection))
        , applicationName(std::move(applicationName))
    {
    }

    static QDBusMessage call(const QString &method)
    {
        return QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    }

    void sendInhibit(const QString &reason)
    {
        QDBusMessage message = call(QStringLiteral("Inhibit"));
        message << applicationName << reason;
        // inhibit() checks this flag, so one request at most is under way and a single cookie slot
        // is enough.
        inhibitInFlight = true;
        auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, callTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [self = shared_from_this()](QDBusPendingCallWatcher *pending) {
                pending->deleteLater();
                self->inhibitInFlight = false;
                const QDBusPendingReply<uint> reply = *pending;
                // No service, a refusal or a time-out: the display simply is not kept awake.
                if (reply.isError())
                    return;
                // Inhibit, release, then reply 7: the wish is gone, so 7 goes straight back. With
                // a second inhibit before the reply, 7 is kept.
                if (self->wanted)
                    self->cookie = reply.value();
                else
                    self->sendUnInhibit(reply.value());
            });
    }

    void sendUnInhibit(uint value)
    {
        QDBusMessage message = call(QStringLiteral("UnInhibit"));
        message << value;
        // Nothing to do with the answer; an error means the service has forgotten us already.
        connection.asyncCall(message, callTimeoutMs);
    }

    QDBusConnection connection;
    QString applicationName;
    bool wanted = false;
    bool inhibitInFlight = false;
    std::optional<uint> cookie;
};

ScreenSaverSleepInhibitor::ScreenSaverSleepInhibitor(QDBusConnection connection, QString applicationName)
    : m_state(std::make_shared<State>(std::move(connection), std::move(applicationName)))
{
}

ScreenSaverSleepInhibitor::~ScreenSaverSleepInhibitor()
{
    release();
}

void ScreenSaverSleepInhibitor::inhibit(const QString &reason)
{
    State &state = *m_state;
    if (state.wanted)
        return;
    // Set even when no call can be made, so isInhibited() tells the wish, not the outcome. A
    // refused request is tried again only after release() and a new inhibit().
    state.wanted = true;
    // An inhibit still on its way after a quick release serves again: its cookie will be kept.
    if (state.inhibitInFlight || state.cookie || !state.connection.isConnected())
        return;
    state.sendInhibit(reason);
}

void ScreenSaverSleepInhibitor::release()
{
    State &state = *m_state;
    if (!state.wanted)
        return;
    state.wanted = false;
    // The slot is emptied as the cookie is taken, so it is returned only once. Without a cookie, a
    // reply still under way is settled by its handler.
    if (const std::optional<uint> cookie = std::exchange(state.cookie, std::nullopt))
        state.sendUnInhibit(*cookie);
}

bool ScreenSaverSleepInhibitor::isInhibited() const
{
    return m_state->wanted;
}

bool ScreenSaverSleepInhibitor::isAwaitingReply() const
{
    return m_state->inhibitInFlight;
}

bool ScreenSaverSleepInhibitor::isHeldBySystem() const
{
    return m_state->cookie.has_value();
}

} // namespace quilldara
