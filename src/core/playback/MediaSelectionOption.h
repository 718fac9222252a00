#pragma once

#include <QString>

namespace quilldara {

// One audible or legible option of the current item, in the item's own order.
struct MediaSelectionOption
{
    // Position in its group, from 0.
    int index = 0;
    // As the container tags it ("jpn", "en"); empty when untagged.
    QString languageTag;
    // The track's title; empty when it has none.
    QString displayName;
    bool isDefault = false;

    friend bool operator==(const MediaSelectionOption &, const MediaSelectionOption &) = default;
};

} // namespace quilldara
