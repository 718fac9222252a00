#pragma once

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

// Text rules shared by every subsystem.
namespace quilldara::text {

// Leading and trailing white space and line breaks removed (Unicode white space).
QString trimmed(const QString &text);
// Leading and trailing spaces and tabs removed; line breaks and other white space stay.
QString trimmedSpacesAndTabs(const QString &text);

// User-perceived characters (grapheme clusters), never code units or bytes.
qsizetype characterCount(const QString &text);
QString prefixCharacters(const QString &text, qsizetype count);

// Pieces between runs of characters that are neither letters, marks nor digits; no empty pieces.
QStringList splitOnNonAlphanumerics(const QString &text);

// Percent-encoding: every character outside the set is written as %XX of its UTF-8 bytes.
enum class EncodingSet {
    urlQueryAllowed,    // what a query may hold as written (keeps & = + / ?)
    urlPathAllowed,     // what a path may hold (keeps /)
    urlFragmentAllowed,
    urlHostAllowed,
    queryValue,         // one query-component value: only A-Z a-z 0-9 - . _ ~ stay
};
QString percentEncode(const QString &text, EncodingSet set);
// "name=value&..." in order, every name and value encoded as a query value, so that nothing in them
// ("&", "=", "+", "#") can be read as query syntax.
QString encodedQuery(const QList<std::pair<QString, QString>> &items);
// nullopt when a '%' is not followed by two hex digits or the bytes are not UTF-8.
std::optional<QString> percentDecode(const QString &text);

// File-path forms: "/a/b.mkv" -> "b.mkv"; "/a/b/" -> "b"; "/" -> "/"; "" -> "".
QString lastPathComponent(const QString &path);
// "b.mkv" -> "mkv"; "b" -> ""; ".hidden" -> ""; "b." -> "".
QString pathExtension(const QString &path);
// "/a/b.tar.gz" -> "/a/b.tar"; leaves a path without extension as it is.
QString deletingPathExtension(const QString &path);

// The order a file browser shows: numbers inside names by value, letter case ignored.
class LocalizedStandardOrder
{
public:
    LocalizedStandardOrder();
    int compare(const QString &a, const QString &b) const { return m_collator.compare(a, b); }
    bool less(const QString &a, const QString &b) const { return compare(a, b) < 0; }

private:
    QCollator m_collator;
};

// Stable sort of `list` ascending by key(element) in the file-browser order.
template<typename T, typename Key>
void sortLocalizedStandard(QList<T> &list, Key key)
{
    const LocalizedStandardOrder order;
    std::stable_sort(list.begin(), list.end(),
                     [&](const T &a, const T &b) { return order.less(key(a), key(b)); });
}

} // namespace quilldara::text
