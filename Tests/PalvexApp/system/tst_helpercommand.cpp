// The application's `--helper` command line over scripted daemon, registration and self test.
#include "HelperBundle.h"
#include "SystemFakes.h"

#include "system/HelperCommand.h"
#include "system/HelperReadiness.h"

#include <QTest>

using namespace Qt::StringLiterals;

class HelperCommandTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<bool>("needed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exit");
        const QString usage = u"usage: Palvex --helper status|register|unregister|hello|verify\n"_s;
        QTest::newRow("empty") << QString() << true << true << 3 << usage << 2;
        QTest::newRow("capitals") << u"STATUS"_s << true << true << 3 << usage << 2;
        QTest::newRow("other word") << u"start"_s << true << true << 3 << usage << 2;
        QTest::newRow("status") << u"status"_s << true << true << 3 << u"bundled true, status notFound\n"_s << 0;
        QTest::newRow("status, bundled false") << u"status"_s << false << true << 1 << u"bundled false, status enabled\n"_s << 1;
        QTest::newRow("status, unknown") << u"status"_s << true << true << 9 << u"bundled true, status unknown\n"_s << 0;
        QTest::newRow("register, approval") << u"register"_s << true << false << 0
                                            << u"needsApproval, status requiresApproval\n"_s << 0;
        QTest::newRow("register installs the units") << u"register"_s << true << true << 3
                                                     << u"installed, status notFound\n"_s << 0;
        QTest::newRow("register, not bundled") << u"register"_s << false << true << 3
                                               << u"unavailable(\"not running from Palvex.app\"), status notFound\n"_s << 0;
        QTest::newRow("unregister") << u"unregister"_s << true << true << 3 << u"unregistered\n"_s << 0;
        QTest::newRow("hello") << u"hello"_s << true << true << 3 << u"helper version 4, uid 0\n"_s << 0;
        QTest::newRow("verify") << u"verify"_s << true << true << 3 << QString() << 0;
    }
    void table()
    {
        QFETCH(QString, word);
        QFETCH(bool, bundled);
        QFETCH(bool, needed);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(int, exit);
        HelperBundle bundle;
        if (!bundled)
            QFile::remove(bundle.daemon());
        FakeHelperClient client;
        client.helloResult = HelperHello { u"4"_s, 0 }; // another version is printed as it is
        FakeDaemonService service;
        service.currentStatus = status;
        service.statusAfterRegister = DaemonService::requiresApproval;
        FakeCompatibilityHelper compatibility;
        compatibility.isNeeded = needed;
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        int verifications = 0;
        const HelperCommand::Services services { client, readiness, service,
            [&]() -> QCoro::Task<ServiceResult<>> {
                ++verifications;
                co_return ServiceResult<> {};
            } };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(word, services, out), exit);
        QCOMPARE(printed, output);
        QCOMPARE(verifications, word == u"verify" ? 1 : 0);
        QCOMPARE(compatibility.installCalls, word == u"register" && bundled && needed ? 1 : 0);
    }

    void registerReportsAFailedInstall()
    {
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        service.currentStatus = 3;
        FakeCompatibilityHelper compatibility;
        compatibility.installResult = ServiceError { u"System has not been booted with systemd"_s };
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        const HelperCommand::Services services { client, readiness, service,
            []() -> QCoro::Task<ServiceResult<>> { co_return ServiceResult<> {}; } };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(u"register"_s, services, out), 1);
        QCOMPARE(printed, u"error: System has not been booted with systemd\n"_s);
    }

    void failures()
    {
        HelperBundle bundle;
        FakeHelperClient client;
        client.helloResult = ServiceError { u"helper: timed out"_s, HelperIssue::failing };
        FakeDaemonService service;
        service.currentStatus = DaemonService::enabled;
        service.unregisterResult = ServiceError { u"denied"_s };
        FakeCompatibilityHelper compatibility;
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        const HelperCommand::Services services { client, readiness, service,
            []() -> QCoro::Task<ServiceResult<>> { co_return ServiceError { u"root core did not stop"_s }; } };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(u"hello"_s, services, out), 1);
        QCOMPARE(HelperCommand::run(u"unregister"_s, services, out), 1);
        QCOMPARE(HelperCommand::run(u"verify"_s, services, out), 1);
        QCOMPARE(printed, u"error: helper: timed out\nerror: denied\nerror: root core did not stop\n"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(HelperCommandTest)
#include "tst_helpercommand.moc"
