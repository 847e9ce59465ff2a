/*
 * Reads an RSS appcast with a streaming XML reader. parse walks the rss root and each channel and
 * hands every item to readItem, which collects the plain RSS children and the elements in
 * namespaceUri and drops items that fail validation. offered then picks from that list the highest
 * build newer than the running one, unless it was skipped.
 */
#include "shell/UpdateFeed.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace UpdateFeed {

namespace {

bool isDigest(const QString &text)
{
    // Exactly 64 lower-case hex digits; upper case or surrounding space fails, so readItem trims
    // first.
    static const QRegularExpression hex(u"^[0-9a-f]{64}$"_s);
    return hex.match(text).hasMatch();
}

// One <item>, read up to its end tag; nullopt when it names no usable build.
std::optional<UpdateFeedItem> readItem(QXmlStreamReader &xml)
{
    UpdateFeedItem item;
    bool buildValid = false;
    // readNextStartElement returns false at the item's end tag, so this loop consumes the whole
    // item.
    while (xml.readNextStartElement()) {
        const QStringView ns = xml.namespaceUri();
        const QStringView name = xml.name();
        if (ns.isEmpty() && name == u"title") {
            // Nested elements give their text instead of raising an error.
            item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (ns.isEmpty() && name == u"description") {
            item.description = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (ns.isEmpty() && name == u"enclosure") {
            const QXmlStreamAttributes attributes = xml.attributes();
            item.archive = QUrl(attributes.value(u"url"_s).toString().trimmed(), QUrl::StrictMode);
            bool ok = false;
            // A missing or non-numeric length becomes 0, which leaves the size unshown.
            const quint64 length = attributes.value(u"length"_s).toULongLong(&ok);
            item.length = ok ? length : 0;
            xml.skipCurrentElement();
        } else if (ns == namespaceUri && name == u"build") {
            bool ok = false;
            item.build = xml.readElementText().trimmed().toLongLong(&ok);
            // A zero, negative or non-integer build makes the item unusable; a later build element
            // overrides an earlier one.
            buildValid = ok && item.build > 0;
        } else if (ns == namespaceUri && name == u"shortVersion") {
            item.shortVersion = xml.readElementText().trimmed();
        } else if (ns == namespaceUri && name == u"sha256") {
            item.sha256 = xml.readElementText().trimmed();
        } else if (ns == namespaceUri && name == u"releaseNotesLink") {
            item.releaseNotes = QUrl(xml.readElementText().trimmed(), QUrl::StrictMode);
        } else {
            xml.skipCurrentElement();
        }
    }
    // The archive must be an absolute URL that parses strictly, so a relative path such as
    // downloads/x.zip is rejected.
    if (!buildValid || !item.archive.isValid() || item.archive.isRelative() || !isDigest(item.sha256))
        return std::nullopt;
    if (item.shortVersion.isEmpty())
        item.shortVersion = QString::number(item.build);
    return item;
}

} // namespace

std::optional<QList<UpdateFeedItem>> parse(const QByteArray &text)
{
    QXmlStreamReader xml(text);
    // The root's name is checked, not its namespace.
    if (!xml.readNextStartElement() || xml.name() != u"rss")
        return std::nullopt;
    QList<UpdateFeedItem> items;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            // Items in another namespace are skipped whole.
            if (xml.name() == u"item" && xml.namespaceUri().isEmpty()) {
                if (std::optional<UpdateFeedItem> item = readItem(xml))
                    items.append(std::move(*item));
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // The rest of the document must be well-formed too.
    while (!xml.atEnd())
        xml.readNext();
    // Any XML error, even one after the items, voids the whole feed.
    if (xml.hasError())
        return std::nullopt;
    return items;
}

std::optional<UpdateFeedItem> offered(const QList<UpdateFeedItem> &items, qint64 runningBuild,
    std::optional<qint64> skippedBuild)
{
    const UpdateFeedItem *best = nullptr;
    for (const UpdateFeedItem &item : items) {
        // Only a strictly higher build replaces best, so ties keep the first item listed. Example:
        // builds 55, 57 and 56 with running build 55 give 57; if 57 was skipped the result is
        // none, not 56.
        if (item.build > runningBuild && (!best || item.build > best->build))
            best = &item;
    }
    if (!best || (skippedBuild && *skippedBuild == best->build))
        return std::nullopt;
    return *best;
}

} // namespace UpdateFeed
