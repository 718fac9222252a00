#pragma once

#include "model/MediaFormat.h"
#include "model/MediaItem.h"
#include "model/RemoteSubtitleCandidate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quilldara {

// One file of a torrent.
struct TorrentFileEntry
{
    // Sets the id and detects the format from the path.
    TorrentFileEntry(QString relativePath, qint64 length);

    QString id; // equal to relativePath
    // Components joined with "/"; without the torrent's name in a multi-file torrent, the name itself in a
    // single-file one.
    QString relativePath;
    // As the descriptor states it, unchecked.
    qint64 length;
    MediaFormat format;

    bool isPlayableMedia() const;
    // A .srt or .vtt file (letter case ignored).
    bool isSubtitleFile() const;

    bool operator==(const TorrentFileEntry &other) const = default;
};

// A parsed .torrent descriptor. Knows nothing of the network; no info-hash is computed.
struct TorrentMetadata
{
    QString name; // never empty
    QList<TorrentFileEntry> files; // in descriptor order
    // Sum of the file lengths, held at the 64-bit range when hostile lengths would overflow it.
    qint64 totalLength = 0;
    // Announce addresses, first occurrence kept.
    QStringList trackers;
    // The http and https seeds of url-list, in descriptor order.
    QList<QUrl> webSeeds;
    // The descriptor's info holds a files list; such a torrent's files live under its name on a web seed,
    // even when the list has one entry.
    bool isMultiFileLayout = false;

    // Throws BencodeError: the decoder's own, or invalidSyntax when info.name is missing or unusable.
    // Malformed trackers, seeds and file elements are skipped, as are files with a "." or ".." component.
    static TorrentMetadata parse(const QByteArray &torrentData);

    // Playable entries in file-browser order (stable for equal paths).
    QList<TorrentFileEntry> allPlayableFiles() const;
    // The first playable file the player opens without the bridge, else the first playable file.
    std::optional<TorrentFileEntry> primaryPlayableFile() const;
    // Where each web seed serves `entry`, one URL per seed in seed order.
    QList<QUrl> webSeedURLs(const TorrentFileEntry &entry) const;
    // One directly streamable item per playable file that some web seed serves.
    QList<MediaItem> playlistMediaItems(const QList<RemoteSubtitleCandidate> &subtitleCandidates) const;

    bool operator==(const TorrentMetadata &other) const;
};

} // namespace quilldara
