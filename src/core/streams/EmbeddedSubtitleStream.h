#pragma once

#include <QString>

namespace quilldara {

// One text subtitle stream of a probed container. Identified by `id`; equality covers every field.
struct EmbeddedSubtitleStream
{
    int id = 0; // the stream's index in the container
    int relativeSubtitleIndex = 0; // its position among all the container's subtitle streams (bitmap ones too)
    QString languageCode;
    QString title;
    QString codec; // lower-cased

    bool operator==(const EmbeddedSubtitleStream &) const = default;
};

} // namespace quilldara
