/*
 * Lists the media files in the folder of a given local file. It checks the address, reads the
 * folder, keeps names with a listed extension, sorts them by name and turns each path into a
 * MediaItem. The given file itself is among the results when it is present and has a listed
 * extension, but only its folder has to exist. The folder is read anew on each call.
 */
#include "discovery/SourceDiscoveryService.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QDir>
#include <QFileInfo>

namespace quilldara {

namespace {

// The list is in lower case and the argument is lowered before the look-up, so "MKV" matches.
bool isListedMediaExtension(const QString &extension)
{
    static const QStringList extensions = { QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
        QStringLiteral("mkv"), QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("flv"),
        QStringLiteral("ts"), QStringLiteral("m2ts"), QStringLiteral("ogv"), QStringLiteral("m3u8"),
        QStringLiteral("mp3"), QStringLiteral("flac"), QStringLiteral("aac"), QStringLiteral("m4a") };
    return extensions.contains(extension.toLower());
}

// The id is built from the whole path, so a file keeps its id from one scan to the next, and files
// of the same name in different folders stay distinct.
MediaItem siblingItem(const QString &path, const QString &folderName)
{
    const QUrl address = QUrl::fromLocalFile(path);
    const MediaFormat format = MediaFormat::detect(url::serialized(address));
    return MediaItem({
        .id = QStringLiteral("local-") + path,
        .title = text::deletingPathExtension(text::lastPathComponent(path)),
        .subtitle = folderName + QStringLiteral(" · ") + format.displayBadge(),
        .synopsis = path,
        .primaryURL = address,
        .fallbackURLs = {},
        .subtitleURLs = {},
        .officialWatchURLs = {},
        .format = format,
        .playbackMode = MediaPlaybackMode::directStream,
        .category = MediaCategory::directStream,
        .sourceName = folderName,
        .genres = {},
        .relevanceScore = 1.0,
        .isAnimation = true,
    });
}

} // namespace

QList<MediaItem> SourceDiscoveryService::discoverSiblingMediaItems(const QUrl &fileURL)
{
    if (!fileURL.isLocalFile())
        return {};
    const QString folderPath = url::deletingLastPathComponent(fileURL).toLocalFile();
    const QDir folder(folderPath);
    // The empty path needs its own test because QDir reads it as the current working directory,
    // which does exist and would be listed instead.
    if (folderPath.isEmpty() || !folder.exists())
        return {};

    // Direct entries only; hidden names (a leading dot) are left out, and so are folders, which cannot play
    // even when their name ends like a media file.
    QStringList paths;
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (isListedMediaExtension(text::pathExtension(entry.fileName())))
            paths.append(entry.absoluteFilePath());
    }
    // The entries were read unsorted, so the order of the result is set here.
    text::sortLocalizedStandard(paths, [](const QString &path) { return text::lastPathComponent(path); });

    const QString folderName = text::lastPathComponent(folder.absolutePath());
    QList<MediaItem> items;
    items.reserve(paths.size());
    for (const QString &path : paths)
        items.append(siblingItem(path, folderName));
    return items;
}

} // namespace quilldara
