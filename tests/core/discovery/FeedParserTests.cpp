/*
 * Checks how feed XML becomes media items, by parsing fixed documents in memory and comparing the
 * resulting fields. RSS and Atom each have a fixture whose entries show one rule apiece: which
 * address wins, how the format is found, and what makes an entry drop out. Later tests cover the
 * animation mark, the synopsis limit, broken documents and entity expansion. The common thread is
 * that the parser reports no error: it returns the items it finished before the trouble, which may
 * be none.
 */
#include "core/model/ModelTestSupport.h"
#include "discovery/FeedParser.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

// The source name ends up in each item's sourceName and subtitle and also takes part in the
// animation check, so the default must not contain a word that marks animation.
QList<MediaItem> parse(const QByteArray &xml, const QString &sourceName = QStringLiteral("Open Courses"))
{
    return RSSFeedParser::parse(xml, sourceName);
}

QStringList titles(const QList<MediaItem> &items)
{
    QStringList out;
    for (const MediaItem &item : items)
        out.append(item.title);
    return out;
}

// Keeps a missing address apart from an empty one, so comparing with a string fails when there is
// no address at all.
std::optional<QString> text(const std::optional<QUrl> &url)
{
    return url ? std::optional<QString>(url::serialized(*url)) : std::nullopt;
}

const QByteArray rssFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/">
  <channel>
    <title>Channel Title</title>
    <link>https://channel.example/</link>
    <description>The channel's own text</description>
    <item>
      <title>Open Lecture</title>
      <link>https://cdn.example/lectures/one.mp4</link>
      <description>&lt;p&gt;First&lt;/p&gt;&lt;p&gt;Second&lt;/p&gt;</description>
    </item>
    <item>
      <title>Link And Enclosure</title>
      <link>https://page.example/two</link>
      <enclosure url="https://cdn.example/two" type="video/x-matroska" length="1"/>
    </item>
    <item>
      <title>Unparsable Enclosure</title>
      <link>https://cdn.example/three.mp4</link>
      <enclosure url="http://[::1" type="video/mp4"/>
    </item>
    <item>
      <title>Several Media</title>
      <media:content url="https://cdn.example/low.mp4" type="video/mp4"/>
      <media:content url="https://cdn.example/high.webm" type="video/webm"/>
      <media:content medium="video"/>
      <media:thumbnail url="https://img.example/several.jpg"/>
    </item>
    <item>
      <title>Local Enclosure</title>
      <enclosure url="file:///etc/passwd" type="video/mp4"/>
      <link>https://cdn.example/fine.mp4</link>
    </item>
    <item>
      <title>FTP Link</title>
      <link>ftp://files.example/film.mp4</link>
    </item>
    <item>
      <title>Magnet Enclosure</title>
      <enclosure url="magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"/>
    </item>
    <item>
      <title>Torrent Enclosure</title>
      <enclosure url="https://cdn.example/get?id=7" type="application/x-bittorrent"/>
    </item>
    <item>
      <title>   </title>
      <link>https://cdn.example/untitled.mp4</link>
    </item>
    <item>
      <title><![CDATA[Cartoon <Night> & Day]]></title>
      <description><![CDATA[<p>Line one</p><p>Line two</p>]]></description>
      <link>HTTPS://cdn.example/cdata.mp4</link>
      <media:thumbnail url="file:///tmp/thumb.jpg"/>
    </item>
    <ITEM>
      <TITLE>Upper Case</TITLE>
      <LINK>https://cdn.example/upper.mp4</LINK>
      <ENCLOSURE URL="https://cdn.example/ignored.mkv"/>
    </ITEM>
  </channel>
</rss>
)";

TEST(FeedParser, ReadsAnRss2Document)
{
    const QList<MediaItem> items = parse(rssFixture);
    // Items keep document order, so the indexes below count only the survivors: "Several Media" is
    // fourth in the document but items[2] here.
    EXPECT_EQ(titles(items),
        (QStringList { "Open Lecture", "Link And Enclosure", "Several Media", "Magnet Enclosure", "Torrent Enclosure",
            "Cartoon <Night> & Day", "Upper Case" }));
    ASSERT_EQ(items.size(), 7);

    const MediaItem &lecture = items[0];
    EXPECT_EQ(url::serialized(lecture.primaryURL), "https://cdn.example/lectures/one.mp4");
    EXPECT_EQ(lecture.format, MediaFormat::mp4);
    EXPECT_EQ(lecture.subtitle, "Open Courses · MP4");
    EXPECT_EQ(lecture.sourceName, "Open Courses");
    // Tags go without leaving anything in their place.
    EXPECT_EQ(lecture.synopsis, "FirstSecond");
    EXPECT_FALSE(lecture.torrentURL);
    EXPECT_FALSE(lecture.artworkURL);
    EXPECT_TRUE(lecture.fallbackURLs.isEmpty());
    EXPECT_EQ(lecture.playbackMode, MediaPlaybackMode::directStream);
    EXPECT_EQ(lecture.category, MediaCategory::cinema);
    EXPECT_FALSE(lecture.isAnimation);
    EXPECT_EQ(lecture.relevanceScore, 1.0);
    EXPECT_FALSE(lecture.year);

    // The enclosure wins over the link, with its type.
    EXPECT_EQ(url::serialized(items[1].primaryURL), "https://cdn.example/two");
    // The address "two" has no file extension, so the format can come only from the enclosure's
    // type, "video/x-matroska".
    EXPECT_EQ(items[1].format, MediaFormat::mkv);

    // The last media:content with a url wins; one without changes nothing.
    EXPECT_EQ(url::serialized(items[2].primaryURL), "https://cdn.example/high.webm");
    EXPECT_EQ(items[2].format, MediaFormat::webm);
    EXPECT_EQ(items[2].subtitle, "Open Courses · WebM");
    EXPECT_EQ(text(items[2].artworkURL), "https://img.example/several.jpg");

    // The magnet enclosure has no type and is known by its scheme. The torrent one is known by its
    // type, because "get?id=7" says nothing about the file. Both addresses are stored twice, as
    // primary and as torrent address.
    EXPECT_EQ(items[3].format, MediaFormat::magnet);
    EXPECT_EQ(items[3].torrentURL, items[3].primaryURL);
    EXPECT_EQ(items[4].format, MediaFormat::torrent);
    EXPECT_EQ(items[4].torrentURL, items[4].primaryURL);

    // CDATA text is read like any other text; a thumbnail that is no web address is not kept.
    const MediaItem &cdata = items[5];
    EXPECT_EQ(cdata.synopsis, "Line oneLine two");
    // The scheme was written "HTTPS" in the fixture: it is accepted in any case and comes out in
    // lower case.
    EXPECT_EQ(url::serialized(cdata.primaryURL), "https://cdn.example/cdata.mp4");
    EXPECT_FALSE(cdata.artworkURL);
    // "Cartoon" in the title sets the mark, as "Open Courses" contains no such word.
    EXPECT_TRUE(cdata.isAnimation);
    EXPECT_EQ(cdata.category, MediaCategory::animation);

    // Element names match in any letter case, attribute names only as written.
    EXPECT_EQ(url::serialized(items[6].primaryURL), "https://cdn.example/upper.mp4");

    // Nothing of the channel's own text reaches an item, and every item gets its own id.
    QSet<QString> ids;
    for (const MediaItem &item : items) {
        EXPECT_FALSE(item.synopsis.contains("channel")) << item.title.toStdString();
        ids.insert(item.id);
    }
    EXPECT_EQ(ids.size(), items.size());
    // Ids are made anew in each parse, so the same document read twice gives different ones. They
    // cannot serve to recognize an item across parses.
    EXPECT_NE(parse(rssFixture).first().id, lecture.id);
}

// Four entries, the last one cut off on purpose: the text ends without closing the entry or the
// feed. Adding the end tags would make a fourth item appear and fail the test.
const QByteArray atomFixture = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">
  <title>Atom Channel</title>
  <link href="https://atom.example/"/>
  <entry>
    <title type="html">Three Links</title>
    <link rel="alternate" href="https://atom.example/page"/>
    <link href="https://atom.example/second"/>
    <link rel="ENCLOSURE" type="video/mp4" href="https://cdn.example/three-links"/>
    <summary>Short &amp; sweet</summary>
  </entry>
  <entry>
    <title>Two Links</title>
    <link rel="alternate" href="https://atom.example/alt.mp4"/>
    <link href="https://atom.example/second.mkv"/>
    <link href=""/>
    <content type="html">&lt;b&gt;not a summary&lt;/b&gt;</content>
  </entry>
  <entry>
    <title>Thumbnails</title>
    <link href="https://atom.example/live.m3u8"/>
    <media:thumbnail url="https://img.example/first.jpg"/>
    <thumbnail url="https://img.example/last.jpg"/>
  </entry>
  <entry>
    <title>Unclosed At The End</title>
    <link href="https://atom.example/never.mp4"/>
)";

TEST(FeedParser, ReadsAnAtomDocument)
{
    const QList<MediaItem> items = parse(atomFixture, "Atom Films");
    // The last entry never ends before the document does.
    EXPECT_EQ(titles(items), (QStringList { "Three Links", "Two Links", "Thumbnails" }));
    ASSERT_EQ(items.size(), 3);

    // rel="enclosure" in any letter case makes a link the address.
    EXPECT_EQ(url::serialized(items[0].primaryURL), "https://cdn.example/three-links");
    // Taken from the link's type, since "three-links" has no extension.
    EXPECT_EQ(items[0].format, MediaFormat::mp4);
    EXPECT_EQ(items[0].synopsis, "Short & sweet");
    EXPECT_EQ(items[0].subtitle, "Atom Films · MP4");

    // Without one the first other link wins.
    EXPECT_EQ(url::serialized(items[1].primaryURL), "https://atom.example/alt.mp4");
    EXPECT_EQ(items[1].format, MediaFormat::mp4);
    // Atom's content element is not used as a synopsis, so an entry without a summary gets an
    // empty text.
    EXPECT_EQ(items[1].synopsis, "");

    EXPECT_EQ(items[2].format, MediaFormat::hls);
    // The last thumbnail wins, and the second one has no "media:" prefix, so the prefix is not
    // needed for a match.
    EXPECT_EQ(text(items[2].artworkURL), "https://img.example/last.jpg");
}

TEST(FeedParser, AnimationComesFromTheFeedNameOrTheTitle)
{
    // One title without a marking word and two with one in mixed letter case. Under a neutral feed
    // name only the last two may be marked.
    const QByteArray xml = "<rss><channel>"
                           "<item><title>Evening News</title><link>https://a.example/1.mp4</link></item>"
                           "<item><title>Short ANIMATION</title><link>https://a.example/2.mp4</link></item>"
                           "<item><title>CarToon hour</title><link>https://a.example/3.mp4</link></item>"
                           "</channel></rss>";
    const QList<MediaItem> plain = parse(xml, "Daily Films");
    ASSERT_EQ(plain.size(), 3);
    EXPECT_EQ(plain[0].category, MediaCategory::cinema);
    EXPECT_FALSE(plain[0].isAnimation);
    EXPECT_EQ(plain[1].category, MediaCategory::animation);
    EXPECT_TRUE(plain[2].isAnimation);

    // A feed name with "anime" in any case marks every item, even "Evening News".
    for (const MediaItem &item : parse(xml, "Weekly aNiMe")) {
        EXPECT_EQ(item.category, MediaCategory::animation);
        EXPECT_TRUE(item.isAnimation);
    }
}

TEST(FeedParser, SynopsisKeepsTheFirst220Characters)
{
    // "e" with a combining accent is one character of two code units.
    const QString accented = QString::fromUtf8("e\u0301").repeated(230);
    // The two spaces before the text must be trimmed before the cut, or they would use up two of
    // the 220 places.
    const QByteArray xml = "<rss><item><title>Long</title><link>https://a.example/long.mp4</link><description>  "
        + accented.toUtf8() + "</description></item></rss>";
    const QList<MediaItem> items = parse(xml);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(text::characterCount(items[0].synopsis), 220);
    EXPECT_EQ(items[0].synopsis, accented.left(440));
}

TEST(FeedParser, BrokenDocumentsKeepWhatWasCompleted)
{
    // Two finished items start each of the first three cases, so whatever goes wrong in the third
    // item must not cost the first two.
    const QByteArray two = "<rss><channel>"
                           "<item><title>One</title><link>https://a.example/1.mp4</link></item>"
                           "<item><title>Two</title><link>https://a.example/2.mp4</link></item>";
    struct Case
    {
        const char *name;
        QByteArray body;
        QStringList titles;
    };
    const Case cases[] = {
        { "breaks off in the third item", two + "<item><title>Thr", { "One", "Two" } },
        { "mismatched tag in the third item", two + "<item><title>Three</link></item></channel></rss>",
            { "One", "Two" } },
        { "undeclared entity in the third item", two + "<item><title>A&nbsp;B</title></item></channel></rss>",
            { "One", "Two" } },
        { "empty body", "", {} },
        { "not XML", R"({"items": [{"title": "x"}]})", {} },
        { "an HTML page", "<html><body><p>Not a feed<br></body></html>", {} },
        { "text only", "hello", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(parse(c.body)), c.titles);
    }
}

// Builds a short document whose text would grow enormously if expanded. "lol" has 3 characters and
// each level refers ten times to the one before: "lol1" stands for 30, "lol2" for 300 and "lol9"
// for 3 billion.
QByteArray billionLaughs()
{
    QByteArray doc = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY lol "lol">)";
    QByteArray previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        const QByteArray name = "lol" + QByteArray::number(level);
        doc += "<!ENTITY " + name + " \"" + ("&" + previous + ";").repeated(10) + "\">";
        previous = name;
    }
    // The dangerous reference sits in the middle item, so the result shows both sides: "Before"
    // was finished and stays, while "After" is not reached once reading has stopped.
    doc += "]><rss><channel>"
           "<item><title>Before</title><link>https://a.example/before.mp4</link></item>"
           "<item><title>&lol9;</title><link>https://a.example/bomb.mp4</link></item>"
           "<item><title>After</title><link>https://a.example/after.mp4</link></item>"
           "</channel></rss>";
    return doc;
}

TEST(FeedParser, EntitiesCannotBlowUp)
{
    // Nested expansion stops at the limit: the item before it stands.
    EXPECT_EQ(titles(parse(billionLaughs())), QStringList { "Before" });

    // Many references to one large entity: refused before anything is expanded.
    QByteArray wide = "<!DOCTYPE rss [<!ENTITY a \"" + QByteArray(1000, 'a') + "\">]><rss><item><title>"
        + QByteArray("&a;").repeated(200000) + "</title><link>https://a.example/wide.mp4</link></item></rss>";
    EXPECT_TRUE(parse(wide).isEmpty());

    // A small entity of the document's own still reads.
    const QByteArray small = R"(<!DOCTYPE rss [<!ENTITY studio "Open Studio">]>)"
                             "<rss><item><title>&studio; &amp; friends</title>"
                             "<link>https://a.example/s.mp4</link></item></rss>";
    EXPECT_EQ(titles(parse(small)), QStringList { "Open Studio & friends" });

    // An external entity is never loaded.
    const QByteArray external = R"(<!DOCTYPE rss [<!ENTITY secret SYSTEM "file:///etc/hostname">]>)"
                                "<rss><item><title>A&secret;B</title>"
                                "<link>https://a.example/x.mp4</link></item></rss>";
    // The reference leaves nothing behind and does not stop the parse, so "A" and "B" meet and the
    // item is kept.
    EXPECT_EQ(titles(parse(external)), QStringList { "AB" });
}

} // namespace
