/*
 * Adds up the segment durations in a playlist's text and notes whether its end marker is present,
 * in one pass over the lines.
 */
#include "streams/HLSPlaylistSpan.h"

#include <QList>
#include <QStringView>

#include <cmath>

namespace quilldara {

HLSPlaylistSpan HLSPlaylistSpan::read(const QString &playlistText)
{
    HLSPlaylistSpan span;
    for (QStringView line : QStringView(playlistText).split(u'\n')) {
        // Also drops the carriage return of CRLF files, which would defeat the exact match on the
        // end marker.
        line = line.trimmed();
        if (line.startsWith(u"#EXTINF:")) {
            // "#EXTINF:<duration>,[<title>]"
            QStringView value = line.mid(8);
            const qsizetype comma = value.indexOf(u',');
            if (comma >= 0)
                value = value.left(comma);
            bool ok = false;
            const double duration = value.trimmed().toDouble(&ok);
            if (ok && std::isfinite(duration) && duration > 0)
                span.seconds += duration;
        } else if (line == u"#EXT-X-ENDLIST") {
            span.isComplete = true;
        }
    }
    return span;
}

} // namespace quilldara
