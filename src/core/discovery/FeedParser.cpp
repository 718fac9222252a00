#include "discovery/FeedParser.h"

#include "support/Json.h"
#include "support/Text.h"
#include "support/Url.h"

#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>

namespace quilldara::RSSFeedParser {

namespace {

constexpr qsizetype synopsisCharacters = 220;

// One parse: the state between the start and the end of an item or entry.
class FeedReader
{
public:
    explicit FeedReader(QString sourceName)
        : m_sourceName(std::move(sourceName))
        , m_markup(QStringLiteral("<[^>]+>"))
    {
    }

    QList<MediaItem> takeItems() { return std::move(m_items); }

    void didStartElement(const QString &name, const QXmlStreamAttributes &attributes)
    {
        // The latest element anywhere decides where text goes, also after that element has ended.
        m_currentElement = name;
        if (name == u"item" || name == u"entry") {
            m_insideItem = true;
            m_currentTitle.clear();
            m_currentDescription.clear();
            m_currentLink.clear();
            m_currentEnclosureURL.clear();
            m_currentEnclosureType.clear();
            m_currentThumbnailURL.clear();
            return;
        }
        if (!m_insideItem)
            return;

        if (name == u"enclosure" || name == u"media:content" || name == u"content") {
            const QString url = attributes.value(QStringLiteral("url")).toString();
            if (!url.isEmpty()) {
                m_currentEnclosureURL = url;
                m_currentEnclosureType = attributes.value(QStringLiteral("type")).toString();
            }
        } else if (name == u"link") {
            const QString href = attributes.value(QStringLiteral("href")).toString();
            if (href.isEmpty())
                return;
            if (attributes.value(QStringLiteral("rel")).toString().toLower() == u"enclosure") {
                m_currentEnclosureURL = href;
                m_currentEnclosureType = attributes.value(QStringLiteral("type")).toString();
            } else if (m_currentLink.isEmpty()) {
                m_currentLink = href;
            }
        } else if (name == u"media:thumbnail" || name == u"thumbnail") {
            const QString url = attributes.value(QStringLiteral("url")).toString();
            if (!url.isEmpty())
                m_currentThumbnailURL = url;
        }
    }

    // Character data, CDATA sections included: feeds often wrap titles and descriptions in CDATA.
    void foundCharacters(QStringView text)
    {
        if (!m_insideItem)
            return;
        if (m_currentElement == u"title")
            m_currentTitle += text;
        else if (m_currentElement == u"description" || m_currentElement == u"summary")
            m_currentDescription += text;
        else if (m_currentElement == u"link")
            m_currentLink += text;
    }

    void didEndElement(const QString &name)
    {
        if (name != u"item" && name != u"entry")
            return;
        m_insideItem = false;
        if (std::optional<MediaItem> item = finishedItem())
            m_items.append(std::move(*item));
    }

private:
    std::optional<MediaItem> finishedItem() const
    {
        // An enclosure wins even when it turns out unusable; the link is then not tried.
        const QString location = text::trimmed(m_currentEnclosureURL.isEmpty() ? m_currentLink : m_currentEnclosureURL);
        const std::optional<QUrl> url = url::parse(location);
        if (!url)
            return std::nullopt;
        const QString scheme = url->scheme().toLower();
        if (scheme != u"http" && scheme != u"https" && scheme != u"magnet")
            return std::nullopt;
        const QString title = text::trimmed(m_currentTitle);
        if (title.isEmpty())
            return std::nullopt;

        QString description = m_currentDescription;
        description.remove(m_markup);
        const MediaFormat format = MediaFormat::detect(location, m_currentEnclosureType);
        const bool isAnimation = title.toLower().contains(u"anim") || title.toLower().contains(u"cartoon")
            || m_sourceName.toLower().contains(u"anim");
        const bool isTorrent = format == MediaFormat::torrent || format == MediaFormat::magnet;
        return MediaItem({
            .id = json::uuidText(QUuid::createUuid()),
            .title = title,
            .subtitle = m_sourceName + QStringLiteral(" · ") + format.displayBadge(),
            .synopsis = text::prefixCharacters(text::trimmed(description), synopsisCharacters),
            .primaryURL = *url,
            .fallbackURLs = {},
            .torrentURL = isTorrent ? url : std::nullopt,
            .subtitleURLs = {},
            // Artwork is fetched later: only a web address is kept.
            .artworkURL = url::parseHttp(m_currentThumbnailURL),
            .officialWatchURLs = {},
            .format = format,
            .playbackMode = MediaPlaybackMode::directStream,
            .category = isAnimation ? MediaCategory::animation : MediaCategory::cinema,
            .sourceName = m_sourceName,
            .genres = {},
            .relevanceScore = 1.0,
            .isAnimation = isAnimation,
        });
    }

    QList<MediaItem> m_items;
    QString m_sourceName;
    QRegularExpression m_markup;
    bool m_insideItem = false;
    QString m_currentElement;
    QString m_currentTitle;
    QString m_currentDescription;
    QString m_currentLink;
    QString m_currentEnclosureURL;
    QString m_currentEnclosureType;
    QString m_currentThumbnailURL;
};

// References that may name a document's own entity: every "&" except character references and the
// five predefined entities. Counting bytes over-counts in UTF-16 documents, which only errs on the safe side.
qsizetype possibleEntityReferences(const QByteArray &data)
{
    static const QByteArrayView predefined[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };
    qsizetype count = 0;
    for (qsizetype at = data.indexOf('&'); at >= 0; at = data.indexOf('&', at + 1)) {
        const QByteArrayView rest = QByteArrayView(data).sliced(at + 1);
        if (rest.startsWith('#'))
            continue;
        bool isPredefined = false;
        for (const QByteArrayView name : predefined)
            isPredefined = isPredefined || rest.startsWith(name);
        if (!isPredefined)
            ++count;
    }
    return count;
}

} // namespace

QList<MediaItem> parse(const QByteArray &data, const QString &sourceName)
{
    if (data.isEmpty())
        return {};

    FeedReader reader(sourceName);
    // No namespace processing: names arrive with their prefix as written. Qt never loads external entities.
    QXmlStreamReader xml(data);
    xml.setNamespaceProcessing(false);
    xml.setEntityExpansionLimit(static_cast<int>(entityExpansionLimit));
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            reader.didStartElement(xml.qualifiedName().toString().toLower(), xml.attributes());
            break;
        case QXmlStreamReader::EndElement:
            reader.didEndElement(xml.qualifiedName().toString().toLower());
            break;
        case QXmlStreamReader::Characters:
            reader.foundCharacters(xml.text());
            break;
        case QXmlStreamReader::DTD:
            // Qt expands a run of references into one text before we see it, so the limit per entity alone
            // does not bound the whole. The document type comes before any item: stopping here keeps nothing.
            if (!xml.entityDeclarations().isEmpty()
                && possibleEntityReferences(data) * entityExpansionLimit > expandedTextBudget)
                return {};
            break;
        default:
            // Unresolved (external) entity references, comments and processing instructions are skipped.
            break;
        }
    }
    // A well-formedness error ends the document: what was completed before it stands.
    return reader.takeItems();
}

} // namespace quilldara::RSSFeedParser
