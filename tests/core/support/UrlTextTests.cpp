/*
 * Checks the URL and text helpers with tables of inputs and expected results. The URL tests parse
 * a string first and then look at its serialized form or its path components. The text tests cover
 * cutting by visible character, trimming, splitting, percent encoding and the sort order of file
 * names. No test depends on another.
 */
#include "support/Text.h"
#include "support/Url.h"

#include <gtest/gtest.h>

using namespace quilldara;

TEST(UrlParse, AcceptsAndRejects)
{
    struct Case {
        const char *text;
        bool parses;
        const char *serialized;
    };
    // A percent sign without two hex digits is taken literally and becomes %25, while an existing
    // %20 is not encoded again. Only the first # starts the fragment, so the second is written as
    // %23. Relative references parse too.
    const Case cases[] = {
        {"", false, ""},
        {"http://[::1", false, ""},
        {"https://example.com/a b.mkv", true, "https://example.com/a%20b.mkv"},
        {"https://example.com/é", true, "https://example.com/%C3%A9"},
        {"https://example.com/100%", true, "https://example.com/100%25"},
        {"https://example.com/a%20b", true, "https://example.com/a%20b"},
        {"file:///tmp/Film One.mkv", true, "file:///tmp/Film%20One.mkv"},
        {"magnet:?xt=urn:btih:abc&dn=x", true, "magnet:?xt=urn:btih:abc&dn=x"},
        {"relative/path.mp4", true, "relative/path.mp4"},
        {"https://example.com/?q=[1]", true, "https://example.com/?q=[1]"},
        {"https://example.com/a#b#c", true, "https://example.com/a#b%23c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = url::parse(QString::fromUtf8(c.text));
        // Stops before the dereference below if parsing went the wrong way; rows that must not
        // parse leave their serialized text unused.
        ASSERT_EQ(url.has_value(), c.parses);
        if (c.parses) {
            EXPECT_EQ(url::serialized(*url).toStdString(), c.serialized);
        }
    }
}

TEST(UrlPathComponents, LastComponentAndExtension)
{
    struct Case {
        const char *url;
        const char *last;
        const char *extension;
    };
    // Query and fragment do not count, and a trailing slash is skipped, so /a/b/ gives "b". The
    // root gives "/", but a URL without a path gives nothing. A leading dot does not start an
    // extension, and of several only the last counts: "gz", not "tar.gz".
    const Case cases[] = {
        {"https://h/a/b.MKV?x=1#f", "b.MKV", "MKV"},
        {"https://h/a/b/", "b", ""},
        {"https://h/", "/", ""},
        {"https://h", "", ""},
        {"https://h/a/.hidden", ".hidden", ""},
        {"https://h/a/My%20Film.webm", "My Film.webm", "webm"},
        {"https://h/a/archive.tar.gz", "archive.tar.gz", "gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // The result is dereferenced at once, so each row has to hold a URL that parses.
        const QUrl url = *url::parse(QString::fromUtf8(c.url));
        EXPECT_EQ(url::lastPathComponent(url).toStdString(), c.last);
        EXPECT_EQ(url::pathExtension(url).toStdString(), c.extension);
    }
    // The trailing slash stays, so relative names resolve inside the folder and not beside it.
    EXPECT_EQ(url::serialized(url::deletingLastPathComponent(*url::parse(QStringLiteral("file:///m/a/b.mkv")))),
              QStringLiteral("file:///m/a/"));
}

TEST(TextRules, CharacterCutsCountGraphemes)
{
    // "é" as e + combining acute, a family emoji of several code points, and a flag.
    const QString text = QStringLiteral("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1EF\U0001F1F5x");
    // The four are the accented e, the family, the flag and the x, although the string holds 15
    // UTF-16 units.
    EXPECT_EQ(text::characterCount(text), 4);
    // Two characters are 10 units here: 2 for the accented e and 8 for the family. A cut by units
    // would split the emoji.
    EXPECT_EQ(text::prefixCharacters(text, 2), QStringLiteral("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467"));
    EXPECT_EQ(text::prefixCharacters(text, 10), text);
    EXPECT_EQ(text::prefixCharacters(text, 0), QString());
}

TEST(TextRules, TrimSplitAndPaths)
{
    // The no-break space and the line separator are trimmed as well; the space between x and y
    // stays.
    EXPECT_EQ(text::trimmed(QStringLiteral(" \t\n\u00A0x y\u2028\r\n")), QStringLiteral("x y"));
    // The colon and the space after "Shell" form one break, so no empty element appears, and é
    // counts as a letter.
    EXPECT_EQ(text::splitOnNonAlphanumerics(QStringLiteral("Ghost-in the_Shell: 2.0 café")),
              (QStringList{QStringLiteral("Ghost"), QStringLiteral("in"), QStringLiteral("the"),
                           QStringLiteral("Shell"), QStringLiteral("2"), QStringLiteral("0"),
                           QStringLiteral("café")}));
    EXPECT_EQ(text::lastPathComponent(QStringLiteral("/a/b/c.m4s")), QStringLiteral("c.m4s"));
    EXPECT_EQ(text::lastPathComponent(QStringLiteral("/")), QStringLiteral("/"));
    // A trailing dot has nothing after it and so gives no extension.
    EXPECT_EQ(text::pathExtension(QStringLiteral("/a/b.")), QString());
    EXPECT_EQ(text::deletingPathExtension(QStringLiteral("/a/b.tar.gz")), QStringLiteral("/a/b.tar"));
    EXPECT_EQ(text::deletingPathExtension(QStringLiteral("/a/.hidden")), QStringLiteral("/a/.hidden"));
}

TEST(TextRules, PercentEncodingSets)
{
    const QString raw = QStringLiteral("a b&c=d/e?f+g~é");
    // The stricter set also encodes the characters that separate query parts, so a value can hold
    // & or = without ending early. The plus sign is encoded because form decoding reads it as a
    // space.
    EXPECT_EQ(text::percentEncode(raw, text::EncodingSet::queryValue), QStringLiteral("a%20b%26c%3Dd%2Fe%3Ff%2Bg~%C3%A9"));
    EXPECT_EQ(text::percentEncode(raw, text::EncodingSet::urlQueryAllowed), QStringLiteral("a%20b&c=d/e?f+g~%C3%A9"));
    EXPECT_EQ(text::percentEncode(QStringLiteral("a;b?c/d"), text::EncodingSet::urlPathAllowed),
              QStringLiteral("a%3Bb%3Fc/d"));
    EXPECT_EQ(text::percentDecode(QStringLiteral("a%20b%C3%A9")), QStringLiteral("a bé"));
    // Decoding is stricter than url::parse, which accepts the same lone percent sign. An escape
    // whose bytes are not UTF-8, such as %FF, fails as well.
    EXPECT_EQ(text::percentDecode(QStringLiteral("100%")), std::nullopt);
    EXPECT_EQ(text::percentDecode(QStringLiteral("%FF")), std::nullopt);
}

TEST(TextRules, FileBrowserOrderIsNumericCaselessAndStable)
{
    QList<QString> names{QStringLiteral("Ep 10.mkv"), QStringLiteral("ep 2.mkv"), QStringLiteral("Ep 1.mkv"),
                         QStringLiteral("B.mkv"), QStringLiteral("a.mkv")};
    // Runs of digits compare as numbers: 2 comes before 10, where a comparison by character would
    // put the 1 of "10" first. Ignoring case puts "a" before "B", the reverse of their code order.
    text::sortLocalizedStandard(names, [](const QString &s) { return s; });
    EXPECT_EQ(names, (QList<QString>{QStringLiteral("a.mkv"), QStringLiteral("B.mkv"), QStringLiteral("Ep 1.mkv"),
                                     QStringLiteral("ep 2.mkv"), QStringLiteral("Ep 10.mkv")}));
}
