/*
 * Builds the flat rows of the dashboard's two request tables, one from a recent request and one
 * from an open connection, each with an id prefixed by its kind so that ids never clash between
 * them. The application key and the host are worked out when a row is made, and an open
 * connection's row can borrow them and its time text from its previous row when nothing they
 * depend on changed. The start-time texts are kept per second in a small per-thread cache. The
 * widest possible time text is derived for a font, and search matching covers the row's display
 * fields.
 */
#include "DashboardRequest.h"

#include "DashboardHost.h"
#include "DashboardRequestsTexts.h"

#include "api/NodeReference.h"
#include "api/TextSearch.h"
#include "engine/AppNames.h"
#include "ui/pages/lists/ApplicationRequestFilter.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QTimeZone>

#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString arrow = u" → "_s;

} // namespace

// A recent row takes the time text and the millisecond sort time as the connection gives them; a
// negative id keeps its sign in `id` but gives 0 in `number`.
DashboardRequest DashboardRequest::recent(const Connection &c, AppNames &names)
{
    DashboardRequest row;
    row.id = u"recent:"_s + QString::number(c.id);
    row.number = c.id < 0 ? 0 : quint64(c.id);
    row.time = c.time;
    row.sortTime = c.timeMs;
    row.process = c.process;
    row.target = c.target;
    row.source = c.src.value_or(DashboardRequestsTexts::absent);
    row.network = c.network;
    row.rule = c.rule;
    // One label when the policy and the outbound are the same, else both labels joined by the
    // arrow, e.g. policy "Proxy" with outbound "NodeA" gives the label of "Proxy", then " → ",
    // then the label of "NodeA".
    row.policy = c.policy == c.outbound ? subscriptionNodeLabel(c.policy)
                                        : subscriptionNodeLabel(c.policy) + arrow + subscriptionNodeLabel(c.outbound);
    row.outbound = c.outbound;
    row.up = c.up.value_or(0);
    row.down = c.down.value_or(0);
    row.application = ApplicationRequestFilter::key(c.process, names);
    row.host = DashboardHost::of(c.target);
    return row;
}

DashboardRequest DashboardRequest::active(const ActiveConnection &c, AppNames &names, const DashboardRequest *previous)
{
    DashboardRequest row;
    row.id = u"active:"_s + QString::number(c.id);
    row.number = c.id;
    // A start above the largest qint64 would turn negative in the cast; it is clamped, so such a
    // row sorts as the latest rather than the earliest.
    row.sortTime = c.startMs > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                            : qint64(c.startMs);
    row.process = c.process;
    row.target = c.target;
    row.source = c.src.value_or(DashboardRequestsTexts::absent);
    row.network = c.network;
    row.rule = c.rule;
    row.policy = c.policyChain();
    row.outbound = c.outbound;
    row.up = c.up;
    row.down = c.down;
    // The old time text is reused only for the same id with the same start; any other row gets its
    // text made afresh.
    const bool started = previous && previous->number == c.id && previous->sortTime == row.sortTime;
    row.time = started ? previous->time : activeTime(c.startMs);
    const bool sameProcess = previous && previous->process == c.process;
    // The same process, including both being absent, keeps the earlier application key and skips
    // the lookup.
    row.application = sameProcess ? previous->application : ApplicationRequestFilter::key(c.process, names);
    row.host = previous && previous->target == c.target ? previous->host : DashboardHost::of(c.target);
    return row;
}

QString DashboardRequest::activeTime(quint64 startMs)
{
    // Beyond what a date holds the moment is shown as the latest one that is.
    const qint64 ms = qint64(std::min<quint64>(startMs, quint64(8'000'000'000'000'000)));
    // The connections of one update started within a second or two of each other, and a moment's
    // local time of day (its zone's offset) costs tens of microseconds to make: the texts of the
    // last few seconds are kept.
    struct Made {
        qint64 second = -1;
        QString text;
    };
    // Four slots per thread, so no locking is needed; they are overwritten in turn, e.g. seconds
    // 10, 11, 12 and 13 fill slots 0 to 3, and second 14 then replaces slot 0.
    static thread_local std::array<Made, 4> made;
    static thread_local std::size_t next = 0;
    const qint64 second = ms / 1000;
    for (const Made &m : made)
        if (m.second == second)
            return m.text;
    // The milliseconds are read as UTC and only then turned into local time, so the text shows the
    // user's zone.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
    QString text = moment.time().toString(timeFormat);
    made[next++ % made.size()] = Made { second, text };
    return text;
}

QString DashboardRequest::widestTime(const QFont &font)
{
    const QFontMetricsF metrics(font);
    QChar widest = u'0';
    // Only a strictly wider digit replaces the current one, so on a tie the lower digit is kept.
    for (QChar digit = u'1'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
        if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest))
            widest = digit;
    // Every letter of the format becomes that digit and the colons stay, e.g. "HH:mm:ss" gives
    // "00:00:00" when '0' is widest.
    QString text = timeFormat;
    for (QChar &c : text)
        if (c.isLetter())
            c = widest;
    return text;
}

bool DashboardRequest::matches(const QString &query) const
{
    // Builds a new TextSearch on every call; a pass over many rows should use the overload taking
    // a TextSearch.
    return matches(TextSearch(query));
}

bool DashboardRequest::matches(const TextSearch &search) const
{
    // An empty search matches every row, and a missing process is searched as an empty string.
    return search.isEmpty() || search.hit(target) || search.hit(application) || search.hit(process.value_or(QString()))
        || search.hit(policy) || search.hit(rule) || search.hit(outbound) || search.hit(source);
}
