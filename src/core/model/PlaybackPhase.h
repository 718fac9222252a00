#pragma once

#include "model/PlaybackFailure.h"

#include <QString>

#include <optional>
#include <variant>

namespace quilldara {

// What the player is doing. Built only through the factories, so the kind and its payload always agree.
class PlaybackPhase
{
public:
    enum class Kind { idle, probing, resolvingTorrent, buffering, reconnecting, playing, paused, failed };

    // Payload of a reconnecting phase.
    struct ReconnectAttempt
    {
        int attempt = 0;
        int maxAttempts = 0;
        QString reason;

        bool operator==(const ReconnectAttempt &) const = default;
    };

    PlaybackPhase(); // idle, the player's state before anything is loaded

    static PlaybackPhase idle();
    static PlaybackPhase probing(QString message);
    static PlaybackPhase resolvingTorrent(QString message);
    static PlaybackPhase buffering(QString message);
    static PlaybackPhase reconnecting(int attempt, int maxAttempts, QString reason);
    static PlaybackPhase playing();
    static PlaybackPhase paused();
    static PlaybackPhase failed(PlaybackFailure failure);

    Kind kind() const { return m_kind; }

    // The carried message of probing, resolvingTorrent and buffering; nullopt for the other kinds.
    std::optional<QString> message() const;
    // Only for reconnecting.
    std::optional<ReconnectAttempt> reconnectAttempt() const;
    // Only for failed.
    std::optional<PlaybackFailure> failure() const;

    QString statusLabel() const;
    // False only while idle or failed: the sidebar's active-player marker.
    bool isActiveSession() const;

    // Same kind and equal payloads; phases have no order.
    bool operator==(const PlaybackPhase &other) const;

private:
    using Payload = std::variant<std::monostate, QString, ReconnectAttempt, PlaybackFailure>;

    PlaybackPhase(Kind kind, Payload payload);

    Kind m_kind;
    Payload m_payload;
};

} // namespace quilldara
