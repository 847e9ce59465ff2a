// What a submit hands over and refuses, one row per check in the order the user meets them, and
// the network kinds' conditions as operations on the group line: canonical rewrites in place,
// legacy short forms kept only while they read back, moves, removal and the offered exits.
#include "ui/pages/policies/GroupEditorState.h"
#include "ui/pages/policies/GroupEditorTexts.h"

#include "config/StrategyValidationMessages.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Takes the parse result unchecked, so every line handed in here must be one that parses.
ConfigGroup groupOf(const QString &line)
{
    return ConfigGroup::fromLine(line).value();
}

// Fills the inputs by position: the group, a false flag, the known policy names, an empty fourth
// field and the profile's chain names.
GroupEditorState::Inputs inputs(const ConfigGroup &group, QStringList policies = {}, QSet<QString> chains = {})
{
    return {group, false, std::move(policies), {}, std::move(chains)};
}

// Builds a catalogue group with only the two fields these tests read: its name and its type.
PolicyGroup policyGroup(const QString &name, const QString &type)
{
    PolicyGroup g;
    g.group = name;
    g.type = type;
    return g;
}

// Builds a catalogue node from its reference id, its label and its subscription name. The id is
// what gets written into parameters.
SubscriptionNode node(const QString &id, const QString &name, const QString &source)
{
    SubscriptionNode n;
    n.id = id;
    n.name = name;
    n.source = source;
    return n;
}

} // namespace

class TestGroupEditorCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A group built field by field (so names and members may hold what no line can), its
    // candidate's check, and the expected message (empty: it passes).
    void check_data()
    {
        namespace T = GroupEditorTexts;
        QTest::addColumn<ConfigGroup>("group");
        QTest::addColumn<QString>("message");
        // Groups are built as aggregates, bypassing the parser, so names, members and parameters
        // can hold commas, equals signs and line breaks that no parsed line could.
        const auto g = [](const QString &name, const QString &type, QStringList members, QStringList parameters = {}) {
            return ConfigGroup{name, type, std::move(members), std::move(parameters)};
        };
        // A row's leading number is the check that should fire, in the order checks run. A group
        // that breaks two checks reports only the lower one.
        QTest::newRow("1 empty name") << g(u"   "_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("2 comma") << g(u"a,b"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("2 equals") << g(u"a=b"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("2 line feed") << g(u"a\nb"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("2 carriage return") << g(u"a\rb"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("3 #") << g(u"#x"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("3 ;") << g(u";x"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("3 //") << g(u"//x"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        QTest::newRow("3 [") << g(u"[x"_s, u"select"_s, {u"A"_s}) << T::invalidName;
        // Only the listed prefixes make a name unusable, so a name starting with a single slash
        // passes while one starting with a double slash does not.
        QTest::newRow("3 single slash passes") << g(u"/x"_s, u"select"_s, {u"A"_s}) << QString();
        QTest::newRow("trimmed name passes") << g(u"  P  "_s, u"select"_s, {u"A"_s}) << QString();
        // Relay is refused as a type here even though relays exist elsewhere as chains. An unknown
        // word is refused too, while a capitalised Select is accepted.
        QTest::newRow("4 relay") << g(u"C"_s, u"relay"_s, {u"A"_s, u"B"_s}) << T::invalidType;
        QTest::newRow("4 unknown") << g(u"C"_s, u"weird"_s, {u"A"_s}) << T::invalidType;
        QTest::newRow("4 capital Select passes") << g(u"C"_s, u"Select"_s, {u"A"_s}) << QString();
        QTest::newRow("5 nothing") << g(u"C"_s, u"select"_s, {}) << T::noContent;
        // A use parameter stands in for members, but only if it names something: a value of a
        // blank and a bar counts as no content.
        QTest::newRow("5 use passes") << g(u"C"_s, u"select"_s, {}, {u"use=S"_s}) << QString();
        QTest::newRow("5 empty use") << g(u"C"_s, u"select"_s, {}, {u"use= | "_s}) << T::noContent;
        QTest::newRow("5 policy-path passes")
            << g(u"C"_s, u"select"_s, {}, {u"policy-path=\"https://example.com/s\""_s}) << QString();
        // A subnet group needs no members; its default and conditions are its content.
        QTest::newRow("5 subnet without members passes")
            << g(u"N"_s, u"subnet"_s, {}, {u"default=DIRECT"_s}) << QString();
        QTest::newRow("6 line feed in a member") << g(u"C"_s, u"select"_s, {u"A\nB"_s}) << T::unsavableLine;
        QTest::newRow("7 carriage return in a parameter")
            << g(u"C"_s, u"select"_s, {u"A"_s}, {u"user-agent=a\rb"_s}) << T::unsavableLine;
        // A comma inside a quoted url still makes the line unsavable. A quoted comma in a member
        // survives, as the row "10 quoted comma survives" shows.
        QTest::newRow("8 quoted url with a comma")
            << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"url=\"http://example.com/a,b\""_s}) << T::unsavableLine;
        QTest::newRow("9 own name") << g(u"C"_s, u"select"_s, {u"A"_s, u"C"_s}) << T::unsavableLine;
        // The name is trimmed before it is compared with the members, so " C " listing C is caught
        // as naming itself.
        QTest::newRow("9 own trimmed name") << g(u" C "_s, u"select"_s, {u"C"_s}) << T::unsavableLine;
        QTest::newRow("10 member with =") << g(u"C"_s, u"select"_s, {u"a=b"_s}) << T::unsavableLine;
        QTest::newRow("10 member with a bare comma") << g(u"C"_s, u"select"_s, {u"a,b"_s}) << T::unsavableLine;
        QTest::newRow("10 quoted comma survives") << g(u"C"_s, u"select"_s, {u"\"a,b\""_s}) << QString();
        QTest::newRow("11 empty interval passes")
            << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"interval="_s}) << QString();
        QTest::newRow("11 interval 600 passes")
            << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"interval=600"_s}) << QString();
        QTest::newRow("11 negative") << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"interval=-1"_s}) << T::invalidInterval;
        QTest::newRow("11 fraction") << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"interval=1.5"_s}) << T::invalidInterval;
        QTest::newRow("11 word") << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"interval=x"_s}) << T::invalidInterval;
        // This value is one more than the largest unsigned 64-bit number, so it must fail as out
        // of range rather than wrap.
        QTest::newRow("11 past 64 bits")
            << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"interval=18446744073709551616"_s}) << T::invalidInterval;
        QTest::newRow("12 empty tolerance") << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"tolerance="_s})
                                            << T::invalidTolerance;
        QTest::newRow("12 tolerance 50 passes")
            << g(u"C"_s, u"url-test"_s, {u"A"_s}, {u"tolerance=50"_s}) << QString();
        // DIRECT trips check 13 first, even though G would also break check 14.
        QTest::newRow("13 smart with DIRECT before 14")
            << g(u"C"_s, u"smart"_s, {u"DIRECT"_s, u"G"_s}) << StrategyValidationMessages::smartDirectOrReject();
        QTest::newRow("13 subnet without default")
            << g(u"N"_s, u"subnet"_s, {}, {}) << StrategyValidationMessages::missingDefault();
        // G is a select group from the loaded catalogue, Chain is a profile chain through the
        // inputs, and Remote is a relay group from the catalogue. Each one counts as not a node
        // for a smart group.
        QTest::newRow("14 smart with a group") << g(u"C"_s, u"smart"_s, {u"A"_s, u"G"_s}) << T::smartNodesOnly;
        QTest::newRow("14 smart with a profile chain") << g(u"C"_s, u"smart"_s, {u"Chain"_s}) << T::smartNodesOnly;
        QTest::newRow("14 smart with a catalogue chain")
            << g(u"C"_s, u"smart"_s, {u"Remote"_s}) << T::smartNodesOnly;
        QTest::newRow("14 select may hold a group") << g(u"C"_s, u"select"_s, {u"G"_s}) << QString();
        // A filter with an unclosed parenthesis is refused, while an empty quoted filter passes.
        QTest::newRow("15 lone parenthesis")
            << g(u"C"_s, u"select"_s, {u"A"_s}, {u"node-filter=\"(\""_s}) << T::invalidFilter;
        QTest::newRow("15 empty filter passes")
            << g(u"C"_s, u"select"_s, {u"A"_s}, {u"node-filter=\"\""_s}) << QString();
    }

    void check()
    {
        QFETCH(ConfigGroup, group);
        QFETCH(QString, message);
        // Every row shares the same surroundings: "Chain" as a profile chain and a catalogue
        // holding G (select) and Remote (relay). The catalogue must be loaded before check so the
        // smart rows can tell groups and chains from nodes.
        GroupEditorState state(inputs(group, {}, {u"Chain"_s}));
        SubscriptionCatalog catalog;
        catalog.groups << policyGroup(u"G"_s, u"select"_s) << policyGroup(u"Remote"_s, u"relay"_s);
        state.catalogLoaded(catalog);
        const ConfigGroup candidate = state.candidate();
        // check returns no message when the candidate passes. value_or maps that to an empty
        // string so it matches the empty expectation.
        QCOMPARE(state.check(candidate).value_or(QString()), message);
        // Building and checking the candidate must not touch the editable group, or the fields
        // would jump while the user types.
        QCOMPARE(state.group(), group); // the fields keep what the user typed
    }

    void candidateNormalises_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("handedName");
        QTest::addColumn<QString>("handedType");
        // The candidate trims the name, maps the legacy ssid type to subnet, and lower-cases
        // SUBNET. It leaves Select as typed.
        QTest::newRow("blanks around the name") << u"  P  "_s << u"select"_s << u"P"_s << u"select"_s;
        QTest::newRow("legacy ssid") << u"N"_s << u"ssid"_s << u"N"_s << u"subnet"_s;
        QTest::newRow("capital SUBNET") << u"N"_s << u"SUBNET"_s << u"N"_s << u"subnet"_s;
        QTest::newRow("capital Select unchanged") << u"S"_s << u"Select"_s << u"S"_s << u"Select"_s;
    }

    void candidateNormalises()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, handedName);
        QFETCH(QString, handedType);
        GroupEditorState state(inputs(ConfigGroup{name, type, {u"A"_s}, {}}));
        const ConfigGroup candidate = state.candidate();
        QCOMPARE(candidate.name, handedName);
        QCOMPARE(candidate.type, handedType);
        // The state's own group keeps the untrimmed name; only the candidate is normalised.
        QCOMPARE(state.group().name, name);
    }

    // ---- Conditions

    void lowerCaseKindIsRewrittenOnTheNextEdit()
    {
        GroupEditorState state(inputs(groupOf(u"N = subnet, default=DIRECT, type:WIFI=P, SSID:Home=Q"_s)));
        // The kind already reads upper-case although the stored parameter still says "type".
        QCOMPARE(state.mapping(0, GroupEditorState::MappingField::kind), u"TYPE"_s);
        // Editing row 1 rewrites every condition in canonical form, so row 0's "type:WIFI=P"
        // becomes "TYPE:WIFI=P" too.
        state.setMapping(1, GroupEditorState::MappingField::pattern, u"Office"_s);
        QCOMPARE(state.group().parameters,
                 (QStringList{u"default=DIRECT"_s, u"TYPE:WIFI=P"_s, u"SSID:Office=Q"_s}));
    }

    void legacyShortFormStaysUntilTheKindChanges()
    {
        // In an ssid group, "Home=P" is a legacy short condition read as SSID Home.
        GroupEditorState state(inputs(groupOf(u"N = ssid, default=DIRECT, Home=P"_s)));
        QCOMPARE(state.conditions().size(), 1);
        QCOMPARE(state.mapping(0, GroupEditorState::MappingField::kind), u"SSID"_s);
        // The pattern is trimmed, and a legacy row keeps its short form while its kind stays SSID.
        state.setMapping(0, GroupEditorState::MappingField::pattern, u"Home-2 "_s);
        QCOMPARE(state.group().parameters, (QStringList{u"default=DIRECT"_s, u"Home-2=P"_s}));
        // Choosing another kind writes the full KIND:pattern form.
        state.setMapping(0, GroupEditorState::MappingField::kind, u"TYPE"_s);
        QCOMPARE(state.group().parameters, (QStringList{u"default=DIRECT"_s, u"TYPE:Home-2=P"_s}));
        // Back to SSID it stays in the full form: it is no longer a legacy condition.
        state.setMapping(0, GroupEditorState::MappingField::kind, u"SSID"_s);
        QCOMPARE(state.group().parameters, (QStringList{u"default=DIRECT"_s, u"SSID:Home-2=P"_s}));
    }

    // A legacy pattern that the short form would turn into another condition, another policy or a
    // parameter is written in the full form and reads back as the one condition.
    void legacyPatternThatWouldNotReadBack_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("written");
        // "Home:5G" in short form would read back as a kind and a pattern, so it gets the SSID
        // prefix. "Interval" would read as a parameter key. "Home 5G" is unambiguous and stays
        // short.
        QTest::newRow("colon") << u"Home:5G"_s << u"SSID:Home:5G=P"_s;
        QTest::newRow("parameter key") << u"Interval"_s << u"SSID:Interval=P"_s;
        QTest::newRow("plain stays short") << u"Home 5G"_s << u"Home 5G=P"_s;
    }

    void legacyPatternThatWouldNotReadBack()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, written);
        // url=x after the condition shows that rewriting one condition leaves a later parameter
        // where it was.
        GroupEditorState state(inputs(groupOf(u"N = subnet, default=DIRECT, Home=P, url=x"_s)));
        state.setMapping(0, GroupEditorState::MappingField::pattern, pattern);
        QCOMPARE(state.group().parameters, (QStringList{u"default=DIRECT"_s, written, u"url=x"_s}));
        // The written line, parsed again, must give exactly one condition with the same pattern
        // and policy.
        const ConfigGroup reread = groupOf(state.group().serialised());
        QCOMPARE(reread.networkMappings().size(), 1);
        QCOMPARE(reread.networkMappings().constFirst().pattern, pattern);
        QCOMPARE(reread.networkMappings().constFirst().policy, u"P"_s);
    }

    void addTakesTheDefaultOrDirect()
    {
        GroupEditorState state(inputs(groupOf(u"N = subnet"_s)));
        QCOMPARE(state.defaultPolicy(), QString());
        // With no default, a new condition is an SSID with an empty pattern and the exit DIRECT.
        state.addCondition();
        QCOMPARE(state.group().parameters, QStringList{u"SSID:=DIRECT"_s});
        state.setDefaultPolicy(u"Proxy"_s);
        state.addCondition();
        // Once a default exists, the next condition takes it. The default parameter is appended
        // after the conditions because the line had none.
        QCOMPARE(state.group().parameters, (QStringList{u"SSID:=DIRECT"_s, u"SSID:=Proxy"_s, u"default=Proxy"_s}));
    }

    void movingTheLastToTheTopKeepsOtherParameters()
    {
        GroupEditorState state(
            inputs(groupOf(u"N = subnet, default=DIRECT, SSID:A=P, url=x, TYPE:WIFI=Q, ROUTER:10.0.0.1=R"_s)));
        // Indexes count conditions only, so 2 is the ROUTER condition; default and url are
        // skipped.
        state.moveConditions({2}, 0);
        // The conditions are written back as one run after default, so url=x, which sat between
        // two of them, ends up after all three.
        QCOMPARE(state.group().parameters, (QStringList{u"default=DIRECT"_s, u"ROUTER:10.0.0.1=R"_s,
                                                         u"SSID:A=P"_s, u"TYPE:WIFI=Q"_s, u"url=x"_s}));
        // A source index past the end is ignored. Moving ROUTER to position 7 leaves it first, so
        // a destination past the end moves nothing.
        state.moveConditions({9}, 0); // outside: nothing
        state.moveConditions({0}, 7);
        QCOMPARE(state.conditions().size(), 3);
        QCOMPARE(state.conditions().constFirst().kind, u"ROUTER"_s);
    }

    void removingTheLastKeepsTheDefault()
    {
        GroupEditorState state(inputs(groupOf(u"N = subnet, SSID:A=P, default=DIRECT"_s)));
        // Removing an index past the end does nothing, so a stale row cannot drop another
        // condition.
        state.removeCondition(3); // a row drawn before the list shrank
        QCOMPARE(state.conditions().size(), 1);
        state.removeCondition(0);
        QCOMPARE(state.group().parameters, QStringList{u"default=DIRECT"_s});
        // Reading a row that no longer exists gives an empty string, and writing to it adds
        // nothing.
        QCOMPARE(state.mapping(0, GroupEditorState::MappingField::pattern), QString());
        state.setMapping(0, GroupEditorState::MappingField::pattern, u"x"_s);
        QCOMPARE(state.group().parameters, QStringList{u"default=DIRECT"_s});
    }

    void offeredExits()
    {
        GroupEditorState state(
            inputs(groupOf(u"N = subnet, default=Gone, SSID:A=N, TYPE:WIFI=DIRECT"_s), {u"DIRECT"_s, u"N"_s, u"P"_s, u""_s}));
        // Gone is unknown elsewhere but is the group's default, so it is offered last.
        QCOMPARE(state.networkPolicies(), (QStringList{u"DIRECT"_s, u"P"_s, u"Gone"_s}));
        SubscriptionCatalog catalog;
        catalog.nodes << node(u"@S/HK"_s, u"HK"_s, u"S"_s);
        state.catalogLoaded(catalog);
        // Catalogue node ids come after the known policies and before names that only the group
        // itself uses.
        QCOMPARE(state.networkPolicies(), (QStringList{u"DIRECT"_s, u"P"_s, u"@S/HK"_s, u"Gone"_s}));
        // Clearing the default removes the default parameter rather than writing an empty value.
        state.setDefaultPolicy(QString());
        QVERIFY(!state.group().parameter(u"default"));
    }
};

// The state and check tests create no widgets, so they run under the GUI-less test main.
PALVEX_TEST_GUILESS_MAIN(TestGroupEditorCheck)
#include "tst_groupeditorcheck.moc"
