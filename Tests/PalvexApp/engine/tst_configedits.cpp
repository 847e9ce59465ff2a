// The small edits of the active profile on a Core that runs no core, with a scripted tool runner
// (every `check` passes unless a test says otherwise): node adds and their names, share links
// through `convert`, entry removal per section, the policy edits' gate, and the entry checks of
// proxy chains.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/NodeInput.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "config/ConfigText.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// One proxy A, the group Out (select A, DIRECT) and FINAL to Out; tests compare the file with this
// text to show nothing was written.
const QByteArray base = "[General]\nloglevel = info\n\n[Proxy]\nA = ss, a.example, 1, password=x\n\n"
                        "[Proxy Group]\nOut = select, A, DIRECT\n\n[Rule]\nFINAL,Out\n";

// A live group with a name, type and selection and no options.
PolicyGroup liveGroup(const QString &name, const QString &type, const QString &selected)
{
    PolicyGroup group;
    group.group = name;
    group.type = type;
    group.selected = selected;
    return group;
}

} // namespace

class ConfigEditsTest : public QObject, CoreFixture {
    Q_OBJECT

    QString onDisk() const { return QString::fromUtf8(TestSupport::readFile(profile)); }

    // The first argument of each tool call, i.e. the command, in call order.
    QStringList toolCommands() const
    {
        QStringList commands;
        for (const FakeToolRunner::Call &call : std::as_const(fakes->tools->calls))
            commands.append(call.arguments.value(0));
        return commands;
    }

private Q_SLOTS:
    void init()
    {
        // Each test starts with the base text as its profile.
        setUp(CoreProgram::inherited, base);
    }

    void cleanup() { tearDown(); }

    // A share link is a scheme that starts with a letter and may hold letters, digits, '+', '.'
    // and '-', followed by "://"; a proxy line that merely holds a URL is not one, nor is a scheme
    // starting with a digit or an empty scheme.
    void shareLinkDetection_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("link");
        QTest::newRow("ss") << u"ss://YWVzOnB3@h.example:8388#HK"_s << true;
        QTest::newRow("scheme with + . -") << u"a+b.c-d://x"_s << true;
        QTest::newRow("parameter URL") << u"N = http, h.example, 80, test-url=http://t.example/"_s << false;
        QTest::newRow("digit first") << u"1ss://x"_s << false;
        QTest::newRow("no scheme") << u"://x"_s << false;
    }

    void shareLinkDetection()
    {
        QFETCH(QString, input);
        QFETCH(bool, link);
        QCOMPARE(NodeInput::isShareLink(input), link);
    }

    // The name is made free among [Proxy], [Proxy Group] and [Subscription]; the rest of the line
    // is kept as typed and the name joins the final group.
    void addedUnderAFreeName_data()
    {
        // The free case shows the input trimmed but its spacing kept; a renamed entry is the new
        // name, one space, then the text from '=' on, e.g. "hk\t= ss, h, 1" with hk taken becomes
        // "hk 2 = ss, h, 1", and a missing name becomes "Node", then "Node 2", "Node 3".
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("line");
        QTest::newRow("free") << QByteArray() << u"  hk =ss,h.example, 1 \n"_s << u"hk =ss,h.example, 1"_s;
        QTest::newRow("taken in Proxy") << QByteArray("[Proxy]\nhk = ss, o, 2\n") << u"hk = ss, h, 1"_s << u"hk 2 = ss, h, 1"_s;
        QTest::newRow("taken by a group") << QByteArray("[Proxy Group]\nhk = select, DIRECT\n") << u"hk\t= ss, h, 1"_s
                                          << u"hk 2 = ss, h, 1"_s;
        QTest::newRow("taken by a subscription") << QByteArray("[Subscription]\nhk = policy-path=a.list\n")
                                                 << u"hk = ss, h, 1"_s << u"hk 2 = ss, h, 1"_s;
        QTest::newRow("no name") << QByteArray() << u"= ss, h, 1"_s << u"Node = ss, h, 1"_s;
        QTest::newRow("Node taken") << QByteArray("[Proxy]\nNode = ss, o, 2\n") << u"= ss, h, 1"_s << u"Node 2 = ss, h, 1"_s;
        QTest::newRow("Node 2 taken") << QByteArray("[Proxy]\nNode = ss, o, 2\nNode 2 = ss, o, 3\n") << u"=ss, h, 1"_s
                                      << u"Node 3 =ss, h, 1"_s;
        QTest::newRow("URL parameter, as typed") << QByteArray()
                                                 << u"T = http, h.example, 80, test-url=http://t.example/"_s
                                                 << u"T = http, h.example, 80, test-url=http://t.example/"_s;
    }

    void addedUnderAFreeName()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QString, input);
        QFETCH(QString, line);
        TestSupport::writeFile(profile, base + extra);
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().addNode(input)), std::nullopt);
        const QString text = onDisk();
        QVERIFY2(ConfigText::lines(u"Proxy", text).contains(line), qPrintable(text));
        // The name is read back from the expected line, the part before '=' trimmed, and must be
        // the last member of Out.
        const QString name = line.left(line.indexOf(u'=')).trimmed();
        QVERIFY2(ConfigText::lines(u"Proxy Group", text).contains(u"Out = select, A, DIRECT, "_s + name), qPrintable(text));
        QCOMPARE(toolCommands(), QStringList { u"check"_s }); // no convert for a proxy line
    }

    // A share link goes to `convert` on standard input; its output is the line.
    void shareLinkConverted()
    {
        const QString link = u"ss://YWVzLTI1Ni1nY206cHc@h.example:8388#HK"_s;
        // For convert, the third field holds only the proxy line while the second adds a warning
        // line; every other call succeeds with nothing.
        fakes->tools->handler = [](const FakeToolRunner::Call &call) {
            if (call.arguments.value(0) == u"convert"_s)
                return ToolResult { 0, u"HK = ss, h.example, 8388\nwarning on stderr"_s, u"HK = ss, h.example, 8388\n"_s };
            return ToolResult { 0, {} };
        };
        const auto core = makeCore();
        // The link is padded with a blank and a newline to show it is trimmed before it is sent.
        QCOMPARE(QCoro::waitFor(core->config().addNode(u" "_s + link + u"\n"_s)), std::nullopt);
        const FakeToolRunner::Call &convert = fakes->tools->calls.first();
        // convert reads standard input ("-"), gets the trimmed link as UTF-8, runs with a timeout
        // and no extra environment.
        QCOMPARE(convert.arguments, (QStringList { u"convert"_s, u"-"_s }));
        QCOMPARE(convert.input, std::optional(link.toUtf8()));
        QVERIFY(convert.timeout.has_value());
        QVERIFY(convert.environment.isEmpty());
        QVERIFY(ConfigText::lines(u"Proxy", onDisk()).contains(u"HK = ss, h.example, 8388"_s));
    }

    // Refusals before anything is written.
    void addRefused_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<ToolResult>("convert");
        QTest::addColumn<QString>("message");
        // Input of only blanks, tabs and newlines counts as empty.
        QTest::newRow("empty") << u" \n\t"_s << ToolResult {} << u"请先粘贴分享链接或代理行"_s;
        QTest::newRow("no name") << u"ss, h, 1"_s << ToolResult {} << NodeInput::formatMessage;
        // A converted line with no '=' has no name and is refused with the same format message as
        // typed input.
        QTest::newRow("converted without =") << u"vmess://x"_s << ToolResult { 0, u"ss, h, 1\n"_s, u"ss, h, 1\n"_s }
                                             << NodeInput::formatMessage;
        // On a failed conversion, the tool's "error: " prefix and trailing newline are dropped and
        // the rest follows the headline.
        QTest::newRow("conversion failed") << u"vmess://x"_s
                                           << ToolResult { 1, u"error: unsupported link: bad base64\n"_s, QString() }
                                           << u"无法识别这个分享链接\nunsupported link: bad base64"_s;
    }

    void addRefused()
    {
        QFETCH(QString, input);
        QFETCH(ToolResult, convert);
        QFETCH(QString, message);
        // The single scripted result answers the first tool call; rows that never call convert
        // leave it unused.
        fakes->tools->results = { convert };
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().addNode(input)), std::optional(message));
        QCOMPARE(TestSupport::readFile(profile), base);
        // No check ran, so each refusal came before any validation or write.
        QVERIFY(!toolCommands().contains(u"check"_s));
    }

    // The check refuses, or the profile cannot be read: the headline, the detail, and the file as it was.
    void addNotSaved()
    {
        // The fallback answers every call, so the check fails; the message is the headline plus
        // the output without "error: " and the newline.
        fakes->tools->fallback = ToolResult { 1, u"error: line 6: bad proxy\n"_s };
        const auto core = makeCore();
        const std::optional<QString> refused = QCoro::waitFor(core->config().addNode(u"N = bogus, h, 1"_s));
        QVERIFY(refused);
        QCOMPARE(*refused, NodeInput::notAddedHeadline + u"\nline 6: bad proxy"_s);
        QCOMPARE(TestSupport::readFile(profile), base);

        // Bytes 0xff and 0xfe are not valid UTF-8, so the profile cannot be read as text; the
        // refusal still begins with the headline and the file keeps its bytes.
        const QByteArray broken = base + "# \xff\xfe\n";
        TestSupport::writeFile(profile, broken);
        const std::optional<QString> unreadable = QCoro::waitFor(core->config().addNode(u"N = ss, h, 1"_s));
        QVERIFY(unreadable && unreadable->startsWith(NodeInput::notAddedHeadline + u'\n'));
        QCOMPARE(TestSupport::readFile(profile), broken);
    }

    // The section a removal looks in, and a name that is not there.
    void removeEntry_data()
    {
        // A node removal also takes the name out of groups; a subscription removal drops "use=S"
        // from groups and keeps the empty [Subscription] header; a group carrying policy-path
        // counts as a subscription; with subscription false only [Proxy] is searched, even when a
        // subscription has the same name.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<QByteArray>("after");
        const QByteArray rule = "[Rule]\nFINAL,Out\n";
        QTest::newRow("node") << QByteArray("[Proxy]\nA = ss, a, 1\nB = ss, b, 2\n[Proxy Group]\nOut = select, A, B\n" + rule)
                              << u"A"_s << false << QByteArray("[Proxy]\nB = ss, b, 2\n[Proxy Group]\nOut = select, B\n" + rule);
        QTest::newRow("subscription")
            << QByteArray("[Subscription]\nS = policy-path=a.list\n[Proxy Group]\nOut = select, DIRECT, use=S\n" + rule)
            << u"S"_s << true << QByteArray("[Subscription]\n[Proxy Group]\nOut = select, DIRECT\n" + rule);
        QTest::newRow("legacy subscription group")
            << QByteArray("[Proxy Group]\nS = select, policy-path=a.list\nOut = select, DIRECT\n" + rule) << u"S"_s << true
            << QByteArray("[Proxy Group]\nOut = select, DIRECT\n" + rule);
        QTest::newRow("node named like a subscription")
            << QByteArray("[Proxy]\nS = ss, a, 1\n[Subscription]\nS = policy-path=a.list\n[Proxy Group]\nOut = select, DIRECT\n" + rule)
            << u"S"_s << false
            << QByteArray("[Proxy]\n[Subscription]\nS = policy-path=a.list\n[Proxy Group]\nOut = select, DIRECT\n" + rule);
    }

    void removeEntry()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        QFETCH(bool, subscription);
        QFETCH(QByteArray, after);
        TestSupport::writeFile(profile, text);
        const auto core = makeCore();
        // A name missing from the section gives the not-found message and changes nothing before
        // the real removal.
        QCOMPARE(QCoro::waitFor(core->config().removeEntry(u"Gone"_s, subscription)), std::optional(u"配置里找不到「Gone」"_s));
        QCOMPARE(QCoro::waitFor(core->config().removeEntry(name, subscription)), std::nullopt);
        QCOMPARE(TestSupport::readFile(profile), after);
    }

    // A proxy chain needs two hops: a removal that would leave fewer is refused naming the chain,
    // before any check, and the file stays; one that leaves two or more goes through.
    void removeFromChain_data()
    {
        QTest::addColumn<QByteArray>("chain");
        QTest::addColumn<QByteArray>("after"); // empty: refused
        QTest::newRow("2 hops to 1") << QByteArray("Via = relay, A, B\n") << QByteArray();
        QTest::newRow("3 hops to 2") << QByteArray("Via = relay, A, B, C\n") << QByteArray("Via = relay, B, C\n");
        QTest::newRow("not in the chain") << QByteArray("Via = relay, B, C\n") << QByteArray("Via = relay, B, C\n");
    }

    void removeFromChain()
    {
        QFETCH(QByteArray, chain);
        QFETCH(QByteArray, after);
        // A is a member of Out and the first hop of the chain in the first two rows.
        const QByteArray nodes = "[Proxy]\nA = ss, a, 1\nB = ss, b, 2\nC = ss, c, 3\n[Proxy Group]\nOut = select, A, Via\n";
        const QByteArray rule = "[Rule]\nFINAL,Out\n";
        TestSupport::writeFile(profile, nodes + chain + rule);
        const auto core = makeCore();
        const std::optional<QString> result = QCoro::waitFor(core->config().removeEntry(u"A"_s, false));
        if (after.isEmpty()) {
            QCOMPARE(result, std::optional(u"「A」没有删除，配置没有改动，链路「Via」至少需要两跳，请先在首页或节点页修改或删除这条链路"_s));
            QCOMPARE(TestSupport::readFile(profile), nodes + chain + rule);
            QVERIFY(!toolCommands().contains(u"check"_s));
        } else {
            QCOMPARE(result, std::nullopt);
            // On success A leaves [Proxy], Out and the chain, and the rest of each line stays as
            // it was.
            QCOMPARE(TestSupport::readFile(profile),
                     "[Proxy]\nB = ss, b, 2\nC = ss, c, 3\n[Proxy Group]\nOut = select, Via\n" + after + rule);
        }
    }

    void removeRefused()
    {
        // The check fails for every call; the refusal is the rules headline plus the output
        // without "error: ".
        fakes->tools->fallback = ToolResult { 1, u"error: unknown policy A\n"_s };
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().removeEntry(u"A"_s, false)),
            std::optional(u"「A」没有删除，配置没有改动，如果有规则直接使用它，请先在配置中修改这些规则\nunknown policy A"_s));
        QCOMPARE(TestSupport::readFile(profile), base);
    }

    // The check numbers the text without the entry's line: its faults are told by the file's lines
    // (after the removed one, one more), and a group line still naming the entry is named.
    void removeRefusedNumberedByTheFile_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        const QString rules = u"「A」没有删除，配置没有改动，如果有规则直接使用它，请先在配置中修改这些规则\n"_s;
        const QString group = u"「A」没有删除，配置没有改动，策略组「Office」的条件仍在使用它，请先在配置中修改这个策略组\n"_s;
        // The saved text: line 4 is [Proxy Group], 5 Office, 6 Out, 9 FINAL (the file's 6, 7, 10).
        QTest::newRow("group condition") << u"error: line 5: unknown policy \"A\"\n"_s
                                         << group + u"line 6: unknown policy \"A\""_s;
        QTest::newRow("group condition, runtime wording")
            << u"error: line 5: unknown policy \"A\" in group \"Office\"\n"_s
            << group + u"line 6: unknown policy \"A\" in group \"Office\""_s;
        QTest::newRow("a rule") << u"error: line 9: unknown policy \"A\"\n"_s << rules + u"line 10: unknown policy \"A\""_s;
        QTest::newRow("another name in the group") << u"error: line 5: unknown policy \"B\"\n"_s
                                                    << rules + u"line 6: unknown policy \"B\""_s;
        QTest::newRow("a line before the removed one; numbers inside a fault stay")
            << u"error: line 2: bad key\nerror: line 5: unknown policy \"A\" (see line 5)\n"_s
            << rules + u"line 2: bad key\nline 6: unknown policy \"A\" (see line 5)"_s;
        QTest::newRow("no line") << u"error: unknown policy \"A\"\n"_s << rules + u"unknown policy \"A\""_s;
    }
    void removeRefusedNumberedByTheFile()
    {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        const QByteArray text = "[General]\n[Proxy]\nA = ss, a, 1\nB = ss, b, 2\n[Proxy Group]\n"
                                "Office = subnet, default=DIRECT, TYPE:WIRED=A\nOut = select, A, B\n\n[Rule]\nFINAL,Out\n";
        TestSupport::writeFile(profile, text);
        fakes->tools->fallback = ToolResult { 1, output };
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().removeEntry(u"A"_s, false)), std::optional(expected));
        QCOMPARE(TestSupport::readFile(profile), text);
    }

    // The policy edits refuse a closed gate, another profile and an unknown group; a rule link
    // with an invalid value gives the edit's own words; the default exit is written.
    void policyEdits()
    {
        // The catalog holds Out as a select group with A selected, so only Out is a known group.
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setCatalogGroups({ liveGroup(u"Out"_s, u"select"_s, u"A"_s) });
        const QString text = QString::fromUtf8(base);
        const QString changed = u"当前配置或策略组已变化，请刷新后重试"_s;
        // An unknown group, a profile path other than the active one and a starting core all give
        // the same "changed" message.
        QCOMPARE(QCoro::waitFor(core->config().makeDefaultPolicy(u"Gone"_s, profile, text)), std::optional(changed));
        QCOMPARE(QCoro::waitFor(core->config().makeDefaultPolicy(u"Out"_s, profile + u".old"_s, text)), std::optional(changed));
        inject.setState(Core::State::starting());
        QCOMPARE(QCoro::waitFor(core->config().makeDefaultPolicy(u"Out"_s, profile, text)), std::optional(changed));
        inject.setState(Core::State::stopped());
        // A blank rule value is refused with the edit's own non-empty message, and the file is
        // unchanged.
        const PolicyGroupUse blank { PolicyGroupUse::Mode::rule, u"DOMAIN-SUFFIX"_s, u" "_s };
        const std::optional<QString> invalid = QCoro::waitFor(core->config().linkPolicyRule(u"Out"_s, blank, profile, text));
        QVERIFY(invalid && !invalid->isEmpty());
        QCOMPARE(TestSupport::readFile(profile), base);

        const PolicyGroupUse rule { PolicyGroupUse::Mode::rule, u"DOMAIN-SUFFIX"_s, u"example.com"_s };
        // The rule is written as type, value and group name joined by commas.
        QCOMPARE(QCoro::waitFor(core->config().linkPolicyRule(u"Out"_s, rule, profile, text)), std::nullopt);
        QVERIFY(ConfigText::lines(u"Rule", onDisk()).contains(u"DOMAIN-SUFFIX,example.com,Out"_s));
        // Made from the page's text, which the file no longer holds: refused.
        inject.setCatalogGroups({ liveGroup(u"Out"_s, u"select"_s, u"A"_s) });
        const std::optional<QString> stale = QCoro::waitFor(core->config().makeDefaultPolicy(u"Out"_s, profile, text));
        QVERIFY(stale && stale->startsWith(u"配置文件已被其他操作修改"_s));
    }

    // Chain entry checks: the gate, the chain rules, members that are no [Proxy] node (after the
    // catalog is consulted), and the global exit refused before any reference check.
    void chainRefusals()
    {
        // A second [Proxy] section adds node B after the base text.
        TestSupport::writeFile(profile, base + "[Proxy]\nB = ss, b, 2\n");
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        const QString text = onDisk();
        ConfigGroup chain;
        chain.name = u"C"_s;
        chain.type = u"relay"_s;
        // Out is a policy group, not a node, so this chain can only pass the member check if Out
        // counts as a node.
        chain.members = { u"A"_s, u"Out"_s };

        // While a chain update runs, both save and delete refuse with the busy message, even the
        // delete given a wrong profile path.
        inject.setUpdatingProxyChain(true);
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(chain, std::nullopt, profile, text)),
            std::optional(u"正在应用配置，请稍后再试"_s));
        inject.setUpdatingProxyChain(false);
        QCOMPARE(QCoro::waitFor(core->config().deleteProxyChain(u"C"_s, profile + u"x"_s, text)),
            std::optional(u"正在应用配置，请稍后再试"_s));

        ConfigGroup single = chain;
        // One member is below the range of 2 to 16 distinct nodes.
        single.members = { u"A"_s };
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(single, std::nullopt, profile, text)),
            std::optional(u"请选择 2–16 个不同的代理节点"_s));

        // The catalog lists only a subscription node X, so Out is found nowhere as a node; the
        // refusal comes after one catalog run, and the update flag is clear afterwards.
        fakes->tools->handler = [](const FakeToolRunner::Call &call) {
            if (call.arguments.value(0) == u"catalog"_s)
                return ToolResult { 0, {}, u"{\"nodes\":[{\"id\":\"@S/X\",\"name\":\"X\",\"source\":\"S\"}],\"groups\":[]}"_s };
            return ToolResult { 0, {} };
        };
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(chain, std::nullopt, profile, text)),
            std::optional(u"链路中只能使用实际代理节点，不能包含策略组或其他链路"_s));
        QCOMPARE(toolCommands(), QStringList { u"catalog"_s });
        QVERIFY(!core->config().updatingProxyChain());

        // Local nodes only: no catalog run; a subscription node is allowed once the catalog lists it.
        fakes->tools->calls.clear();
        chain.members = { u"A"_s, u"B"_s };
        // A and B are both local [Proxy] nodes, so the chain is saved as "C = relay, A, B".
        QCOMPARE(QCoro::waitFor(core->config().saveProxyChain(chain, std::nullopt, profile, text)), std::nullopt);
        // The catalog runs once, only as the reload after the write.
        QCOMPARE(toolCommands(), (QStringList { u"check"_s, u"catalog"_s }));
        QVERIFY(ConfigText::lines(u"Proxy Group", onDisk()).contains(u"C = relay, A, B"_s));

        const QString withChain = onDisk();
        // While C is the selected global exit the delete is refused; with DIRECT selected it goes
        // through and the file returns exactly to the text from before the save.
        inject.setGlobalRoute(GlobalRoute { u"C"_s, { u"C"_s, u"DIRECT"_s } });
        QCOMPARE(QCoro::waitFor(core->config().deleteProxyChain(u"C"_s, profile, withChain)),
            std::optional(u"此链路节点已被选为全局出口，请先选择其他节点"_s));
        inject.setGlobalRoute(GlobalRoute { u"DIRECT"_s, { u"C"_s, u"DIRECT"_s } });
        QCOMPARE(QCoro::waitFor(core->config().deleteProxyChain(u"C"_s, profile, withChain)), std::nullopt);
        QCOMPARE(onDisk(), text);
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigEditsTest)
#include "tst_configedits.moc"
