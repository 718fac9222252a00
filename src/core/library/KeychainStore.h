#pragma once

#include "library/KeychainBackend.h"

#include <QString>

#include <memory>
#include <optional>

namespace quilldara {

// Short secret texts, one per account name, kept in the user's keychain under one service name. Nothing is
// ever written anywhere else: without a keychain, saving fails and reading gives nothing. No operation
// reports an error; each blocks until the keychain answers.
class KeychainStore
{
public:
    // The service name of the application's own items.
    static const QString applicationService;

    KeychainStore(QString service, std::shared_ptr<KeychainBackend> backend);

    const QString &service() const { return m_service; }

    // True when the keychain holds the text afterwards (a second save replaces the first). A text that has
    // no exact UTF-8 form (an unpaired surrogate) is not stored.
    bool save(const QString &secret, const QString &account) const;
    // The stored text; none when there is no item, no keychain, or the bytes are not UTF-8.
    std::optional<QString> read(const QString &account) const;
    // True when the item is gone: deleted now, or never there.
    bool remove(const QString &account) const;

private:
    QString m_service;
    std::shared_ptr<KeychainBackend> m_backend;
};

} // namespace quilldara
