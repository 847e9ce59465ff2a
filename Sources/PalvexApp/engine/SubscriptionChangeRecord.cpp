/*
 * Reads and writes the seen-change map as a JSON object through Boost.JSON and turns statuses into
 * notices by comparing each change's time with the one last recorded for its key. takeIn updates
 * the map it compares against, so calling it again with the same statuses gives no notices.
 */
#include "engine/SubscriptionChangeRecord.h"

#include <boost/json.hpp>

SubscriptionChangeRecord SubscriptionChangeRecord::fromJson(const std::optional<QByteArray> &stored)
{
    if (!stored)
        return {};
    boost::system::error_code error;
    const boost::json::value value
        = boost::json::parse(boost::json::string_view(stored->constData(), size_t(stored->size())), error);
    if (error || !value.is_object())
        return {};
    SubscriptionChangeRecord record;
    for (const auto &entry : value.as_object()) {
        quint64 at = 0;
        // A negative or non-integer value, e.g. -1 or 1.5, discards the whole record, not just
        // that entry.
        if (entry.value().is_uint64())
            at = entry.value().as_uint64();
        else if (entry.value().is_int64() && entry.value().as_int64() >= 0)
            at = quint64(entry.value().as_int64());
        else
            return {};
        record.seen.insert(QString::fromUtf8(entry.key().data(), qsizetype(entry.key().size())), at);
    }
    return record;
}

QByteArray SubscriptionChangeRecord::toJson() const
{
    boost::json::object object;
    // QMap iterates in key order: equal records serialise to equal bytes.
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
        // Written as uint64 so values above the int64 range round-trip exactly.
        object[boost::json::string_view(key.constData(), size_t(key.size()))] = std::uint64_t(it.value());
    }
    const std::string text = boost::json::serialize(object);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QList<SubscriptionNotice> SubscriptionChangeRecord::takeIn(const QList<SubscriptionStatus> &statuses)
{
    QList<SubscriptionNotice> notices;
    for (const SubscriptionStatus &status : statuses) {
        if (!status.change)
            continue;
        const QString key = keyOf(status);
        const auto found = seen.constFind(key);
        // Only a strictly newer time makes a notice. E.g. seen 100, then status 120: notice,
        // record 120; then 90: no notice, record 90.
        if (found != seen.cend() && *found < status.change->at)
            notices.append(SubscriptionNotice { status.group, *status.change });
        seen.insert(key, status.change->at);
    }
    return notices;
}

QList<SubscriptionNotice> SubscriptionChangeRecord::merged(
    const QList<SubscriptionNotice> &fresh, const QList<SubscriptionNotice> &kept)
{
    QList<SubscriptionNotice> notices = fresh + kept;
    // Keeps the first maxNotices; with 4 fresh and 5 kept, all fresh and 2 kept remain and the
    // last 3 kept are dropped.
    if (notices.size() > maxNotices)
        notices.resize(maxNotices);
    return notices;
}

QString SubscriptionChangeRecord::notificationTitle(const SubscriptionNotice &notice)
{
    return QStringLiteral("订阅「") + notice.source + QStringLiteral("」已更新");
}
