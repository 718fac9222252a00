#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace quilldara {

// Scheme, host and port of every outside service. Defaults are the real public hosts;
// tests point every field at a loopback server of their own.
struct ServiceEndpoints
{
    // Anime catalogues and their web pages.
    QUrl aniListGraphQL{QStringLiteral("https://graphql.anilist.co")};
    QUrl aniListWeb{QStringLiteral("https://anilist.co")};
    QUrl jikanAPI{QStringLiteral("https://api.jikan.moe")};
    QUrl myAnimeListWeb{QStringLiteral("https://myanimelist.net")};
    QUrl youTubeWeb{QStringLiteral("https://www.youtube.com")};
    // Film and TV catalogues and their web pages.
    QUrl iTunesSearch{QStringLiteral("https://itunes.apple.com")};
    QUrl appleTVWeb{QStringLiteral("https://tv.apple.com")};
    QUrl imdbSuggestions{QStringLiteral("https://v3.sg.media-imdb.com")};
    QUrl imdbWeb{QStringLiteral("https://www.imdb.com")};
    QUrl tvMazeAPI{QStringLiteral("https://api.tvmaze.com")};
    QUrl tvMazeWeb{QStringLiteral("https://www.tvmaze.com")};
    // The film archive.
    QUrl internetArchive{QStringLiteral("https://archive.org")};
    // The sample-video host and its second name: remote streams there skip the preflight.
    QUrl sampleVideoHost{QStringLiteral("https://commondatastorage.googleapis.com")};
    QUrl sampleVideoSecondHost{QStringLiteral("https://storage.googleapis.com")};
    // The product's directory service has no public host: the built-in list serves.
    QUrl directoryService{QStringLiteral("https://quilldara.invalid")};
    // Hosts of the built-in and recommended feeds.
    QUrl mitOpenCourseWare{QStringLiteral("https://ocw.mit.edu")};
    QUrl stanfordEngineering{QStringLiteral("https://engineering.stanford.edu")};
    QUrl tedFeeds{QStringLiteral("https://feeds.feedburner.com")};
    QUrl blenderStudio{QStringLiteral("https://studio.blender.org")};
    QUrl animeNewsNetwork{QStringLiteral("https://www.animenewsnetwork.com")};
    QUrl crunchyrollNews{QStringLiteral("https://cr-news-api-service.prd.crunchyrollsvc.com")};
    // The BitTorrent client on this machine.
    QUrl torrentClient{QStringLiteral("http://127.0.0.1:3030")};

    // origin + path (which starts with "/"), with an optional query.
    static QUrl at(const QUrl &origin, const QString &path, const QUrlQuery &query = {})
    {
        QUrl url = origin;
        url.setPath(path);
        if (!query.isEmpty())
            url.setQuery(query);
        return url;
    }
};

} // namespace quilldara
