// A route whose first hop is one of the core's own listeners is refused at once instead of
// feeding the core its own connections: a node at the SOCKS listener (bound to the wildcard
// address, reached over 127.0.0.1) and a DIRECT CONNECT to the HTTP listener.
#include "CoreHarness.h"
#include "LoopbackKit.h"

#include "TestSupport.h"

#include <QTest>

using namespace loopback;
using namespace Qt::StringLiterals;

class TestRefcoreLoopGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownListenersAreRefused()
    {
        Runner runner;
        Origin origin(runner.io);
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\nsocks5-listen = 0.0.0.0:@SOCKS@\n"
                          "[Proxy]\nSelf = socks5, 127.0.0.1, @SOCKS@\n"
                          "[Rule]\nDOMAIN,loop.test,Self\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const std::string socks = std::to_string(core.socksPort());
        const std::string httpListener = "127.0.0.1:" + std::to_string(core.httpPort());

        const HttpResult looped = proxiedGet(core.httpPort(), "http://loop.test/hello", "loop.test");
        QVERIFY2(looped.status >= 500, looped.raw.c_str());
        Client tunnel;
        QVERIFY(connectTunnel(tunnel, core.httpPort(), httpListener) >= 500);
        // The core still works for everything else.
        const HttpResult fine = proxiedGet(core.httpPort(), "http://127.0.0.1:" + std::to_string(origin.port()) + "/hello", "127.0.0.1");
        QCOMPARE(fine.status, 200);

        // Each refused request is one connection, not a chain of them.
        const auto recent = core.call("GET", "/v1/connections").json();
        QVERIFY(recent.is_array());
        QCOMPARE(recent.as_array().size(), std::size_t(3));
        QTRY_VERIFY(core.stdoutText().contains(QByteArray("WARN] connection to loop.test:80 failed (policy Self, via Self): Self points back at this core (0.0.0.0:"
                                                          + QByteArray::fromStdString(socks) + ")")));
        QVERIFY(core.stdoutText().contains(QByteArray(QByteArray::fromStdString(httpListener) + " points back at this core ("
                                                      + QByteArray::fromStdString(httpListener) + ")")));
    }

    // Further along a chain: a hop after a proxy on this machine, or the target behind it, that is
    // one of this core's listeners is refused before anything connects.
    void laterHopsAreRefused()
    {
        Runner runner;
        Origin origin(runner.io);
        CoreHarness::Core upstream;
        upstream.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nsocks5-listen = 127.0.0.1:@SOCKS@\n[Rule]\nFINAL,DIRECT\n");
        QVERIFY(upstream.start());
        CoreHarness::Core core;
        core.writeProfile("[General]\napi-listen = 127.0.0.1:@API@\nhttp-listen = 127.0.0.1:@HTTP@\nsocks5-listen = 127.0.0.1:@SOCKS@\n"
                          "[Proxy]\nUp = socks5, 127.0.0.1, " + QByteArray::number(upstream.socksPort()) + "\n"
                          "Back = socks5, localhost, @SOCKS@\n"
                          "[Proxy Group]\nChain = relay, Up, Back\n"
                          "[Rule]\nDOMAIN,chain.test,Chain\nIP-CIDR,127.0.0.1/32,Up,no-resolve\nFINAL,DIRECT\n");
        QVERIFY(core.start());
        const QByteArray httpListener = "127.0.0.1:" + QByteArray::number(core.httpPort());

        // The chain's second hop is this core's SOCKS listener, by a name of the hosts file.
        const HttpResult chained = proxiedGet(core.httpPort(), "http://chain.test/hello", "chain.test");
        QVERIFY2(chained.status >= 500, chained.raw.c_str());
        // The target behind the upstream is this core's HTTP listener.
        Client tunnel;
        QVERIFY(connectTunnel(tunnel, core.httpPort(), httpListener.toStdString()) >= 500);
        // The upstream was never asked for either.
        QCOMPARE(upstream.call("GET", "/v1/connections").json().as_array().size(), std::size_t(0));
        // A chain through the upstream to an ordinary target still works.
        Client fine;
        QCOMPARE(connectTunnel(fine, core.httpPort(), "127.0.0.1:" + std::to_string(origin.port())), 200);
        QTRY_COMPARE(upstream.call("GET", "/v1/connections").json().as_array().size(), std::size_t(1));
        QTRY_VERIFY(core.stdoutText().contains(QByteArray("Back points back at this core (127.0.0.1:" + QByteArray::number(core.socksPort()) + ")")));
        QVERIFY(core.stdoutText().contains(QByteArray(httpListener + " points back at this core (" + httpListener + ")")));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRefcoreLoopGuard)
#include "tst_refcoreloopguard.moc"
