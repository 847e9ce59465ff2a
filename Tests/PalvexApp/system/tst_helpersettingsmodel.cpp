// The settings card's model of the daemon: the main button per state, the failure it keeps, the
// health check and the uninstall button.
#include "HelperBundle.h"
#include "SystemFakes.h"

#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The member order matters: `readiness` is built from `client`, `service`, `compatibility` and
// `bundle.path()`, and C++ initialises members in declaration order. Moving it above them would
// hand it objects that are not yet constructed.
struct Rig {
    HelperBundle bundle;
    FakeHelperClient client;
    FakeDaemonService service;
    FakeCompatibilityHelper compatibility;
    HelperReadiness readiness { client, service, compatibility, bundle.path(), bundle.path() };

    // Sets the three inputs each test varies: whether the compatibility installer is needed,
    // whether it reports an installation, and the status the fake service reports. Tests also
    // change the fakes after `HelperSettings` exists, and they expect later calls to see the
    // change.
    Rig(bool needed, bool installed, int status)
    {
        compatibility.isNeeded = needed;
        compatibility.isInstalled = installed;
        service.currentStatus = status;
    }
};

// Spins the event loop until `busy()` turns false, for at most 5000 ms, and returns false on
// time-out. Tests that ignore the result see a hang as a failed comparison afterwards.
bool settle(HelperSettings &settings)
{
    return QTest::qWaitFor([&] { return !settings.busy(); }, 5000);
}

} // namespace

// Lets `HelperStatus` serve as a QTest data column type in `reasons_data`.
Q_DECLARE_METATYPE(HelperStatus)

class HelperSettingsModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no refresh yet, a needed but uninstalled helper starts at notInstalled and idle.
    // `canUninstall()` follows the fake's `isInstalled` when it is asked, not a value taken at
    // construction.
    void initialState()
    {
        Rig rig(true, false, DaemonService::notFound);
        HelperSettings settings(rig.readiness);
        QCOMPARE(settings.status(), HelperStatus::notInstalled());
        QVERIFY(!settings.busy());
        QVERIFY(!settings.canUninstall());
        rig.compatibility.isInstalled = true;
        QVERIFY(settings.canUninstall());
    }

    // The 50 ms install keeps the model busy long enough for the second `performAction` to arrive
    // while busy. The spy must count exactly two `busyChanged`: one when the install starts and
    // one when it ends.
    void installFromTheCard()
    {
        Rig rig(true, false, DaemonService::notFound);
        rig.compatibility.installTime = std::chrono::milliseconds(50);
        HelperSettings settings(rig.readiness);
        QSignalSpy busy(&settings, &HelperSettings::busyChanged);
        settings.performAction();
        QVERIFY(settings.busy());
        settings.performAction(); // ignored while busy
        settle(settings);
        QCOMPARE(rig.compatibility.installCalls, 1);
        QCOMPARE(settings.status(), HelperStatus::ready());
        QCOMPARE(busy.size(), 2);
    }

    // A failed action leaves the daemon's own status in place and puts the error text only in
    // `actionError`. A plain refresh keeps that text, and only a new action replaces it.
    void aFailureStaysUntilTheNextAction()
    {
        Rig rig(true, false, DaemonService::notFound);
        rig.compatibility.installResult = ServiceError { u"Cancelled"_s };
        HelperSettings settings(rig.readiness);
        settings.performAction();
        settle(settings);
        // The badge keeps the daemon's state; the failed install is only its message.
        QCOMPARE(settings.status(), HelperStatus::notInstalled());
        QCOMPARE(settings.actionError(), std::optional<QString>(u"Cancelled"_s));
        settings.refresh(); // the message stays until the next action
        settle(settings);
        QCOMPARE(settings.status(), HelperStatus::notInstalled());
        QCOMPARE(settings.actionError(), std::optional<QString>(u"Cancelled"_s));

        // A successful install clears the kept error to nullopt and makes the status ready.
        rig.compatibility.installResult = ServiceResult<> {};
        settings.performAction();
        settle(settings);
        QCOMPARE(settings.status(), HelperStatus::ready());
        QCOMPARE(settings.actionError(), std::nullopt);
        // After a success, the status still comes from the fakes on each refresh: clearing
        // `isInstalled` turns it back to notInstalled.
        rig.compatibility.isInstalled = false;
        settings.refresh();
        settle(settings);
        QCOMPARE(settings.status(), HelperStatus::notInstalled());
    }

    // Installed, but the client's readiness check fails with a failing issue. The status becomes
    // failed, with a fixed first line, a newline and then the client's own message.
    void readyButSilent()
    {
        Rig rig(true, true, DaemonService::notFound);
        rig.client.readyResult = ServiceError { u"helper: timed out"_s, HelperIssue::failing };
        HelperSettings settings(rig.readiness);
        settings.refresh();
        settle(settings);
        QCOMPARE(settings.status(), HelperStatus::failed(u"辅助程序已注册，但无法连接或启动\nhelper: timed out"_s));
    }

    // The health check says why the daemon cannot be used: not running with no systemd to start it
    // (with the command that does, and whether its files are this bundle's), or an installation that answers but is not this bundle's (only reported: the
    // repair button reinstalls it with the administrator's consent).
    void reasons_data()
    {
        // `answers` decides whether the client's readiness check succeeds. `managed` and
        // `differing` feed the fake's `isManaged` and list of differing parts. A non-empty list
        // means the files are another bundle's.
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QStringList>("differing");
        QTest::addColumn<HelperStatus>("expected");
        QTest::newRow("this bundle's") << true << true << QStringList() << HelperStatus::ready();
        // Both differing parts are named in the one failed message, so an answering daemon with
        // foreign files is reported as failed rather than ready.
        QTest::newRow("another bundle's")
            << true << true << QStringList { u"daemon"_s, u"pin"_s }
            << HelperStatus::failed(u"已安装的辅助程序不是此 Palvex 的版本（辅助程序本体、客户端摘要 不同），点「修复辅助程序」以管理员身份重新安装"_s);
        // Not answering and not managed gives notRunning with the fake's hand-start command. The
        // flag stays at its default when no part differs.
        QTest::newRow("no systemd, not started")
            << false << false << QStringList() << HelperStatus::notRunning(u"env -i /opt/palvex/helper/PalvexHelper"_s);
        // The same case with a differing part sets notRunning's second argument to true.
        QTest::newRow("no systemd, another bundle's, not started")
            << false << false << QStringList { u"core"_s }
            << HelperStatus::notRunning(u"env -i /opt/palvex/helper/PalvexHelper"_s, true);
        // Managed but silent falls back to the generic failed text used by `readyButSilent`.
        QTest::newRow("systemd, silent") << false << true << QStringList()
                                         << HelperStatus::failed(u"辅助程序已注册，但无法连接或启动\nhelper: timed out"_s);
    }
    void reasons()
    {
        QFETCH(bool, answers);
        QFETCH(bool, managed);
        QFETCH(QStringList, differing);
        QFETCH(HelperStatus, expected);
        // Every row starts from a needed, installed helper with the service at notFound, so only
        // the three columns change the outcome.
        Rig rig(true, true, DaemonService::notFound);
        rig.compatibility.isManaged = managed;
        rig.compatibility.differing = differing;
        if (!answers)
            rig.client.readyResult = ServiceError { u"helper: timed out"_s, HelperIssue::failing };
        HelperSettings settings(rig.readiness);
        settings.refresh();
        QVERIFY(settle(settings));
        QCOMPARE(settings.status(), expected);
        // A health check only reports: no row may trigger an install.
        QCOMPARE(rig.compatibility.installCalls, 0);
    }

    void mainButtonPerState_data()
    {
        // The status travels as an int because the `DaemonService` constants are stored into
        // `service.currentStatus` through this column.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("needed");
        QTest::addColumn<int>("settingsOpened");
        QTest::addColumn<int>("checks");
        // Not needed and enabled: the button only runs one readiness check.
        QTest::newRow("ready: only refreshes") << int(DaemonService::enabled) << false << 0 << 1;
        // Requires approval: the button opens the system settings once and checks nothing.
        QTest::newRow("approval: only opens settings") << int(DaemonService::requiresApproval) << false << 1 << 0;
    }
    void mainButtonPerState()
    {
        QFETCH(int, status);
        QFETCH(bool, needed);
        QFETCH(int, settingsOpened);
        QFETCH(int, checks);
        Rig rig(needed, false, status);
        HelperSettings settings(rig.readiness);
        settings.performAction();
        settle(settings);
        QCOMPARE(rig.service.openSettingsCalls, settingsOpened);
        QCOMPARE(rig.client.checkReadyCalls, checks);
        // In neither state may the button install or register anything.
        QCOMPARE(rig.compatibility.installCalls, 0);
        QCOMPARE(rig.service.registerCalls, 0);
    }

    // A daemon not running where nothing starts it: the button looks again once it was started by
    // hand (reinstalling the same files would start nothing); another bundle's files are reinstalled.
    void notRunningButton_data()
    {
        // `installs` is how many times the button must call the compatibility installer.
        QTest::addColumn<bool>("otherBundle");
        QTest::addColumn<int>("installs");
        QTest::newRow("this bundle's: looks again") << false << 0;
        QTest::newRow("another bundle's: reinstalls") << true << 1;
    }
    void notRunningButton()
    {
        QFETCH(bool, otherBundle);
        QFETCH(int, installs);
        Rig rig(true, true, DaemonService::notFound);
        // Not managed plus a missing-daemon error from the client yields the notRunning state
        // whose button is tested here.
        rig.compatibility.isManaged = false;
        if (otherBundle)
            rig.compatibility.differing = { u"daemon"_s };
        rig.client.readyResult = ServiceError { u"helper: no daemon at /run/palvex/helper.sock"_s, HelperIssue::missing };
        HelperSettings settings(rig.readiness);
        settings.refresh();
        QVERIFY(settle(settings));
        // The expected status is built from the fake's own `handStart`, so the test does not
        // depend on that command's text.
        QCOMPARE(settings.status(), HelperStatus::notRunning(rig.compatibility.handStart, otherBundle));
        // The check count is taken after the refresh, so the comparison below counts only checks
        // made by the button.
        const int checks = rig.client.checkReadyCalls;
        settings.performAction();
        QVERIFY(settle(settings));
        QCOMPARE(rig.compatibility.installCalls, installs);
        // Whether it reinstalls or not, the button must look at the daemon again.
        QVERIFY(rig.client.checkReadyCalls > checks);
    }

    void registrationFailureOnTheCard()
    {
        // Compatibility is not needed, so the action goes through service registration, which the
        // fake refuses.
        Rig rig(false, false, DaemonService::notRegistered);
        rig.service.registerResult = ServiceError { u"denied by policy"_s };
        HelperSettings settings(rig.readiness);
        settings.performAction();
        settle(settings);
        // The refusal text is embedded between two fixed parts of the failed message.
        QCOMPARE(settings.status(),
            HelperStatus::failed(u"辅助程序不可用：denied by policy，请从已安装的 Palvex.app 运行，并在设置中修复辅助程序"_s));
    }

    void uninstallPicksTheInstaller()
    {
        // A needed and installed compatibility helper is removed by the compatibility installer,
        // never by unregistering the service.
        Rig rig(true, true, DaemonService::enabled);
        HelperSettings settings(rig.readiness);
        settings.uninstall();
        settle(settings);
        QCOMPARE(rig.compatibility.uninstallCalls, 1);
        QCOMPARE(rig.service.unregisterCalls, 0);
        // The status is read from the fake service, which still reports enabled after the
        // compatibility uninstall.
        QCOMPARE(settings.status(), HelperStatus::ready()); // the registration still reads enabled

        // Not needed: uninstall goes through `unregister` exactly once, and the status must become
        // notInstalled.
        Rig managed(false, false, DaemonService::enabled);
        HelperSettings managedSettings(managed.readiness);
        managedSettings.uninstall();
        settle(managedSettings);
        QCOMPARE(managed.service.unregisterCalls, 1);
        QCOMPARE(managedSettings.status(), HelperStatus::notInstalled());

        // A failed uninstall (no polkit authority to ask) leaves a daemon that works: the badge
        // says so, the failure is only the message.
        Rig failing(true, true, DaemonService::notFound);
        // The uninstall fails, so the fakes still describe a working installation.
        failing.compatibility.uninstallResult = ServiceError { u"Cancelled"_s };
        HelperSettings failingSettings(failing.readiness);
        failingSettings.uninstall();
        settle(failingSettings);
        QCOMPARE(failingSettings.status(), HelperStatus::ready());
        QCOMPARE(failingSettings.actionError(), std::optional<QString>(u"Cancelled"_s));
    }

    void aClosedCardEndsItsTaskQuietly()
    {
        // The 50 ms install is still running when the settings object is destroyed.
        Rig rig(true, false, DaemonService::notFound);
        rig.compatibility.installTime = std::chrono::milliseconds(50);
        auto settings = std::make_unique<HelperSettings>(rig.readiness);
        settings->performAction();
        settings.reset();
        // The install started before destruction still runs, exactly once. `QTRY_COMPARE` polls
        // the event loop until it does.
        QTRY_COMPARE(rig.compatibility.installCalls, 1);
        // Extra time for any continuation of the task to run after the model is gone, so a touch
        // of the destroyed object would surface inside this test.
        QTest::qWait(100);
    }
};

PALVEX_TEST_GUILESS_MAIN(HelperSettingsModelTest)
#include "tst_helpersettingsmodel.moc"
