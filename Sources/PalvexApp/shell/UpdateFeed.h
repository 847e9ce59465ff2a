// The update feed: an RSS 2.0 appcast. Each item names one build: its enclosure (the archive's
// address and length), an HTML description, and elements of our own namespace (build number, short
// version, the archive's SHA-256, a release-notes link).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct UpdateFeedItem {
    QString title {};
    QString shortVersion {}; // shown to the user; the build number when the feed names none
    qint64 build = 0; // what orders the items
    QString description {}; // HTML, may be empty
    QUrl archive {};
    quint64 length = 0; // the enclosure's length in bytes, 0 when not given
    QString sha256 {}; // 64 lower-case hexadecimal digits
    QUrl releaseNotes {};

    bool operator==(const UpdateFeedItem &) const = default;
};

namespace UpdateFeed {

inline const QString namespaceUri = QStringLiteral("urn:palvex:update");

// The items of a feed; nullopt when the text is not well-formed XML with an <rss> root. Items
// without a positive build number, an enclosure address or a valid digest are left out.
std::optional<QList<UpdateFeedItem>> parse(const QByteArray &xml);

// The item to offer: the highest build above `runningBuild`, unless that build was skipped.
std::optional<UpdateFeedItem> offered(const QList<UpdateFeedItem> &items, qint64 runningBuild,
    std::optional<qint64> skippedBuild);

} // namespace UpdateFeed
