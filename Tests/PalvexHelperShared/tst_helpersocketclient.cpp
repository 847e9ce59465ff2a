// The blocking socket client's connect: bounded by the caller's deadline where the listener's
// queue is full, and through as soon as the listener takes a connection.
#include "PalvexHelperShared/HelperSocketClient.h"

#include "StalledListener.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestHelperSocketClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectWithinTheDeadline_data()
    {
        QTest::addColumn<QString>("listener"); // "none", "stalled", "takes one later"
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing listens") << u"none"_s << false << u"can't connect to %1: No such file or directory"_s;
        QTest::newRow("its queue stays full") << u"stalled"_s << false << u"timed out"_s;
        QTest::newRow("it takes a connection meanwhile") << u"takes one later"_s << true << QString();
    }
    void connectWithinTheDeadline()
    {
        QFETCH(QString, listener);
        QFETCH(bool, connected);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"helper.sock"_s);
        std::optional<StalledListener> stalled;
        if (listener != u"none") {
            stalled.emplace(path);
            QVERIFY(stalled->isFull());
        }
        // The stalled case ends at its short deadline; the other waits for the listener, which
        // takes a connection off its queue while the connect waits.
        const std::chrono::milliseconds limit = listener == u"stalled" ? 300ms : 30s;
        std::thread taker;
        if (listener == u"takes one later")
            taker = std::thread([&stalled] {
                std::this_thread::sleep_for(200ms);
                stalled->acceptOne();
            });
        HelperSocketClient client;
        QString failure;
        const bool ok = client.connectTo(path, HelperSocketClient::Clock::now() + limit, &failure);
        if (taker.joinable())
            taker.join();
        QCOMPARE(ok, connected);
        QCOMPARE(client.isConnected(), connected);
        QCOMPARE(failure, error.contains(u"%1") ? error.arg(path) : error);
        if (connected)
            QCOMPARE(client.peerPid(), std::optional<qint64>(QCoreApplication::applicationPid()));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperSocketClient)
#include "tst_helpersocketclient.moc"
