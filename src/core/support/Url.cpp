/*
 * Turns text into QUrl values, takes URL paths apart and strips private parts from URLs inside
 * longer text. parse first encodes the characters a URL cannot hold and then lets QUrl judge the
 * result strictly; parseHttp narrows that to web addresses with a host. The path functions hand
 * the decoded path to the text helpers, except the one that builds a new URL, which stays in
 * encoded form. scrubbedUrls works on the raw text with a pattern and never goes through parse.
 */
#include "support/Url.h"

#include "support/Text.h"

#include <QRegularExpression>

namespace quilldara::url {

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ASCII characters that may stand anywhere in a URL: unreserved, reserved and '%'.
bool isUrlCharacter(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    // '%' gives false here; encodeInvalidCharacters deals with it and with '#' before it asks.
    switch (c) {
    case u'-': case u'.': case u'_': case u'~':
    case u':': case u'/': case u'?': case u'#': case u'[': case u']': case u'@':
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
        return true;
    default:
        return false;
    }
}

// Encodes each byte it is given, plain ASCII included, so the caller must pass only what has to be
// escaped.
void appendEncoded(QString &out, const QString &piece)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : piece.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        out += u'%';
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 0xF]);
    }
}

} // namespace

// Running it on its own output changes nothing, because the escapes it writes are recognised as
// escapes: "a b%zz" gives "a%20b%25zz" both times.
QString encodeInvalidCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool seenFragment = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == u'%') {
            // A '%' in the last two positions cannot start an escape, so "100%" becomes "100%25".
            const bool escape = i + 2 < text.size() && isHexDigit(text.at(i + 1).unicode())
                && isHexDigit(text.at(i + 2).unicode());
            if (escape)
                out += c;
            else
                out += QStringLiteral("%25");
        } else if (u == u'#') {
            // Only the first '#' starts the fragment.
            out += seenFragment ? QStringLiteral("%23") : QStringLiteral("#");
            seenFragment = true;
        } else if (u < 0x80 && isUrlCharacter(u)) {
            out += c;
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Both halves are converted together, because UTF-8 has no form for half a pair. The
            // extra step keeps the second half from being encoded again.
            appendEncoded(out, text.mid(i, 2));
            ++i;
        } else {
            appendEncoded(out, QString(c));
        }
    }
    return out;
}

// A relative reference such as "/watch/9" passes here; parseHttp is what refuses it.
std::optional<QUrl> parse(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(encodeInvalidCharacters(text), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

std::optional<QUrl> parseHttp(const QString &text)
{
    std::optional<QUrl> parsed = parse(text);
    if (!parsed || !isHttp(*parsed) || parsed->host().isEmpty())
        return std::nullopt;
    return parsed;
}

QString lastPathComponent(const QUrl &url)
{
    return text::lastPathComponent(url.path(QUrl::FullyDecoded));
}

QString pathExtension(const QUrl &url)
{
    return text::pathExtension(lastPathComponent(url));
}

QUrl deletingLastPathComponent(const QUrl &url)
{
    // The encoded path keeps an escaped slash (%2F) inside a name from being taken as a separator.
    QString path = url.path(QUrl::FullyEncoded);
    // The size check keeps the root slash, so "/" stays "/", while "/a/b/" is cut to "/a/b" and
    // then to "/a/".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    path = slash < 0 ? QString() : path.left(slash + 1);
    QUrl out = url;
    out.setPath(path, QUrl::TolerantMode);
    return out.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QString scrubbedUrls(const QString &text)
{
    static const QRegularExpression urlPattern(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+)"));
    QString out;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &match : urlPattern.globalMatch(text)) {
        QString url = match.captured();
        const qsizetype authorityStart = url.indexOf(QStringLiteral("://")) + 3;
        qsizetype end = url.size();
        // Whichever of the two marks comes first ends the kept part.
        for (const QChar mark : { u'?', u'#' }) {
            const qsizetype at = url.indexOf(mark, authorityStart);
            if (at >= 0 && at < end)
                end = at;
        }
        // Cutting comes before the search for '@', so one inside the query cannot be mistaken for
        // the end of user-info.
        url.truncate(end);
        qsizetype authorityEnd = url.indexOf(u'/', authorityStart);
        if (authorityEnd < 0)
            authorityEnd = url.size();
        // The last '@' before the path counts, so a password holding '@' goes completely, while an
        // '@' in the path stays. After the scheme, u:p@h/a?t=1 becomes h/a.
        const qsizetype at = url.lastIndexOf(u'@', authorityEnd - 1);
        if (at >= authorityStart)
            url.remove(authorityStart, at + 1 - authorityStart);
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        out += url;
        // Counts in the original text, not in the shortened URL, so the next copy starts just
        // after this match.
        copied = match.capturedEnd();
    }
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace quilldara::url
