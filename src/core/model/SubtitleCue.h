#pragma once

#include <QHashFunctions>
#include <QString>

namespace quilldara {

// One caption of a subtitle track; times in seconds from the start of the media.
struct SubtitleCue
{
    int id = 0; // the cue's number within its track, as its producer assigns it
    double startTime = 0.0;
    double endTime = 0.0;
    QString text; // possibly several lines

    // Both ends belong to the cue.
    bool isActive(double time) const { return startTime <= time && time <= endTime; }

    bool operator==(const SubtitleCue &) const = default;
};

inline size_t qHash(const SubtitleCue &cue, size_t seed = 0)
{
    return qHashMulti(seed, cue.id, cue.startTime, cue.endTime, cue.text);
}

} // namespace quilldara
