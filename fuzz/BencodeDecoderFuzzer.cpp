// libFuzzer target: the bencode decoder on arbitrary bytes.
//
// Besides crashes and sanitizer reports it checks two properties: a failure is always a BencodeError
// with a description, and a decoded tree written back canonically decodes to the same tree within the
// depth limit.
#include "streams/BencodeDecoder.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace quilldara;

namespace {

void encode(const BencodeValue &value, QByteArray &out, int depth)
{
    if (depth > BencodeDecoder::maxNestingDepth) {
        std::fprintf(stderr, "decoded tree deeper than the limit\n");
        std::abort();
    }
    switch (value.kind()) {
    case BencodeValue::Kind::integer:
        out += 'i' + QByteArray::number(*value.intValue()) + 'e';
        return;
    case BencodeValue::Kind::bytes: {
        const QByteArray bytes = *value.bytesValue();
        out += QByteArray::number(bytes.size()) + ':' + bytes;
        return;
    }
    case BencodeValue::Kind::list: {
        out += 'l';
        const BencodeValue::List elements = *value.listValue();
        for (const BencodeValue &element : elements)
            encode(element, out, depth + 1);
        out += 'e';
        return;
    }
    case BencodeValue::Kind::dictionary: {
        out += 'd';
        const BencodeValue::Dictionary entries = *value.dictValue();
        for (const auto &[key, element] : entries.asKeyValueRange()) {
            const QByteArray keyBytes = key.toUtf8();
            out += QByteArray::number(keyBytes.size()) + ':' + keyBytes;
            encode(element, out, depth + 1);
        }
        out += 'e';
        return;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const BencodeValue value = BencodeDecoder::decode(input);
        QByteArray canonical;
        encode(value, canonical, 0);
        if (!(BencodeDecoder::decode(canonical) == value)) {
            std::fprintf(stderr, "canonical form decodes to another tree\n");
            std::abort();
        }
    } catch (const BencodeError &error) {
        if (error.errorDescription().isEmpty())
            std::abort();
    }
    return 0;
}
