/*
 * Completes whatever server address the user typed into the two request URLs, and converts the
 * configuration to and from its stored JSON. Both URL builders start from the same trimmed base
 * and look only at how it ends, so they agree on the server root. Reading stored bytes goes
 * through the throwing JSON reader, and the defaults replace whatever it rejects.
 */
#include "discovery/LocalLLMConfig.h"

#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

namespace quilldara {

namespace {

const QString baseKey = QStringLiteral("baseURLString");
const QString modelKey = QStringLiteral("modelName");
const QString enabledKey = QStringLiteral("isEnabled");

const QString chatSuffix = QStringLiteral("/v1/chat/completions");
const QString versionSuffix = QStringLiteral("/v1");

// Blanks, then every slash, off both ends.
QString trimmedBase(const QString &base)
{
    const QString blanksOff = text::trimmed(base);
    qsizetype begin = 0;
    qsizetype end = blanksOff.size();
    while (begin < end && blanksOff.at(begin) == u'/')
        ++begin;
    while (end > begin && blanksOff.at(end - 1) == u'/')
        --end;
    return blanksOff.sliced(begin, end - begin);
}

} // namespace

const QString LocalLLMConfig::defaultEndpointURLString;
const QString LocalLLMConfig::settingsKey = QStringLiteral("quilldara.llmConfig");

std::optional<QUrl> LocalLLMConfig::chatCompletionsURL() const
{
    const QString base = trimmedBase(baseURLString);
    if (base.endsWith(chatSuffix))
        return url::parse(base);
    if (base.endsWith(versionSuffix))
        return url::parse(base + QStringLiteral("/chat/completions"));
    return url::parse(base + chatSuffix);
}

std::optional<QUrl> LocalLLMConfig::modelsURL() const
{
    QString base = trimmedBase(baseURLString);
    if (base.endsWith(chatSuffix))
        return url::parse(base.replace(QStringLiteral("/chat/completions"), QStringLiteral("/models")));
    if (base.endsWith(versionSuffix))
        return url::parse(base + QStringLiteral("/models"));
    return url::parse(base + QStringLiteral("/v1/models"));
}

QJsonObject LocalLLMConfig::toJson() const
{
    return QJsonObject {
        { baseKey, baseURLString },
        { modelKey, modelName },
        { enabledKey, isEnabled },
    };
}

LocalLLMConfig LocalLLMConfig::fromJson(const QJsonValue &value)
{
    const QJsonObject o = json::toObject(value, QStringLiteral("LocalLLMConfig"));
    return LocalLLMConfig {
        .baseURLString = json::requireString(o, baseKey),
        .modelName = json::requireString(o, modelKey),
        .isEnabled = json::requireBool(o, enabledKey),
    };
}

QByteArray LocalLLMConfig::storedData() const
{
    return json::compact(toJson());
}

LocalLLMConfig LocalLLMConfig::fromStoredData(const std::optional<QByteArray> &data)
{
    if (!data)
        return LocalLLMConfig {};
    // One missing or mistyped key discards the whole stored configuration, so valid neighbours are
    // never mixed with defaults.
    try {
        return fromJson(json::parseObject(*data));
    } catch (const DecodingError &) {
        return LocalLLMConfig {};
    }
}

} // namespace quilldara
