// Many tunnels opening, carrying bytes and closing on several threads of the core at once, while
// clients list the connections, follow the event stream and close everything. The core must
// answer every request with a well-formed list, send conn_close only after the conn_open of the
// same connection, and end with nothing open. `make tsan` runs this under ThreadSanitizer.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QTest>

#include <boost/json.hpp>

#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <thread>

using namespace loopback;

namespace {

// The ids of conn_open / conn_close events in stream order: "o<id>" / "c<id>".
std::vector<std::string> connectionEvents(const std::string &body)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = body.find("event: ", at)) != std::string::npos) {
        const auto lineEnd = body.find('\n', at);
        const std::string name = body.substr(at + 7, lineEnd - at - 7);
        const auto data = body.find("data: ", lineEnd);
        const auto dataEnd = body.find('\n', data);
        at = dataEnd == std::string::npos ? body.size() : dataEnd;
        if ((name != "conn_open" && name != "conn_close") || data == std::string::npos || dataEnd == std::string::npos)
            continue;
        boost::system::error_code ec;
        const auto value = boost::json::parse(body.substr(data + 6, dataEnd - data - 6), ec);
        if (ec || !value.is_object() || !value.as_object().contains("id"))
            continue;
        out.push_back((name == "conn_open" ? "o" : "c") + std::to_string(value.at("id").to_number<std::uint64_t>()));
    }
    return out;
}

} // namespace

class TestRefcoreStress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tunnelsListsEventsAndCloseAllTogether()
    {
        Runner runner;
        Echo echo(runner.io);
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                          "loglevel = warn\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const std::string token = core.token();
        auto request = [&](const std::string &method, const std::string &target) {
            CoreHarness::HttpRequest r;
            r.method = method;
            r.target = target;
            r.token = token;
            return CoreHarness::call(core.apiPort(), r);
        };

        std::atomic<bool> running{true};
        std::string stream;
        std::thread events([&] {
            CoreHarness::HttpRequest r;
            r.target = "/v1/events";
            r.token = token;
            stream = CoreHarness::readStream(core.apiPort(), r, std::chrono::seconds(60), [&](const std::string &) { return !running; }).body;
        });
        QTest::qWait(200); // the stream is open before the first tunnel

        constexpr int kWorkers = 8, kRounds = 30;
        std::atomic<int> echoed{0}, cut{0}, refused{0}, finishedWorkers{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&, w] {
                for (int i = 0; i < kRounds; ++i) {
                    Client c;
                    const bool socks = (w + i) % 2 == 0;
                    const int status = socks ? socksConnect(c, core.socksPort(), "127.0.0.1", echo.port())
                                             : connectTunnel(c, core.httpPort(), "127.0.0.1:" + std::to_string(echo.port()));
                    if (status != (socks ? 0 : 200)) {
                        ++refused;
                        continue;
                    }
                    const std::string ping = "ping " + std::to_string(w) + "/" + std::to_string(i) + std::string(std::size_t(i) * 997, 'x');
                    c.write(ping);
                    if (c.readExactly(ping.size()) == ping)
                        ++echoed;
                    else
                        ++cut; // close-all came between
                }
                ++finishedWorkers;
            });

        std::atomic<int> lists{0}, badLists{0};
        std::thread lister([&] {
            while (running) {
                for (const char *target : {"/v1/connections/active", "/v1/connections"}) {
                    const auto reply = request("GET", target);
                    const auto value = reply.json();
                    ++lists;
                    if (reply.status != 200 || !value.is_array())
                        ++badLists;
                    else
                        for (const auto &c : value.as_array())
                            if (!c.is_object() || !c.as_object().contains("id") || !c.as_object().contains("target"))
                                ++badLists;
                }
            }
        });
        std::atomic<int> closeAlls{0};
        std::thread closer([&] {
            while (running) {
                if (request("DELETE", "/v1/connections").status == 204)
                    ++closeAlls;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });

        // The event loop runs while the workers do: it reads the core's output, which a core under
        // ThreadSanitizer would otherwise block on once its reports fill the pipe. A core that stops
        // answering is killed after the deadline, so the workers' reads end.
        const bool finished = QTest::qWaitFor([&] { return finishedWorkers == kWorkers; }, 300000);
        if (!finished)
            core.signal(SIGKILL);
        for (auto &t : workers)
            t.join();
        running = false;
        lister.join();
        closer.join();
        events.join();

        QVERIFY2(finished, ("the tunnels stalled; the core said: " + core.stderrText().right(20000).toStdString()).c_str());
        QCOMPARE(echoed + cut + refused, kWorkers * kRounds);
        QVERIFY2(echoed > 0, "no tunnel carried its bytes");
        QVERIFY(closeAlls > 0);
        QVERIFY(lists > 0);
        QCOMPARE(badLists.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(request("GET", "/v1/connections/active").body, std::string("[]"), 10000);

        // Each connection's close follows its open, even when the two ran on different threads,
        // and no update of its record (a later conn_open) follows its close.
        std::map<std::string, int> opened;
        std::set<std::string> closed;
        int closes = 0;
        for (const auto &e : connectionEvents(stream)) {
            if (e[0] == 'o') {
                opened[e.substr(1)]++;
                QVERIFY2(!closed.count(e.substr(1)), ("conn_open after conn_close: " + e).c_str());
            } else {
                ++closes;
                closed.insert(e.substr(1));
                QVERIFY2(opened.count(e.substr(1)), ("conn_close before conn_open: " + e).c_str());
            }
        }
        QVERIFY(closes > 0);
        QCOMPARE(request("GET", "/v1/status").status, 200);
        QVERIFY2(!core.stderrText().contains("ThreadSanitizer"), core.stderrText().constData());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreStress)
#include "tst_refcorestress.moc"
