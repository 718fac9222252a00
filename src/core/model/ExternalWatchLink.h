#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

namespace quilldara {

// An official provider page where a title can be watched.
struct ExternalWatchLink
{
    QString id;
    QString providerName;
    QUrl url;

    QJsonObject toJson() const;
    // Throws DecodingError; all three keys are required.
    static ExternalWatchLink fromJson(const QJsonValue &value);

    friend bool operator==(const ExternalWatchLink &a, const ExternalWatchLink &b);
};

size_t qHash(const ExternalWatchLink &link, size_t seed = 0);

} // namespace quilldara
