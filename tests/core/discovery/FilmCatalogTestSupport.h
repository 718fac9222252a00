#pragma once

#include "core/model/ModelTestSupport.h"
#include "model/MediaItem.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

// Shared checks of the film and TV catalogue tests.
namespace quilldara::filmtest {

// The one item of a list; a list of another length fails the test.
inline MediaItem onlyItem(const QList<MediaItem> &items)
{
    if (items.size() != 1)
        throw std::runtime_error("expected exactly one item, got " + std::to_string(items.size()));
    return items.first();
}

inline QStringList ids(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &item : items)
        out.append(item.id);
    return out;
}

// Every address an item carries.
inline QList<QUrl> allURLs(const MediaItem &item)
{
    QList<QUrl> urls { item.primaryURL };
    for (const auto &optional : { item.artworkURL, item.bannerURL, item.trailerURL, item.torrentURL }) {
        if (optional)
            urls.append(*optional);
    }
    urls += item.fallbackURLs;
    for (const ExternalWatchLink &link : item.officialWatchURLs)
        urls.append(link.url);
    return urls;
}

inline void expectOnlyHttpURLs(const MediaItem &item)
{
    for (const QUrl &url : allURLs(item)) {
        const QString scheme = url.scheme();
        EXPECT_TRUE(scheme == u"http" || scheme == u"https")
            << item.id.toStdString() << ": " << url.toString().toStdString();
    }
}

// Watch links get a fresh upper-case UUID each.
inline void expectFreshLinkIds(const MediaItem &item)
{
    static const QRegularExpression canonical(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    for (const ExternalWatchLink &link : item.officialWatchURLs)
        EXPECT_TRUE(canonical.match(link.id).hasMatch()) << link.id.toStdString();
}

} // namespace quilldara::filmtest
