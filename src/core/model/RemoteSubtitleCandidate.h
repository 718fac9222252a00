#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

namespace quilldara {

// A downloadable subtitle file that belongs to an item.
struct RemoteSubtitleCandidate
{
    QString id;
    QString languageCode;
    QString label;
    QUrl url;

    QJsonObject toJson() const;
    // Throws DecodingError; all four keys are required.
    static RemoteSubtitleCandidate fromJson(const QJsonValue &value);

    friend bool operator==(const RemoteSubtitleCandidate &a, const RemoteSubtitleCandidate &b);
};

size_t qHash(const RemoteSubtitleCandidate &candidate, size_t seed = 0);

} // namespace quilldara
