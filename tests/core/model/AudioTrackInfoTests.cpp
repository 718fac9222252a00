/*
 * Checks the texts derived from an audio track, then its equality, hash and source names. The
 * three text tests run tables of inputs and expected strings through a loop, and the traces
 * identify the failing row. Their rows also pin down which rule wins when several could apply, so
 * a change in the order of the checks in the tested code shows up here.
 */
#include "model/AudioTrackInfo.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace quilldara;

namespace {

// The id, name, codec, source and default flag are fixed; MenuLabel overwrites the name and codec
// afterwards.
AudioTrackInfo track(const QString &languageCode, int streamIndex, int channels, const QString &channelLayout)
{
    return AudioTrackInfo{QStringLiteral("native-audio-0"), streamIndex, languageCode, QStringLiteral("Track"),
                          std::nullopt, channels, channelLayout, AudioTrackSourceKind::avFoundation, false};
}

} // namespace

TEST(AudioTrackInfo, ShortBadge)
{
    struct Case {
        const char *language;
        int streamIndex;
        int channels;
        const char *layout;
        const char *expected;
    };
    // The language is trimmed, and its first non-empty part between hyphens is upper-cased: pt-br
    // gives PT and -ja- gives JA, while hyphens alone stay as they are. An empty language or und,
    // in either case, counts as unknown. Then a track with more than two channels shows its
    // layout, even an empty one, and the others show A with streamIndex + 1, so index 4 gives A5.
    const Case cases[] = {
        {"en", 0, 2, "Stereo", "EN"},
        {" en ", 0, 2, "Stereo", "EN"},
        {"pt-br", 0, 2, "Stereo", "PT"},
        {"ZH-HANT", 0, 2, "Stereo", "ZH"},
        {"-ja-", 0, 2, "Stereo", "JA"},
        {"-", 0, 2, "Stereo", "-"},
        {"--", 0, 2, "Stereo", "--"},
        {"und", 1, 2, "Stereo", "A2"},
        {" UND ", 0, 1, "Mono", "A1"},
        {"", 0, 2, "Stereo", "A1"},
        {"\n", 4, 0, "", "A5"},
        {"und", 0, 8, "7.1", "7.1"},
        {"", 0, 6, "5.1", "5.1"},
        {"", 0, 3, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(track(c.language, c.streamIndex, c.channels, c.layout).shortBadge(), QString::fromUtf8(c.expected));
    }
}

TEST(AudioTrackInfo, MenuLabel)
{
    struct Case {
        const char *name;
        std::optional<QString> codec;
        const char *layout;
        const char *expected;
    };
    // The layout is left out when it is empty or the name already contains it, ignoring case. The
    // codec is upper-cased, and an absent or empty one adds nothing. The name keeps its place even
    // when empty, hence the leading separator before AAC.
    const Case cases[] = {
        {"English", QStringLiteral("eac3"), "5.1", "English · 5.1 · EAC3"},
        {"English 5.1", QStringLiteral("eac3"), "5.1", "English 5.1 · EAC3"},
        {"English", std::nullopt, "", "English"},
        {"english STEREO", std::nullopt, "Stereo", "english STEREO"},
        {"English", QString(), "Stereo", "English · Stereo"},
        {"", QStringLiteral("aac"), "", " · AAC"},
        {"", std::nullopt, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AudioTrackInfo t = track(QStringLiteral("en"), 0, 2, QString::fromUtf8(c.layout));
        t.displayName = QString::fromUtf8(c.name);
        t.codec = c.codec;
        EXPECT_EQ(t.menuLabel(), QString::fromUtf8(c.expected));
    }
}

TEST(AudioTrackInfo, FormatChannelLayout)
{
    struct Case {
        std::optional<QString> layout;
        int channels;
        const char *expected;
    };
    // A recognised layout text beats the channel count: 5.1(side) with 2 channels is 5.1. A text
    // naming both 7.1 and 5.1 gives 7.1. 2.0 has to be the whole text, so 2.0(x) falls through to
    // the count. There 1, 2, 6 and 8 have names, 3 gives 3ch, and zero or less gives Stereo.
    const Case cases[] = {
        {QStringLiteral("5.1(side)"), 2, "5.1"},
        {QStringLiteral("7.1(wide)"), 2, "7.1"},
        {QStringLiteral("7.1 and 5.1"), 0, "7.1"},
        {QStringLiteral("quad"), 2, "4.0"},
        {QStringLiteral("4.0"), 2, "4.0"},
        {QStringLiteral("2.1"), 2, "2.1"},
        {QStringLiteral("STEREO"), 1, "Stereo"},
        {QStringLiteral("  Stereo\n"), 1, "Stereo"},
        {QStringLiteral("2.0"), 1, "Stereo"},
        {QStringLiteral("2.0(x)"), 1, "Mono"},
        {QStringLiteral("1.0"), 2, "Mono"},
        {QStringLiteral("mono(x)"), 2, "Mono"},
        {QStringLiteral("downmix"), 2, "Stereo"},
        {QStringLiteral("hexagonal"), 6, "5.1"},
        {QStringLiteral("octagonal"), 8, "7.1"},
        {QStringLiteral("   "), 1, "Mono"},
        {QString(), 3, "3ch"},
        {std::nullopt, 3, "3ch"},
        {std::nullopt, 1, "Mono"},
        {std::nullopt, 2, "Stereo"},
        {std::nullopt, 6, "5.1"},
        {std::nullopt, 8, "7.1"},
        {std::nullopt, 24, "24ch"},
        {std::nullopt, 0, "Stereo"},
        {std::nullopt, -1, "Stereo"},
    };
    for (const Case &c : cases) {
        // An absent layout is traced as (none) to tell it from an empty one, although both fall
        // back to the count.
        SCOPED_TRACE(c.layout ? c.layout->toStdString() : std::string("(none)"));
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(AudioTrackInfo::formatChannelLayout(c.layout, c.channels), QString::fromUtf8(c.expected));
    }
}

TEST(AudioTrackInfo, EqualityAndHashCoverEveryField)
{
    const AudioTrackInfo base{QStringLiteral("bridge-audio-1-3"), 1, QStringLiteral("ja"), QStringLiteral("Japanese"),
                              QStringLiteral("aac"), 2, QStringLiteral("Stereo"), AudioTrackSourceKind::embeddedBridge,
                              true};
    // Each variant differs from base in one field. Codec appears twice, because an absent codec
    // and an empty one must also differ from each other.
    QList<AudioTrackInfo> variants;
    for (int field = 0; field < 10; ++field) {
        AudioTrackInfo t = base;
        switch (field) {
        case 0: t.id = QStringLiteral("bridge-audio-1-4"); break;
        case 1: t.streamIndex = 2; break;
        case 2: t.languageCode = QStringLiteral("en"); break;
        case 3: t.displayName = QStringLiteral("Japanese 2"); break;
        case 4: t.codec = std::nullopt; break;
        case 5: t.codec = QString(); break;
        case 6: t.channels = 6; break;
        case 7: t.channelLayout = QStringLiteral("5.1"); break;
        case 8: t.source = AudioTrackSourceKind::avFoundation; break;
        case 9: t.isDefault = false; break;
        }
        EXPECT_FALSE(t == base) << "field " << field;
        variants.append(t);
    }
    AudioTrackInfo copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(qHash(copy), qHash(base));

    QSet<AudioTrackInfo> set{base, copy};
    for (const AudioTrackInfo &t : variants)
        set.insert(t);
    // base and copy collapse into one element and the ten variants add one each. A smaller size
    // would mean that two variants compare equal.
    EXPECT_EQ(set.size(), 11);
}

TEST(AudioTrackSourceKind, Texts)
{
    EXPECT_EQ(AudioTrackSourceKind(AudioTrackSourceKind::avFoundation).rawValue(), QStringLiteral("Native"));
    EXPECT_EQ(AudioTrackSourceKind(AudioTrackSourceKind::embeddedBridge).rawValue(), QStringLiteral("Embedded"));
    EXPECT_EQ(AudioTrackSourceKind::fromRawValue(QStringLiteral("Embedded")), AudioTrackSourceKind::embeddedBridge);
    // The lookup is case-sensitive.
    EXPECT_FALSE(AudioTrackSourceKind::fromRawValue(QStringLiteral("embedded")));
}
