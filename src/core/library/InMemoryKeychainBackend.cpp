/*
 * Keeps secrets in a hash keyed by the service and account pair, behind one mutex that each method
 * holds for its whole body, so calls from several threads take turns. The three keychain
 * operations look at the outage status first and return it before they touch the hash. The test
 * hooks putRaw, stored and itemCount skip that check, so they work on the items even during an
 * outage.
 */
#include "library/InMemoryKeychainBackend.h"

#include <QMutexLocker>

namespace quilldara {

KeychainStatus InMemoryKeychainBackend::write(const QString &service, const QString &account, const QByteArray &secret)
{
    const QMutexLocker locker(&m_mutex);
    if (m_outage)
        return *m_outage;
    m_items.insert({ service, account }, secret);
    return KeychainStatus::success;
}

KeychainReadResult InMemoryKeychainBackend::read(const QString &service, const QString &account)
{
    const QMutexLocker locker(&m_mutex);
    if (m_outage)
        return { *m_outage, {} };
    const auto it = m_items.constFind({ service, account });
    if (it == m_items.constEnd())
        return { KeychainStatus::itemNotFound, {} };
    // The bytes are copied into the result while the lock is still held; the iterator must not be
    // used once another thread can change the hash.
    return { KeychainStatus::success, *it };
}

KeychainStatus InMemoryKeychainBackend::remove(const QString &service, const QString &account)
{
    const QMutexLocker locker(&m_mutex);
    if (m_outage)
        return *m_outage;
    // QHash::remove tells whether an entry was there, so removing the same item twice gives
    // success, then itemNotFound.
    return m_items.remove({ service, account }) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

// Passing nullopt ends the outage. The items are left alone, so what was stored before it can be
// read again afterwards.
void InMemoryKeychainBackend::setOutage(std::optional<KeychainStatus> status)
{
    const QMutexLocker locker(&m_mutex);
    m_outage = status;
}

void InMemoryKeychainBackend::putRaw(const QString &service, const QString &account, const QByteArray &secret)
{
    const QMutexLocker locker(&m_mutex);
    m_items.insert({ service, account }, secret);
}

std::optional<QByteArray> InMemoryKeychainBackend::stored(const QString &service, const QString &account) const
{
    const QMutexLocker locker(&m_mutex);
    const auto it = m_items.constFind({ service, account });
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

qsizetype InMemoryKeychainBackend::itemCount() const
{
    const QMutexLocker locker(&m_mutex);
    return m_items.size();
}

} // namespace quilldara
