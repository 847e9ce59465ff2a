// The live system services of a takeover switch: what `set` sends to the daemon client and how its
// failures arrive.
#include "SystemFakes.h"

#include "system/Takeover.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

class TakeoverSystemTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void setSendsTheEndpoints()
    {
        // The fake helper client records each proxy request it gets, in order, in proxyRequests.
        auto helper = std::make_shared<FakeHelperClient>();
        // The live system gets the fake helper as its first service and null for the other three.
        const TakeoverSystem system = TakeoverSystem::live({ helper, nullptr, nullptr, nullptr });
        QVERIFY(QCoro::waitFor(system.set(true, TakeoverEndpoint { u"127.0.0.1"_s, 7890 },
                                   TakeoverEndpoint { u"127.0.0.1"_s, 7891 }))
                    .ok());
        QVERIFY(QCoro::waitFor(system.set(false, std::nullopt, std::nullopt)).ok());
        // Each set call becomes one request: the flag unchanged, each TakeoverEndpoint turned into
        // a HelperEndpoint with the same host and port, and nullopt passed through.
        const QList<FakeHelperClient::ProxyRequest> expected {
            { true, HelperEndpoint { u"127.0.0.1"_s, 7890 }, HelperEndpoint { u"127.0.0.1"_s, 7891 } },
            { false, std::nullopt, std::nullopt },
        };
        QCOMPARE(helper->proxyRequests, expected);
    }

    void failuresOfSet_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("daemonProblem");
        // A reply starting with "helper:" counts as a daemon problem and sets helperIssue. The
        // daemon's own refusal leaves it at none.
        QTest::newRow("transport failure") << u"helper: timed out"_s << true;
        QTest::newRow("daemon refusal") << u"无法写入网络设置: file.lock: Resource temporarily unavailable"_s << false;
    }
    void failuresOfSet()
    {
        QFETCH(QString, reply);
        QFETCH(bool, daemonProblem);
        auto helper = std::make_shared<FakeHelperClient>();
        // The fake answers every proxy request with this error.
        helper->proxyResult = ServiceError { reply };
        const TakeoverSystem system = TakeoverSystem::live({ helper, nullptr, nullptr, nullptr });
        const ServiceResult<> set = QCoro::waitFor(system.set(true, TakeoverEndpoint { u"127.0.0.1"_s, 7890 }, std::nullopt));
        QVERIFY(!set.ok());
        // The reply text is passed through unchanged as the error message.
        QCOMPARE(set.error().message, reply);
        QCOMPARE(set.error().helperIssue != HelperIssue::none, daemonProblem);
    }
};

PALVEX_TEST_GUILESS_MAIN(TakeoverSystemTest)
#include "tst_takeoversystem.moc"
