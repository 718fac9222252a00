#pragma once

#include "support/Errors.h"

#include <QString>

namespace quilldara {

// Why a pasted, typed or dropped text (or a feed address) cannot become an item. The description is the
// message shown under the link input.
class InputLinkValidationError : public Error
{
public:
    enum class Case { unsupportedScheme, empty, malformedURL };

    // `scheme` is stored lower-cased.
    static InputLinkValidationError unsupportedScheme(const QString &scheme);
    static InputLinkValidationError empty();
    static InputLinkValidationError malformedURL();

    Case kind() const noexcept { return m_case; }
    // The rejected scheme of unsupportedScheme; empty for the other cases.
    const QString &scheme() const noexcept { return m_scheme; }
    QString errorDescription() const { return description(); }

    // Same case and, for unsupportedScheme, the same scheme.
    bool operator==(const InputLinkValidationError &other) const
    {
        return m_case == other.m_case && m_scheme == other.m_scheme;
    }

private:
    InputLinkValidationError(Case kind, QString scheme, QString message);

    Case m_case;
    QString m_scheme;
};

} // namespace quilldara
