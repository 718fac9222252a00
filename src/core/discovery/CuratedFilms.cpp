/*
 * Holds a small built-in table of open films and turns each row into a directly playable
 * MediaItem. The table stores only paths; curatedAnimations joins them to the hosts in the
 * ServiceEndpoints it receives, so a change of host needs no change here. Streams and artwork use
 * the sample video host, mirrors and torrents the archive host. Nothing is cached: rows and items
 * are rebuilt on each call.
 */
#include "discovery/SourceDiscoveryService.h"

namespace quilldara {

namespace {

// Rows are filled by position, so the field order must match the initialisers in curatedFilms();
// two swapped text fields would still compile.
struct CuratedFilm
{
    // The text pointers refer to string literals, which live as long as the program, so rows can
    // be copied freely.
    const char *id;
    const char *title;
    const char *subtitle;
    const char *synopsis;
    // Needed in every row: unlike the two archive paths below, it has no check for an empty value.
    const char *streamPath;
    const char *mirrorPath; // on the archive host; none when empty
    const char *torrentPath; // on the archive host; none when empty
    // On the sample video host, like the stream.
    const char *artworkPath;
    MediaCategory::Value category;
    qint64 year;
    double rating;
    const char *studio;
    QStringList genres;
    // In seconds: 888 is 14 minutes 48 seconds.
    double durationSeconds;
    // Stored apart from category, so a new row must set both to match.
    bool isAnimation;
};

QList<CuratedFilm> curatedFilms()
{
    // Row order is the order of the returned items. "Tears of Steel" shows how a film without
    // archive copies is written: two empty strings.
    return {
        { "curated-sintel", "Sintel", "Blender Studio · Fantasy 3D Short · 1080p",
            "A young warrior journeys across treacherous lands searching for the baby dragon she once rescued and "
            "named Scales.",
            "/gtv-videos-bucket/sample/Sintel.mp4", "/download/Sintel/sintel-2048-surround_512kb.mp4",
            "/download/Sintel/Sintel_archive.torrent", "/gtv-videos-bucket/sample/images/Sintel.jpg",
            MediaCategory::animation, 2010, 8.2, "Blender Studio", { "Fantasy", "Adventure" }, 888, true },
        { "curated-big-buck-bunny", "Big Buck Bunny", "Blender Studio · Open 3D Comedy · 1080p",
            "A gentle giant rabbit stands up to a trio of mischievous forest rodents in this landmark open-source 3D "
            "animated short.",
            "/gtv-videos-bucket/sample/BigBuckBunny.mp4", "/download/BigBuckBunny_328/BigBuckBunny_512kb.mp4",
            "/download/BigBuckBunny_328/BigBuckBunny_328_archive.torrent",
            "/gtv-videos-bucket/sample/images/BigBuckBunny.jpg", MediaCategory::animation, 2008, 7.8, "Blender Studio",
            { "Comedy", "3D" }, 596, true },
        { "curated-tears-of-steel", "Tears of Steel", "Blender Studio · Sci-Fi VFX Cinema · 1080p",
            "In an apocalyptic Amsterdam, warriors and scientists reunite to attempt a desperate time-altering "
            "mission.",
            "/gtv-videos-bucket/sample/TearsOfSteel.mp4", "", "", "/gtv-videos-bucket/sample/images/TearsOfSteel.jpg",
            MediaCategory::cinema, 2012, 7.5, "Blender Studio", { "Sci-Fi", "VFX" }, 734, false },
        { "curated-elephants-dream", "Elephants Dream", "Orange Open Movie · Surreal Sci-Fi · 1080p",
            "Two travelers wander through a mysterious mechanical dreamscape in the first open-source 3D animated "
            "film.",
            "/gtv-videos-bucket/sample/ElephantsDream.mp4", "/download/ElephantsDream/ed_1024_512kb.mp4",
            "/download/ElephantsDream/ElephantsDream_archive.torrent",
            "/gtv-videos-bucket/sample/images/ElephantsDream.jpg", MediaCategory::animation, 2006, 7.2, "Orange Studio",
            { "Sci-Fi", "Surreal" }, 653, true },
    };
}

} // namespace

// The item ids come from the table, so a film keeps its identity from one call to the next.
QList<MediaItem> SourceDiscoveryService::curatedAnimations(const ServiceEndpoints &endpoints)
{
    // Four fixed values: built on each read, so every read gives equal lists for the same hosts.
    const auto onSampleHost
        = [&](const char *path) { return ServiceEndpoints::at(endpoints.sampleVideoHost, QString::fromUtf8(path)); };
    // Both lambdas hold the endpoints by reference, which is sound because they are used only
    // within this call.
    const auto onArchive
        = [&](const char *path) { return ServiceEndpoints::at(endpoints.internetArchive, QString::fromUtf8(path)); };

    QList<MediaItem> items;
    // The loop keeps the temporary list alive until it ends, so the reference to each row stays
    // valid.
    for (const CuratedFilm &film : curatedFilms()) {
        // Reads the first character, so a missing copy must be written as "" and not as a null
        // pointer.
        const bool hasMirror = *film.mirrorPath != '\0';
        // Tested apart from the mirror, so a film may have either one alone.
        const bool hasTorrent = *film.torrentPath != '\0';
        // Designated initialisers must follow the declaration order of the fields, so a new one
        // goes in at its declared place.
        items.append(MediaItem({
            .id = QString::fromUtf8(film.id),
            .title = QString::fromUtf8(film.title),
            .subtitle = QString::fromUtf8(film.subtitle),
            .synopsis = QString::fromUtf8(film.synopsis),
            .primaryURL = onSampleHost(film.streamPath),
            .fallbackURLs = hasMirror ? QList<QUrl> { onArchive(film.mirrorPath) } : QList<QUrl> {},
            .torrentURL = hasTorrent ? std::optional<QUrl>(onArchive(film.torrentPath)) : std::nullopt,
            .subtitleURLs = {},
            .artworkURL = onSampleHost(film.artworkPath),
            .officialWatchURLs = {},
            .format = MediaFormat::mp4,
            .playbackMode = MediaPlaybackMode::directStream,
            .category = film.category,
            .sourceName = QStringLiteral("Open 3D Cinema"),
            .year = film.year,
            .rating = film.rating,
            .studio = QString::fromUtf8(film.studio),
            .genres = film.genres,
            .durationSeconds = film.durationSeconds,
            .detectedLanguage = QStringLiteral("en"),
            .relevanceScore = 1.0,
            .isAnimation = film.isAnimation,
        }));
    }
    return items;
}

} // namespace quilldara
