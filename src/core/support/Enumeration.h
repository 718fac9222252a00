#pragma once

#include <QList>

#include <initializer_list>
#include <optional>

namespace quilldara::enumeration {

// The case among `cases` whose stored value equals `raw` exactly.
template<typename Enum, typename Cases, typename Raw>
std::optional<Enum> withRawValue(const Cases &cases, const Raw &raw)
{
    for (const Enum value : cases) {
        if (value.rawValue() == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace quilldara::enumeration
