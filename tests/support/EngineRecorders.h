/*
 * Each recorder listens to one change signal of a PlaybackEngine and keeps what it saw as text, in
 * order, so a test can compare a whole run with a list of strings. The lambdas read the engine's
 * state when the signal arrives, so changes signalled before construction are missing.
 */
#pragma once

#include "playback/PlaybackEngine.h"

#include <QObject>
#include <QStringList>

namespace quilldara::test {

// Every phase the engine passes through: its message, "reconnecting <attempt>/<max> <reason>", "playing", "paused",
// "failed: <title>", else its status label.
class PhaseRecorder
{
public:
    explicit PhaseRecorder(PlaybackEngine &engine)
    {
        QObject::connect(&engine, &PlaybackEngine::phaseChanged, &m_context, [this, &engine] {
            const PlaybackPhase &phase = engine.phase();
            // Later checks overwrite this text, so a failure wins over every other form.
            QString text = phase.message().value_or(phase.statusLabel());
            if (const std::optional<PlaybackPhase::ReconnectAttempt> attempt = phase.reconnectAttempt())
                text = QStringLiteral("reconnecting %1/%2 %3")
                           .arg(attempt->attempt)
                           .arg(attempt->maxAttempts)
                           .arg(attempt->reason);
            if (phase.kind() == PlaybackPhase::Kind::playing)
                text = QStringLiteral("playing");
            if (phase.kind() == PlaybackPhase::Kind::paused)
                text = QStringLiteral("paused");
            if (const std::optional<PlaybackFailure> failure = phase.failure())
                text = QStringLiteral("failed: ") + failure->title;
            phases << text;
        });
    }
    QStringList phases;

private:
    // Declared after the list, so it is destroyed first and the connection ends before the list
    // goes.
    QObject m_context;
};

// Every toast the engine shows, as "icon | message".
class ToastRecorder
{
public:
    explicit ToastRecorder(PlaybackEngine &engine)
    {
        QObject::connect(&engine, &PlaybackEngine::hudFeedbackChanged, &m_context, [this, &engine] {
            // A signal that arrives with no toast set adds no entry.
            if (const std::optional<PlayerHUDFeedback> &toast = engine.hudFeedback())
                toasts << toast->icon + QStringLiteral(" | ") + toast->message;
        });
    }
    QStringList toasts;

private:
    QObject m_context;
};

} // namespace quilldara::test
