/*
 * Turns the distance between two moments into a short phrase in Chinese or English. named picks
 * the unit from the size of the gap, and counted joins the number, the unit and the past or future
 * wording.
 */
#include "RelativeTime.h"

#include <QTimeZone>

#include <algorithm>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace RelativeTime {

namespace {

struct Unit {
    const char16_t *zh; // "<n> 分钟"
    const char16_t *en; // "<n> min."
};

// English puts "in" before a future amount and "ago" after a past one; Chinese appends one suffix
// for either direction.
QString counted(qint64 n, const Unit &unit, bool past, bool english)
{
    const QString number = QString::number(n);
    if (english) {
        const QString amount = number + u' ' + QString::fromUtf16(unit.en);
        return past ? amount + u" ago"_s : u"in "_s + amount;
    }
    return number + u' ' + QString::fromUtf16(unit.zh) + (past ? u"前"_s : u"后"_s);
}

} // namespace

QString named(const QDateTime &then, const QDateTime &now, bool english)
{
    const qint64 seconds = then.secsTo(now);
    // secsTo is positive when then is before now, so a zero gap and every earlier moment count as
    // past.
    const bool past = seconds >= 0;
    const qint64 span = std::llabs(seconds);
    if (span < 60)
        return english ? u"now"_s : u"现在"_s;
    if (span < 3600)
        return counted(span / 60, { u"分钟", u"min." }, past, english);
    if (span < 86400)
        return counted(span / 3600, { u"小时", u"hr." }, past, english);
    // Calendar days with then moved into now's zone; the floor of one covers a gap of a day or
    // more that still ends on the same date, as across a clock change.
    const qint64 days = std::max<qint64>(1, std::llabs(then.toTimeZone(now.timeZone()).date().daysTo(now.date())));
    if (days == 1) {
        if (english)
            return past ? u"yesterday"_s : u"tomorrow"_s;
        return past ? u"昨天"_s : u"明天"_s;
    }
    if (days < 7)
        return counted(days, { u"天", days == 1 ? u"day" : u"days" }, past, english);
    if (days < 30)
        return counted(days / 7, { u"周", u"wk." }, past, english);
    // Months and years use fixed 30 and 365 day lengths: 59 days gives 1 mo., and 400 days gives 1
    // yr.
    if (days < 365)
        return counted(days / 30, { u"个月", u"mo." }, past, english);
    return counted(days / 365, { u"年", u"yr." }, past, english);
}

} // namespace RelativeTime
