#pragma once

#include <QByteArray>
#include <QString>

namespace quilldara {

// How a keychain operation ended.
enum class KeychainStatus {
    success,
    itemNotFound,
    unavailable, // no keychain service to ask (no Secret Service on the session bus, no bus)
    failed, // refused, locked, or any other error of the service
};

struct KeychainReadResult
{
    KeychainStatus status = KeychainStatus::failed;
    QByteArray data; // the stored bytes; empty unless status is success
};

// The keychain itself: generic secrets keyed by service and account. Calls block until the keychain answers
// and may come from any thread.
class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;

    // Replaces the item's secret, or adds the item.
    virtual KeychainStatus write(const QString &service, const QString &account, const QByteArray &secret) = 0;
    virtual KeychainReadResult read(const QString &service, const QString &account) = 0;
    virtual KeychainStatus remove(const QString &service, const QString &account) = 0;
};

} // namespace quilldara
