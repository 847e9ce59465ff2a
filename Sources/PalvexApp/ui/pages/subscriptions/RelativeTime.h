// How long ago (or how soon) a moment is, in words: "3 分钟前", "昨天", "2 天后" or "3 min. ago",
// "yesterday", "in 2 days". Seconds, minutes and hours count the exact interval; days and longer
// count calendar days in `now`'s time zone, so a day across a clock change is still one day.
#pragma once

#include <QDateTime>
#include <QString>

namespace RelativeTime {

QString named(const QDateTime &then, const QDateTime &now, bool english);

} // namespace RelativeTime
