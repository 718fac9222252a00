/*
 * Runs url::scrubbedUrls over free text and checks that links keep only scheme, host, port and
 * path.
 */
#include "support/Url.h"

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

TEST(UrlScrubTests, urlsLoseUserInfoQueryAndFragment)
{
    struct Case
    {
        const char *text;
        const char *expected;
    };
    // The full stop after "x=1" counts as part of the query and goes with it. An @ after the first
    // path slash is kept.
    const Case cases[] = {
        { "Failed to open https://alice:pw@cdn.example/v/a.mp4?token=abc&x=1.",
            "Failed to open https://cdn.example/v/a.mp4" },
        { "http://h:8080/p#frag and 'http://u@h/q?sig=1'", "http://h:8080/p and 'http://h/q'" },
        { "http://h/a@b/c?k", "http://h/a@b/c" },
        { "https://tok@h?x=1", "https://h" },
        { "no link here: user@host?x", "no link here: user@host?x" },
        { "", "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(url::scrubbedUrls(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

} // namespace
