// The application's `--helper` command line over scripted daemon, registration and self test, and
// its status against a stand-in listener that never accepts.
#include "HelperBundle.h"
#include "SystemFakes.h"

#include "PlatformFakes.h"
#include "StalledListener.h"

#include "system/HelperCommand.h"
#include "system/HelperReadiness.h"
#include "system/SystemdCompatibilityHelper.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

// Each test builds its own HelperBundle and fakes, runs HelperCommand::run with one word and
// compares the printed text and the returned exit code.
class HelperCommandTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data()
    {
        // word is the command given to run, bundled keeps or removes the bundle's daemon file,
        // needed is the compatibility helper's answer and status is the daemon service's starting
        // status.
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<bool>("needed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exit");
        const QString usage = u"usage: Palvex --helper status|register|unregister|hello|verify\n"_s;
        // Empty, capitalised and unknown words all print the usage and return 2, so words are
        // matched exactly and case-sensitively.
        QTest::newRow("empty") << QString() << true << true << 3 << usage << 2;
        QTest::newRow("capitals") << u"STATUS"_s << true << true << 3 << usage << 2;
        QTest::newRow("other word") << u"start"_s << true << true << 3 << usage << 2;
        // The status rows end with this tail because the compatibility fake listens and is left
        // unmanaged, as in daemonStates' "by hand" row.
        const QString running = u", daemon running, not started by systemd\n"_s;
        // The status column is printed by name: in these rows 3 shows as notFound, 1 as enabled
        // and 9 as unknown; only the unbundled row returns 1.
        QTest::newRow("status") << u"status"_s << true << true << 3 << u"bundled true, status notFound"_s + running << 0;
        QTest::newRow("status, bundled false") << u"status"_s << false << true << 1 << u"bundled false, status enabled"_s + running << 1;
        QTest::newRow("status, unknown") << u"status"_s << true << true << 9 << u"bundled true, status unknown"_s + running << 0;
        // With the compatibility helper not needed, register goes through the daemon service,
        // whose status after registering is requiresApproval, and installs nothing.
        QTest::newRow("register, approval") << u"register"_s << true << false << 0
                                            << u"needsApproval, status requiresApproval\n"_s << 0;
        // Bundled and needed: register installs through the compatibility helper and reports the
        // names of the outcome set below in one sentence.
        QTest::newRow("register installs the units") << u"register"_s << true << true << 3
                                                     << u"installed the daemon, its core, units and rules\n"_s << 0;
        // Without the daemon file register reports unavailable and still returns 0.
        QTest::newRow("register, not bundled") << u"register"_s << false << true << 3
                                               << u"unavailable(\"not running from Palvex.app\"), status notFound\n"_s << 0;
        // hello prints the version and uid of helloResult.
        QTest::newRow("hello") << u"hello"_s << true << true << 3 << u"helper version 4, uid 0\n"_s << 0;
        // verify prints nothing when the verification callback succeeds.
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
        // Removing the daemon file is what makes the bundle count as not bundled.
        if (!bundled)
            QFile::remove(bundle.daemon());
        FakeHelperClient client;
        client.helloResult = HelperHello { u"4"_s, 0 }; // another version is printed as it is
        FakeDaemonService service;
        service.currentStatus = status;
        // Gives the approval row its requiresApproval status.
        service.statusAfterRegister = DaemonService::requiresApproval;
        FakeCompatibilityHelper compatibility;
        compatibility.isNeeded = needed;
        compatibility.isListening = true;
        compatibility.replaceOutcome = { { u"daemon"_s, u"core"_s, u"pin"_s, u"units"_s, u"rules"_s }, true, {}, {}, {} };
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        int verifications = 0;
        // The fourth member is the verification coroutine; counting its runs checks that verify
        // calls it once and every other word never.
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
        // The install runs only for register with the daemon bundled and the helper needed.
        QCOMPARE(compatibility.installCalls, word == u"register" && bundled && needed ? 1 : 0);
    }

    // A failed install makes register print the error after "error: " and return 1, with nothing
    // else printed.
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

    // status tells the installed daemon's state apart, and, while none answers, what works on this
    // desktop without it.
    void daemonStates_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("differing");
        QTest::addColumn<bool>("store");
        QTest::addColumn<QString>("output");
        // Every row has a bundled daemon and a notFound service, so all outputs share this head.
        const QString head = u"bundled true, status notFound, "_s;
        // With no daemon listening, the line names the desktop and says what cannot be turned on;
        // store selects which of the two texts.
        const QString withStore = u"without the daemon the system proxy and enhanced mode cannot be turned on: this desktop (GNOME) "
                                  "keeps a system proxy setting, which only the daemon changes\n"_s;
        const QString withoutStore = u"without the daemon enhanced mode cannot be turned on; the system proxy switch still starts the "
                                     "core: this desktop (XFCE) keeps no system proxy setting, so programs are pointed at the "
                                     "core's ports by hand\n"_s;
        // Rows with a listening daemon end after the daemon line; rows without one add the
        // store-dependent explanation.
        QTest::newRow("not installed") << false << true << false << QStringList() << true
                                       << head + u"daemon not installed\n"_s + withStore;
        QTest::newRow("systemd's") << true << true << true << QStringList() << true << head + u"daemon started by systemd\n"_s;
        QTest::newRow("systemd's, socket off") << true << true << false << QStringList() << false
                                               << head + u"daemon installed, its socket is not active\n"_s + withoutStore;
        QTest::newRow("by hand") << true << false << true << QStringList() << true
                                 << head + u"daemon running, not started by systemd\n"_s;
        QTest::newRow("by hand, not installed") << false << false << true << QStringList() << true
                                                << head + u"daemon running, not started by systemd\n"_s;
        QTest::newRow("installed, not running") << true << false << false << QStringList() << false
                                                << head + u"daemon installed, not running\n"_s + withoutStore;
        // The differing parts are listed in parentheses after the daemon line.
        QTest::newRow("another bundle's") << true << true << true << QStringList { u"daemon"_s, u"pin"_s } << true
                                          << head + u"daemon started by systemd (not this bundle's: daemon, pin)\n"_s;
    }
    void daemonStates()
    {
        QFETCH(bool, installed);
        QFETCH(bool, managed);
        QFETCH(bool, listening);
        QFETCH(QStringList, differing);
        QFETCH(bool, store);
        QFETCH(QString, output);
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        service.currentStatus = DaemonService::notFound;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = installed;
        compatibility.isManaged = managed;
        compatibility.isListening = listening;
        compatibility.differing = differing;
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        // No verification callback here; the fifth and sixth members are the store flag and the
        // desktop name that appear in the explanation text.
        const HelperCommand::Services services { client, readiness, service, nullptr, store,
            store ? u"GNOME"_s : u"XFCE"_s };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(u"status"_s, services, out), 0);
        QCOMPARE(printed, output);
        // status never installs, whatever the daemon's state.
        QCOMPARE(compatibility.installCalls, 0);
    }

    // A user whose connections the daemon's listener closes unanswered is told so, with where the
    // daemon's log is, and not that the daemon runs.
    void statusOfARefusedUser_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("log");
        // A systemd-managed daemon's log is named by its journalctl command, one started by hand
        // by its terminal's standard error.
        QTest::newRow("systemd's") << true << u"journalctl -u dev.palvex.Palvex.helper.service"_s;
        QTest::newRow("by hand") << false << u"the standard error of the terminal that started it"_s;
    }
    void statusOfARefusedUser()
    {
        QFETCH(bool, managed);
        QFETCH(QString, log);
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        service.currentStatus = DaemonService::notFound;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        compatibility.isManaged = managed;
        compatibility.isListening = true;
        // The fake answers connection attempts as refused, so status prints the refusal line
        // instead of the daemon's state.
        compatibility.answer = CompatibilityHelper::Connection::refused;
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        const HelperCommand::Services services { client, readiness, service, nullptr, true, u"GNOME"_s };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(u"status"_s, services, out), 0);
        // The daemon closes a refused connection without a word: the line names every cause.
        QCOMPARE(printed, u"bundled true, status notFound, the daemon refuses this user's connections: this person's 8 places "
                          "are taken, the places all users share are taken, or this program is not the installed one; its "
                          "log is "_s
                     + log + u'\n');
    }

    // A listener whose queue is full holds a connect until it takes one: status asks within its
    // own deadline (shortened here) and says so, instead of waiting for ever.
    void statusAgainstAListenerThatNeverAccepts()
    {
        // Uses the real SystemdCompatibilityHelper against a socket in a temporary directory whose
        // listener never accepts.
        QTemporaryDir dir;
        InstallLocations locations;
        locations.daemonSocket = dir.filePath(u"helper.sock"_s);
        // Held in an optional so that resetting it can end the listener early and release a
        // connect still blocked on it.
        std::optional<StalledListener> listener;
        listener.emplace(locations.daemonSocket);
        // The listen queue is already full, so a plain connect to the socket would block.
        QVERIFY(listener->isFull());
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        service.currentStatus = DaemonService::notFound;
        FakePrivilegedRunner privileged;
        SystemdCompatibilityHelper compatibility(locations, client, privileged);
        // A 300 ms answer limit; the 3000 ms wait below leaves a tenfold margin before the test
        // counts the call as hung.
        compatibility.setAnswerLimit(std::chrono::milliseconds(300));
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        const HelperCommand::Services services { client, readiness, service, nullptr, true, u"GNOME"_s };
        // On a thread of its own, so that a connect that blocks fails the test instead of holding it.
        auto printed = std::make_shared<QString>();
        // -1 means run has not returned yet; atomic because the main thread polls it while the
        // thread stores it.
        auto exit = std::make_shared<std::atomic<int>>(-1);
        // services is captured by reference; every path below joins the thread before the test
        // returns.
        std::thread status([&services, printed, exit] {
            QString text;
            QTextStream out(&text);
            // exit is stored before printed is written, so printed is read only after join.
            exit->store(HelperCommand::run(u"status"_s, services, out));
            *printed = text;
        });
        // qWaitFor keeps the event loop running while it polls, for at most 3000 ms.
        const bool returned = QTest::qWaitFor([&] { return exit->load() >= 0; }, 3000);
        if (!returned) {
            listener.reset(); // wakes the connect
            status.join();
            QFAIL("status still waited on the connect");
        }
        status.join();
        QCOMPARE(exit->load(), 0);
        // The connect that would not be answered is reported as a running daemon with a full
        // queue, and the exit code stays 0.
        QCOMPARE(*printed, u"bundled true, status notFound, daemon running, not accepting connections (its queue is full)\n"_s);
    }

    // register replaces what is not this bundle's and says what, whose cores stopped and, without
    // systemd, how to start the daemon; this bundle's installation it leaves alone.
    void registerReplaces_data()
    {
        // differing is what the fake reports as not this bundle's, managed whether systemd runs
        // the daemon, and installs the expected number of install calls.
        QTest::addColumn<QStringList>("differing");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("installs");
        // Nothing differs: register installs nothing and reports the installation ready.
        QTest::newRow("this bundle's") << QStringList() << true
                                       << u"ready: the installed daemon, core, units and rules are this bundle's\n"_s << 0;
        // Each name in differing appears after "replaced"; with systemd, the stopped cores and
        // restarted tunnels follow on their own lines.
        QTest::newRow("another daemon and pin")
            << QStringList { u"daemon"_s, u"pin"_s } << true
            << u"replaced daemon, pin\n"
               "stopped with the old daemon: the cores of alice (uid 1000), bob (uid 1001) (their applications show the core "
               "ended; turning it on again starts it on the new files)\n"
               "restarted on the new files: the enhanced mode of carol (uid 1002)\n"_s
            << 1;
        // Without systemd the startByHand command is printed, indented, after the instruction to
        // start the daemon as root.
        QTest::newRow("without systemd") << QStringList { u"core"_s } << false
                                         << u"replaced core\nthis system does not run systemd: the daemon does "
                                            "not start on its own; start it as root with:\n  env -i A=1 /opt/palvex/helper/PalvexHelper\n"_s
                                         << 1;
    }
    void registerReplaces()
    {
        QFETCH(QStringList, differing);
        QFETCH(bool, managed);
        QFETCH(QString, output);
        QFETCH(int, installs);
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        service.currentStatus = DaemonService::notFound;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        compatibility.isManaged = managed;
        compatibility.differing = differing;
        // The outcome replaces exactly what differs, so the printed list matches the differing
        // column.
        compatibility.replaceOutcome.replaced = differing;
        // Only a managed system reports stopped cores and restarted tunnels; otherwise the outcome
        // carries the command to start the daemon by hand.
        if (managed) {
            compatibility.replaceOutcome.stoppedCores = QStringList { u"alice (uid 1000)"_s, u"bob (uid 1001)"_s };
            compatibility.replaceOutcome.restartedTunnels = QStringList { u"carol (uid 1002)"_s };
        } else {
            compatibility.replaceOutcome.startByHand = u"env -i A=1 /opt/palvex/helper/PalvexHelper"_s;
        }
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        // Only the first four members are given; the rest take their defaults.
        const HelperCommand::Services services { client, readiness, service, nullptr };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(u"register"_s, services, out), 0);
        QCOMPARE(printed, output);
        QCOMPARE(compatibility.installCalls, installs);
        // After register returns, the fake reports no differences in every row, the one that
        // installed nothing included.
        QVERIFY(compatibility.differences().isEmpty());
    }

    // unregister takes out the daemon this system installs itself, as root only, and says what it
    // removed, whose cores ended and what it could not remove.
    void unregister_data()
    {
        // root says whether the command runs as root; outcome encodes the fake's removal result as
        // described beside it and is split on '|' in unregister().
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("outcome"); // removed|failed|cores|killed[|pid:exe stopped[|still listening]], or "refused"
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exit");
        // Without root nothing is removed and the error suggests rerunning through su with the
        // program path from Services.
        QTest::newRow("not root") << false << u"daemon,units,rules|||"_s
                                  << u"error: not root: unregister stops the daemon and removes root's files; run it as root: "
                                     "su -c '/opt/palvex/bin/Palvex --helper unregister'\n"_s
                                  << 1;
        // Output order: stopped cores first, then the removed list, then "unregistered".
        QTest::newRow("everything") << true << u"daemon,units,rules||alice (uid 1000)|"_s
                                    << u"stopped with the daemon: the cores of alice (uid 1000) (their applications show the core "
                                       "ended)\nremoved daemon, units, rules\nunregistered\n"_s
                                    << 0;
        // Empty removed and failed lists print "nothing of the daemon was installed" instead of a
        // removed line.
        QTest::newRow("nothing there") << true << u"|||"_s << u"nothing of the daemon was installed\nunregistered\n"_s << 0;
        // Any non-empty fourth field sets killed, which adds the 10 s SIGTERM warning before the
        // removed line.
        QTest::newRow("killed") << true << u"daemon|||yes"_s
                                << u"the daemon did not end within 10 s of SIGTERM and was killed: a system proxy it set may be "
                                   "left on\nremoved daemon\nunregistered\n"_s
                                << 0;
        // Each failed entry prints its own error line, the exit is 1, and "unregistered" is not
        // printed.
        QTest::newRow("a file stays") << true << u"units|/etc/polkit-1/rules.d/50-x.rules: Read-only file system||"_s
                                      << u"removed units\nerror: /etc/polkit-1/rules.d/50-x.rules: Read-only file system\n"_s << 1;
        // The failed field splits on commas: "/etc/x: Read-only file system,/opt/palvex/helper:
        // Busy" gives two error lines, and an empty removed list prints "removed nothing".
        QTest::newRow("every removal failed") << true << u"|/etc/x: Read-only file system,/opt/palvex/helper: Busy||"_s
                                              << u"removed nothing\nerror: /etc/x: Read-only file system\nerror: /opt/palvex/helper: Busy\n"_s
                                              << 1;
        // The fifth field "4242:/opt/palvex/helper.saved/PalvexHelper (deleted)" becomes pid 4242
        // and, as the executable, everything after the first colon.
        QTest::newRow("a daemon of ours left on the socket") << true << u"||||4242:/opt/palvex/helper.saved/PalvexHelper (deleted)"_s
                                                             << u"stopped the daemon that still listened on its socket (pid 4242, "
                                                                "/opt/palvex/helper.saved/PalvexHelper (deleted))\nunregistered\n"_s
                                                             << 0;
        const QString still = u"a daemon still listens on /run/palvex/helper.sock (pid 77, /usr/sbin/other); stop it as root"_s;
        // Five separators put still into the sixth field and leave the fifth empty, so no stopped
        // listener is set; the error ends the output with exit 1.
        QTest::newRow("another program on the socket") << true << u"|||||"_s + still << u"error: "_s + still + u'\n' << 1;
        // Removal succeeded but a foreign listener remains: the removed line is printed, then the
        // error, with exit 1.
        QTest::newRow("another program on the socket, files removed")
            << true << u"daemon,units,rules|||||"_s + still << u"removed daemon, units, rules\nerror: "_s + still + u'\n' << 1;
        // A removal that returns an error prints it and returns 1.
        QTest::newRow("step refused") << true << u"refused"_s << u"error: Cancelled\n"_s << 1;
    }
    void unregister()
    {
        QFETCH(bool, root);
        QFETCH(QString, outcome);
        QFETCH(QString, output);
        QFETCH(int, exit);
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        service.currentStatus = DaemonService::notFound;
        FakeCompatibilityHelper compatibility;
        compatibility.isInstalled = true;
        // The refused row sets an error outcome and is not split.
        if (outcome == u"refused") {
            compatibility.removeOutcome = ServiceError { u"Cancelled"_s };
        } else {
            const QStringList parts = outcome.split(u'|');
            UninstallOutcome done;
            // SkipEmptyParts makes an empty field an empty list; without it split would give one
            // empty string.
            done.removed = parts[0].split(u',', Qt::SkipEmptyParts);
            done.failed = parts[1].split(u',', Qt::SkipEmptyParts);
            done.stoppedCores = parts[2].split(u',', Qt::SkipEmptyParts);
            done.killed = !parts[3].isEmpty();
            // Rows with only four fields have no listener fields; parts[0] to parts[3] always
            // exist because every other row has at least three separators.
            if (parts.size() > 4 && !parts[4].isEmpty())
                done.stoppedListener = std::pair { parts[4].section(u':', 0, 0).toLongLong(), parts[4].section(u':', 1) };
            if (parts.size() > 5)
                done.stillListening = parts[5];
            compatibility.removeOutcome = done;
        }
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        // After the empty desktop name come the root flag and the program path used in the su
        // hint.
        const HelperCommand::Services services { client, readiness, service, nullptr, true, {}, root,
            u"/opt/palvex/bin/Palvex"_s };
        QString printed;
        QTextStream out(&printed);
        QCOMPARE(HelperCommand::run(u"unregister"_s, services, out), exit);
        QCOMPARE(printed, output);
        // Removal is attempted only as root.
        QCOMPARE(compatibility.removeCalls, root ? 1 : 0);
        QCOMPARE(service.unregisterCalls, 0); // this system registers no service
    }

    // Each failure prints "error: " and its message and returns 1; the three runs share one
    // stream, so the messages appear in call order.
    void failures()
    {
        HelperBundle bundle;
        FakeHelperClient client;
        // A helloResult error ends hello with that error's message.
        client.helloResult = ServiceError { u"helper: timed out"_s, HelperIssue::failing };
        FakeDaemonService service;
        service.currentStatus = DaemonService::enabled;
        // With the helper not needed and the service enabled, unregister goes through the service
        // and prints its denial.
        service.unregisterResult = ServiceError { u"denied"_s };
        FakeCompatibilityHelper compatibility;
        compatibility.isNeeded = false; // a registered service's unregistration
        HelperReadiness readiness(client, service, compatibility, bundle.path(), bundle.path());
        // The verification callback fails, so verify reports its error.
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
