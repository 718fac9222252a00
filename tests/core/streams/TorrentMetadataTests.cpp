/*
 * Builds torrent descriptors in memory, parses them with TorrentMetadata::parse and checks the
 * name, files, trackers, web seeds and total length that result. A descriptor without a usable
 * name is refused with an exception, while a faulty file, tracker or seed inside a good one is
 * left out and the rest is kept. Later tests work on the parsed result: playable files are put in
 * order, joined with the web seeds into URLs and turned into playlist items. A path or torrent
 * name that steps out of its folder must give no URL at any of these stages.
 */
#include "support/BencodeWriter.h"
#include "streams/BencodeDecoder.h"
#include "streams/TorrentMetadata.h"
#include "support/Url.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

using namespace quilldara;
namespace bencode = quilldara::test::bencode;

namespace quilldara {

// GoogleTest looks for this function in the namespace of the printed type, so it cannot move into
// the unnamed namespace below.
void PrintTo(const TorrentFileEntry &entry, std::ostream *os)
{
    *os << '{' << entry.relativePath.toStdString() << ", " << entry.length << ", "
        << entry.format.rawValue().toStdString() << '}';
}

} // namespace quilldara

namespace {

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// content.
QStringList paths(const QList<TorrentFileEntry> &files)
{
    QStringList out;
    for (const TorrentFileEntry &file : files)
        out.append(file.relativePath);
    return out;
}

// Comparing serialised text instead of QUrl values makes the exact percent-encoding part of the
// expectation.
QStringList texts(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(url::serialized(url));
    return out;
}

// A multi-file descriptor whose files are given by path only.
TorrentMetadata torrentOf(
    const QList<QByteArray> &paths, const QList<QByteArray> &seeds = {}, const QByteArray &name = "Show")
{
    QList<bencode::File> files;
    // Every file gets the same length, so size cannot influence the order or the choice of the
    // primary file in tests that use this helper.
    for (const QByteArray &path : paths)
        files.append({ path.split('/'), 1000 });
    return TorrentMetadata::parse(bencode::multiFileTorrent(name, files, seeds));
}

TEST(TorrentMetadata, ReadsAMultiFileDescriptor)
{
    // Here "url-list" is a single string, not a list, and still has to give one web seed.
    const QByteArray data = bencode::dictionary({
        { "announce", bencode::string("http://tracker.example/a") },
        { "info",
            bencode::dictionary({
                { "files", bencode::fileList({ { { "Season 1", "ep1.mkv" }, 700 }, { { "notes.txt" }, 30 } }) },
                { "name", bencode::string("Show") },
            }) },
        { "url-list", bencode::string("http://seed.example/files") },
    });
    const TorrentMetadata metadata = TorrentMetadata::parse(data);
    EXPECT_EQ(metadata.name, "Show");
    ASSERT_EQ(metadata.files.size(), 2);
    // The pieces of the path are joined with "/", and the result also serves as the entry's id.
    EXPECT_EQ(metadata.files[0], TorrentFileEntry(QStringLiteral("Season 1/ep1.mkv"), 700));
    EXPECT_EQ(metadata.files[0].id, "Season 1/ep1.mkv");
    EXPECT_EQ(metadata.files[0].format, MediaFormat::mkv);
    EXPECT_EQ(metadata.files[1].format, MediaFormat::unknown);
    // 700 + 30, so a file that cannot be played counts towards the total too.
    EXPECT_EQ(metadata.totalLength, 730);
    EXPECT_EQ(metadata.trackers, QStringList { "http://tracker.example/a" });
    EXPECT_EQ(texts(metadata.webSeeds), QStringList { "http://seed.example/files" });
    EXPECT_TRUE(metadata.isMultiFileLayout);
}

TEST(TorrentMetadata, ReadsASingleFileDescriptor)
{
    // Without a files list the torrent's name is the path of its one file, and info.length is that
    // file's length.
    const TorrentMetadata metadata = TorrentMetadata::parse(bencode::singleFileTorrent("movie.mp4", 4096));
    ASSERT_EQ(metadata.files.size(), 1);
    EXPECT_EQ(metadata.files[0], TorrentFileEntry(QStringLiteral("movie.mp4"), 4096));
    EXPECT_EQ(metadata.totalLength, 4096);
    EXPECT_FALSE(metadata.isMultiFileLayout);
    EXPECT_TRUE(metadata.trackers.isEmpty());
    EXPECT_TRUE(metadata.webSeeds.isEmpty());
}

TEST(TorrentMetadata, RefusesADescriptorWithoutAUsableName)
{
    // A valid integer for "length", so the row that uses it fails for want of a name and for no
    // other reason.
    const QByteArray okInfoRest = bencode::integer(1);
    // The rows fail at successive depths: the top value is no dictionary, "info" is absent, empty
    // or of the wrong type, and then the name is absent, empty, of the wrong type or not valid
    // UTF-8. "de" is an empty dictionary in bencode. All of them must end in the same error, so a
    // caller needs to handle just one case.
    const QByteArray inputs[] = {
        bencode::list(
            { bencode::dictionary({ { "info", bencode::dictionary({ { "name", bencode::string("a") } }) } }) }),
        "de",
        bencode::dictionary({ { "announce", bencode::string("x") } }),
        bencode::dictionary({ { "info", "de" } }),
        bencode::dictionary({ { "info", bencode::string("name") } }),
        bencode::dictionary({ { "info", bencode::dictionary({ { "length", okInfoRest } }) } }),
        bencode::dictionary({ { "info", bencode::dictionary({ { "name", bencode::string("") } }) } }),
        bencode::dictionary({ { "info", bencode::dictionary({ { "name", bencode::integer(5) } }) } }),
        bencode::dictionary({ { "info", bencode::dictionary({ { "name", bencode::stringList({ "a" }) } }) } }),
        bencode::dictionary({ { "info", bencode::dictionary({ { "name", bencode::string("\xff\xfe") } }) } }),
        // Keys are looked up by exact text.
        bencode::dictionary({ { "Info", bencode::dictionary({ { "name", bencode::string("a") } }) } }),
    };
    for (const QByteArray &input : inputs) {
        SCOPED_TRACE(input.toStdString());
        try {
            TorrentMetadata::parse(input);
            // Reached only if nothing was thrown. ADD_FAILURE records the failure and goes on, so
            // the remaining rows are still checked.
            ADD_FAILURE() << "parsed";
        } catch (const BencodeError &error) {
            EXPECT_EQ(error,
                BencodeError::invalidSyntax(QStringLiteral("Missing required 'info.name' dictionary in torrent file")));
            EXPECT_EQ(error.errorDescription(),
                "Malformed bencode syntax: Missing required 'info.name' dictionary in torrent file");
        }
    }
    // The decoder's own failures pass unchanged.
    EXPECT_THROW(
        {
            try {
                // The text breaks off after the key, before its value, so decoding fails before
                // "info" can be looked up.
                TorrentMetadata::parse("d4:info");
            } catch (const BencodeError &error) {
                EXPECT_EQ(error, BencodeError::unexpectedEnd());
                // Thrown again so that the surrounding EXPECT_THROW sees it. If parse threw
                // nothing, EXPECT_THROW would report that by itself.
                throw;
            }
        },
        BencodeError);
}

TEST(TorrentMetadata, TrackersAreDeduplicatedInOrder)
{
    struct Case
    {
        const char *label;
        // Top-level entries of the descriptor apart from "info", which the loop adds.
        QList<std::pair<QByteArray, QByteArray>> top;
        QStringList expected;
    };
    // A name alone is enough for a descriptor to parse, so these rows need neither files nor a
    // length.
    const QByteArray info = bencode::dictionary({ { "name", bencode::string("n") } });
    // The announce entry comes first, then the tiers flattened in order, and only the first
    // occurrence of a tracker stays: "A", then "A" and "B", then "B" and "C" give A, B, C. An
    // element of the wrong type is passed over without losing its neighbours.
    const Case cases[] = {
        { "announce and tiers",
            { { "announce", bencode::string("A") },
                { "announce-list",
                    bencode::list({ bencode::stringList({ "A", "B" }), bencode::stringList({ "B", "C" }) }) } },
            { "A", "B", "C" } },
        { "a tier that is a plain string is skipped",
            { { "announce-list", bencode::list({ bencode::string("X"), bencode::stringList({ "D" }) }) } }, { "D" } },
        { "elements that are not text are skipped",
            { { "announce-list",
                bencode::list(
                    { bencode::list({ bencode::integer(1), bencode::string("\xff"), bencode::string("E") }) }) } },
            { "E" } },
        { "an empty announce is kept", { { "announce", bencode::string("") } }, { "" } },
        { "an announce-list that is no list", { { "announce-list", bencode::string("F") } }, {} },
        { "an announce that is no text", { { "announce", bencode::integer(3) } }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The row is const, so a copy takes the extra "info" entry.
        QList<std::pair<QByteArray, QByteArray>> top = c.top;
        top.append({ "info", info });
        EXPECT_EQ(TorrentMetadata::parse(bencode::dictionary(top)).trackers, c.expected);
    }
}

TEST(TorrentMetadata, WebSeedsAreKeptOnlyWhenTheyAreHttpUrls)
{
    struct Case
    {
        const char *label;
        QByteArray urlList;
        QStringList expected;
    };
    const Case cases[] = {
        { "one string", bencode::string("http://a.example/x"), { "http://a.example/x" } },
        { "a list with an unparsable entry",
            bencode::stringList({ "https://a.example/1", "http://[::1", "http://b.example/2" }),
            { "https://a.example/1", "http://b.example/2" } },
        { "no de-duplication", bencode::stringList({ "http://a.example/", "http://a.example/" }),
            { "http://a.example/", "http://a.example/" } },
        { "other schemes are dropped",
            bencode::stringList(
                { "file:///etc/passwd", "ftp://a.example/x", "javascript:alert(1)", "http://c.example/" }),
            { "http://c.example/" } },
        { "a single string of another scheme", bencode::string("file:///tmp/seed/"), {} },
        { "elements that are no text", bencode::list({ bencode::integer(1), bencode::string("\xff") }), {} },
        { "neither string nor list", bencode::integer(7), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray data = bencode::dictionary({
            { "info", bencode::dictionary({ { "length", bencode::integer(1) }, { "name", bencode::string("n") } }) },
            { "url-list", c.urlList },
        });
        EXPECT_EQ(texts(TorrentMetadata::parse(data).webSeeds), c.expected);
    }
}

TEST(TorrentMetadata, FileElementsThatFailATestAreSkipped)
{
    // Takes values that are already encoded, so a row can put the wrong type in either place.
    const auto file = [](QByteArray length, QByteArray path) {
        return bencode::dictionary({ { "length", length }, { "path", path } });
    };
    // A path without a single text piece drops the file, whereas one stray integer among text
    // pieces is merely left out, so "dir", 9, "a.mp4" becomes "dir/a.mp4". A piece may itself
    // contain slashes, and "../../etc" has to be refused like a plain "..". Only "." and ".." as
    // whole names are refused: "..hidden" and "..." are ordinary names.
    const QByteArray files = bencode::list({
        file(bencode::integer(1), bencode::stringList({ "keep.mkv" })),
        file(bencode::string("1"), bencode::stringList({ "length-is-text.mkv" })),
        file(bencode::integer(1), bencode::list({ bencode::integer(1), bencode::integer(2) })),
        file(bencode::integer(1), bencode::string("path-is-text.mkv")),
        bencode::dictionary({ { "path", bencode::stringList({ "no-length.mkv" }) } }),
        "de",
        bencode::string("not a dictionary"),
        // Non-text pieces are dropped, empty ones stay.
        file(bencode::integer(2),
            bencode::list({ bencode::string("dir"), bencode::integer(9), bencode::string("a.mp4") })),
        file(bencode::integer(3), bencode::stringList({ "", "b.mp4" })),
        file(bencode::integer(6), bencode::stringList({ "" })),
        // Nothing may step outside the torrent's folder.
        file(bencode::integer(4), bencode::stringList({ "..", "escape.mkv" })),
        file(bencode::integer(4), bencode::stringList({ "dir", ".", "dot.mkv" })),
        file(bencode::integer(4), bencode::stringList({ "../../etc", "passwd" })),
        file(bencode::integer(4), bencode::stringList({ ".." })),
        file(bencode::integer(5), bencode::stringList({ "..hidden", "...", "ok.mkv" })),
    });
    const QByteArray data = bencode::dictionary({
        { "info", bencode::dictionary({ { "files", files }, { "name", bencode::string("T") } }) },
    });
    const TorrentMetadata metadata = TorrentMetadata::parse(data);
    EXPECT_EQ(paths(metadata.files), (QStringList { "keep.mkv", "dir/a.mp4", "/b.mp4", "", "..hidden/.../ok.mkv" }));
    // 1 + 2 + 3 + 6 + 5 from the five files that were kept. Skipped files add nothing.
    EXPECT_EQ(metadata.totalLength, 17);
}

TEST(TorrentMetadata, LayoutWithoutFiles)
{
    // An empty files list wins over info.length.
    const QByteArray emptyList = bencode::dictionary({
        { "info",
            bencode::dictionary(
                { { "files", "le" }, { "length", bencode::integer(9) }, { "name", bencode::string("n") } }) },
    });
    // "le" is an empty list. Its presence alone makes this a multi-file layout, so the length of 9
    // is not used.
    const TorrentMetadata empty = TorrentMetadata::parse(emptyList);
    EXPECT_TRUE(empty.files.isEmpty());
    EXPECT_TRUE(empty.isMultiFileLayout);
    EXPECT_EQ(empty.totalLength, 0);

    // A files value that is no list falls back to info.length.
    const QByteArray filesNoList = bencode::dictionary({
        { "info",
            bencode::dictionary({ { "files", bencode::integer(1) }, { "length", bencode::integer(9) },
                { "name", bencode::string("n.mkv") } }) },
    });
    // With the files value ignored, the name becomes the path of a single file, as in a descriptor
    // that never had a files list.
    const TorrentMetadata single = TorrentMetadata::parse(filesNoList);
    EXPECT_EQ(paths(single.files), QStringList { "n.mkv" });
    EXPECT_FALSE(single.isMultiFileLayout);

    // Neither files nor a length: the descriptor is still accepted because it has a name, but it
    // lists no file.
    const QByteArray nameOnly
        = bencode::dictionary({ { "info", bencode::dictionary({ { "name", bencode::string("n") } }) } });
    EXPECT_TRUE(TorrentMetadata::parse(nameOnly).files.isEmpty());

    // A single file whose name steps out of the seed's folder is no file.
    EXPECT_TRUE(TorrentMetadata::parse(bencode::singleFileTorrent("..", 5)).files.isEmpty());
    // This path would resolve to "b.mkv" inside the folder, yet a ".." anywhere in it is enough to
    // refuse it.
    EXPECT_TRUE(TorrentMetadata::parse(bencode::singleFileTorrent("a/../b.mkv", 5)).files.isEmpty());
}

TEST(TorrentMetadata, TotalLengthStaysWithinRange)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Gives the files the names f0, f1 and so on, and returns only the total.
    const auto total = [](QList<qint64> lengths) {
        QList<bencode::File> files;
        for (qint64 length : lengths)
            files.append({ { "f" + QByteArray::number(files.size()) }, length });
        return TorrentMetadata::parse(bencode::multiFileTorrent("n", files)).totalLength;
    };
    EXPECT_EQ(total({ max, 1 }), max);
    // The sum is held at the limit after each addition, not once at the end: max + max stays at
    // max, and -5 then gives max - 5. Clamping only the exact sum would give max.
    EXPECT_EQ(total({ max, max, -5 }), max - 5);
    // The lower limit holds in the same way. Negative lengths are accepted and counted, so signed
    // overflow has to be prevented in both directions.
    EXPECT_EQ(total({ min, -1 }), min);
    EXPECT_EQ(total({ -3, 10 }), 7);
}

TEST(TorrentFileEntry, PlayableAndSubtitleFlags)
{
    struct Case
    {
        const char *path;
        bool playable;
        bool subtitle;
    };
    // Only the last extension counts, in any letter case, so "a.srt.txt" is no subtitle and "srt"
    // without a dot has no extension. The subtitle flag is narrower than the search for companions
    // on disk, which accepts .ass and .ssa as well.
    const Case cases[] = {
        { "a.mp4", true, false },
        { "a.m4v", true, false },
        { "a.mov", true, false },
        { "a.m3u8", true, false },
        { "a.mkv", true, false },
        { "a.webm", true, false },
        { "a.avi", true, false },
        { "a.mp3", true, false },
        { "a.flac", true, false },
        { "a.aac", true, false },
        { "a.m4a", true, false },
        { "A.MKV", true, false },
        { "a.flv", false, false },
        { "a.ts", false, false },
        { "a.ogv", false, false },
        { "a.torrent", false, false },
        { "a.nfo", false, false },
        { "a", false, false },
        { "a.srt", false, true },
        { "dir/B.SRT", false, true },
        { "a.en.vtt", false, true },
        { "a.ass", false, false },
        { "a.ssa", false, false },
        { "srt", false, false },
        { "a.srt.txt", false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const TorrentFileEntry entry(QString::fromUtf8(c.path), 1);
        EXPECT_EQ(entry.isPlayableMedia(), c.playable);
        EXPECT_EQ(entry.isSubtitleFile(), c.subtitle);
    }
}

TEST(TorrentMetadata, PlayableFilesInFileBrowserOrderAndThePrimaryFile)
{
    struct Case
    {
        QList<QByteArray> files;
        QStringList playable;
        std::optional<QString> primary;
    };
    // Numbers inside names compare by value, so "Ep 2" comes before "Ep 10", and letter case is
    // ignored, so "A.mkv" comes before "b.webm". The primary file need not be the first: "b.mp4"
    // is chosen although "a.mkv" sorts before it. The other rows have no MP4, and there the first
    // playable file is primary, or none if nothing can be played.
    const Case cases[] = {
        { { "a.mkv", "b.mp4", "c.ts" }, { "a.mkv", "b.mp4" }, "b.mp4" },
        { { "Ep 10.mkv", "Ep 2.mkv" }, { "Ep 2.mkv", "Ep 10.mkv" }, "Ep 2.mkv" },
        { { "sub.srt", "info.nfo" }, {}, std::nullopt },
        { { "b.webm", "A.mkv", "c.avi" }, { "A.mkv", "b.webm", "c.avi" }, "A.mkv" },
        // Size plays no part; equal paths keep descriptor order.
        { { "z.mkv", "y.flac", "x.mp3" }, { "x.mp3", "y.flac", "z.mkv" }, "x.mp3" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files.join(", ").toStdString());
        const TorrentMetadata metadata = torrentOf(c.files);
        EXPECT_EQ(paths(metadata.allPlayableFiles()), c.playable);
        const std::optional<TorrentFileEntry> primary = metadata.primaryPlayableFile();
        // Both sides are optionals, so a missing primary file compares equal to an expected
        // nullopt without being dereferenced.
        EXPECT_EQ(primary ? std::optional(primary->relativePath) : std::nullopt, c.primary);
    }

    // The paths are equal, so the lengths 1 and 2 serve as marks that show whether the sort kept
    // the descriptor's order.
    QList<bencode::File> same { { { "same.mkv" }, 1 }, { { "same.mkv" }, 2 } };
    const TorrentMetadata duplicates = TorrentMetadata::parse(bencode::multiFileTorrent("n", same));
    const QList<TorrentFileEntry> ordered = duplicates.allPlayableFiles();
    ASSERT_EQ(ordered.size(), 2);
    EXPECT_EQ(ordered[0].length, 1);
    EXPECT_EQ(ordered[1].length, 2);
}

TEST(TorrentMetadata, WebSeedUrlsOfEachLayout)
{
    struct Case
    {
        const char *label;
        QByteArray descriptor;
        QByteArray file;
        QStringList expected;
    };
    // Builds a torrent named "Show" with one seed. The default pair of files gives the rows a path
    // with a folder and one without.
    const auto multi = [](QByteArray seed, QList<QByteArray> files = { "Season 1/ep1.mkv", "extra.mp4" }) {
        QList<bencode::File> entries;
        for (const QByteArray &path : files)
            entries.append({ path.split('/'), 1 });
        return bencode::multiFileTorrent("Show", entries, { seed });
    };
    const Case cases[] = {
        { "seed folder", multi("http://h.example/files"), "Season 1/ep1.mkv",
            { "http://h.example/files/Show/Season%201/ep1.mkv" } },
        { "seed folder with slash", multi("http://h.example/files/"), "Season 1/ep1.mkv",
            { "http://h.example/files/Show/Season%201/ep1.mkv" } },
        { "seed already in the torrent's folder", multi("http://h.example/files/Show"), "Season 1/ep1.mkv",
            { "http://h.example/files/Show/Season%201/ep1.mkv" } },
        { "seed already in the torrent's folder, with slash", multi("http://h.example/files/Show/"), "Season 1/ep1.mkv",
            { "http://h.example/files/Show/Season%201/ep1.mkv" } },
        { "seed at the host's root", multi("http://h.example"), "extra.mp4", { "http://h.example/Show/extra.mp4" } },
        { "a seed with a query keeps it", multi("http://h.example/dl?key=1"), "extra.mp4",
            { "http://h.example/dl/Show/extra.mp4?key=1/" } },
        { "characters a path cannot hold are escaped",
            multi("http://h.example/f/", { "Ep #1 ?50% ; done.mkv", "caf\xc3\xa9 (1).mp4" }), "Ep #1 ?50% ; done.mkv",
            { "http://h.example/f/Show/Ep%20%231%20%3F50%25%20%3B%20done.mkv" } },
        { "non-ASCII", multi("http://h.example/f/", { "Ep #1.mkv", "caf\xc3\xa9 (1).mp4" }), "caf\xc3\xa9 (1).mp4",
            { "http://h.example/f/Show/caf%C3%A9%20(1).mp4" } },
        { "single file, seed is the file",
            bencode::singleFileTorrent("movie.mp4", 5, { "http://h.example/dl/movie.mp4" }), "movie.mp4",
            { "http://h.example/dl/movie.mp4" } },
        { "single file, seed folder", bencode::singleFileTorrent("My movie.mp4", 5, { "http://h.example/dl/" }),
            "My movie.mp4", { "http://h.example/dl/My%20movie.mp4" } },
        { "single file, one URL per seed in seed order",
            bencode::singleFileTorrent("m.mp4", 5, { "http://a.example/m.mp4", "https://b.example/d/" }), "m.mp4",
            { "http://a.example/m.mp4", "https://b.example/d/m.mp4" } },
        // A files list with one entry is served under the torrent's name, whatever the seed looks like.
        { "files list with one entry", multi("http://h.example/dl", { "Film.mp4" }), "Film.mp4",
            { "http://h.example/dl/Show/Film.mp4" } },
        { "files list with one entry, seed folder", multi("http://h.example/dl/", { "Film.mp4" }), "Film.mp4",
            { "http://h.example/dl/Show/Film.mp4" } },
        { "no seeds", bencode::multiFileTorrent("Show", { { { "a.mkv" }, 1 } }), "a.mkv", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const TorrentMetadata metadata = TorrentMetadata::parse(c.descriptor);
        // Looked up by path, so a row does not depend on the position of its file in the
        // descriptor.
        const auto entry = std::find_if(metadata.files.begin(), metadata.files.end(),
            [&](const TorrentFileEntry &f) { return f.relativePath == QString::fromUtf8(c.file); });
        // Stops the test before the end iterator would be dereferenced below.
        ASSERT_NE(entry, metadata.files.end());
        EXPECT_EQ(texts(metadata.webSeedURLs(*entry)), c.expected);
    }
}

TEST(TorrentMetadata, ANameThatStepsOutOfTheSeedGetsNoUrls)
{
    // "." and "a/.." would resolve to the seed's own folder and not outside it, but they are
    // refused like the others.
    for (const QByteArray name : { "..", ".", "a/..", "../x" }) {
        SCOPED_TRACE(name.toStdString());
        const TorrentMetadata metadata = TorrentMetadata::parse(
            bencode::multiFileTorrent(name, { { { "a.mkv" }, 1 } }, { "http://h.example/f/" }));
        // The file's own path is harmless, so the entry is kept. The torrent's name comes into
        // play only when a URL is built, and that is where the refusal has to happen.
        ASSERT_EQ(metadata.files.size(), 1);
        EXPECT_TRUE(metadata.webSeedURLs(metadata.files[0]).isEmpty());
        // A playable file without a URL gives no playlist item, so the refusal carries through to
        // the playlist.
        EXPECT_TRUE(metadata.playlistMediaItems({}).isEmpty());
    }
}

TEST(TorrentMetadata, PlaylistItemsOfThePlayableServedFiles)
{
    // The lengths sit at the edges of the size label: 1048575 is one byte short of 1 MiB, and
    // 3145727 is one byte short of 3 MiB.
    QList<bencode::File> files {
        { { "Season 1", "Ep 2.mkv" }, 3145727 },
        { { "Ep 1.mp4" }, 1048575 },
        { { "zero.webm" }, 0 },
        { { "Ep 1.srt" }, 10 },
        { { "clip.ts" }, 5 },
    };
    const TorrentMetadata metadata = TorrentMetadata::parse(
        bencode::multiFileTorrent("Show", files, { "http://a.example/f/", "http://b.example/g" }));
    const QList<RemoteSubtitleCandidate> subtitles {
        { QStringLiteral("S1"), QStringLiteral("en"), QStringLiteral("Ep 1.srt"),
            QUrl("http://a.example/f/Show/Ep%201.srt") },
    };
    const QList<MediaItem> items = metadata.playlistMediaItems(subtitles);
    // The .srt and .ts entries are not playable, which leaves three. They follow the order of the
    // playable files, not of the descriptor, so "Ep 1.mp4" comes before "Season 1/Ep 2.mkv".
    ASSERT_EQ(items.size(), 3);

    const MediaItem &first = items[0];
    // The id is made of the torrent's name and the full relative path, so files with the same name
    // in different folders get different ids.
    EXPECT_EQ(first.id, "torrent-Show-Ep 1.mp4");
    // The title is the file name without its extension. For the second item the folder "Season 1"
    // is dropped as well.
    EXPECT_EQ(first.title, "Ep 1");
    EXPECT_EQ(first.englishTitle, std::nullopt);
    EXPECT_EQ(first.nativeTitle, std::nullopt);
    // 1048575 / 1048576 is 0 in whole numbers, and the label is raised to at least 1 MB.
    EXPECT_EQ(first.subtitle, QStringLiteral("Show \u00B7 MP4 \u00B7 1 MB"));
    EXPECT_EQ(first.synopsis, "Torrent file Ep 1.mp4");
    // The first seed supplies the primary URL and the later seeds the fallbacks, in the order of
    // the descriptor.
    EXPECT_EQ(first.primaryURL, QUrl("http://a.example/f/Show/Ep%201.mp4"));
    EXPECT_EQ(texts(first.fallbackURLs), QStringList { "http://b.example/g/Show/Ep%201.mp4" });
    EXPECT_EQ(first.torrentURL, std::nullopt);
    // The list given by the caller is attached as it is. The "Ep 1.srt" inside the torrent adds
    // nothing to it.
    EXPECT_EQ(first.subtitleURLs, subtitles);
    EXPECT_EQ(first.artworkURL, std::nullopt);
    EXPECT_EQ(first.bannerURL, std::nullopt);
    EXPECT_EQ(first.trailerURL, std::nullopt);
    EXPECT_TRUE(first.officialWatchURLs.isEmpty());
    EXPECT_EQ(first.format, MediaFormat::mp4);
    // The item plays straight from the web seed, which is why a seed is needed for an item to
    // exist and why torrentURL stays empty.
    EXPECT_EQ(first.playbackMode, MediaPlaybackMode::directStream);
    EXPECT_EQ(first.category, MediaCategory::animation);
    EXPECT_EQ(first.sourceName, "Show");
    EXPECT_EQ(first.year, std::nullopt);
    EXPECT_EQ(first.rating, std::nullopt);
    EXPECT_EQ(first.episodeCount, std::nullopt);
    EXPECT_EQ(first.studio, std::nullopt);
    EXPECT_TRUE(first.genres.isEmpty());
    EXPECT_EQ(first.durationSeconds, std::nullopt);
    EXPECT_EQ(first.detectedLanguage, std::nullopt);
    EXPECT_EQ(first.relevanceScore, 1.0);
    EXPECT_TRUE(first.isAnimation);

    EXPECT_EQ(items[1].id, "torrent-Show-Season 1/Ep 2.mkv");
    EXPECT_EQ(items[1].title, "Ep 2");
    // 3145727 / 1048576 is 2 in whole numbers, so sizes are rounded down.
    EXPECT_EQ(items[1].subtitle, QStringLiteral("Show \u00B7 MKV \u00B7 2 MB"));
    EXPECT_EQ(items[1].primaryURL, QUrl("http://a.example/f/Show/Season%201/Ep%202.mkv"));
    EXPECT_EQ(items[2].id, "torrent-Show-zero.webm");
    // An empty file is still listed, and the lower limit gives it 1 MB too.
    EXPECT_EQ(items[2].subtitle, QStringLiteral("Show \u00B7 WebM \u00B7 1 MB"));

    // Without seeds nothing can be streamed.
    EXPECT_TRUE(TorrentMetadata::parse(bencode::multiFileTorrent("Show", files)).playlistMediaItems({}).isEmpty());
}

} // namespace
