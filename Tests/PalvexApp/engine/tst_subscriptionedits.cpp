// Adding and editing subscriptions on a Core that runs no core: the entry line, the refusals in
// their order, the interval rule, and a rename's side file. The core's check is a scripted runner
// that accepts every text.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "engine/SubscriptionEntry.h"
#include "config/ConfigText.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

// Every test starts from this profile unless it writes its own first. Refusal rows compare the
// file byte for byte against it, and its group named Proxy is the taken name that one refusal row
// relies on.
const QByteArray base = "[General]\nloglevel = info\n\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n";

} // namespace

// Each row writes or keeps a profile, builds a Core with makeCore, drives one config operation to
// its end with QCoro::waitFor, then reads the profile back from disk. A result of nullopt means
// the edit was accepted; otherwise the string is the refusal shown to the user.
class SubscriptionEditsTest : public QObject, CoreFixture {
    Q_OBJECT

    QString onDisk() const { return QString::fromUtf8(TestSupport::readFile(profile)); }

    // Parses the profile as it is on disk at the moment of the call, so a lookup after an edit
    // sees the rewritten entry. Returns the first source with that exact name, or a
    // default-constructed source when none matches.
    SubscriptionSource sourceNamed(const QString &name) const
    {
        for (const SubscriptionSource &source : SubscriptionSource::all(onDisk(), {}))
            if (source.name == name)
                return source;
        return {};
    }

private Q_SLOTS:
    void init()
    {
        // The profile holds `base` and the core program is the placeholder, so no row has a core
        // process running.
        setUp(CoreProgram::placeholder, base);
    }

    // Runs after every data row, so each row starts from a fresh profile and fresh fakes.
    void cleanup() { tearDown(); }

    // Each row pairs inputs with the single line expected in [Subscription]. Hours become seconds
    // (2 → 7200, 24 → 86400); a filter of only spaces is dropped, any other filter is kept as
    // typed; the User-Agent is trimmed; a blank name falls back to the default name.
    void entryLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<qint64>("hours");
        QTest::addColumn<QString>("line");
        // Zero hours is written as 3600, the same as one hour.
        QTest::newRow("0 h is an hour") << u"Sub"_s << QString() << QString() << qint64(0)
                                        << u"Sub = policy-path=\"https://s.test/a\", update-interval=3600"_s;
        QTest::newRow("filter of spaces: none") << u"Sub"_s << u"   "_s << QString() << qint64(24)
                                                << u"Sub = policy-path=\"https://s.test/a\", update-interval=86400"_s;
        QTest::newRow("spaces around a filter kept") << u"Sub"_s << u" ^HK "_s << QString() << qint64(2)
                                                     << u"Sub = policy-path=\"https://s.test/a\", update-interval=7200, policy-regex-filter=\" ^HK \""_s;
        // The trailing space and line feed are trimmed, so the stored value is UA/1.
        QTest::newRow("User-Agent trimmed") << u"Sub"_s << QString() << u" UA/1 \n"_s << qint64(1)
                                            << u"Sub = policy-path=\"https://s.test/a\", update-interval=3600, user-agent=\"UA/1\""_s;
        // A name of only spaces counts as empty and takes the default name, Subscription.
        QTest::newRow("empty name") << u"  "_s << QString() << QString() << qint64(1)
                                    << u"Subscription = policy-path=\"https://s.test/a\", update-interval=3600"_s;
    }

    // The line lands in [Subscription] and the FINAL group takes the subscription as a source.
    void entryLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, agent);
        QFETCH(qint64, hours);
        QFETCH(QString, line);
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().addSubscription(name, u" https://s.test/a\t"_s, filter, agent, hours)), std::nullopt);
        const QStringList entries = ConfigText::lines(u"Subscription", onDisk());
        // Comparing against a one-element list also proves that no other line was added to the
        // section.
        QCOMPARE(entries, QStringList { line });
        // The entry's name is the text before " = " (Subscription in the empty-name row), and the
        // group behind FINAL must now read use=<that name>.
        const QString finalName = line.left(line.indexOf(u" = "_s));
        QVERIFY2(onDisk().contains(u"use="_s + finalName), qPrintable(onDisk()));
        // The one check that downloads: a new address must prove it can be fetched.
        QCOMPARE(fakes->tools->calls.first().arguments.size(), 2);
        QCOMPARE(fakes->tools->calls.first().arguments.value(0), u"check"_s);
    }

    // The default name is numbered past an entry of any kind that already bears it.
    void defaultNameNumbered()
    {
        // A plain proxy already bears the default name, so the new subscription becomes
        // Subscription 2.
        TestSupport::writeFile(profile, base + "\n[Proxy]\nSubscription = http, 127.0.0.1, 3128\n");
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().addSubscription(QString(), u"https://s.test/a"_s, {}, {}, 1)), std::nullopt);
        QCOMPARE(ConfigText::lines(u"Subscription", onDisk()),
                 QStringList { u"Subscription 2 = policy-path=\"https://s.test/a\", update-interval=3600"_s });
    }

    // Each row must be refused with its profile and runner untouched. In most rows only one input
    // is bad, so the message shows which check caught it.
    void addRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("message"); // empty: the name check's own sentence
        const QString url = u"https://s.test/a"_s;
        // Only the three listed schemes are accepted.
        QTest::newRow("ftp") << u"S"_s << u"ftp://s.test"_s << QString() << QString() << u"订阅地址需要以 http://、https:// 或 file:// 开头"_s;
        QTest::newRow("upper-case scheme") << u"S"_s << u"HTTPS://s.test"_s << QString() << QString() << u"订阅地址需要以 http://、https:// 或 file:// 开头"_s;
        // A name the user typed is never numbered behind their back.
        QTest::newRow("a group's name") << u" Proxy\t"_s << url << QString() << QString() << u"名称「Proxy」已被使用"_s;
        // The sentence names every character the name check refuses: bar, comma, equals sign,
        // double quote and line feed.
        QTest::newRow("bar") << u"a|b"_s << url << QString() << QString() << u"订阅名称不能包含 |、逗号、等号、双引号或换行"_s;
        // DIRECT and names starting with @, #, ;, // or [ are refused by the name check; their
        // message is not compared.
        QTest::newRow("DIRECT") << u"DIRECT"_s << url << QString() << QString() << QString();
        QTest::newRow("@x") << u"@x"_s << url << QString() << QString() << QString();
        QTest::newRow("#x") << u"#x"_s << url << QString() << QString() << QString();
        QTest::newRow(";x") << u";x"_s << url << QString() << QString() << QString();
        QTest::newRow("//x") << u"//x"_s << url << QString() << QString() << QString();
        QTest::newRow("[x") << u"[x"_s << url << QString() << QString() << QString();
        QTest::newRow("quote in the filter") << u"S"_s << url << u"a\"b"_s << QString() << u"订阅地址和过滤规则不能包含换行或双引号"_s;
        // The line feed sits after a valid scheme, so it is caught by the character check, not the
        // scheme check.
        QTest::newRow("line feed in the address") << u"S"_s << u"https://s.test/\nx"_s << QString() << QString() << u"订阅地址和过滤规则不能包含换行或双引号"_s;
        // A bad User-Agent gets its own sentence, separate from the one for address and filter.
        QTest::newRow("quote in the User-Agent") << u"S"_s << url << QString() << u"U\"A"_s << u"User-Agent 不能包含换行或双引号"_s;
    }

    // Beyond the message, a refusal must leave the profile equal to `base` and must happen before
    // any tool call, including the fetch check.
    void addRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, filter);
        QFETCH(QString, agent);
        QFETCH(QString, message);
        const auto core = makeCore();
        const std::optional<QString> result = QCoro::waitFor(core->config().addSubscription(name, url, filter, agent, 1));
        QVERIFY(result.has_value());
        // An empty expected message only asserts that a refusal happened.
        if (!message.isEmpty())
            QCOMPARE(*result, message);
        QCOMPARE(onDisk().toUtf8(), base);
        QVERIFY(fakes->tools->calls.isEmpty());
    }

    // An unreadable profile is never replaced by a text made of the new entry.
    void addOverAnUnreadableProfile()
    {
        // The add must fail with a message and leave these exact bytes in place.
        TestSupport::writeFile(profile, "\xff\xfe[Proxy]\n");
        const auto core = makeCore();
        const std::optional<QString> result = QCoro::waitFor(core->config().addSubscription(u"S"_s, u"https://s.test/a"_s, {}, {}, 1));
        QVERIFY(result.has_value());
        QCOMPARE(TestSupport::readFile(profile), QByteArray("\xff\xfe[Proxy]\n"));
    }

    // Row order follows the check order. Early rows also carry inputs that later checks would
    // refuse, such as an ftp address, so the test shows which check runs first. expectedPath maps
    // "" to nullopt, "other" to a path beside the profile, and anything else to the profile
    // itself.
    void editRefusals_data()
    {
        using Set = std::function<void(CoreStateInjector &)>;
        QTest::addColumn<Set>("set");
        QTest::addColumn<QString>("expectedPath"); // "" for none, "other" for another
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("storedURL"); // what the sheet loaded
        QTest::addColumn<QString>("message");
        const Set nothing = [](CoreStateInjector &) { };
        const QString url = u"https://s.test/a"_s;
        // With reloading set, the gate refuses before the path or address is looked at.
        QTest::newRow("gate closed, before anything") << Set([](CoreStateInjector &i) { i.setReloading(true); }) << u"other"_s
                                                       << u"ftp://x"_s << QString() << url << u"内核正在应用配置，请稍后再试"_s;
        // A path other than the current profile is refused before the ftp address is checked.
        QTest::newRow("another profile, before the address") << nothing << u"other"_s << u"ftp://x"_s << QString() << url
                                                             << u"当前配置已切换，请关闭表单并重新打开"_s;
        // The filter "(" is also invalid, but the address is checked first.
        QTest::newRow("address") << nothing << QString() << u"ftp://x"_s << u"("_s << url
                                 << u"订阅地址需要以 http://、https:// 或 file:// 开头"_s;
        // A quote in the filter is refused before the filter is compiled as a regular expression.
        QTest::newRow("quote, before the expression") << nothing << QString() << url << u"(\""_s << url
                                                      << u"地址、过滤规则和 User-Agent 不能包含换行或双引号"_s;
        QTest::newRow("invalid expression") << nothing << QString() << url << u"("_s << url << u"节点过滤不是有效的正则表达式"_s;
        // The address the sheet loaded differs from the one on disk, so the edit is refused as
        // stale even though the inputs are valid.
        QTest::newRow("entry changed since the sheet opened") << nothing << QString() << url << QString()
                                                              << u"https://s.test/old"_s << u"订阅已被修改，请关闭表单并重新打开"_s;
    }

    // Writes a single Sub entry, applies the row's state, and builds the source from disk. Each
    // edit asks for the name New with one hour and must return exactly the row's message, leaving
    // the bytes as they were.
    void editRefusals()
    {
        QFETCH(std::function<void(CoreStateInjector &)>, set);
        QFETCH(QString, expectedPath);
        QFETCH(QString, url);
        QFETCH(QString, filter);
        QFETCH(QString, storedURL);
        QFETCH(QString, message);
        TestSupport::writeFile(profile, base + "\n[Subscription]\nSub = policy-path=\"https://s.test/a\", update-interval=3600\n");
        const QByteArray before = TestSupport::readFile(profile);
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        set(inject);
        SubscriptionSource source = sourceNamed(u"Sub"_s);
        // Stands in for the address the edit sheet loaded; only the stale row makes it differ from
        // the file.
        source.url = storedURL;
        const std::optional<QString> path = expectedPath.isEmpty() ? std::optional<QString>()
            : expectedPath == u"other"_s                           ? std::optional(profile + u".other"_s)
                                                                   : std::optional(profile);
        // An empty agent and one hour are passed in every row; only path, address, filter and
        // stored address vary.
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(source, url, filter, {}, 1, u"New"_s, path)), std::optional(message));
        QCOMPARE(TestSupport::readFile(profile), before);
    }

    // A stored 1800 s counts as one hour: asking for one hour leaves it; two hours write 7200.
    void interval()
    {
        TestSupport::writeFile(profile, base + "\n[Subscription]\nSub = policy-path=\"https://s.test/a\", update-interval=1800\n");
        const auto core = makeCore();
        // The new name is empty, so the entry keeps the name Sub.
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Sub"_s), u"https://s.test/a"_s, {}, {}, 1, {}, profile)),
            std::nullopt);
        QCOMPARE(ConfigText::lines(u"Subscription", onDisk()),
            QStringList { u"Sub = policy-path=\"https://s.test/a\", update-interval=1800"_s });
        // sourceNamed reparses the file, so this edit sees the entry as the first edit left it.
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Sub"_s), u"https://s.test/a"_s, {}, {}, 2, {}, profile)),
            std::nullopt);
        QCOMPARE(ConfigText::lines(u"Subscription", onDisk()),
            QStringList { u"Sub = policy-path=\"https://s.test/a\", update-interval=7200"_s });
    }

    // A rename while no core runs: the side file's keys and values follow; the ledger too; no side
    // file appears where there was none; the name-only road runs no check.
    void renameWhileStopped()
    {
        // The group Pick draws from Old through use=Old, so the rename must rewrite that reference
        // too.
        TestSupport::writeFile(profile, "[Subscription]\nOld = policy-path=\"https://s.test/a\", update-interval=3600\n\n"
                                        "[Proxy Group]\nPick = select, DIRECT, use=Old\n\n[Rule]\nFINAL,Pick\n");
        const QString side = profile + u".selections.json"_s;
        // Both a key and the values refer to Old by @Old/ references; the Other entry refers to
        // nothing renamed.
        TestSupport::writeFile(side, "{\"Pick\":\"@Old/HK%2001\",\"@Old/group/G\":\"@Old/JP\",\"Other\":\"DIRECT\"}");
        const auto core = makeCore();
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"Old"_s), u"https://s.test/a"_s, {}, {}, 1, u"New"_s, profile)),
            std::nullopt);
        // No call may start with check, because only the name changed, not the address.
        for (const FakeToolRunner::Call &call : fakes->tools->calls)
            QVERIFY(call.arguments.value(0) != u"check"_s);
        QVERIFY(onDisk().contains(u"New = policy-path="_s));
        QVERIFY(onDisk().contains(u"use=New"_s));
        const QByteArray rewritten = TestSupport::readFile(side);
        // Keys and values are rewritten while the %2001 escape and the unrelated Other entry stay
        // byte for byte.
        QCOMPARE(rewritten, QByteArray("{\"Pick\":\"@New/HK%2001\",\"@New/group/G\":\"@New/JP\",\"Other\":\"DIRECT\"}"));

        // With the side file gone, a second rename (New to Third) must not create one.
        QFile::remove(side);
        QCOMPARE(QCoro::waitFor(core->config().editSubscription(sourceNamed(u"New"_s), u"https://s.test/a"_s, {}, {}, 1, u"Third"_s, profile)),
            std::nullopt);
        QVERIFY(!QFile::exists(side));
    }

    // Renaming Old to New: only references that start with @Old/ are rewritten. The bare name
    // changes only when legacy is true, and @Older/x stays as it is because Older is a different
    // name.
    void mapping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("mapped");
        QTest::newRow("node reference") << u"@Old/HK%2001"_s << false << u"@New/HK%2001"_s;
        QTest::newRow("imported group") << u"@Old/group/G"_s << false << u"@New/group/G"_s;
        QTest::newRow("the name, not legacy") << u"Old"_s << false << u"Old"_s;
        QTest::newRow("the name, legacy") << u"Old"_s << true << u"New"_s;
        QTest::newRow("another subscription") << u"@Older/x"_s << false << u"@Older/x"_s;
    }

    void mapping()
    {
        QFETCH(QString, text);
        QFETCH(bool, legacy);
        QFETCH(QString, mapped);
        // mapReference is called directly, without a Core or profile.
        QCOMPARE(SubscriptionEntry::mapReference(text, u"Old"_s, u"New"_s, legacy), mapped);
    }

    // The groups a source without nodes leaves rejecting: fed by it alone, directly or through
    // such groups; never one with anything else to offer, a chain or a network-condition group.
    void groupsFedOnlyBy_data()
    {
        // Each row adds groups after a profile whose only subscription is S. The list holds the
        // groups expected to be left rejecting when S has no nodes.
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QStringList>("rejecting");
        QTest::newRow("its source alone") << u"G = select, use=S\n"_s << QStringList { u"G"_s };
        QTest::newRow("another source too") << u"G = select, use=S|T\n"_s << QStringList();
        QTest::newRow("a member besides") << u"G = select, DIRECT, use=S\n"_s << QStringList();
        // Members that are all S's nodes count as fed by S alone, whether written as @S/a or
        // @S/b%20c.
        QTest::newRow("its nodes as members") << u"G = url-test, @S/a, @S/b%20c\n"_s << QStringList { u"G"_s };
        QTest::newRow("another source's node") << u"G = select, @S/a, @T/a\n"_s << QStringList();
        QTest::newRow("through a rejecting group") << u"H = select, G\nG = select, use=S\nI = select, G, DIRECT\n"_s
                                                   << QStringList { u"H"_s, u"G"_s };
        // A group with no members is not listed, because S does not feed it.
        QTest::newRow("a group of nothing") << u"E = select\n"_s << QStringList();
        // The relay and the subnet group draw only on S's nodes, yet neither is listed.
        QTest::newRow("chain and conditions") << u"C = relay, @S/a, @S/b\nN = subnet, default=@S/a\n"_s << QStringList();
        // S2 carries its own policy-path, so it is not listed even though its use= names only S.
        QTest::newRow("legacy source") << u"S2 = select, policy-path=https://x.test/l, use=S\n"_s << QStringList();
    }

    void groupsFedOnlyBy()
    {
        QFETCH(QString, groups);
        QFETCH(QStringList, rejecting);
        const QString text = u"[Subscription]\nS = policy-path=https://s.test/a\n[Proxy Group]\n"_s + groups;
        // groupsFedOnlyBy works on the text alone and is called without a Core.
        QCOMPARE(SubscriptionEntry::groupsFedOnlyBy(text, u"S"_s), rejecting);
    }
};

// The test class is declared with Q_OBJECT inside this .cpp file, so the moc output is included at
// the end of the file.
PALVEX_TEST_GUILESS_MAIN(SubscriptionEditsTest)
#include "tst_subscriptionedits.moc"
