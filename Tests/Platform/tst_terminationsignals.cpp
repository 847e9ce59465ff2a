// SIGTERM, SIGINT and SIGHUP reach the main thread as a Qt signal instead of ending the process.
#include "Platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class TerminationSignalsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signalsBecomeOneEmissionEach()
    {
        TerminationSignals signals;
        QVERIFY(signals.install());
        QVERIFY(signals.install()); // once per process: a second call changes nothing
        QSignalSpy received(&signals, &TerminationSignals::received);
        for (const int number : { SIGTERM, SIGINT, SIGHUP })
            QVERIFY(::raise(number) == 0);
        QTRY_COMPARE(received.size(), 3);
        QCOMPARE(received.at(0).at(0).toInt(), SIGTERM);
        QCOMPARE(received.at(1).at(0).toInt(), SIGINT);
        QCOMPARE(received.at(2).at(0).toInt(), SIGHUP);
    }

    void aSecondInstanceRefuses()
    {
        TerminationSignals first;
        QVERIFY(first.install());
        TerminationSignals second;
        QVERIFY(!second.install());
    }
};

PALVEX_TEST_GUILESS_MAIN(TerminationSignalsTest)
#include "tst_terminationsignals.moc"
