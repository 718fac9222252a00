/*
 * Checks MagnetLink::parse with tables of link texts: which ones yield a link at all, and what
 * ends up in its hash, name, trackers and web seeds. Small helpers assemble the links from query
 * parts, so a row shows just the part under test. The name and address tests add a valid hash to
 * each query, since parsing fails without one.
 */
#include "streams/MagnetLink.h"
#include "support/Text.h"
#include "support/Url.h"

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

// The two accepted spellings of a hash: 40 hexadecimal digits or 32 base-32 characters. The second
// constant holds the entire base-32 alphabet, a-z and 2-7, once.
const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString base32 = QStringLiteral("abcdefghijklmnopqrstuvwxyz234567");

QString magnet(const QString &query)
{
    return QStringLiteral("magnet:?") + query;
}

QString xt(const QString &hash)
{
    return QStringLiteral("xt=urn:btih:") + hash;
}

// Turns the parsed addresses back into text so that a mismatch prints readably; order and
// duplicates are kept.
QStringList texts(const QList<QUrl> &urls)
{
    QStringList out;
    for (const QUrl &url : urls)
        out.append(url::serialized(url));
    return out;
}

TEST(MagnetLink, ParsesEveryField)
{
    // Mixes percent-encoded and plain values, repeats a tracker, which must stay twice, and adds
    // an unknown parameter, which must be ignored. rawURI is expected to remain undecoded.
    const QString text = magnet(xt(hex40) + "&dn=My+Movie&tr=udp%3A%2F%2Ft.example%3A80&tr=udp%3A%2F%2Ft.example%3A80"
        + "&ws=http%3A%2F%2Fseed.example%2Fm.mp4&ws=https://b.example/m.mp4&x.pe=1");
    const std::optional<MagnetLink> link = MagnetLink::parse(text);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->rawURI, text);
    EXPECT_EQ(link->infoHash, hex40);
    EXPECT_EQ(link->displayName, "My Movie");
    EXPECT_EQ(link->trackers, (QStringList { "udp://t.example:80", "udp://t.example:80" }));
    EXPECT_EQ(texts(link->webSeeds), (QStringList { "http://seed.example/m.mp4", "https://b.example/m.mp4" }));
}

TEST(MagnetLink, WhatCountsAsAMagnetWithAnInfoHash)
{
    struct Case
    {
        QString text;
        std::optional<QString> infoHash;
    };
    // Scheme, parameter name and hash prefix match in either case, and the hash comes back in
    // lower case. The length is exact: 39 or 41 hexadecimal digits fail. Values are decoded before
    // the check, so "%30" followed by the other 39 digits is a full hash. The question mark is
    // required, and a fragment is not part of the hash.
    const Case cases[] = {
        { "  \n\tMAGNET:?" + xt(hex40) + " \r\n", hex40 },
        { "Magnet:?XT=URN:BTIH:" + hex40.toUpper(), hex40 },
        { magnet(xt(base32.toUpper())), base32 },
        { magnet(xt(base32)), base32 },
        { "magnet:" + xt(hex40), std::nullopt },
        { "magnet:", std::nullopt },
        { "magnet:?", std::nullopt },
        { "http://example.com/?" + xt(hex40), std::nullopt },
        { " magnet :?" + xt(hex40), std::nullopt },
        { "", std::nullopt },
        { magnet(xt(hex40.left(39))), std::nullopt },
        { magnet(xt(hex40.left(39) + "g")), std::nullopt },
        { magnet(xt(hex40 + "0")), std::nullopt },
        { magnet(xt(base32.left(31))), std::nullopt },
        // 0, 1, 8 and 9 are not base-32 digits.
        { magnet(xt(base32.left(31) + "1")), std::nullopt },
        { magnet(xt(base32.left(31) + "8")), std::nullopt },
        { magnet("xt=urn:sha1:" + hex40), std::nullopt },
        { magnet("xt=" + hex40), std::nullopt },
        { magnet("xt=urn:btih:"), std::nullopt },
        { magnet(xt("%30" + hex40.mid(1))), hex40 },
        { magnet(xt(hex40) + "#fragment"), hex40 },
        { magnet("dn=only+a+name&tr=udp://t.example"), std::nullopt },
        // An invalid xt is ignored when another one is valid; a later valid one replaces an earlier one.
        { magnet(xt("short") + "&" + xt(hex40)), hex40 },
        { magnet(xt(hex40) + "&xt=urn:sha1:abc&" + xt("zz")), hex40 },
        { magnet(xt(hex40) + "&" + xt(base32)), base32 },
        { magnet("xt=urn:btmh:1220abcd&" + xt(hex40)), hex40 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<MagnetLink> link = MagnetLink::parse(c.text);
        // A failed parse becomes an empty optional, so one comparison covers both the refused and
        // the accepted links.
        EXPECT_EQ(link ? std::optional(link->infoHash) : std::nullopt, c.infoHash);
        if (link) {
            // Surrounding whitespace goes, but the letter case of the original text stays, unlike
            // that of the hash.
            EXPECT_EQ(link->rawURI, text::trimmed(c.text));
        }
    }
}

TEST(MagnetLink, DisplayNames)
{
    struct Case
    {
        QString query;
        std::optional<QString> displayName;
    };
    // The last usable name wins: an empty or undecodable one neither counts nor clears an earlier
    // one. "C%2B%2B+Primer" becomes "C++ Primer", as its single bare plus turns into a blank. A
    // name consisting of one blank is kept, not trimmed away.
    const Case cases[] = {
        { "dn=My+Movie", "My Movie" },
        // "+" is a blank before percent-decoding, so an encoded plus stays a plus.
        { "dn=C%2B%2B", "C++" },
        { "dn=C%2B%2B+Primer", "C++ Primer" },
        { "dn=caf%C3%A9%20noir", QStringLiteral("caf\u00e9 noir") },
        { "dn=a%26b%3Dc", "a&b=c" },
        { "dn=", std::nullopt },
        { "dn", std::nullopt },
        { "dn=first&dn=second", "second" },
        { "dn=first&dn=", "first" },
        { "DN=Upper", "Upper" },
        // Not UTF-8 once decoded: not taken.
        { "dn=%FF%FE", std::nullopt },
        { "dn=ok&dn=%FF", "ok" },
        { "dn=+", " " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const std::optional<MagnetLink> link = MagnetLink::parse(magnet(xt(hex40) + "&" + c.query));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->displayName, c.displayName);
    }
}

TEST(MagnetLink, TrackersAndWebSeeds)
{
    struct Case
    {
        QString query;
        QStringList trackers;
        QStringList webSeeds;
    };
    // Empty trackers are dropped, repeated ones kept. Web seeds must be valid http or https
    // addresses; other schemes and broken ones, such as an unclosed IPv6 bracket, are skipped
    // without failing the link or losing the valid seed that follows. The scheme HTTPS comes out
    // in lower case.
    const Case cases[] = {
        { "tr=a&tr=a&tr=", { "a", "a" }, {} },
        // A tracker keeps its "+": only display names treat it as a blank.
        { "tr=http://t.example/a+b", { "http://t.example/a+b" }, {} },
        { "TR=udp%3A%2F%2Ft.example", { "udp://t.example" }, {} },
        { "ws=ftp://a.example/x&ws=udp://a.example/x&ws=file:///etc/passwd&ws=HTTPS://b.example/x", {},
            { "https://b.example/x" } },
        { "ws=http://[::1&ws=&ws=not%20a%20url&ws=http://a.example/", {}, { "http://a.example/" } },
        { "ws=http://a.example/&ws=http://a.example/", {}, { "http://a.example/", "http://a.example/" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const std::optional<MagnetLink> link = MagnetLink::parse(magnet(xt(hex40) + "&" + c.query));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->trackers, c.trackers);
        EXPECT_EQ(texts(link->webSeeds), c.webSeeds);
    }
}

} // namespace
