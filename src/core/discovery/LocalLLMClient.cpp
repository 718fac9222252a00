/*
 * Turns a typed film query into a structured search intent, with fixed word lists or by asking a
 * chat-completions server, and tests that server on request. analyzeSearchIntent works out the
 * word-list result first and returns it when the server is disabled, fails or gives an unusable
 * reply. checkHealth asks for the models listing and reports success and failure alike as a
 * status. Both pass copies of their settings to free coroutines, which put the API key through the
 * same check before sending and parse the answer on a worker thread.
 */
#include "discovery/LocalLLMClient.h"

#include "model/LanguagePreference.h"
#include "support/Errors.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <exception>

namespace quilldara {

namespace {

// All matched as substrings of the lower-cased query.
constexpr std::array animationKeywords { u"anime", u"animation", u"cartoon", u"animated", u"short", u"blender",
    u"fleischer", u"ghibli", u"pixar", u"disney", u"stop motion" };
constexpr std::array liveActionWords { u"documentary", u"live action", u"noir", u"western", u"sci-fi film" };

// Pairs a query word with the language code it selects. Plain UTF-16 pointers allow the table to
// be constexpr, which QString members would not.
struct LanguageWord
{
    const char16_t *word;
    const char16_t *code;
};
// Tested in this order, the words of one language together: the first hit decides.
constexpr std::array languageWords { LanguageWord { u"japanese", u"ja" }, LanguageWord { u"jp sub", u"ja" },
    LanguageWord { u"chinese", u"zh-hans" }, LanguageWord { u"mandarin", u"zh-hans" },
    LanguageWord { u"korean", u"ko" }, LanguageWord { u"spanish", u"es" }, LanguageWord { u"french", u"fr" } };

// Matched as whole tokens.
constexpr std::array stopWords { u"play", u"find", u"search", u"watch", u"movie", u"film", u"with", u"subtitles",
    u"subs", u"please", u"me", u"a", u"the" };

// A template because word lists of different lengths are different std::array types.
template<typename Words> bool containsAny(const QString &text, const Words &words)
{
    return std::any_of(
        std::begin(words), std::end(words), [&](const char16_t *word) { return text.contains(QStringView(word)); });
}

bool isStopWord(const QString &token)
{
    // Compares the whole token's text, so "me" is dropped while "mermaid" stays.
    return std::any_of(stopWords.begin(), stopWords.end(), [&](const char16_t *word) { return token == word; });
}

std::optional<qint64> yearHint(const QString &lowered)
{
    // A free-standing year from 1910 to 2029; digits glued to letters ("1990s") do not count.
    const QRegularExpression year(
        QStringLiteral("\\b(19[1-9][0-9]|20[0-2][0-9])\\b"), QRegularExpression::UseUnicodePropertiesOption);
    // The first year in the text decides: "1941 or 1955" gives 1941. The pattern captures exactly
    // four digits, so the conversion below cannot fail or overflow.
    const QRegularExpressionMatch match = year.match(lowered);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

QString preferredLanguage(const QString &lowered, const QString &homeLanguage)
{
    // The order of the table decides, not the order in the query: "french film with japanese
    // audio" gives "ja".
    for (const LanguageWord &entry : languageWords) {
        if (lowered.contains(QStringView(entry.word)))
            return QString::fromUtf16(entry.code);
    }
    return LanguagePreference::normalizeLanguageCode(homeLanguage);
}

// Plain code-point order (QString compares UTF-16 units, which puts U+10000 and up before U+E000).
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

// Needs no network and always gives a usable intent. For "play the 1941 Popeye cartoon" the
// cleaned query is "1941 popeye cartoon", the keywords are 1941, cartoon, popeye, the year hint is
// 1941 and the animation focus is on.
SmartSearchIntent LocalLLMClient::deterministicIntent(const QString &query, const QString &homeLanguage)
{
    const QString lowered = query.toLower();

    // Without any of these words a query counts as animation-focused; an animation keyword wins.
    const bool animationFocus = containsAny(lowered, animationKeywords) || !containsAny(lowered, liveActionWords);

    QStringList kept;
    // The tokens kept here hold their order and repeats for the cleaned query; the keywords below
    // are a separate copy, unique and sorted.
    for (const QString &token : text::splitOnNonAlphanumerics(lowered)) {
        if (text::characterCount(token) > 1 && !isStopWord(token))
            kept.append(token);
    }

    QStringList keywords = kept;
    keywords.removeDuplicates();
    std::sort(keywords.begin(), keywords.end(), codePointLess);

    // A query made only of stop words, such as "play the movie", would leave nothing to search
    // for, so it is kept as typed.
    return SmartSearchIntent {
        .originalQuery = query,
        .cleanedQuery = kept.isEmpty() ? query : kept.join(u' '),
        .animationFocus = animationFocus,
        .preferredLanguage = preferredLanguage(lowered, homeLanguage),
        .yearHint = yearHint(lowered),
        .expandedKeywords = keywords,
        .usedLLM = false,
        .reasoningNote = QStringLiteral("Local fast parser"),
    };
}

namespace {

const QString chatUserAgent = QStringLiteral("Quilldara/1.0");
const QString keyControlCharactersMessage = QStringLiteral("Key not sent: it contains control characters.");

// What becomes of the API key on one request.
struct BearerKey
{
    // The withheld values mean that a key was entered but must not go out; none means that there
    // was no key, or only blanks. The health check needs the difference, because only a withheld
    // key is reported to the user.
    enum class Use { none, sent, withheldPlainHttp, withheldControlCharacters };
    Use use = Use::none;
    QByteArray headerValue; // "Bearer <key>" when sent
};

// A pasted key often ends in a line break; one that still holds a control character would break the header.
BearerKey bearerKeyFor(const std::optional<QString> &apiKey, const QUrl &url)
{
    // Trimmed before the control character test, so that a trailing line break does not cause an
    // otherwise good key to be refused.
    const QString key = apiKey ? text::trimmed(*apiKey) : QString();
    if (key.isEmpty())
        return {};
    // A line break inside the key would end the header line and start another. This test comes
    // before the address test, so a key failing both is reported for its control characters.
    const bool hasControl
        = std::any_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    if (hasControl)
        return { BearerKey::Use::withheldControlCharacters, {} };
    if (!LocalLLMClient::mayCarryBearerKey(url))
        return { BearerKey::Use::withheldPlainHttp, {} };
    return { BearerKey::Use::sent, "Bearer " + key.toUtf8() };
}

void applyBearerKey(HttpRequest &request, const BearerKey &key)
{
    if (key.use != BearerKey::Use::sent)
        return;
    // Header and flag are set together, so a request marked as carrying a key really has one.
    request.headers.append({ "Authorization", key.headerValue });
    request.carriesBearerKey = true;
}

qint64 elapsedMs(std::chrono::nanoseconds from, std::chrono::nanoseconds to)
{
    // The cast drops fractions: 1.9 ms is reported as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

QString connectedMessage(qint64 latencyMs, const QStringList &models)
{
    QString message = QStringLiteral("Connected (%1 ms)").arg(latencyMs);
    // At most three names are shown, though the status holds the full list; mid() copes with
    // shorter lists. Five models a to e give "Connected (12 ms) · a, b, c".
    if (!models.isEmpty())
        message += QStringLiteral(" \u00B7 ") + models.mid(0, 3).join(QStringLiteral(", "));
    return message;
}

bool isNotHttpAddress(const PlatformError &error)
{
    // Domain and code are compared with those of a freshly made error, so the test does not depend
    // on the message text.
    const PlatformError notHttp = errors::notHttpAddress();
    return error.domain() == notHttp.domain() && error.code() == notHttp.code();
}

// Takes everything by value and touches no client, so a request in flight may outlive its client.
QCoro::Task<LLMHealthStatus> runHealthCheck(HttpClient client, Clock *clock, std::chrono::milliseconds timeout,
    LocalLLMConfig config, std::optional<QString> apiKey)
{
    const std::optional<QUrl> modelsURL = config.modelsURL();
    // Without an address nothing is sent, and the status stays unreachable with no latency.
    if (!modelsURL)
        co_return LLMHealthStatus { .message = QStringLiteral("Invalid LLM server URL.") };

    const BearerKey key = bearerKeyFor(apiKey, *modelsURL);
    HttpRequest request;
    request.url = *modelsURL;
    request.headers = { { "Accept", "application/json" } };
    request.timeout = timeout;
    request.maxBodyBytes = sizeLimits::answer;
    applyBearerKey(request, key);

    // Only an HTTP answer tells the user about the withheld key; without one the server itself is the problem.
    const auto answered = [&key](LLMHealthStatus status) {
        // Replaces only the message; reachability, latency and models stay as measured.
        if (key.use == BearerKey::Use::withheldPlainHttp)
            status.message = LocalLLMClient::keyWithheldMessage;
        else if (key.use == BearerKey::Use::withheldControlCharacters)
            status.message = keyControlCharactersMessage;
        return status;
    };

    // Read after the request is built, so that only the exchange itself is timed. The clock is
    // used again after the wait through a plain pointer, so it must outlive the request.
    const std::chrono::nanoseconds sentAt = clock->monotonicNow();
    QByteArray body;
    try {
        QCoro::Task<HttpResponse> sending = client.send(std::move(request));
        body = (co_await std::move(sending)).body;
    } catch (const HttpStatusError &error) {
        // An error status is still an answer, so it has a latency, while isReachable keeps its
        // default of false.
        const qint64 latency = elapsedMs(sentAt, clock->monotonicNow());
        const int status = error.statusCode();
        const QString message = status == 401 || status == 403
            ? QStringLiteral("Auth required (HTTP %1). Add Bearer token in Settings.").arg(status)
            : QStringLiteral("Server returned HTTP %1.").arg(status);
        co_return answered(LLMHealthStatus { .latencyMs = latency, .message = message });
    } catch (const PlatformError &error) {
        // A URL of another scheme gets no HTTP answer; a relative one (an empty base) is a transfer error.
        if (isNotHttpAddress(error) && !modelsURL->scheme().isEmpty())
            co_return LLMHealthStatus { .latencyMs = elapsedMs(sentAt, clock->monotonicNow()),
                .message = QStringLiteral("Non-HTTP response.") };
        // No answer arrived, so the latency stays empty, and a withheld key is not mentioned.
        co_return LLMHealthStatus { .message = QStringLiteral("Offline or unreachable: ") + error.description() };
    } catch (const std::exception &error) {
        co_return LLMHealthStatus { .message
            = QStringLiteral("Offline or unreachable: ") + QString::fromUtf8(error.what()) };
    }
    // Taken before parsing, so that a long listing does not count as a slow server.
    const qint64 latency = elapsedMs(sentAt, clock->monotonicNow());

    // A listing may be as large as the answer cap: read it off the main thread.
    QFuture<QStringList> parsing = QtConcurrent::run(LocalLLMClient::parseModelIDs, std::move(body));
    const QStringList models = co_await parsing;
    // A 2xx answer counts as reachable even when the listing is unreadable or empty; the message
    // then shows the latency alone.
    co_return answered(LLMHealthStatus {
        .isReachable = true,
        .latencyMs = latency,
        .availableModels = models,
        .message = connectedMessage(latency, models),
    });
}

QByteArray chatRequestBody(const LocalLLMConfig &config, const QString &query, const QString &homeLanguage)
{
    const auto message = [](const QString &role, const QString &content) {
        return QJsonObject { { QStringLiteral("role"), role }, { QStringLiteral("content"), content } };
    };
    // The system prompt ends in an open quotation mark: the home language and the closing mark
    // complete it, as in "ja". The query goes into a message of its own, and building the body
    // from JSON objects takes care of escaping quotes and line breaks in it. The low temperature
    // keeps replies steady, and max_tokens bounds their length.
    const QJsonObject body {
        { QStringLiteral("model"), config.modelName },
        { QStringLiteral("temperature"), 0.1 },
        { QStringLiteral("max_tokens"), 180 },
        { QStringLiteral("messages"),
            QJsonArray {
                message(QStringLiteral("system"), LocalLLMClient::systemPrompt + homeLanguage + QStringLiteral("\".")),
                message(QStringLiteral("user"), QStringLiteral("Query: ") + query),
            } },
    };
    return json::compact(body);
}

std::optional<SmartSearchIntent> parseIntentOf(QByteArray body, QString query, QString homeLanguage)
{
    return LocalLLMClient::parseIntentResponse(body, query, homeLanguage);
}

QCoro::Task<SmartSearchIntent> runSearchIntent(HttpClient client, std::chrono::milliseconds timeout, QString query,
    QString homeLanguage, LocalLLMConfig config, std::optional<QString> apiKey)
{
    const QString trimmed = text::trimmed(query);
    // A blank query gets a fixed intent for browsing classic animation; the server is not asked,
    // even when it is enabled.
    if (trimmed.isEmpty()) {
        co_return SmartSearchIntent {
            .originalQuery = QString(),
            .cleanedQuery = QStringLiteral("classic animation"),
            .animationFocus = true,
            .preferredLanguage = homeLanguage,
            .yearHint = std::nullopt,
            .expandedKeywords = { QStringLiteral("animation"), QStringLiteral("cartoon") },
            .usedLLM = false,
            .reasoningNote = std::nullopt,
        };
    }

    // Worked out before anything is sent, so each later failure can return it at once.
    SmartSearchIntent fallback = LocalLLMClient::deterministicIntent(trimmed, homeLanguage);
    const std::optional<QUrl> chatURL = config.chatCompletionsURL();
    if (!config.isEnabled || !chatURL)
        co_return fallback;

    HttpRequest request;
    request.method = "POST";
    request.url = *chatURL;
    request.headers = { { "Content-Type", "application/json" } };
    request.body = chatRequestBody(config, trimmed, homeLanguage);
    request.timeout = timeout;
    request.userAgent = chatUserAgent;
    request.maxBodyBytes = sizeLimits::answer;
    // A withheld key does not stop the search: the request goes out without the header. If the
    // server then refuses it, the error status leads to the fallback like any other failure.
    applyBearerKey(request, bearerKeyFor(apiKey, *chatURL));

    QByteArray body;
    try {
        QCoro::Task<HttpResponse> sending = client.send(std::move(request));
        body = (co_await std::move(sending)).body;
    } catch (const std::exception &) {
        // Transport errors, time-outs, non-2xx statuses, cut-off and oversized answers.
        co_return fallback;
    }
    QFuture<std::optional<SmartSearchIntent>> parsing
        = QtConcurrent::run(parseIntentOf, std::move(body), trimmed, homeLanguage);
    std::optional<SmartSearchIntent> intent = co_await parsing;
    // An empty result means that an answer arrived but held no usable intent.
    co_return intent ? std::move(*intent) : std::move(fallback);
}

// Swift's newline set: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR; CR LF counts as two.
QStringList splitAtLineBreaks(const QString &text)
{
    // Matches one character at a time, so "a", CR LF, "b" splits into "a", an empty line and "b".
    static const QRegularExpression lineBreak(QStringLiteral("[\\x{000A}-\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(lineBreak);
}

} // namespace

// The field names asked for here are the ones parseIntentResponse reads, so both must change
// together. The last line deliberately stops after an opening quotation mark, which
// chatRequestBody closes after adding the language.
const QString LocalLLMClient::systemPrompt = QStringList {
    QStringLiteral("You are Quilldara's concise media search parser for movies and animation."),
    QStringLiteral("Return ONLY valid JSON with no markdown prose using this exact schema:"),
    QStringLiteral("{"),
    QStringLiteral("  \"cleaned_query\": \"short search keywords for archive/feed search\","),
    QStringLiteral("  \"animation_focus\": true,"),
    QStringLiteral("  \"preferred_language\": \"ISO code like en, ja, zh-hans, ko, es, fr\","),
    QStringLiteral("  \"year_hint\": 1941,"),
    QStringLiteral("  \"expanded_keywords\": [\"keyword1\", \"keyword2\"],"),
    QStringLiteral("  \"note\": \"brief 1-line rationale\""),
    QStringLiteral("}"),
    QStringLiteral("Set year_hint to null if no year or decade is implied. Default preferred_language to \""),
}.join(u'\n');

const QString LocalLLMClient::defaultReasoningNote = QStringLiteral("Parsed by your local model server.");
const QString LocalLLMClient::keyWithheldMessage
    = QStringLiteral("Key not sent over plain HTTP to a non-loopback host.");

LocalLLMClient::LocalLLMClient(HttpClient client, Clock &clock, std::chrono::milliseconds healthTimeout,
    std::chrono::milliseconds chatTimeout, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(clock)
    , m_healthTimeout(healthTimeout)
    , m_chatTimeout(chatTimeout)
{
}

QCoro::Task<LLMHealthStatus> LocalLLMClient::checkHealth(LocalLLMConfig config, std::optional<QString> apiKey)
{
    // Returns the inner coroutine's task without being a coroutine itself, so no suspended frame
    // refers to this object.
    return runHealthCheck(m_client, &m_clock, m_healthTimeout, std::move(config), std::move(apiKey));
}

QCoro::Task<SmartSearchIntent> LocalLLMClient::analyzeSearchIntent(
    QString query, QString homeLanguage, LocalLLMConfig config, std::optional<QString> apiKey)
{
    return runSearchIntent(
        m_client, m_chatTimeout, std::move(query), std::move(homeLanguage), std::move(config), std::move(apiKey));
}

// Unwraps two layers of JSON: the server's envelope down to the text of the first choice, then the
// object that the model wrote inside that text. A missing or mistyped step on the way gives no
// intent, and runSearchIntent then uses its word-list result.
std::optional<SmartSearchIntent> LocalLLMClient::parseIntentResponse(
    const QByteArray &data, const QString &originalQuery, const QString &fallbackLanguage)
{
    namespace lenient = json::lenient;
    const std::optional<QJsonObject> answer = lenient::parseObject(data);
    if (!answer)
        return std::nullopt;
    const std::optional<QList<QJsonObject>> choices = lenient::objectArray(*answer, QStringLiteral("choices"));
    if (!choices || choices->isEmpty())
        return std::nullopt;
    const std::optional<QJsonObject> message = lenient::object(choices->first(), QStringLiteral("message"));
    if (!message)
        return std::nullopt;
    const std::optional<QString> content = lenient::string(*message, QStringLiteral("content"));
    if (!content)
        return std::nullopt;

    const std::optional<QJsonObject> reply = lenient::parseObject(extractJSONObject(*content).toUtf8());
    if (!reply)
        return std::nullopt;
    const QString cleanedQuery
        = text::trimmed(lenient::string(*reply, QStringLiteral("cleaned_query")).value_or(QString()));
    // The cleaned query is the one field a reply must have; the others get a default or stay empty
    // when they are missing.
    if (cleanedQuery.isEmpty())
        return std::nullopt;

    // Read as a raw value because toBool() alone turns a missing field or the text "true" into
    // false, while the default here has to be true.
    const QJsonValue animationFocus = reply->value(QStringLiteral("animation_focus"));
    const std::optional<QString> language = lenient::string(*reply, QStringLiteral("preferred_language"));
    return SmartSearchIntent {
        .originalQuery = originalQuery,
        .cleanedQuery = cleanedQuery,
        .animationFocus = animationFocus.isBool() ? animationFocus.toBool() : true,
        .preferredLanguage = LanguagePreference::normalizeLanguageCode(language.value_or(fallbackLanguage)),
        .yearHint = lenient::integer(*reply, QStringLiteral("year_hint")),
        .expandedKeywords = lenient::stringArray(*reply, QStringLiteral("expanded_keywords")).value_or(QStringList()),
        .usedLLM = true,
        .reasoningNote = lenient::string(*reply, QStringLiteral("note")).value_or(defaultReasoningNote),
    };
}

// Cuts the JSON object out of a reply that may wrap it in a code fence or in prose. It does not
// check the result; that is left to the parser that receives it.
QString LocalLLMClient::extractJSONObject(const QString &reply)
{
    QString text = text::trimmed(reply);
    // Whole fence lines are dropped, because the opening one often carries a language name such as
    // "json" after its marks.
    if (text.startsWith(QStringLiteral("```"))) {
        QStringList kept;
        for (const QString &line : splitAtLineBreaks(text)) {
            if (!text::trimmedSpacesAndTabs(line).startsWith(QStringLiteral("```")))
                kept.append(line);
        }
        text = text::trimmed(kept.join(u'\n'));
    }
    // From the first opening to the last closing brace, so nested objects stay whole: Sure:
    // {"a":{"b":1}} done gives {"a":{"b":1}}.
    const qsizetype open = text.indexOf(u'{');
    const qsizetype close = text.lastIndexOf(u'}');
    // Also covers a missing closing brace, whose index of -1 is below any valid opening one.
    if (open < 0 || close < open)
        return text;
    // Both braces are included, hence the added one: positions 2 and 9 give eight characters.
    return text.sliced(open, close - open + 1);
}

QStringList LocalLLMClient::parseModelIDs(const QByteArray &body)
{
    const std::optional<QJsonObject> listing = json::lenient::parseObject(body);
    if (!listing)
        return {};
    const std::optional<QList<QJsonObject>> data = json::lenient::objectArray(*listing, QStringLiteral("data"));
    if (!data)
        return {};
    QStringList ids;
    for (const QJsonObject &model : *data) {
        // A model without a text id is left out, and the rest keep the server's order.
        if (const std::optional<QString> id = json::lenient::string(model, QStringLiteral("id")))
            ids.append(*id);
    }
    return ids;
}

// Lets a key travel over HTTPS to any host, and over other schemes only to this machine.
bool LocalLLMClient::mayCarryBearerKey(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    const QString host = url.host();
    // The name has to be compared as text, because QHostAddress reads numeric addresses only and
    // looks nothing up.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace quilldara
