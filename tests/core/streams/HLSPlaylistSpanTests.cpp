/*
 * Feeds small playlists to HLSPlaylistSpan::read and compares the summed segment durations and the
 * end flag with a table of expected values.
 */
#include "streams/HLSPlaylistSpan.h"

#include <gtest/gtest.h>

using namespace quilldara;

TEST(HLSPlaylistSpan, SumsListedSegmentsAndSeesTheEnd)
{
    struct Case {
        const char *name;
        const char *playlist;
        double seconds;
        bool complete;
    };
    // 4.004 + 2.5 gives 6.504, so the target duration of 4 stays out of the sum. A NaN let into it
    // would fail the comparison.
    const Case cases[] = {
        {"empty", "", 0, false},
        {"growing", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.004000,\nseg_0000.ts\n#EXTINF:2.5,\nseg_0001.ts\n",
         6.504, false},
        {"finished", "#EXTM3U\n#EXTINF:4,\nseg_0000.ts\n#EXTINF:1.25,\nseg_0001.ts\n#EXT-X-ENDLIST\n", 5.25, true},
        {"windows line ends and a title", "#EXTM3U\r\n#EXTINF:3.5,Intro\r\nseg_0000.ts\r\n#EXT-X-ENDLIST\r\n", 3.5,
         true},
        {"no comma", "#EXTINF:2\nseg_0000.ts\n", 2, false},
        {"bad durations count as nothing",
         "#EXTINF:abc,\na.ts\n#EXTINF:-3,\nb.ts\n#EXTINF:nan,\nc.ts\n#EXTINF:inf,\nd.ts\n#EXTINF:1,\ne.ts\n", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HLSPlaylistSpan span = HLSPlaylistSpan::read(QString::fromUtf8(c.playlist));
        // Decimal durations are inexact as doubles, hence a tolerance.
        EXPECT_NEAR(span.seconds, c.seconds, 1e-9);
        EXPECT_EQ(span.isComplete, c.complete);
    }
}
