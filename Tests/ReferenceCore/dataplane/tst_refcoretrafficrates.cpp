// The running `palvex`'s rates are bytes over the interval of the monotonic clock: with its wall
// clock leaping 30 minutes ahead before every traffic tick (a test hook standing in for a suspend
// or a time server's step), each tick's rate still matches the bytes that went through per second.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QTest>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>

using namespace loopback;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kListeners = "[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\n"
                              "socks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n";

struct Tick {
    std::chrono::steady_clock::time_point arrived;
    std::uint64_t up = 0;
    std::uint64_t totalUp = 0;
};

// The traffic events of an event stream's text, in order.
std::vector<boost::json::object> trafficEvents(const std::string &body)
{
    std::vector<boost::json::object> out;
    const std::string marker = "event: traffic\ndata: ";
    for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
        const auto start = at + marker.size();
        const auto end = body.find('\n', start);
        if (end == std::string::npos)
            break;
        boost::system::error_code ec;
        const auto value = boost::json::parse(body.substr(start, end - start), ec);
        if (!ec && value.is_object())
            out.push_back(value.as_object());
    }
    return out;
}

} // namespace

class TestRefcoreTrafficRates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ratesFollowTheMonotonicClock()
    {
        Runner runner;
        Echo sink(runner.io); // echoes: the client drains the replies
        CoreHarness::Core core;
        core.writeProfile(kListeners);
        core.setEnv(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        core.setEnv(u"PALVEX_TEST_WALL_STEP_MS"_s, QString::number(30 * 60 * 1000));
        QVERIFY(core.start());

        Client client;
        QCOMPARE(connectTunnel(client, core.httpPort(), "127.0.0.1:" + std::to_string(sink.port())), 200);
        std::atomic<bool> running { true };
        // A steady flow, about 2 MB/s, and a reader that takes the echo back.
        std::thread sender([&] {
            const std::string chunk(8192, 'x');
            while (running) {
                if (::send(client.socket.native_handle(), chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
        std::thread reader([&] {
            char buffer[65536];
            while (::recv(client.socket.native_handle(), buffer, sizeof buffer, 0) > 0) { }
        });

        std::vector<Tick> ticks;
        std::size_t seen = 0;
        CoreHarness::HttpRequest request;
        request.target = "/v1/events";
        request.token = core.token();
        request.headers = { { "Accept", "text/event-stream" } };
        const auto reply = CoreHarness::readStream(
            core.apiPort(), request, std::chrono::seconds(12), [&](const std::string &body) {
                const auto events = trafficEvents(body);
                for (; seen < events.size(); ++seen) {
                    const auto &e = events[seen];
                    ticks.push_back({ std::chrono::steady_clock::now(), e.at("up").to_number<std::uint64_t>(),
                        e.at("total_up").to_number<std::uint64_t>() });
                }
                return ticks.size() >= 7;
            });
        running = false;
        ::shutdown(client.socket.native_handle(), SHUT_RDWR);
        sender.join();
        reader.join();
        QCOMPARE(reply.status, 200);
        QVERIFY2(ticks.size() >= 7, QByteArray::number(qulonglong(ticks.size())).constData());

        // The data plane's wall clock leapt between every two ticks: the history's time stamps show it.
        const auto history = core.call("GET", "/v1/stats").json().at("history").as_array();
        QVERIFY(history.size() >= 2);
        for (std::size_t i = 1; i < history.size(); ++i)
            QVERIFY(history[i].at("time_ms").to_number<std::uint64_t>()
                >= history[i - 1].at("time_ms").to_number<std::uint64_t>() + 30 * 60 * 1000);
        // Each tick's rate against the bytes that passed since the tick before, over the time
        // between their arrivals here. The first tick may have caught the flow half-way.
        std::vector<double> ratios;
        QStringList seenRates;
        for (std::size_t i = 2; i < ticks.size(); ++i) {
            const double seconds
                = std::chrono::duration<double>(ticks[i].arrived - ticks[i - 1].arrived).count();
            const double moved = double(ticks[i].totalUp - ticks[i - 1].totalUp);
            QVERIFY2(moved > 0 && seconds > 0, "the flow stopped");
            ratios.push_back(double(ticks[i].up) / (moved / seconds));
            seenRates << u"%1 B/s against %2 B/s"_s.arg(ticks[i].up).arg(qint64(moved / seconds));
        }
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        QVERIFY2(median > 0.9 && median < 1.1, qPrintable(seenRates.join(u"; "_s)));
        // Arrival times carry the loop's delays: each single tick is held to a looser bound.
        for (const double ratio : ratios)
            QVERIFY2(ratio > 0.5 && ratio < 1.5, qPrintable(seenRates.join(u"; "_s)));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreTrafficRates)
#include "tst_refcoretrafficrates.moc"
