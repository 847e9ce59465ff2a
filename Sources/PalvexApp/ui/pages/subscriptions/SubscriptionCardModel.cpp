/*
 * Works out every text and tone a subscription card shows, from a SubscriptionSource and a given
 * moment. make() calls the helpers in turn: healthOf for the badge, usedTraffic and byteText for
 * the traffic figures, expiryOf, daysLeft and expiryTone for the expiry tile, and
 * FriendlyError::explain for a failed update. Reported 64-bit counts are saturated or clamped
 * before any sum or date conversion, so an oversized value becomes the largest one instead of
 * wrapping. Only the dates and relative times depend on the interface language.
 */
#include "SubscriptionCardModel.h"

#include "RelativeTime.h"
#include "SubscriptionsTexts.h"

#include "api/FriendlyError.h"
#include "config/NodeRecord.h"
#include "ui/kit/BoundedElide.h"

#include "Platform/Localization.h"

#include <QTimeZone>
#include <QUrl>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
namespace T = SubscriptionsTexts;

namespace {

// Characters of a filter the nodes tile's note keeps, from its start and its end: more than the
// widest tile shows, and its tooltip stays readable.
constexpr qsizetype shownFilterLimit = 1024;

} // namespace

std::optional<quint64> SubscriptionCardModel::usedTraffic(const SubscriptionStatus &status)
{
    // A status may report just one direction. The missing one counts as 0, but with neither
    // reported the use is unknown rather than zero.
    if (!status.upload && !status.download)
        return std::nullopt;
    const quint64 up = status.upload.value_or(0);
    const quint64 down = status.download.value_or(0);
    // For example, an upload of 2^64 - 10 and a download of 20 would wrap. Since up exceeds the
    // maximum minus 20, the result is the maximum.
    return up > std::numeric_limits<quint64>::max() - down ? std::numeric_limits<quint64>::max() : up + down;
}

std::optional<QDateTime> SubscriptionCardModel::expiryOf(const std::optional<SubscriptionStatus> &status)
{
    if (!status || !status->expire || *status->expire == 0)
        return std::nullopt;
    // Seconds past what a date can hold read as the farthest date there is.
    const quint64 seconds = std::min<quint64>(*status->expire, quint64(std::numeric_limits<qint64>::max() / 1000));
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

bool SubscriptionCardModel::neverDownloaded(const SubscriptionStatus &status)
{
    return !status.lastFetch && !status.lastError && status.nodeCount == 0;
}

// The order of the checks decides the badge. An error outranks everything else. A subscription
// that is expired and 95% used reads as expired. One due in 3 days and 95% used reads as expiring,
// because 259200 s is below 604800 s and that test comes before the traffic warning.
SubscriptionCardModel::Health SubscriptionCardModel::healthOf(const SubscriptionSource &source, const QDateTime &now)
{
    if (!source.status || neverDownloaded(*source.status))
        return { T::waiting, DS::ColorToken::off };
    const SubscriptionStatus &status = *source.status;
    if (status.lastError)
        return { T::failed, DS::ColorToken::fail };
    const std::optional<QDateTime> expiry = expiryOf(status);
    const std::optional<double> fraction = status.usedFraction();
    if (expiry && *expiry < now)
        return { T::expired, DS::ColorToken::fail };
    if (fraction && *fraction >= 1)
        return { T::trafficUsedUp, DS::ColorToken::fail };
    if (expiry && now.secsTo(*expiry) < warningSeconds)
        return { T::expiring, DS::ColorToken::warn };
    if (fraction && *fraction > 0.9)
        return { T::trafficLow, DS::ColorToken::warn };
    return { T::healthy, DS::ColorToken::ok };
}

QString SubscriptionCardModel::daysLeft(const QDateTime &expiry, const QDateTime &now)
{
    // Counts calendar dates in now's time zone, not 24-hour spans. An expiry at 00:30 tomorrow,
    // with now at 23:00, is 1 day left although only 1.5 hours remain. A negative count is shown
    // with its sign dropped.
    const qint64 days = now.date().daysTo(expiry.toTimeZone(now.timeZone()).date());
    if (days < 0)
        return T::expiredDaysPrefix + QString::number(-days) + T::daySuffix;
    if (days == 0)
        return T::expiresToday;
    return T::daysLeftPrefix + QString::number(days) + T::daySuffix;
}

DS::ColorToken SubscriptionCardModel::expiryTone(const std::optional<QDateTime> &expiry, const QDateTime &now)
{
    // Uses the same thresholds as healthOf, so the tile's tone and the badge agree.
    if (!expiry)
        return DS::ColorToken::ink;
    if (*expiry < now)
        return DS::ColorToken::fail;
    if (now.secsTo(*expiry) < warningSeconds)
        return DS::ColorToken::warn;
    return DS::ColorToken::ink;
}

QString SubscriptionCardModel::byteText(quint64 bytes)
{
    const quint64 count = std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()));
    // Counts under 1024 print as whole bytes. Anything larger is divided once for KB, then again
    // while it stays at or above 1024, stopping at EB. For example, 1572864 becomes 1536 and then
    // 1.5, giving "1.5 MB" at 1 decimal. 3072 becomes "3 KB" at 0 decimals.
    if (count < 1024)
        return QString::number(count) + u" B"_s;
    static constexpr std::array units { "KB", "MB", "GB", "TB", "PB", "EB" };
    static constexpr std::array decimals { 0, 1, 2, 2, 2, 2 };
    double value = double(count);
    std::size_t unit = 0;
    value /= 1024;
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    std::array<char, 32> buffer {};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, decimals[unit]);
    // If to_chars fails to fit the buffer, the number shows as "0".
    QString number = ec == std::errc() ? QString::fromLatin1(buffer.data(), end - buffer.data()) : u"0"_s;
    // "1.50" reads "1.5", "30.00" reads "30".
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return number + u' ' + QLatin1String(units[unit]);
}

QString SubscriptionCardModel::hostOf(const QString &url)
{
    // A file path, a file URL or an address that fails strict parsing has no host and reads as the
    // local-file text.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return T::localFile;
    return parsed.host();
}

QString SubscriptionCardModel::Failure::hintText() const
{
    return keepsNodes ? joined(hint, T::keptNodes) : hint;
}

// Strips trailing white space, ASCII full stops and "。" in any mix, then appends the remark. For
// example, "Timed out. " becomes "Timed out" followed by the remark. An empty hint gives the
// remark alone.
QString SubscriptionCardModel::Failure::joined(const QString &hint, const QString &remark)
{
    QString head = hint;
    while (!head.isEmpty() && (head.back().isSpace() || head.back() == u'。' || head.back() == u'.'))
        head.chop(1);
    return head + remark;
}

SubscriptionCardModel SubscriptionCardModel::make(const SubscriptionSource &source, const QDateTime &now)
{
    const bool english = Localization::isEnglish();
    SubscriptionCardModel m;
    m.health = healthOf(source, now);
    m.iconTone = m.health.tone == DS::ColorToken::ok ? DS::ColorToken::accent : m.health.tone;
    m.host = hostOf(source.url);
    m.editable = !source.isLegacy;
    m.editTip = source.isLegacy ? T::legacyTip : T::editTip;

    const std::optional<SubscriptionStatus> &status = source.status;
    // Tells "not reported" apart from a reported 0, so no upload or download figure shows the
    // not-provided text instead of "0 B".
    const bool usedKnown = status && (status->upload || status->download);
    const quint64 spent = status ? usedTraffic(*status).value_or(0) : 0;
    m.fraction = status ? status->usedFraction() : std::nullopt;
    // The share is rounded to a whole percent, so 0.125 shows as 13.
    if (m.fraction)
        m.percent = QString::number(std::lround(*m.fraction * 100)) + T::percentSuffix;
    // 0.75 exactly stays accent, 0.8 is warn and 0.95 is fail. These thresholds are on the same
    // side as the badge's above-0.9 warning.
    m.trafficTone = !m.fraction        ? DS::ColorToken::accent
                    : *m.fraction > 0.9  ? DS::ColorToken::fail
                    : *m.fraction > 0.75 ? DS::ColorToken::warn
                                         : DS::ColorToken::accent;
    m.used = usedKnown ? byteText(spent) : T::notProvided;
    const quint64 total = status ? status->total.value_or(0) : 0;
    if (total > 0)
        m.total = u"/ "_s + byteText(total);
    m.trafficNote = T::noTraffic;
    // Remaining traffic is subtracted only when spent is below total, so it cannot underflow. For
    // example, a total of 100 GB with 30 GB spent shows 70 GB left; spending 100 GB or more shows
    // the used-up text.
    if (total > 0 && usedKnown)
        m.trafficNote = spent < total ? T::remainingPrefix + byteText(total - spent) : T::usedUp;

    const std::optional<QDateTime> expiry = expiryOf(status);
    // English dates put the month first. Both forms use the calendar date in now's time zone, like
    // daysLeft.
    const QString date = expiry ? expiry->toTimeZone(now.timeZone()).date().toString(
                                      english ? u"MM/dd/yyyy"_s : u"yyyy/MM/dd"_s)
                                : QString();
    m.expiry = { T::expiryTitle, expiry ? date : T::notProvided, expiry ? daysLeft(*expiry, now) : T::noExpiry,
                 expiryTone(expiry, now) };
    // A status that was never downloaded reports 0 nodes, which is shown as no count rather than
    // as 0 nodes.
    const bool counted = status && !neverDownloaded(*status);
    m.nodes = { T::nodesTitle, counted ? QString::number(status->nodeCount) + T::nodesSuffix : T::noCount,
                source.filter.isEmpty()
                    ? T::noFilter
                    // The tile shows one elided line; a filter may be megabytes long.
                    : T::filterPrefix + BoundedElide::clip(source.filter, Qt::ElideMiddle, shownFilterLimit)
                        + T::filterSuffix };
    QString fetched = T::neverFetched;
    if (status && status->lastFetch) {
        // Clamped as in expiryOf, so an oversized fetch time cannot overflow the millisecond
        // conversion.
        const quint64 at = std::min<quint64>(*status->lastFetch, quint64(std::numeric_limits<qint64>::max() / 1000));
        fetched = T::lastFetchPrefix
            + RelativeTime::named(QDateTime::fromSecsSinceEpoch(qint64(at), Qt::UTC), now, english);
    }
    m.update = { T::updateTitle, T::everyPrefix + humanInterval(source.intervalSeconds), fetched };

    if (status && status->lastError) {
        const FriendlyError explained = FriendlyError::explain(*status->lastError);
        // keepsNodes is set when nodes from an earlier download remain. raw keeps the unexplained
        // error text for the copy-details link.
        m.failure = Failure { explained.headline, explained.hint.value_or(QString()), status->nodeCount >= 1,
                              *status->lastError };
    }
    return m;
}
