/*
 * Turns subtitle text into a sorted list of cues and keeps nothing between calls. Text that looks
 * like ASS goes to the line-based event reader first; when that finds no cue, or the text is of
 * another kind, it is cut at blank lines and each block is read as SubRip or WebVTT. Both routes
 * share the timestamp reader and the markup remover, drop what they cannot use instead of
 * reporting it, and number accepted cues from 1 in text order before sorting.
 */
#include "streams/SubtitleService.h"

#include "support/Text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quilldara::SubtitleService {

namespace {

// Lines without their empty members, each trimmed afterwards (so a line of spaces stays, empty).
QStringList trimmedLines(const QString &text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = text::trimmedSpacesAndTabs(line);
    return lines;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A whole decimal floating-point number: optional sign, digits with an optional fraction, optional exponent.
// Infinity, NaN and hexadecimal forms are not numbers here.
std::optional<double> parseDecimal(const QString &text)
{
    qsizetype at = 0;
    const qsizetype size = text.size();
    if (at < size && (text.at(at) == u'+' || text.at(at) == u'-'))
        ++at;
    // Digits on both sides of the point count together, so ".5" and "5." pass this check while "."
    // and "+" do not.
    qsizetype digits = 0;
    while (at < size && isAsciiDigit(text.at(at))) {
        ++at;
        ++digits;
    }
    if (at < size && text.at(at) == u'.') {
        ++at;
        while (at < size && isAsciiDigit(text.at(at))) {
            ++at;
            ++digits;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (at < size && (text.at(at) == u'e' || text.at(at) == u'E')) {
        ++at;
        if (at < size && (text.at(at) == u'+' || text.at(at) == u'-'))
            ++at;
        qsizetype exponentDigits = 0;
        while (at < size && isAsciiDigit(text.at(at))) {
            ++at;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (at != size)
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // An exponent past the range of a double gives no usable time.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "[hh:]mm:ss[.,fff]" and the first word only, so cue settings after a time are ignored.
std::optional<double> parseTimestamp(const QString &text)
{
    const QString word = text::trimmed(text).section(u' ', 0, 0, QString::SectionSkipEmpty);
    QString decimal = word;
    decimal.replace(u',', u'.');
    const QStringList pieces = decimal.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3)
        return std::nullopt;
    double values[3] = {};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<double> value = parseDecimal(pieces.at(i));
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    const double time = pieces.size() == 2 ? values[0] * 60.0 + values[1]
                                           : values[0] * 3600.0 + values[1] * 60.0 + values[2];
    // Finite pieces can still overflow when multiplied: the first piece of "1e308:00" is readable,
    // yet 1e308 * 60 is infinite.
    if (!std::isfinite(time))
        return std::nullopt;
    return time;
}

// Removes every `open`, one or more characters other than `close`, and `close`. A plain scan rather than a
// regular expression, so a long text full of unclosed brackets costs linear time.
QString removeDelimited(const QString &text, QChar open, QChar close)
{
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype opening = text.indexOf(open, at);
        if (opening < 0)
            break;
        const qsizetype closing = text.indexOf(close, opening + 1);
        // With no `close` left, no later `open` can match either, so the rest is copied as it is.
        // Trying the next `open` would search the same tail again.
        if (closing < 0)
            break;
        if (closing == opening + 1) {
            // An empty pair stays; a tag may still begin right after the opening character.
            result += QStringView(text).mid(at, opening + 1 - at);
            // The `open` is copied and the scan resumes at the `close`: "<><i>x" copies "<", then
            // ">", drops "<i>" and ends as "<>x".
            at = opening + 1;
            continue;
        }
        result += QStringView(text).mid(at, opening - at);
        at = closing + 1;
    }
    result += QStringView(text).mid(at);
    return result;
}

// HTML-like and WebVTT tags first, then ASS override blocks.
QString stripMarkupTags(const QString &text)
{
    return removeDelimited(removeDelimited(text, u'<', u'>'), u'{', u'}');
}

// Stable, so cues with equal start times keep their text order. The comparison needs times that
// are not NaN; parseTimestamp returns finite ones.
void sortByStartTime(QList<SubtitleCue> &cues)
{
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue &a, const SubtitleCue &b) { return a.startTime < b.startTime; });
}

bool beginsWith(const QString &line, QLatin1StringView keyword)
{
    return line.startsWith(keyword, Qt::CaseInsensitive);
}

// Fields of a dialogue line: commas separate only up to the text field, which keeps every further comma.
QStringList dialogueFields(const QString &remainder, qsizetype textIndex)
{
    QStringList fields;
    QString current;
    for (const QChar c : remainder) {
        // Once `textIndex` fields are stored, the next one is the text and commas no longer split:
        // with index 2, "a,b,c,d" gives "a", "b" and "c,d".
        if (c == u',' && fields.size() < textIndex) {
            fields.append(text::trimmedSpacesAndTabs(current));
            current.clear();
        } else {
            current += c;
        }
    }
    fields.append(current);
    return fields;
}

// Reads dialogue lines inside the events section. The column positions start at the defaults below
// and move when a format line names them, so a format line affects the dialogue lines after it,
// not those before.
QList<SubtitleCue> parseASS(const QString &content)
{
    QList<SubtitleCue> cues;
    bool inEvents = false;
    qsizetype startIndex = 1;
    qsizetype endIndex = 2;
    qsizetype textIndex = 9;
    int nextId = 1;

    for (const QString &line : trimmedLines(content)) {
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            inEvents = line.compare(QLatin1StringView("[Events]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inEvents)
            continue;

        if (beginsWith(line, QLatin1StringView("format:"))) {
            QStringList names = line.mid(7).split(u',', Qt::SkipEmptyParts);
            if (names.isEmpty())
                continue;
            for (QString &name : names)
                name = text::trimmed(name).toLower();
            if (const qsizetype at = names.indexOf(QStringLiteral("start")); at >= 0)
                startIndex = at;
            if (const qsizetype at = names.indexOf(QStringLiteral("end")); at >= 0)
                endIndex = at;
            if (const qsizetype at = names.indexOf(QStringLiteral("text")); at >= 0)
                textIndex = at;
            continue;
        }

        if (!beginsWith(line, QLatin1StringView("dialogue:")))
            continue;
        const QStringList fields = dialogueFields(text::trimmedSpacesAndTabs(line.mid(9)), textIndex);
        // Splitting stops at the text field, so a start or end column placed after it has no field
        // of its own and the line is skipped.
        if (fields.size() <= std::max({startIndex, endIndex, textIndex}))
            continue;
        const std::optional<double> start = parseTimestamp(fields.at(startIndex));
        const std::optional<double> end = parseTimestamp(fields.at(endIndex));
        if (!start || !end || !(*start < *end))
            continue;

        QString text = fields.at(textIndex);
        // Escapes are resolved before markup is removed and the ends are trimmed: "{\i1}Hi\NBob"
        // becomes "Hi" and "Bob" on two lines, and a line holding just an override block turns
        // empty and is skipped.
        text.replace(QLatin1StringView("\\N"), QLatin1StringView("\n"));
        text.replace(QLatin1StringView("\\n"), QLatin1StringView("\n"));
        text.replace(QLatin1StringView("\\h"), QLatin1StringView(" "));
        text = text::trimmed(stripMarkupTags(text));
        if (text.isEmpty())
            continue;
        // The number is given before the sort and goes up for accepted cues only, so ids follow
        // the text and not the clock.
        cues.append(SubtitleCue{nextId++, *start, *end, text});
    }
    sortByStartTime(cues);
    return cues;
}

// One SubRip or WebVTT block; nothing when the block is not a usable cue.
std::optional<SubtitleCue> readBlock(const QString &block, int id)
{
    const QStringList lines = trimmedLines(block);
    if (lines.isEmpty())
        return std::nullopt;
    const QString first = lines.first().toUpper();
    if (first.startsWith(QLatin1StringView("WEBVTT")) || first.startsWith(QLatin1StringView("NOTE")))
        return std::nullopt;

    const auto timing = std::find_if(lines.cbegin(), lines.cend(),
                                     [](const QString &line) { return line.contains(QLatin1StringView("-->")); });
    if (timing == lines.cend())
        return std::nullopt;
    const QStringList times = timing->split(QLatin1StringView("-->"));
    // The line contains the arrow, so the split has at least two pieces; a third would be ignored.
    const std::optional<double> start = parseTimestamp(times.at(0));
    const std::optional<double> end = parseTimestamp(times.at(1));
    if (!start || !end || !(*start < *end))
        return std::nullopt;

    const QStringList textLines(timing + 1, lines.cend());
    if (textLines.isEmpty())
        return std::nullopt;
    // Lines are joined before the markup is removed, so a tag that runs over a line end is still
    // found.
    const QString text = text::trimmed(stripMarkupTags(textLines.join(u'\n')));
    if (text.isEmpty())
        return std::nullopt;
    return SubtitleCue{id, *start, *end, text};
}

} // namespace

QList<SubtitleCue> parse(const QString &content)
{
    QString text = content;
    text.remove(QChar(0xFEFF));
    // Pairs go first: replacing the lone "\r" before them would turn one "\r\n" into two newlines,
    // which is the block separator below.
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    text.replace(u'\r', u'\n');

    if (text.contains(QLatin1StringView("[Events]")) && text.contains(QLatin1StringView("Dialogue:"))) {
        // An empty result falls through to the block reader, so SubRip text that merely quotes
        // both words is still read.
        QList<SubtitleCue> cues = parseASS(text);
        if (!cues.isEmpty())
            return cues;
    }

    QList<SubtitleCue> cues;
    int nextId = 1;
    // Three newlines in a row leave one at the front of the next block; readBlock drops such empty
    // lines.
    for (const QString &block : text.split(QLatin1StringView("\n\n"))) {
        if (std::optional<SubtitleCue> cue = readBlock(block, nextId)) {
            cues.append(std::move(*cue));
            ++nextId;
        }
    }
    sortByStartTime(cues);
    return cues;
}

} // namespace quilldara::SubtitleService
