/*
 * Maps audio track sources to their texts and back, and turns a track's fields into the short
 * texts for badges and menus. formatChannelLayout reduces a layout to a common name; shortBadge
 * and menuLabel use the channelLayout field as it stands and do not normalize it again.
 */
#include "model/AudioTrackInfo.h"

#include "support/Enumeration.h"

#include "support/Text.h"

#include <QHashFunctions>
#include <QStringList>

namespace quilldara {

QString AudioTrackSourceKind::rawValue() const
{
    switch (m_value) {
    case avFoundation: return QStringLiteral("Native");
    case embeddedBridge: return QStringLiteral("Embedded");
    }
    return QString();
}

// fromRawValue looks texts up among these cases, so a new source has to be added here as well as
// in rawValue.
QList<AudioTrackSourceKind> AudioTrackSourceKind::allCases()
{
    return {avFoundation, embeddedBridge};
}

std::optional<AudioTrackSourceKind> AudioTrackSourceKind::fromRawValue(const QString &text)
{
    return enumeration::withRawValue<AudioTrackSourceKind>(allCases(), text);
}

size_t qHash(AudioTrackSourceKind value, size_t seed)
{
    // The global qualifier is needed: an unqualified name would find the overloads of this
    // namespace, which hide Qt's integer one.
    return ::qHash(static_cast<int>(AudioTrackSourceKind::Value(value)), seed);
}

// Tries the language, then a track number, then the layout. "pt-BR" gives "PT"; "und" with 2
// channels and stream index 0 gives "A1"; "und" with 6 channels gives the layout text.
QString AudioTrackInfo::shortBadge() const
{
    const QString code = text::trimmed(languageCode).toLower();
    if (!code.isEmpty() && code != QLatin1String("und")) {
        // A code of hyphens only has no piece and is shown as it is.
        const QStringList pieces = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        return (pieces.isEmpty() ? code : pieces.first()).toUpper();
    }
    // A count of 0 also lands here. The index is widened before the addition, so the largest int
    // does not overflow.
    if (channels < 3)
        return QStringLiteral("A") + QString::number(qint64(streamIndex) + 1);
    return channelLayout;
}

QString AudioTrackInfo::menuLabel() const
{
    QStringList parts{displayName};
    // The layout is dropped when the name already contains it in any letter case. "English" with
    // "5.1" and codec "ac3" gives three parts, ending in "AC3".
    if (!channelLayout.isEmpty() && !displayName.contains(channelLayout, Qt::CaseInsensitive))
        parts.append(channelLayout);
    if (codec && !codec->isEmpty())
        parts.append(codec->toUpper());
    return parts.join(QStringLiteral(" \u00B7 "));
}

// The text takes precedence over the count, which decides only when the text is absent, blank or
// not recognized.
QString AudioTrackInfo::formatChannelLayout(const std::optional<QString> &rawLayout, int channels)
{
    if (rawLayout) {
        const QString layout = text::trimmed(rawLayout->toLower());
        if (!layout.isEmpty()) {
            // Most names match anywhere in the text, so "5.1(side)" gives "5.1", and the first
            // match in this order wins. "2.0" and "1.0" must be the whole text.
            const auto has = [&](const char *piece) { return layout.contains(QLatin1String(piece)); };
            if (has("7.1"))
                return QStringLiteral("7.1");
            if (has("5.1"))
                return QStringLiteral("5.1");
            if (has("quad") || has("4.0"))
                return QStringLiteral("4.0");
            if (has("2.1"))
                return QStringLiteral("2.1");
            if (has("stereo") || layout == QLatin1String("2.0"))
                return QStringLiteral("Stereo");
            if (has("mono") || layout == QLatin1String("1.0"))
                return QStringLiteral("Mono");
        }
    }
    switch (channels) {
    case 1: return QStringLiteral("Mono");
    case 2: return QStringLiteral("Stereo");
    case 6: return QStringLiteral("5.1");
    case 8: return QStringLiteral("7.1");
    }
    // Counts without a name of their own are spelled out, as 3 gives "3ch"; zero and negative
    // counts fall through to "Stereo".
    if (channels > 0)
        return QString::number(channels) + QStringLiteral("ch");
    return QStringLiteral("Stereo");
}

// Whether a codec is present is hashed separately, because a missing codec and an empty one
// compare unequal but would both add an empty string.
size_t qHash(const AudioTrackInfo &track, size_t seed)
{
    return qHashMulti(seed, track.id, track.streamIndex, track.languageCode, track.displayName,
                      track.codec.has_value(), track.codec.value_or(QString()), track.channels, track.channelLayout,
                      track.source, track.isDefault);
}

} // namespace quilldara
