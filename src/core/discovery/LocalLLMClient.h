#pragma once

#include "discovery/LLMHealthStatus.h"
#include "discovery/LocalLLMConfig.h"
#include "discovery/SmartSearchIntent.h"
#include "support/Clock.h"
#include "support/HttpClient.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quilldara {

// Turns typed queries into search intents: the local keyword parser, through which every typed search goes,
// and the client of the user's OpenAI-style chat-completions server, which falls back to the keyword parser
// whenever the server is off, unreachable or unusable. Lives on the main thread; nothing fails outward.
//
// The API key is sent as a bearer token only over https or to a loopback host, never across a redirect to
// another origin, and it appears in no message.
class LocalLLMClient : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultHealthTimeout { 6000 };
    static constexpr std::chrono::milliseconds defaultChatTimeout { 8000 };

    // The fixed start of the system message; the home language code and "\"." follow it.
    static const QString systemPrompt;
    // The note of a server's intent whose reply has none.
    static const QString defaultReasoningNote;
    // checkHealth's message when a key is set but may not go to the configured server.
    static const QString keyWithheldMessage;

    // `clock` times the health check.
    LocalLLMClient(HttpClient client, Clock &clock, std::chrono::milliseconds healthTimeout = defaultHealthTimeout,
        std::chrono::milliseconds chatTimeout = defaultChatTimeout, QObject *parent = nullptr);

    // Asks the models listing whether the server is there and what it offers. Ignores `isEnabled`.
    QCoro::Task<LLMHealthStatus> checkHealth(LocalLLMConfig config, std::optional<QString> apiKey);
    // The server's intent for the trimmed query, or the keyword parser's one. A blank query gets a fixed
    // "classic animation" intent and a switched-off configuration the keyword parser's, without a request.
    QCoro::Task<SmartSearchIntent> analyzeSearchIntent(
        QString query, QString homeLanguage, LocalLLMConfig config, std::optional<QString> apiKey);

    // The keyword parser: a pure function of its arguments, callable from any thread. Never fails.
    static SmartSearchIntent deterministicIntent(const QString &query, const QString &homeLanguage);
    // The intent in a chat-completions answer; none when the answer or the object in its reply is unusable.
    static std::optional<SmartSearchIntent> parseIntentResponse(
        const QByteArray &data, const QString &originalQuery, const QString &fallbackLanguage);
    // The text of the JSON object in a model's reply: code fences dropped, first "{" through last "}".
    static QString extractJSONObject(const QString &reply);
    // The string "id" of each object of a models listing's "data" array; empty for anything else.
    static QStringList parseModelIDs(const QByteArray &body);

    // Whether a bearer key may go to `url`: https, or a loopback host.
    static bool mayCarryBearerKey(const QUrl &url);

private:
    HttpClient m_client;
    Clock &m_clock;
    std::chrono::milliseconds m_healthTimeout;
    std::chrono::milliseconds m_chatTimeout;
};

} // namespace quilldara
