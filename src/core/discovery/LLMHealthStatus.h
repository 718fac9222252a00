#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace quilldara {

// The outcome of one test of the chat-completions server.
struct LLMHealthStatus
{
    bool isReachable = false; // the models listing answered with a 2xx status
    std::optional<qint64> latencyMs = std::nullopt; // present whenever an answer arrived
    QStringList availableModels = {}; // in the server's order; empty unless reachable
    QString message = {}; // one line for the user

    friend bool operator==(const LLMHealthStatus &, const LLMHealthStatus &) = default;
};

} // namespace quilldara
