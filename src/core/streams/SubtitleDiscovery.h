#pragma once

#include "model/LanguagePreference.h"
#include "model/RemoteSubtitleCandidate.h"
#include "model/SubtitleCue.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Finding, naming and choosing subtitles.
namespace quilldara::SubtitleService {

// The subtitle files beside a local media file, ordered by file name; empty on any problem.
QList<QUrl> discoverCompanionSubtitles(const QUrl &mediaFile);
// The language a subtitle file's name suggests ("Show.en.srt" → "en"); never empty.
QString inferLanguageCode(const QString &fileName);
// The candidate that best fits the preference; none for an empty list.
std::optional<RemoteSubtitleCandidate> selectBestCandidate(const QList<RemoteSubtitleCandidate> &candidates,
                                                           const LanguagePreference &preference);
// The cue covering `time` in cues ordered by start time.
std::optional<SubtitleCue> activeCue(const QList<SubtitleCue> &cues, double time);

} // namespace quilldara::SubtitleService
