/*
 * Checks LocalLLMConfig and LocalLLMClient: how endpoint addresses are built, how the health check
 * and the intent analysis treat the server's answers, and when the key may be sent. The fixture
 * runs a RouteServer on this machine; a test sets a route, runs a client call to its end and then
 * reads both the result and the requests the server received. A fixed-step clock makes the latency
 * exact. The static parsing functions are tested at the end without a server.
 */
#include "discovery/LocalLLMClient.h"
#include "support/Errors.h"
#include "support/RouteServer.h"
#include "support/TaskRunner.h"
#include "support/VirtualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <memory>

using namespace quilldara;
using namespace quilldara::test;
using namespace std::chrono_literals;

namespace {

// Already in normal form, so it can be compared directly with a preferredLanguage that fell back
// to it.
const QString home = QStringLiteral("en");

// Every reading of the monotonic time is one step later than the one before: a request takes one step.
class SteppingClock : public Clock
{
public:
    explicit SteppingClock(std::chrono::milliseconds step)
        : m_step(step)
    {
    }
    // With a step of 42 ms the first reading is 42 and the second 84, so a start and an end
    // reading differ by 42 however long the request really took. One more reading in between would
    // make it 84.
    std::chrono::nanoseconds monotonicNow() const override { return m_now += m_step; }
    Date wallNow() const override { return VirtualClock::defaultWallStart; }
    // Finishes at once with false and does not move the time on.
    QCoro::Task<bool> sleepFor(std::chrono::nanoseconds, std::stop_token) override { co_return false; }

private:
    std::chrono::milliseconds m_step;
    // Mutable because monotonicNow is const but must advance the time.
    mutable std::chrono::nanoseconds m_now { 0 };
};

QByteArray modelsBody(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject { { "id", id }, { "object", "model" } });
    return QJsonDocument(QJsonObject { { "object", "list" }, { "data", data } }).toJson(QJsonDocument::Compact);
}

// The content is the text the model wrote. When that text is itself JSON it is escaped as a string
// here, so the client has to decode twice: first the envelope, then the content.
QByteArray chatBody(const QString &content)
{
    const QJsonObject choice { { "index", 0 },
        { "message", QJsonObject { { "role", "assistant" }, { "content", content } } } };
    return QJsonDocument(QJsonObject { { "choices", QJsonArray { choice } } }).toJson(QJsonDocument::Compact);
}

// Gives the model's text for chatBody; the two are used together as chatBody(replyObject(...)).
QString replyObject(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Each test gets its own server, network manager, clock and client, so routes and recorded
// requests do not carry over between tests.
class LocalLLMClientTest : public ::testing::Test
{
protected:
    LocalLLMConfig config(bool enabled = true) const
    {
        // The base is the bare origin without /v1; the client adds that part, which is why the
        // routes below contain it.
        return LocalLLMConfig {
            .baseURLString = server->origin().toString(), .modelName = "qwen-7b", .isEnabled = enabled
        };
    }
    LLMHealthStatus health(const LocalLLMConfig &c, std::optional<QString> key = std::nullopt)
    {
        return runTask(client->checkHealth(c, std::move(key)));
    }
    SmartSearchIntent analyze(const QString &query, const LocalLLMConfig &c, std::optional<QString> key = std::nullopt)
    {
        return runTask(client->analyzeSearchIntent(query, home, c, std::move(key)));
    }
    void setModels(Route route) { server->setRoute("GET", "/v1/models", std::move(route)); }
    void setChat(Route route) { server->setRoute("POST", "/v1/chat/completions", std::move(route)); }
    // Passes one value for both time-outs, for tests that must wait until a request gives up.
    std::unique_ptr<LocalLLMClient> makeClient(std::chrono::milliseconds timeout)
    {
        return std::make_unique<LocalLLMClient>(HttpClient(&network), clock, timeout, timeout);
    }

    std::unique_ptr<RouteServer> server = std::make_unique<RouteServer>();
    QNetworkAccessManager network;
    SteppingClock clock { 42ms };
    // Declared after network and clock, which it works with: members are destroyed in reverse
    // order, so the client goes first.
    std::unique_ptr<LocalLLMClient> client = std::make_unique<LocalLLMClient>(HttpClient(&network), clock);
};

TEST(LocalLLMConfig, UrlRules)
{
    struct Case
    {
        const char *base;
        std::optional<QString> chat;
        std::optional<QString> models;
    };
    // Outer blanks and all trailing slashes are removed, then /v1 is added unless the base already
    // ends in it. That check is case-sensitive, so /V1 becomes /V1/v1. A base that already ends in
    // chat/completions is kept, and the models address comes from replacing that part. The
    // unclosed bracket in the last row makes the URL invalid, so both results are unset.
    const QList<Case> cases {
        { " \thttp://127.0.0.1:1234/v1/ \n", "http://127.0.0.1:1234/v1/chat/completions",
            "http://127.0.0.1:1234/v1/models" },
        { "http://127.0.0.1:1234/v1/chat/completions", "http://127.0.0.1:1234/v1/chat/completions",
            "http://127.0.0.1:1234/v1/models" },
        { "http://127.0.0.1:1234/V1", "http://127.0.0.1:1234/V1/v1/chat/completions",
            "http://127.0.0.1:1234/V1/v1/models" },
        { "http://localhost:8080///", "http://localhost:8080/v1/chat/completions", "http://localhost:8080/v1/models" },
        { "https://llm.example/api", "https://llm.example/api/v1/chat/completions",
            "https://llm.example/api/v1/models" },
        // Every occurrence is replaced.
        { "http://h.example/chat/completions/v1/chat/completions",
            "http://h.example/chat/completions/v1/chat/completions", "http://h.example/models/v1/models" },
        // An empty base leaves the bare path.
        { "", "/v1/chat/completions", "/v1/models" },
        { "http://[::1", std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        const LocalLLMConfig config { .baseURLString = c.base };
        const std::optional<QUrl> chat = config.chatCompletionsURL();
        const std::optional<QUrl> models = config.modelsURL();
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(chat.has_value(), c.chat.has_value());
        ASSERT_EQ(models.has_value(), c.models.has_value());
        if (chat) {
            EXPECT_EQ(chat->toString(), *c.chat);
        }
        if (models) {
            EXPECT_EQ(models->toString(), *c.models);
        }
    }
}

TEST(LocalLLMConfig, StoredForm)
{
    const LocalLLMConfig defaults;
    EXPECT_EQ(defaults.baseURLString, "");
    EXPECT_EQ(LocalLLMConfig::defaultEndpointURLString, "");
    EXPECT_EQ(defaults.modelName, "local-model");
    EXPECT_FALSE(defaults.isEnabled);
    EXPECT_EQ(LocalLLMConfig::settingsKey, "quilldara.llmConfig");

    const LocalLLMConfig config { .baseURLString = "http://127.0.0.1:1234/v1", .modelName = "m", .isEnabled = true };
    EXPECT_EQ(config.toJson(),
        QJsonObject({ { "baseURLString", "http://127.0.0.1:1234/v1" }, { "modelName", "m" }, { "isEnabled", true } }));
    // Storing and reading back must give the same configuration.
    EXPECT_EQ(LocalLLMConfig::fromStoredData(config.storedData()), config);

    // Missing or undecodable stored values give the defaults.
    for (const char *stored : { R"({"baseURLString":"http://x","modelName":"m"})",
             R"({"baseURLString":"http://x","modelName":"m","isEnabled":1})",
             R"({"baseURLString":null,"modelName":"m","isEnabled":true})", "[]", "not json" })
        EXPECT_EQ(LocalLLMConfig::fromStoredData(QByteArray(stored)), defaults) << stored;
    // Nothing stored counts like a damaged value. The defaults replace the whole object: in the
    // rows above, a readable modelName of "m" is not kept when another field is missing.
    EXPECT_EQ(LocalLLMConfig::fromStoredData(std::nullopt), defaults);
    // fromJson reports a missing field by throwing, whereas fromStoredData answers with the
    // defaults.
    EXPECT_THROW(LocalLLMConfig::fromJson(QJsonObject { { "modelName", "m" }, { "isEnabled", true } }), DecodingError);
}

TEST_F(LocalLLMClientTest, HealthCheckReportsTheModelsAndTheLatency)
{
    setModels(Route::ok(modelsBody({ "a", "b", "c", "d", "e" }), "application/json"));
    const LLMHealthStatus status = health(config());
    EXPECT_TRUE(status.isReachable);
    EXPECT_EQ(status.latencyMs, 42);
    EXPECT_EQ(status.availableModels, QStringList({ "a", "b", "c", "d", "e" }));
    // The message names the first three of the five models, while availableModels holds them all.
    EXPECT_EQ(status.message, QString::fromUtf8("Connected (42 ms) \u00B7 a, b, c"));

    // One request serves both purposes: its answer lists the models and its duration is the
    // latency.
    ASSERT_EQ(server->requests().size(), 1);
    const ReceivedRequest request = server->requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Accept"), "application/json");
    // Without a key the header is absent, not empty.
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(LocalLLMClientTest, HealthCheckAnswers)
{
    Route notJson = Route::ok("<html>llama</html>", "text/html");
    struct Case
    {
        const char *name;
        Route route;
        bool reachable;
        QStringList models;
        QString message;
    };
    // A status outside 2xx means not reachable, yet the latency is still reported because an
    // answer came. A 2xx answer counts as reachable even when its body is not JSON; the list is
    // then empty and the message ends after the latency.
    const QList<Case> cases {
        { "403", Route::withStatus(403), false, {}, "Auth required (HTTP 403). Add Bearer token in Settings." },
        { "401", Route::withStatus(401), false, {}, "Auth required (HTTP 401). Add Bearer token in Settings." },
        { "500", Route::withStatus(500), false, {}, "Server returned HTTP 500." },
        { "302 without a Location", Route::withStatus(302), false, {}, "Server returned HTTP 302." },
        { "2xx not JSON", notJson, true, {}, "Connected (42 ms)" },
        { "two models", Route::ok(modelsBody({ "x", "y" }), "application/json"), true, { "x", "y" },
            QString::fromUtf8("Connected (42 ms) \u00B7 x, y") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setModels(c.route);
        // The health check runs although the configuration is switched off, unlike the intent
        // analysis.
        const LLMHealthStatus status = health(config(false));
        EXPECT_EQ(status.isReachable, c.reachable);
        EXPECT_EQ(status.latencyMs, 42);
        EXPECT_EQ(status.availableModels, c.models);
        EXPECT_EQ(status.message, c.message);
    }
}

TEST_F(LocalLLMClientTest, HealthCheckWithoutAnAnswer)
{
    // Listening without a port number picks a free one, and closing it leaves a port that refuses
    // connections. The number must be read before close, after which serverPort gives 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refusedBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    const LLMHealthStatus invalid = health(LocalLLMConfig { .baseURLString = "http://[::1" });
    // Comparing the whole struct also requires the other fields to keep their defaults, so no
    // latency is reported for a URL that cannot be parsed.
    EXPECT_EQ(invalid, LLMHealthStatus { .message = "Invalid LLM server URL." });

    const LLMHealthStatus refused = health(LocalLLMConfig { .baseURLString = refusedBase });
    EXPECT_FALSE(refused.isReachable);
    EXPECT_EQ(refused.latencyMs, std::nullopt);
    EXPECT_TRUE(refused.message.startsWith("Offline or unreachable: ")) << refused.message.toStdString();
    // The text after the prefix comes from the network error, so the test requires that there is
    // some and not what it says.
    EXPECT_GT(refused.message.size(), QString("Offline or unreachable: ").size());

    // An empty base is the bare path: no request can go anywhere.
    const LLMHealthStatus empty = health(LocalLLMConfig {});
    EXPECT_EQ(empty.latencyMs, std::nullopt);
    EXPECT_TRUE(empty.message.startsWith("Offline or unreachable: ")) << empty.message.toStdString();

    // A scheme other than HTTP is told apart from a transfer error: it has a latency and a message
    // of its own.
    const LLMHealthStatus otherScheme = health(LocalLLMConfig { .baseURLString = "ftp://127.0.0.1:9" });
    EXPECT_FALSE(otherScheme.isReachable);
    EXPECT_TRUE(otherScheme.latencyMs.has_value());
    EXPECT_EQ(otherScheme.message, "Non-HTTP response.");
    // None of the four calls may have reached the fixture's server.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(LocalLLMClientTest, TheKeyGoesOnlyToAPermittedDestination)
{
    setModels(Route::ok(modelsBody({ "a" }), "application/json"));
    struct Case
    {
        const char *name;
        std::optional<QString> key;
        QString base;
        QByteArray authorization; // empty: no header
    };
    const QString viaLocalhost = QStringLiteral("http://localhost:%1").arg(server->origin().port());
    // An absent, empty or blank key gives no header. Blanks around a key are trimmed, so the
    // pasted "sk-local-3" with a line break is sent as "Bearer sk-local-3".
    const QList<Case> cases {
        { "no key", std::nullopt, config().baseURLString, {} },
        { "empty key", QString(), config().baseURLString, {} },
        { "blank key", QString(" \n"), config().baseURLString, {} },
        { "loopback address", QString("sk-local-1"), config().baseURLString, "Bearer sk-local-1" },
        { "localhost", QString("sk-local-2"), viaLocalhost, "Bearer sk-local-2" },
        { "pasted with a line break", QString("sk-local-3\n"), config().baseURLString, "Bearer sk-local-3" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's request so that the count of one below belongs to this row.
        server->clearRequests();
        const LLMHealthStatus status = health(LocalLLMConfig { .baseURLString = c.base }, c.key);
        EXPECT_TRUE(status.isReachable) << status.message.toStdString();
        ASSERT_EQ(server->requests().size(), 1);
        EXPECT_EQ(server->requests().first().header("Authorization"), c.authorization);
        // header gives an empty value for the rows without a key, so hasHeader is needed to tell
        // an absent header from an empty one.
        EXPECT_EQ(server->requests().first().hasHeader("Authorization"), !c.authorization.isEmpty());
        EXPECT_FALSE(status.message.contains("sk-local"));
    }

    // A key that would break the header is not sent.
    server->clearRequests();
    // The line break is inside the key, so trimming cannot remove it. The request still goes out,
    // without the key, and the message gives the reason in place of the usual "Connected" text.
    const LLMHealthStatus broken = health(config(), QString("sk-1\r\nX-Injected: 1"));
    ASSERT_EQ(server->requests().size(), 1);
    EXPECT_FALSE(server->requests().first().hasHeader("Authorization"));
    EXPECT_FALSE(server->requests().first().hasHeader("X-Injected"));
    EXPECT_EQ(broken.message, "Key not sent: it contains control characters.");
}

TEST_F(LocalLLMClientTest, TheKeyIsWithheldFromPlainHttpToAnotherHost)
{
    // The route server stands in as an HTTP proxy, so the request for a non-loopback host stays on this machine.
    QNetworkAccessManager proxied;
    // For plain HTTP through a proxy the request line carries the full address, which is why the
    // routes below are registered with scheme and host and not just a path.
    proxied.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", server->origin().port()));
    LocalLLMClient viaProxy(HttpClient(&proxied), clock);
    server->setRoute("GET", "http://llm.example/v1/models", Route::ok(modelsBody({ "a", "b" }), "application/json"));
    server->setRoute("POST", "http://llm.example/v1/chat/completions",
        Route::ok(chatBody(replyObject({ { "cleaned_query", "noir" } })), "application/json"));
    const LocalLLMConfig remote { .baseURLString = "http://llm.example", .modelName = "m", .isEnabled = true };

    const LLMHealthStatus status = runTask(viaProxy.checkHealth(remote, QString("sk-secret")));
    // Withholding the key does not stop the check: the server is reachable and its models are
    // listed, and the message explains the missing key.
    EXPECT_TRUE(status.isReachable);
    EXPECT_EQ(status.availableModels, QStringList({ "a", "b" }));
    EXPECT_EQ(status.message, "Key not sent over plain HTTP to a non-loopback host.");
    EXPECT_EQ(status.message, LocalLLMClient::keyWithheldMessage);

    const SmartSearchIntent intent = runTask(viaProxy.analyzeSearchIntent("noir", home, remote, QString("sk-secret")));
    // The keyword parser also handles "noir", so usedLLM is what shows that the answer came from
    // the server.
    EXPECT_TRUE(intent.usedLLM);

    // One request came from the health check and one from the analysis; both must leave the key
    // out.
    ASSERT_EQ(server->requests().size(), 2);
    for (const ReceivedRequest &request : server->requests()) {
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.target.toStdString();
        EXPECT_FALSE(request.body.contains("sk-secret"));
    }
}

TEST(LocalLLMClientKeyRule, HttpsOrLoopbackOnly)
{
    // HTTPS may carry the key to any host, plain HTTP only to loopback: all of 127.x.x.x, ::1 and
    // localhost in any case. A private network address is not loopback. The whole host name must
    // match, so localhost.llm.example is refused, and so is a path without scheme and host.
    const QList<std::pair<const char *, bool>> cases { { "https://llm.example/v1/models", true },
        { "HTTPS://LLM.EXAMPLE/v1", true }, { "http://127.0.0.1:1234/v1", true }, { "http://127.8.9.10/v1", true },
        { "http://[::1]:8080/v1", true }, { "http://LOCALHOST:1234", true }, { "http://llm.example/v1", false },
        { "http://192.168.1.20:1234/v1", false }, { "http://localhost.llm.example/v1", false },
        { "/v1/models", false } };
    for (const auto &[url, permitted] : cases)
        EXPECT_EQ(LocalLLMClient::mayCarryBearerKey(QUrl(url)), permitted) << url;
}

TEST_F(LocalLLMClientTest, ARedirectNeverTakesTheKeyToAnotherOrigin)
{
    // The second server has another port, and a different port is enough to make a different
    // origin.
    RouteServer other;
    other.setRoute("GET", "/v1/models", Route::ok(modelsBody({ "elsewhere" }), "application/json"));
    server->setRedirect("/v1/models", other.url("/v1/models"));

    const LLMHealthStatus withKey = health(config(), QString("sk-1"));
    // With a key the call fails; it is not repeated at the new address without the key.
    EXPECT_FALSE(withKey.isReachable);
    EXPECT_TRUE(withKey.message.startsWith("Offline or unreachable: ")) << withKey.message.toStdString();
    for (const ReceivedRequest &request : other.requests())
        EXPECT_FALSE(request.hasHeader("Authorization"));
    // The other server must not be contacted at all, which is stricter than receiving a request
    // without the header.
    EXPECT_EQ(other.hits("GET", "/v1/models"), 0);

    // Without a key the redirect is followed; within the same origin the key goes along.
    const LLMHealthStatus withoutKey = health(config());
    EXPECT_EQ(withoutKey.availableModels, QStringList({ "elsewhere" }));
    EXPECT_GE(other.hits("GET", "/v1/models"), 1);

    server->setRedirect("/v1/models", server->url("/real/models"));
    server->setRoute("GET", "/real/models", Route::ok(modelsBody({ "here" }), "application/json"));
    const LLMHealthStatus sameOrigin = health(config(), QString("sk-2"));
    EXPECT_EQ(sameOrigin.availableModels, QStringList({ "here" }));
    // The redirect adds a request to the record, so the last one is the request to the target, and
    // that one must carry the key.
    const QList<ReceivedRequest> requests = server->requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().path, "/real/models");
    EXPECT_EQ(requests.last().header("Authorization"), "Bearer sk-2");
}

TEST_F(LocalLLMClientTest, AFencedReplyGivesTheServersIntent)
{
    // Packs several things the client has to undo into one reply: a code fence, prose before the
    // object, blanks around cleaned_query and a language name in place of a code. The repeated
    // keyword must stay, since the server's list is not made unique as the keyword parser's is.
    const QString content
        = QStringLiteral("```json\nHere is the result:\n{\n  \"cleaned_query\": \"  spirited away \",\n"
                         "  \"animation_focus\": true,\n  \"preferred_language\": \"Japanese\",\n"
                         "  \"year_hint\": 2001,\n  \"expanded_keywords\": [\"Ghibli\", \"miyazaki\", \"Ghibli\"],\n"
                         "  \"note\": \"film title\"\n}\n```");
    setChat(Route::ok(chatBody(content), "application/json"));

    const SmartSearchIntent intent = analyze("  play spirited away 2001 \n", config(), QString("sk-1"));
    // The extra parentheses keep the commas between the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(intent,
        (SmartSearchIntent { .originalQuery = "play spirited away 2001",
            .cleanedQuery = "spirited away",
            .animationFocus = true,
            .preferredLanguage = "ja",
            .yearHint = 2001,
            .expandedKeywords = { "Ghibli", "miyazaki", "Ghibli" },
            .usedLLM = true,
            .reasoningNote = "film title" }));

    ASSERT_EQ(server->requests().size(), 1);
    const ReceivedRequest request = server->requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Quilldara/1.0");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-1");

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // keys() is sorted, so this pins the exact set of fields: one more or one fewer fails.
    EXPECT_EQ(body.keys(), QStringList({ "max_tokens", "messages", "model", "temperature" }));
    EXPECT_EQ(body.value("model").toString(), "qwen-7b");
    EXPECT_EQ(body.value("temperature").toDouble(), 0.1);
    // Looks at the raw text because a parsed number would not show whether 180 was written as an
    // integer or as 180.0.
    EXPECT_TRUE(request.body.contains("\"max_tokens\":180")) << request.body.toStdString();
    // The last line stops at an open quote, and the home language and closing quote are added
    // below. The text is compared in full, so a change to the prompt has to be made here too.
    const QStringList prompt { "You are Quilldara's concise media search parser for movies and animation.",
        "Return ONLY valid JSON with no markdown prose using this exact schema:", "{",
        "  \"cleaned_query\": \"short search keywords for archive/feed search\",", "  \"animation_focus\": true,",
        "  \"preferred_language\": \"ISO code like en, ja, zh-hans, ko, es, fr\",", "  \"year_hint\": 1941,",
        "  \"expanded_keywords\": [\"keyword1\", \"keyword2\"],", "  \"note\": \"brief 1-line rationale\"", "}",
        "Set year_hint to null if no year or decade is implied. Default preferred_language to \"" };
    const QJsonArray expectedMessages {
        QJsonObject { { "role", "system" }, { "content", prompt.join(u'\n') + "en\"." } },
        QJsonObject { { "role", "user" }, { "content", "Query: play spirited away 2001" } },
    };
    EXPECT_EQ(body.value("messages").toArray(), expectedMessages);
}

TEST_F(LocalLLMClientTest, NothingIsSentWhenSwitchedOffOrForABlankQuery)
{
    // This route would answer with "server" if a request went out, so a wrong call would show in
    // the intent as well as in the request count.
    setChat(Route::ok(chatBody(replyObject({ { "cleaned_query", "server" } })), "application/json"));

    // Blanks alone count as an empty query and give a fixed intent even though the client is
    // switched on. Its note is unset, which sets it apart from what the keyword parser returns.
    EXPECT_EQ(analyze(" \t\n ", config()),
        (SmartSearchIntent { .originalQuery = "",
            .cleanedQuery = "classic animation",
            .animationFocus = true,
            .preferredLanguage = home,
            .yearHint = std::nullopt,
            .expandedKeywords = { "animation", "cartoon" },
            .usedLLM = false,
            .reasoningNote = std::nullopt }));
    // The home language is taken as given here.
    EXPECT_EQ(runTask(client->analyzeSearchIntent("", "EN_gb", config(), std::nullopt)).preferredLanguage, "EN_gb");

    // Switched off, the result is the keyword parser's for the trimmed query.
    EXPECT_EQ(analyze("  noir detective film ", config(false)),
        LocalLLMClient::deterministicIntent("noir detective film", home));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(LocalLLMClientTest, AnyFailureGivesTheKeywordParsersIntent)
{
    const QString query = QStringLiteral("japanese anime 1941");
    const SmartSearchIntent keywordIntent = LocalLLMClient::deterministicIntent(query, home);
    // The body is a valid reply and longer than the 12 bytes after which it is cut off, so the
    // break itself is what causes the failure.
    Route cutOff = Route::ok(chatBody(replyObject({ { "cleaned_query", "x" } })), "application/json");
    cutOff.cutOffAfterBytes = 12;
    Route silent;
    silent.neverAnswer = true;
    struct Case
    {
        const char *name;
        Route route;
    };
    // The 500 row carries a body that would parse to "x", which shows that the status is checked
    // first. Below it the replies fail step by step: not JSON, no choice, content of the wrong
    // type, no object in the text, and finally a cleaned_query that is blank, missing or not a
    // string.
    const QList<Case> cases {
        { "500", Route::withStatus(500, chatBody(replyObject({ { "cleaned_query", "x" } }))) },
        { "401", Route::withStatus(401) },
        { "not JSON", Route::ok("oops", "text/plain") },
        { "no choices", Route::ok(R"({"choices":[]})", "application/json") },
        { "content not a string", Route::ok(R"({"choices":[{"message":{"content":7}}]})", "application/json") },
        { "reply without an object", Route::ok(chatBody("I cannot help with that."), "application/json") },
        { "blank cleaned_query", Route::ok(chatBody(replyObject({ { "cleaned_query", " \n" } })), "application/json") },
        { "no cleaned_query", Route::ok(chatBody(replyObject({ { "note", "x" } })), "application/json") },
        { "cleaned_query not a string",
            Route::ok(chatBody(replyObject({ { "cleaned_query", 3 } })), "application/json") },
        { "cut off", cutOff },
        { "time-out", silent },
    };
    // The silent route would otherwise hold the test for the default time-out. The new client
    // stays for the rest of the test, so the other rows must be answered within 300 ms too.
    client = makeClient(300ms);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setChat(c.route);
        // Compares the whole intent, so no part of a failed reply may be mixed in and usedLLM must
        // be false.
        EXPECT_EQ(analyze(query, config()), keywordIntent);
    }

    // An empty base URL is the bare path: a transfer error.
    EXPECT_EQ(analyze(query, LocalLLMConfig { .isEnabled = true }), keywordIntent);
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const LocalLLMConfig refused { .baseURLString = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()),
        .isEnabled = true };
    closed.close();
    EXPECT_EQ(analyze(query, refused), keywordIntent);
}

TEST(LocalLLMClientParsing, IntentResponseFields)
{
    // The home language is given as "FR-ca" so that a fallback to it shows up as "fr", in normal
    // form.
    const auto parse = [](const QJsonObject &reply) {
        return LocalLLMClient::parseIntentResponse(chatBody(replyObject(reply)), "the query", "FR-ca");
    };
    // cleaned_query is the one field a reply must have; the others get defaults when absent.
    const std::optional<SmartSearchIntent> minimal = parse({ { "cleaned_query", "cats" } });
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal,
        (SmartSearchIntent { .originalQuery = "the query",
            .cleanedQuery = "cats",
            .animationFocus = true,
            .preferredLanguage = "fr",
            .yearHint = std::nullopt,
            .expandedKeywords = {},
            .usedLLM = true,
            .reasoningNote = LocalLLMClient::defaultReasoningNote }));
    EXPECT_FALSE(LocalLLMClient::defaultReasoningNote.isEmpty());

    struct YearCase
    {
        QJsonValue value;
        std::optional<qint64> year;
    };
    // A number without a fraction is taken, so 1941.0 gives 1941. Another type or a fraction
    // leaves the year unset without rejecting the reply, which the dereference relies on.
    for (const YearCase &c :
        { YearCase { QJsonValue::Null, std::nullopt }, YearCase { 1941, 1941 }, YearCase { 1941.0, 1941 },
            YearCase { 1941.5, std::nullopt }, YearCase { "1941", std::nullopt }, YearCase { true, std::nullopt } })
        EXPECT_EQ(parse({ { "cleaned_query", "x" }, { "year_hint", c.value } })->yearHint, c.year);

    // An empty note is still a string and is kept, so it is not replaced by the default note.
    const SmartSearchIntent full = *parse({ { "cleaned_query", "x" }, { "animation_focus", false },
        { "preferred_language", "Japanese" }, { "expanded_keywords", QJsonArray { "B", "a", "B" } }, { "note", "" } });
    EXPECT_FALSE(full.animationFocus);
    EXPECT_EQ(full.preferredLanguage, "ja");
    EXPECT_EQ(full.expandedKeywords, QStringList({ "B", "a", "B" }));
    EXPECT_EQ(full.reasoningNote, "");

    // Wrong types are handled field by field: each falls back to its own default and the reply
    // still counts. One element that is not a string empties the whole keyword list.
    const SmartSearchIntent odd = *parse({ { "cleaned_query", "x" }, { "animation_focus", "no" },
        { "preferred_language", 5 }, { "expanded_keywords", QJsonArray { "a", 1 } }, { "note", 2 } });
    EXPECT_TRUE(odd.animationFocus);
    EXPECT_EQ(odd.preferredLanguage, "fr");
    EXPECT_TRUE(odd.expandedKeywords.isEmpty());
    EXPECT_EQ(odd.reasoningNote, LocalLLMClient::defaultReasoningNote);

    // Neither body gives an intent: the first has no cleaned_query in its content, and the second
    // has no message to read content from.
    EXPECT_FALSE(LocalLLMClient::parseIntentResponse(R"({"choices":[{"message":{"content":"{}"}}, 3]})", "q", "en"));
    EXPECT_FALSE(LocalLLMClient::parseIntentResponse(R"({"choices":[{"text":"{}"}]})", "q", "en"));
}

TEST(LocalLLMClientParsing, ExtractJSONObject)
{
    // A surrounding code fence is removed, then the text from the first opening brace to the last
    // closing one is taken; the last one is needed for nested objects such as {"a":{"b":2}}.
    // Without such a pair in that order the trimmed text comes back, as for "} backwards {".
    // Backticks inside a JSON string are not taken for a fence.
    const QList<std::pair<QString, QString>> cases {
        { "{\"a\":1}", "{\"a\":1}" },
        { "  Sure: {\"a\":{\"b\":2}} hope that helps  ", "{\"a\":{\"b\":2}}" },
        { "```json\nProse before.\n{\"a\":1}\n```", "{\"a\":1}" },
        { "```\r\n{\"a\":1}\r\n  ```  \r\n", "{\"a\":1}" },
        { "``` json\n  {\"a\": \"```\"}\n```", "{\"a\": \"```\"}" },
        { "\n no object here \n", "no object here" },
        { "} backwards {", "} backwards {" },
        { "```\nplain\n```", "plain" },
        { "", "" },
    };
    for (const auto &[reply, object] : cases)
        EXPECT_EQ(LocalLLMClient::extractJSONObject(reply), object) << reply.toStdString();
}

TEST(LocalLLMClientParsing, ModelIDs)
{
    // An object without a string id is skipped, but an element that is not an object empties the
    // list, even the good id before it. Unreadable bodies give an empty list and no error, which
    // fits the health check that stays reachable on HTML.
    const QList<std::pair<QByteArray, QStringList>> cases {
        { modelsBody({ "a", "b" }), { "a", "b" } },
        { R"({"data":[{"id":"a"},{"name":"no id"},{"id":5},{"id":"b"}]})", { "a", "b" } },
        { R"({"data":[{"id":"a"},"b"]})", {} },
        { R"({"data":{"id":"a"}})", {} },
        { R"([{"id":"a"}])", {} },
        { "not json", {} },
        { "", {} },
    };
    for (const auto &[body, ids] : cases)
        EXPECT_EQ(LocalLLMClient::parseModelIDs(body), ids) << body.toStdString();
}

} // namespace
