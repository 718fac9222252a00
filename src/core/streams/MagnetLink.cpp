/*
 * Turns magnet text into a MagnetLink and compares two such links. parse() first rejects text
 * without the magnet prefix or that is no URL, then cuts the query into items whose values stay
 * percent-encoded, because a display name needs a step before decoding that the other keys must
 * not get. An unusable item is skipped, and only a missing valid info-hash makes the whole parse
 * give nothing.
 */
#include "streams/MagnetLink.h"

#include "support/Text.h"
#include "support/Url.h"

#include <algorithm>

namespace quilldara {

namespace {

bool isValidInfoHash(const QString &candidate)
{
    const auto allOf = [&](auto accepts) { return std::all_of(candidate.begin(), candidate.end(), accepts); };
    if (candidate.size() == 40) {
        return allOf([](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        });
    }
    // 32 characters of 5 bits carry the same 160 bits as 40 hexadecimal digits of 4; base 32 has
    // no 0, 1, 8 or 9.
    if (candidate.size() == 32) {
        return allOf([](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'2' && u <= u'7');
        });
    }
    return false;
}

struct QueryItem
{
    QString name;
    // As written in the link (percent-encoded).
    QString encodedValue;
};

// The query's items split at "&" and the first "="; items without a value are left out.
QList<QueryItem> queryItems(const QString &encodedURI)
{
    const qsizetype question = encodedURI.indexOf(u'?');
    // A fragment ends the query: in "magnet:?xt=a#b" the marks stand at 7 and 12, so the 4
    // characters from 8 on, "xt=a", are kept.
    qsizetype end = encodedURI.indexOf(u'#', question);
    if (end < 0)
        end = encodedURI.size();
    QList<QueryItem> items;
    const QString query = encodedURI.mid(question + 1, end - question - 1);
    for (const QString &item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0)
            continue;
        // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its item. A
        // name that cannot be decoded drops the item.
        const std::optional<QString> name = text::percentDecode(item.left(equals));
        if (name)
            items.append({ *name, item.mid(equals + 1) });
    }
    return items;
}

} // namespace

std::optional<MagnetLink> MagnetLink::parse(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (!trimmed.toLower().startsWith(u"magnet:?"))
        return std::nullopt;
    // Serves only as a validity check; the items below are cut from the text itself.
    if (!url::parse(trimmed))
        return std::nullopt;

    MagnetLink link;
    link.rawURI = trimmed;
    for (const QueryItem &item : queryItems(url::encodeInvalidCharacters(trimmed))) {
        const QString name = item.name.toLower();
        if (name == u"dn") {
            // "+" is a blank in a display name; an encoded "%2B" stays a plus sign.
            QString encoded = item.encodedValue;
            // Must come before decoding: "a+b%2Bc" gives "a b+c", while the other order would turn
            // both plus signs into blanks.
            encoded.replace(u'+', u' ');
            const std::optional<QString> value = text::percentDecode(encoded);
            if (value && !value->isEmpty())
                link.displayName = *value;
            continue;
        }
        const std::optional<QString> value = text::percentDecode(item.encodedValue);
        if (!value || value->isEmpty())
            continue;
        if (name == u"xt") {
            static const QString prefix = QStringLiteral("urn:btih:");
            if (!value->startsWith(prefix, Qt::CaseInsensitive))
                continue;
            const QString candidate = value->mid(prefix.size());
            // The last valid hash wins; an invalid one leaves an earlier hash in place.
            if (isValidInfoHash(candidate))
                link.infoHash = candidate.toLower();
        } else if (name == u"tr") {
            link.trackers.append(*value);
        } else if (name == u"ws") {
            const std::optional<QUrl> seed = url::parse(*value);
            if (seed && url::isHttp(*seed))
                link.webSeeds.append(*seed);
        }
    }
    if (link.infoHash.isEmpty())
        return std::nullopt;
    return link;
}

bool MagnetLink::operator==(const MagnetLink &other) const
{
    // The raw text counts too, so the same torrent written differently is unequal. Web seeds are
    // compared pairwise in order, and differing counts are unequal.
    return rawURI == other.rawURI && infoHash == other.infoHash && displayName == other.displayName
        && trackers == other.trackers
        && std::equal(webSeeds.begin(), webSeeds.end(), other.webSeeds.begin(), other.webSeeds.end(), url::equal);
}

} // namespace quilldara
