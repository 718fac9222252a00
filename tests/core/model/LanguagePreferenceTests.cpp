/*
 * Checks the language preference record, from how it canonicalises language codes to how it picks
 * a language from the system. Construction is expected to normalise both codes, while decoding
 * from JSON keeps them exactly as stored, and separate tests fix each path. Tables of input and
 * expected result drive the larger tests. The last test starts a copy of its own executable for
 * each locale, and an environment variable tells that copy to print its answer instead of starting
 * more copies.
 */
#include "model/LanguagePreference.h"
#include "support/Errors.h"
#include "support/Json.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

using namespace quilldara;

namespace {

QJsonObject object(const char *json)
{
    return json::parseObject(QByteArray(json));
}

} // namespace

TEST(LanguagePreference, NormalizeLanguageCode)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // The short aliases "sc" and "tc" count only as the whole text: "tc" gives "zh-hant", while
    // "tc-x" gives just its first part, "tc". For Chinese the later subtags decide, so TW and HK
    // lead to zh-hant, CN and SG to zh-hans, and a subtag without a rule, as in "zh-MO", leaves
    // plain "zh". Blank input falls back to "en", but separators alone are not blank: "__" comes
    // back as "--", whereas "-en-" loses its empty parts and gives "en".
    const Case cases[] = {
        {"en-US", "en"},
        {"EN_gb", "en"},
        {" Japanese ", "ja"},
        {"jpn", "ja"},
        {"kr", "ko"},
        {"pt-BR", "pt"},
        {"zh_TW", "zh-hant"},
        {"zh-HK", "zh-hant"},
        {"zh-Hant-TW", "zh-hant"},
        {"zh-Hans-CN", "zh-hans"},
        {"ZH-CN", "zh-hans"},
        {"zh-SG", "zh-hans"},
        {"chi", "zh-hans"},
        {"chinese", "zh-hans"},
        {"CHT", "zh-hant"},
        {"chs", "zh-hans"},
        {"sc", "zh-hans"},
        {"tc", "zh-hant"},
        {"sc-x", "sc"},
        {"tc-x", "tc"},
        {"zh", "zh"},
        {"zh-MO", "zh"},
        {"zh-Latn", "zh"},
        {"eng-GB", "en"},
        {"fre", "fr"},
        {"ger", "de"},
        {"RUS", "ru"},
        {"arabic", "ar"},
        {"und", "und"},
        {"", "en"},
        {"   ", "en"},
        {"\t\n", "en"},
        {"-", "-"},
        {"__", "--"},
        {"-en-", "en"},
        {"Klingon", "klingon"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(LanguagePreference::normalizeLanguageCode(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(LanguagePreference, InitializerNormalisesBothCodesAndKeepsFlags)
{
    // Neighbouring arguments share a type, so each pair gets two different values; a swap of the
    // codes or of the flags would then show up.
    const LanguagePreference preference(QStringLiteral("English"), QStringLiteral("JPN"), false, true);
    EXPECT_EQ(preference.homeLanguageCode, QStringLiteral("en"));
    EXPECT_EQ(preference.fallbackLanguageCode, QStringLiteral("ja"));
    EXPECT_FALSE(preference.autoSelectSubtitles);
    EXPECT_TRUE(preference.preferOriginalAudioWithHomeSubtitles);
}

TEST(LanguagePreference, JsonRoundTripWithExactlyTheFourKeys)
{
    const LanguagePreference preference(QStringLiteral("zh-Hant-TW"), QStringLiteral("en"), true, false);
    const QJsonObject stored = preference.toJson();
    // Comparing whole objects also catches an extra key. The stored code is "zh-hant" rather than
    // "zh-Hant-TW" because the constructor normalised it before toJson() ran.
    EXPECT_EQ(stored, object(R"({"homeLanguageCode": "zh-hant", "fallbackLanguageCode": "en",
                                 "autoSelectSubtitles": true, "preferOriginalAudioWithHomeSubtitles": false})"));
    EXPECT_EQ(LanguagePreference::fromJson(stored), preference);
}

TEST(LanguagePreference, DecodingKeepsCodesAsStored)
{
    // The constructor would turn these codes into "en" and "pt", but here they must survive
    // untouched, even the spaces and the underscore. The unknown "somethingNewer" key must not
    // stop the decoding.
    const LanguagePreference decoded = LanguagePreference::fromJson(object(
        R"({"homeLanguageCode": "English", "fallbackLanguageCode": " pt_BR ", "autoSelectSubtitles": false,
            "preferOriginalAudioWithHomeSubtitles": true, "somethingNewer": 1})"));
    EXPECT_EQ(decoded.homeLanguageCode, QStringLiteral("English"));
    EXPECT_EQ(decoded.fallbackLanguageCode, QStringLiteral(" pt_BR "));
    EXPECT_FALSE(decoded.autoSelectSubtitles);
    EXPECT_TRUE(decoded.preferOriginalAudioWithHomeSubtitles);
}

TEST(LanguagePreference, DecodingNeedsAllFourKeysOfTheirTypes)
{
    // The first four rows each lack one key, and the others each give one key a wrong type.
    // Nothing is coerced: the text "true" and the number 1 are both refused as booleans, and null
    // counts as no string.
    const char *bad[] = {
        R"({"homeLanguageCode": "en", "fallbackLanguageCode": "en", "autoSelectSubtitles": true})",
        R"({"fallbackLanguageCode": "en", "autoSelectSubtitles": true, "preferOriginalAudioWithHomeSubtitles": true})",
        R"({"homeLanguageCode": "en", "autoSelectSubtitles": true, "preferOriginalAudioWithHomeSubtitles": true})",
        R"({"homeLanguageCode": "en", "fallbackLanguageCode": "en", "preferOriginalAudioWithHomeSubtitles": true})",
        R"({"homeLanguageCode": null, "fallbackLanguageCode": "en", "autoSelectSubtitles": true,
            "preferOriginalAudioWithHomeSubtitles": true})",
        R"({"homeLanguageCode": 1, "fallbackLanguageCode": "en", "autoSelectSubtitles": true,
            "preferOriginalAudioWithHomeSubtitles": true})",
        R"({"homeLanguageCode": "en", "fallbackLanguageCode": "en", "autoSelectSubtitles": "true",
            "preferOriginalAudioWithHomeSubtitles": true})",
        R"({"homeLanguageCode": "en", "fallbackLanguageCode": "en", "autoSelectSubtitles": true,
            "preferOriginalAudioWithHomeSubtitles": 1})",
    };
    for (const char *json : bad) {
        SCOPED_TRACE(json);
        EXPECT_THROW(LanguagePreference::fromJson(object(json)), DecodingError);
    }
    EXPECT_THROW(LanguagePreference::fromJson(QJsonValue(QStringLiteral("en"))), DecodingError);
    EXPECT_THROW(LanguagePreference::fromJson(QJsonValue()), DecodingError);
}

TEST(LanguagePreference, EqualityAndHashCoverAllFourFields)
{
    // The equal partner is spelled "eng" and "jpn", so equality and hash are shown to work on the
    // normalised codes. Each later comparison differs from the base in one argument only, which
    // makes an ignored field visible.
    const LanguagePreference base(QStringLiteral("en"), QStringLiteral("ja"), true, true);
    EXPECT_EQ(base, LanguagePreference(QStringLiteral("eng"), QStringLiteral("jpn"), true, true));
    EXPECT_EQ(qHash(base), qHash(LanguagePreference(QStringLiteral("eng"), QStringLiteral("jpn"), true, true)));
    EXPECT_FALSE(base == LanguagePreference(QStringLiteral("fr"), QStringLiteral("ja"), true, true));
    EXPECT_FALSE(base == LanguagePreference(QStringLiteral("en"), QStringLiteral("fr"), true, true));
    EXPECT_FALSE(base == LanguagePreference(QStringLiteral("en"), QStringLiteral("ja"), false, true));
    EXPECT_FALSE(base == LanguagePreference(QStringLiteral("en"), QStringLiteral("ja"), true, false));
}

TEST(LanguagePreference, CommonLanguagesInPickerOrder)
{
    const QList<CommonLanguage> expected{
        {"en", "English"},         {"zh-hans", "Chinese (Simplified)"}, {"zh-hant", "Chinese (Traditional)"},
        {"ja", "Japanese"},        {"ko", "Korean"},                    {"es", "Spanish"},
        {"fr", "French"},          {"de", "German"},                    {"pt", "Portuguese"},
        {"it", "Italian"},
    };
    EXPECT_EQ(LanguagePreference::commonLanguages(), expected);
    // Every picker code is already canonical, so a picked code compares equal to normalised track codes.
    for (const CommonLanguage &language : LanguagePreference::commonLanguages())
        EXPECT_EQ(LanguagePreference::normalizeLanguageCode(language.code), language.code);
}

TEST(LanguagePreference, DetectSystemHomeLanguageFromPreferredList)
{
    struct Case {
        QStringList preferred;
        const char *expected;
    };
    // Only the first entry counts: {"C", "de"} gives "en" and does not move on to "de". An empty
    // list and an empty first entry also end at "en".
    const Case cases[] = {
        {{"zh-Hant-TW", "en-US"}, "zh-hant"},
        {{}, "en"},
        {{"C"}, "en"},
        {{"POSIX"}, "en"},
        {{"C", "de"}, "en"},
        {{"pt-BR", "pt-Latn-BR", "pt"}, "pt"},
        {{"de", "fr"}, "de"},
        {{""}, "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preferred.join(',').toStdString());
        EXPECT_EQ(LanguagePreference::detectSystemHomeLanguage(c.preferred), QString::fromUtf8(c.expected));
    }
}

// The no-argument form reads the process's own locale, so it runs in a child copy of this executable started
// with a chosen locale; there the test only prints what it detects.
TEST(LanguagePreference, DetectSystemHomeLanguageFromProcessLocale)
{
    static const QString printVariable = QStringLiteral("QUILLDARA_PRINT_SYSTEM_HOME_LANGUAGE");
    // This branch must return before the process loop, because a child that reached the loop would
    // start children of its own without end. Only the variable's presence matters, not its value.
    if (qEnvironmentVariableIsSet(printVariable.toUtf8().constData())) {
        std::cout << "detected=" << LanguagePreference::detectSystemHomeLanguage().toStdString() << std::endl;
        return;
    }

    struct Case {
        QList<QPair<QString, QString>> environment;
        const char *expected;
    };
    const Case cases[] = {
        {{{"LANG", "C"}, {"LC_ALL", "C"}}, "en"},
        {{{"LANG", "POSIX"}}, "en"},
        {{{"LC_ALL", "pt_BR.UTF-8"}}, "pt"},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh-hant"},
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The host's own settings are cleared first, since LC_ALL outranks LANG: with a leftover
        // LC_ALL of de_DE, the row that sets only LANG to zh_TW would test German instead.
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            environment.remove(QString::fromLatin1(name));
        for (const auto &[name, value] : c.environment)
            environment.insert(name, value);
        environment.insert(printVariable, QStringLiteral("1"));
        SCOPED_TRACE(environment.toStringList().filter(QRegularExpression("^(LANG|LC_)")).join(' ').toStdString());

        QProcess child;
        child.setProcessEnvironment(environment);
        // Standard error passes straight through to the parent's, which leaves standard output
        // alone to be read and searched.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The filter repeats this test's suite and name and must change with them; otherwise the
        // child would not run this test and would print no answer.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LanguagePreference.DetectSystemHomeLanguageFromProcessLocale")});
        // This also fails when the child could not be started or is still running after 60,000 ms,
        // and it ends the test before a half-finished result is read.
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // Multiline mode lets the anchors match at each line, since the answer sits among the
        // lines GoogleTest writes to the same output. For LC_ALL set to pt_BR.UTF-8 the captured
        // part must be "pt".
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^detected=(.*)$"),
                                                                 QRegularExpression::MultilineOption)
                                                  .match(output);
        ASSERT_TRUE(match.hasMatch()) << output.toStdString();
        EXPECT_EQ(match.captured(1), QString::fromUtf8(c.expected));
    }
}
