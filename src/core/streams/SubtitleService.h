#pragma once

#include "model/SubtitleCue.h"

#include <QList>
#include <QString>

// Stateless subtitle operations.
namespace quilldara::SubtitleService {

// SubRip, WebVTT or ASS/SSA text into cues ordered by start time; never fails (nothing usable: empty).
QList<SubtitleCue> parse(const QString &content);

} // namespace quilldara::SubtitleService
