/*
 * Implements the live data's small value types: smoothing a rate, choosing and printing its unit,
 * averaging rates into a calm dashboard reading, and turning statistics and subscription changes
 * into chart series and notices. A DisplayedRate passes each sample through its RateSmoother and
 * then through two RateUnitFormatters, binary for cards and decimal fixed-width for the menu bar.
 * DashboardRateSampler feeds its averages into a DisplayedRates. The smoother and the formatters
 * keep state between calls, so each result depends on the samples that came before it.
 */
#include "engine/LiveTypes.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// "%.Nf" as glibc prints it, whatever the process locale: to_chars rounds the exact binary value.
QString fixed(double value, int decimals)
{
    // Four hundred chars hold the 309 integer digits of the largest finite double plus the
    // requested decimals; result.ptr marks the end of the written text.
    std::array<char, 400> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

const std::array<QString, RateUnitFormatter::largestUnit + 1> &unitNames()
{
    static const std::array<QString, RateUnitFormatter::largestUnit + 1> names { u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s };
    return names;
}

} // namespace

// Starting unseeded, a first sample of 200 gives 200 and then 100 gives 150. From 100, one zero
// gives 50 and a second zero gives 0.
double RateSmoother::update(double x)
{
    if (!std::isfinite(x))
        return value;
    const double rate = std::max(x, 0.0);
    double result = 0;
    if (rate != 0) {
        zeroTicks = 0;
        result = seeded ? value + (rate - value) * 0.5 : rate;
    } else {
        ++zeroTicks;
        if (zeroTicks >= 2) {
            zeroTicks = 2;
            result = 0;
        } else {
            result = seeded ? value * 0.5 : 0;
        }
    }
    value = result;
    seeded = true;
    return result;
}

FormattedRate RateUnitFormatter::format(double x)
{
    if (!std::isfinite(x) || x < 0)
        x = 0;
    // Starts from the last unit (or the minimum for zero), climbs while x reaches the next unit,
    // and falls only below 90 % of the current one. With radix 1024 and MB last shown, 950000
    // stays MB as "0.9", while 900000 drops to KB as "879".
    int n = x == 0 ? minimumUnit : std::max(unitIndex, minimumUnit);
    while (n < largestUnit && x >= std::pow(radix, n + 1))
        ++n;
    while (n > minimumUnit && x < 0.9 * std::pow(radix, n))
        --n;
    unitIndex = n;
    const double v = x / std::pow(radix, n);
    QString number;
    // Capping at 999 keeps the menu at three digits when a value like 999.7 would round to 1000;
    // otherwise values under 10 get one decimal.
    if (fixedWidth)
        number = fixed(std::min(v, 999.0), 0);
    else
        number = fixed(v, (v == 0 || v >= 10) ? 0 : 1);
    return { std::move(number), unitNames()[std::size_t(n)] };
}

bool DisplayedRate::update(double sample)
{
    const bool wasSeeded = smoother.seeded;
    const double previous = smoother.value;
    const double smoothed = smoother.update(sample);
    // The same value formats to the same texts with the units it chose last time.
    if (wasSeeded && smoothed == previous)
        return false;
    FormattedRate shown = formatter.format(smoothed);
    const FormattedRate menu = menuFormatter.format(smoothed);
    QString menuLine = menu.number + u' ' + menu.unit + u"/s"_s;
    if (shown == formatted && menuLine == menuText)
        return false;
    formatted = std::move(shown);
    menuText = std::move(menuLine);
    return true;
}

void DashboardRateSampler::record(double upRate, double downRate, const QDateTime &at)
{
    if (!std::isfinite(upRate) || !std::isfinite(downRate))
        return;
    // A clock that went back resets the whole sampler, displayed rates included.
    if (lastPublished && at < *lastPublished)
        *this = DashboardRateSampler {};
    up += std::max(upRate, 0.0);
    down += std::max(downRate, 0.0);
    ++count;
    // The first sample publishes at once. Samples 1 s and 2 s later accumulate, and the one at 2 s
    // publishes the average of the two.
    if (!lastPublished || lastPublished->msecsTo(at) >= publishEveryMs) {
        rates.update(up / count, down / count);
        up = 0;
        down = 0;
        count = 0;
        lastPublished = at;
    }
}

namespace TrafficStatsCharts {

QStringList policyNames(const TrafficStats &stats)
{
    QSet<QString> seen;
    for (const TrafficStatsEntry &entry : stats.policies)
        seen.insert(entry.name);
    for (const TrafficStatsPoint &sample : stats.history)
        for (const PolicyRate &rate : sample.policies)
            seen.insert(rate.policy);
    QList<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(seen.size());
    for (const QString &name : std::as_const(seen))
        keyed.append({ name.toUtf8(), name });
    // Sorting the UTF-8 bytes gives code-point order; comparing QStrings would order by UTF-16
    // units, which differs for characters outside the BMP.
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList names;
    names.reserve(keyed.size());
    for (auto &[key, name] : keyed)
        names.append(std::move(name));
    return names;
}

QList<TrafficRatePoint> rates(const TrafficStats &stats, const std::optional<QString> &policy)
{
    QList<TrafficRatePoint> points;
    points.reserve(stats.history.size());
    for (const TrafficStatsPoint &sample : stats.history) {
        TrafficRatePoint point;
        // The unsigned time is clamped to INT64_MAX so a huge value does not turn negative.
        point.time = QDateTime::fromMSecsSinceEpoch(qint64(std::min<quint64>(sample.timeMs, quint64(INT64_MAX))), Qt::UTC);
        if (!policy) {
            point.up = double(sample.up);
            point.down = double(sample.down);
        } else {
            // Only the first entry for the policy counts; without one the point stays at 0 and 0.
            const auto found = std::find_if(sample.policies.cbegin(), sample.policies.cend(),
                [&](const PolicyRate &rate) { return rate.policy == *policy; });
            if (found != sample.policies.cend()) {
                point.up = double(found->up);
                point.down = double(found->down);
            }
        }
        points.append(point);
    }
    return points;
}

} // namespace TrafficStatsCharts

QString SubscriptionNotice::id() const
{
    // Only the source and the change time go into the id, so distinct changes at one time share
    // it.
    return source + u'|' + QString::number(change.at);
}

size_t qHash(const SubscriptionNotice &notice, size_t seed)
{
    // Hashes the same two members that equality compares, in the order source then change.
    return qHash(notice.change, qHash(notice.source, seed));
}

QString SubscriptionNotice::summary() const
{
    QStringList parts;
    if (!change.added.isEmpty())
        parts.append(QStringLiteral("新增 ") + QString::number(change.added.size()) + QStringLiteral(" 个节点"));
    if (!change.removed.isEmpty())
        parts.append(QStringLiteral("移除 ") + QString::number(change.removed.size()) + QStringLiteral(" 个节点"));
    return parts.join(QStringLiteral("，"));
}
