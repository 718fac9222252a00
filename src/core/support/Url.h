#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The one rule for when a text is a URL, and the one serialised form of a URL.
namespace quilldara::url {

// A text parses as a URL when it is non-empty and, after the characters a URL cannot hold are
// percent-encoded (blanks, controls, non-ASCII, stray '%'), it is a valid URL in strict mode.
std::optional<QUrl> parse(const QString &text);

// Percent-encodes what a URL cannot hold and leaves everything else as written.
QString encodeInvalidCharacters(const QString &text);

// The stored, compared and keyed form.
inline QString serialized(const QUrl &url) { return url.toString(QUrl::FullyEncoded); }
inline bool equal(const QUrl &a, const QUrl &b) { return serialized(a) == serialized(b); }

bool isHttp(const QUrl &url); // http or https
// A URL taken from outside input (catalogue answers, feeds): parses, is http or https and names a host.
// Anything else (file:, javascript:, relative references) counts as not parsing.
std::optional<QUrl> parseHttp(const QString &text);

// The last path component, percent-decoded: "/a/b/" gives "b", "/" gives "/", no path gives "".
QString lastPathComponent(const QUrl &url);
// The text after the last dot of the last path component (empty for none or a leading dot).
QString pathExtension(const QUrl &url);
// The URL with its last path component removed ("/a/b.mkv" gives "/a/").
QUrl deletingLastPathComponent(const QUrl &url);

// `text` with every URL in it ("scheme://…" up to a blank or quote) written without user-info, query and
// fragment: signed links carry tokens there, so log lines and messages use this form.
QString scrubbedUrls(const QString &text);

} // namespace quilldara::url
