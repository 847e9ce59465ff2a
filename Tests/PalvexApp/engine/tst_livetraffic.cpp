// The traffic side of the live data against a scripted control API, with time stepped by hand.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "engine/SubscriptionTrafficCard.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QTest>

#include <qcoro/qcorotask.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray trafficJson(quint64 up, quint64 down, qint64 active = 1)
{
    return u"{\"up\":%1,\"down\":%2,\"active\":%3}"_s.arg(up).arg(down).arg(active).toUtf8();
}

// A statistics reply: policies A and B, `samples` history points one second apart, and nodes.
QByteArray statsJson(int samples, const QByteArray &nodes = "[]")
{
    QByteArray history;
    for (int i = 0; i < samples; ++i) {
        if (i)
            history += ',';
        history += "{\"time_ms\":" + QByteArray::number(1'000'000 + i * 1000) + ",\"up\":" + QByteArray::number(i)
            + ",\"down\":1,\"policies\":[{\"policy\":\"C\",\"up\":3,\"down\":4},{\"policy\":\"A\",\"up\":1,\"down\":2}]}";
    }
    return "{\"up\":999,\"down\":999,\"active\":9,\"policies\":[{\"name\":\"B\",\"up\":1,\"down\":1},"
           "{\"name\":\"A\",\"up\":2,\"down\":2}],\"nodes\":"
        + nodes + ",\"history\":[" + history + "]}";
}

// A recent record, and the same connection while open, with its counters so far.
QByteArray recordJson(quint64 id, const QByteArray &policy, quint64 down)
{
    return "{\"id\":" + QByteArray::number(id) + ",\"time_ms\":0,\"network\":\"tcp\",\"target\":\"slow.test:80\",\"policy\":\""
        + policy + "\",\"rule\":\"FINAL\",\"outbound\":\"DIRECT\",\"up\":90,\"down\":" + QByteArray::number(down) + "}";
}

QByteArray openJson(quint64 id, const QByteArray &policy = "P", quint64 down = 0)
{
    return "{\"id\":" + QByteArray::number(id) + ",\"start_ms\":" + QByteArray::number(id)
        + ",\"network\":\"TCP\",\"target\":\"slow.test:80\",\"rule\":\"FINAL\",\"policy\":\"" + policy
        + "\",\"chain\":[\"DIRECT\"],\"outbound\":\"DIRECT\",\"up\":90,\"down\":" + QByteArray::number(down)
        + ",\"rate_up\":0,\"rate_down\":0}";
}

TrafficStatsSample sample(quint64 timeMs)
{
    TrafficStatsSample s;
    s.timeMs = timeMs;
    s.up = timeMs;
    return s;
}

} // namespace

class TestLiveTraffic : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<Core> core;
    // What the scripted core answers, and what it does the moment a request arrives.
    QHash<QByteArray, ScriptedReply> replies;
    std::function<void(const RecordedRequest &)> onRequest;

    APIClient client() const
    {
        APIClient api = *APIClient::make(server->port());
        api.tokenDirectory = home->path();
        return api;
    }
    CoreStateInjector inject() const { return CoreStateInjector(*core); }
    LiveData &live() const { return inject().live(); }
    void poll() { QCoro::waitFor(live().sampleTraffic(client())); }
    void setCounters(quint64 up, quint64 down) { replies.insert("/v1/traffic", ScriptedReply::json(200, trafficJson(up, down))); }
    int requestsTo(const QByteArray &path) const
    {
        return int(std::count_if(server->requests.cbegin(), server->requests.cend(),
            [&](const RecordedRequest &r) { return r.target == path; }));
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::inherited);
        fakes->clock->setNow(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
        server = std::make_unique<ScriptedHttpServer>();
        replies.clear();
        onRequest = nullptr;
        server->setHandler([this](const RecordedRequest &request) {
            if (onRequest)
                onRequest(request);
            return replies.value(request.target, ScriptedReply::json(404, "{\"error\":\"none\"}"));
        });
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(server->port()) + u"\n"_s).toUtf8());
        core = makeCore();
    }

    void cleanup()
    {
        core.reset();
        server.reset();
        tearDown();
    }

    void pollDerivesRatesFromCounters()
    {
        setCounters(1000, 5000);
        poll(); // the first poll of a run: totals only
        QCOMPARE(core->live().traffic(), (Traffic { 1000, 5000, 1 }));
        QVERIFY(core->live().rateHistory().isEmpty());

        fakes->clock->advance(2s);
        setCounters(3048, 5000);
        poll();
        QCOMPARE(core->live().rateHistory().size(), 1);
        QCOMPARE(core->live().rateHistory().last().up, 1024.0);
        QCOMPARE(core->live().rateHistory().last().down, 0.0);
        QCOMPARE(core->live().rateHistory().last().time, fakes->clock->now());
        QCOMPARE(core->live().displayedRates().up.formatted.number, u"1.0"_s);
        QCOMPARE(core->live().statsHistory(), core->live().rateHistory());

        fakes->clock->advance(1s); // equal counters: a sample of 0
        poll();
        QCOMPARE(core->live().rateHistory().size(), 2);
        QCOMPARE(core->live().rateHistory().last().up, 0.0);
        QCOMPARE(core->live().displayedRates().up.smoother.value, 512.0);

        // No time passed on the monotonic clock: no rate, the newer totals are the baseline.
        setCounters(4048, 5000);
        poll();
        QCOMPARE(core->live().rateHistory().size(), 2);
        QCOMPARE(core->live().traffic()->up, 4048u);

        // A counter went down: the histories and the rates start over, the totals are published.
        fakes->clock->advance(1s);
        setCounters(100, 9000);
        poll();
        QVERIFY(core->live().rateHistory().isEmpty());
        QVERIFY(core->live().statsHistory().isEmpty());
        QCOMPARE(core->live().displayedRates(), DisplayedRates {});
        QCOMPARE(core->live().traffic()->up, 100u);

        fakes->clock->advance(1s);
        setCounters(612, 9000);
        poll();
        QCOMPARE(core->live().rateHistory().size(), 1);
        QCOMPARE(core->live().rateHistory().last().up, 512.0);
        QVERIFY(!live().trafficPollInFlight());
    }

    // Something changes while the request is on its way: the reply is dropped.
    void staleOrFailedPollChangesNothing_data()
    {
        QTest::addColumn<std::function<void(TestLiveTraffic &)>>("meanwhile");
        QTest::addColumn<bool>("fails");
        using F = std::function<void(TestLiveTraffic &)>;
        QTest::newRow("new run") << F([](TestLiveTraffic &t) { t.inject().setMonitoringID(QUuid::createUuid()); }) << false;
        QTest::newRow("events feed") << F([](TestLiveTraffic &t) { t.live().switchRateSource(true); }) << false;
        QTest::newRow("source switched and back") << F([](TestLiveTraffic &t) {
            t.live().switchRateSource(true);
            t.live().switchRateSource(false);
        }) << false;
        QTest::newRow("server error") << F([](TestLiveTraffic &) {}) << true;
    }

    void staleOrFailedPollChangesNothing()
    {
        QFETCH(std::function<void(TestLiveTraffic &)>, meanwhile);
        QFETCH(bool, fails);
        setCounters(1000, 1000);
        poll();
        fakes->clock->advance(1s);
        setCounters(2000, 2000);
        if (fails)
            replies.insert("/v1/traffic", ScriptedReply::json(500, "{\"error\":\"boom\"}"));
        onRequest = [this, meanwhile](const RecordedRequest &) { meanwhile(*this); };
        poll();
        QCOMPARE(core->live().traffic(), (Traffic { 1000, 1000, 1 }));
        QVERIFY(core->live().rateHistory().isEmpty());
        QVERIFY(!core->lastActionError());
    }

    void histories()
    {
        const QDateTime start = fakes->clock->now();
        LiveData &data = live();
        for (int i = 0; i < 61; ++i)
            data.recordRates(i, i, Traffic { quint64(i), 0, 0 }, start.addSecs(i), std::nullopt);
        QCOMPARE(core->live().rateHistory().size(), 60);
        QCOMPARE(core->live().rateHistory().first().up, 1.0);
        QCOMPARE(core->live().statsHistory().size(), 61);

        // Ten minutes after the first point it goes, while younger ones stay.
        data.recordRates(5, 5, Traffic {}, start.addSecs(600), std::nullopt);
        QCOMPARE(core->live().statsHistory().first().time, start.addSecs(1));
        QCOMPARE(core->live().statsHistory().size(), 61);
        for (int i = 0; i < 700; ++i)
            data.recordRates(1, 1, Traffic {}, start.addSecs(601).addMSecs(i), std::nullopt);
        QCOMPARE(core->live().statsHistory().size(), 600);
        QCOMPARE(core->live().statsHistory().first().time, start.addSecs(601).addMSecs(100));
    }

    void policySamplesAndStats()
    {
        LiveData &data = live();
        const QDateTime at = fakes->clock->now();
        data.recordRates(1, 1, Traffic { 10, 20, 3 }, at, sample(1000));
        QVERIFY(!core->live().stats()); // rate samples never create the statistics
        for (quint64 t : { 2000, 3000, 4000 })
            data.recordRates(1, 1, Traffic {}, at, sample(t));
        data.recordRates(1, 1, Traffic {}, at, sample(3000)); // equal: replaces 3000 and drops 4000
        QList<quint64> times;
        for (const auto &s : data.policyRateHistory())
            times.append(s.timeMs);
        QCOMPARE(times, (QList<quint64> { 1000, 2000, 3000 }));
        data.recordRates(1, 1, Traffic {}, at, sample(1500)); // older: every newer one goes
        QCOMPARE(data.policyRateHistory().size(), 2);
        QCOMPARE(data.policyRateHistory().last().timeMs, 1500u);
        for (quint64 t = 10'000; t < 10'700; ++t)
            data.recordRates(1, 1, Traffic {}, at, sample(t));
        QCOMPARE(data.policyRateHistory().size(), 600);

        // Once statistics exist every sample refreshes their totals and history.
        inject().setStats(TrafficStats { 1, 1, 1, { { u"A"_s, 5, 5 } }, { { u"@S/n"_s, 1, 1 } }, {} });
        data.recordRates(1, 1, Traffic { 77, 88, 4 }, at, std::nullopt);
        QCOMPARE(core->live().stats()->up, 77u);
        QCOMPARE(core->live().stats()->active, 4);
        QCOMPARE(core->live().stats()->policies.first().name, u"A"_s);
        QCOMPARE(core->live().stats()->history, data.policyRateHistory());
    }

    void resetStatsReturnsToPolling()
    {
        LiveData &data = live();
        data.recordRates(1, 1, Traffic { 1, 2, 3 }, fakes->clock->now(), sample(5));
        data.switchRateSource(true);
        QVERIFY(core->live().eventsConnected());
        const quint64 revision = data.rateSource().revision;
        inject().setStatsFallback(true);
        core->resetStats();
        QVERIFY(!core->live().eventsConnected());
        QCOMPARE(data.rateSource(), (LiveRateSource { false, revision + 1 }));
        QVERIFY(!core->live().statsFallback());
        QCOMPARE(core->live().displayedRates(), DisplayedRates {});
        QVERIFY(data.policyRateHistory().isEmpty());
        // The totals and the live chart stay.
        QCOMPARE(core->live().traffic(), (Traffic { 1, 2, 3 }));
        QCOMPARE(core->live().rateHistory().size(), 1);
    }

    // The poll's sleep through an idle tick ends with the first accepted traffic event from the
    // time it names on; an earlier event or one not accepted leaves it asleep.
    void trafficEventWakesThePollRider()
    {
        const auto event = [](quint64 timeMs) {
            TrafficEvent e;
            e.timeMs = timeMs;
            return e;
        };
        LiveData &data = live();
        data.switchRateSource(true);
        const CancelToken wake = CancelToken::create();
        data.setPollRider(wake, fakes->clock->monotonicNow() + 750ms);
        QVERIFY(data.applyTrafficEvent(event(1000)));
        QVERIFY(!wake.isCancelled()); // too early
        fakes->clock->advance(750ms);
        QVERIFY(!data.applyTrafficEvent(event(1000))); // not newer
        QVERIFY(!wake.isCancelled());
        QVERIFY(data.applyTrafficEvent(event(2000)));
        QVERIFY(wake.isCancelled());
        // Once only: a later rider is the loop's next sleep.
        const CancelToken next = CancelToken::create();
        data.setPollRider(next, fakes->clock->monotonicNow() + 2s);
        QVERIFY(data.applyTrafficEvent(event(3000)));
        QVERIFY(!next.isCancelled());
        data.setPollRider(std::nullopt);
        fakes->clock->advance(2s);
        QVERIFY(data.applyTrafficEvent(event(4000)));
        QVERIFY(!next.isCancelled());
    }

    // The open connections are read again after a traffic event unless the events say nothing
    // moved since a read that already showed every rate at zero; whatever could have changed the
    // list ends that rest.
    void activeListAtRest_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("atRest");
        QTest::newRow("quiet events only") << u"nothing"_s << true;
        QTest::newRow("a connection opens") << u"open"_s << false;
        QTest::newRow("a connection closes") << u"close"_s << false;
        QTest::newRow("bytes move, then rest") << u"bytes"_s << false;
        QTest::newRow("a read shows a rate") << u"rate"_s << false;
        QTest::newRow("an event during the read") << u"eventDuringRead"_s << false;
        QTest::newRow("bytes move during the read") << u"bytesDuringRead"_s << false;
        QTest::newRow("a read fails") << u"fail"_s << false;
        QTest::newRow("the stream drops") << u"drop"_s << false;
    }
    void activeListAtRest()
    {
        QFETCH(QString, after);
        QFETCH(bool, atRest);
        LiveData &data = live();
        quint64 now = 1000;
        quint64 total = 500;
        const auto tick = [&](quint64 moved) {
            TrafficEvent e;
            e.timeMs = now += 1000;
            total += moved;
            e.totalUp = total;
            e.totalDown = total;
            e.up = moved;
            e.active = 2;
            fakes->clock->advance(1s);
            QVERIFY(data.applyTrafficEvent(e));
        };
        const auto connection = [](quint64 id, quint64 rate = 0) {
            ActiveConnection c;
            c.id = id;
            c.startMs = id;
            c.target = u"example.com:443"_s;
            c.rateDown = rate;
            return c;
        };
        const auto read = [&](quint64 rate = 0, const std::function<void()> &meanwhile = {}) {
            const QUuid token = data.beginActiveRefresh();
            if (meanwhile)
                meanwhile();
            data.applyActiveSnapshot({ connection(1), connection(2, rate) });
            data.endActiveRefresh(token);
        };
        data.switchRateSource(true);
        tick(0);
        read();
        QVERIFY(!data.activeConnectionsAtRest()); // the first event has nothing to compare with
        tick(0);
        QVERIFY(!data.activeConnectionsAtRest());
        read();
        QVERIFY(data.activeConnectionsAtRest());
        tick(0);
        QVERIFY(data.activeConnectionsAtRest());

        if (after == u"open")
            data.connectionOpened(connection(3));
        else if (after == u"close")
            data.connectionClosed(1);
        else if (after == u"bytes") {
            tick(10);
            tick(0);
        } else if (after == u"rate") {
            read(2048);
        } else if (after == u"eventDuringRead") {
            read(0, [&] { data.connectionOpened(connection(3)); });
        } else if (after == u"bytesDuringRead") {
            read(0, [&] { tick(10); });
        } else if (after == u"fail") {
            data.failActiveRefresh(u"timed out"_s);
        } else if (after == u"drop") {
            data.fallBackToPolling();
            data.switchRateSource(true);
        }
        tick(0);
        QCOMPARE(data.activeConnectionsAtRest(), atRest);
        // Quiet reads bring the rest back once the shown rates have come down to zero.
        for (int round = 0; round < 20 && !data.activeConnectionsAtRest(); ++round) {
            read();
            tick(0);
        }
        QVERIFY(data.activeConnectionsAtRest());
    }

    // A recent record whose connection is still open follows its counters at the traffic ticks
    // while bytes move under its policy, with no open or close in between: the open connections
    // are read, not the recent list, and the row is told as changed, not replaced. Bytes moving
    // only outside the recent records, a quiet tick, or nothing new in the open connections'
    // counters tell nothing; a close reads the recent list once.
    void openRecentRecordFollowsItsCounters()
    {
        inject().setState(Core::State::running());
        live().switchRateSource(true);
        const auto event = [this](const QString &name, const QByteArray &data) {
            QCoro::waitFor(core->feed().receiveEvent(SSEFrame { name, QString::fromUtf8(data) }, client()));
        };
        quint64 time = 1000;
        quint64 total = 0;
        // One traffic event; `policies` lists the policies that moved the bytes.
        const auto tick = [&](quint64 moved, const QByteArray &policies) {
            total += moved;
            event(u"traffic"_s,
                "{\"time_ms\":" + QByteArray::number(time += 1000) + ",\"up\":0,\"down\":" + QByteArray::number(moved)
                    + ",\"policies\":[" + policies + "],\"total_up\":0,\"total_down\":" + QByteArray::number(total)
                    + ",\"active\":3}");
        };
        const auto moving = [](const QByteArray &policy, quint64 moved) -> QByteArray {
            return "{\"policy\":\"" + policy + "\",\"up\":0,\"down\":" + QByteArray::number(moved) + "}";
        };
        const auto settled = [this] { return !live().eventRefreshRunning(); };
        const auto down = [this](qint64 id) {
            for (const Connection &record : core->live().connections())
                if (record.id == id)
                    return record.down.value_or(0);
            return quint64(0);
        };
        // Open: 2 (its record already out of the recent list), 7 (a download) and 9 (idle).
        const auto open = [this](quint64 sevenDown) {
            replies.insert("/v1/connections/active",
                ScriptedReply::json(200, "[" + openJson(2, "Out", 500) + "," + openJson(7, "P", sevenDown) + ","
                    + openJson(9, "Idle", 10) + "]"));
        };

        replies.insert("/v1/connections",
            ScriptedReply::json(200, "[" + recordJson(5, "P", 3) + "," + recordJson(7, "P", 101'000) + ","
                + recordJson(9, "Idle", 10) + "]"));
        open(101'000);
        for (const auto &[id, policy] : { std::pair<quint64, QByteArray> { 2, "Out" }, { 7, "P" }, { 9, "Idle" } })
            event(u"conn_open"_s, openJson(id, policy));
        tick(101'000, moving("P", 101'000));
        QTRY_COMPARE(down(7), quint64(101'000));
        QTRY_VERIFY(settled());
        QVERIFY(!live().requestsDirty());

        QList<RequestsDelta> deltas;
        connect(&live(), &LiveData::requestsUpdated, this, [&deltas](const RequestsDelta &d) { deltas.append(d); });
        const int recentReads = requestsTo("/v1/connections");
        int openReads = requestsTo("/v1/connections/active");
        open(247'000);
        tick(146'000, moving("P", 146'000));
        QTRY_COMPARE(down(7), quint64(247'000));
        QTRY_VERIFY(settled());
        QCOMPARE(deltas, (QList<RequestsDelta> { RequestsDelta { 0, 0, false, { 7 } } }));
        QCOMPARE(requestsTo("/v1/connections/active"), ++openReads);
        QCOMPARE(down(9), quint64(10));

        // Bytes move only under the policy of the connection whose record left the list, or
        // nothing moves at all: nothing is read.
        tick(5000, moving("Out", 5000));
        tick(0, {});
        tick(0, {});
        QCoreApplication::processEvents();
        QTRY_VERIFY(settled());
        QCOMPARE(requestsTo("/v1/connections/active"), openReads);

        // A core that lists no policies: any open record may have moved, so the open connections
        // are read; their counters did not change, so the list tells nothing.
        tick(700, {});
        ++openReads;
        QTRY_COMPARE(requestsTo("/v1/connections/active"), openReads);
        QTRY_VERIFY(settled());
        QCOMPARE(deltas.size(), 1);
        QCOMPARE(requestsTo("/v1/connections"), recentReads);

        // Closed: the close itself reads the recent list once more.
        event(u"conn_close"_s, openJson(7, "P", 250'000));
        tick(3000, moving("P", 3000));
        QTRY_COMPARE(requestsTo("/v1/connections"), recentReads + 1);
        QTRY_VERIFY(settled());
    }

    // With no view of the open connections, a moving open record catches up by the smaller of
    // the two lists, and a read of more than a few hundred records comes less often the more
    // records it holds: ten thousand open connections and one moving are not read at each tick.
    void openRecordsCatchUpByTheSmallerList_data()
    {
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("recent"); // the newest open connections' records
        QTest::addColumn<int>("openReads");
        QTest::addColumn<int>("recentReads");
        // Ten ticks a second apart; the interval is records ÷ 250 seconds past 250 records.
        QTest::newRow("200 open: the open connections at each tick") << 200 << 200 << 10 << 0;
        QTest::newRow("1,000 open, all in the recent list: the open ones every 4 s") << 1000 << 2000 << 3 << 0;
        QTest::newRow("3,000 open, 600 records: the recent list every 2.4 s") << 3000 << 600 << 0 << 4;
        QTest::newRow("3,000 open, a full recent list: the recent list every 8 s") << 3000 << 2000 << 0 << 2;
    }

    void openRecordsCatchUpByTheSmallerList()
    {
        QFETCH(int, open);
        QFETCH(int, recent);
        QFETCH(int, openReads);
        QFETCH(int, recentReads);
        inject().setState(Core::State::running());
        live().switchRateSource(true);
        const auto lists = [&](quint64 newestDown) {
            QByteArray active = "[";
            for (int id = 1; id <= open; ++id)
                active += (id > 1 ? "," : "") + openJson(quint64(id), "P", id == open ? newestDown : 0);
            QByteArray records = "[";
            for (int id = std::max(1, open - recent + 1); id <= open; ++id)
                records += (records.size() > 1 ? "," : "") + recordJson(quint64(id), "P", id == open ? newestDown : 0);
            replies.insert("/v1/connections/active", ScriptedReply::json(200, active + "]"));
            replies.insert("/v1/connections", ScriptedReply::json(200, records + "]"));
        };
        lists(0);
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        QCoro::waitFor(core->feed().refreshConnections(client()));
        QCOMPARE(core->live().connections().size(), qsizetype(std::min(open, recent)));
        live().takeRequestsDirty();
        const int openBefore = requestsTo("/v1/connections/active");
        const int recentBefore = requestsTo("/v1/connections");

        lists(777'000);
        quint64 time = 1000;
        fakes->clock->advance(10s);
        for (int i = 0; i < 10; ++i) {
            fakes->clock->advance(1s);
            QCoro::waitFor(core->feed().receiveEvent(SSEFrame { u"traffic"_s,
                u"{\"time_ms\":%1,\"up\":0,\"down\":4096,\"policies\":[{\"policy\":\"P\",\"up\":0,\"down\":4096}],"
                "\"total_up\":0,\"total_down\":%2,\"active\":%3}"_s.arg(time += 1000).arg(4096 * (i + 1)).arg(open) },
                client()));
            QTRY_VERIFY(!live().eventRefreshRunning());
        }
        QCOMPARE(requestsTo("/v1/connections/active") - openBefore, openReads);
        QCOMPARE(requestsTo("/v1/connections") - recentBefore, recentReads);
        // The moving record followed its counters either way.
        QCOMPARE(core->live().connections().constLast().down, std::optional<quint64>(777'000));
    }

    // An event too large to read is passed over by the stream: an open, a close or a log line it
    // held is caught up by reading both lists at the next traffic event, once; a skipped traffic
    // event needs nothing, the next one follows within a second.
    void skippedEventCaughtUpAtTheNextTick_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("extraReads");
        QTest::newRow("open") << u"conn_open"_s << 1;
        QTest::newRow("close") << u"conn_close"_s << 1;
        QTest::newRow("log") << u"log"_s << 1;
        QTest::newRow("traffic") << u"traffic"_s << 0;
    }
    void skippedEventCaughtUpAtTheNextTick()
    {
        QFETCH(QString, event);
        QFETCH(int, extraReads);
        inject().setState(Core::State::running());
        live().switchRateSource(true);
        inject().addActiveConnectionObserver(u"main"_s);
        replies.insert("/v1/connections", ScriptedReply::json(200, "[" + recordJson(5, "P", 3) + "]"));
        replies.insert("/v1/connections/active", ScriptedReply::json(200, "[" + openJson(5) + "]"));
        quint64 time = 1000;
        const auto quietTick = [&] {
            fakes->clock->advance(1s);
            QCoro::waitFor(core->feed().receiveEvent(
                SSEFrame { u"traffic"_s,
                    "{\"time_ms\":"_L1 + QString::number(time += 1000)
                        + ",\"up\":0,\"down\":0,\"policies\":[],\"total_up\":0,\"total_down\":0,\"active\":1}"_L1 },
                client()));
            QTRY_VERIFY(!live().eventRefreshRunning());
        };
        // Quiet ticks until a read finds the lists at rest and nothing is due.
        for (int round = 0; round < 20 && !(live().activeConnectionsAtRest() && !live().requestsDirty()); ++round)
            quietTick();
        QVERIFY(live().activeConnectionsAtRest() && !live().requestsDirty());
        const int recentReads = requestsTo("/v1/connections");
        const int openReads = requestsTo("/v1/connections/active");
        quietTick();
        QCOMPARE(requestsTo("/v1/connections/active"), openReads);

        QCoro::waitFor(core->feed().receiveEvent(SSEFrame { event, QString(), true }, client()));
        QCOMPARE(requestsTo("/v1/connections"), recentReads); // not at once: with the next tick
        for (int i = 0; i < 3; ++i)
            quietTick();
        QCOMPARE(requestsTo("/v1/connections"), recentReads + extraReads);
        QCOMPARE(requestsTo("/v1/connections/active"), openReads + extraReads);
    }

    void statsRefresh()
    {
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(700)));
        QCoro::waitFor(core->feed().sampleStats(client()));
        // No traffic sampled yet: the totals are 0 whatever the reply says.
        QCOMPARE(core->live().stats()->up, 0u);
        QCOMPARE(core->live().stats()->active, 0);
        QCOMPARE(core->live().stats()->history.size(), 600);
        QCOMPARE(core->live().stats()->history.first().timeMs, 1'100'000u);
        QCOMPARE(TrafficStatsCharts::policyNames(*core->live().stats()), (QStringList { u"A"_s, u"B"_s, u"C"_s }));
        const QList<TrafficRatePoint> totals = TrafficStatsCharts::rates(*core->live().stats(), std::nullopt);
        QCOMPARE(totals.first().time, QDateTime::fromMSecsSinceEpoch(1'100'000, Qt::UTC));
        QCOMPARE(totals.first().up, 100.0);
        QCOMPARE(TrafficStatsCharts::rates(*core->live().stats(), u"C"_s).first().down, 4.0);
        const QList<TrafficRatePoint> unknown = TrafficStatsCharts::rates(*core->live().stats(), u"Nope"_s);
        QCOMPARE(unknown.size(), 600);
        QCOMPARE(unknown.last().up + unknown.last().down, 0.0);

        // While events feed the rates, the history stays theirs; policies and nodes are refreshed.
        live().switchRateSource(true);
        live().recordRates(1, 1, Traffic { 5, 6, 7 }, fakes->clock->now(), sample(42));
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(3, "[{\"name\":\"@S/n\",\"up\":1,\"down\":2}]")));
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(core->live().stats()->history, QList<TrafficStatsSample> { sample(42) });
        QCOMPARE(core->live().stats()->up, 5u);
        QCOMPARE(core->live().stats()->nodes.size(), 1);
    }

    void statsFailuresAndFallback()
    {
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(1)));
        QCoro::waitFor(core->feed().sampleStats(client()));
        const std::optional<TrafficStats> kept = core->live().stats();
        QVERIFY(kept);

        replies.insert("/v1/stats", ScriptedReply::json(500, "{\"error\":\"stats broke\"}"));
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(core->live().statsError(), u"统计刷新失败：stats broke"_s);
        QCOMPARE(core->live().stats(), kept);

        // A reply for an earlier run publishes nothing, not even its failure.
        inject().setStatsError(std::nullopt);
        onRequest = [this](const RecordedRequest &) { inject().setMonitoringID(QUuid::createUuid()); };
        QCoro::waitFor(core->feed().sampleStats(client()));
        QVERIFY(!core->live().statsError());
        onRequest = nullptr;

        replies.remove("/v1/stats"); // 404: no statistics endpoint
        inject().setStatsError(u"old"_s);
        QCoro::waitFor(core->feed().sampleStats(client()));
        QVERIFY(core->live().statsFallback());
        QVERIFY(!core->live().statsError());
        QCOMPARE(core->live().stats(), kept);
        const int asked = requestsTo("/v1/stats");
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(requestsTo("/v1/stats"), asked);

        core->resetStats(); // the next run asks again
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(requestsTo("/v1/stats"), asked + 1);
    }

    void statsFeedTheLedger()
    {
        const QByteArray nodes = "[{\"name\":\"@Sub/a\",\"up\":100,\"down\":60},{\"name\":\"DIRECT\",\"up\":5,\"down\":5}]";
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(1, nodes)));
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(core->config().subscriptionTraffic().days.value(u"2026-03-10"_s).value(u"Sub"_s), 160u);
        QCOMPARE(core->config().subscriptionTraffic().lastRun, core->run().monitoringID().toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(SubscriptionTrafficLedger::fromJson(*SettingsKeys::subscriptionTraffic.read(*defaults)),
            std::optional(core->config().subscriptionTraffic()));

        // A refresh that completes during a reset updates the statistics but not the ledger.
        const SubscriptionTrafficLedger before = core->config().subscriptionTraffic();
        inject().setResettingSubscriptionTraffic(true);
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(2, "[{\"name\":\"@Sub/a\",\"up\":900,\"down\":0}]")));
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(core->live().stats()->history.size(), 2);
        QCOMPARE(core->config().subscriptionTraffic(), before);

        // A reset that ran while the refresh was under way: the refresh does not record.
        inject().setResettingSubscriptionTraffic(false);
        onRequest = [this](const RecordedRequest &request) {
            if (request.target == "/v1/stats" && !core->config().resettingSubscriptionTraffic())
                core->config().resetSubscriptionTraffic(); // not running: no request of its own
        };
        QCoro::waitFor(core->feed().sampleStats(client()));
        QVERIFY(core->config().subscriptionTraffic().days.isEmpty());
    }

    void resetSubscriptionTraffic()
    {
        SubscriptionTrafficLedger ledger;
        ledger.days = { { u"2026-03-09"_s, { { u"Sub"_s, 5 } } } };
        ledger.aliases = QHash<QString, QString> { { u"Old"_s, u"Sub"_s } };
        inject().setSubscriptionTraffic(ledger);
        inject().setState(Core::State::running());
        inject().setRootPID(4242);

        // The core's statistics fail: the ledger stays, the card shows why.
        replies.insert("/v1/stats", ScriptedReply::json(500, "{\"error\":\"no stats\"}"));
        QCoro::waitFor(SubscriptionTrafficCardModel::reset(*core));
        QCOMPARE(core->lastActionError(), u"订阅流量没有重置：no stats"_s);
        QCOMPARE(core->config().subscriptionTraffic(), ledger);
        QVERIFY(!core->config().resettingSubscriptionTraffic());

        // The run changed while the statistics were read.
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(0, "[{\"name\":\"@Sub/a\",\"up\":70,\"down\":0}]")));
        onRequest = [this](const RecordedRequest &) { inject().setMonitoringID(QUuid::createUuid()); };
        QCOMPARE(QCoro::waitFor(core->config().resetSubscriptionTraffic()), u"代理状态已改变，请重新重置"_s);
        QCOMPARE(core->config().subscriptionTraffic(), ledger);

        // A reset while one runs answers nothing and asks nothing.
        onRequest = nullptr;
        inject().setResettingSubscriptionTraffic(true);
        const int asked = requestsTo("/v1/stats");
        QCOMPARE(QCoro::waitFor(core->config().resetSubscriptionTraffic()), std::nullopt);
        QCOMPARE(requestsTo("/v1/stats"), asked);
        inject().setResettingSubscriptionTraffic(false);

        // Done: the core's totals are the baseline, the days are empty, the aliases stay.
        QCOMPARE(QCoro::waitFor(core->config().resetSubscriptionTraffic()), std::nullopt);
        QVERIFY(core->config().subscriptionTraffic().days.isEmpty());
        QCOMPARE(core->config().subscriptionTraffic().lastTotals, (QHash<QString, quint64> { { u"Sub"_s, 70 } }));
        QCOMPARE(core->config().subscriptionTraffic().lastRun, u"pid:4242"_s);
        QCOMPARE(core->config().subscriptionTraffic().aliases, ledger.aliases);
        QCOMPARE(SubscriptionTrafficLedger::fromJson(*SettingsKeys::subscriptionTraffic.read(*defaults)),
            std::optional(core->config().subscriptionTraffic()));
        // The same run later reports 100: only the 30 after the reset count.
        replies.insert("/v1/stats", ScriptedReply::json(200, statsJson(0, "[{\"name\":\"@Sub/a\",\"up\":100,\"down\":0}]")));
        QCoro::waitFor(core->feed().sampleStats(client()));
        QCOMPARE(core->config().subscriptionTraffic().days.value(u"2026-03-10"_s).value(u"Sub"_s), 30u);
    }

    void renameSubscriptionTraffic()
    {
        SubscriptionTrafficLedger ledger;
        ledger.days = { { u"2026-03-10"_s, { { u"A"_s, 5 } } } };
        inject().setSubscriptionTraffic(ledger);
        SubscriptionStatus a;
        a.group = u"A"_s;
        SubscriptionStatus b;
        b.group = u"B"_s;
        inject().setSubscriptions({ a, b });
        core->config().renameSubscriptionTraffic(u"A"_s, u"C"_s);
        QCOMPARE(core->config().subscriptions().first().group, u"C"_s);
        QCOMPARE(core->config().subscriptions().last().group, u"B"_s);
        QCOMPARE(core->config().subscriptionTraffic().days.value(u"2026-03-10"_s), (QHash<QString, quint64> { { u"C"_s, 5 } }));
        QCOMPARE(SubscriptionTrafficLedger::fromJson(*SettingsKeys::subscriptionTraffic.read(*defaults)),
            std::optional(core->config().subscriptionTraffic()));
        const auto card = SubscriptionTrafficCardModel::of(*core, fakes->clock->now());
        QCOMPARE(card.rows.size(), 2);
        QCOMPARE(card.rows.first().name, u"C"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLiveTraffic)
#include "tst_livetraffic.moc"
