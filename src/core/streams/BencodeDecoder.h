#pragma once

#include "support/Errors.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>

namespace quilldara {

// One value of a bencoded tree. Holds no byte offsets or raw spans of the input.
class BencodeValue
{
public:
    enum class Kind { integer, bytes, list, dictionary };

    using List = QList<BencodeValue>;
    // Keys are unique; their order means nothing (a QMap only for a deterministic walk).
    using Dictionary = QMap<QString, BencodeValue>;

    static BencodeValue integer(qint64 value);
    static BencodeValue bytes(QByteArray value);
    static BencodeValue list(List value);
    static BencodeValue dictionary(Dictionary value);

    Kind kind() const { return static_cast<Kind>(m_payload.index()); }

    // Each accessor gives nothing for a value of another kind.
    // The byte string as UTF-8 text; nothing when the bytes are not valid UTF-8.
    std::optional<QString> stringValue() const;
    std::optional<QByteArray> bytesValue() const;
    std::optional<qint64> intValue() const;
    std::optional<List> listValue() const;
    std::optional<Dictionary> dictValue() const;

    // Same kind and equal payloads (lists in order, dictionaries by key set).
    bool operator==(const BencodeValue &other) const { return m_payload == other.m_payload; }

private:
    using Payload = std::variant<qint64, QByteArray, List, Dictionary>;

    explicit BencodeValue(Payload payload)
        : m_payload(std::move(payload))
    {
    }

    Payload m_payload;
};

// Why a bencoded payload (or the torrent descriptor in it) was refused.
class BencodeError : public Error
{
public:
    enum class Kind { invalidSyntax, emptyInput, unexpectedEnd, maxDepthExceeded, payloadTooLarge };

    static BencodeError invalidSyntax(QString detail);
    static BencodeError emptyInput();
    static BencodeError unexpectedEnd();
    static BencodeError maxDepthExceeded();
    static BencodeError payloadTooLarge();

    Kind kind() const { return m_kind; }
    // Only invalidSyntax carries one; empty otherwise.
    const QString &detail() const { return m_detail; }
    QString errorDescription() const { return description(); }

    bool operator==(const BencodeError &other) const { return m_kind == other.m_kind && m_detail == other.m_detail; }

private:
    BencodeError(Kind kind, QString detail);

    Kind m_kind;
    QString m_detail;
};

// Reads bencode: tolerant of signs and leading zeros in numbers, unsorted or repeated keys and bytes after
// the top value; strict about the payload size, the nesting depth and text keys.
namespace BencodeDecoder {

constexpr qsizetype maxPayloadBytes = 10 * 1024 * 1024;
// The top value has depth 0.
constexpr int maxNestingDepth = 32;

// The top value of `data`; throws BencodeError. Bytes after the top value are not examined.
BencodeValue decode(const QByteArray &data);

} // namespace BencodeDecoder

} // namespace quilldara
