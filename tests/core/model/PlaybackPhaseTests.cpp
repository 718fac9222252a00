/*
 * Pins down PlaybackPhase, a value that is in one of several cases with a payload that depends on
 * the case, and PlaybackFailure, which serves both as the payload of the failed phase and as a
 * throwable error. The tests build phases through the static factories and read them back through
 * the label, the session flag, the kind and the payload accessors. The larger tests are tables run
 * by one loop, so covering a new case means adding a row.
 */
#include "model/PlaybackPhase.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quilldara;

namespace {

// Two calls with the same argument give equal failures, and calls with different arguments differ
// in canRetry alone; the equality table relies on both. The title doubles as the label expected of
// a failed phase.
PlaybackFailure failure(bool canRetry = true)
{
    return PlaybackFailure(QStringLiteral("Stream Unavailable"), QStringLiteral("The server closed the connection."),
                           QStringLiteral("Try again later."), true, canRetry);
}

} // namespace

// Idle and failed are the phases that do not count as an active session; paused does count.
TEST(PlaybackPhase, StatusLabelAndActiveSessionPerCase)
{
    struct Case {
        const char *name;
        PlaybackPhase phase;
        QString label;
        bool active;
    };
    // The rows with %1 in a message or reason catch a label built by chained QString::arg calls,
    // which would fill in markers found in text already inserted. 12345 and 100000 catch group
    // separators such as 12,345. An empty message gives an empty label, not a substitute text, and
    // an empty reason leaves the dash and its trailing blank in place.
    const Case cases[] = {
        {"idle", PlaybackPhase::idle(), QStringLiteral("Ready"), false},
        {"probing", PlaybackPhase::probing(QStringLiteral("Inspecting container…")),
         QStringLiteral("Inspecting container…"), true},
        {"probing empty", PlaybackPhase::probing(QString()), QString(), true},
        {"resolvingTorrent", PlaybackPhase::resolvingTorrent(QStringLiteral("Finding peers")),
         QStringLiteral("Finding peers"), true},
        {"resolvingTorrent empty", PlaybackPhase::resolvingTorrent(QString()), QString(), true},
        {"buffering", PlaybackPhase::buffering(QStringLiteral("%1 buffering")), QStringLiteral("%1 buffering"), true},
        {"buffering empty", PlaybackPhase::buffering(QString()), QString(), true},
        {"reconnecting", PlaybackPhase::reconnecting(2, 6, QStringLiteral("r")), QStringLiteral("Recovering (2/6) — r"),
         true},
        {"reconnecting empty reason", PlaybackPhase::reconnecting(1, 6, QString()),
         QStringLiteral("Recovering (1/6) — "), true},
        {"reconnecting no grouping, reason kept as written", PlaybackPhase::reconnecting(12345, 100000, "%1 %2"),
         QStringLiteral("Recovering (12345/100000) — %1 %2"), true},
        {"playing", PlaybackPhase::playing(), QStringLiteral("Playing"), true},
        {"paused", PlaybackPhase::paused(), QStringLiteral("Paused"), true},
        {"failed", PlaybackPhase::failed(failure()), QStringLiteral("Stream Unavailable"), false},
    };
    for (const Case &c : cases) {
        // A failed EXPECT does not end the loop, so the trace names the row that each failure
        // belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.phase.statusLabel(), c.label);
        EXPECT_EQ(c.phase.isActiveSession(), c.active);
    }
}

TEST(PlaybackPhase, ReconnectingLabelUsesEmDashBetweenBlanks)
{
    const QString label = PlaybackPhase::reconnecting(2, 6, QStringLiteral("r")).statusLabel();
    // "Recovering (2/6)" takes 16 characters, so the blank, dash and blank sit at 16 to 18 and the
    // reason at 19, which makes 20.
    ASSERT_EQ(label.size(), 20);
    // The dash is given by its code point, so a look-alike such as a hyphen typed in both the
    // table above and the label code would still fail here.
    EXPECT_EQ(label.mid(16, 3), QString(QChar(' ')) + QChar(0x2014) + QChar(' '));
}

TEST(PlaybackPhase, KindAndPayloadAccessors)
{
    const PlaybackPhase reconnecting = PlaybackPhase::reconnecting(3, 6, QStringLiteral("stalled"));
    EXPECT_EQ(reconnecting.kind(), PlaybackPhase::Kind::reconnecting);
    // This must be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(reconnecting.reconnectAttempt());
    EXPECT_EQ(*reconnecting.reconnectAttempt(), (PlaybackPhase::ReconnectAttempt{3, 6, QStringLiteral("stalled")}));
    // The reason is reachable only as part of the attempt; message() stays empty for a
    // reconnecting phase even though it carries text.
    EXPECT_FALSE(reconnecting.message());
    EXPECT_FALSE(reconnecting.failure());

    const PlaybackPhase buffering = PlaybackPhase::buffering(QStringLiteral("b"));
    EXPECT_EQ(buffering.kind(), PlaybackPhase::Kind::buffering);
    EXPECT_EQ(buffering.message(), QStringLiteral("b"));
    EXPECT_FALSE(buffering.reconnectAttempt());

    const PlaybackPhase failed = PlaybackPhase::failed(failure());
    EXPECT_EQ(failed.kind(), PlaybackPhase::Kind::failed);
    ASSERT_TRUE(failed.failure());
    EXPECT_EQ(*failed.failure(), failure());
    // A failure has a message of its own, but the phase's message() does not pass it on; callers
    // have to go through failure().
    EXPECT_FALSE(failed.message());

    // A default-constructed phase is idle, so a member of this type needs no initializer to start
    // in a valid state.
    EXPECT_EQ(PlaybackPhase().kind(), PlaybackPhase::Kind::idle);
    EXPECT_FALSE(PlaybackPhase::playing().message());
}

TEST(PlaybackPhase, EqualOnlyForSameCaseWithEqualPayload)
{
    struct Case {
        const char *name;
        PlaybackPhase a;
        PlaybackPhase b;
        bool equal;
    };
    // The rows separate case from payload: "same message, other case" keeps "m" and changes only
    // the factory, while the reconnecting rows change attempt, limit or reason one at a time. "m"
    // against "M" shows that texts compare with case.
    const Case cases[] = {
        {"idle", PlaybackPhase::idle(), PlaybackPhase(), true},
        {"same message", PlaybackPhase::probing("m"), PlaybackPhase::probing("m"), true},
        {"message differs", PlaybackPhase::probing("m"), PlaybackPhase::probing("M"), false},
        {"same message, other case", PlaybackPhase::probing("m"), PlaybackPhase::buffering("m"), false},
        {"resolving vs buffering", PlaybackPhase::resolvingTorrent("m"), PlaybackPhase::buffering("m"), false},
        {"playing vs paused", PlaybackPhase::playing(), PlaybackPhase::paused(), false},
        {"reconnecting equal", PlaybackPhase::reconnecting(1, 6, "r"), PlaybackPhase::reconnecting(1, 6, "r"), true},
        {"only maxAttempts differs", PlaybackPhase::reconnecting(1, 6, "r"), PlaybackPhase::reconnecting(1, 5, "r"),
         false},
        {"only attempt differs", PlaybackPhase::reconnecting(1, 6, "r"), PlaybackPhase::reconnecting(2, 6, "r"),
         false},
        {"only reason differs", PlaybackPhase::reconnecting(1, 6, "r"), PlaybackPhase::reconnecting(1, 6, "s"), false},
        {"failed equal", PlaybackPhase::failed(failure()), PlaybackPhase::failed(failure()), true},
        {"failures differ only in canRetry", PlaybackPhase::failed(failure(true)),
         PlaybackPhase::failed(failure(false)), false},
        {"failed vs idle", PlaybackPhase::failed(failure()), PlaybackPhase::idle(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Comparing in both directions catches an operator that looks at only one side's case or
        // payload.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(PlaybackFailure, EqualOnlyWhenAllFiveFieldsAre)
{
    const PlaybackFailure base(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("s"), false, false);
    EXPECT_EQ(base, PlaybackFailure(QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("s"), false, false));
    // One variant per field, in constructor order, each differing from base in that field alone. A
    // field added to PlaybackFailure needs a row here, or a comparison that forgets it would still
    // pass.
    const PlaybackFailure variants[] = {
        {QStringLiteral("T"), QStringLiteral("m"), QStringLiteral("s"), false, false},
        {QStringLiteral("t"), QStringLiteral("M"), QStringLiteral("s"), false, false},
        {QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("S"), false, false},
        {QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("s"), true, false},
        {QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("s"), false, true},
    };
    for (const PlaybackFailure &other : variants)
        EXPECT_FALSE(base == other) << other.title.toStdString() << '/' << other.message.toStdString();
}

TEST(PlaybackFailure, ThrownAsErrorDescribesItselfByMessage)
{
    // Catching by reference to the base keeps the thrown object's real type, which the
    // dynamic_cast below needs to get the failure and its extra fields back.
    try {
        throw PlaybackFailure(QStringLiteral("Torrent Unavailable"), QStringLiteral("No web seed answered — über."),
                              QStringLiteral("Start the local torrent client."), true, true);
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), QStringLiteral("No web seed answered — über."));
        // EXPECT_STREQ compares bytes, so the dash and the umlaut show that what() gives the same
        // UTF-8 text as the message and not a lossy conversion.
        EXPECT_STREQ(error.what(), "No web seed answered — über.");
        const auto *failure = dynamic_cast<const PlaybackFailure *>(&error);
        // The lines below dereference the pointer, so a failed cast has to end the test here.
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->errorDescription(), failure->message);
        EXPECT_EQ(failure->title, QStringLiteral("Torrent Unavailable"));
        EXPECT_EQ(failure->recoverySuggestion, QStringLiteral("Start the local torrent client."));
        return;
    }
    FAIL() << "not caught as Error";
}
