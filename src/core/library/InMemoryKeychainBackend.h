#pragma once

#include "library/KeychainBackend.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>
#include <utility>

namespace quilldara {

// A keychain held in memory, for tests of what sits on top of it. An outage can be set: while it is, every
// operation answers with that status and changes nothing.
class InMemoryKeychainBackend : public KeychainBackend
{
public:
    KeychainStatus write(const QString &service, const QString &account, const QByteArray &secret) override;
    KeychainReadResult read(const QString &service, const QString &account) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

    void setOutage(std::optional<KeychainStatus> status);
    // The stored bytes as they stand, for tests that put in or look at what the layer above would not.
    void putRaw(const QString &service, const QString &account, const QByteArray &secret);
    std::optional<QByteArray> stored(const QString &service, const QString &account) const;
    qsizetype itemCount() const;

private:
    using Key = std::pair<QString, QString>;

    mutable QMutex m_mutex;
    QHash<Key, QByteArray> m_items;
    std::optional<KeychainStatus> m_outage;
};

} // namespace quilldara
