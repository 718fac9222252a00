#pragma once

#include "model/FeedHealth.h"
#include "model/FeedKind.h"
#include "support/Date.h"
#include "support/ServiceEndpoints.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quilldara {

// One configured content feed with the outcome of its last sync. The JSON form is stored.
struct FeedSource
{
    QUuid id;
    QString name;
    QString urlString; // as typed; may hold the "{query}" placeholder
    FeedKind kind;
    bool isEnabled;
    bool isBuiltIn;
    std::optional<Date> lastSyncedAt = std::nullopt;
    qint64 lastItemCount;
    FeedHealth health;
    std::optional<QString> lastError = std::nullopt;

    // The four built-in feeds on the given hosts. Built once per process for each set of hosts, so every
    // call gives the same list with the same ids.
    static QList<FeedSource> defaults(const ServiceEndpoints &endpoints = ServiceEndpoints());

    // Never fails; absent optionals are left out.
    QJsonObject toJson() const;
    // Throws DecodingError for the whole feed.
    static FeedSource fromJson(const QJsonValue &value);

    friend bool operator==(const FeedSource &, const FeedSource &) = default;
};

size_t qHash(const FeedSource &feed, size_t seed = 0);

} // namespace quilldara
