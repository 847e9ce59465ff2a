// The connection lists and the event handling against a scripted control API.
#include "engine/ConnectionBytes.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "api/WireDecoding.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An array of count recent-connection rows with ids first to first + count - 1, each targeting
// t<id>:443; e.g. first 2400 and count 110 give ids 2400 to 2509.
QByteArray recentJson(qint64 first, qint64 count, const QByteArray &network = "tcp")
{
    QByteArray json = "[";
    for (qint64 id = first; id < first + count; ++id)
        json += (id > first ? "," : "") + "{\"id\":"_ba + QByteArray::number(id) + ",\"time_ms\":0,\"network\":\"" + network
            + "\",\"target\":\"t" + QByteArray::number(id) + ":443\",\"policy\":\"P\",\"rule\":\"FINAL\",\"outbound\":\"DIRECT\"}";
    return json + "]";
}

// Only id, start_ms and rate_up vary; the other fields are fixed, so equal arguments give
// identical rows, which the unchanged-snapshot and repeated-event checks rely on.
QByteArray activeJson(quint64 id, quint64 startMs, quint64 rateUp = 0)
{
    return "{\"id\":" + QByteArray::number(id) + ",\"start_ms\":" + QByteArray::number(startMs)
        + ",\"network\":\"TCP\",\"target\":\"a:1\",\"rule\":\"FINAL\",\"policy\":\"P\",\"chain\":[\"DIRECT\"],"
          "\"outbound\":\"DIRECT\",\"up\":1,\"down\":2,\"rate_up\":"
        + QByteArray::number(rateUp) + ",\"rate_down\":0}";
}

// Ids in list order, so order assertions compare plain lists.
QList<quint64> ids(const QList<ActiveConnection> &list)
{
    QList<quint64> result;
    for (const ActiveConnection &c : list)
        result.append(c.id);
    return result;
}

QList<qint64> ids(const QList<Connection> &list)
{
    QList<qint64> result;
    for (const Connection &c : list)
        result.append(c.id);
    return result;
}

// Whether the task ended by throwing (waitFor would not return).
QCoro::Task<bool> throws(QCoro::Task<> task)
{
    // Any exception type counts; the tests only need to see that the frame ended the handling.
    try {
        co_await std::move(task);
    } catch (...) {
        co_return true;
    }
    co_return false;
}

// Fixed time and level, so parsed connections can be checked against them.
LogLine logLine(qint64 id, const QString &message)
{
    return LogLine { id, u"12:00:00"_s, u"INFO"_s, message };
}

} // namespace

// Each test gets a fresh scripted HTTP server and a Core whose profile points its control API at
// it, put straight into the running state; a request with no scripted reply gets a 404 whose error
// text is none.
class TestLiveConnections : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<Core> core;
    // Keyed "METHOD target", e.g. "GET /v1/connections"; tests overwrite entries between calls to
    // change what the next request gets.
    QHash<QByteArray, ScriptedReply> replies;
    // Runs inside the handler before the reply is chosen, so a test can feed events while a
    // request is in flight.
    std::function<void(const RecordedRequest &)> onRequest;

    // Built anew for each call from the server's port, with the token directory set to the test
    // home.
    APIClient client() const
    {
        APIClient api = *APIClient::make(server->port());
        api.tokenDirectory = home->path();
        return api;
    }
    CoreStateInjector inject() const { return CoreStateInjector(*core); }
    LiveData &live() const { return inject().live(); }
    // Counts recorded requests by exact method and target, to show whether a request was sent.
    int requestsTo(const QByteArray &method, const QByteArray &path) const
    {
        return int(std::count_if(server->requests.cbegin(), server->requests.cend(),
            [&](const RecordedRequest &r) { return r.method == method && r.target == path; }));
    }
    // Blocks until the frame is handled, so the next line sees its effect; frames expected to fail
    // go through throws() instead.
    void event(const QString &name, const QByteArray &data)
    {
        QCoro::waitFor(core->feed().receiveEvent(SSEFrame { name, QString::fromUtf8(data) }, client()));
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::inherited);
        server = std::make_unique<ScriptedHttpServer>();
        replies.clear();
        onRequest = nullptr;
        server->setHandler([this](const RecordedRequest &request) {
            if (onRequest)
                onRequest(request);
            return replies.value(request.method + ' ' + request.target, ScriptedReply::json(404, "{\"error\":\"none\"}"));
        });
        writeProfile((u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(server->port()) + u"\n"_s).toUtf8());
        core = makeCore();
        // The running state is injected, so refreshes and commands act as if the core were up.
        inject().setState(Core::State::running());
    }

    void cleanup()
    {
        // The core goes before the server its client points at.
        core.reset();
        server.reset();
        tearDown();
    }

    void connectionLines_data()
    {
        // A match has the shape "[UDP ]target -> policy [rule] via outbound": the rule is the last
        // bracket pair, everything between the arrow and it is the policy, and the outbound is one
        // word; without a prefix the network is TCP, and lower-case udp does not match at all.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("fields"); // network, target, policy, rule, outbound; empty: no match
        QTest::newRow("udp") << u"UDP 10.0.0.2:5353 -> Proxy [DOMAIN-SUFFIX,example] via node-a"_s
                             << QStringList { u"UDP"_s, u"10.0.0.2:5353"_s, u"Proxy"_s, u"DOMAIN-SUFFIX,example"_s, u"node-a"_s };
        QTest::newRow("tcp") << u"203.0.113.5:443 -> Proxy [DOMAIN,a.test] via node"_s
                             << QStringList { u"TCP"_s, u"203.0.113.5:443"_s, u"Proxy"_s, u"DOMAIN,a.test"_s, u"node"_s };
        // Traced: the policy takes "P [a] x", everything before the last bracket pair, and the
        // rule is b.
        QTest::newRow("several brackets") << u"t -> P [a] x [b] via n"_s
                                          << QStringList { u"TCP"_s, u"t"_s, u"P [a] x"_s, u"b"_s, u"n"_s };
        QTest::newRow("lower-case udp") << u"udp 10.0.0.2:53 -> P [R] via n"_s << QStringList {};
        QTest::newRow("outbound with a space") << u"t -> P [R] via node a"_s << QStringList {};
        QTest::newRow("no arrow") << u"t P [R] via n"_s << QStringList {};
    }

    void connectionLines()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, fields);
        // The id and time come from the log line, not from the message.
        const std::optional<Connection> c = CoreRun::connection(logLine(7, message));
        if (fields.isEmpty()) {
            QVERIFY(!c);
            return;
        }
        QVERIFY(c);
        QCOMPARE((QStringList { c->network, c->target, c->policy, c->rule, c->outbound }), fields);
        QCOMPARE(c->id, 7);
        QCOMPARE(c->time, u"12:00:00"_s);
        // A connection read from the log carries no byte counts, source or process.
        QVERIFY(!c->up && !c->down && !c->src && !c->process);
    }

    void byteCountTexts_data()
    {
        // Units step by 1024 and TB is the largest: 100 bytes is about 0.098 KB, shown 0.1; 10240
        // is exactly 10 KB, shown without a decimal; 5 << 50 is 5 PiB, 5 × 1024 = 5120 TB. An
        // absent count gives no line, while zero gives one.
        QTest::addColumn<std::optional<quint64>>("up");
        QTest::addColumn<std::optional<quint64>>("down");
        QTest::addColumn<QStringList>("texts");
        using B = std::optional<quint64>;
        QTest::newRow("none") << B() << B() << QStringList {};
        QTest::newRow("zero up only") << B(0) << B() << QStringList { u"↑ 上传 0 KB"_s };
        QTest::newRow("100 and 1023") << B(100) << B(1023) << QStringList { u"↑ 上传 0.1 KB"_s, u"↓ 下载 1.0 KB"_s };
        QTest::newRow("10240 and 1 MiB") << B(10240) << B(1048576) << QStringList { u"↑ 上传 10 KB"_s, u"↓ 下载 1.0 MB"_s };
        QTest::newRow("5 PiB stays in TB") << B() << B(5ull << 50) << QStringList { u"↓ 下载 5120 TB"_s };
    }

    void byteCountTexts()
    {
        QFETCH(std::optional<quint64>, up);
        QFETCH(std::optional<quint64>, down);
        QFETCH(QStringList, texts);
        Connection c;
        c.up = up;
        c.down = down;
        QStringList seen;
        for (const auto &[label, text] : byteCounts(c))
            seen.append(label + u' ' + text);
        QCOMPARE(seen, texts);

        // Equality must see the down count: zero equals c only when down already was 0, so absent
        // and 0 count as different.
        Connection zero = c;
        zero.down = 0;
        QCOMPARE(c == zero, down == std::optional<quint64>(0));
    }

    void eventBackoff()
    {
        // A stream that dies at once doubles the wait from 1 s up to the 30 s cap: 1, 2, 4, 8, 16,
        // 30, 30.
        CoreDurations::EventBackoff backoff = CoreDurations {}.eventBackoff();
        QList<qint64> waits;
        for (int i = 0; i < 7; ++i)
            waits.append(backoff.next(0s).count());
        QCOMPARE(waits, (QList<qint64> { 1000, 2000, 4000, 8000, 16000, 30000, 30000 }));
        // A stream that lived over 30 s: 1 s, then 2 s, then doubling again.
        QCOMPARE(backoff.next(31s).count(), 1000);
        QCOMPARE(backoff.next(0s).count(), 2000);
        QCOMPARE(backoff.next(0s).count(), 4000);
        QCOMPARE(backoff.next(30s).count(), 8000); // exactly 30 s is not over it
    }

    void recentSnapshots()
    {
        // 2500 rows, ids 1 to 2500, with the network spelled Udp.
        replies.insert("GET /v1/connections", ScriptedReply::json(200, recentJson(1, 2500, "Udp")));
        QCoro::waitFor(core->feed().refreshConnections(client()));
        // Only the newest 2000 are kept, ids 501 to 2500, and the network is upper-cased.
        QCOMPARE(core->live().connections().size(), 2000);
        QCOMPARE(core->live().connections().first().id, 501);
        QCOMPARE(core->live().connections().first().network, u"UDP"_s);
        QVERIFY(core->live().connectionsLoaded());

        // Cleared ids stay hidden for the run.
        core->feed().clearConnections();
        QVERIFY(core->live().connections().isEmpty());
        replies.insert("GET /v1/connections", ScriptedReply::json(200, recentJson(2400, 110)));
        QCoro::waitFor(core->feed().refreshConnections(client()));
        // Of ids 2400 to 2509, those up to 2500 stay hidden, leaving 2501 to 2509: nine rows.
        QCOMPARE(ids(core->live().connections()).first(), 2501);
        QCOMPARE(core->live().connections().size(), 9);

        // One element that does not decode fails the whole refresh; the list stays.
        const QList<Connection> kept = core->live().connections();
        QByteArray broken = recentJson(1, 3);
        broken.replace("\"network\":\"tcp\"", "\"network\":5");
        replies.insert("GET /v1/connections", ScriptedReply::json(200, broken));
        QCoro::waitFor(core->feed().refreshConnections(client()));
        QCOMPARE(core->live().connections(), kept);

        // A new run shows them again.
        live().beginRun();
        replies.insert("GET /v1/connections", ScriptedReply::json(200, recentJson(2400, 110)));
        QCoro::waitFor(core->feed().refreshConnections(client()));
        // beginRun forgets the hidden ids, so all 110 rows show.
        QCOMPARE(core->live().connections().size(), 110);
    }

    void recentFromTheLog()
    {
        // Only the first line parses as a connection; the second is left out of the list.
        core->run().appendLog(std::nullopt, u"INFO"_s, u"a:1 -> P [R] via n"_s, false);
        core->run().appendLog(std::nullopt, u"INFO"_s, u"not a connection"_s, false);
        QCoro::waitFor(core->feed().refreshConnections(client())); // 404
        // The 404 made the feed read connections from the log instead.
        QVERIFY(!live().usesConnectionAPI());
        QCOMPARE(core->live().connections().size(), 1);
        QCOMPARE(core->live().connections().first().target, u"a:1"_s);
        // The fallback holds for the run: a second refresh sends no request.
        const int asked = requestsTo("GET", "/v1/connections");
        QCoro::waitFor(core->feed().refreshConnections(client()));
        QCOMPARE(requestsTo("GET", "/v1/connections"), asked);

        // Log events add to it; clearing remembers nothing.
        live().switchRateSource(true);
        event(u"log"_s, "{\"time_ms\":0,\"level\":\"INFO\",\"message\":\"b:2 -> P [R] via n\"}");
        QCOMPARE(core->live().connections().size(), 2);
        core->feed().clearConnections();
        event(u"log"_s, "{\"time_ms\":0,\"level\":\"INFO\",\"message\":\"b:2 -> P [R] via n\"}");
        QCOMPARE(core->live().connections().size(), 1);
        for (int i = 0; i < 2100; ++i)
            event(u"log"_s, "{\"time_ms\":0,\"level\":\"INFO\",\"message\":\"c:" + QByteArray::number(i) + " -> P [R] via n\"}");
        // 2101 connections capped at 2000: b:2 and c:0 to c:99 go, and c:100 to c:2099 stay.
        QCOMPARE(core->live().connections().size(), 2000);
        QCOMPARE(core->live().connections().last().target, u"c:2099"_s);

        live().beginRun(); // the next run asks the API again
        QVERIFY(live().usesConnectionAPI());
    }

    // Events that arrive while a snapshot is on its way win over it.
    void activeSnapshotMerge()
    {
        inject().addActiveConnectionObserver(u"main"_s);
        replies.insert("GET /v1/connections/active",
            ScriptedReply::json(200, "[" + activeJson(1, 100, 2048) + "," + activeJson(2, 100, 1024) + "]"));
        // While the snapshot request is in flight, 2 closes and 3 opens; the snapshot still lists
        // 1 and 2, yet the result is 3, 1: the events win, and rows sort by start time, 50 before
        // 100.
        onRequest = [this](const RecordedRequest &) {
            event(u"conn_close"_s, activeJson(2, 100));
            event(u"conn_open"_s, activeJson(3, 50));
        };
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        QCOMPARE(ids(core->live().activeConnections()), (QList<quint64> { 3, 1 }));
        QVERIFY(core->live().activeConnectionsLoaded());
        // The rate_up of 2048 on 1 shows as 2.0, and the closed 2 keeps no displayed rate.
        QCOMPARE(core->live().displayedConnectionRates().value(1).up.formatted.number, u"2.0"_s);
        QVERIFY(!core->live().displayedConnectionRates().contains(2));

        // A second refresh within 0.75 s does not feed the smoothers again.
        onRequest = nullptr;
        replies.insert("GET /v1/connections/active", ScriptedReply::json(200, "[" + activeJson(1, 100, 0) + "]"));
        // 500 ms after the first refresh the list follows the snapshot, but its rate 0 is not fed,
        // so the smoother still holds 2048.
        fakes->clock->advance(500ms);
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        QCOMPARE(ids(core->live().activeConnections()), QList<quint64> { 1 });
        QCOMPARE(core->live().displayedConnectionRates().value(1).up.smoother.value, 2048.0);
        // At 750 ms in all the rate is fed, and the smoother moves halfway: (2048 + 0) / 2 = 1024.
        fakes->clock->advance(250ms);
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        QCOMPARE(core->live().displayedConnectionRates().value(1).up.smoother.value, 1024.0);
        QCOMPARE(core->live().displayedConnectionRates().size(), 1);

        // A failure keeps the list and shows why beside it.
        replies.insert("GET /v1/connections/active", ScriptedReply::json(500, "{\"error\":\"busy\"}"));
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        // The error field of the 500 reply, busy, follows the fixed prefix.
        QCOMPARE(core->live().activeConnectionsError(), u"活动连接刷新失败：busy"_s);
        QCOMPARE(ids(core->live().activeConnections()), QList<quint64> { 1 });
    }

    // A refresh that finds every row as it was tells nothing: no row delta, no group signal, no
    // rates to repaint; one rate that changes is told by its id alone.
    void unchangedSnapshotTellsNothing()
    {
        inject().addActiveConnectionObserver(u"main"_s);
        // Three rows, all with zero rates.
        const QByteArray rows = "[" + activeJson(1, 100) + "," + activeJson(2, 100) + "," + activeJson(3, 200) + "]";
        replies.insert("GET /v1/connections/active", ScriptedReply::json(200, rows));
        for (int i = 0; i < 3; ++i) { // the smoothers settle at zero
            QCoro::waitFor(core->feed().refreshActiveConnections(client()));
            fakes->clock->advance(1s);
        }
        // The spies attach only after the smoothers settled, so they see only the two identical
        // refreshes below.
        QSignalSpy changed(core.get(), &Core::connectionsChanged);
        QSignalSpy updated(&live(), &LiveData::connectionsUpdated);
        QSignalSpy rated(&live(), &LiveData::connectionRatesUpdated);
        for (int i = 0; i < 2; ++i) {
            QCoro::waitFor(core->feed().refreshActiveConnections(client()));
            fakes->clock->advance(1s);
        }
        QCOMPARE(changed.count(), 0);
        QCOMPARE(updated.count(), 0);
        QCOMPARE(rated.count(), 0);
        QCOMPARE(ids(core->live().activeConnections()), (QList<quint64> { 1, 2, 3 }));

        replies.insert("GET /v1/connections/active",
            ScriptedReply::json(200, "[" + activeJson(1, 100) + "," + activeJson(2, 100, 4096) + "," + activeJson(3, 200) + "]"));
        // Only row 2's rate_up changes, to 4096; the delta lists 2 in its third field, the one for
        // rows changed in place, and the rates update names 2 alone.
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.first().first().value<ConnectionsDelta>(), (ConnectionsDelta { {}, {}, { 2 } }));
        QCOMPARE(rated.count(), 1);
        QCOMPARE(rated.first().first().value<QList<quint64>>(), QList<quint64> { 2 });
        QCOMPARE(core->live().displayedConnectionRates().value(2).up.formatted.number, u"2.0"_s); // halfway from zero
        QCOMPARE(core->live().displayedConnectionRates().size(), 3);

        // A snapshot out of order is put in order; a row gone takes its rates along.
        replies.insert("GET /v1/connections/active", ScriptedReply::json(200, "[" + activeJson(3, 200) + "," + activeJson(1, 100) + "]"));
        fakes->clock->advance(1s);
        QCoro::waitFor(core->feed().refreshActiveConnections(client()));
        QCOMPARE(ids(core->live().activeConnections()), (QList<quint64> { 1, 3 }));
        QCOMPARE(updated.last().first().value<ConnectionsDelta>(), (ConnectionsDelta { {}, { 2 }, {} }));
        QCOMPARE(core->live().displayedConnectionRates().size(), 2);
        QVERIFY(!core->live().displayedConnectionRates().contains(2));
    }

    void connectionEvents()
    {
        event(u"conn_open"_s, activeJson(5, 200));
        event(u"conn_open"_s, activeJson(4, 200));
        event(u"conn_open"_s, activeJson(9, 100));
        event(u"conn_open"_s, activeJson(7, 300));
        // Sorted by start_ms, ties by id: 9 at 100, 4 and 5 at 200, 7 at 300.
        QCOMPARE(ids(core->live().activeConnections()), (QList<quint64> { 9, 4, 5, 7 }));
        QList<ConnectionsDelta> deltas;
        connect(&live(), &LiveData::connectionsUpdated, this, [&](const ConnectionsDelta &d) { deltas.append(d); });
        event(u"conn_open"_s, activeJson(4, 400)); // a known id moves to its new place
        QCOMPARE(ids(core->live().activeConnections()), (QList<quint64> { 9, 5, 7, 4 }));
        event(u"conn_open"_s, activeJson(4, 400)); // the same again: nothing to tell
        event(u"conn_open"_s, activeJson(4, 400, 77)); // new counters in place
        event(u"conn_close"_s, activeJson(5, 0));
        // One delta per change: the move lists 4 as both added and removed, the new counters list
        // 4 as changed in place, and the close lists 5 as removed; the identical repeat sends
        // none.
        QCOMPARE(deltas,
            (QList<ConnectionsDelta> { { { 4 }, { 4 }, {} }, { {}, {}, { 4 } }, { {}, { 5 }, {} } }));
        event(u"conn_open"_s, activeJson(5, 200));
        // The largest quint64 id, started at 0, sorts first and keeps its full value.
        event(u"conn_open"_s, activeJson(18446744073709551615ull, 0));
        QCOMPARE(core->live().activeConnections().first().id, 18446744073709551615ull);

        // Clears the flag, so the check below sees only what the close did.
        live().takeRequestsDirty();
        event(u"conn_close"_s, activeJson(12345, 1)); // unknown: nothing to remove, the requests are due
        // Still five rows: the largest id, 9, 5, 7 and 4.
        QCOMPARE(core->live().activeConnections().size(), 5);
        QVERIFY(live().requestsDirty());

        // A payload that does not decode ends the stream.
        QVERIFY(QCoro::waitFor(throws(core->feed().receiveEvent(SSEFrame { u"conn_open"_s, u"{\"id\":1}"_s }, client()))));
        event(u"message"_s, "not json at all"); // other names are ignored
    }

    void trafficEvents()
    {
        // While the poll feeds the rates a traffic frame is not even decoded.
        event(u"traffic"_s, "garbage");
        QVERIFY(core->live().rateHistory().isEmpty());

        // With the stream as rate source, a traffic frame is kept only if its time_ms is newer
        // than the last kept one.
        live().switchRateSource(true);
        const auto traffic = [this](quint64 timeMs, quint64 up) {
            event(u"traffic"_s,
                "{\"time_ms\":" + QByteArray::number(timeMs) + ",\"up\":" + QByteArray::number(up)
                    + ",\"down\":0,\"policies\":[{\"policy\":\"P\",\"up\":1,\"down\":0}],\"total_up\":" + QByteArray::number(up)
                    + ",\"total_down\":9,\"active\":2}");
        };
        traffic(5000, 100);
        traffic(5000, 200); // not newer
        traffic(4000, 300); // older
        QCOMPARE(core->live().rateHistory().size(), 1);
        QCOMPARE(core->live().rateHistory().first().time, QDateTime::fromMSecsSinceEpoch(5000, Qt::UTC));
        // Only the first frame at 5000 counts: up is 100, not 200 or 300.
        QCOMPARE(core->live().traffic(), (Traffic { 100, 9, 2 }));
        QCOMPARE(live().policyRateHistory().first().policies.first().policy, u"P"_s);
        // 6000 is newer, so it is appended.
        traffic(6000, 300);
        QCOMPARE(core->live().rateHistory().size(), 2);
    }

    void logEvents()
    {
        event(u"log"_s, "{\"time_ms\":0,\"level\":\"INFO\",\"message\":\"calm\"}");
        QVERIFY(core->run().waitingLogLines() > 0); // coalesced
        const qsizetype before = core->logs().size();
        event(u"log"_s, "{\"time_ms\":0,\"level\":\"ERROR\",\"message\":\"bad\"}");
        QCOMPARE(core->logs().size(), before + 2); // flushed at once, with what waited
        QCOMPARE(core->logs().last().message, u"bad"_s);
        // time_ms 0 is formatted in local time, so the expectation is built the same way and holds
        // in any time zone.
        QCOMPARE(core->logs().last().time, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).toLocalTime().toString(u"HH:mm:ss"_s));
    }

    // The core writes each log line to its output and to its event streams at once; lines read
    // from the output while the stream was being opened are not added again when the stream
    // delivers them too ("event stream client connected" once per stream). Lines only one side
    // holds, and a later line with the same text, are each added once.
    void streamRepeatsNoLineReadFromTheOutput_data()
    {
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("logged");
        const QString connected = u"event stream client connected"_s;
        // connected is read from the output and then echoed by the stream: it lands once, followed
        // by next.
        QTest::newRow("read from the output first") << QStringList { connected } << QStringList { connected, u"next"_s }
                                                    << QStringList { connected, u"next"_s };
        QTest::newRow("a line from before the stream") << QStringList { u"before"_s, connected } << QStringList { connected }
                                                       << QStringList { u"before"_s, connected };
        QTest::newRow("the same text later is a new line")
            << QStringList { u"x"_s } << QStringList { u"x"_s, u"y"_s, u"x"_s } << QStringList { u"x"_s, u"y"_s, u"x"_s };
        // The stream opens with new, so the old after it is a later line with the same text and is
        // added again.
        QTest::newRow("the stream begins after the output's lines")
            << QStringList { u"old"_s } << QStringList { u"new"_s, u"old"_s } << QStringList { u"old"_s, u"new"_s, u"old"_s };
    }
    void streamRepeatsNoLineReadFromTheOutput()
    {
        QFETCH(QStringList, output);
        QFETCH(QStringList, events);
        QFETCH(QStringList, logged);
        // Starts from an empty log, so only this row's lines are compared.
        core->run().clearLogs();
        live().switchRateSource(false);
        // An output line read before the stream was asked for is never taken for a repeat.
        inject().coreOutput(u"[2025-01-02T03:04:05Z INFO] x\n"_s);
        // From here output lines are remembered, so the stream can leave out those it repeats.
        core->run().expectStreamEcho();
        for (const QString &line : std::as_const(output))
            inject().coreOutput(u"[2025-01-02T03:04:05Z INFO] "_s + line + u'\n');
        live().switchRateSource(true); // the stream opened
        // Read from the output once the stream is open, a line is left to the stream.
        inject().coreOutput(u"[2025-01-02T03:04:05Z INFO] dropped\n"_s);
        for (const QString &line : std::as_const(events))
            event(u"log"_s, "{\"time_ms\":0,\"level\":\"INFO\",\"message\":\"" + line.toUtf8() + "\"}");
        QTRY_COMPARE(core->run().waitingLogLines(), 0); // the coalesced lines are flushed
        QStringList messages;
        for (const LogLine &line : core->logs())
            messages.append(line.message);
        // The leading x was read before expectStreamEcho; dropped never appears.
        QCOMPARE(messages, QStringList { u"x"_s } + logged);
    }

    void closeCommands()
    {
        event(u"conn_open"_s, activeJson(1, 1));
        event(u"conn_open"_s, activeJson(2, 2));
        replies.insert("DELETE /v1/connections/1", ScriptedReply::json(200, "{}"));
        // A stale error is planted so success can be seen clearing it.
        core->setLastActionError(u"old"_s);
        // Runs asynchronously, hence the QTRY; success also removes 1 from the list.
        core->feed().closeConnection(1);
        QTRY_VERIFY(!core->lastActionError());
        QCOMPARE(ids(core->live().activeConnections()), QList<quint64> { 2 });

        core->feed().closeConnection(2); // 404
        // The 404 reply's error text, none, follows the fixed prefix.
        QTRY_COMPARE(core->lastActionError(), u"断开连接失败：none"_s);

        core->feed().closeAllConnections(); // 404
        QTRY_COMPARE(core->lastActionError(), u"全部断开失败：none"_s);
        replies.insert("DELETE /v1/connections", ScriptedReply::json(200, "{}"));
        replies.insert("GET /v1/connections/active", ScriptedReply::json(200, "[]"));
        core->feed().closeAllConnections();
        QTRY_VERIFY(!core->lastActionError());
        QVERIFY(core->live().activeConnections().isEmpty());

        // Stopped: nothing asked, nothing said.
        inject().setState(Core::State::stopped());
        // While stopped, neither command sends a request or sets an error; the 50 ms wait gives a
        // stray request time to show up.
        const int requests = int(server->requests.size());
        core->feed().closeConnection(5);
        core->feed().closeAllConnections();
        QTest::qWait(50);
        QCOMPARE(int(server->requests.size()), requests);
        QVERIFY(!core->lastActionError());
    }

    // Two views of one source: the first to leave must not stop the refreshes the other shows.
    void observersCountedPerSource()
    {
        // dashboard counts twice, so one removal keeps it and the second drops it; a third removal
        // is ignored rather than counting below zero.
        core->feed().observeActiveConnections(true, u"dashboard"_s);
        core->feed().observeActiveConnections(true, u"dashboard"_s);
        core->feed().observeActiveConnections(true, u"main"_s);
        core->feed().observeActiveConnections(false, u"dashboard"_s);
        QCOMPARE(live().activeConnectionObservers(), (QSet<QString> { u"dashboard"_s, u"main"_s }));
        core->feed().observeActiveConnections(false, u"dashboard"_s);
        core->feed().observeActiveConnections(false, u"dashboard"_s); // one too many: nothing
        QCOMPARE(live().activeConnectionObservers(), QSet<QString> { u"main"_s });
        // Registering while running with a window visible asks for the list at once.
        QTRY_VERIFY(requestsTo("GET", "/v1/connections/active") >= 3);
    }

    void windowVisibility()
    {
        // Visible at the start; visibility is kept per window name, so hiding main while dashboard
        // shows leaves the app visible.
        QVERIFY(core->live().windowVisible());
        core->feed().setWindowVisible(true, u"dashboard"_s);
        core->feed().setWindowVisible(false, u"main"_s);
        QVERIFY(core->live().windowVisible());
        live().switchRateSource(true);
        // An injected event task lets the test see the hide cancel its token.
        inject().setEventTask(TaskHandle {});
        const TaskHandle follower = *live().eventTask();
        // Hiding the last visible window cancels the follower's token, marks events disconnected
        // and stops following.
        core->feed().setWindowVisible(false, u"dashboard"_s);
        QVERIFY(!core->live().windowVisible());
        QVERIFY(!core->live().eventsConnected());
        QVERIFY(follower.token.isCancelled());
        QVERIFY(!live().eventStreamFollowed());
        core->feed().setWindowVisible(true, u"main"_s);
        QVERIFY(core->live().windowVisible());
        QVERIFY(!live().eventStreamFollowed()); // the next poll tick starts it
    }

    // The follower against a scripted stream: it opens, feeds, ends, falls back and tries again.
    void followerFallsBackAndReconnects_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("stream opened, then ended") << true;
        QTest::newRow("stream refused") << false;
    }

    void followerFallsBackAndReconnects()
    {
        QFETCH(bool, opens);
        // A 10-byte log file and a root pid are set up so the log offset can be checked after the
        // stream.
        const QString rootLog = core->logDir() + u"/core.log"_s;
        TestSupport::writeFile(rootLog, "0123456789");
        inject().setRootPID(4321);
        ScriptedReply stream;
        if (opens) {
            // The stream sends a comment line, then a conn_open frame for 8, then closes.
            stream.headers = { { "Content-Type", "text/event-stream" } };
            stream.chunks = { { 0, ": hi\n\n" },
                { 30, "event: conn_open\ndata: " + activeJson(8, 1) + "\n\n" } };
            stream.closeAfterChunks = true;
        } else {
            // The refused stream gets a 503.
            stream = ScriptedReply::json(503, "{}");
        }
        replies.insert("GET /v1/events", stream);
        replies.insert("GET /v1/connections", ScriptedReply::json(200, recentJson(1, 2)));
        replies.insert("GET /v1/connections/active", ScriptedReply::json(200, "[]"));
        // Records each change of eventsConnected seen at trafficChanged, repeats skipped.
        QList<bool> connected;
        connect(core.get(), &Core::trafficChanged, this, [&] {
            if (connected.isEmpty() || connected.last() != core->live().eventsConnected())
                connected.append(core->live().eventsConnected());
        });

        inject().setEventTask(TaskHandle {});
        core->feed().followEvents(client());
        QTRY_VERIFY(requestsTo("GET", "/v1/events") >= 2); // reconnected after the back-off
        if (opens) {
            // Connected when the stream opened, disconnected when it ended.
            QCOMPARE(connected.mid(0, 2), (QList<bool> { true, false }));
            // After the stream ended, the recent connections were polled again.
            QVERIFY(requestsTo("GET", "/v1/connections") >= 1);
            QCOMPARE(core->run().logOffset(), 10u); // the stream brought what the file holds
            QVERIFY(live().requestsDirty());
        } else {
            // A refused stream never connects and leaves the log offset at 0.
            QVERIFY(connected.isEmpty());
            QCOMPARE(core->run().logOffset(), 0u);
        }
        // The stream has a session of its own.
        const RecordedRequest request = *std::find_if(server->requests.cbegin(), server->requests.cend(),
            [](const RecordedRequest &r) { return r.target == "/v1/events"; });
        QCOMPARE(request.header("Accept"), std::optional(QByteArray("text/event-stream")));
        core->feed().setWindowVisible(false, u"main"_s); // ends the follower
        QVERIFY(!live().eventStreamFollowed());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestLiveConnections)
#include "tst_liveconnections.moc"
