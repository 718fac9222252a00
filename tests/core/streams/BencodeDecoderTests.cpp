/*
 * Checks a bencode decoder from both sides: which input it accepts and with what result, and which
 * it rejects and with what exact error text. The first two tests are tables whose rows are decoded
 * in a loop, under a trace that names the input. Rejected input goes through decodeFailure, which
 * turns the thrown error into a value that can be compared. Later tests build their inputs in code
 * to sit exactly on the size and depth limits, then check the accessors and equality of the value
 * and error types.
 */
#include "streams/BencodeDecoder.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

using namespace quilldara;

namespace quilldara {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BencodeValue. It writes the value back as bencode, recursing into containers: a list of 1 and 2
// prints as li1ei2ee and can be set beside the input.
void PrintTo(const BencodeValue &value, std::ostream *os)
{
    switch (value.kind()) {
    case BencodeValue::Kind::integer:
        *os << 'i' << *value.intValue() << 'e';
        return;
    case BencodeValue::Kind::bytes:
        *os << value.bytesValue()->size() << ':' << value.bytesValue()->toStdString();
        return;
    case BencodeValue::Kind::list: {
        *os << 'l';
        // The local copy keeps the elements alive for the whole loop; ranging directly over the
        // dereferenced accessor result could read a destroyed temporary.
        const BencodeValue::List elements = *value.listValue();
        for (const BencodeValue &element : elements)
            PrintTo(element, os);
        *os << 'e';
        return;
    }
    case BencodeValue::Kind::dictionary: {
        *os << 'd';
        const BencodeValue::Dictionary entries = *value.dictValue();
        // The length before a key counts UTF-8 bytes, not UTF-16 units, so a key of one é prints
        // with length 2.
        for (const auto &[key, element] : entries.asKeyValueRange()) {
            *os << key.toUtf8().size() << ':' << key.toStdString();
            PrintTo(element, os);
        }
        *os << 'e';
        return;
    }
    }
}

} // namespace quilldara

namespace {

using Value = BencodeValue;

// The text ends at its first zero byte, so payloads containing one need Value::bytes with an
// explicitly sized QByteArray.
Value bytes(const char *text)
{
    return Value::bytes(QByteArray(text));
}

// Wraps the innermost text in the given number of lists: nested(2, "i1e") gives lli1eee. Without
// that text the deepest list is empty, so nested(2) is llee.
QByteArray nested(int depth, const QByteArray &innermost = {})
{
    return QByteArray(depth, 'l') + innermost + QByteArray(depth, 'e');
}

BencodeError decodeFailure(const QByteArray &input)
{
    try {
        BencodeDecoder::decode(input);
    } catch (const BencodeError &error) {
        return error;
    }
    // Reached when decoding succeeded. The fatal macros cannot be used in a function with a
    // result, so the failure is recorded and a placeholder error lets the caller carry on.
    ADD_FAILURE() << "decoded without an error";
    return BencodeError::invalidSyntax(QStringLiteral("(none)"));
}

// The integer rows reach both ends of qint64. The magnitude of the minimum is one more than the
// maximum, so parsing the digits as a positive qint64 and negating afterwards would lose that row.
TEST(BencodeDecoder, DecodesEveryKindTolerantlyWhereTheStandardIsStrict)
{
    struct Case
    {
        // Holding a QByteArray lets a row give its size and so include a zero byte: the row of
        // size 5 is a two-byte prefix and three bytes of payload.
        QByteArray input;
        Value expected;
    };
    const Case cases[] = {
        { "i42e", Value::integer(42) },
        { "i-42e", Value::integer(-42) },
        { "i+42e", Value::integer(42) },
        { "i007e", Value::integer(7) },
        { "i-0e", Value::integer(0) },
        { "i9223372036854775807e", Value::integer(std::numeric_limits<qint64>::max()) },
        { "i-9223372036854775808e", Value::integer(std::numeric_limits<qint64>::min()) },
        { "4:spam", bytes("spam") },
        { "0:", bytes("") },
        { "004:spam", bytes("spam") },
        { QByteArray("3:\x00\xff\n", 5), Value::bytes(QByteArray("\x00\xff\n", 3)) },
        { "le", Value::list({}) },
        { "li1ei2ee", Value::list({ Value::integer(1), Value::integer(2) }) },
        { "de", Value::dictionary({}) },
        // Unsorted keys; a repeated key replaces the earlier value.
        { "d4:spami1e4:spami2ee", Value::dictionary({ { QStringLiteral("spam"), Value::integer(2) } }) },
        { "d1:bi1e1:ai2ee",
            Value::dictionary(
                { { QStringLiteral("a"), Value::integer(2) }, { QStringLiteral("b"), Value::integer(1) } }) },
        // A key is read as a byte string directly, so its length may carry a sign or leading zeros.
        { "d+1:ai1ee", Value::dictionary({ { QStringLiteral("a"), Value::integer(1) } }) },
        { "d-0:i1ee", Value::dictionary({ { QString(), Value::integer(1) } }) },
        { "d01:al0:ee", Value::dictionary({ { QStringLiteral("a"), Value::list({ bytes("") }) } }) },
        // Bytes after the top value are not examined.
        { "i1exyz", Value::integer(1) },
        { "4:spamgarbage", bytes("spam") },
        { "lei1e", Value::list({}) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(BencodeDecoder::decode(c.input), c.expected);
    }
}

// Input that stops too early is truncated, while input that is complete but unreadable is bad
// syntax: i12 lacks its end marker, ie lacks digits. A length of 9223372036854775807 still fits
// qint64 and counts as truncation, so the bounds check must not overflow by adding it to the
// position.
TEST(BencodeDecoder, FailsWithTheExactTexts)
{
    struct Case
    {
        // A hex escape takes in the hex digits that follow it, so one row is split into two
        // literals to keep its closing e out of the escape.
        QByteArray input;
        BencodeError::Kind kind;
        const char *description;
    };
    using K = BencodeError::Kind;
    // Offsets count from the start of the whole payload: in li1e xe the l is at 0 and i1e covers 1
    // to 3, so the space is reported at 4. A minus where a value should start is an unexpected
    // byte, but in key position the text up to the colon is taken as a length, so both -1 and i1e1
    // fail there as bad lengths.
    const Case cases[] = {
        { "", K::emptyInput, "Empty torrent metadata payload." },
        { "i9223372036854775808e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i-9223372036854775809e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i99999999999999999999999e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "ie", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i-e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i+-1e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i 1e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i1.5e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i0x1e", K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i\xd9\xa3"
          "e",
            K::invalidSyntax, "Malformed bencode syntax: Invalid integer literal" },
        { "i12", K::unexpectedEnd, "Truncated bencode payload." },
        { "i", K::unexpectedEnd, "Truncated bencode payload." },
        { "5:spam", K::unexpectedEnd, "Truncated bencode payload." },
        { "4spam", K::unexpectedEnd, "Truncated bencode payload." },
        { "9223372036854775807:a", K::unexpectedEnd, "Truncated bencode payload." },
        { "4x:spam", K::invalidSyntax, "Malformed bencode syntax: Invalid byte-string length" },
        { "99999999999999999999:a", K::invalidSyntax, "Malformed bencode syntax: Invalid byte-string length" },
        { "-1:a", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 45 at offset 0" },
        { "+1:a", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 43 at offset 0" },
        { "x", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 120 at offset 0" },
        { "e", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 101 at offset 0" },
        { "\xff", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 255 at offset 0" },
        { "<html>", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 60 at offset 0" },
        { "li1e xe", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 32 at offset 4" },
        { "d1:a-1:be", K::invalidSyntax, "Malformed bencode syntax: Unexpected byte 45 at offset 4" },
        { "d2:\xff\xfei1ee", K::invalidSyntax, "Malformed bencode syntax: Non-UTF8 dictionary key" },
        // Overlong form and a lone surrogate are not UTF-8 either.
        { "d2:\xc0\xafi1ee", K::invalidSyntax, "Malformed bencode syntax: Non-UTF8 dictionary key" },
        { "d3:\xed\xa0\x80i1ee", K::invalidSyntax, "Malformed bencode syntax: Non-UTF8 dictionary key" },
        { "di1e1:ae", K::invalidSyntax, "Malformed bencode syntax: Invalid byte-string length" },
        { "d-1:ai1ee", K::invalidSyntax, "Malformed bencode syntax: Invalid byte-string length" },
        { "d", K::unexpectedEnd, "Truncated bencode payload." },
        { "d4:spam", K::unexpectedEnd, "Truncated bencode payload." },
        { "d4:spami1e", K::unexpectedEnd, "Truncated bencode payload." },
        { "d4:sp", K::unexpectedEnd, "Truncated bencode payload." },
        { "d4", K::unexpectedEnd, "Truncated bencode payload." },
        { "l", K::unexpectedEnd, "Truncated bencode payload." },
        { "li1e", K::unexpectedEnd, "Truncated bencode payload." },
        { "lli1ee", K::unexpectedEnd, "Truncated bencode payload." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const BencodeError error = decodeFailure(c.input);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(c.description));
        EXPECT_STREQ(error.what(), c.description);
    }
}

// The limit is 10 x 1024 x 1024 = 10485760 bytes and is inclusive.
TEST(BencodeDecoder, SizeLimitComesBeforeParsing)
{
    EXPECT_EQ(BencodeDecoder::maxPayloadBytes, 10485760);
    // Trailing bytes are not examined, so a padded value shows that the size test alone lets it through.
    QByteArray largest = "i1e";
    largest.append(QByteArray(BencodeDecoder::maxPayloadBytes - largest.size(), 'x'));
    ASSERT_EQ(largest.size(), 10485760);
    EXPECT_EQ(BencodeDecoder::decode(largest), Value::integer(1));

    // The 9 leaves room for the prefix: 10485751 has eight digits, and the colon is the ninth
    // byte.
    const QByteArray payload(BencodeDecoder::maxPayloadBytes - 9, 'a');
    const QByteArray largestString = QByteArray::number(payload.size()) + ':' + payload;
    ASSERT_EQ(largestString.size(), 10485760);
    EXPECT_EQ(BencodeDecoder::decode(largestString), Value::bytes(payload));

    // One byte more fails even though its start is valid and the rest is never looked at.
    largest.append('x');
    EXPECT_EQ(decodeFailure(largest), BencodeError::payloadTooLarge());
    EXPECT_EQ(decodeFailure(largest).errorDescription(), "Torrent metadata exceeded safe size limit.");
}

// The top value is at depth 0, so 33 nested lists put the innermost at depth 32, the deepest
// allowed. It may be empty because its end marker is seen before an element at depth 33 is
// attempted; testing the depth first would refuse nested(33).
TEST(BencodeDecoder, NestingDepthIsBoundedWhereTheEndMarkerIsTestedFirst)
{
    EXPECT_EQ(BencodeDecoder::maxNestingDepth, 32);
    Value deepest = Value::list({});
    for (int i = 0; i < 32; ++i)
        deepest = Value::list({ deepest });
    EXPECT_EQ(BencodeDecoder::decode(nested(33)), deepest);

    // The integer case shows that scalars count as a level too. The last input has to be stopped
    // by the limit before recursion uses up the stack.
    for (const QByteArray &input : { nested(34), nested(33, "i1e"), nested(33, "le"), nested(100000) }) {
        SCOPED_TRACE(input.left(40).toStdString());
        const BencodeError error = decodeFailure(input);
        EXPECT_EQ(error, BencodeError::maxDepthExceeded());
        EXPECT_EQ(error.errorDescription(), "Torrent metadata exceeded maximum nesting depth.");
    }

    // Dictionaries count the same way: the value of a key is one level deeper.
    QByteArray dictionaries;
    // Each round opens a dictionary and gives its key, leaving the value to the next round, so
    // what is appended afterwards sits at depth 32.
    for (int i = 0; i < 32; ++i)
        dictionaries += "d1:k";
    EXPECT_NO_THROW(BencodeDecoder::decode(dictionaries + "de" + QByteArray(32, 'e')));
    // The key is read before the depth of its value is tested, so the bad length text i1e1 decides
    // the error. With the valid key in the next check, the depth error comes instead.
    EXPECT_EQ(decodeFailure(dictionaries + "di1e1:xe" + QByteArray(32, 'e')).kind(), BencodeError::Kind::invalidSyntax);
    EXPECT_EQ(decodeFailure(dictionaries + "d1:ki1ee" + QByteArray(32, 'e')), BencodeError::maxDepthExceeded());
}

// The accessors return optionals, and an empty one never equals a plain value, so comparing with 5
// also proves that a value is present.
TEST(BencodeValue, AccessorsGiveNothingForOtherKinds)
{
    const Value integer = Value::integer(5);
    const Value text = bytes("caf\xc3\xa9");
    const Value binary = Value::bytes(QByteArray("\xff\xfe"));
    const Value list = Value::list({ integer });
    const Value dictionary = Value::dictionary({ { QStringLiteral("k"), integer } });

    EXPECT_EQ(integer.intValue(), 5);
    EXPECT_EQ(integer.stringValue(), std::nullopt);
    EXPECT_EQ(integer.listValue(), std::nullopt);
    EXPECT_EQ(integer.dictValue(), std::nullopt);
    EXPECT_EQ(text.stringValue(), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(text.intValue(), std::nullopt);
    EXPECT_EQ(binary.stringValue(), std::nullopt);
    EXPECT_EQ(binary.bytesValue(), QByteArray("\xff\xfe"));
    // A byte-order mark is text like any other, never dropped.
    EXPECT_EQ(bytes("\xef\xbb\xbfname").stringValue(), QStringLiteral("\ufeffname"));
    EXPECT_EQ(list.listValue(), Value::List({ integer }));
    EXPECT_EQ(list.dictValue(), std::nullopt);
    EXPECT_EQ(dictionary.dictValue(), Value::Dictionary({ { QStringLiteral("k"), integer } }));
    EXPECT_EQ(dictionary.listValue(), std::nullopt);
    EXPECT_EQ(dictionary.bytesValue(), std::nullopt);
}

TEST(BencodeValue, EqualityComparesKindAndPayload)
{
    EXPECT_NE(Value::integer(1), bytes("1"));
    EXPECT_NE(Value::list({}), Value::dictionary({}));
    EXPECT_NE(
        Value::list({ Value::integer(1), Value::integer(2) }), Value::list({ Value::integer(2), Value::integer(1) }));
    // The order of keys in the input does not affect equality, unlike the order of list elements
    // above.
    EXPECT_EQ(BencodeDecoder::decode("d1:ai1e1:bi2ee"), BencodeDecoder::decode("d1:bi2e1:ai1ee"));
    EXPECT_NE(BencodeDecoder::decode("d1:ai1ee"), BencodeDecoder::decode("d1:ai1e1:bi2ee"));

    // Errors of the same kind still differ when their detail text differs.
    EXPECT_EQ(BencodeError::invalidSyntax(QStringLiteral("a")), BencodeError::invalidSyntax(QStringLiteral("a")));
    EXPECT_NE(BencodeError::invalidSyntax(QStringLiteral("a")), BencodeError::invalidSyntax(QStringLiteral("b")));
    EXPECT_NE(BencodeError::unexpectedEnd(), BencodeError::emptyInput());
}

} // namespace
