/*
 * Checks when a subtitle cue counts as active, what makes two tracks equal, and the texts of the
 * subtitle sources. The track test makes its variants from one base track, each by a single edit,
 * and then puts them all in a QSet to exercise equality and hashing together.
 */
#include "model/SubtitleTrackInfo.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

using namespace quilldara;

TEST(SubtitleCue, ActiveFromStartToEndInclusive)
{
    const SubtitleCue cue{1, 10.5, 12.25, QStringLiteral("Hello\nthere")};
    struct Case {
        double time;
        bool active;
    };
    // nextafter gives the closest double outside each bound, so even a tiny tolerance would fail.
    // NAN compares false with both bounds and must leave the cue inactive.
    const Case cases[] = {
        {10.5, true},
        {12.25, true},
        {11.0, true},
        {std::nextafter(10.5, 0.0), false},
        {std::nextafter(12.25, 100.0), false},
        {0.0, false},
        {NAN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(cue.isActive(c.time), c.active);
    }
    // A zero-length cue still shows at its one instant.
    EXPECT_TRUE((SubtitleCue{2, 3.0, 3.0, QStringLiteral("x")}).isActive(3.0));
}

TEST(SubtitleTrackInfo, EqualityAndHashCoverTheWholeCueList)
{
    const SubtitleTrackInfo track{QStringLiteral("embedded-4"), QStringLiteral("ja"), QStringLiteral("Signs (JA)"),
                                  SubtitleSourceKind::embedded,
                                  {SubtitleCue{1, 0.0, 1.0, QStringLiteral("one")},
                                   SubtitleCue{2, 1.5, 2.0, QStringLiteral("two")}}};
    SubtitleTrackInfo copy = track;
    EXPECT_EQ(copy, track);
    // Equal tracks must hash alike or a QSet would keep both. Unequal tracks may collide, so no
    // test demands different hashes.
    EXPECT_EQ(qHash(copy), qHash(track));

    SubtitleTrackInfo otherText = track;
    otherText.cues[1].text = QStringLiteral("Two");
    EXPECT_FALSE(otherText == track);

    SubtitleTrackInfo otherEnd = track;
    otherEnd.cues[0].endTime = 1.25;
    EXPECT_FALSE(otherEnd == track);

    SubtitleTrackInfo fewerCues = track;
    fewerCues.cues.removeLast();
    EXPECT_FALSE(fewerCues == track);

    SubtitleTrackInfo otherSource = track;
    otherSource.source = SubtitleSourceKind::localFile;
    EXPECT_FALSE(otherSource == track);

    const QSet<SubtitleTrackInfo> set{track, copy, otherText, otherEnd, fewerCues, otherSource};
    // Six tracks go in and copy folds into track, which leaves five. An equality that skipped the
    // cue list would also fold otherText, otherEnd and fewerCues.
    EXPECT_EQ(set.size(), 5);
}

TEST(SubtitleSourceKind, TextsMatchExactly)
{
    const QList<SubtitleSourceKind> cases = SubtitleSourceKind::allCases();
    const QStringList texts{"Embedded", "Remote Subtitle", "Local File"};
    ASSERT_EQ(cases.size(), texts.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases.at(i).rawValue(), texts.at(i));
        // An empty optional is unequal to any case, so a failed lookup fails here without a
        // separate check.
        EXPECT_EQ(SubtitleSourceKind::fromRawValue(texts.at(i)), cases.at(i));
    }
    EXPECT_FALSE(SubtitleSourceKind::fromRawValue(QStringLiteral("remote subtitle")));
    EXPECT_FALSE(SubtitleSourceKind::fromRawValue(QStringLiteral("sidecarRemote")));
}
