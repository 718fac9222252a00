#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quilldara {

// A parsed magnet URI.
struct MagnetLink
{
    // The input trimmed of white space and line breaks, letter case unchanged.
    QString rawURI;
    // 40 hexadecimal or 32 base-32 characters, lower-cased, in the link's own notation.
    QString infoHash;
    // From the last non-empty dn.
    std::optional<QString> displayName;
    // Every non-empty tr, in order, duplicates kept.
    QStringList trackers;
    // Every ws that is an http or https URL, in order, duplicates kept.
    QList<QUrl> webSeeds;

    // Nothing when the text is not a magnet URI with a valid BitTorrent info-hash; never fails otherwise.
    static std::optional<MagnetLink> parse(const QString &text);

    bool operator==(const MagnetLink &other) const;
};

} // namespace quilldara
