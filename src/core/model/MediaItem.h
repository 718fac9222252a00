#pragma once

#include "model/ExternalWatchLink.h"
#include "model/MediaCategory.h"
#include "model/MediaFormat.h"
#include "model/MediaPlaybackMode.h"
#include "model/RemoteSubtitleCandidate.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quilldara {

// Everything the player can list, browse or play. The JSON form is stored (watchlist, history).
struct MediaItem
{
    // Every field in field order, for designated initializers: the optional ones may be left out, and a
    // missing format is detected from the primary URL.
    struct Fields
    {
        QString id;
        QString title;
        std::optional<QString> englishTitle = std::nullopt;
        std::optional<QString> nativeTitle = std::nullopt;
        QString subtitle;
        QString synopsis;
        QUrl primaryURL;
        QList<QUrl> fallbackURLs;
        std::optional<QUrl> torrentURL = std::nullopt;
        QList<RemoteSubtitleCandidate> subtitleURLs;
        std::optional<QUrl> artworkURL = std::nullopt;
        std::optional<QUrl> bannerURL = std::nullopt;
        std::optional<QUrl> trailerURL = std::nullopt;
        QList<ExternalWatchLink> officialWatchURLs;
        std::optional<MediaFormat> format = std::nullopt;
        MediaPlaybackMode playbackMode;
        MediaCategory category;
        QString sourceName;
        std::optional<qint64> year = std::nullopt;
        std::optional<double> rating = std::nullopt;
        std::optional<qint64> episodeCount = std::nullopt;
        std::optional<QString> studio = std::nullopt;
        QStringList genres;
        std::optional<double> durationSeconds = std::nullopt;
        std::optional<QString> detectedLanguage = std::nullopt;
        double relevanceScore;
        bool isAnimation;
    };

    explicit MediaItem(Fields fields);

    QString id;
    QString title;
    std::optional<QString> englishTitle;
    std::optional<QString> nativeTitle;
    QString subtitle;
    QString synopsis;
    QUrl primaryURL;
    QList<QUrl> fallbackURLs;
    std::optional<QUrl> torrentURL;
    QList<RemoteSubtitleCandidate> subtitleURLs;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> bannerURL;
    std::optional<QUrl> trailerURL;
    QList<ExternalWatchLink> officialWatchURLs;
    MediaFormat format;
    MediaPlaybackMode playbackMode;
    MediaCategory category;
    QString sourceName;
    std::optional<qint64> year;
    std::optional<double> rating;
    std::optional<qint64> episodeCount;
    std::optional<QString> studio;
    QStringList genres;
    std::optional<double> durationSeconds;
    std::optional<QString> detectedLanguage;
    double relevanceScore;
    bool isAnimation;

    bool isDirectlyPlayable() const { return playbackMode == MediaPlaybackMode::directStream; }
    // The primary URL, then each fallback and the torrent URL not already listed: the mirrors to walk.
    QList<QUrl> allCandidateStreamURLs() const;

    // Absent optionals are left out; a non-finite rating or duration is left out and a non-finite
    // relevance score is written as 0, so encoding never fails.
    QJsonObject toJson() const;
    // Throws DecodingError for the whole item; the stored format is kept, never detected again.
    static MediaItem fromJson(const QJsonValue &value);

    friend bool operator==(const MediaItem &a, const MediaItem &b);
};

size_t qHash(const MediaItem &item, size_t seed = 0);

} // namespace quilldara
