// Tray icon and taskbar entry: the rule, its application at launch and on changes, the switches.
#include "shell/ApplicationVisibility.h"
#include "shell/ShellTexts.h"

#include "Platform/Defaults.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Kind = ActivationPolicy::Kind;

// Stores whatever kind is set and appends each call to sets, so a test can tell whether apply
// called set at all or skipped it because the kind already matched. isActive reports the active
// field, so a test can make the application look active to apply.
class RecordingPolicy : public ActivationPolicy {
public:
    Kind current() const override { return kind; }
    void set(Kind k) override
    {
        kind = k;
        sets << k;
    }
    bool isActive() const override { return active; }
    void activate() override { ++activations; }

    // Starts as regular, the kind that a taskbar entry shown by default calls for, so applying the
    // default visibility needs no set call.
    Kind kind = Kind::regular;
    bool active = false;
    QList<Kind> sets;
    int activations = 0;
};

// -1 absent, 0 false, 1 true, 2 a value that is not a Boolean
void store(Defaults &d, const QString &key, int v)
{
    // Any other value, such as -1, writes nothing and leaves the key absent. A value of 2 stores
    // the string "false", which read has to treat as absent rather than as a stored false.
    if (v == 0 || v == 1)
        d.setBool(key, v == 1);
    else if (v == 2)
        d.setString(key, u"false"_s);
}

} // namespace

// Covers three things: how stored keys map to shown entries, how apply writes the keys and sets
// the activation policy, and which pair of values each switch writes.
class TestApplicationVisibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the stored state of both keys as store encodes it, and what read should
    // report. The "false false" row shows that read never reports both entries hidden: with both
    // stored false, the tray comes back and the taskbar entry stays hidden.
    void rule_data()
    {
        QTest::addColumn<int>("menuBar");
        QTest::addColumn<int>("dock");
        QTest::addColumn<bool>("menuBarShown");
        QTest::addColumn<bool>("dockShown");
        QTest::newRow("absent absent") << -1 << -1 << true << true;
        QTest::newRow("false absent") << 0 << -1 << false << true;
        QTest::newRow("absent false") << -1 << 0 << true << false;
        QTest::newRow("true false") << 1 << 0 << true << false;
        QTest::newRow("false true") << 0 << 1 << false << true;
        QTest::newRow("false false") << 0 << 0 << true << false;
        QTest::newRow("not Booleans count as absent") << 2 << 2 << true << true;
    }
    void rule()
    {
        QFETCH(int, menuBar);
        QFETCH(int, dock);
        QFETCH(bool, menuBarShown);
        QFETCH(bool, dockShown);
        auto d = Defaults::inMemory();
        store(*d, ApplicationVisibility::menuBarIconKey, menuBar);
        store(*d, ApplicationVisibility::dockIconKey, dock);
        // Passing no tray flag reads as if a tray host exists, so these rows show the stored
        // choice.
        QCOMPARE(ApplicationVisibility::read(*d), (ApplicationVisibility{menuBarShown, dockShown}));
        // Without a tray the taskbar entry is always there.
        QCOMPARE(ApplicationVisibility::read(*d, false), (ApplicationVisibility{false, true}));
    }

    // A stored false/false pair is repaired by writing true to the tray key only. The dock key
    // already holds false, so exactly one changed signal fires, and the policy moves once to
    // accessory because the taskbar entry is hidden.
    void bothFalseRewrittenOnce()
    {
        auto d = Defaults::inMemory();
        d->setBool(ApplicationVisibility::menuBarIconKey, false);
        d->setBool(ApplicationVisibility::dockIconKey, false);
        QSignalSpy changes(d.get(), &Defaults::changed);
        RecordingPolicy policy;
        ApplicationVisibility::apply(*d, policy, true);
        QCOMPARE(d->boolValue(ApplicationVisibility::menuBarIconKey), true);
        QCOMPARE(d->boolValue(ApplicationVisibility::dockIconKey), false);
        QCOMPARE(changes.size(), 1); // only the tray key actually changed
        QCOMPARE(policy.sets, QList<Kind>{Kind::accessory});
        // The change runs the rule again: nothing more is written or set.
        ApplicationVisibility::apply(*d, policy, true);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(policy.sets.size(), 1);
    }

    // Rows where the stored pair is not two real Boolean false values. A string in the tray key
    // counts as absent, so "not a Boolean, false" is not a both-false pair and nothing is
    // repaired.
    void nothingWrittenUnlessBothAreStoredFalse_data()
    {
        QTest::addColumn<int>("menuBar");
        QTest::addColumn<int>("dock");
        QTest::newRow("absent absent") << -1 << -1;
        QTest::newRow("false absent") << 0 << -1;
        QTest::newRow("not a Boolean, false") << 2 << 0;
    }
    void nothingWrittenUnlessBothAreStoredFalse()
    {
        QFETCH(int, menuBar);
        QFETCH(int, dock);
        auto d = Defaults::inMemory();
        store(*d, ApplicationVisibility::menuBarIconKey, menuBar);
        store(*d, ApplicationVisibility::dockIconKey, dock);
        QSignalSpy changes(d.get(), &Defaults::changed);
        RecordingPolicy policy;
        ApplicationVisibility::apply(*d, policy, true);
        // Zero signals means apply wrote nothing, not even the value already stored.
        QCOMPARE(changes.size(), 0);
    }

    // The policy follows only the taskbar key. Defaults leave it regular, so the first apply makes
    // no call. Hiding the taskbar entry makes it accessory, and activate is called because
    // isActive reports true.
    void policyFollowsTheTaskbarSide()
    {
        auto d = Defaults::inMemory();
        RecordingPolicy policy;
        ApplicationVisibility::apply(*d, policy, true);
        QVERIFY(policy.sets.isEmpty()); // already regular: no call, no activation
        d->setBool(ApplicationVisibility::dockIconKey, false);
        policy.active = true;
        ApplicationVisibility::apply(*d, policy, true);
        QCOMPARE(policy.sets, QList<Kind>{Kind::accessory});
        QCOMPARE(policy.activations, 1); // an active application stays active
        // A change to an unrelated key runs apply again, but the kind is already accessory.
        // Neither set nor activate is called, so activation goes with an actual policy change, not
        // with every apply.
        d->setString(u"unrelated"_s, u"x"_s);
        ApplicationVisibility::apply(*d, policy, true);
        QCOMPARE(policy.sets.size(), 1);
        QCOMPARE(policy.activations, 1);
    }

    // Without a tray host, apply forces the regular policy even though both keys are stored false.
    // It writes no repair, so the stored choices remain for when a tray host returns.
    void noTrayForcesTheTaskbarAndWritesNothing()
    {
        auto d = Defaults::inMemory();
        d->setBool(ApplicationVisibility::menuBarIconKey, false);
        d->setBool(ApplicationVisibility::dockIconKey, false);
        QSignalSpy changes(d.get(), &Defaults::changed);
        RecordingPolicy policy;
        policy.kind = Kind::accessory;
        ApplicationVisibility::apply(*d, policy, false);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(policy.sets, QList<Kind>{Kind::regular});
        // Without a tray, the tray row is shown disabled and off with the no-tray explanation, and
        // the taskbar row is disabled and on, because hiding it would leave no entry.
        const auto tray = VisibilitySwitches::menuBarRow(*d, false);
        QVERIFY(!tray.enabled);
        QVERIFY(!tray.on);
        QCOMPARE(tray.detail, ShellTexts::noTrayDetail);
        const auto dock = VisibilitySwitches::dockRow(*d, false);
        QVERIFY(dock.on);
        QVERIFY(!dock.enabled);
    }

    // Each row gives the stored pair, which switch is flipped to which value, and the full pair
    // that is written. For example, "menu bar off" from absent/absent writes tray false and dock
    // true, so the taskbar entry keeps one entry visible. "dock on, menu bar stays off" from 0/1
    // writes false/true, leaving the user's tray choice alone.
    void switchWrites_data()
    {
        QTest::addColumn<int>("menuBar");
        QTest::addColumn<int>("dock");
        QTest::addColumn<bool>("dockSwitch");
        QTest::addColumn<bool>("value");
        QTest::addColumn<bool>("writesMenuBar");
        QTest::addColumn<bool>("writesDock");
        QTest::newRow("dock off") << -1 << -1 << true << false << true << false;
        QTest::newRow("menu bar off") << -1 << -1 << false << false << false << true;
        QTest::newRow("dock on while hidden") << -1 << 0 << true << true << true << true;
        QTest::newRow("dock on, menu bar hidden by choice") << 0 << 0 << true << true << true << true;
        QTest::newRow("menu bar on keeps dock hidden") << 0 << 0 << false << true << true << false;
        QTest::newRow("menu bar on keeps dock shown") << 0 << -1 << false << true << true << true;
        QTest::newRow("dock on, menu bar stays off") << 0 << 1 << true << true << false << true;
    }
    void switchWrites()
    {
        QFETCH(int, menuBar);
        QFETCH(int, dock);
        QFETCH(bool, dockSwitch);
        QFETCH(bool, value);
        QFETCH(bool, writesMenuBar);
        QFETCH(bool, writesDock);
        auto d = Defaults::inMemory();
        store(*d, ApplicationVisibility::menuBarIconKey, menuBar);
        store(*d, ApplicationVisibility::dockIconKey, dock);
        const auto writes = dockSwitch ? VisibilitySwitches::forDockSwitch(*d, value)
                                       : VisibilitySwitches::forMenuBarSwitch(*d, value);
        // A switch always yields values for both keys, and write stores the pair together, so the
        // rule never sees one key changed and the other stale.
        QCOMPARE(writes, (VisibilitySwitches::Writes{writesMenuBar, writesDock}));
        VisibilitySwitches::write(*d, writes);
        QCOMPARE(d->boolValue(ApplicationVisibility::menuBarIconKey), writesMenuBar);
        QCOMPARE(d->boolValue(ApplicationVisibility::dockIconKey), writesDock);
        const auto v = ApplicationVisibility::read(*d);
        // Whatever the switch and stored state, the written pair never reads back with both
        // entries hidden.
        QVERIFY(v.menuBarIconShown || v.dockIconShown);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestApplicationVisibility)
#include "tst_applicationvisibility.moc"
