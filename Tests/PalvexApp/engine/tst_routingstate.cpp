// Routing and the presentation cache on a Core that runs no core: state set through the injector.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "RoutingFixtures.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

// Registers PolicyGroup as a Qt meta-type so that it can be carried in a QVariant.
Q_DECLARE_METATYPE(PolicyGroup)

class RoutingStateTest : public QObject, CoreFixture {
    Q_OBJECT

    void writeProfile(const QString &text) { TestSupport::writeFile(profile, text.toUtf8()); }

private Q_SLOTS:
    // Each test gets a fresh fixture and a profile with no proxies, no groups and only a FINAL
    // rule to DIRECT; tests that need more rewrite the profile or inject state.
    void init()
    {
        setUp(CoreProgram::inherited);
        writeProfile(u"[General]\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n"_s);
    }

    void cleanup() { tearDown(); }

    // policyGroups() falls back to the catalog groups while no groups are reported, and switches
    // to the reported groups once any are set.
    void policyAndStrategyGroups()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        const QList<PolicyGroup> catalog { group(u"C"_s, u"select"_s, u"a"_s, QStringList { u"a"_s }),
            group(u"R"_s, u"Relay"_s, u"a"_s, QStringList { u"a"_s }), group(u"r"_s, u"relay"_s, u"a"_s, QStringList { u"a"_s }) };
        inject.setCatalogGroups(catalog);
        QCOMPARE(core->routing().policyGroups(), catalog);
        QStringList names;
        for (const PolicyGroup &g : core->routing().strategyGroups())
            names.append(g.group);
        // strategyGroups() drops only groups whose type is exactly "relay": "R" of type "Relay"
        // stays and "r" of type "relay" goes, so the match is case-sensitive.
        QCOMPARE(names, (QStringList { u"C"_s, u"R"_s }));
        const QList<PolicyGroup> reported { group(u"G"_s, u"select"_s, u"a"_s, QStringList { u"a"_s }) };
        inject.setGroups(reported);
        QCOMPARE(core->routing().policyGroups(), reported);
    }

    // Applying the same list twice announces nothing the second time.
    void updateGroupsPublishesOnlyChanges()
    {
        const auto core = makeCore();
        // N carries a latency of 80 and M none, so the latency map below holds only N.
        const QList<PolicyGroup> reported { group(u"G"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 80), option(u"M"_s) }) };
        QSignalSpy policies(core.get(), &Core::policiesChanged);
        QSignalSpy latency(core.get(), &Core::latencyChanged);
        CoreStateInjector(*core).routing().updateGroups(reported, false);
        QCOMPARE(policies.size(), 1);
        // The first update changes both the groups and the latencies, so each signal fires once
        // and the groups count as loaded.
        QCOMPARE(latency.size(), 1);
        QVERIFY(core->routing().policiesLoaded());
        QCOMPARE(core->latency().nodeLatencies(), (Latency::LatencyMap { { u"N"_s, 80 } }));
        // The same list again, with the second argument false or true, changes nothing and so
        // emits neither signal.
        CoreStateInjector(*core).routing().updateGroups(reported, false);
        CoreStateInjector(*core).routing().updateGroups(reported, true);
        QCOMPARE(policies.size(), 1);
        QCOMPARE(latency.size(), 1);
    }

    // Each row applies one piece of state to a fresh core: stopped, running and failed allow
    // routing changes, while starting or any operation in progress forbids them.
    void canChangeRouting_data()
    {
        using Set = std::function<void(CoreStateInjector &)>;
        QTest::addColumn<Set>("set");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("stopped") << Set([](CoreStateInjector &) { }) << true;
        QTest::newRow("running") << Set([](CoreStateInjector &i) { i.setState(Core::State::running()); }) << true;
        QTest::newRow("failed") << Set([](CoreStateInjector &i) { i.setState(Core::State::failed(u"x"_s)); }) << true;
        QTest::newRow("starting") << Set([](CoreStateInjector &i) { i.setState(Core::State::starting()); }) << false;
        QTest::newRow("changing mode") << Set([](CoreStateInjector &i) { i.setChangingMode(true); }) << false;
        QTest::newRow("changing global") << Set([](CoreStateInjector &i) { i.setChangingGlobalRoute(true); }) << false;
        QTest::newRow("switching profile") << Set([](CoreStateInjector &i) { i.setSwitchingProfile(u"B"_s); }) << false;
        QTest::newRow("validating start") << Set([](CoreStateInjector &i) { i.setValidatingStart(true); }) << false;
        QTest::newRow("reloading") << Set([](CoreStateInjector &i) { i.setReloading(true); }) << false;
        QTest::newRow("restarting") << Set([](CoreStateInjector &i) { i.setRestarting(true); }) << false;
        QTest::newRow("pending takeover") << Set([](CoreStateInjector &i) { i.setPendingTakeover(PendingTakeover { QUuid::createUuid() }); }) << false;
        QTest::newRow("setting system proxy") << Set([](CoreStateInjector &i) { i.setSettingSystemProxy(true); }) << false;
        QTest::newRow("setting enhanced mode") << Set([](CoreStateInjector &i) { i.setSettingEnhancedMode(true); }) << false;
        QTest::newRow("updating proxy chain") << Set([](CoreStateInjector &i) { i.setUpdatingProxyChain(true); }) << false;
    }

    void canChangeRouting()
    {
        QFETCH(std::function<void(CoreStateInjector &)>, set);
        QFETCH(bool, allowed);
        // A new core per row keeps one row's state out of the next.
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        set(inject);
        QCOMPARE(core->routing().canChangeRouting(), allowed);
    }

    // While stopped, a mode change is only stored and shown; refused modes change nothing.
    void setModeWhileStopped()
    {
        const auto core = makeCore();
        // Mode names are matched case-sensitively: "Global" is refused and the default "rule"
        // stays.
        CoreStateInjector(*core).routing().changeMode(u"Global"_s);
        QCOMPARE(core->routing().mode(), u"rule"_s);
        CoreStateInjector(*core).routing().changeMode(u"global"_s);
        QCOMPARE(core->routing().mode(), u"global"_s);
        // The accepted mode lands in the per-profile setting, and no mode change is left pending.
        QCOMPARE(SettingsKeys::routingMode(profile).read(*defaults), std::optional(u"global"_s));
        QVERIFY(!core->routing().changingMode());
        // As in the "reloading" row above, a reload in progress blocks routing changes, so the
        // "direct" request is ignored and "global" stays.
        CoreStateInjector(*core).setReloading(true);
        CoreStateInjector(*core).routing().changeMode(u"direct"_s);
        QCOMPARE(core->routing().mode(), u"global"_s);
    }

    void menuGlobalRouteFromTheProfile()
    {
        // Of the [Proxy] lines, Zed and Alpha (no spaces around "=") count, while the REJECT
        // entry, the line without "=" and the one with an empty name do not.
        writeProfile(u"[General]\nloglevel = info\n\n[Proxy]\nZed = http, 127.0.0.1, 1\n REJECT = reject\n"
                     "Alpha=socks5, 127.0.0.1, 2\nno equals here\n = nameless\n\n[Rule]\nFINAL,Final Exit\n"_s);
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setCatalogGroups({ group(u"G"_s, u"select"_s, u"HK"_s, QStringList { u"HK"_s, u"REJECT"_s }) });
        QCOMPARE(core->config().summary().finalPolicy, u"Final Exit"_s);
        // The options are DIRECT, the FINAL policy, the file's proxy names and the catalog groups'
        // options without REJECT, in sorted order; the group name G itself is not among them.
        const QStringList options { u"Alpha"_s, u"DIRECT"_s, u"Final Exit"_s, u"HK"_s, u"Zed"_s };
        // With no stored exit, the selection is the FINAL policy.
        QCOMPARE(core->routing().menuGlobalRoute(), (GlobalRoute { u"Final Exit"_s, options }));
        // A stored exit counts only when it is among the options.
        SettingsKeys::routingGlobal(profile).write(*defaults, u"Gone"_s);
        QCOMPARE(core->routing().menuGlobalRoute().selected, u"Final Exit"_s);
        SettingsKeys::routingGlobal(profile).write(*defaults, u"Zed"_s);
        QCOMPARE(core->routing().menuGlobalRoute(), (GlobalRoute { u"Zed"_s, options }));
        // An edit of the file, and new groups with the same text, show at the next call.
        writeProfile(u"[Proxy]\nZed = http, 127.0.0.1, 1\nBeta = http, 127.0.0.1, 3\n\n[Rule]\nFINAL,Final Exit\n"_s);
        // Alpha is gone and Beta added; HK still comes from the catalog group.
        QCOMPARE(core->routing().menuGlobalRoute().options,
                 (QStringList { u"Beta"_s, u"DIRECT"_s, u"Final Exit"_s, u"HK"_s, u"Zed"_s }));
        // Replacing the group swaps HK for JP in the options.
        inject.setCatalogGroups({ group(u"G"_s, u"select"_s, u"JP"_s, QStringList { u"JP"_s }) });
        QCOMPARE(core->routing().menuGlobalRoute().options,
                 (QStringList { u"Beta"_s, u"DIRECT"_s, u"Final Exit"_s, u"JP"_s, u"Zed"_s }));
        // Put back the HK group for the checks that follow.
        inject.setCatalogGroups({ group(u"G"_s, u"select"_s, u"HK"_s, QStringList { u"HK"_s, u"REJECT"_s }) });
        // Read afresh: the file's current text counts; an unreadable one counts as empty.
        QFile::remove(profile);
        // With the file gone, Zed and Beta drop out; DIRECT, Final Exit and the catalog's HK
        // remain.
        QCOMPARE(core->routing().menuGlobalRoute().options, (QStringList { u"DIRECT"_s, u"Final Exit"_s, u"HK"_s }));
        // A reported route wins.
        inject.setGlobalRoute(GlobalRoute { u"X"_s, { u"X"_s } });
        // The reported route is returned as it is, even though X is neither in the profile nor in
        // the catalog.
        QCOMPARE(core->routing().menuGlobalRoute(), (GlobalRoute { u"X"_s, { u"X"_s } }));
    }

    void currentPolicyAndOutbound()
    {
        writeProfile(u"[General]\nloglevel = info\n\n[Rule]\nFINAL,Proxy\n"_s);
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        // Proxy selects Auto, which selects HK, so rule mode resolves Proxy down to HK.
        inject.setGroups({ group(u"Proxy"_s, u"select"_s, u"Auto"_s, QStringList { u"Auto"_s, u"JP"_s }),
            group(u"Auto"_s, u"url-test"_s, u"HK"_s, QList { option(u"HK"_s, 70) }) });
        inject.setGlobalRoute(GlobalRoute { u"JP"_s, { u"JP"_s, u"Proxy"_s } });
        inject.setNodeLatencies({ { u"HK"_s, 90 } });

        QCOMPARE(core->routing().currentPolicyReference(), u"Proxy"_s);
        QCOMPARE(core->routing().currentOutboundReference(), u"HK"_s);
        // The latency comes from the latency map (90), not from the 70 on Auto's HK option.
        QCOMPARE(core->routing().networkLatency(), std::optional(90));
        inject.setMode(u"global"_s);
        // In global mode the policy is the global route's selection, JP, which has no entry in the
        // latency map and shows no latency.
        QCOMPARE(core->routing().currentPolicyReference(), u"JP"_s);
        QCOMPARE(core->routing().networkLatency(), std::optional<int>());
        inject.setMode(u"direct"_s);
        // Direct mode ignores groups and route: both references are DIRECT.
        QCOMPARE(core->routing().currentPolicyReference(), u"DIRECT"_s);
        QCOMPARE(core->routing().currentOutboundReference(), u"DIRECT"_s);
        // A cycle has no leaf: the policy itself.
        inject.setMode(u"rule"_s);
        inject.setGroups({ group(u"Proxy"_s, u"select"_s, u"Proxy"_s, QStringList { u"Proxy"_s }) });
        QCOMPARE(core->routing().currentOutboundReference(), u"Proxy"_s);
    }

    // Switching away keeps what the profile showed; switching back restores all of it at once. A
    // profile without an entry starts empty with its stored mode.
    void presentationCacheRestoresAProfile()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        const QList<PolicyGroup> groups { group(u"G"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 80) }) };
        const QList<PolicyGroup> catalogGroups { group(u"C"_s, u"select"_s, u"N"_s, QStringList { u"N"_s }) };
        const QList<SubscriptionNode> nodes { node(u"@Sub/N"_s, QStringList { u"N"_s }) };
        const Latency::NodeTestMap tests { { u"N"_s, result(u"N"_s, true, 80) } };
        // Every piece of per-profile state is set here, including in-flight flags such as
        // loadingCatalog and the testing sets, to check which of it a switch clears and which it
        // brings back.
        inject.setGroups(groups);
        inject.setCatalogGroups(catalogGroups);
        inject.setCatalogNodes(nodes);
        inject.setNodeLatencies({ { u"N"_s, 80 } });
        inject.setNodeTests(tests);
        inject.setGlobalRoute(GlobalRoute { u"N"_s, { u"N"_s } });
        inject.setMode(u"global"_s);
        inject.setCatalogError(u"warning"_s);
        inject.setLoadingCatalog(true);
        inject.setTestingNodes({ u"N"_s });
        inject.setTestingGroups({ u"G"_s });
        inject.setTestingTotal(2);
        inject.setGroupPendingOptions({ { u"G"_s, { u"N"_s } } });

        const QString other = home->dataHome() + u"/Palvex/profiles/Other.conf"_s;
        SettingsKeys::routingMode(other).write(*defaults, u"direct"_s);
        // The switch changes the config path and clears everything, including the in-flight
        // loading and testing state, down to empty or zero.
        core->switchProfileState(other);
        QCOMPARE(core->config().configPath(), other);
        QVERIFY(core->routing().groups().isEmpty());
        QVERIFY(core->config().catalogGroups().isEmpty());
        QVERIFY(core->config().catalogNodes().isEmpty());
        QVERIFY(core->latency().nodeLatencies().isEmpty());
        QVERIFY(core->latency().nodeTests().isEmpty());
        QCOMPARE(core->routing().globalRoute(), std::nullopt);
        QCOMPARE(core->routing().mode(), u"direct"_s);
        QCOMPARE(core->config().catalogError(), std::nullopt);
        QVERIFY(!core->config().loadingCatalog());
        QVERIFY(core->latency().testingNodes().isEmpty());
        QVERIFY(core->latency().testingGroups().isEmpty());
        QCOMPARE(core->latency().testingTotal(), 0);
        QVERIFY(core->routing().groupPendingOptions().isEmpty());

        // Back on the first profile, the cached groups, catalog, latencies, tests, global route
        // and mode all return.
        core->switchProfileState(profile);
        QCOMPARE(core->routing().groups(), groups);
        QCOMPARE(core->config().catalogGroups(), catalogGroups);
        QCOMPARE(core->config().catalogNodes(), nodes);
        QCOMPARE(core->latency().nodeLatencies(), (Latency::LatencyMap { { u"N"_s, 80 } }));
        QCOMPARE(core->latency().nodeTests(), tests);
        QCOMPARE(core->routing().globalRoute(), (std::optional(GlobalRoute { u"N"_s, { u"N"_s } })));
        QCOMPARE(core->routing().mode(), u"global"_s);

        // A path without entry and without a stored mode, or with one that is no mode: "rule".
        const QString third = home->dataHome() + u"/Palvex/profiles/Third.conf"_s;
        SettingsKeys::routingMode(third).write(*defaults, u"sideways"_s);
        core->switchProfileState(third);
        QCOMPARE(core->routing().mode(), u"rule"_s);
    }

    // Sixteen paths fill the cache; a seventeenth evicts the first in scalar order, which UTF-16
    // order would not pick while a name beyond U+FFFF is among them.
    void presentationCacheEvictsTheFirstPathInScalarOrder()
    {
        const auto core = makeCore();
        const QString base = home->path() + u"/p/"_s;
        // The first path is U+FF21 and the second U+1F600; in UTF-16 the latter is a surrogate
        // pair starting at 0xD83D, which sorts before 0xFF21, while by code point U+FF21 is the
        // smallest.
        QStringList paths { base + u"\uFF21"_s, base + u"\U0001F600"_s };
        for (int i = 0; i < 14; ++i)
            paths.append(base + QChar(char16_t(0xFF22 + i)));
        // The starting path is set directly, so switching through the other fifteen leaves each of
        // the first fifteen behind and caches them.
        CoreStateInjector(*core).setConfigPath(paths.first());
        for (qsizetype i = 1; i < paths.size(); ++i)
            core->switchProfileState(paths.at(i));
        // Leaving the sixteenth path fills the cache; leaving the next one makes room.
        core->switchProfileState(base + u"\uFF50"_s);
        // The fifteen from the loop plus U+FF2F, left by this switch, make sixteen.
        QCOMPARE(core->latency().presentationPaths().size(), 16);
        core->switchProfileState(base + u"\uFF51"_s);
        const QStringList cached = core->latency().presentationPaths();
        QCOMPARE(cached.size(), 16);
        // Leaving U+FF50 needed room, and the evicted entry is U+FF21, the smallest by code point;
        // the emoji path, first in UTF-16 order, is kept.
        QVERIFY(!cached.contains(paths.first()));
        QVERIFY(cached.contains(base + u"\U0001F600"_s));
        QVERIFY(cached.contains(base + u"\uFF50"_s));
        // Storing a path that is cached already removes nothing.
        core->switchProfileState(base + u"\uFF50"_s);
        const QStringList again = core->latency().presentationPaths();
        // Switching to the cached U+FF50 while leaving U+FF51 keeps the count at sixteen and keeps
        // U+FF51.
        QCOMPARE(again.size(), 16);
        QVERIFY(again.contains(base + u"\uFF51"_s));
        // Saving the current presentation leaves the list of cached paths unchanged.
        core->savePresentation();
        QCOMPARE(core->latency().presentationPaths(), again);
    }
};

PALVEX_TEST_GUILESS_MAIN(RoutingStateTest)
#include "tst_routingstate.moc"
