/*
 * Turns bencoded bytes into a tree of BencodeValue and builds the typed errors for input it
 * refuses. decode() checks the size, then hands the bytes to a Parser whose methods share one
 * cursor, m_index: parseValue() picks a method by the byte under the cursor, and lists and
 * dictionaries call parseValue() again one level deeper. On success each of these methods leaves
 * the cursor just past what it consumed, because the next read starts there. The first fault
 * throws and drops what was built so far, so a caller never sees a partial tree.
 */
#include "streams/BencodeDecoder.h"

#include <QStringDecoder>

#include <cstring>
#include <limits>

namespace quilldara {

namespace {

// Strict UTF-8: any invalid sequence refuses the whole text; a leading byte-order mark is kept as text.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless, since no more bytes follow: a sequence cut off at the end is an error, not a
    // remainder held for a next call.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder's call operator only wraps the bytes; the decoding runs in the conversion to
    // QString. Declared with a deduced type, the result would leave hasError() below with nothing
    // to report.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

// The index given to in_place_index here and in the three factories below must match both the
// order of Payload's alternatives and that of Kind, because kind() is a plain cast of the
// variant's index.
BencodeValue BencodeValue::integer(qint64 value)
{
    return BencodeValue(Payload(std::in_place_index<0>, value));
}

BencodeValue BencodeValue::bytes(QByteArray value)
{
    return BencodeValue(Payload(std::in_place_index<1>, std::move(value)));
}

BencodeValue BencodeValue::list(List value)
{
    return BencodeValue(Payload(std::in_place_index<2>, std::move(value)));
}

BencodeValue BencodeValue::dictionary(Dictionary value)
{
    return BencodeValue(Payload(std::in_place_index<3>, std::move(value)));
}

// Decodes anew on every call while the value keeps its raw bytes, so content that is not valid
// UTF-8 can still be had through bytesValue().
std::optional<QString> BencodeValue::stringValue() const
{
    if (const auto *raw = std::get_if<QByteArray>(&m_payload))
        return decodeUtf8(*raw);
    return std::nullopt;
}

std::optional<QByteArray> BencodeValue::bytesValue() const
{
    if (const auto *raw = std::get_if<QByteArray>(&m_payload))
        return *raw;
    return std::nullopt;
}

std::optional<qint64> BencodeValue::intValue() const
{
    if (const auto *value = std::get_if<qint64>(&m_payload))
        return *value;
    return std::nullopt;
}

std::optional<BencodeValue::List> BencodeValue::listValue() const
{
    if (const auto *value = std::get_if<List>(&m_payload))
        return *value;
    return std::nullopt;
}

std::optional<BencodeValue::Dictionary> BencodeValue::dictValue() const
{
    if (const auto *value = std::get_if<Dictionary>(&m_payload))
        return *value;
    return std::nullopt;
}

// The message is built while the base is initialised, before m_detail takes over the string, so
// the lambda must only read `detail`, not move from it.
BencodeError::BencodeError(Kind kind, QString detail)
    : Error([&] {
        switch (kind) {
        case Kind::invalidSyntax:
            return QStringLiteral("Malformed bencode syntax: ") + detail;
        case Kind::emptyInput:
            return QStringLiteral("Empty torrent metadata payload.");
        case Kind::unexpectedEnd:
            return QStringLiteral("Truncated bencode payload.");
        case Kind::maxDepthExceeded:
            return QStringLiteral("Torrent metadata exceeded maximum nesting depth.");
        case Kind::payloadTooLarge:
            break;
        }
        return QStringLiteral("Torrent metadata exceeded safe size limit.");
    }())
    , m_kind(kind)
    , m_detail(std::move(detail))
{
}

BencodeError BencodeError::invalidSyntax(QString detail)
{
    return BencodeError(Kind::invalidSyntax, std::move(detail));
}

BencodeError BencodeError::emptyInput()
{
    return BencodeError(Kind::emptyInput, {});
}

BencodeError BencodeError::unexpectedEnd()
{
    return BencodeError(Kind::unexpectedEnd, {});
}

BencodeError BencodeError::maxDepthExceeded()
{
    return BencodeError(Kind::maxDepthExceeded, {});
}

BencodeError BencodeError::payloadTooLarge()
{
    return BencodeError(Kind::payloadTooLarge, {});
}

namespace BencodeDecoder {

namespace {

// A signed 64-bit decimal: at most one leading sign, then one or more ASCII digits, nothing else.
std::optional<qint64> parseDecimal(const char *begin, const char *end)
{
    const char *p = begin;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end)
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive one.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        const int digit = *p - '0';
        // Tests before multiplying, so the next line cannot overflow. With -922337203685477580 so
        // far, a digit 8 gives that same bound and passes, reaching the lowest value exactly; a
        // digit 9 gives a bound of -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    // With a minus sign the value is already final. The lowest value has no positive counterpart,
    // so 9223372036854775808 is accepted only with its minus.
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// Reads the input in place through a raw pointer, so the QByteArray must stay alive and unchanged
// while the Parser is in use.
class Parser
{
public:
    explicit Parser(const QByteArray &data)
        : m_data(data.constData())
        , m_size(data.size())
    {
    }

    BencodeValue parseValue(int depth)
    {
        // Each level of nesting costs stack frames, so the limit is tested before descending: a
        // value at depth 32 is read, one at depth 33 is refused.
        if (depth > maxNestingDepth)
            throw BencodeError::maxDepthExceeded();
        if (m_index >= m_size)
            throw BencodeError::unexpectedEnd();
        const char byte = m_data[m_index];
        if (byte == 'd')
            return parseDictionary(depth);
        if (byte == 'l')
            return parseList(depth);
        if (byte == 'i')
            return parseInteger();
        if (byte >= '0' && byte <= '9')
            return parseBytes();
        // The cast makes arg() print a number from 0 to 255. For "d1:ae", where the key has no
        // value, this reports byte 101 at offset 4.
        throw BencodeError::invalidSyntax(
            QStringLiteral("Unexpected byte %1 at offset %2").arg(static_cast<unsigned char>(byte)).arg(m_index));
    }

private:
    BencodeValue parseDictionary(int depth)
    {
        ++m_index;
        BencodeValue::Dictionary entries;
        for (;;) {
            if (m_index >= m_size)
                throw BencodeError::unexpectedEnd();
            // An 'e' closes the dictionary only where a key is due, so "de" is an empty one.
            if (m_data[m_index] == 'e') {
                ++m_index;
                return BencodeValue::dictionary(std::move(entries));
            }
            // The key is read as a byte string whatever its first byte.
            const std::optional<QString> key = decodeUtf8(parseRawBytes());
            if (!key)
                throw BencodeError::invalidSyntax(QStringLiteral("Non-UTF8 dictionary key"));
            // A repeated key replaces the earlier value.
            entries.insert(*key, parseValue(depth + 1));
        }
    }

    // The closing 'e' is looked for only between elements; one that belongs to a nested value has
    // been consumed by then.
    BencodeValue parseList(int depth)
    {
        ++m_index;
        BencodeValue::List elements;
        for (;;) {
            if (m_index >= m_size)
                throw BencodeError::unexpectedEnd();
            if (m_data[m_index] == 'e') {
                ++m_index;
                return BencodeValue::list(std::move(elements));
            }
            elements.append(parseValue(depth + 1));
        }
    }

    // Position on the 'i'.
    BencodeValue parseInteger()
    {
        const qsizetype start = m_index + 1;
        if (start >= m_size) {
            m_index = m_size;
            throw BencodeError::unexpectedEnd();
        }
        const qsizetype end = indexOf('e', start);
        if (end < 0) {
            m_index = m_size;
            throw BencodeError::unexpectedEnd();
        }
        // For "i-3e" at offset 0, the digits span offsets 1 to 3, end excluded, and the cursor
        // moves to 4.
        m_index = end + 1;
        const std::optional<qint64> value = parseDecimal(m_data + start, m_data + end);
        if (!value)
            throw BencodeError::invalidSyntax(QStringLiteral("Invalid integer literal"));
        return BencodeValue::integer(*value);
    }

    BencodeValue parseBytes() { return BencodeValue::bytes(parseRawBytes()); }

    // Position on the first byte of the length.
    QByteArray parseRawBytes()
    {
        if (m_index >= m_size)
            throw BencodeError::unexpectedEnd();
        const qsizetype start = m_index;
        const qsizetype colon = indexOf(':', start);
        if (colon < 0) {
            m_index = m_size;
            throw BencodeError::unexpectedEnd();
        }
        m_index = colon;
        const std::optional<qint64> length = parseDecimal(m_data + start, m_data + colon);
        if (!length || *length < 0)
            throw BencodeError::invalidSyntax(QStringLiteral("Invalid byte-string length"));
        m_index = colon + 1;
        // Compared with what is left rather than by adding to the cursor, which a huge length
        // could overflow. Passing also proves that the length fits qsizetype for the casts below.
        // For "4:spam" the cursor is at 2 with 4 bytes left, so it just fits.
        if (*length > m_size - m_index)
            throw BencodeError::unexpectedEnd();
        // A deep copy, so the finished tree does not depend on the input buffer.
        QByteArray payload(m_data + m_index, static_cast<qsizetype>(*length));
        m_index += static_cast<qsizetype>(*length);
        return payload;
    }

    // Gives an offset from the start of the input, not from `from`, or -1. It scans to the end of
    // the input, and `from` must not exceed m_size.
    qsizetype indexOf(char wanted, qsizetype from) const
    {
        const void *found = std::memchr(m_data + from, wanted, static_cast<size_t>(m_size - from));
        return found ? static_cast<const char *>(found) - m_data : -1;
    }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_index = 0;
};

} // namespace

BencodeValue decode(const QByteArray &data)
{
    if (data.isEmpty())
        throw BencodeError::emptyInput();
    // Before anything is copied or parsed.
    if (data.size() > maxPayloadBytes)
        throw BencodeError::payloadTooLarge();
    return Parser(data).parseValue(0);
}

} // namespace BencodeDecoder

} // namespace quilldara
