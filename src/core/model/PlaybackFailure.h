#pragma once

#include "support/Errors.h"

#include <QString>

namespace quilldara {

// A user-visible failure of playback, torrent resolution, the media bridge or feed fetching: both the
// record the player shows and the error those operations throw. As an error its description is the
// explanation (message), never the heading; readers take the suggestion from its own field.
// what() and description() keep the message the failure was built with: build a new failure rather
// than editing the fields of one that is about to be thrown.
class PlaybackFailure : public Error
{
public:
    PlaybackFailure(QString title, QString message, QString recoverySuggestion, bool isNetworkRelated,
                    bool canRetry);

    QString errorDescription() const { return message; }

    // Field by field; the error base carries nothing else.
    bool operator==(const PlaybackFailure &other) const;

    QString title; // the short heading; also the status label of a failed phase
    QString message;
    QString recoverySuggestion;
    bool isNetworkRelated;
    bool canRetry;
};

} // namespace quilldara
