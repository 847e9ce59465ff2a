// The group editor's state without widgets: kind changes, the header's fields, the summary, the
// node catalogue, the library's candidates and operations, the subscription sources and the
// member list's operations, with the change handlers (error cleared, selections pruned).
#include "ui/pages/policies/GroupEditorState.h"

#include "config/StructuredConfig.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Calls value() on fromLine's result without a check, so every line a test passes here must parse.
ConfigGroup groupOf(const QString &line)
{
    return ConfigGroup::fromLine(line).value();
}

// Fills Inputs positionally with the parsed group, a not-new flag, and the policy, source and
// chain names; fields not listed keep their defaults, so these states start with no profile
// groups.
GroupEditorState::Inputs inputs(const QString &line, QStringList policies = {}, QStringList sources = {},
                                 QSet<QString> chains = {})
{
    return {groupOf(line), false, std::move(policies), std::move(sources), std::move(chains)};
}

// Only id, name and source are set. The tests expect name to become a candidate's title and source
// its detail, and use ids of the form "@Source/Name".
SubscriptionNode node(const QString &id, const QString &name, const QString &source)
{
    SubscriptionNode n;
    n.id = id;
    n.name = name;
    n.source = source;
    return n;
}

// The tests give a catalogue group the type "relay" to mark it as a chain; catalogChains collects
// those, and localGroups collects the rest.
PolicyGroup policyGroup(const QString &name, const QString &type)
{
    PolicyGroup g;
    g.group = name;
    g.type = type;
    return g;
}

// Lists the candidates' ids in order, so one QCOMPARE checks both which candidates are offered and
// their order.
QStringList ids(const QList<GroupEditorState::Candidate> &candidates)
{
    QStringList list;
    for (const auto &c : candidates)
        list << c.id;
    return list;
}

// Lists the candidates' display titles in order; built-ins show a translated title instead of
// their id.
QStringList titles(const QList<GroupEditorState::Candidate> &candidates)
{
    QStringList list;
    for (const auto &c : candidates)
        list << c.title;
    return list;
}

} // namespace

class TestGroupEditorState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The names a profile offers the editor: every policy, the subscriptions and the chains.
    void inputsForAProfile()
    {
        // One proxy (HK), one subscription (Feed) and three groups: Auto is url-test, Chain is
        // relay, and Old takes its members from a policy-path.
        const StructuredConfig profile(u"[Proxy]\nHK = http, 1.2.3.4, 80\n[Subscription]\nFeed = policy-path=https://f.example/s\n"
                                       "[Proxy Group]\nAuto = url-test, HK\nChain = relay, HK, HK\n"
                                       "Old = select, policy-path=https://o.example/list\n"_s);
        // The third argument becomes isNew; the edited group "New" is not in the profile.
        const GroupEditorState::Inputs made = GroupEditorState::inputsFor(profile, groupOf(u"New = select, HK"_s), true);
        QCOMPARE(made.group, groupOf(u"New = select, HK"_s));
        QVERIFY(made.isNew);
        QCOMPARE(made.policies, profile.policies());
        QVERIFY(made.policies.contains(u"HK"_s) && made.policies.contains(u"Auto"_s));
        QCOMPARE(made.sourceNames, profile.subscriptionNames());
        QVERIFY(made.sourceNames.contains(u"Feed"_s));
        // Only the relay group counts as a chain.
        QCOMPARE(made.chainNames, QSet<QString>{u"Chain"_s});
        // The non-relay groups become local groups; Old counts even though its members come from a
        // policy-path.
        QCOMPARE(made.localGroups, (QSet<QString>{u"Auto"_s, u"Old"_s}));
    }

    // Before any catalogue has come, the profile's own groups are offered as groups (and held back
    // from a smart group), and the nodes of a catalogue read earlier are offered without marking a
    // member missing; the load then replaces them.
    void beforeTheCatalogue()
    {
        // The edited group G names @S/Gone, which is not in the previously read nodes passed as
        // the fourth argument.
        const StructuredConfig profile(u"[Proxy]\nHK = http, 1.2.3.4, 80\n[Proxy Group]\nAuto = url-test, HK\n"
                                       "Chain = relay, HK, HK\nG = select, @S/Gone\n"_s);
        GroupEditorState state(GroupEditorState::inputsFor(profile, groupOf(u"G = select, @S/Gone"_s), false,
                                                           {node(u"@S/N"_s, u"N"_s, u"S"_s)}));
        const QList<GroupEditorState::Candidate> all = state.visibleCandidates();
        // The expected order is built-ins, then the profile's groups, then its proxy, then the
        // earlier catalogue's node. G is left out because it is the name being edited.
        QCOMPARE(ids(all), (QStringList {u"DIRECT"_s, u"REJECT"_s, u"Auto"_s, u"Chain"_s, u"HK"_s, u"@S/N"_s}));
        // Auto sits at index 2, after DIRECT and REJECT, and carries the group detail.
        QCOMPARE(all[2].detail, u"策略组"_s);
        QVERIFY(!state.isCatalogLoaded());
        QVERIFY(!state.memberRow(u"@S/Gone"_s).missing);
        state.changeType(u"smart"_s);
        // A smart group drops the built-ins, the profile group Auto and the chain Chain, leaving
        // the proxy HK and the cached node.
        QCOMPARE(ids(state.visibleCandidates()), (QStringList {u"HK"_s, u"@S/N"_s}));

        SubscriptionCatalog catalog;
        catalog.nodes << node(u"@S/M"_s, u"M"_s, u"S"_s);
        catalog.groups << policyGroup(u"Auto"_s, u"url-test"_s);
        // The load swaps the cached @S/N for @S/M. Auto is still held back because the catalogue
        // lists it as a url-test group.
        state.catalogLoaded(catalog);
        QCOMPARE(ids(state.visibleCandidates()), (QStringList {u"HK"_s, u"@S/M"_s}));
        // Only after a real load can a member that is absent from the catalogue be flagged.
        QVERIFY(state.memberRow(u"@S/Gone"_s).missing);
    }

    void changeType_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("catalogGroups"); // "name:type"
        QTest::addColumn<QStringList>("chains");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");

        // Going to subnet drops the members and every test, priority and source key, keeps the
        // unknown keep=1, and appends default= with the first member, A.
        QTest::newRow("select to subnet: default is the first member, test keys gone")
            << u"G = select, A, B, url=http://x/204, interval=600, tolerance=50, policy-priority=\"HK:1\", "
               "policy-path=p, use=S, node-filter=\"HK\", import-groups=false, update-interval=3600, "
               "policy-regex-filter=JP, user-agent=u, keep=1"_s
            << QStringList() << QStringList() << u"subnet"_s << u"G = subnet, keep=1, default=A"_s;
        // With no member to take, the default falls back to DIRECT.
        QTest::newRow("to subnet without members: DIRECT")
            << u"G = select, interval=60"_s << QStringList() << QStringList() << u"subnet"_s
            << u"G = subnet, default=DIRECT"_s;
        QTest::newRow("to subnet keeps a set default")
            << u"G = select, A, B, default=X"_s << QStringList() << QStringList() << u"subnet"_s
            << u"G = subnet, default=X"_s;
        // The default and each condition's target become members in order of first appearance; X
        // appears twice but is added once, giving X, Y.
        QTest::newRow("subnet to select: default and policies become members once")
            << u"G = subnet, default=X, SSID:Home=Y, TYPE:wired=X"_s << QStringList() << QStringList()
            << u"select"_s << u"G = select, X, Y"_s;
        // A legacy ssid group is read like a subnet group: its default and the Home target become
        // the members.
        QTest::newRow("legacy ssid to url-test")
            << u"G = ssid, default=X, Home=Y"_s << QStringList() << QStringList() << u"url-test"_s
            << u"G = url-test, X, Y"_s;
        // A smart group drops DIRECT and REJECT, the catalogue groups Sub and Cat, and the profile
        // chain Chain. Only @S/HK stays, and import-groups=false is appended.
        QTest::newRow("smart keeps real nodes only")
            << u"G = select, DIRECT, Sub, Chain, @S/HK, REJECT, Cat"_s << QStringList {u"Sub:select"_s, u"Cat:relay"_s}
            << QStringList {u"Chain"_s} << u"smart"_s << u"G = smart, @S/HK, import-groups=false"_s;
        // The DIRECT default is dropped as a built-in, while the condition target N is kept as a
        // node.
        QTest::newRow("smart from subnet: the referenced node stays")
            << u"G = subnet, default=DIRECT, SSID:Home=N"_s << QStringList() << QStringList() << u"smart"_s
            << u"G = smart, N, import-groups=false"_s;
        // Tolerance is kept because it applies to both url-test and fallback.
        QTest::newRow("url-test to fallback keeps tolerance")
            << u"G = url-test, A, tolerance=80"_s << QStringList() << QStringList() << u"fallback"_s
            << u"G = fallback, A, tolerance=80"_s;
    }
    void changeType()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, catalogGroups);
        QFETCH(QStringList, chains);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        // Builds the chain set from the list with QSet's iterator-range constructor.
        GroupEditorState state(inputs(line, {}, {}, QSet<QString>(chains.cbegin(), chains.cend())));
        SubscriptionCatalog catalog;
        for (const QString &g : catalogGroups)
            catalog.groups << policyGroup(g.section(u':', 0, 0), g.section(u':', 1));
        state.catalogLoaded(catalog);
        // An error is set first so the test can show that the kind change clears it.
        state.setError(u"old"_s);
        state.changeType(type);
        QCOMPARE(state.group().serialised(), expected);
        QCOMPARE(state.error(), std::nullopt);
    }

    void fields()
    {
        GroupEditorState state(inputs(u"G = url-test, A, tolerance=10, url=http://a/204, interval=300"_s));
        // The value is trimmed of spaces and the newline. The old tolerance=10 is removed and the
        // new one appended, so it is last and occurs once.
        state.setTolerance(u" 80 \n"_s);
        QCOMPARE(state.group().parameters.last(), u"tolerance=80"_s);
        QCOMPARE(state.group().parameters.count(u"tolerance=80"_s), 1);
        QCOMPARE(state.tolerance(), u"80"_s);
        // A blank value removes the key instead of writing an empty one.
        state.setTolerance(u"  "_s);
        QVERIFY(!state.group().parameter(u"tolerance").has_value());

        state.setPriority(u"HK:0.9"_s);
        // The priority is written quoted, while priority() returns it unquoted.
        QCOMPARE(state.group().parameters.last(), u"policy-priority=\"HK:0.9\""_s);
        QCOMPARE(state.priority(), u"HK:0.9"_s);
        state.setPriority(QString());
        QVERIFY(!state.group().parameter(u"policy-priority").has_value());

        // Clearing both the URL and the interval removes their keys, leaving only the type and the
        // member.
        state.setURL(QString());
        state.setInterval(QString());
        QCOMPARE(state.group().serialised(), u"G = url-test, A"_s);

        state.setName(u"Home W"_s);
        QCOMPARE(state.group().name, u"Home W"_s);

        // The filter is stored quoted, so the "|" inside it is kept as part of one value.
        state.setNodeFilter(u"香港|HK"_s);
        QCOMPARE(state.group().parameters.last(), u"node-filter=\"香港|HK\""_s);
        QCOMPARE(state.group().nodeFilter(), u"香港|HK"_s);
        state.setNodeFilter(QString());
        QVERIFY(!state.group().parameter(u"node-filter").has_value());
    }

    void pickedType_data()
    {
        QTest::addColumn<QString>("type");
        // An empty picked value means no kind is picked (value_or gives an empty string).
        QTest::addColumn<QString>("picked");
        // The kind is matched without regard to case.
        QTest::newRow("select") << u"Select"_s << u"select"_s;
        // A legacy ssid group is offered as subnet.
        QTest::newRow("ssid") << u"ssid"_s << u"subnet"_s;
        // Relay is not among the kinds that can be picked, so nothing is chosen.
        QTest::newRow("relay") << u"relay"_s << QString();
    }
    void pickedType()
    {
        QFETCH(QString, type);
        QFETCH(QString, picked);
        GroupEditorState state(inputs(u"G = "_s + type + u", A"_s));
        QCOMPARE(state.pickedType().value_or(QString()), picked);
    }

    void summary_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("summary");
        // The default is not counted as a network condition, so a bare ssid group shows 0.
        QTest::newRow("ssid without conditions") << u"G = ssid, default=A"_s << u"0 个网络条件 · 按顺序匹配"_s;
        // Two conditions here, SSID:x and TYPE:wifi, beside the default.
        QTest::newRow("subnet") << u"G = subnet, default=A, SSID:x=B, TYPE:wifi=C"_s << u"2 个网络条件 · 按顺序匹配"_s;
        // Each subscription named in use= adds to the dynamic count, here 1 for S.
        QTest::newRow("sources") << u"G = select, A, B, use=S"_s << u"2 个成员 · 动态包含 1 个订阅"_s;
        QTest::newRow("members") << u"G = select, A, B, C"_s << u"3 个成员"_s;
        // Relay groups are summarised by their member count like select groups.
        QTest::newRow("relay counts members") << u"G = relay, A"_s << u"1 个成员"_s;
    }
    void summary()
    {
        QFETCH(QString, line);
        QFETCH(QString, summary);
        QCOMPARE(GroupEditorState(inputs(line)).summary(), summary);
    }

    // A failure keeps what an earlier load gave and only sets the message; a success replaces
    // everything and shows the warnings or clears the message.
    void catalog()
    {
        GroupEditorState state(inputs(u"G = select, @S/A"_s));
        // Counts every catalogChanged emission for the check at the end.
        QSignalSpy changes(&state, &GroupEditorState::catalogChanged);
        state.setLoadingNodes(true);
        state.catalogFailed(u"内核不可用"_s);
        QCOMPARE(state.nodesError(), std::optional(u"内核不可用"_s));
        QVERIFY(!state.isCatalogLoaded());
        QVERIFY(!state.loadingNodes());
        QVERIFY(state.nodes().isEmpty());
        // The failure leaves isCatalogLoaded false, so @S/A is not flagged even though no node is
        // known.
        QVERIFY(!state.memberRow(u"@S/A"_s).missing); // nothing flagged before a success

        SubscriptionCatalog catalog;
        catalog.nodes << node(u"@S/B"_s, u"B"_s, u"S"_s);
        catalog.groups << policyGroup(u"Own"_s, u"select"_s) << policyGroup(u"Chain"_s, u"relay"_s)
                       << policyGroup(u"@S/group/Fast"_s, u"select"_s) << policyGroup(u"@S/group/Hop"_s, u"relay"_s);
        catalog.warnings = QStringList {u"w1"_s, u"w2"_s};
        state.catalogLoaded(catalog);
        // The warnings are joined with a newline and shown in the nodes-error slot.
        QCOMPARE(state.nodesError(), std::optional(u"w1\nw2"_s));
        QVERIFY(state.isCatalogLoaded());
        // Own is the only plain local group: the relay groups go to the chains and the imported
        // @S/group/ names are excluded.
        QCOMPARE(state.localGroups(), QSet<QString>({u"Own"_s}));
        QCOMPARE(state.catalogChains(), QSet<QString>({u"Chain"_s, u"@S/group/Hop"_s}));
        QVERIFY(state.memberRow(u"@S/A"_s).missing);

        // A failure after a success keeps the loaded node and the loaded flag.
        state.catalogFailed(u"again"_s);
        QCOMPARE(state.nodes().size(), 1);
        QVERIFY(state.isCatalogLoaded());
        catalog.warnings = QStringList();
        state.catalogLoaded(catalog);
        QCOMPARE(state.nodesError(), std::nullopt);
        // Five emissions, one for each call: setLoadingNodes, catalogFailed, catalogLoaded,
        // catalogFailed, catalogLoaded.
        QCOMPARE(changes.size(), 5);
    }

    void candidates()
    {
        GroupEditorState state(inputs(u"G = select"_s, {u"DIRECT"_s, u"P"_s, u"A"_s, u"REJECT"_s}, {u"S"_s, u"T"_s}));
        SubscriptionCatalog catalog;
        catalog.nodes << node(u"@S/HK-01"_s, u"HK-01"_s, u"S"_s) << node(u"@hkcloud/JP"_s, u"JP"_s, u"hkcloud"_s);
        state.catalogLoaded(catalog);
        const QList<GroupEditorState::Candidate> all = state.visibleCandidates();
        QCOMPARE(titles(all), (QStringList {u"直接连接"_s, u"拒绝"_s, u"P"_s, u"A"_s, u"HK-01"_s, u"JP"_s}));
        // all[4] is HK-01; a catalogue node's detail is its subscription source.
        QCOMPARE(all[4].detail, u"S"_s);
        QCOMPARE(all[4].symbol, u"globe"_s);
        // all[2] is the profile policy P, labelled as a local node.
        QCOMPARE(all[2].detail, u"本地节点"_s);

        // The edited name is not offered; a rename swaps which one is hidden.
        state.setName(u"A"_s);
        QVERIFY(!ids(state.visibleCandidates()).contains(u"A"_s));
        state.setName(u"P"_s);
        QVERIFY(ids(state.visibleCandidates()).contains(u"A"_s));
        QVERIFY(!ids(state.visibleCandidates()).contains(u"P"_s));

        // Blanks around the query are trimmed; title or detail, without case.
        state.setSearch(u" hk "_s);
        QCOMPARE(ids(state.visibleCandidates()), (QStringList {u"@S/HK-01"_s, u"@hkcloud/JP"_s}));
        state.setSearch(u"\thk\n"_s); // a line break is not trimmed
        QVERIFY(state.visibleCandidates().isEmpty());
        // A search that matches nothing gets its own empty-library text.
        QCOMPARE(state.emptyLibraryText(), std::optional(u"没有匹配的节点"_s));
        state.setSearch(u"   "_s);
        // A blank-only query matches everything: six candidates minus the hidden P leaves 5.
        QCOMPARE(state.visibleCandidates().size(), 5);

        state.setSearch(QString());
        state.setSource({GroupEditorState::Library::Kind::subscription, u"S"_s});
        // A subscription source keeps only the nodes whose source is S; the @hkcloud node is
        // dropped.
        QCOMPARE(ids(state.visibleCandidates()), QStringList {u"@S/HK-01"_s});
        state.setSource({GroupEditorState::Library::Kind::subscription, u"T"_s});
        // T is a known source but has no nodes, so the per-source empty text is shown.
        QCOMPARE(state.emptyLibraryText(), std::optional(u"此来源没有可用节点"_s));
        state.setLoadingNodes(true);
        // No empty text is shown while nodes are loading.
        QCOMPARE(state.emptyLibraryText(), std::nullopt);
        state.setSource({GroupEditorState::Library::Kind::builtIn, {}});
        // The built-in source offers only DIRECT and REJECT.
        QCOMPARE(ids(state.visibleCandidates()), (QStringList {u"DIRECT"_s, u"REJECT"_s}));
    }

    // Smart groups are offered real nodes: before a load, only the built-ins and the profile's
    // chains are held back; after it, the catalogue's groups and chains too.
    void smartCandidates()
    {
        GroupEditorState state(inputs(u"G = smart"_s, {u"DIRECT"_s, u"Grp"_s, u"Ch"_s, u"Node"_s, u"CatCh"_s},
                                      {}, {u"Ch"_s}));
        // Without a catalogue, Grp and CatCh cannot yet be told apart from nodes, so they are
        // still offered.
        QCOMPARE(ids(state.visibleCandidates()), (QStringList {u"Grp"_s, u"Node"_s, u"CatCh"_s}));
        // Grp, the first candidate, is labelled as a local node.
        QCOMPARE(state.visibleCandidates().first().detail, u"本地节点"_s);
        SubscriptionCatalog catalog;
        catalog.groups << policyGroup(u"Grp"_s, u"select"_s) << policyGroup(u"CatCh"_s, u"relay"_s);
        catalog.nodes << node(u"@S/N"_s, u"N"_s, u"S"_s);
        state.catalogLoaded(catalog);
        // The load reveals Grp as a group and CatCh as a chain, so both go; the new catalogue node
        // is offered.
        QCOMPARE(ids(state.visibleCandidates()), (QStringList {u"Node"_s, u"@S/N"_s}));
    }

    void pickAndAdd()
    {
        // A is listed twice, to show that pick removes every copy.
        GroupEditorState state(inputs(u"G = select, A, B, A"_s, {u"A"_s, u"B"_s, u"C"_s}));
        state.pick(u"A"_s); // a member: every copy goes
        QCOMPARE(state.group().members, QStringList {u"B"_s});
        state.pick(u"A"_s); // again: appended at the end
        QCOMPARE(state.group().members, (QStringList {u"B"_s, u"A"_s}));
        // add skips G (the group's own name), A (already a member) and the second C, so only C and
        // D are appended in order.
        state.add({u"G"_s, u"A"_s, u"C"_s, u"C"_s, u"D"_s});
        QCOMPARE(state.group().members, (QStringList {u"B"_s, u"A"_s, u"C"_s, u"D"_s}));

        QSignalSpy groupChanges(&state, &GroupEditorState::groupChanged);
        state.add({u"A"_s, u"G"_s});
        QCOMPARE(groupChanges.size(), 0); // nothing taken, nothing changed

        // The local source offers the profile policies A, B and C.
        state.setSource({GroupEditorState::Library::Kind::local, {}});
        QVERIFY(!state.canAddAll()); // A, B, C all members
        state.clearMembers();
        QVERIFY(state.canAddAll());
        // addAll appends the visible local candidates in their listed order.
        state.addAll();
        QCOMPARE(state.group().members, (QStringList {u"A"_s, u"B"_s, u"C"_s}));
        state.setSearch(u"zzz"_s);
        // With every candidate filtered out by the search, there is nothing to add.
        QVERIFY(!state.canAddAll());
    }

    void choosingNodes()
    {
        GroupEditorState state(inputs(u"G = select"_s, {u"Alpha"_s, u"Beta"_s, u"Gamma"_s}));
        state.setSource({GroupEditorState::Library::Kind::local, {}});
        state.setChoosingNodes(true);
        state.pick(u"Alpha"_s); // toggles instead of adding
        QVERIFY(state.group().members.isEmpty());
        QVERIFY(!state.allNodesSelected());
        // With nothing selected, toggling selects all three visible candidates.
        state.toggleAllNodes();
        QVERIFY(state.allNodesSelected());
        QCOMPARE(state.nodeSelection().size(), 3);
        state.setSearch(u"lph"_s);
        // Narrowing the search prunes the selection to the candidates still visible.
        QCOMPARE(state.nodeSelection(), QSet<QString>({u"Alpha"_s}));
        state.setSearch(QString());
        // All three are selected again, because they were not all selected before the toggle.
        state.toggleAllNodes();
        state.setNodeSelected(u"Beta"_s, false);
        // addSelectedNodes appends the selection in candidate order, then clears it while staying
        // in choosing mode.
        state.addSelectedNodes();
        QCOMPARE(state.group().members, (QStringList {u"Alpha"_s, u"Gamma"_s}));
        QVERIFY(state.nodeSelection().isEmpty());
        QVERIFY(state.choosingNodes());
        state.toggleAllNodes();
        state.setSource({GroupEditorState::Library::Kind::all, {}});
        QVERIFY(state.nodeSelection().isEmpty()); // a new source unticks everything
        state.setNodeSelected(u"Beta"_s, true);
        state.setChoosingNodes(false);
        // Leaving choosing mode discards any selection.
        QVERIFY(state.nodeSelection().isEmpty());
    }

    void sources()
    {
        GroupEditorState state(inputs(u"G = select, M"_s, {}, {u"A"_s, u"B"_s}));
        state.setSourceIncluded(u"A"_s, true);
        state.setSourceIncluded(u"B"_s, true);
        // Included sources are joined with "|" in the order they were included.
        QCOMPARE(state.group().parameter(u"use"), std::optional(u"A|B"_s));
        QVERIFY(state.includesSource(u"B"_s));
        state.setSourceIncluded(u"A"_s, false);
        QCOMPARE(state.group().parameter(u"use"), std::optional(u"B"_s));
        state.setSourceIncluded(u"B"_s, false);
        // Removing the last source drops the use key entirely; the members are left alone.
        QVERIFY(!state.group().parameter(u"use").has_value());
        QCOMPARE(state.group().members, QStringList {u"M"_s});
    }

    void memberRows_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("missing");
        QTest::newRow("catalog node") << u"@S/N1"_s << true << u"Node 1"_s << u"S"_s << false;
        QTest::newRow("direct") << u"DIRECT"_s << true << u"直接连接"_s << u"内置"_s << false;
        QTest::newRow("reject") << u"REJECT"_s << true << u"拒绝"_s << u"内置"_s << false;
        QTest::newRow("profile chain") << u"Ch"_s << true << u"Ch"_s << u"链路节点"_s << false;
        QTest::newRow("catalog chain") << u"CatCh"_s << true << u"CatCh"_s << u"链路节点"_s << false;
        QTest::newRow("group") << u"Grp"_s << true << u"Grp"_s << u"策略组"_s << false;
        QTest::newRow("local") << u"Mine"_s << true << u"Mine"_s << u"本地节点"_s << false;
        // The source and name are percent-decoded and joined with " / ". The member is flagged
        // missing because the loaded catalogue lacks it.
        QTest::newRow("gone node, decoded") << u"@My%20Sub/HK%2001"_s << true << u"My Sub / HK 01"_s << u"本地节点"_s
                                            << true;
        // Without a load, an unknown node gets the same title but is not flagged.
        QTest::newRow("gone node before a load") << u"@S/X"_s << false << u"S / X"_s << u"本地节点"_s << false;
        // A name under "@S/group/" is titled with the group label appended.
        QTest::newRow("imported group") << u"@S/group/Fast"_s << false << u"S / Fast · 策略组"_s << u"本地节点"_s
                                        << false;
    }
    void memberRows()
    {
        QFETCH(QString, member);
        QFETCH(bool, loaded);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, missing);
        // Ch is a profile chain. CatCh and Grp become a chain and a group only in the rows where
        // loaded is true.
        GroupEditorState state(inputs(u"G = select"_s, {}, {}, {u"Ch"_s}));
        if (loaded) {
            SubscriptionCatalog catalog;
            catalog.nodes << node(u"@S/N1"_s, u"Node 1"_s, u"S"_s);
            catalog.groups << policyGroup(u"Grp"_s, u"select"_s) << policyGroup(u"CatCh"_s, u"relay"_s);
            state.catalogLoaded(catalog);
        }
        const GroupEditorState::MemberRow row = state.memberRow(member);
        QCOMPARE(row.title, title);
        QCOMPARE(row.detail, detail);
        QCOMPARE(row.missing, missing);
    }

    void memberOperations()
    {
        GroupEditorState state(inputs(u"G = select, A, B, A, C, use=S, node-filter=\"HK\""_s));
        state.setChoosingMembers(true);
        state.setMemberSelected(u"A"_s, true);
        // Selection is limited to current members.
        state.setMemberSelected(u"Z"_s, true); // not a member: never selected
        QCOMPARE(state.memberSelection(), QSet<QString>({u"A"_s}));
        state.toggleAllMembers();
        QVERIFY(state.allMembersSelected()); // three distinct members over four rows
        state.toggleAllMembers();
        QVERIFY(state.memberSelection().isEmpty());
        state.setMemberSelected(u"A"_s, true);
        state.setMemberSelected(u"C"_s, true);
        state.remove(u"C"_s); // the change handler drops it from the selection
        QCOMPARE(state.memberSelection(), QSet<QString>({u"A"_s}));
        // Both copies of A go, leaving B.
        state.removeSelectedMembers();
        QCOMPARE(state.group().members, QStringList {u"B"_s});
        QVERIFY(state.choosingMembers());
        state.setMemberSelected(u"B"_s, true);
        state.removeSelectedMembers();
        QVERIFY(state.group().members.isEmpty());
        QVERIFY(state.choosingMembers());
        // With no members left, "all selected" is false rather than true by default.
        QVERIFY(!state.allMembersSelected());

        GroupEditorState other(inputs(u"G = select, A, B, use=S, node-filter=\"HK\""_s));
        other.setError(u"x"_s);
        other.clearMembers();
        // Clearing the members keeps every parameter.
        QCOMPARE(other.group().serialised(), u"G = select, use=S, node-filter=\"HK\""_s);
        QCOMPARE(other.error(), std::nullopt);
    }

    void moveMembers_data()
    {
        QTest::addColumn<QList<int>>("rows");
        // destination is a row index in the list before the move; the moved rows land before it in
        // their original order, and 4 means the end.
        QTest::addColumn<int>("destination");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first to end") << QList<int> {0} << 4 << QStringList {u"B"_s, u"C"_s, u"D"_s, u"A"_s};
        QTest::newRow("last to top") << QList<int> {3} << 0 << QStringList {u"D"_s, u"A"_s, u"B"_s, u"C"_s};
        // A and D are moved before C, keeping their order, which gives B, A, D, C.
        QTest::newRow("two apart before C") << QList<int> {0, 3} << 2 << QStringList {u"B"_s, u"A"_s, u"D"_s, u"C"_s};
        // Moving row 1 to just before row 2 leaves the order unchanged.
        QTest::newRow("onto itself") << QList<int> {1} << 2 << QStringList {u"A"_s, u"B"_s, u"C"_s, u"D"_s};
    }
    void moveMembers()
    {
        QFETCH(QList<int>, rows);
        QFETCH(int, destination);
        QFETCH(QStringList, expected);
        GroupEditorState state(inputs(u"G = select, A, B, C, D"_s));
        state.moveMembers(rows, destination);
        QCOMPARE(state.group().members, expected);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestGroupEditorState)
#include "tst_groupeditorstate.moc"
