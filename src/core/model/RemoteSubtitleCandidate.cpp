/*
 * Stores subtitle candidates as JSON objects, reads them back, and compares and hashes them.
 * Writer and reader use the same four keys, so renaming one means changing both, and entries
 * stored earlier would no longer load.
 */
#include "model/RemoteSubtitleCandidate.h"

#include "support/Json.h"
#include "support/Url.h"

#include <QHashFunctions>

namespace quilldara {

QJsonObject RemoteSubtitleCandidate::toJson() const
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("languageCode"), languageCode },
        { QStringLiteral("label"), label },
        { QStringLiteral("url"), json::fromUrl(url) },
    };
}

RemoteSubtitleCandidate RemoteSubtitleCandidate::fromJson(const QJsonValue &value)
{
    const QJsonObject o = json::toObject(value, QStringLiteral("subtitle candidate"));
    return RemoteSubtitleCandidate {
        .id = json::requireString(o, QStringLiteral("id")),
        .languageCode = json::requireString(o, QStringLiteral("languageCode")),
        .label = json::requireString(o, QStringLiteral("label")),
        .url = json::requireUrl(o, QStringLiteral("url")),
    };
}

bool operator==(const RemoteSubtitleCandidate &a, const RemoteSubtitleCandidate &b)
{
    return a.id == b.id && a.languageCode == b.languageCode && a.label == b.label && url::equal(a.url, b.url);
}

// Takes in the same four fields as operator==, with the URL in serialized form; candidates that
// compare equal must hash equal, or QSet and QHash lookups miss them.
size_t qHash(const RemoteSubtitleCandidate &candidate, size_t seed)
{
    return qHashMulti(seed, candidate.id, candidate.languageCode, candidate.label, url::serialized(candidate.url));
}

} // namespace quilldara
