/*
 * Feeds subtitle text to SubtitleService::parse and compares the complete cue lists: ids, times,
 * text and order. SubRip and WebVTT blocks come first, then ASS scripts, then input that holds
 * nothing usable. Ids count the accepted cues in file order while the list is sorted by start
 * time, so an id can differ from a cue's position. Small helpers turn literals into text or put a
 * script header before them, and the table tests name the current row in a trace so that a failure
 * can be placed.
 */
#include "streams/SubtitleService.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace quilldara {

// GoogleTest finds this printer through the namespace of SubtitleCue, so it has to stay outside
// the unnamed namespace below. Without it a failed comparison may show only raw bytes.
void PrintTo(const SubtitleCue &cue, std::ostream *os)
{
    *os << "{id " << cue.id << ", " << cue.startTime << " -> " << cue.endTime << ", \"" << cue.text.toStdString()
        << "\"}";
}

namespace {

using Cues = QList<SubtitleCue>;

// Reads up to the first NUL, so input that contains NULs has to go to the service directly.
QList<SubtitleCue> parse(const char *utf8)
{
    return SubtitleService::parse(QString::fromUtf8(utf8));
}

// The last block ends with a single line feed, so the end of the text has to close a block just as
// an empty line does.
const char *const subRip = "1\n"
                           "00:00:01,000 --> 00:00:02,500\n"
                           "Hello\n"
                           "\n"
                           "2\n"
                           "00:00:03,000 --> 00:00:04,000\n"
                           "<i>Second</i> line\n"
                           "and more\n";

TEST(SubtitleParse, SubRipGivesNumberedCuesWithJoinedLines)
{
    EXPECT_EQ(parse(subRip), (Cues{{1, 1.0, 2.5, "Hello"}, {2, 3.0, 4.0, "Second line\nand more"}}));
}

TEST(SubtitleParse, ByteOrderMarkAndLineEndsDoNotChangeTheCues)
{
    const QString plain = QString::fromUtf8(subRip);
    QString crlf = plain;
    // An empty line becomes "\r\n\r\n" here and "\r\r" in the next variant. Blocks would run
    // together if line ends were not unified before splitting.
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    QString bareCR = plain;
    bareCR.replace(u'\n', u'\r');
    const Cues expected = SubtitleService::parse(plain);
    // Without this check the comparisons below would also pass if each parse gave an empty list.
    ASSERT_EQ(expected.size(), 2);
    EXPECT_EQ(SubtitleService::parse(QChar(0xFEFF) + crlf), expected);
    EXPECT_EQ(SubtitleService::parse(bareCR), expected);
    EXPECT_EQ(SubtitleService::parse(QChar(0xFEFF) + plain), expected);
}

TEST(SubtitleParse, Timestamps)
{
    struct Case
    {
        const char *timestamp;
        std::optional<double> seconds;
    };
    // Each further field multiplies the sum so far by 60: "1:02:03.25" is 3600 + 120 + 3.25 =
    // 3723.25. Fields may exceed 59 or hold fractions, so "1:75" is 135 and "1.5:00" is 90. Empty
    // fields are passed over, which makes "1::2" equal to 62 but leaves ":5" with one field, too
    // few. Four fields are too many, and a value that overflows to infinity is refused.
    const std::vector<Case> cases = {
        {"00:00:01,500", 1.5},
        {"00:00:01.500", 1.5},
        {"00:01.5", 1.5},
        {"1:02:03.25", 3723.25},
        {"1:75", 135.0},
        {"1.5:00", 90.0},
        {"1::2", 62.0},
        {"+1:00", 60.0},
        {"1e1:00", 600.0},
        {"00:00:01.123456789", 1.123456789},
        {"  00:02   ", 2.0},
        {"5.0", std::nullopt},
        {"00:00:01:000", std::nullopt},
        {":5", std::nullopt},
        {"1:2x", std::nullopt},
        {"inf:00", std::nullopt},
        {"nan:00", std::nullopt},
        {"0x1:00", std::nullopt},
        {"1:1e999", std::nullopt},
        {"١:٠٠", std::nullopt}, // digits of another script
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timestamp);
        // The end time of 99 hours lies after every accepted start, so a missing cue points to the
        // start timestamp. The temporary byte array lives until the whole statement is done, which
        // keeps the pointer valid during the parse.
        const Cues cues = parse(QByteArray("1\n").append(c.timestamp).append(" --> 99:00:00,000\nText\n").constData());
        if (c.seconds) {
            ASSERT_EQ(cues.size(), 1);
            EXPECT_DOUBLE_EQ(cues.first().startTime, *c.seconds);
        } else {
            EXPECT_TRUE(cues.isEmpty());
        }
    }
}

TEST(SubtitleParse, CueSettingsAfterTheEndTimeAreIgnored)
{
    // The end time stops at the space after it, so "00:02.000 align:start position:10%" reads as
    // 2.0. The next line checks the same for SubRip coordinates.
    EXPECT_EQ(parse("WEBVTT\n\n00:01.000 --> 00:02.000 align:start position:10%\nHi\n"), (Cues{{1, 1.0, 2.0, "Hi"}}));
    EXPECT_EQ(parse("1\n00:00:01,000 --> 00:00:02,000 X1:10 X2:20 Y1:5 Y2:9\nHi\n"), (Cues{{1, 1.0, 2.0, "Hi"}}));
}

TEST(SubtitleParse, RejectedBlocksUseUpNoNumber)
{
    const char *text = "1\n00:00:05,000 --> 00:00:05,000\nSame start and end\n\n"
                       "2\n00:00:06,000 --> 00:00:05,000\nEnd before start\n\n"
                       "3\n00:00:07,000 --> 00:00:08,000\n\n"
                       "4\n00:00:07,000 --> 00:00:08,000\nKept\n";
    // The end must be later than the start and the text must not be empty. A number is given out
    // only when a cue is accepted, so the fourth block gets id 1 whatever number the file shows.
    EXPECT_EQ(parse(text), (Cues{{1, 7.0, 8.0, "Kept"}}));
}

TEST(SubtitleParse, BlockRules)
{
    struct Case
    {
        const char *name;
        const char *text;
        Cues expected;
    };
    // Blocks are split at empty lines before their lines are trimmed. That is why a line of three
    // spaces does not split, yet leaves an empty line in the cue's text. A header or NOTE block is
    // dropped whole up to the next empty line, together with a timing line inside it. In the other
    // blocks the first line with an arrow decides: if its times fail, the block is given up.
    const std::vector<Case> cases = {
        {"WebVTT header and a NOTE block are dropped",
         "WEBVTT - a title\nKind: captions\n\nNOTE written by hand\n00:00.500 --> 00:01.000\nnot a cue\n\n"
         "00:01.000 --> 00:02.000\nFirst",
         {{1, 1.0, 2.0, "First"}}},
        {"header and note words in any letter case", "webvtt\n\nnote\n00:01.000 --> 00:02.000\nGone\n\nWebVtt\n\n"
                                                     "00:03.000 --> 00:04.000\nStays",
         {{1, 3.0, 4.0, "Stays"}}},
        {"a cue right under the header is lost",
         "WEBVTT\n00:01.000 --> 00:02.000\nLost\n\n00:03.000 --> 00:04.000\nKept",
         {{1, 3.0, 4.0, "Kept"}}},
        {"style block, cue identifier and voice tag",
         "WEBVTT\n\nSTYLE\n::cue { color: red }\n\nintro\n00:01.000 --> 00:02.000\n<v Roger>Hi</v> <c.loud>there</c>",
         {{1, 1.0, 2.0, "Hi there"}}},
        {"only the first timing line counts",
         "1\n00:00:01,000 --> 00:00:02,000\nText\n00:00:05,000 --> 00:00:06,000\nMore",
         {{1, 1.0, 2.0, "Text\n00:00:05,000 --> 00:00:06,000\nMore"}}},
        {"a failing first timing line is not followed by a search for another",
         "1\nbad --> 00:00:02,000\n00:00:05,000 --> 00:00:06,000\nText",
         {}},
        {"a second arrow on the timing line ends the end time", "00:01.000 --> 00:02.000 --> 00:09.000\nText",
         {{1, 1.0, 2.0, "Text"}}},
        {"a line of spaces does not end a block",
         "1\n00:00:01,000 --> 00:00:02,000\nFirst\n   \n2\n00:00:03,000 --> 00:00:04,000\nSecond",
         {{1, 1.0, 2.0, "First\n\n2\n00:00:03,000 --> 00:00:04,000\nSecond"}}},
        {"three line feeds still separate", "00:01.000 --> 00:02.000\nA\n\n\n\n00:03.000 --> 00:04.000\nB",
         {{1, 1.0, 2.0, "A"}, {2, 3.0, 4.0, "B"}}},
        {"lines are trimmed of spaces and tabs", "\t1 \n  00:01.000 --> 00:02.000\t\n\t  Indented  \t",
         {{1, 1.0, 2.0, "Indented"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(SubtitleParse, Markup)
{
    struct Case
    {
        const char *cueText;
        std::optional<QString> expected;
    };
    // A bracket pair goes only if something stands between its ends. In "<<b>x" the match runs
    // from the first "<" to the ">", leaving "x", while in "<>x>" the first pair is empty and
    // everything stays. HTML entities are not decoded. A cue left with nothing but spaces is
    // dropped.
    const std::vector<Case> cases = {
        {"<i>Italic</i> word", QStringLiteral("Italic word")},
        {"{\\an8}{\\pos(10,20)}Top line", QStringLiteral("Top line")},
        {"<font color=\"#ff0000\">Red</font> and <b>bold</b>", QStringLiteral("Red and bold")},
        {"<i\n>Tag over a line break</i>", QStringLiteral("Tag over a line break")},
        {"Empty pairs <> and {} stay", QStringLiteral("Empty pairs <> and {} stay")},
        {"<<b>x", QStringLiteral("x")},
        {"<>x>", QStringLiteral("<>x>")},
        {"a < b", QStringLiteral("a < b")},
        {"Tom &amp; Jerry", QStringLiteral("Tom &amp; Jerry")},
        {"<i></i>", std::nullopt},
        {"{\\i1}   {\\i0}", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cueText);
        // No number line stands above the timing line, which is allowed. The table's texts contain
        // no empty line, so each one stays a single block.
        const Cues cues = parse(QByteArray("00:01.000 --> 00:02.000\n").append(c.cueText).constData());
        if (c.expected) {
            ASSERT_EQ(cues.size(), 1);
            EXPECT_EQ(cues.first().text, *c.expected);
        } else {
            EXPECT_TRUE(cues.isEmpty());
        }
    }
}

TEST(SubtitleParse, CuesComeOutInStartOrderAndKeepTheirFileNumbers)
{
    const char *text = "00:05.000 --> 00:06.000\nThird\n\n"
                       "00:01.000 --> 00:02.000\nFirst\n\n"
                       "00:03.000 --> 00:04.000\nSecond A\n\n"
                       "00:03.000 --> 00:03.500\nSecond B\n";
    // Both cues at 3.0 keep their file order although "Second B" ends first, so the end time must
    // not break a tie.
    EXPECT_EQ(parse(text), (Cues{{2, 1.0, 2.0, "First"},
                                 {3, 3.0, 4.0, "Second A"},
                                 {4, 3.0, 3.5, "Second B"},
                                 {1, 5.0, 6.0, "Third"}}));
}

// The styles section has a Format line of its own, which must not be taken for the field layout of
// the events.
const char *const assHeader = "[Script Info]\n"
                              "Title: test\n"
                              "ScriptType: v4.00+\n"
                              "\n"
                              "[V4+ Styles]\n"
                              "Format: Name, Fontname, Fontsize, PrimaryColour\n"
                              "Style: Default,Arial,20,&H00FFFFFF\n"
                              "\n";

QList<SubtitleCue> parseASS(const char *events)
{
    return SubtitleService::parse(QString::fromUtf8(assHeader) + QString::fromUtf8(events));
}

TEST(SubtitleParse, AssDialogueLines)
{
    struct Case
    {
        const char *name;
        const char *events;
        Cues expected;
    };
    // Without a Format line in the events section, a dialogue line has ten fields with the start
    // second, the end third and the text last. The split stops at the text field, so commas after
    // that belong to the text. Section names match in any letter case, but the text must contain
    // the exact "[Events]" to be read as ASS at all, which the empty section closing the "[Fonts]"
    // row provides.
    const std::vector<Case> cases = {
        {"default field positions keep commas in the text",
         "[Events]\nDialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world\n",
         {{1, 1.0, 2.5, "Hello, world"}}},
        {"the format line moves the fields",
         "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,Hi, there\n",
         {{1, 1.0, 2.0, "Hi, there"}}},
        {"format names in any case and order",
         "[Events]\nFormat: Layer, START, Style, end, Text\nDialogue: 0, 0:00:03.00 ,Default, 0:00:04.00 , Spaced\n",
         {{1, 3.0, 4.0, "Spaced"}}},
        {"the format line of the styles section has no effect",
         "[V4+ Styles]\nFormat: Text, Start, End\n"
         "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Ten fields\n",
         {{1, 1.0, 2.0, "Ten fields"}}},
        {"override blocks, \\N, \\n and \\h",
         "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}One line\\NTwo\\nThree{\\i0} A\\hB\n",
         {{1, 1.0, 2.0, "One line\nTwo\nThree A B"}}},
        {"too few fields, bad times, empty text and comments are skipped",
         "[Events]\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n"
         "Dialogue: 0,0:00:03.00,0:00:03.00,Default,,0,0,0,,Zero length\n"
         "Dialogue: 0,x,0:00:03.00,Default,,0,0,0,,Bad start\n"
         "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,{\\pos(1,2)}\n"
         "Comment: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,A comment\n"
         "Dialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,Kept\n",
         {{1, 6.0, 7.0, "Kept"}}},
        {"dialogue outside the events section is ignored; a lower-case header counts",
         "[Fonts]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,In fonts\n"
         "[events]\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,In events\n"
         "[Graphics]\nDialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,In graphics\n"
         "[Events]\n",
         {{1, 3.0, 4.0, "In events"}}},
        {"lines out of order are sorted, ids keep file order",
         "[Events]\n"
         "Dialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,Late\n"
         "dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Early\n",
         {{2, 1.0, 2.0, "Early"}, {1, 9.0, 10.0, "Late"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseASS(c.events), c.expected);
    }
}

TEST(SubtitleParse, AssWithoutCuesIsReadAgainAsSubRip)
{
    const char *text = "[Events]\n"
                       "Dialogue: too,few\n"
                       "\n"
                       "1\n"
                       "00:00:01,000 --> 00:00:02,000\n"
                       "From the blocks\n";
    // The script reader finds too few fields and gives no cue, so the whole text goes through the
    // block reader. The first block has no timing line and is passed over.
    EXPECT_EQ(parse(text), (Cues{{1, 1.0, 2.0, "From the blocks"}}));
}

TEST(SubtitleParse, LowerCaseDialogueIsNeverReadAsAss)
{
    // One exact spelling is not enough: here the section name is right and the dialogue keyword is
    // not, and the next line reverses that. Neither text has an arrow, so the block reader finds
    // nothing either.
    EXPECT_TRUE(parseASS("[Events]\ndialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hidden\n").isEmpty());
    EXPECT_TRUE(parse("[events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hidden\n").isEmpty());
}

TEST(SubtitleParse, NothingUsableGivesNoCues)
{
    EXPECT_TRUE(parse("").isEmpty());
    EXPECT_TRUE(parse("\n\n\n").isEmpty());
    EXPECT_TRUE(parse("Just some words\nwithout any timing\n").isEmpty());
    // The first block has times that are not numbers, the second ends before it starts.
    EXPECT_TRUE(parse("1\nnever --> ever\nText\n\n2\n00:00:02,000 --> 00:00:01,000\nText\n").isEmpty());

    // Bytes that are not text, decoded as a caller would (replacement characters, NULs, lone surrogates).
    QByteArray binary;
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats, sixteen times
    // in total.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 131 + 7) % 256));
    EXPECT_TRUE(SubtitleService::parse(QString::fromUtf8(binary)).isEmpty());
    EXPECT_TRUE(SubtitleService::parse(QString::fromLatin1(binary)).isEmpty());
    // The arrow between lone surrogates makes this a timing line, so it has to be refused when the
    // times are read. The closing 0 ends the string for fromUtf16.
    const char16_t loneSurrogates[] = {0xD800, u'\n', 0xDC00, u'-', u'-', u'>', 0xDFFF, 0};
    EXPECT_TRUE(SubtitleService::parse(QString::fromUtf16(loneSurrogates)).isEmpty());
}

TEST(SubtitleParse, LongRunsOfUnclosedBracketsAreReadInFull)
{
    // None of these brackets is ever closed, so none is markup and the length stays 200000 +
    // 200000 + 3 = 400003. A search that ran to the end of the text again from every bracket would
    // need billions of steps.
    const QString text = QStringLiteral("00:01.000 --> 00:02.000\n") + QString(200000, u'<') + QString(200000, u'{')
        + QStringLiteral("end");
    const Cues cues = SubtitleService::parse(text);
    ASSERT_EQ(cues.size(), 1);
    EXPECT_EQ(cues.first().text.size(), 400003);
    EXPECT_TRUE(cues.first().text.endsWith(u"end"));
}

} // namespace
} // namespace quilldara
