#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

namespace quilldara {

// The user's chat-completions server. The defaults are the configuration used when nothing usable is stored.
// The API key is not part of it: it belongs in the keychain.
struct LocalLLMConfig
{
    static const QString defaultEndpointURLString; // empty
    // The preferences key of the stored form (the UTF-8 bytes of its JSON).
    static const QString settingsKey;

    // The server root, the root plus "/v1", or the full chat-completions URL, as typed.
    QString baseURLString = defaultEndpointURLString;
    QString modelName = QStringLiteral("local-model"); // sent unchanged in every chat request
    bool isEnabled = false; // whether searches may use the server

    // Derived from the base: trimmed of blanks and slashes, then "/v1/chat/completions" and "/v1/models"
    // completed as needed. None when the result does not parse as a URL.
    std::optional<QUrl> chatCompletionsURL() const;
    std::optional<QUrl> modelsURL() const;

    // Exactly "baseURLString", "modelName" and "isEnabled".
    QJsonObject toJson() const;
    // All three keys required; throws DecodingError.
    static LocalLLMConfig fromJson(const QJsonValue &value);

    // The stored bytes and back; stored bytes that are missing or do not decode give the defaults.
    QByteArray storedData() const;
    static LocalLLMConfig fromStoredData(const std::optional<QByteArray> &data);

    friend bool operator==(const LocalLLMConfig &, const LocalLLMConfig &) = default;
};

} // namespace quilldara
