#pragma once

#include "discovery/SmartSearchIntent.h"

#include <QString>

namespace quilldara {

// Turns typed queries into search intents. For now only the local keyword parser, through which every
// typed search goes; the language-model server client joins this class later.
class LocalLLMClient
{
public:
    // The keyword parser: a pure function of its arguments, callable from any thread. Never fails.
    static SmartSearchIntent deterministicIntent(const QString &query, const QString &homeLanguage);
};

} // namespace quilldara
