#pragma once

#include "support/Enumeration.h"

#include "model/SubtitleCue.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace quilldara {

// Where a loaded subtitle track comes from; the text is what the subtitle menu shows.
class SubtitleSourceKind
{
public:
    enum Value {
        embedded,      // extracted from the media container
        sidecarRemote, // a downloaded subtitle file
        localFile,     // a file on disk beside the media or chosen by the user
    };

    constexpr SubtitleSourceKind(Value value)
        : m_value(value)
    {
    }
    constexpr operator Value() const { return m_value; }

    QString rawValue() const
    {
        switch (m_value) {
        case embedded: return QStringLiteral("Embedded");
        case sidecarRemote: return QStringLiteral("Remote Subtitle");
        case localFile: return QStringLiteral("Local File");
        }
        return QString();
    }

    // Exact, case-sensitive stored value.
    static std::optional<SubtitleSourceKind> fromRawValue(const QString &text)
    {
        return enumeration::withRawValue<SubtitleSourceKind>(allCases(), text);
    }
    static QList<SubtitleSourceKind> allCases() { return {embedded, sidecarRemote, localFile}; }

private:
    Value m_value;
};

inline size_t qHash(SubtitleSourceKind value, size_t seed = 0)
{
    return ::qHash(static_cast<int>(SubtitleSourceKind::Value(value)), seed);
}

// One loaded subtitle track. Equality and hashing cover every field, the whole cue list included.
struct SubtitleTrackInfo
{
    QString id; // the track's identity within the list
    QString languageCode;
    QString displayName;
    SubtitleSourceKind source = SubtitleSourceKind::embedded;
    QList<SubtitleCue> cues; // ordered by start time, as the parser returns them

    bool operator==(const SubtitleTrackInfo &) const = default;
};

inline size_t qHash(const SubtitleTrackInfo &track, size_t seed = 0)
{
    return qHashMulti(seed, track.id, track.languageCode, track.displayName, track.source, track.cues);
}

} // namespace quilldara
