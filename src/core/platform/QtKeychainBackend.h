#pragma once

#include "library/KeychainBackend.h"

#include <chrono>

namespace quilldara {

// The user's keychain through qtkeychain: the Secret Service of the session bus (on a Plasma desktop with
// KWallet running, KWallet). qtkeychain's plain-text fallback stays off, so without a keychain nothing is
// stored. A keychain that is locked may ask the user to unlock it.
class QtKeychainBackend : public KeychainBackend
{
public:
    // How long a call waits for the keychain, an unlock prompt included.
    static constexpr std::chrono::milliseconds defaultReplyTimeout { 60000 };

    explicit QtKeychainBackend(std::chrono::milliseconds replyTimeout = defaultReplyTimeout);

    KeychainStatus write(const QString &service, const QString &account, const QByteArray &secret) override;
    KeychainReadResult read(const QString &service, const QString &account) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

private:
    std::chrono::milliseconds m_replyTimeout;
};

} // namespace quilldara
