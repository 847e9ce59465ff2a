#include "engine/LaunchRules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace LaunchRules;

Q_DECLARE_METATYPE(LaunchRules::TickInputs)
Q_DECLARE_METATYPE(LaunchRules::TickPlan)

class LaunchRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pidFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("pid"); // 0: none
        QTest::newRow("plain") << QByteArray("4242") << 4242;
        QTest::newRow("blanks and line break") << QByteArray("  4242 \n") << 4242;
        QTest::newRow("CR LF and tab") << QByteArray("\t17\r\n") << 17;
        QTest::newRow("zero") << QByteArray("0\n") << 0;
        QTest::newRow("negative") << QByteArray("-5") << 0;
        QTest::newRow("plus sign") << QByteArray("+5") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("words") << QByteArray("pid 5") << 0;
        QTest::newRow("two numbers") << QByteArray("5 6") << 0;
        QTest::newRow("too large") << QByteArray("2147483648") << 0;
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
        QTest::newRow("invalid UTF-8") << QByteArray("5\xff") << 0;
        QTest::newRow("full-width digits") << u"５"_s.toUtf8() << 0;
    }

    void pidFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, pid);
        QCOMPARE(pidFromFile(content).value_or(0), pid);
    }

    void coreCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("core");
        QTest::newRow("name") << u"palvex"_s << true;
        QTest::newRow("with line break") << u"palvex\n"_s << true;
        QTest::newRow("full path") << u"/opt/palvex/Resources/palvex"_s << true;
        QTest::newRow("prefix only") << u"palvex-helper"_s << false;
        QTest::newRow("path with prefix only") << u"/usr/bin/palvexd"_s << false;
        QTest::newRow("directory named like it") << u"/palvex/sh"_s << false;
        QTest::newRow("capitalised") << u"Palvex"_s << false;
        QTest::newRow("empty") << QString() << false;
    }

    void coreCommand()
    {
        QFETCH(QString, command);
        QFETCH(bool, core);
        QCOMPARE(isCoreCommand(command), core);
    }

    void autoStart_data()
    {
        QTest::addColumn<QString>("stored"); // "<none>": absent
        QTest::addColumn<bool>("profileEnhanced");
        QTest::addColumn<TakeoverMode>("target");
        QTest::newRow("enhanced") << u"enhanced"_s << false << TakeoverMode::enhanced;
        QTest::newRow("system, profile enhanced") << u"system"_s << true << TakeoverMode::system;
        QTest::newRow("off") << u"off"_s << true << TakeoverMode::system;
        QTest::newRow("none, profile enhanced") << u"<none>"_s << true << TakeoverMode::enhanced;
        QTest::newRow("none") << u"<none>"_s << false << TakeoverMode::system;
        QTest::newRow("unknown text") << u"Enhanced"_s << true << TakeoverMode::enhanced;
        QTest::newRow("unknown text, plain profile") << u"tun"_s << false << TakeoverMode::system;
    }

    void autoStart()
    {
        QFETCH(QString, stored);
        QFETCH(bool, profileEnhanced);
        QFETCH(TakeoverMode, target);
        const std::optional<QString> value = stored == u"<none>"_s ? std::nullopt : std::optional(stored);
        QCOMPARE(autoStartTarget(value, profileEnhanced), target);
    }

    void tickPlan_data()
    {
        QTest::addColumn<TickInputs>("inputs");
        QTest::addColumn<TickPlan>("plan");

        const auto running = [](int tick) {
            TickInputs in;
            in.tick = tick;
            in.running = true;
            in.sinceSubscriptionPoll = 1s;
            in.sinceStatsSample = 1s;
            return in;
        };
        TickInputs in = running(1);
        QTest::newRow("visible, odd tick") << in << TickPlan { true, false, true, true, true, false, false, false };
        in = running(2);
        in.eventTaskRunning = true;
        QTest::newRow("visible, even tick, stream task") << in << TickPlan { true, true, false, true, true, false, false, false };
        in = running(3);
        in.activeConnectionObservers = true;
        QTest::newRow("active connections observed") << in << TickPlan { true, false, true, true, true, true, false, false };
        in.eventsConnected = true;
        in.eventTaskRunning = true;
        QTest::newRow("events connected") << in << TickPlan { true, false, false, false, false, false, false, false };
        in = running(7);
        in.windowVisible = false;
        QTest::newRow("hidden, tick 7") << in << TickPlan {};
        in = running(20);
        in.windowVisible = false;
        QTest::newRow("hidden, tick 20") << in << TickPlan { true, true, false, true, false, false, false, false };
        in = running(0);
        in.windowVisible = false;
        in.sinceStatsSample.reset();
        in.sinceSubscriptionPoll = 60s;
        QTest::newRow("hidden, first tick: stats and subscriptions due")
            << in << TickPlan { true, true, false, true, false, false, true, true };
        in = running(30);
        in.windowVisible = false;
        in.sinceStatsSample = 29s;
        QTest::newRow("hidden, stats after 29 s") << in << TickPlan { true, true, false, true, false, false, false, false };
        in.sinceStatsSample = 30s;
        QTest::newRow("hidden, stats after 30 s") << in << TickPlan { true, true, false, true, false, false, false, true };
        in = running(5);
        in.sinceStatsSample = 5s;
        in.sinceSubscriptionPoll = 59999ms;
        in.eventTaskRunning = true;
        QTest::newRow("visible, stats after 5 s") << in << TickPlan { true, false, false, true, true, false, false, true };
        in = running(0);
        in.running = false;
        QTest::newRow("starting: readiness only") << in << TickPlan { true, false, false, false, false, false, false, false };
    }

    void tickPlan()
    {
        QFETCH(TickInputs, inputs);
        QFETCH(TickPlan, plan);
        QCOMPARE(planTick(inputs), plan);
    }
};

QTEST_GUILESS_MAIN(LaunchRulesTest)
#include "tst_launchrules.moc"
