/*
 * Passes texts as UTF-8 bytes to a keychain backend and back, under the service name fixed at
 * construction. A text that cannot be encoded is refused before the backend is called, and bytes
 * that do not decode count as no text. Backend statuses are folded into a bool or an optional, so
 * a caller of read cannot tell a missing item from an unavailable keychain.
 */
#include "library/KeychainStore.h"

#include <QStringDecoder>

namespace quilldara {

namespace {

// A high surrogate directly followed by a low one is a pair, and both units are skipped; any other
// surrogate is unpaired. D83D DE00 gives false, DE00 D83D gives true at index 0.
bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it back for a next
    // chunk.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion runs only when the result of decode() becomes a QString, so hasError() has to
    // be asked after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

const QString KeychainStore::applicationService = QStringLiteral("com.quilldara.linux");

// The backend must not be null: the operations call it directly.
KeychainStore::KeychainStore(QString service, std::shared_ptr<KeychainBackend> backend)
    : m_service(std::move(service))
    , m_backend(std::move(backend))
{
}

bool KeychainStore::save(const QString &secret, const QString &account) const
{
    // Qt would write U+FFFD for an unpaired surrogate, and a later read would give a different text.
    if (hasUnpairedSurrogate(secret))
        return false;
    return m_backend->write(m_service, account, secret.toUtf8()) == KeychainStatus::success;
}

std::optional<QString> KeychainStore::read(const QString &account) const
{
    const KeychainReadResult result = m_backend->read(m_service, account);
    if (result.status != KeychainStatus::success)
        return std::nullopt;
    // An empty stored secret comes back as an empty text, distinct from nullopt.
    return strictUtf8(result.data);
}

bool KeychainStore::remove(const QString &account) const
{
    const KeychainStatus status = m_backend->remove(m_service, account);
    return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
}

} // namespace quilldara
