/*
 * Builds the failure record that doubles as a thrown error, and compares two by their five fields.
 */
#include "model/PlaybackFailure.h"

namespace quilldara {

// The base is initialised first and gets message as an lvalue; the field then moves from it, so
// this order matters.
PlaybackFailure::PlaybackFailure(QString title, QString message, QString recoverySuggestion, bool isNetworkRelated,
                                 bool canRetry)
    : Error(message)
    , title(std::move(title))
    , message(std::move(message))
    , recoverySuggestion(std::move(recoverySuggestion))
    , isNetworkRelated(isNetworkRelated)
    , canRetry(canRetry)
{
}

bool PlaybackFailure::operator==(const PlaybackFailure &other) const
{
    return title == other.title && message == other.message && recoverySuggestion == other.recoverySuggestion
        && isNetworkRelated == other.isNetworkRelated && canRetry == other.canRetry;
}

} // namespace quilldara
