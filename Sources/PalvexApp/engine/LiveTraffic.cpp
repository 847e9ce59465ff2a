// The traffic side of the live data: the counters' poll, the rate samples and their histories, the
// switch between the poll and the event stream, and the statistics refresh.
#include "engine/LiveData.h"

#include "Platform/Clock.h"
#include "api/TransportError.h"

#include <QPointer>

#include <exception>

namespace {

// Drops the oldest entries so at most count remain; with 12 entries and count 10 the first two go,
// and a shorter list is left as is.
template<typename T>
void keepLast(QList<T> &list, qsizetype count)
{
    if (list.size() > count)
        list.remove(0, list.size() - count);
}

} // namespace

// Skipped while the event stream feeds the rates. The run identity and the rate-source revision
// are captured before the await, and the poll's own TaskHandle is stored so that a switch to
// events can cancel it. A failed request is swallowed and leaves reply empty, which ends the call
// below with no change.
QCoro::Task<> LiveData::sampleTraffic(APIClient api)
{
    if (m_rateSource.connected)
        co_return;
    QPointer<LiveData> self(this);
    const QUuid run = m_runIdentity();
    const quint64 revision = m_rateSource.revision;
    const TaskHandle task;
    m_trafficPollTask = task;

    std::optional<Traffic> reply;
    try {
        Traffic answer = co_await api.traffic(task.token);
        reply = answer;
    } catch (...) {
    }
    if (!self)
        co_return;
    // Clears the stored handle only if it is still this poll's and the source has not moved, so a
    // newer poll's handle survives.
    const auto finish = [&] {
        if (!m_rateSource.connected && m_rateSource.revision == revision && m_trafficPollTask == task)
            m_trafficPollTask.reset();
    };
    if (!reply || task.token.isCancelled() || m_runIdentity() != run || m_rateSource.connected
        || m_rateSource.revision != revision) {
        finish();
        co_return;
    }

    const ChangeBatch batch(*m_trafficGroup.batcher());
    const MonotonicTime now = m_clock.monotonicNow();
    // The rate is the counter difference over the monotonic seconds between polls; up going from
    // 1000 to 3000 bytes over 2 s records 1000 B/s. The first poll after a reset of the baseline
    // only sets the baseline. Zero elapsed time with no drop records nothing.
    if (m_pollBaseline) {
        const auto &[previous, time] = *m_pollBaseline;
        const double seconds = std::chrono::duration<double>(now - time).count();
        const bool wentDown = reply->up < previous.up || reply->down < previous.down;
        if (seconds > 0 && !wentDown) {
            recordRates(double(reply->up - previous.up) / seconds, double(reply->down - previous.down) / seconds, *reply,
                m_clock.now(), std::nullopt);
        } else if (wentDown) {
            // The core was restarted under us or its counters were reset: the rates start over.
            setRateHistory({});
            setStatsHistory({});
            m_policyRateHistory.clear();
            setDisplayedRates({});
        }
    }
    // The baseline is replaced on every applied poll, including after a drop, so the next rate is
    // measured from the new counters.
    setTraffic(*reply);
    m_pollBaseline = std::pair(*reply, now);
    finish();
}

// All updates fall in one ChangeBatch: traffic, smoothed rates, the rate history capped by count,
// the stats window trimmed first by age and then by count, and the per-policy history. The stats
// totals are touched only when stats already exist.
void LiveData::recordRates(double up, double down, Traffic traffic, QDateTime at, std::optional<TrafficStatsSample> statsSample)
{
    const ChangeBatch batch(*m_trafficGroup.batcher());
    setTraffic(traffic);

    DisplayedRates rates = m_displayedRates;
    rates.update(up, down);
    setDisplayedRates(std::move(rates));

    const TrafficRatePoint point { at, up, down };
    QList<TrafficRatePoint> history = m_rateHistory;
    history.append(point);
    keepLast(history, maxRatePoints);
    setRateHistory(std::move(history));

    QList<TrafficRatePoint> window = m_statsHistory;
    window.append(point);
    // Points turn stale at exactly ten minutes; the list is oldest first.
    qsizetype stale = 0;
    // Stops at the first point younger than the window; the new point is measured against its own
    // time, giving 0 ms.
    while (stale < window.size() && window[stale].time.msecsTo(at) >= statsWindowMs)
        ++stale;
    window.remove(0, stale);
    keepLast(window, maxStatsPoints);
    setStatsHistory(std::move(window));

    if (statsSample) {
        // A repeated or older sample replaces every sample from its time on.
        while (!m_policyRateHistory.isEmpty() && m_policyRateHistory.constLast().timeMs >= statsSample->timeMs)
            m_policyRateHistory.removeLast();
        m_policyRateHistory.append(std::move(*statsSample));
        keepLast(m_policyRateHistory, maxPolicySamples);
    }

    if (m_stats) {
        TrafficStats stats = *m_stats;
        stats.up = traffic.up;
        stats.down = traffic.down;
        stats.active = traffic.active;
        stats.history = m_policyRateHistory;
        setStats(std::move(stats));
    }
}

// Switching to events bumps the revision, so in-flight polls and stats samples that captured the
// old source discard their results. It also drops the baseline, so the first poll afterwards does
// not compute a rate across the gap.
void LiveData::switchRateSource(bool eventsFeed)
{
    if (eventsFeed == m_rateSource.connected)
        return;
    if (!eventsFeed) {
        leaveEventStream();
        return;
    }
    m_rateSource.connected = true;
    ++m_rateSource.revision;
    setEventsConnected(true);
    m_pollBaseline.reset();
    if (m_trafficPollTask)
        m_trafficPollTask->cancel();
    m_trafficPollTask.reset();
}

// Returns nothing while the stats fallback is set. A result that arrives after cancellation or for
// a different run is dropped without touching state. Only a failure in the same run sets the error
// text. A success returns the per-node totals from applyStats.
QCoro::Task<std::optional<QList<TrafficStatsEntry>>> LiveData::sampleStats(APIClient api, CancelToken cancel)
{
    if (m_statsFallback)
        co_return std::nullopt;
    QPointer<LiveData> self(this);
    const QUuid run = m_runIdentity();
    const LiveRateSource source = m_rateSource;

    std::optional<TrafficStats> reply;
    std::exception_ptr failure;
    try {
        std::optional<TrafficStats> answer = co_await api.stats(cancel);
        reply = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || cancel.isCancelled() || m_runIdentity() != run)
        co_return std::nullopt;
    if (failure) {
        setStatsError(statsFailedPrefix + errorMessage(failure));
        co_return std::nullopt;
    }

    co_return applyStats(std::move(reply), source);
}

// An empty reply turns the fallback on, which makes later sampleStats calls return at once, and
// still clears the error.
std::optional<QList<TrafficStatsEntry>> LiveData::applyStats(std::optional<TrafficStats> reply, const LiveRateSource &startedUnder)
{
    const ChangeBatch batch(*m_trafficGroup.batcher());
    setStatsFallback(!reply);
    std::optional<QList<TrafficStatsEntry>> nodes;
    if (reply) {
        // While traffic events feed the rates they also build the per-policy history.
        if (!startedUnder.connected && m_rateSource == startedUnder) {
            m_policyRateHistory = std::move(reply->history);
            keepLast(m_policyRateHistory, maxPolicySamples);
        }
        // Totals come from the last traffic reading, zero when there is none, not from the
        // statistics reply.
        const Traffic totals = m_traffic.value_or(Traffic {});
        TrafficStats stats;
        stats.up = totals.up;
        stats.down = totals.down;
        stats.active = totals.active;
        stats.policies = std::move(reply->policies);
        // Copied here because the same list is then moved out as the return value.
        stats.nodes = reply->nodes;
        stats.history = m_policyRateHistory;
        setStats(std::move(stats));
        nodes = std::move(reply->nodes);
    }
    setStatsError(std::nullopt);
    return nodes;
}
