/*
 * Parses small JSON literals and reads their members through the json helpers, checking for each
 * kind of value what is accepted, what comes back as nullopt and what throws DecodingError. The
 * writing tests go the other way: they fill a QJsonObject through the helpers, then compare the
 * compact bytes or parse them again. The tests share no state, so they can run in any order.
 */
#include "support/Json.h"
#include "support/Url.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace quilldara;

namespace {

// The QByteArray constructor stops at the first NUL byte, so a zero character in a test has to be
// spelled as the JSON escape, which a raw string literal passes on as plain characters.
QJsonObject object(const char *json)
{
    return json::parseObject(QByteArray(json));
}

} // namespace

TEST(JsonReading, IntegersTakeAnyIntegralNumberWithinInt64)
{
    struct Case {
        const char *json;
        std::optional<qint64> expected; // nullopt: fails
    };
    // The value decides, not the spelling: 5.0 and 1e2 are integers, 5.5 is not. The largest int64
    // is 2^63 - 1, which no double holds exactly. Read through a double it would round up to 2^63,
    // the very value that the 9223372036854775808.0 row expects to fail.
    const Case cases[] = {
        {R"({"n": 5})", 5},
        {R"({"n": 5.0})", 5},
        {R"({"n": 1e2})", 100},
        {R"({"n": -0.0})", 0},
        {R"({"n": 9223372036854775807})", std::numeric_limits<qint64>::max()},
        {R"({"n": -9223372036854775808})", std::numeric_limits<qint64>::min()},
        {R"({"n": 5.5})", std::nullopt},
        {R"({"n": 1e300})", std::nullopt},
        {R"({"n": 9223372036854775808.0})", std::nullopt},
        {R"({"n": "5"})", std::nullopt},
        {R"({"n": true})", std::nullopt},
        {R"({"n": [5]})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonObject o = object(c.json);
        if (c.expected) {
            EXPECT_EQ(json::requireInt64(o, QStringLiteral("n")), *c.expected);
        } else {
            EXPECT_THROW(json::requireInt64(o, QStringLiteral("n")), DecodingError);
        }
    }
}

TEST(JsonReading, OptionalMembersAreAbsentWhenMissingOrNullButWrongTypesFail)
{
    const QJsonObject o = object(R"({"a": null, "s": "x", "n": 3, "u": "not a url\u0000"})");
    EXPECT_EQ(json::optionalString(o, QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(json::optionalString(o, QStringLiteral("missing")), std::nullopt);
    EXPECT_EQ(json::optionalString(o, QStringLiteral("s")), QStringLiteral("x"));
    EXPECT_THROW(json::optionalString(o, QStringLiteral("n")), DecodingError);
    // The two inputs that gave nullopt above throw here: a required member may be neither null nor
    // missing.
    EXPECT_THROW(json::requireString(o, QStringLiteral("a")), DecodingError);
    EXPECT_THROW(json::requireString(o, QStringLiteral("missing")), DecodingError);
    EXPECT_THROW(json::requireReal(o, QStringLiteral("s")), DecodingError);
    // A number written without a fraction still reads as a real.
    EXPECT_EQ(json::optionalReal(o, QStringLiteral("n")), 3.0);
}

TEST(JsonReading, UrlsAndUuidsAreStrict)
{
    // The "bad" URL opens an IPv6 bracket and never closes it.
    const QJsonObject o = object(R"({"empty": "", "bad": "http://[::1", "ok": "https://example.com/a b",
                                     "upper": "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                     "lower": "0f8fad5b-d9cb-469f-a165-70867728950e",
                                     "braces": "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                                     "nil": "00000000-0000-0000-0000-000000000000"})");
    EXPECT_THROW(json::requireUrl(o, QStringLiteral("empty")), DecodingError);
    EXPECT_THROW(json::requireUrl(o, QStringLiteral("bad")), DecodingError);
    EXPECT_EQ(url::serialized(json::requireUrl(o, QStringLiteral("ok"))), QStringLiteral("https://example.com/a%20b"));
    // Upper and lower case digits give the same value, but uuidText writes upper case, so
    // lower-case input does not come back byte for byte.
    EXPECT_EQ(json::requireUuid(o, QStringLiteral("upper")), json::requireUuid(o, QStringLiteral("lower")));
    EXPECT_EQ(json::uuidText(json::requireUuid(o, QStringLiteral("lower"))),
              QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_THROW(json::requireUuid(o, QStringLiteral("braces")), DecodingError);
    // The nil UUID is a valid value here. A failed read throws, so isNull() on the result does not
    // signal one.
    EXPECT_TRUE(json::requireUuid(o, QStringLiteral("nil")).isNull());
}

TEST(JsonWriting, NonFiniteRealsNeverReachTheWriter)
{
    QJsonObject o;
    // JSON has no notation for NaN or infinity. An optional member is left out instead, while
    // finiteOrZero gives 0 so that a required key stays present.
    json::putOptional(o, QStringLiteral("nan"), std::optional<double>(std::numeric_limits<double>::quiet_NaN()));
    json::putOptional(o, QStringLiteral("inf"), std::optional<double>(std::numeric_limits<double>::infinity()));
    json::putOptional(o, QStringLiteral("x"), std::optional<double>(2.5));
    o.insert(QStringLiteral("required"), json::finiteOrZero(-std::numeric_limits<double>::infinity()));
    // QJsonObject keeps its keys sorted, so "required" comes before "x" although it was inserted
    // last.
    EXPECT_EQ(json::compact(o), QByteArray(R"({"required":0,"x":2.5})"));
}

TEST(JsonWriting, DatesRoundTripToFullPrecision)
{
    const Date date{788918400.123456789};
    QJsonObject o;
    o.insert(QStringLiteral("d"), json::fromDate(date));
    const QJsonObject back = json::parseObject(json::compact(o));
    EXPECT_EQ(json::requireDate(back, QStringLiteral("d")), date);
    // Dates count seconds from the start of 2001 in UTC, not from the Unix epoch, which lies
    // 978307200 seconds earlier.
    EXPECT_EQ(Date{0}.toDateTime().toString(Qt::ISODate), QStringLiteral("2001-01-01T00:00:00Z"));
}

TEST(JsonReading, DocumentsOfTheWrongShapeFail)
{
    // The first two inputs are valid JSON with the wrong top-level type; the others are cut short,
    // empty, or start with bytes that are not UTF-8.
    EXPECT_THROW(json::parseArray(QByteArray("{}")), DecodingError);
    EXPECT_THROW(json::parseObject(QByteArray("[]")), DecodingError);
    EXPECT_THROW(json::parseArray(QByteArray("[1,")), DecodingError);
    EXPECT_THROW(json::parseArray(QByteArray()), DecodingError);
    EXPECT_THROW(json::parseArray(QByteArray("\xff\xfe[]")), DecodingError);
}
