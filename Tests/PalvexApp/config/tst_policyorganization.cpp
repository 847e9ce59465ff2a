/*
 * Tests PolicyOrganization and PolicyChanges. PolicyOrganization indexes a parsed profile
 * (StructuredConfig) together with the groups the core reports and the subscription nodes.
 * PolicyChanges::upsert, setDefault and associate each return rewritten profile text or throw a
 * user message. The live, node and group helpers build reported groups, catalog nodes and written
 * group lines. Refusals are read through thrownMessage, which gives the thrown message or a null
 * string. Expected texts are built from the shared profile by replaced(), so each rewrite must
 * leave every other byte as it was.
 */
#include "config/EditMessages.h"
#include "config/PolicyMessages.h"
#include "config/PolicyOrganization.h"
#include "config/StrategyValidationMessages.h"

#include "api/APIError.h"

#include "ThrownMessage.h"

#include <QTest>

using namespace Qt::StringLiterals;
namespace M = PolicyMessages;

namespace {

// Builds a group as the core reports it; each option carries only its name, with both optional
// fields left empty.
PolicyGroup live(const QString &name, const QString &type, const QStringList &options, const QString &selected = {})
{
    PolicyGroup group;
    group.group = name;
    group.type = type;
    group.selected = selected;
    for (const QString &option : options)
        group.options.append(GroupOption { option, std::nullopt, std::nullopt });
    return group;
}

SubscriptionNode node(const QString &id, const QString &name, const QString &source, const QStringList &aliases)
{
    SubscriptionNode n;
    n.id = id;
    n.name = name;
    n.source = source;
    n.aliases = aliases;
    return n;
}

// Builds a group as it is written in a profile line: name, type, members, then extra parameters.
ConfigGroup group(const QString &name, const QString &type, const QStringList &members,
                  const QStringList &parameters = {})
{
    ConfigGroup g;
    g.name = name;
    g.type = type;
    g.members = members;
    g.parameters = parameters;
    return g;
}

// A default-constructed use; in the tests below, a save made with it only writes the group line
// and touches no rule or FINAL line.
PolicyGroupUse available()
{
    return PolicyGroupUse {};
}

PolicyGroupUse ruleUse(const QString &type, const QString &value)
{
    return PolicyGroupUse { PolicyGroupUse::Mode::rule, type, value };
}

// Shared profile: two proxies, three groups where Proxy lists Auto and Media lists Proxy, four
// rules of which three name Proxy (one being FINAL), and one subscription named Feed.
const QString profile = uR"([General]
api-listen = 127.0.0.1:6170

[Proxy]
HK = ss, hk.example.com, 443, password=x
JP = ss, jp.example.com, 443, password=x

[Proxy Group]
Proxy = select, HK, JP, Auto
Auto = url-test, HK, JP, url=http://cp.example.com, interval=600
Media = select, Proxy, DIRECT

[Rule]
DOMAIN-SUFFIX,example.com,Proxy
DOMAIN,api.example.com,Proxy,no-resolve
DOMAIN,media.example.com,Media
FINAL,Proxy

[Subscription]
Feed = https://feed.example.com/nodes, update-interval=86400
)"_s;

// Stops the test unless the passage occurs exactly once, so an expected text cannot quietly fail
// to change or change in two places.
QString replaced(QString text, const QString &from, const QString &to)
{
    if (text.count(from) != 1)
        qFatal("passage not found exactly once: %s", qPrintable(from));
    return text.replace(from, to);
}

} // namespace

class TestPolicyOrganization : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void useModes();
    void index();
    void usage_data();
    void usage();
    void chain_data();
    void chain();
    void chainThroughRelaysOfRelaysIsBounded();
    void importedSource_data();
    void importedSource();
    void ownedCopyOfWrittenGroup();
    void ownedCopyOfLegacyGroup();
    void ownedCopyOfImportedGroup();
    void ownedCopyOfNetworkGroup();

    void upsertRefusals_data();
    void upsertRefusals();
    void upsertNewGroup();
    void upsertRenamesReferences();
    void upsertRenameInLargeProfile();
    void upsertKeepsNameWithoutRename();
    void upsertCycleThroughLiveGroup();
    void upsertCycleReachedOnlyFromStart();
    void upsertUses();
    void setDefaultTwoFinalRules();
    void setDefaultAddsFinalRule();
    void associate_data();
    void associate();
};

void TestPolicyOrganization::useModes()
{
    const QList<PolicyGroupUse::Mode> expected { PolicyGroupUse::Mode::available, PolicyGroupUse::Mode::defaultExit,
                                                 PolicyGroupUse::Mode::rule };
    // The order of allModes is fixed, and each raw value must map back to its mode.
    QCOMPARE(PolicyGroupUse::allModes(), expected);
    QCOMPARE(PolicyGroupUse::rawValue(PolicyGroupUse::Mode::defaultExit), u"defaultExit"_s);
    for (PolicyGroupUse::Mode mode : expected)
        QCOMPARE(PolicyGroupUse::modeFromRawValue(PolicyGroupUse::rawValue(mode)), mode);
    // Raw values compare case-sensitively, and an empty value maps to no mode.
    QCOMPARE(PolicyGroupUse::modeFromRawValue(u"DefaultExit"), std::nullopt);
    QCOMPARE(PolicyGroupUse::modeFromRawValue(u""), std::nullopt);
}

void TestPolicyOrganization::index()
{
    // Appends a second group section with a group carrying policy-path, and a second rule section
    // with FINAL,DIRECT, so indexing has to span repeated sections.
    const QString text = profile + u"[Proxy Group]\nOld = select, HK, policy-path=https://old.example.com\n"
                                   u"[Rule]\nFINAL,DIRECT\n"_s;
    const QList<PolicyGroup> groups { live(u"Proxy"_s, u"select"_s, { u"HK"_s, u"JP"_s, u"HK"_s }),
                                      live(u"Proxy"_s, u"select"_s, { u"DIRECT"_s }),
                                      live(u"Media"_s, u"select"_s, { u"HK"_s }) };
    // Group parents come from the reported groups. Rules, FINAL and legacy sources come from the
    // text.
    const PolicyOrganization organisation(StructuredConfig(text), groups, {});

    QCOMPARE(organisation.defaultPolicy(), u"Proxy"_s); // the first FINAL rule
    // byName keeps the first reported Proxy (HK, JP, HK: three options), yet the line below shows
    // the second Proxy still contributes DIRECT to the parent index.
    QCOMPARE(organisation.byName().value(u"Proxy"_s).options.size(), 3); // the first of a repeated name
    // HK is listed twice by the first Proxy but its parents name Proxy only once, followed by
    // Media.
    QCOMPARE(organisation.parentsByPolicy().value(u"HK"_s), (QStringList { u"Proxy"_s, u"Media"_s }));
    QCOMPARE(organisation.parentsByPolicy().value(u"DIRECT"_s), QStringList { u"Proxy"_s });
    // Proxy is named by the suffix rule, the no-resolve rule and FINAL; DIRECT only by the
    // appended FINAL, since Media's DIRECT is a group member, not a rule.
    QCOMPARE(organisation.rulesByPolicy().value(u"Proxy"_s).size(), 3);
    QCOMPARE(organisation.rulesByPolicy().value(u"Proxy"_s).first().value, u"example.com"_s);
    QCOMPARE(organisation.rulesByPolicy().value(u"DIRECT"_s).size(), 1);
    // Old is reported as a legacy source because its line carries policy-path.
    QCOMPARE(organisation.legacySources(), QSet<QString> { u"Old"_s });

    const PolicyOrganization empty(StructuredConfig(u"[Rule]\nDOMAIN,a.com,DIRECT\n"), {}, {});
    QCOMPARE(empty.defaultPolicy(), std::nullopt);
}

void TestPolicyOrganization::usage_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("expected");

    // Trace for Proxy: FINAL names it, so the default-exit label comes first; the two non-FINAL
    // rules give 2; groups A, B and C list it, with B counted once despite listing it twice,
    // giving 3.
    QTest::newRow("final, two rules, three groups") << u"Proxy"_s << u"默认出口 · 规则引用 2 · 组引用 3"_s;
    QTest::newRow("one rule only") << u"Media"_s << u"规则引用 1"_s;
    QTest::newRow("groups only") << u"HK"_s << u"组引用 2"_s;
    // JP sits in the written Proxy group but in no reported group, so group references count only
    // reported groups.
    QTest::newRow("unused") << u"JP"_s << u"未引用"_s;
    QTest::newRow("rule policies compare exactly") << u"proxy"_s << u"未引用"_s;
}

void TestPolicyOrganization::usage()
{
    QFETCH(QString, policy);
    QFETCH(QString, expected);
    const QList<PolicyGroup> groups { live(u"A"_s, u"select"_s, { u"Proxy"_s, u"HK"_s }),
                                      live(u"B"_s, u"select"_s, { u"Proxy"_s, u"Proxy"_s }),
                                      live(u"C"_s, u"fallback"_s, { u"Proxy"_s, u"HK"_s }) };
    const PolicyOrganization organisation(StructuredConfig(profile), groups, {});
    QCOMPARE(organisation.usage(policy), expected);
}

void TestPolicyOrganization::chain_data()
{
    QTest::addColumn<QList<PolicyGroup>>("groups");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("expected");

    QList<PolicyGroup> nested;
    QStringList nestedNames;
    // Builds G1 through G16, each selecting the next, with G16 selecting HK.
    for (int i = 1; i <= 16; ++i) {
        const QString name = u"G"_s + QString::number(i);
        const QString next = i == 16 ? u"HK"_s : u"G"_s + QString::number(i + 1);
        nested.append(live(name, u"select"_s, { next }, next));
        nestedNames.append(name);
    }
    // From G1 the walk lists sixteen groups and then gives the cycle marker in place of HK, so
    // depth is capped.
    QTest::newRow("sixteen nested groups") << nested << u"G1"_s << (nestedNames + QStringList { M::chainCycle });
    QList<PolicyGroup> fifteen = nested.mid(1);
    // Starting one step later, fifteen groups plus HK fit, and the node is reached.
    QTest::newRow("fifteen nested groups reach the node")
        << fifteen << u"G2"_s << (nestedNames.mid(1) + QStringList { u"HK"_s });

    QTest::newRow("self-selection") << QList<PolicyGroup> { live(u"Loop"_s, u"select"_s, { u"HK"_s, u"Loop"_s }, u"Loop"_s) }
                                    << u"Loop"_s << QStringList { u"Loop"_s, M::chainCycle };
    // A relay lists every hop in order, and a load-balance hop is followed by its marker instead
    // of a member.
    QTest::newRow("relay of two load-balance groups")
        << QList<PolicyGroup> { live(u"Chain"_s, u"relay"_s, { u"LB1"_s, u"LB2"_s }),
                                live(u"LB1"_s, u"load-balance"_s, { u"HK"_s }),
                                live(u"LB2"_s, u"load-balance"_s, { u"JP"_s }) }
        << u"Chain"_s << QStringList { u"Chain"_s, u"LB1"_s, M::chainLoadBalance, u"LB2"_s, M::chainLoadBalance };
    QTest::newRow("relay hops are walked") << QList<PolicyGroup> { live(u"Chain"_s, u"relay"_s, { u"Sel"_s, u"JP"_s }),
                                                                   live(u"Sel"_s, u"select"_s, { u"HK"_s }, u"HK"_s) }
                                           << u"Chain"_s << QStringList { u"Chain"_s, u"Sel"_s, u"HK"_s, u"JP"_s };
    // A selection that is not among the options falls back to the first option.
    QTest::newRow("selection outside the options")
        << QList<PolicyGroup> { live(u"Proxy"_s, u"select"_s, { u"HK"_s, u"JP"_s }, u"Gone"_s) } << u"Proxy"_s
        << QStringList { u"Proxy"_s, u"HK"_s };
    QTest::newRow("selection followed")
        << QList<PolicyGroup> { live(u"Proxy"_s, u"url-test"_s, { u"HK"_s, u"JP"_s }, u"JP"_s) } << u"Proxy"_s
        << QStringList { u"Proxy"_s, u"JP"_s };
    QTest::newRow("smart") << QList<PolicyGroup> { live(u"S"_s, u"smart"_s, { u"HK"_s }, u"HK"_s) } << u"S"_s
                           << QStringList { u"S"_s, M::chainSmart };
    // Only the exact type smart gets the marker; Smart is followed like a select group.
    QTest::newRow("type compares exactly") << QList<PolicyGroup> { live(u"S"_s, u"Smart"_s, { u"HK"_s }, u"HK"_s) }
                                           << u"S"_s << QStringList { u"S"_s, u"HK"_s };
    QTest::newRow("group without options") << QList<PolicyGroup> { live(u"Empty"_s, u"select"_s, {}) } << u"Empty"_s
                                           << QStringList { u"Empty"_s };
    // A name that is no reported group is returned on its own.
    QTest::newRow("plain name") << QList<PolicyGroup> {} << u"DIRECT"_s << QStringList { u"DIRECT"_s };
    QTest::newRow("two groups selecting each other")
        << QList<PolicyGroup> { live(u"A"_s, u"select"_s, { u"B"_s }, u"B"_s), live(u"B"_s, u"select"_s, { u"A"_s }, u"A"_s) }
        << u"A"_s << QStringList { u"A"_s, u"B"_s, M::chainCycle };
}

void TestPolicyOrganization::chain()
{
    QFETCH(QList<PolicyGroup>, groups);
    QFETCH(QString, from);
    QFETCH(QStringList, expected);
    const PolicyOrganization organisation(StructuredConfig(profile), groups, {});
    QCOMPARE(organisation.chain(from), expected);
}

// Five levels of relay groups of sixteen relays each would name over a million policies.
void TestPolicyOrganization::chainThroughRelaysOfRelaysIsBounded()
{
    QList<PolicyGroup> groups;
    for (int level = 0; level < 5; ++level) {
        for (int i = 0; i < 16; ++i) {
            QStringList options;
            for (int k = 0; k < 16; ++k)
                options.append(level == 4 ? u"N"_s + QString::number(k) : u"R%1_%2"_s.arg(level + 1).arg(k));
            groups.append(live(u"R%1_%2"_s.arg(level).arg(i), u"relay"_s, options));
        }
    }
    const PolicyOrganization organisation(StructuredConfig(profile), groups, {});
    const QStringList chain = organisation.chain(u"R0_0"_s);
    // The walk stops at 256 entries and appends one cycle marker, instead of expanding 16 to the
    // fifth power hops.
    QCOMPARE(chain.size(), 257);
    QCOMPARE(chain.first(), u"R0_0"_s);
    QCOMPARE(chain.last(), M::chainCycle);
    QCOMPARE(chain.count(M::chainCycle), 1);
}

void TestPolicyOrganization::importedSource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("expected");

    // The part between @ and the first slash is percent-decoded and returned as the source.
    QTest::newRow("escaped space") << u"@My%20Feed/HK 01"_s << std::optional<QString>(u"My Feed"_s);
    QTest::newRow("group reference") << u"@Feed/group/Auto"_s << std::optional<QString>(u"Feed"_s);
    QTest::newRow("first slash") << u"@a/b/c"_s << std::optional<QString>(u"a"_s);
    QTest::newRow("empty source") << u"@/node"_s << std::optional<QString>(u""_s);
    QTest::newRow("no slash") << u"@Feed"_s << std::optional<QString>();
    QTest::newRow("no at sign") << u"Feed/HK"_s << std::optional<QString>();
    // An incomplete escape, or bytes that do not decode as UTF-8, give no source rather than a
    // partial one.
    QTest::newRow("malformed escape") << u"@Bad%2/HK"_s << std::optional<QString>();
    QTest::newRow("not UTF-8") << u"@%FF/HK"_s << std::optional<QString>();
}

void TestPolicyOrganization::importedSource()
{
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(PolicyOrganization::importedSource(name), expected);
}

void TestPolicyOrganization::ownedCopyOfWrittenGroup()
{
    const PolicyOrganization organisation(StructuredConfig(profile), {}, {});
    // Auto has its own line in the profile, so the reported type, options, url and tolerance are
    // all ignored.
    PolicyGroup reported = live(u"Auto"_s, u"fallback"_s, { u"Other"_s });
    reported.url = u"http://elsewhere.example.com"_s;
    reported.tolerance = 50;
    // The written line wins whole; nothing the core reports is added.
    QCOMPARE(organisation.ownedCopy(reported, u"Mine"_s),
             group(u"Mine"_s, u"url-test"_s, { u"HK"_s, u"JP"_s }, { u"url=http://cp.example.com"_s, u"interval=600"_s }));
}

void TestPolicyOrganization::ownedCopyOfLegacyGroup()
{
    // Old's written line has policy-path and a use list with spaced bars and an empty item.
    const QString text = profile + u"[Proxy Group]\nOld = select, HK, policy-path=https://old.example.com, use=Feed | | Other\n"_s;
    const PolicyOrganization organisation(StructuredConfig(text), {}, {});
    PolicyGroup reported = live(u"Old"_s, u"url-test"_s, { u"x"_s });
    reported.url = u"http://cp.example.com"_s;
    reported.interval = 300;
    reported.tolerance = 20;
    reported.parameters = QStringList { u"timeout=5"_s };
    // Type and the url, interval, tolerance and extra parameters come from the report. Members
    // come from the written line. The use list is trimmed, its empty item dropped, and Old
    // appended as a source. policy-path is left out.
    QCOMPARE(organisation.ownedCopy(reported, u"Owned"_s),
             group(u"Owned"_s, u"url-test"_s, { u"HK"_s },
                   { u"use=Feed|Other|Old"_s, u"url=http://cp.example.com"_s, u"interval=300"_s, u"tolerance=20"_s,
                     u"timeout=5"_s }));

    // Its own name already among the sources is not added twice.
    const QString named = replaced(text, u"use=Feed | | Other"_s, u"use=Old"_s);
    // With use already naming Old, the copy keeps use=Old alone; the reported select group adds no
    // url, interval or tolerance.
    const PolicyOrganization again(StructuredConfig(named), {}, {});
    QCOMPARE(again.ownedCopy(live(u"Old"_s, u"select"_s, {}), u"Owned"_s).parameters, QStringList { u"use=Old"_s });
}

void TestPolicyOrganization::ownedCopyOfImportedGroup()
{
    const QList<SubscriptionNode> nodes {
        node(u"@Other/HK"_s, u"HK"_s, u"Other"_s, { u"HK"_s }),
        node(u"@My%20Feed/HK"_s, u"HK"_s, u"My Feed"_s, { u"HK"_s, u"Hong Kong"_s }),
        node(u"@My%20Feed/JP-2"_s, u"JP"_s, u"My Feed"_s, { u"Tokyo"_s }),
    };
    const PolicyOrganization organisation(StructuredConfig(profile), {}, nodes);
    // The reported name carries the source My Feed, so only that feed's nodes are matched.
    PolicyGroup reported = live(u"@My%20Feed/group/Auto"_s, u"url-test"_s, { u"HK"_s, u"JP"_s, u"Tokyo"_s });
    reported.interval = 600;
    // HK matches My Feed's HK by alias. JP matches no alias in that feed (JP-2's alias is Tokyo)
    // and stays a plain name. Tokyo maps to JP-2. Only the reported interval becomes a parameter.
    QCOMPARE(organisation.ownedCopy(reported, u"Auto Copy"_s),
             group(u"Auto Copy"_s, u"url-test"_s,
                   // Names are not compared, only aliases; a source narrows the nodes.
                   { u"@My%20Feed/HK"_s, u"JP"_s, u"@My%20Feed/JP-2"_s }, { u"interval=600"_s }));

    // Without a source the first node in catalog order with the alias is taken.
    const PolicyGroup plain = live(u"Imported"_s, u"select"_s, { u"HK"_s });
    QCOMPARE(organisation.ownedCopy(plain, u"Copy"_s).members, QStringList { u"@Other/HK"_s });
}

void TestPolicyOrganization::ownedCopyOfNetworkGroup()
{
    const PolicyOrganization organisation(StructuredConfig(profile), {}, {});
    // A subnet group is copied with no members; its reported parameters carry the choices instead.
    PolicyGroup reported = live(u"@Feed/group/Net"_s, u"subnet"_s, { u"HK"_s, u"DIRECT"_s });
    reported.parameters = QStringList { u"default=HK"_s, u"SSID:home=DIRECT"_s };
    QCOMPARE(organisation.ownedCopy(reported, u"Net"_s),
             group(u"Net"_s, u"subnet"_s, {}, { u"default=HK"_s, u"SSID:home=DIRECT"_s }));
}

void TestPolicyOrganization::upsertRefusals_data()
{
    QTest::addColumn<ConfigGroup>("edited");
    QTest::addColumn<std::optional<QString>>("original");
    QTest::addColumn<QString>("message");

    const std::optional<QString> none;
    const QStringList members { u"HK"_s };
    // Refused names include empty and blank ones, the two built-in policies, names opening with @,
    // comment or section characters, the line's separators, line breaks, quotes, unbalanced
    // parentheses and some Unicode spacing; the same markers behind leading whitespace are refused
    // too.
    for (const QString &name : { u""_s, u"DIRECT"_s, u"REJECT"_s, u"@Feed"_s, u"#x"_s, u";x"_s, u"//x"_s, u"[x"_s,
                                 u"a,b"_s, u"a=b"_s, u"a\rb"_s, u"a\nb"_s, u"a\"b"_s, u"   "_s, u"New("_s, u"a)"_s,
                                 u")("_s, u"\u3000A"_s, u"A\u2028"_s, u" #x"_s, u"\t[x"_s, u" DIRECT"_s })
        QTest::addRow("name %s", qPrintable(name)) << group(name, u"select"_s, members) << none << M::invalidGroupName;
    // The reserved names compare exactly, so another case is an ordinary name; an empty message
    // means the save succeeds.
    QTest::newRow("direct in other case is a name") << group(u"Direct"_s, u"select"_s, members) << none << QString();
    QTest::newRow("spaces and bar are allowed") << group(u" A|B "_s, u"select"_s, members) << none << QString();
    QTest::newRow("balanced parentheses are allowed") << group(u"HK (2)"_s, u"select"_s, members) << none << QString();
    // The strategy validator's own message passes through unchanged for a smart group with only
    // DIRECT.
    QTest::newRow("strategy validation") << group(u"S"_s, u"smart"_s, { u"DIRECT"_s }) << none
                                         << StrategyValidationMessages::smartDirectOrReject();
    // Editing under an original name with no group in the profile is refused as deleted.
    QTest::newRow("group deleted") << group(u"Gone"_s, u"select"_s, members) << std::optional<QString>(u"Gone"_s)
                                   << M::groupDeleted;
    // A new name may not match a proxy, a written group, the subscription, or a group only the
    // core reports.
    QTest::newRow("new group named like a proxy") << group(u"HK"_s, u"select"_s, members) << none << M::nameTaken;
    QTest::newRow("new group named like a group") << group(u"Media"_s, u"select"_s, members) << none << M::nameTaken;
    QTest::newRow("new group named like a subscription") << group(u"Feed"_s, u"select"_s, members) << none << M::nameTaken;
    QTest::newRow("new group named like a live group") << group(u"Live"_s, u"select"_s, members) << none << M::nameTaken;
    QTest::newRow("rename onto a proxy") << group(u"JP"_s, u"select"_s, members) << std::optional<QString>(u"Media"_s)
                                         << M::nameTaken;
    QTest::newRow("rename onto a live group") << group(u"Live"_s, u"select"_s, members)
                                              << std::optional<QString>(u"Media"_s) << M::nameTaken;
    // Saving under the original name is not a clash with that group's own line.
    QTest::newRow("keeping the name is no clash") << group(u"Media"_s, u"select"_s, members)
                                                  << std::optional<QString>(u"Media"_s) << QString();
    // A line break in a field would write lines of its own into the profile.
    ConfigGroup withParameter = group(u"New"_s, u"select"_s, members);
    // The parameter carries line feeds and a section header that would otherwise land in the
    // profile as lines of their own.
    withParameter.parameters.append(u"url=http://x\n[General]\napi-listen = 0.0.0.0:1"_s);
    QTest::newRow("parameter with line feeds") << withParameter << none << EditMessages::batchInvalidFields;
    // A carriage return and line feed inside a member are refused in the same way, here during an
    // edit of Media.
    QTest::newRow("member with CR LF") << group(u"Media"_s, u"select"_s, { u"DIRECT\r\nFINAL,REJECT"_s })
                                       << std::optional<QString>(u"Media"_s) << EditMessages::batchInvalidFields;
}

void TestPolicyOrganization::upsertRefusals()
{
    QFETCH(ConfigGroup, edited);
    QFETCH(std::optional<QString>, original);
    QFETCH(QString, message);
    // Live exists only as a reported group, which the name-clash rows rely on.
    const QList<PolicyGroup> known { live(u"Live"_s, u"select"_s, { u"HK"_s }) };
    QString result;
    const QString thrown = thrownMessage([&] { result = PolicyChanges::upsert(edited, original, available(), profile, known); });
    QCOMPARE(thrown, message);
    // On a refusal the lambda never assigns, so the result stays null.
    if (!message.isNull())
        QVERIFY(result.isNull());
}

void TestPolicyOrganization::upsertNewGroup()
{
    // Written as name = type followed by the members joined with a comma and space.
    const QString text = PolicyChanges::upsert(group(u"New"_s, u"select"_s, { u"HK"_s, u"JP"_s }), std::nullopt,
                                               available(), profile, {});
    // At the end of the section: in front of the next header, after the blank line closing it.
    QCOMPARE(text, replaced(profile, u"\n[Rule]\n"_s, u"\nNew = select, HK, JP\n[Rule]\n"_s));
}

void TestPolicyOrganization::upsertRenamesReferences()
{
    // Adds a subnet group naming Auto in its parameter values and a relay naming it as a member,
    // so renaming has to reach both kinds of reference.
    const QString text = replaced(profile, u"Media = select, Proxy, DIRECT\n"_s,
                                  u"Media = select, Proxy, DIRECT\n"
                                  u"Home = subnet, default=Auto, SSID:home=Auto\n"
                                  u"Chain = relay, Auto, HK\n"_s);
    // The edited group lists its old name: its own line is left out of the renaming.
    const ConfigGroup edited = group(u"Fastest"_s, u"url-test"_s, { u"HK"_s, u"Auto"_s }, { u"interval=300"_s });
    // Auto's line is rewritten wholly from the edit, so its url and old interval go and only
    // interval=300 remains.
    QString expected = replaced(text, u"Auto = url-test, HK, JP, url=http://cp.example.com, interval=600"_s,
                                u"Fastest = url-test, HK, Auto, interval=300"_s);
    // Other groups listing Auto as a member now list Fastest.
    expected = replaced(expected, u"Proxy = select, HK, JP, Auto"_s, u"Proxy = select, HK, JP, Fastest"_s);
    // Inside parameters only the value after = is renamed; the keys default and SSID:home stay.
    expected = replaced(expected, u"Home = subnet, default=Auto, SSID:home=Auto"_s,
                        u"Home = subnet, default=Fastest, SSID:home=Fastest"_s);
    expected = replaced(expected, u"Chain = relay, Auto, HK"_s, u"Chain = relay, Fastest, HK"_s);

    QCOMPARE(PolicyChanges::upsert(edited, u"Auto"_s, available(), text, {}), expected);

    // A rule naming the old name follows it; one naming it in another case does not.
    const QString withRules = replaced(text, u"DOMAIN,media.example.com,Media\n"_s,
                                       u"DOMAIN,media.example.com,Media\nDOMAIN,a.com,Auto\nDOMAIN,b.com,auto\n"_s);
    // Renaming Auto to Auto2 while the added rules name Auto and auto.
    const QString renamed = PolicyChanges::upsert(group(u"Auto2"_s, u"select"_s, { u"HK"_s }), u"Auto"_s,
                                                  available(), withRules, {});
    // The rule naming Auto follows the rename; the one naming auto in another case is left alone.
    QVERIFY(renamed.contains(u"\nDOMAIN,a.com,Auto2\nDOMAIN,b.com,auto\n"_s));
    QVERIFY(renamed.contains(u"\nAuto2 = select, HK\n"_s));
}

void TestPolicyOrganization::upsertRenameInLargeProfile()
{
    // Forty thousand rules naming the group: every one follows the rename, others stay byte for byte.
    // Rewriting each through a fresh listing of the section took over ten minutes here.
    QString text = u"[Proxy Group]\nAuto = select, DIRECT\nOther = select, Auto, DIRECT\n[Rule]\n"_s;
    // Both the group member in Other and every rule naming Auto become Fast.
    QString expected = u"[Proxy Group]\nFast = select, DIRECT\nOther = select, Fast, DIRECT\n[Rule]\n"_s;
    for (int i = 0; i < 40000; ++i) {
        const QString domain = u"DOMAIN,a"_s + QString::number(i) + u".com,"_s;
        text += domain + u"Auto\n"_s;
        expected += domain + u"Fast\n"_s;
        // Every thousandth rule adds an indented line with spaces and a carriage return, which
        // must come through unchanged.
        if (i % 1000 == 0) {
            text += u"  DOMAIN-SUFFIX, kept.com ,DIRECT\r\n"_s;
            expected += u"  DOMAIN-SUFFIX, kept.com ,DIRECT\r\n"_s;
        }
    }
    // The FINAL rule is renamed along with the others.
    text += u"FINAL,Auto\n"_s;
    expected += u"FINAL,Fast\n"_s;
    QCOMPARE(PolicyChanges::upsert(group(u"Fast"_s, u"select"_s, { u"DIRECT"_s }), u"Auto"_s, available(), text, {}),
             expected);
}

void TestPolicyOrganization::upsertKeepsNameWithoutRename()
{
    // Saved under its own name: only its line changes, the name check is skipped.
    const QString text = PolicyChanges::upsert(group(u"Media"_s, u"select"_s, { u"DIRECT"_s, u"Proxy"_s }), u"Media"_s,
                                               available(), profile, { live(u"Media"_s, u"select"_s, { u"Proxy"_s }) });
    // Members are written in the order given, and the reported Media is not treated as a clash
    // with itself.
    QCOMPARE(text, replaced(profile, u"Media = select, Proxy, DIRECT"_s, u"Media = select, DIRECT, Proxy"_s));
}

void TestPolicyOrganization::upsertCycleThroughLiveGroup()
{
    // The core reports B containing A, so saving A with member B closes the loop A to B to A.
    const QList<PolicyGroup> known { live(u"B"_s, u"select"_s, { u"A"_s, u"HK"_s }) };
    const ConfigGroup a = group(u"A"_s, u"select"_s, { u"B"_s });
    QCOMPARE(thrownMessage([&] { PolicyChanges::upsert(a, std::nullopt, available(), profile, known); }), M::groupCycle);

    // Once B is written without A, the document's B replaces what the core reported.
    const QString withB = PolicyChanges::upsert(group(u"B2"_s, u"select"_s, { u"HK"_s }), std::nullopt, available(),
                                                profile, {});
    // Renaming the written B2 line to B gives a profile whose written B does not list A.
    const QString written = replaced(withB, u"B2 = select"_s, u"B = select"_s);
    // With B written in the profile, its line overrides the report, and the same save no longer
    // finds a cycle.
    QCOMPARE(thrownMessage([&] { PolicyChanges::upsert(a, std::nullopt, available(), written, known); }), QString());

    // A long chain through the document: no stack exhaustion, and the cycle at its end is found.
    QString chain = profile;
    // Each of the 5000 groups gets its own section header and selects the next one.
    for (int i = 0; i < 5000; ++i)
        chain += u"[Proxy Group]\nC"_s + QString::number(i) + u" = select, C"_s + QString::number(i + 1) + u"\n"_s;
    // The last group selects Start, so saving Start with member C0 closes a loop over 5002 groups.
    chain += u"[Proxy Group]\nC5000 = select, Start\n"_s;
    const ConfigGroup start = group(u"Start"_s, u"select"_s, { u"C0"_s });
    QCOMPARE(thrownMessage([&] { PolicyChanges::upsert(start, std::nullopt, available(), chain, {}); }), M::groupCycle);
}

void TestPolicyOrganization::upsertCycleReachedOnlyFromStart()
{
    // A cycle elsewhere in the profile does not block an unrelated save.
    const QString text = profile + u"[Proxy Group]\nX = select, Y\nY = select, X\n"_s;
    // X and Y select each other, but Fresh cannot reach them, so the save goes through.
    QCOMPARE(thrownMessage([&] {
                 PolicyChanges::upsert(group(u"Fresh"_s, u"select"_s, { u"HK"_s }), std::nullopt, available(), text, {});
             }),
             QString());

    // Renaming a group drops the core's report for its old name, which may no longer hold.
    const QList<PolicyGroup> known { live(u"Media"_s, u"select"_s, { u"Renamed"_s }) };
    // The report has Media listing Renamed; kept after the rename, it would make Renamed list
    // itself.
    const QString renamed = PolicyChanges::upsert(group(u"Renamed"_s, u"select"_s, { u"HK"_s }), u"Media"_s,
                                                  available(), profile, known);
    QVERIFY(renamed.contains(u"\nRenamed = select, HK\n"_s));
}

void TestPolicyOrganization::upsertUses()
{
    const ConfigGroup fresh = group(u"New"_s, u"select"_s, { u"HK"_s });
    const QString added = replaced(profile, u"\n[Rule]\n"_s, u"\nNew = select, HK\n[Rule]\n"_s);

    const QString asDefault = PolicyChanges::upsert(fresh, std::nullopt, PolicyGroupUse { PolicyGroupUse::Mode::defaultExit, {}, {} },
                                                    profile, {});
    // The defaultExit use sends the FINAL rule to the new group as well as adding its line.
    QCOMPARE(asDefault, replaced(added, u"FINAL,Proxy"_s, u"FINAL,New"_s));

    // The rule value has a leading space and a trailing newline; both are trimmed before the rule
    // is written.
    const QString withRule = PolicyChanges::upsert(fresh, std::nullopt, ruleUse(u"DOMAIN-SUFFIX"_s, u" news.example.com\n"_s),
                                                   profile, {});
    // The new rule is placed just before FINAL.
    QCOMPARE(withRule, replaced(added, u"FINAL,Proxy"_s, u"DOMAIN-SUFFIX,news.example.com,New\nFINAL,Proxy"_s));

    QCOMPARE(thrownMessage([&] {
                 // A domain rule whose value is a URL is refused with the domain message, and
                 // nothing is written.
                 PolicyChanges::upsert(fresh, std::nullopt, ruleUse(u"DOMAIN"_s, u"http://x.com"_s), profile, {});
             }),
             M::invalidDomain);
}

void TestPolicyOrganization::setDefaultTwoFinalRules()
{
    // Two FINAL lines, the second lowercase and indented, with an option and a carriage return.
    const QString text = u"[Rule]\nFINAL,Proxy\nDOMAIN,a.com,DIRECT\n  final,DIRECT,dns-failed\r\n"_s;
    const PolicyOrganization organisation(StructuredConfig(text), {}, {});
    // The default read from the profile is the first FINAL's policy.
    QCOMPARE(organisation.defaultPolicy(), u"Proxy"_s);
    // setDefault rewrites both FINAL lines and keeps the second one's indentation, option and line
    // ending.
    QCOMPARE(PolicyChanges::setDefault(u"Media"_s, text),
             u"[Rule]\nFINAL,Media\nDOMAIN,a.com,DIRECT\n  final,Media,dns-failed\r\n"_s);
}

void TestPolicyOrganization::setDefaultAddsFinalRule()
{
    // A policy containing a line break is refused, whether a FINAL line exists to rewrite or not.
    QCOMPARE(thrownMessage([] { PolicyChanges::setDefault(u"Proxy\nFINAL,REJECT"_s, u"[Rule]\nFINAL,A\n"_s); }),
             EditMessages::batchInvalidFields);
    QCOMPARE(thrownMessage([] { PolicyChanges::setDefault(u"Proxy\r"_s, u"[General]\n"_s); }),
             EditMessages::batchInvalidFields);
    // Without FINAL, one is added at the end of the rule section, after its blank line and before
    // the next header.
    QCOMPARE(PolicyChanges::setDefault(u"Proxy"_s, u"[Rule]\nDOMAIN,a.com,DIRECT\n\n[Subscription]\n"_s),
             u"[Rule]\nDOMAIN,a.com,DIRECT\n\nFINAL,Proxy\n[Subscription]\n"_s);
    // Without a rule section, a line break closes the unterminated last line and a new section
    // holding FINAL is added.
    QCOMPARE(PolicyChanges::setDefault(u"Proxy"_s, u"[General]\nloglevel = info"_s),
             u"[General]\nloglevel = info\n[Rule]\nFINAL,Proxy\n"_s);
}

void TestPolicyOrganization::associate_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("rule"); // the added line, or empty when refused
    QTest::addColumn<QString>("message");

    QTest::newRow("domain") << u"DOMAIN"_s << u"a.example.com"_s << u"DOMAIN,a.example.com,Media"_s << QString();
    // Surrounding tabs, spaces and line feeds are trimmed from the value.
    QTest::newRow("suffix trimmed") << u"DOMAIN-SUFFIX"_s << u"\t example.org \n"_s << u"DOMAIN-SUFFIX,example.org,Media"_s
                                    << QString();
    // Process names may contain slashes and spaces, which domain types refuse in the rows below.
    QTest::newRow("process with slash") << u"PROCESS-NAME"_s << u"/usr/bin/curl"_s
                                        << u"PROCESS-NAME,/usr/bin/curl,Media"_s << QString();
    QTest::newRow("process with space") << u"PROCESS-NAME"_s << u"My App"_s << u"PROCESS-NAME,My App,Media"_s
                                        << QString();
    QTest::newRow("domain with slash") << u"DOMAIN"_s << u"/usr/bin/curl"_s << QString() << M::invalidDomain;
    QTest::newRow("domain with colon") << u"DOMAIN"_s << u"a.com:443"_s << QString() << M::invalidDomain;
    QTest::newRow("domain with space") << u"DOMAIN-SUFFIX"_s << u"a b.com"_s << QString() << M::invalidDomain;
    QTest::newRow("domain with hash") << u"DOMAIN"_s << u"a.com#x"_s << QString() << M::invalidDomain;
    QTest::newRow("empty") << u"DOMAIN"_s << u" \t"_s << QString() << M::invalidRuleValue;
    QTest::newRow("open parenthesis") << u"DOMAIN"_s << u"a("_s << QString() << M::invalidRuleValue;
    QTest::newRow("close parenthesis") << u"PROCESS-NAME"_s << u"a)"_s << QString() << M::invalidRuleValue;
    QTest::newRow("unpaired quote") << u"PROCESS-NAME"_s << u"a\"b"_s << QString() << M::invalidRuleValue;
    QTest::newRow("comma") << u"PROCESS-NAME"_s << u"a,b"_s << QString() << M::invalidRuleValue;
    QTest::newRow("inner line feed") << u"PROCESS-NAME"_s << u"a\nb"_s << QString() << M::invalidRuleValue;
    QTest::newRow("inner carriage return") << u"PROCESS-NAME"_s << u"a\rb"_s << QString() << M::invalidRuleValue;
    // An IP-CIDR type and a lowercase domain type are refused with the rule-value message.
    QTest::newRow("other type") << u"IP-CIDR"_s << u"10.0.0.0/8"_s << QString() << M::invalidRuleValue;
    QTest::newRow("type case counts") << u"domain"_s << u"a.com"_s << QString() << M::invalidRuleValue;
    // An empty value is reported with the rule-value message even for a GEOIP type.
    QTest::newRow("value checked before type") << u"GEOIP"_s << u""_s << QString() << M::invalidRuleValue;
}

void TestPolicyOrganization::associate()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, rule);
    QFETCH(QString, message);
    QString result;
    // An accepted rule naming Media is inserted just before the FINAL line.
    QCOMPARE(thrownMessage([&] { result = PolicyChanges::associate(u"Media"_s, ruleUse(type, value), profile); }), message);
    if (message.isNull())
        QCOMPARE(result, replaced(profile, u"FINAL,Proxy"_s, rule + u"\nFINAL,Proxy"_s));
    // Pins the exact text of the domain message used by the rows above.
    QCOMPARE(M::invalidDomain, u"请填写域名，如 example.com"_s);
}

// The class is declared with Q_OBJECT in this file, so its moc output is included below.
PALVEX_TEST_GUILESS_MAIN(TestPolicyOrganization)
#include "tst_policyorganization.moc"
