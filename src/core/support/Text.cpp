/*
 * Trims, counts, cuts, splits and percent-encodes QString text, takes file paths apart and sets up
 * the collator for file-browser order. Character counting and cutting share one walker,
 * forEachCharacterEnd, which hands each cluster end to a callback, so both agree on what one
 * character is. The encoder filters UTF-8 bytes through a per-set table, and the decoder gathers
 * bytes before it reads them as UTF-8. The extension functions build on lastPathComponent and so
 * inherit its handling of trailing slashes.
 */
#include "support/Text.h"

#include <QStringDecoder>

#include <unicode/ubrk.h>

#include <memory>

namespace quilldara::text {

QString trimmed(const QString &text)
{
    return text.trimmed();
}

QString trimmedSpacesAndTabs(const QString &text)
{
    const auto isSpaceOrTab = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    // The begin bound stops this loop on text that is all blanks: " \t" leaves begin and end at 2
    // and gives an empty result.
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

namespace {

// Extended grapheme clusters through ICU (Qt 6.4's own finder splits flag pairs after emoji).
// Calls `boundary` with each cluster end until it returns false.
template<typename Visit>
void forEachCharacterEnd(const QString &text, Visit boundary)
{
    if (text.isEmpty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads the UTF-16 buffer of `text` in place, so `text` must stay alive and
    // unchanged during the walk. Its offsets count code units and can be used directly as QString
    // positions.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(text.utf16()),
                  static_cast<int32_t>(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status) || !it) {
        // No break iterator: fall back to code points.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size())
                ++i;
            if (!boundary(i + 1))
                return;
        }
        return;
    }
    // The first boundary is the start of the text, not a cluster end, so its result is dropped.
    ubrk_first(it.get());
    for (int32_t end = ubrk_next(it.get()); end != UBRK_DONE; end = ubrk_next(it.get())) {
        if (!boundary(static_cast<qsizetype>(end)))
            return;
    }
}

} // namespace

qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    forEachCharacterEnd(text, [&](qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString prefixCharacters(const QString &text, qsizetype count)
{
    // Without this return a count of 0 would still keep one character, because the callback stops
    // only after it has seen a cluster.
    if (count <= 0)
        return QString();
    qsizetype seen = 0;
    // Stays at the full length when the text has fewer than `count` characters. For "abc" and 2
    // the ends are 1 and 2, and the second sets position to 2, giving "ab".
    qsizetype position = text.size();
    forEachCharacterEnd(text, [&](qsizetype end) {
        if (++seen < count)
            return true;
        position = end;
        return false;
    });
    return text.left(position);
}

QStringList splitOnNonAlphanumerics(const QString &text)
{
    QStringList pieces;
    QString current;
    // Whole code points are classified, since half a surrogate pair is not a letter. Marks stay
    // with their letter, so a decomposed accent does not split a word. "S01E02 - Pilot" gives
    // "S01E02" and "Pilot".
    for (const char32_t codePoint : text.toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint)) {
            current += QString::fromUcs4(&codePoint, 1);
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    // The last piece has no separator after it to flush it.
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

namespace {

bool isAsciiAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool allowed(char c, EncodingSet set)
{
    if (isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~')
        return true;
    const char *extra = "";
    switch (set) {
    case EncodingSet::urlQueryAllowed:
    case EncodingSet::urlFragmentAllowed:
        extra = "!$&'()*+,/:;=?@";
        break;
    case EncodingSet::urlPathAllowed:
        extra = "!$&'()*+,/:=@";
        break;
    case EncodingSet::urlHostAllowed:
        extra = "!$&'()*+,:;=[]";
        break;
    // Nothing is added, so "&", "=" and "+" inside a value are encoded.
    case EncodingSet::queryValue:
        break;
    }
    for (const char *p = extra; *p; ++p) {
        if (*p == c)
            return true;
    }
    return false;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

// '%' is in no set, so text that is already encoded is encoded again: "%20" becomes "%2520".
QString percentEncode(const QString &text, EncodingSet set)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char byte : utf8) {
        if (allowed(byte, set)) {
            out += QLatin1Char(byte);
        } else {
            // A plain char may be negative, and shifting it would index before the table. 0xC3
            // gives indexes 12 and 3, written as "%C3".
            const auto b = static_cast<unsigned char>(byte);
            out += u'%';
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

QString encodedQuery(const QList<std::pair<QString, QString>> &items)
{
    QStringList pairs;
    for (const auto &[name, value] : items)
        pairs.append(percentEncode(name, EncodingSet::queryValue) + u'=' + percentEncode(value, EncodingSet::queryValue));
    return pairs.join(u'&');
}

std::optional<QString> percentDecode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%') {
            // Both digits must exist: "%4" has size 2, so i + 2 is already past the end.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text.at(i + 1).unicode());
            const int low = hexValue(text.at(i + 2).unicode());
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.append(QString(c).toUtf8());
        }
    }
    // The conversion runs when the result is assigned to a QString, so hasError must be asked
    // after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString lastPathComponent(const QString &path)
{
    if (path.isEmpty())
        return QString();
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return QStringLiteral("/");
    // With no slash this is -1 and the name starts at 0. For "/a/b/" end is 4 and slash is 2, so
    // one character is taken from position 3.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString pathExtension(const QString &path)
{
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // -1 means no dot and 0 a leading dot; neither starts an extension.
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

QString deletingPathExtension(const QString &path)
{
    const QString extension = pathExtension(path);
    if (extension.isEmpty())
        return path;
    // Trailing slashes are dropped together with the extension: "/a/b.mkv/" has end 8, and 8 - 3 -
    // 1 leaves "/a/b".
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    return path.left(end - extension.size() - 1);
}

LocalizedStandardOrder::LocalizedStandardOrder()
{
    // Qt's C locale compares code units only; a file browser under C still sorts numbers by value.
    if (QLocale().language() == QLocale::C)
        m_collator.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // "Episode 2" sorts before "Episode 10". Names differing only in case compare as equal, and
    // sortLocalizedStandard then keeps their given order.
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

} // namespace quilldara::text
