#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace quilldara {

// One entry of the settings screen's language pickers.
struct CommonLanguage
{
    QString code;
    QString label;

    bool operator==(const CommonLanguage &) const = default;
};

// The user's language settings, and the one language-code normaliser every comparison of codes goes through.
class LanguagePreference
{
public:
    // Stores the two codes normalised and the flags as given.
    LanguagePreference(const QString &homeLanguageCode, const QString &fallbackLanguageCode, bool autoSelectSubtitles,
                       bool preferOriginalAudioWithHomeSubtitles);

    QString homeLanguageCode; // subtitles and audio in the user's language
    QString fallbackLanguageCode; // subtitles when none exist in the home language
    bool autoSelectSubtitles;
    bool preferOriginalAudioWithHomeSubtitles; // keep the original audio, show home-language subtitles

    // The stored form: exactly the four field names as keys.
    QJsonObject toJson() const;
    // All four keys required, codes taken as stored (not normalised); throws DecodingError.
    static LanguagePreference fromJson(const QJsonValue &value);

    // A canonical code, never empty: "zh-hans", "zh-hant", an alias's code, or the lower-cased first subtag.
    static QString normalizeLanguageCode(const QString &code);

    // The canonical code of the first of the user's preferred system languages; "en" when there is none
    // (an empty list, or the "C"/"POSIX" locale).
    static QString detectSystemHomeLanguage();
    static QString detectSystemHomeLanguage(const QStringList &preferredLanguages);

    // The pickers' list, in display order.
    static const QList<CommonLanguage> &commonLanguages();

    bool operator==(const LanguagePreference &) const = default;

private:
    struct AsStored
    {
    };
    LanguagePreference(AsStored, QString homeLanguageCode, QString fallbackLanguageCode, bool autoSelectSubtitles,
                       bool preferOriginalAudioWithHomeSubtitles);
};

size_t qHash(const LanguagePreference &preference, size_t seed = 0);

} // namespace quilldara
