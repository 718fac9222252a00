/*
 * Reduces the many spellings of a language code to one short form and holds the user's language
 * settings in that form. Settings made in code pass through the normaliser, while settings read
 * from JSON bypass it by way of a private tagged constructor and keep their stored text. Detection
 * of the system language takes the first preferred entry and sends it through the same normaliser.
 * The alias table and the pickers' list are function-local statics, built on first use and then
 * shared.
 */
#include "model/LanguagePreference.h"

#include "support/Json.h"
#include "support/Text.h"

#include <QHash>
#include <QHashFunctions>
#include <QLocale>

namespace quilldara {

namespace {

// The stored form's keys are the field names.
constexpr QLatin1String homeKey("homeLanguageCode");
constexpr QLatin1String fallbackKey("fallbackLanguageCode");
constexpr QLatin1String autoSelectKey("autoSelectSubtitles");
constexpr QLatin1String preferOriginalKey("preferOriginalAudioWithHomeSubtitles");

// Keys must be lower case and free of hyphens, because they are looked up with lower-cased text or
// with its first subtag. Values are final: a result is not looked up again.
const QHash<QString, QString> &aliases()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("eng"), QStringLiteral("en")},
        {QStringLiteral("english"), QStringLiteral("en")},
        {QStringLiteral("jpn"), QStringLiteral("ja")},
        {QStringLiteral("japanese"), QStringLiteral("ja")},
        {QStringLiteral("jp"), QStringLiteral("ja")},
        {QStringLiteral("kor"), QStringLiteral("ko")},
        {QStringLiteral("korean"), QStringLiteral("ko")},
        {QStringLiteral("kr"), QStringLiteral("ko")},
        {QStringLiteral("spa"), QStringLiteral("es")},
        {QStringLiteral("spanish"), QStringLiteral("es")},
        {QStringLiteral("fra"), QStringLiteral("fr")},
        {QStringLiteral("fre"), QStringLiteral("fr")},
        {QStringLiteral("french"), QStringLiteral("fr")},
        {QStringLiteral("deu"), QStringLiteral("de")},
        {QStringLiteral("ger"), QStringLiteral("de")},
        {QStringLiteral("german"), QStringLiteral("de")},
        {QStringLiteral("por"), QStringLiteral("pt")},
        {QStringLiteral("portuguese"), QStringLiteral("pt")},
        {QStringLiteral("ita"), QStringLiteral("it")},
        {QStringLiteral("italian"), QStringLiteral("it")},
        {QStringLiteral("rus"), QStringLiteral("ru")},
        {QStringLiteral("russian"), QStringLiteral("ru")},
        {QStringLiteral("ara"), QStringLiteral("ar")},
        {QStringLiteral("arabic"), QStringLiteral("ar")},
        {QStringLiteral("zho"), QStringLiteral("zh-hans")},
        {QStringLiteral("chi"), QStringLiteral("zh-hans")},
        {QStringLiteral("chinese"), QStringLiteral("zh-hans")},
    };
    return table;
}

// True at the first prefix that matches. The caller passes text that is already lower case, as the
// comparison is case-sensitive.
bool startsWithAny(const QString &code, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (code.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

} // namespace

// Delegates to the tagged constructor once both codes are normalised, so " EN_us " is held as "en"
// and an empty code also becomes "en".
LanguagePreference::LanguagePreference(const QString &homeLanguageCode, const QString &fallbackLanguageCode,
                                       bool autoSelectSubtitles, bool preferOriginalAudioWithHomeSubtitles)
    : LanguagePreference(AsStored(), normalizeLanguageCode(homeLanguageCode),
                         normalizeLanguageCode(fallbackLanguageCode), autoSelectSubtitles,
                         preferOriginalAudioWithHomeSubtitles)
{
}

// The AsStored tag only selects this overload, which takes the codes untouched. In each
// initialiser the name in parentheses is the parameter, not the member it shadows.
LanguagePreference::LanguagePreference(AsStored, QString homeLanguageCode, QString fallbackLanguageCode,
                                       bool autoSelectSubtitles, bool preferOriginalAudioWithHomeSubtitles)
    : homeLanguageCode(std::move(homeLanguageCode))
    , fallbackLanguageCode(std::move(fallbackLanguageCode))
    , autoSelectSubtitles(autoSelectSubtitles)
    , preferOriginalAudioWithHomeSubtitles(preferOriginalAudioWithHomeSubtitles)
{
}

// Writes the codes as they are held now. The members are public, so a code assigned after
// construction is written without being normalised.
QJsonObject LanguagePreference::toJson() const
{
    return QJsonObject{
        {homeKey, homeLanguageCode},
        {fallbackKey, fallbackLanguageCode},
        {autoSelectKey, autoSelectSubtitles},
        {preferOriginalKey, preferOriginalAudioWithHomeSubtitles},
    };
}

LanguagePreference LanguagePreference::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::toObject(value, QStringLiteral("LanguagePreference"));
    // Every member is read before the value exists, so a bad one leaves nothing half-built.
    QString home = json::requireString(object, homeKey);
    QString fallback = json::requireString(object, fallbackKey);
    const bool autoSelect = json::requireBool(object, autoSelectKey);
    const bool preferOriginal = json::requireBool(object, preferOriginalKey);
    // The tag keeps a stored "EN" as "EN", so reading and writing again gives back the same text.
    return LanguagePreference(AsStored(), std::move(home), std::move(fallback), autoSelect, preferOriginal);
}

// Tries the Chinese scripts first, then the alias table on the whole code, then the first subtag
// alone. The order matters: cutting "zh-hant-tw" down to its first subtag earlier would lose the
// script.
QString LanguagePreference::normalizeLanguageCode(const QString &code)
{
    // Brings separators and case into one form, so "zh_TW" becomes "zh-tw" and meets the prefix
    // tests below.
    const QString normalized = text::trimmed(code).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    if (normalized.isEmpty())
        return QStringLiteral("en");

    // Prefix tests on the whole code, so the script survives ("zh-hant-tw"); the short forms only match whole.
    if (startsWithAny(normalized, {"zh-hans", "zh-cn", "zh-sg"}) || normalized == QLatin1String("chs")
        || normalized == QLatin1String("sc"))
        return QStringLiteral("zh-hans");
    // Region codes stand for a script here: "zh-tw" and "zh-hk" both give "zh-hant", just as
    // "zh-cn" and "zh-sg" give "zh-hans" above.
    if (startsWithAny(normalized, {"zh-hant", "zh-tw", "zh-hk"}) || normalized == QLatin1String("cht")
        || normalized == QLatin1String("tc"))
        return QStringLiteral("zh-hant");

    // Settles names and three-letter codes given without a region, such as "japanese" or "jpn",
    // both of which give "ja".
    const QHash<QString, QString> &table = aliases();
    if (const auto it = table.constFind(normalized); it != table.constEnd())
        return *it;

    // Empty parts are skipped, so "-en" still yields "en". Text made only of hyphens leaves no
    // pieces and is kept whole, which keeps the result from being empty.
    const QStringList pieces = normalized.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const QString base = pieces.isEmpty() ? normalized : pieces.first();
    // The first subtag may itself be an alias: "eng-us" gives "eng" and then "en". One that is not
    // in the table is returned unchanged, so "sv-se" gives "sv".
    return table.value(base, base);
}

QString LanguagePreference::detectSystemHomeLanguage()
{
    return detectSystemHomeLanguage(QLocale::system().uiLanguages());
}

// Only the first entry counts; later ones are not tried, even when the first is "C" or blank.
// Taking the list as an argument lets the rule run without the system locale.
QString LanguagePreference::detectSystemHomeLanguage(const QStringList &preferredLanguages)
{
    if (preferredLanguages.isEmpty())
        return QStringLiteral("en");
    const QString first = text::trimmed(preferredLanguages.first());
    // The C/POSIX locale names no language.
    if (first.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0
        || first.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("en");
    return normalizeLanguageCode(first);
}

// Each code here is one that normalizeLanguageCode() returns unchanged, so a normalised setting
// can be matched to its entry by plain equality. Keep that true for new entries. Not every
// normalised code has one: "ru" does not.
const QList<CommonLanguage> &LanguagePreference::commonLanguages()
{
    static const QList<CommonLanguage> list{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("zh-hans"), QStringLiteral("Chinese (Simplified)")},
        {QStringLiteral("zh-hant"), QStringLiteral("Chinese (Traditional)")},
        {QStringLiteral("ja"), QStringLiteral("Japanese")},
        {QStringLiteral("ko"), QStringLiteral("Korean")},
        {QStringLiteral("es"), QStringLiteral("Spanish")},
        {QStringLiteral("fr"), QStringLiteral("French")},
        {QStringLiteral("de"), QStringLiteral("German")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese")},
        {QStringLiteral("it"), QStringLiteral("Italian")},
    };
    return list;
}

// Covers the same four members as operator==. Codes are hashed as held, so "EN" from storage and
// "en" count as different.
size_t qHash(const LanguagePreference &preference, size_t seed)
{
    return qHashMulti(seed, preference.homeLanguageCode, preference.fallbackLanguageCode,
                      preference.autoSelectSubtitles, preference.preferOriginalAudioWithHomeSubtitles);
}

} // namespace quilldara
