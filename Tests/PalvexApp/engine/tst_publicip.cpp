/*
 * Tests the public IP lookup of a core that runs on fake tools and a fake clock. Each test builds
 * a Core over the fixture's fake services and drives PublicIP::refresh through CoreStateInjector.
 * It then checks the addresses, errors and loading families that PublicIP publishes. While
 * stopped, lookups go to the fake tool runner, whose handler picks the family from the argument at
 * index 3. Other tests pass their own Lookup coroutine and hold it on a Gate, so they can observe
 * the loading state before any answer arrives.
 */
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/PublicIP.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "api/APIError.h"
#include "Platform/CancelToken.h"
#include "Platform/Defaults.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// Builds the result that Lookup coroutines hand to refresh, so those tests bypass the command and
// its JSON output altogether.
PublicIPInfo answer(const QString &ip)
{
    return PublicIPInfo { .ip = ip, .policy = u"DIRECT"_s, .provider = u"test"_s };
}

QByteArray answerJson(const QString &ip)
{
    // Output of the direct command for one address. It carries provider, whose absence makes
    // decoding fail (see undecodableOutputFails), and country_code, which
    // stoppedCoreAsksTheCommand reads back as DE.
    return (u"{\"ip\":\""_s + ip + u"\",\"country_code\":\"DE\",\"policy\":\"DIRECT\",\"provider\":\"test\"}\n"_s)
        .toUtf8();
}

QString addressFor(const QStringList &arguments)
{
    // Index 3 is the value after --family, as in ip-info --direct --family 4 --lang zh-CN. Family
    // 6 gets the IPv6 documentation address 2001:db8::7, and anything else gets 203.0.113.7.
    return arguments.value(3) == u"6"_s ? u"2001:db8::7"_s : u"203.0.113.7"_s;
}

// Families asked for, in the order of the calls.
QStringList askedFamilies(const QList<FakeToolRunner::Call> &calls)
{
    QStringList families;
    // QList::value yields an empty string for a call with fewer than four arguments, so such a
    // call still appears in the list as "".
    for (const auto &call : calls)
        families.append(call.arguments.value(3));
    return families;
}

} // namespace

// Holds lookups until opened, so a family stays loading as long as a test needs.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Each Lookup coroutine that awaits this signal through qCoro resumes on one emission, so a
    // single emit releases every held family together.
    void opened();
};

// CoreFixture supplies the profile, defaults, fakes, setUp and tearDown used by each test.
class TestPublicIP : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> coreEnv;
    // Put into PALVEX_CORE by init. stoppedCoreAsksTheCommand expects every lookup call to run
    // exactly this program.
    const QString binary = u"/opt/test/palvex"_s;

    std::unique_ptr<Core> makeCore(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        // The profile path is stored as the config path before the Core is built from the
        // defaults. A given attachment makes an attached core, as in
        // attachedCoreNotRunningIsNotAsked.
        defaults->setString(SettingsKeys::configPath.name, profile);
        return std::make_unique<Core>(*defaults, std::nullopt, std::move(attachment), false, fakes->services());
    }

    // The direct command answers each family with an address of that family.
    void answerByFamily()
    {
        fakes->tools->handler = [](const FakeToolRunner::Call &call) {
            return ToolResult { 0, QString::fromUtf8(answerJson(addressFor(call.arguments))) };
        };
    }

    static void refresh(Core &core, bool force = false, PublicIP::Lookup lookup = {})
    {
        // Blocks until the refresh coroutine finishes. An empty Lookup leaves the choice of lookup
        // to PublicIP; stopped, that choice is the direct command, as the tests that pass none
        // show.
        QCoro::waitFor(CoreStateInjector(core).publicIP().refresh(force, std::move(lookup)));
    }

private Q_SLOTS:
    void init()
    {
        // A single FINAL,DIRECT rule, so routeKeyParts sees rule mode with DIRECT as the policy.
        setUp(CoreProgram::inherited, "[General]\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n");
        // Held in a member so the variable stays set for the whole test; it is released in cleanup
        // before tearDown.
        coreEnv = std::make_unique<ScopedEnv>("PALVEX_CORE", binary.toUtf8());
    }

    void cleanup()
    {
        coreEnv.reset();
        tearDown();
    }

    void familyMatches_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ipv4");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv4") << u"203.0.113.7"_s << true << false;
        QTest::newRow("IPv6") << u"2001:db8::1"_s << false << true;
        // An IPv4-mapped address counts as IPv6 only, not as the IPv4 address inside it.
        QTest::newRow("IPv4-mapped IPv6") << u"::ffff:203.0.113.7"_s << false << true;
        QTest::newRow("trailing space") << u"203.0.113.7 "_s << false << false;
        // An address with a zone suffix is accepted by neither family, and neither is a host name.
        QTest::newRow("zone suffix") << u"fe80::1%eth0"_s << false << false;
        QTest::newRow("host name") << u"example.com"_s << false << false;
        QTest::newRow("empty") << QString() << false << false;
        // A C string would end at the NUL and pass the address before it, showing the rest.
        QTest::newRow("NUL after IPv4") << u"203.0.113.7\0junk"_s << false << false;
        // A single trailing NUL also fails, so the check covers the whole string length.
        QTest::newRow("NUL after IPv6") << u"2001:db8::1\0"_s << false << false;
    }

    void familyMatches()
    {
        QFETCH(QString, address);
        QFETCH(bool, ipv4);
        QFETCH(bool, ipv6);
        QCOMPARE(matches(IPFamily::ipv4, address), ipv4);
        QCOMPARE(matches(IPFamily::ipv6, address), ipv6);
    }

    // Stopped, both families go through the core's own lookup command, in the interface language.
    void stoppedCoreAsksTheCommand()
    {
        answerByFamily();
        auto core = makeCore();
        QSignalSpy changes(core.get(), &Core::publicIPChanged);
        refresh(*core);

        // Two calls, one per family. Each call runs the core binary with a 14 s time-out and no
        // extra environment.
        QCOMPARE(fakes->tools->calls.size(), 2);
        for (const auto &call : fakes->tools->calls) {
            QCOMPARE(call.program, binary);
            QCOMPARE(call.timeout, std::optional<std::chrono::milliseconds>(14s));
            QVERIFY(call.environment.isEmpty());
        }
        // Argument layout: the subcommand, --direct, the family at index 3 and the interface
        // language at index 5.
        QCOMPARE(fakes->tools->calls[0].arguments,
            (QStringList { u"ip-info"_s, u"--direct"_s, u"--family"_s, u"4"_s, u"--lang"_s, u"zh-CN"_s }));
        QCOMPARE(askedFamilies(fakes->tools->calls), (QStringList { u"4"_s, u"6"_s }));
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).ip, u"203.0.113.7"_s);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).countryCode, std::optional(u"DE"_s));
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv6).ip, u"2001:db8::7"_s);
        QVERIFY(core->publicIP().errors().isEmpty());
        QVERIFY(core->publicIP().loadingFamilies().isEmpty());
        // Only a lower bound is checked, since the test fixes no exact number of change signals
        // per refresh.
        QVERIFY(changes.size() >= 2);
    }

    void dueAgain_data()
    {
        QTest::addColumn<bool>("ipv6Fails");
        QTest::addColumn<int>("afterSeconds");
        QTest::addColumn<QStringList>("fetched");
        // Good answers are reused for 299 s and fetched again at 300 s. A failed family is retried
        // from 30 s while the good family beside it waits the full 300 s; for example, with IPv6
        // failing, only "6" is asked 30 s later.
        QTest::newRow("fresh answers are kept") << false << 299 << QStringList {};
        QTest::newRow("answers age at 300 s") << false << 300 << QStringList { u"4"_s, u"6"_s };
        QTest::newRow("a failure waits 30 s") << true << 29 << QStringList {};
        QTest::newRow("a failure is retried at 30 s") << true << 30 << QStringList { u"6"_s };
        QTest::newRow("the success beside it waits") << true << 299 << QStringList { u"6"_s };
    }

    void dueAgain()
    {
        QFETCH(bool, ipv6Fails);
        QFETCH(int, afterSeconds);
        QFETCH(QStringList, fetched);
        fakes->tools->handler = [ipv6Fails](const FakeToolRunner::Call &call) {
            if (ipv6Fails && call.arguments.value(3) == u"6"_s)
                return ToolResult { 1, u"no IPv6 route\n"_s };
            return ToolResult { 0, QString::fromUtf8(answerJson(addressFor(call.arguments))) };
        };
        auto core = makeCore();
        refresh(*core);
        // The first refresh asks both families. An IPv6 error appears exactly when the handler
        // fails that family.
        QCOMPARE(core->publicIP().errors().contains(IPFamily::ipv6), ipv6Fails);
        fakes->tools->calls.clear();

        // An immediate second refresh without force asks nothing, because every result is still
        // fresh.
        refresh(*core);
        QVERIFY(fakes->tools->calls.isEmpty());
        // Only the fake clock moves; the test does no real waiting.
        fakes->clock->advance(std::chrono::seconds(afterSeconds));
        refresh(*core);
        QCOMPARE(askedFamilies(fakes->tools->calls), fetched);
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<ToolResult>("ipv6Result");
        QTest::addColumn<QString>("error");
        // The reported error is the tool output trimmed, so the leading spaces and the newline are
        // dropped.
        QTest::newRow("exit 2 with a trailing newline")
            << ToolResult { 2, u"  lookup failed: no route\n"_s } << u"lookup failed: no route"_s;
        QTest::newRow("time-out") << ToolResult { ToolRunner::timedOut, ToolRunner::timeoutMessage }
                                  << ToolRunner::timeoutMessage.trimmed();
        QTest::newRow("cannot start") << ToolResult { ToolRunner::launchFailed, u"No such file\n"_s }
                                      << u"No such file"_s;
        // Exit code 0 with an address of the wrong family is still a failure, reported as
        // PublicIP::familyMismatchMessage.
        QTest::newRow("an IPv4 answer for IPv6")
            << ToolResult { 0, QString::fromUtf8(answerJson(u"198.51.100.1"_s)) } << PublicIP::familyMismatchMessage;
    }

    // A failure is published for its family alone and keeps the last good answer on display.
    void failuresAreReported()
    {
        QFETCH(ToolResult, ipv6Result);
        QFETCH(QString, error);
        answerByFamily();
        auto core = makeCore();
        // The first refresh gives both families a good answer that the failure must not erase.
        refresh(*core);
        fakes->tools->handler = [ipv6Result](const FakeToolRunner::Call &call) {
            if (call.arguments.value(3) == u"6"_s)
                return ipv6Result;
            return ToolResult { 0, QString::fromUtf8(answerJson(u"203.0.113.8"_s)) };
        };
        // Forced, so both families are asked again even though their answers are fresh.
        refresh(*core, true);

        QCOMPARE(core->publicIP().errors(), (PublicIP::IPErrorMap { { IPFamily::ipv6, error } }));
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv6).ip, u"2001:db8::7"_s);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).ip, u"203.0.113.8"_s);
        QVERIFY(core->publicIP().loadingFamilies().isEmpty());
    }

    void undecodableOutputFails()
    {
        // fallback answers every call. This JSON lacks provider, so decoding fails and the IPv4
        // error names the missing field.
        fakes->tools->fallback = ToolResult { 0, u"{\"ip\":\"203.0.113.7\",\"policy\":\"DIRECT\"}"_s };
        auto core = makeCore();
        refresh(*core);
        QVERIFY(core->publicIP().addresses().isEmpty());
        QVERIFY(core->publicIP().errors().value(IPFamily::ipv4).contains(u"provider"_s));
    }

    void missingExecutable()
    {
        // A standalone runner with no handler. With std::nullopt as the second argument,
        // directIPInfo throws APIError before running any tool.
        FakeToolRunner tools;
        auto attempt = [&]() -> QCoro::Task<QString> {
            try {
                co_await PublicIP::directIPInfo(tools, std::nullopt, IPFamily::ipv4, u"en"_s);
            } catch (const APIError &error) {
                co_return error.message;
            }
            co_return QString();
        };
        QCOMPARE(QCoro::waitFor(attempt()), u"找不到 Palvex 内核"_s);
        QVERIFY(tools.calls.isEmpty());
    }

    // A loading family is left alone; a forced call starts it again and the older answer is ignored.
    void loadingFamilySkippedUnlessForced()
    {
        auto core = makeCore();
        Gate gate;
        int slowCalls = 0;
        // Each call counts itself, then suspends on the gate until it opens.
        auto slow = [&](IPFamily family) -> QCoro::Task<PublicIPInfo> {
            ++slowCalls;
            co_await qCoro(&gate, &Gate::opened);
            co_return answer(family == IPFamily::ipv4 ? u"198.51.100.1"_s : u"2001:db8::1"_s);
        };
        // Left unawaited, so both families stay loading until the gate opens.
        auto first = CoreStateInjector(*core).publicIP().refresh(false, slow);
        QCOMPARE(core->publicIP().loadingFamilies(), (QSet<IPFamily> { IPFamily::ipv4, IPFamily::ipv6 }));

        // An unforced refresh skips both loading families, so slowCalls stays at 2.
        refresh(*core, false, slow);
        QCOMPARE(slowCalls, 2);

        int quickCalls = 0;
        // Forced: both families start again despite loading, and these lookups finish at once.
        refresh(*core, true, [&](IPFamily family) -> QCoro::Task<PublicIPInfo> {
            ++quickCalls;
            co_return answer(family == IPFamily::ipv4 ? u"203.0.113.2"_s : u"2001:db8::2"_s);
        });
        QCOMPARE(quickCalls, 2);
        QVERIFY(core->publicIP().loadingFamilies().isEmpty());

        Q_EMIT gate.opened();
        QCoro::waitFor(first);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).ip, u"203.0.113.2"_s);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv6).ip, u"2001:db8::2"_s);
        QVERIFY(core->publicIP().loadingFamilies().isEmpty());
    }

    void ipv6OffDropsIPv6()
    {
        answerByFamily();
        auto core = makeCore();
        refresh(*core);
        QCOMPARE(core->publicIP().addresses().size(), 2);

        ConfigSummary summary = core->config().summary();
        // With IPv6 turned off in the summary, the next refresh asks only family 4 and drops the
        // stored IPv6 address.
        summary.ipv6Enabled = false;
        CoreStateInjector(*core).setSummary(summary);
        fakes->tools->calls.clear();
        refresh(*core, true);
        QCOMPARE(askedFamilies(fakes->tools->calls), QStringList { u"4"_s });
        QCOMPARE(core->publicIP().addresses().keys(), QList { IPFamily::ipv4 });
    }

    // Another option in a group is another route: what was read is gone at once, both are read anew.
    void anotherSelectionEmptiesTheCache()
    {
        answerByFamily();
        auto core = makeCore();
        CoreStateInjector inject(*core);
        // A select group with A chosen; the selection is part of the route key.
        inject.setGroups({ PolicyGroup { .group = u"Proxy"_s, .type = u"select"_s, .selected = u"A"_s } });
        refresh(*core);
        QCOMPARE(core->publicIP().addresses().size(), 2);

        // Choosing B changes the route. The next refresh empties the addresses before any lookup
        // returns.
        inject.setGroups({ PolicyGroup { .group = u"Proxy"_s, .type = u"select"_s, .selected = u"B"_s } });
        Gate gate;
        auto pending = CoreStateInjector(*core).publicIP().refresh(false, [&](IPFamily family) -> QCoro::Task<PublicIPInfo> {
            co_await qCoro(&gate, &Gate::opened);
            co_return answer(family == IPFamily::ipv4 ? u"198.51.100.9"_s : u"2001:db8::9"_s);
        });
        QVERIFY(core->publicIP().addresses().isEmpty());
        QCOMPARE(core->publicIP().loadingFamilies(), (QSet<IPFamily> { IPFamily::ipv4, IPFamily::ipv6 }));
        Q_EMIT gate.opened();
        QCoro::waitFor(pending);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).ip, u"198.51.100.9"_s);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv6).ip, u"2001:db8::9"_s);
    }

    // An answer for a route that changed while it was read is not shown.
    void answerForAnOldRouteIsDropped()
    {
        auto core = makeCore();
        Gate gate;
        auto pending = CoreStateInjector(*core).publicIP().refresh(false, [&](IPFamily) -> QCoro::Task<PublicIPInfo> {
            co_await qCoro(&gate, &Gate::opened);
            co_return answer(u"198.51.100.1"_s);
        });
        // Changing the mode while the lookup waits changes the route key. The late answer is then
        // discarded without recording an error.
        CoreStateInjector(*core).setMode(u"direct"_s);
        Q_EMIT gate.opened();
        QCoro::waitFor(pending);
        QVERIFY(core->publicIP().addresses().isEmpty());
        QVERIFY(core->publicIP().errors().isEmpty());
    }

    void cancelledLookupIsNoError()
    {
        auto core = makeCore();
        refresh(*core, false, [](IPFamily) -> QCoro::Task<PublicIPInfo> {
            // The throw happens inside the task, and a cancelled lookup leaves no error, no
            // address and no loading family.
            throw Cancelled {};
            // Never reached, but the co_return makes the lambda a coroutine, so the throw surfaces
            // through the task.
            co_return answer(u"198.51.100.1"_s);
        });
        QVERIFY(core->publicIP().errors().isEmpty());
        QVERIFY(core->publicIP().addresses().isEmpty());
        QVERIFY(core->publicIP().loadingFamilies().isEmpty());
    }

    void attachedCoreNotRunningIsNotAsked()
    {
        answerByFamily();
        E2ELaunch attachment;
        attachment.host = u"127.0.0.1"_s;
        // An attached core on a free loopback port with nothing listening is not running. Even a
        // forced refresh then runs no tool and loads nothing.
        attachment.port = TestSupport::freeLoopbackPort();
        attachment.config = profile;
        attachment.destination = u"overview"_s;
        attachment.preferenceDomain = u"dev.palvex.e2e.0B"_s;
        auto core = makeCore(attachment);
        refresh(*core, true);
        QVERIFY(fakes->tools->calls.isEmpty());
        QVERIFY(core->publicIP().loadingFamilies().isEmpty());
        QVERIFY(core->publicIP().addresses().isEmpty());
    }

    void routeKeyParts()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setGroups({ PolicyGroup { .group = u"Proxy"_s, .selected = u"A"_s },
            PolicyGroup { .group = u"Media"_s, .selected = u"Proxy"_s } });
        // Route key parts, each on its own line: config path, state, mode, policy, language, and
        // the groups as name=selection joined by "|". Stopped in rule mode, the policy is the
        // FINAL target DIRECT.
        QCOMPARE(core->publicIP().routeKey(),
            core->config().configPath() + u"\nstopped\nrule\nDIRECT\nzh-CN\nProxy=A|Media=Proxy"_s);
        inject.setState(Core::State::running());
        inject.setMode(u"global"_s);
        // In global mode the policy becomes the global route's selection, Proxy.
        inject.setGlobalRoute(GlobalRoute { u"Proxy"_s, { u"DIRECT"_s, u"Proxy"_s } });
        QCOMPARE(core->publicIP().routeKey(),
            core->config().configPath() + u"\nrunning\nglobal\nProxy\nzh-CN\nProxy=A|Media=Proxy"_s);
        // Set back to stopped before the Core is destroyed at the end of the test.
        inject.setState(Core::State::stopped());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPublicIP)
#include "tst_publicip.moc"
