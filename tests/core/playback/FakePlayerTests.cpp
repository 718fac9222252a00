/*
 * Pins down the behaviour of the fake player that the engine tests drive in place of a real one. A
 * seek returns at once and its callback comes later from the event loop, while its target stays
 * pending until the test completes it or a newer seek or item replaces it. Loading, readiness and
 * failure happen when the test says so, and each item is told apart by the generation that
 * replaceCurrentItem returns. Commands are kept as text in calls, in the order they were made.
 */
#include "support/FakePlayer.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quilldara;
using namespace quilldara::test;

namespace {

PlayerItemRequest item(const char *url)
{
    PlayerItemRequest request;
    request.url = QUrl(QString::fromLatin1(url));
    return request;
}

void drainEvents()
{
    // The second round delivers what the first one queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Each seek completes exactly once, as the real player's do: superseded, unloaded and item-less seeks with false,
// and only from the event loop.
TEST(FakePlayerTests, everySeekCompletesOnceFromTheEventLoop)
{
    FakePlayer player;
    std::vector<std::pair<int, bool>> completed;
    auto note = [&completed](int which) {
        return [&completed, which](bool finished) { completed.push_back({ which, finished }); };
    };

    player.seek(5, false, note(0));
    EXPECT_TRUE(completed.empty());
    player.replaceCurrentItem(item("http://h/a.mp4"));
    player.becomeReady(60);
    player.seek(10, true, note(1));
    player.seek(20, false, note(2));
    drainEvents();
    // Seek 0 had no item and seek 1 was replaced by seek 2. Seek 2 is missing because it is still
    // pending, with 20 as its target.
    EXPECT_EQ(completed, (std::vector<std::pair<int, bool>> { { 0, false }, { 1, false } }));
    EXPECT_EQ(player.pendingSeekTarget(), 20.0);
    EXPECT_TRUE(player.completePendingSeek(true));
    EXPECT_EQ(player.currentTime(), 20.0);
    // The pending seek was used up two lines above, so there is nothing left to complete and the
    // answer is false.
    EXPECT_FALSE(player.completePendingSeek(true));

    player.seek(30, false, note(3));
    player.replaceCurrentItem(item("http://h/b.mp4"));
    drainEvents();
    EXPECT_EQ(completed.back(), std::make_pair(3, false));
    // Four seeks, four callbacks: loading the second item ended seek 3 with false and did not call
    // an earlier one again.
    EXPECT_EQ(completed.size(), 4U);
    // A seek is logged even when it cannot succeed, as seek 5 was. The word exact marks a seek
    // whose second argument was true.
    EXPECT_EQ(player.calls,
        (QStringList {
            "seek 5", "replace http://h/a.mp4", "seek 10 exact", "seek 20", "seek 30", "replace http://h/b.mp4" }));
}

// The play request outlives items, and readiness turns it into playing; each item has its own generation.
TEST(FakePlayerTests, playRequestCarriesOverAndReadinessStartsPlaying)
{
    FakePlayer player;
    QSignalSpy timeControl(&player, &IMediaPlayer::timeControlStatusChanged);
    QSignalSpy status(&player, &IMediaPlayer::statusChanged);
    player.play();
    const quint64 first = player.replaceCurrentItem(item("file:///m/a.mp4"));
    drainEvents();
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::waitingToPlayAtSpecifiedRate);
    // An item may become ready without a known duration. It then plays, but offers no range to
    // seek in.
    player.becomeReady(std::nullopt);
    EXPECT_EQ(player.timeControlStatus(), TimeControlStatus::playing);
    EXPECT_EQ(player.duration(), std::nullopt);
    EXPECT_TRUE(player.seekableTimeRanges().isEmpty());

    const quint64 second = player.replaceCurrentItem(item("file:///m/b.mp4"));
    EXPECT_GT(second, first);
    player.fail(QStringLiteral("unrecognized file format"));
    // One change came from the first item becoming ready and one from the second failing. Each
    // signal carries the generation first, so a listener can tell whose status it is.
    ASSERT_EQ(status.size(), 2);
    EXPECT_EQ(status[1][0].value<quint64>(), second);
    EXPECT_EQ(status[1][1].value<PlayerItemStatus>(), PlayerItemStatus::failed);
    EXPECT_EQ(player.errorMessage(), QStringLiteral("unrecognized file format"));
    EXPECT_EQ(player.requests.size(), 2);
}

} // namespace
