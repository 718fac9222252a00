/*
 * Builds the link-entry failures through named factories, each pairing a case with its finished
 * message; the constructor hands that message to Error and keeps only the case and the scheme.
 */
#include "discovery/InputLinkValidationError.h"

namespace quilldara {

InputLinkValidationError::InputLinkValidationError(Case kind, QString scheme, QString message)
    : Error(std::move(message))
    , m_case(kind)
    , m_scheme(std::move(scheme))
{
}

InputLinkValidationError InputLinkValidationError::unsupportedScheme(const QString &scheme)
{
    // Lowered once, so that the stored scheme and the one quoted in the message agree: "FTP" gives
    // "ftp" in both.
    const QString lowered = scheme.toLower();
    return InputLinkValidationError(Case::unsupportedScheme, lowered,
        QStringLiteral("Unsupported link scheme '") + lowered
            + QStringLiteral("'. Use http, https, magnet, or a local file."));
}

InputLinkValidationError InputLinkValidationError::empty()
{
    return InputLinkValidationError(Case::empty, QString(),
        QStringLiteral("Paste an HTTP/HTTPS stream, HLS (.m3u8), .torrent URL, or magnet: link."));
}

InputLinkValidationError InputLinkValidationError::malformedURL()
{
    return InputLinkValidationError(
        Case::malformedURL, QString(), QStringLiteral("The entered text is not a valid URL or magnet link."));
}

} // namespace quilldara
