// The delegate: visibility and the tray entry at launch and on settings changes, the main window
// brought forward by new problem notices and later launches, network changes passed to Core, and
// the quit that stops the core once.
#include "shell/ApplicationDelegate.h"
#include "shell/SingleInstance.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"

#include "Platform/Defaults.h"
#include "Platform/TrayHostWatch.h"
#include "Platform/WakeSource.h"

#include "CoreFakes.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class CountingCore : public Core {
public:
    using Core::Core;
    void networkEnvironmentChanged() override { ++networkChanges; }
    int networkChanges = 0;
};

class RecordingWindows : public WindowHost {
public:
    void openWindow(const QString &id) override { opened << id; }
    void activateApplication() override { ++activations; }
    QStringList opened;
    int activations = 0;
};

class RecordingStatusItem : public StatusItem {
public:
    explicit RecordingStatusItem(QList<bool> &visibility, int &inspections) : m_visibility(visibility), m_inspections(inspections) { }
    void setVisible(bool visible) override { m_visibility << visible; }
    void inspectMenu() override { ++m_inspections; }

private:
    QList<bool> &m_visibility;
    int &m_inspections;
};

class RecordingPolicy : public ActivationPolicy {
public:
    Kind current() const override { return kind; }
    void set(Kind k) override { kind = k; }
    bool isActive() const override { return false; }
    void activate() override { }
    Kind kind = Kind::regular;
};

ProblemNotice notice(const QUuid &id)
{
    return ProblemNotice { id, FriendlyError::explain(u"boom"_s) };
}

struct Fixture {
    TestSupport::TempHome home;
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<CountingCore> core;
    RecordingWindows windows;
    RecordingPolicy policy;
    QList<bool> trayVisibility;
    int inspections = 0;
    int statusItemsMade = 0;
    std::unique_ptr<ApplicationDelegate> delegate;
    ApplicationDelegate::ShowDashboard showDashboard;
    ApplicationDelegate::ShowWindow showWindow;

    explicit Fixture(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        core = std::make_unique<CountingCore>(*defaults, fakes.paths.profilesDirectory, attachment, false, fakes.services());
        delegate = std::make_unique<ApplicationDelegate>(*core, windows, policy, true);
    }

    void launch()
    {
        delegate->launch([this](Core &, ApplicationDelegate::ShowDashboard dashboard, ApplicationDelegate::ShowWindow window) {
            ++statusItemsMade;
            showDashboard = std::move(dashboard);
            showWindow = std::move(window);
            return std::make_unique<RecordingStatusItem>(trayVisibility, inspections);
        });
    }
};

} // namespace

class ApplicationDelegateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void launchOnce()
    {
        Fixture f;
        f.launch();
        f.launch();
        QCOMPARE(f.statusItemsMade, 1);
        QCOMPARE(f.trayVisibility, QList<bool> { true });
        QCOMPARE(f.windows.activations, 1);
        QVERIFY(f.windows.opened.isEmpty());
        // Hiding the tray icon hides the entry; the taskbar entry stays.
        f.core->defaults().setBool(ApplicationVisibility::menuBarIconKey, false);
        QCOMPARE(f.trayVisibility.last(), false);
        QCOMPARE(f.policy.kind, ActivationPolicy::Kind::regular);
        f.core->defaults().setBool(ApplicationVisibility::dockIconKey, false);
        // The last entry cannot go: the tray comes back.
        QCOMPARE(f.trayVisibility.last(), true);
    }

    // The tray host goes with the panel: the taskbar entry and the main window take over, and the
    // tray entry (with the stored choice) comes back with the next host.
    void trayHostComesAndGoes()
    {
        Fixture f;
        FixedTrayHost host(true);
        f.delegate->followTrayHost(host);
        f.launch();
        f.core->defaults().setBool(ApplicationVisibility::dockIconKey, false);
        QCOMPARE(f.policy.kind, ActivationPolicy::Kind::accessory);
        QCOMPARE(f.trayVisibility.last(), true);

        host.setAvailable(false);
        QCOMPARE(f.policy.kind, ActivationPolicy::Kind::regular);
        QCOMPARE(f.trayVisibility.last(), false);
        QCOMPARE(f.windows.opened, QStringList { WindowHost::mainWindow });
        // The user's choice stays stored for the next host.
        QCOMPARE(f.core->defaults().boolValue(ApplicationVisibility::dockIconKey), false);

        host.setAvailable(true);
        QCOMPARE(f.policy.kind, ActivationPolicy::Kind::accessory);
        QCOMPARE(f.trayVisibility.last(), true);
        QCOMPARE(f.windows.opened.size(), 1);
    }

    // The settings card's two keys arrive as one change: the delegate, reapplying the rule on
    // every change, never sees a half-written pair and never overrides the switch.
    void switchesInEveryOrderHold()
    {
        Fixture f;
        f.launch();
        Defaults &d = f.core->defaults();
        const auto flip = [&](bool dockSwitch, bool on) {
            const auto writes = dockSwitch ? VisibilitySwitches::forDockSwitch(d, on) : VisibilitySwitches::forMenuBarSwitch(d, on);
            VisibilitySwitches::write(d, writes);
            QCOMPARE(d.boolValue(ApplicationVisibility::menuBarIconKey), writes.menuBarIcon);
            QCOMPARE(d.boolValue(ApplicationVisibility::dockIconKey), writes.dockIcon);
            const ApplicationVisibility v = ApplicationVisibility::read(d);
            QCOMPARE(f.trayVisibility.last(), v.menuBarIconShown);
            QCOMPARE(f.policy.kind, v.dockIconShown ? ActivationPolicy::Kind::regular : ActivationPolicy::Kind::accessory);
        };
        // Every sequence of four switch changes from the start.
        for (int sequence = 0; sequence < 256; ++sequence) {
            VisibilitySwitches::write(d, { true, true });
            for (int step = 0; step < 4; ++step) {
                const int bits = (sequence >> (2 * step)) & 3;
                flip(bits & 1, bits & 2);
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(u"sequence %1, step %2"_s.arg(sequence).arg(step)));
            }
        }
        // The reported fault: taskbar entry hidden, then the tray icon switched off.
        VisibilitySwitches::write(d, { true, true });
        flip(true, false);
        flip(false, false);
        QCOMPARE(d.boolValue(ApplicationVisibility::menuBarIconKey), false);
        QCOMPARE(d.boolValue(ApplicationVisibility::dockIconKey), true);
    }

    void newProblemNoticesOpenTheMainWindow()
    {
        Fixture f;
        const QUuid first = QUuid::createUuid();
        // Present at launch: counts as new.
        f.core->setProblemNotice(notice(first));
        f.launch();
        QCOMPARE(f.windows.opened, QStringList { u"main"_s });
        // The same id again, even after a clearing in between: nothing.
        f.core->setProblemNotice(std::nullopt);
        f.core->setProblemNotice(notice(first));
        QCOMPARE(f.windows.opened.size(), 1);
        // A new id opens the window once.
        const QUuid second = QUuid::createUuid();
        f.core->setProblemNotice(notice(second));
        f.core->setProblemNotice(ProblemNotice { second, FriendlyError::explain(u"other"_s) });
        QCOMPARE(f.windows.opened, (QStringList { u"main"_s, u"main"_s }));
        f.core->setProblemNotice(std::nullopt);
        QCOMPARE(f.windows.opened.size(), 2);
        // A passive notice (a background download) brings nothing forward.
        ProblemNotice background = notice(QUuid::createUuid());
        background.passive = true;
        f.core->setProblemNotice(background);
        QCOMPARE(f.windows.opened.size(), 2);
    }

    void statusItemActions()
    {
        Fixture f;
        f.launch();
        f.showDashboard();
        QCOMPARE(f.windows.opened, QStringList { u"dashboard"_s });
        f.showWindow(Pane::logs);
        QCOMPARE(f.core->requestedPane(), std::optional(Pane::logs));
        QCOMPARE(f.windows.opened.last(), u"main"_s);
        f.core->setRequestedPane(std::nullopt);
        f.showWindow(std::nullopt);
        QCOMPARE(f.core->requestedPane(), std::nullopt);
        QCOMPARE(f.windows.opened.size(), 3);
        // Inspecting the menu needs the preview mode.
        f.delegate->inspectStatusMenu();
        QCOMPARE(f.inspections, 0);
    }

    void networkChanges()
    {
        Fixture f;
        WakeSource wake(QDBusConnection(u"none"_s));
        PathSource paths(PathSignature::Roots { u"/nonexistent"_s, u"/nonexistent"_s });
        f.delegate->followNetwork(wake, paths);
        f.delegate->followNetwork(wake, paths); // observers exist once
        const QString wired = PathSignature::make(true, { u"eth0"_s }, { u"192.168.1.1"_s });
        const QString wifi = PathSignature::make(true, { u"wlan0"_s }, { u"10.0.0.1"_s });
        // Each key's first report is only noted; an equal report is no change.
        Q_EMIT paths.pathReported(u"ethernet"_s, wired);
        Q_EMIT paths.pathReported(u"wifi"_s, wifi);
        Q_EMIT paths.pathReported(u"ethernet"_s, PathSignature::make(true, { u"eth0"_s }, { u"192.168.1.1"_s }));
        QCOMPARE(f.core->networkChanges, 0);
        // A wired change and a Wi-Fi change arriving together: one call each.
        Q_EMIT paths.pathReported(u"ethernet"_s, PathSignature::make(false, {}, {}));
        Q_EMIT paths.pathReported(u"wifi"_s, PathSignature::make(true, { u"wlan0"_s }, { u"10.0.0.2"_s }));
        QCOMPARE(f.core->networkChanges, 2);
        Q_EMIT wake.woke();
        QCOMPARE(f.core->networkChanges, 3);
    }

    void laterLaunchesOpenTheMainWindowUntilQuit()
    {
        Fixture f;
        QTemporaryDir runtime;
        SingleInstance instance(SingleInstance::directoryIn(runtime.path()));
        QCOMPARE(instance.claim(), SingleInstance::Claim::primary);
        f.delegate->acceptShowRequests(instance);
        // A request that arrives before launch finished is kept.
        Q_EMIT instance.showRequested();
        QCOMPARE(f.windows.opened, QStringList { u"main"_s });
        f.delegate->quit();
        // No longer answered: a later launch waits for the lock instead of handing off.
        SingleInstance later(SingleInstance::directoryIn(runtime.path()),
            SingleInstanceDurations { std::chrono::milliseconds(100), std::chrono::milliseconds(50), std::chrono::milliseconds(10) });
        QCOMPARE(later.claim(), SingleInstance::Claim::failed);
    }

    void quitRestoresTheProxyAndStopsOnce()
    {
        Fixture f;
        CoreStateInjector(*f.core).setSystemProxyOn(true);
        // The step after the core's stop (the updater's install at quit) sees the core stopped.
        QList<qsizetype> restoresSeenByStep;
        f.delegate->setAfterCoreStop([&] { restoresSeenByStep << f.fakes.helper->restoreCalls.size(); });
        f.delegate->quit();
        f.delegate->quit();
        QCOMPARE(f.fakes.helper->restoreCalls, QList<bool> { true });
        QCOMPARE(restoresSeenByStep, QList<qsizetype> { 1 });
    }

    void quitInPreviewModeStopsNothing()
    {
        const std::optional<E2ELaunch> attachment = E2ELaunch::parse(
            { u"Palvex"_s, u"-PalvexE2EAPI"_s, u"127.0.0.1:9"_s, u"-PalvexE2EConfig"_s, u"/nonexistent/x.conf"_s,
                u"-PalvexE2EPane"_s, u"activity"_s, u"-PalvexE2EReady"_s, u"/nonexistent/ready.json"_s },
            { { u"GITHUB_ACTIONS"_s, u"true"_s }, { u"PALVEX_E2E"_s, u"1"_s } });
        if (!attachment)
            QFAIL("no preview launch");
        Fixture f(attachment);
        f.launch();
        f.delegate->inspectStatusMenu();
        QCOMPARE(f.inspections, 1);
        f.delegate->quit();
        QVERIFY(f.fakes.helper->restoreCalls.isEmpty());
    }
};

PALVEX_TEST_GUILESS_MAIN(ApplicationDelegateTest)
#include "tst_applicationdelegate.moc"
