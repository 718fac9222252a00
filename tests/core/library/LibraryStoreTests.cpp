/*
 * Checks that history and favourites survive being saved to a settings file and loaded again,
 * including damaged entries, non-finite numbers and a stored value that is not an array. The store
 * tests work on a TempSettings file, and most reopen it before asserting, so they see what reached
 * the settings and not what a LibraryStore holds in memory. The restart test goes further: it
 * starts this same test binary as a child process, which prints the ids it loads for the parent to
 * compare. The last two tests need no settings and cover the progress fraction and JSON form of a
 * single entry.
 */
#include "library/LibraryStore.h"
#include "support/Json.h"

#include "support/TempSettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace quilldara;

namespace {

// Carries the settings path from historyReadByNewProcess to the child test. Both sides use this
// constant, so the name cannot drift apart.
const char *const childSettingsVariable = "QUILLDARA_TEST_LIBRARY_FILE";

MediaItem item(const QString &id)
{
    return MediaItem({.id = id,
                      .title = QStringLiteral("Title ") + id,
                      .subtitle = QString(),
                      .synopsis = QString(),
                      .primaryURL = QUrl(QStringLiteral("https://example.com/") + id + QStringLiteral(".mp4")),
                      .fallbackURLs = {},
                      .subtitleURLs = {},
                      .officialWatchURLs = {},
                      .playbackMode = MediaPlaybackMode::directStream,
                      .category = MediaCategory::cinema,
                      .sourceName = QStringLiteral("Test"),
                      .genres = {},
                      .relevanceScore = 0,
                      .isAnimation = false});
}

// The position is 30 of 120 seconds, which later assertions rely on. A larger watchedAt means a
// newer entry.
WatchHistoryEntry entry(const QString &id, double watchedAt)
{
    return WatchHistoryEntry(item(id), 30, 120, Date{watchedAt});
}

QStringList ids(const QList<WatchHistoryEntry> &entries)
{
    QStringList out;
    for (const WatchHistoryEntry &e : entries)
        out.append(e.id);
    return out;
}

// Reads the stored array without going through LibraryStore, so a test can also see the entries
// that loadHistory leaves out.
QJsonArray storedArray(const SettingsStore &settings, const QString &key)
{
    return json::parseArray(settings.data(key).value_or(QByteArray()));
}

// The history as a new process reads it from the settings file: ids, newest first.
QStringList historyReadByNewProcess(const QString &settingsFile)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childSettingsVariable), settingsFile);
    child.setProcessEnvironment(environment);
    // GoogleTest skips a test whose name starts with DISABLED_, so an ordinary run never prints
    // the history; the first flag lifts that here and the filter limits the child to that one
    // test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=LibraryStoreChild.DISABLED_PrintHistory")});
    // The limit is 30 seconds. Both failure paths return a message as the only list element, so
    // the caller's comparison fails with a readable reason instead of an empty list.
    if (!child.waitForFinished(30000))
        return {QStringLiteral("child did not finish")};
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // GoogleTest writes its progress lines to the same output, and these contain square brackets
    // too, so the search for the closing one starts at the marker.
    const qsizetype start = output.indexOf(QStringLiteral("HISTORY["));
    const qsizetype end = output.indexOf(u']', start);
    if (start < 0 || end < 0)
        return {QStringLiteral("no history printed: ") + output};
    // The marker is 8 characters long: for HISTORY[e50,e49] at 0 the end is 15, and mid(8, 7)
    // yields e50,e49. Skipping empty parts turns HISTORY[] into an empty list, not a list with one
    // empty id.
    return output.mid(start + 8, end - start - 8).split(u',', Qt::SkipEmptyParts);
}

} // namespace

// Run only by historyReadByNewProcess, in a process of its own.
TEST(LibraryStoreChild, DISABLED_PrintHistory)
{
    QSettingsStore settings(qEnvironmentVariable(childSettingsVariable));
    const QStringList loaded = ids(LibraryStore(settings).loadHistory());
    // An id must hold neither a comma nor a closing bracket, because the parent splits and cuts
    // the line at those.
    std::printf("HISTORY[%s]\n", qPrintable(loaded.join(u',')));
}

TEST(LibraryStore, HistorySurvivesARestartCappedAtFiftyNewestFirst)
{
    test::TempSettings file;
    QList<WatchHistoryEntry> entries;
    // That is one entry more than the cap of 50, so exactly one has to be dropped.
    for (int i = 0; i < 51; ++i)
        entries.append(entry(QStringLiteral("e%1").arg(i), 1000.0 + i));
    // Two entries share a date: they keep their stored order.
    entries[10].lastWatchedAt = entries[20].lastWatchedAt;
    // Shuffling makes list position and date disagree, which lets the test tell a cap by position
    // from a cap by date. The fixed seed keeps the order repeatable.
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
    {
        auto settings = file.open();
        LibraryStore(*settings).saveHistory(entries);
    }

    // The cap keeps the first 50 entries as given, so the last one is lost even if it is the
    // newest. Only then does the date order apply, and the stable sort leaves e10 and e20, both
    // dated 1020, in their saved order.
    QList<WatchHistoryEntry> expected = entries.mid(0, 50);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.lastWatchedAt > b.lastWatchedAt; });
    EXPECT_EQ(historyReadByNewProcess(file.path()), ids(expected));
    EXPECT_EQ(LibraryStore(*file.open()).loadHistory(), expected);
}

TEST(LibraryStore, OneBadEntryIsSkippedOnLoadAndKeptOnSave)
{
    test::TempSettings file;
    auto settings = file.open();
    QJsonArray stored;
    stored.append(entry(QStringLiteral("good1"), 10).toJson());
    QJsonObject bad = entry(QStringLiteral("bad"), 20).toJson();
    bad.remove(QStringLiteral("durationSeconds"));
    stored.append(bad);
    QJsonObject nestedBad = entry(QStringLiteral("nested"), 25).toJson();
    QJsonObject badItem = nestedBad.value(QStringLiteral("item")).toObject();
    // One empty string among the fallback URLs is enough to make the whole entry undecodable, even
    // though the fault sits inside the nested item and the other URL is fine.
    badItem.insert(QStringLiteral("fallbackURLs"), QJsonArray{QStringLiteral("https://ok.example/a"), QString()});
    nestedBad.insert(QStringLiteral("item"), badItem);
    stored.append(nestedBad);
    stored.append(entry(QStringLiteral("good2"), 30).toJson());
    settings->setData(LibraryStore::defaultsKeyHistory, json::compact(stored));

    LibraryStore store(*settings);
    const QList<WatchHistoryEntry> loaded = store.loadHistory();
    EXPECT_EQ(ids(loaded), (QStringList{QStringLiteral("good2"), QStringLiteral("good1")}));

    QList<WatchHistoryEntry> updated = loaded;
    updated.prepend(entry(QStringLiteral("new"), 40));
    store.saveHistory(updated);

    const QJsonArray after = storedArray(*file.open(), LibraryStore::defaultsKeyHistory);
    // The three given entries take positions 0 to 2; the two undecodable ones follow unchanged and
    // in their stored order. Saving a loaded list therefore does not erase what loading skipped.
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(after.at(3).toObject(), bad);
    EXPECT_EQ(after.at(4).toObject(), nestedBad);
    EXPECT_EQ(ids(LibraryStore(*file.open()).loadHistory()),
              (QStringList{QStringLiteral("new"), QStringLiteral("good2"), QStringLiteral("good1")}));
}

TEST(LibraryStore, UndecodableEntriesCountTowardTheCapAfterTheGivenOnes)
{
    test::TempSettings file;
    auto settings = file.open();
    QJsonArray stored;
    // An object with nothing but an id lacks the other required keys, so it cannot be decoded.
    for (int i = 0; i < 3; ++i)
        stored.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("raw%1").arg(i)}});
    settings->setData(LibraryStore::defaultsKeyHistory, json::compact(stored));

    QList<WatchHistoryEntry> given;
    for (int i = 0; i < 49; ++i)
        given.append(entry(QStringLiteral("g%1").arg(i), i));
    LibraryStore(*settings).saveHistory(given);

    const QJsonArray after = storedArray(*settings, LibraryStore::defaultsKeyHistory);
    // 49 given entries and 3 raw ones make 52, capped at 50: the given ones fill 0 to 48, raw0
    // gets the last place, and raw1 and raw2 are dropped.
    ASSERT_EQ(after.size(), 50);
    EXPECT_EQ(after.at(48).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("g48"));
    EXPECT_EQ(after.at(49).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("raw0"));
}

TEST(LibraryStore, NonFiniteNumbersNeverBlockASave)
{
    test::TempSettings file;
    WatchHistoryEntry e = entry(QStringLiteral("nan"), 5);
    e.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    e.item.rating = std::numeric_limits<double>::quiet_NaN();
    e.item.relevanceScore = std::numeric_limits<double>::infinity();
    // JSON has no number for NaN or infinity, so these values must be replaced for the entry to be
    // stored at all.
    LibraryStore(*file.open()).saveHistory({e});

    const QList<WatchHistoryEntry> loaded = LibraryStore(*file.open()).loadHistory();
    ASSERT_EQ(loaded.size(), 1);
    // The duration and relevance score come back as 0 and the optional rating as absent, while the
    // finite position is untouched.
    EXPECT_EQ(loaded.first().durationSeconds, 0.0);
    EXPECT_EQ(loaded.first().item.rating, std::nullopt);
    EXPECT_EQ(loaded.first().item.relevanceScore, 0.0);
    EXPECT_EQ(loaded.first().lastPositionSeconds, 30.0);
}

TEST(LibraryStore, AValueThatIsNotAnArrayIsKeptAsideBeforeItIsReplaced)
{
    test::TempSettings file;
    auto settings = file.open();
    // The closing brace is missing, so this is not even valid JSON.
    const QByteArray garbage("{\"not\": \"an array\"");
    settings->setData(LibraryStore::defaultsKeyFavorites, garbage);
    LibraryStore store(*settings);
    EXPECT_TRUE(store.loadFavorites().isEmpty());

    store.saveFavorites({item(QStringLiteral("a"))});
    // The second save matters: by then the key holds a proper array, and the copy set aside by the
    // first save must not be overwritten with it.
    store.saveFavorites({item(QStringLiteral("a")), item(QStringLiteral("b"))});

    auto reopened = file.open();
    EXPECT_EQ(reopened->data(LibraryStore::defaultsKeyFavorites + QStringLiteral(".unreadable")), garbage);
    const QList<MediaItem> favorites = LibraryStore(*reopened).loadFavorites();
    ASSERT_EQ(favorites.size(), 2);
    EXPECT_EQ(favorites.at(0), item(QStringLiteral("a")));
    EXPECT_EQ(favorites.at(1), item(QStringLiteral("b")));
}

TEST(LibraryStore, EmptyStoreAndEmptyLists)
{
    test::TempSettings file;
    auto settings = file.open();
    LibraryStore store(*settings);
    EXPECT_TRUE(store.loadHistory().isEmpty());
    EXPECT_TRUE(store.loadFavorites().isEmpty());
    store.saveHistory({});
    // An empty list is written as an empty array; the key is not removed.
    EXPECT_EQ(file.open()->data(LibraryStore::defaultsKeyHistory), QByteArray("[]"));
    EXPECT_TRUE(LibraryStore(*file.open()).loadHistory().isEmpty());
    EXPECT_FALSE(file.open()->contains(LibraryStore::defaultsKeyHistory + QStringLiteral(".unreadable")));
}

TEST(WatchHistoryEntry, ProgressFraction)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double position, duration, expected;
    };
    // A duration of 1, zero, below zero or NaN gives 0, even for position 30. With 120 the result
    // is the quotient held between 0 and 1: 30 gives 0.25, 150 gives 1 and -5 gives 0.
    const Case cases[] = {
        {30, 1, 0}, {30, 0, 0}, {30, -5, 0}, {30, nan, 0}, {30, 120, 0.25},
        {150, 120, 1}, {-5, 120, 0}, {nan, 120, 0}, {120, 120, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " of " << c.duration);
        WatchHistoryEntry e = entry(QStringLiteral("p"), 0);
        e.lastPositionSeconds = c.position;
        e.durationSeconds = c.duration;
        EXPECT_EQ(e.progressFraction(), c.expected);
    }
}

TEST(WatchHistoryEntry, JsonNeedsAllFiveKeysAndKeepsTheStoredId)
{
    const QJsonObject full = entry(QStringLiteral("x"), 12.5).toJson();
    EXPECT_EQ(full.size(), 5);
    for (const QString &key : full.keys()) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = full;
        missing.remove(key);
        EXPECT_THROW(WatchHistoryEntry::fromJson(missing), DecodingError);
    }
    QJsonObject otherId = full;
    // The id is stored twice, beside the item and inside it. The outer one is kept as read and is
    // not replaced by the item's.
    otherId.insert(QStringLiteral("id"), QStringLiteral("stored-id"));
    const WatchHistoryEntry read = WatchHistoryEntry::fromJson(otherId);
    EXPECT_EQ(read.id, QStringLiteral("stored-id"));
    EXPECT_EQ(read.item.id, QStringLiteral("x"));
    EXPECT_EQ(read.lastWatchedAt, Date{12.5});
    EXPECT_THROW(WatchHistoryEntry::fromJson(QJsonValue(QStringLiteral("text"))), DecodingError);
}
