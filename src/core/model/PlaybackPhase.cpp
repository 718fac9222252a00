/*
 * Builds playback phases and reads them back. Each factory pairs a kind with the payload type that
 * statusLabel() later takes out for that kind, so the two must be changed together. The optional
 * accessors look at the payload type alone and return copies.
 */
#include "model/PlaybackPhase.h"

namespace quilldara {

PlaybackPhase::PlaybackPhase()
    : PlaybackPhase(Kind::idle, std::monostate())
{
}

PlaybackPhase::PlaybackPhase(Kind kind, Payload payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
{
}

PlaybackPhase PlaybackPhase::idle()
{
    return PlaybackPhase(Kind::idle, std::monostate());
}

PlaybackPhase PlaybackPhase::probing(QString message)
{
    return PlaybackPhase(Kind::probing, std::move(message));
}

PlaybackPhase PlaybackPhase::resolvingTorrent(QString message)
{
    return PlaybackPhase(Kind::resolvingTorrent, std::move(message));
}

PlaybackPhase PlaybackPhase::buffering(QString message)
{
    return PlaybackPhase(Kind::buffering, std::move(message));
}

// The numbers are stored as given, with no check that attempt stays within maxAttempts.
PlaybackPhase PlaybackPhase::reconnecting(int attempt, int maxAttempts, QString reason)
{
    return PlaybackPhase(Kind::reconnecting, ReconnectAttempt{attempt, maxAttempts, std::move(reason)});
}

PlaybackPhase PlaybackPhase::playing()
{
    return PlaybackPhase(Kind::playing, std::monostate());
}

PlaybackPhase PlaybackPhase::paused()
{
    return PlaybackPhase(Kind::paused, std::monostate());
}

PlaybackPhase PlaybackPhase::failed(PlaybackFailure failure)
{
    return PlaybackPhase(Kind::failed, std::move(failure));
}

// The reason of a reconnecting phase is not found here, since it sits inside a ReconnectAttempt.
std::optional<QString> PlaybackPhase::message() const
{
    if (const auto *text = std::get_if<QString>(&m_payload))
        return *text;
    return std::nullopt;
}

std::optional<PlaybackPhase::ReconnectAttempt> PlaybackPhase::reconnectAttempt() const
{
    if (const auto *attempt = std::get_if<ReconnectAttempt>(&m_payload))
        return *attempt;
    return std::nullopt;
}

std::optional<PlaybackFailure> PlaybackPhase::failure() const
{
    if (const auto *failure = std::get_if<PlaybackFailure>(&m_payload))
        return *failure;
    return std::nullopt;
}

QString PlaybackPhase::statusLabel() const
{
    switch (m_kind) {
    case Kind::idle: return QStringLiteral("Ready");
    case Kind::probing:
    case Kind::resolvingTorrent:
    // std::get throws std::bad_variant_access on another payload type, so a new kind listed here
    // needs a QString payload.
    case Kind::buffering: return std::get<QString>(m_payload);
    case Kind::reconnecting: {
        // For example, attempt 2 of 5 with reason "timeout" reads "Recovering (2/5) — timeout".
        const auto &r = std::get<ReconnectAttempt>(m_payload);
        // One pass, so a reason holding "%1" stays as written.
        return QStringLiteral("Recovering (%1/%2) \u2014 %3")
            .arg(QString::number(r.attempt), QString::number(r.maxAttempts), r.reason);
    }
    case Kind::playing: return QStringLiteral("Playing");
    case Kind::paused: return QStringLiteral("Paused");
    case Kind::failed: return std::get<PlaybackFailure>(m_payload).title;
    }
    return QString();
}

bool PlaybackPhase::isActiveSession() const
{
    // A paused or reconnecting player still counts as active.
    return m_kind != Kind::idle && m_kind != Kind::failed;
}

bool PlaybackPhase::operator==(const PlaybackPhase &other) const
{
    // The kind must be compared too: probing and buffering with the same message hold equal
    // payloads.
    return m_kind == other.m_kind && m_payload == other.m_payload;
}

} // namespace quilldara
