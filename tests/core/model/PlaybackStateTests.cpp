/*
 * Holds small playback value types to their exact texts, sizes and equality rules. Text-valued
 * enumerations go through one template that checks allCases, rawValue and fromRawValue against a
 * literal list, so the list fixes both wording and order. SubtitleSizePreset has a number as its
 * raw value and gets tests of its own, while the telemetry and feedback records are checked for
 * equality alone.
 */
#include "model/MemoryTelemetry.h"
#include "model/NetworkQuality.h"
#include "model/PlayerHUDFeedback.h"
#include "model/SubtitleAppearanceStyle.h"
#include "model/SubtitleSizePreset.h"
#include "model/VideoAspectMode.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

// Every case's text in allCases order, and each text turning back into its own case.
template<typename Enumeration>
void expectTexts(const QStringList &texts)
{
    const QList<Enumeration> cases = Enumeration::allCases();
    // The loop indexes both lists with one counter, so their sizes must match first. A failed
    // ASSERT leaves only this helper; the calling test goes on to its next enumeration.
    ASSERT_EQ(cases.size(), texts.size());
    QSet<Enumeration> distinct;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(texts.at(i).toStdString());
        EXPECT_EQ(cases.at(i).rawValue(), texts.at(i));
        const std::optional<Enumeration> back = Enumeration::fromRawValue(texts.at(i));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, cases.at(i));
        distinct.insert(cases.at(i));
    }
    // A smaller set would mean that two cases compare equal. Filling it also requires each
    // enumeration to have a working qHash.
    EXPECT_EQ(distinct.size(), cases.size());
}

} // namespace

TEST(PlaybackStateEnumerations, TextsInMenuOrderAndBack)
{
    expectTexts<NetworkQuality>({"Online", "Constrained", "Offline"});
    expectTexts<MemoryPressureLevel>({"Nominal", "Trimming Cache", "Emergency Purge"});
    expectTexts<VideoAspectMode>({"Fit", "Cinema Fill", "Stretch"});
    expectTexts<SubtitleAppearanceStyle>({"Glass Pill", "Cinema Shadow", "High Contrast"});
    // id() is the displayed text and not the enumerator's name: fill gives "Cinema Fill".
    EXPECT_EQ(VideoAspectMode(VideoAspectMode::fill).id(), QStringLiteral("Cinema Fill"));
    EXPECT_EQ(SubtitleAppearanceStyle(SubtitleAppearanceStyle::highContrast).id(), QStringLiteral("High Contrast"));
}

TEST(PlaybackStateEnumerations, TextsMatchExactlyOrNotAtAll)
{
    // The misses cover letter case, a blank before or after, a doubled inner blank and the empty
    // text, so lookup may neither trim nor fold.
    const char *misses[] = {"fit", "FIT", " Fit", "Fit ", "Cinema  Fill", "cinema fill", ""};
    for (const char *text : misses) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(VideoAspectMode::fromRawValue(QString::fromUtf8(text)));
    }
    EXPECT_FALSE(NetworkQuality::fromRawValue(QStringLiteral("online")));
    // The calm level's text is "Nominal", so "Normal" must find nothing although the enumerator is
    // called normal.
    EXPECT_FALSE(MemoryPressureLevel::fromRawValue(QStringLiteral("Normal")));
    EXPECT_FALSE(SubtitleAppearanceStyle::fromRawValue(QStringLiteral("glassPill")));
}

TEST(SubtitleSizePreset, PointSizesLabelsAndOrder)
{
    const QList<SubtitleSizePreset> cases = SubtitleSizePreset::allCases();
    const QList<double> sizes{15, 19, 24, 30};
    const QStringList labels{"Small", "Medium", "Large", "Cinema XL"};
    ASSERT_EQ(cases.size(), 4);
    EXPECT_EQ(cases.first(), SubtitleSizePreset::small);
    EXPECT_EQ(cases.last(), SubtitleSizePreset::cinemaXL);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases.at(i).rawValue(), sizes.at(i));
        EXPECT_EQ(cases.at(i).id(), sizes.at(i));
        EXPECT_EQ(cases.at(i).label(), labels.at(i));
    }
}

TEST(SubtitleSizePreset, FromPointSizeByExactEquality)
{
    struct Case {
        double points;
        std::optional<SubtitleSizePreset::Value> expected;
    };
    // The lookup allows no tolerance and does not snap to the nearest preset: 24.0000001 is not
    // large and 18 is not medium. The four sizes are whole numbers, which a double holds exactly,
    // so equality is reliable for them.
    const Case cases[] = {
        {15, SubtitleSizePreset::small}, {19, SubtitleSizePreset::medium}, {24, SubtitleSizePreset::large},
        {30, SubtitleSizePreset::cinemaXL}, {24.0000001, std::nullopt},   {18, std::nullopt},
        {19.5, std::nullopt},           {0, std::nullopt},                 {-24, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.points);
        const std::optional<SubtitleSizePreset> preset = SubtitleSizePreset::fromRawValue(c.points);
        // Once both sides agree on having a value, a preset below implies an expected one, so
        // dereferencing both is valid.
        ASSERT_EQ(preset.has_value(), c.expected.has_value());
        if (preset) {
            EXPECT_EQ(*preset, *c.expected);
        }
    }
}

TEST(PlaybackStateRecords, EqualWhenEveryFieldIs)
{
    // The fractions used here are halves, which a double stores exactly, so 2048.0 against 2048.5
    // is a real difference and not a rounding effect.
    const MemoryTelemetry telemetry{512.5, 100.0, 2048.0, MemoryPressureLevel::warning};
    EXPECT_EQ(telemetry, (MemoryTelemetry{512.5, 100.0, 2048.0, MemoryPressureLevel::warning}));
    EXPECT_FALSE(telemetry == (MemoryTelemetry{512.5, 100.0, 2048.0, MemoryPressureLevel::critical}));
    EXPECT_FALSE(telemetry == (MemoryTelemetry{512.5, 100.0, 2048.5, MemoryPressureLevel::warning}));

    const PlayerHUDFeedback feedback{QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Volume 50%")};
    EXPECT_EQ(feedback, (PlayerHUDFeedback{QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Volume 50%")}));
    EXPECT_FALSE(feedback == (PlayerHUDFeedback{QStringLiteral("speaker.fill"), QStringLiteral("Volume 50%")}));
}
