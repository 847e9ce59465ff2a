// The public IP refresh against the reference core, which answers /v1/ip-info from a fixture file.
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// Keeps only ip-info calls and leaves out any other tool calls made during the test, which the
// handler answers with empty output.
QList<FakeToolRunner::Call> lookupCalls(const FakeToolRunner &tools)
{
    QList<FakeToolRunner::Call> found;
    for (const auto &call : tools.calls)
        if (call.arguments.value(0) == u"ip-info"_s)
            found.append(call);
    return found;
}

} // namespace

// PALVEX_TEST_IPINFO points the reference core at the fixture, while the fake tool runner plays
// the direct command.
class TestPublicIPCore : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> ipInfoEnv;

    // `final` is the policy of the last rule; the group "Proxy" leads to DIRECT.
    void writeProfile(const QString &final)
    {
        // Each listen address takes a free loopback port. The Proxy group's only option is DIRECT.
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nloglevel = info\n\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,"_s + final
                + u"\n"_s)
                .toUtf8());
    }

    std::unique_ptr<Core> startCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        auto core = std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        core->run().start(false);
        // The QTRY macros return from the enclosing function when they fail. Wrapping them in a
        // void lambda lets them run inside a function that returns the core.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000); }();
        // The first policy refresh changes the route's key; a lookup before it would be dropped
        // as stale.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!core->routing().policyGroups().isEmpty(), 15000); }();
        return core;
    }

    static void refresh(Core &core, bool force = false)
    {
        // Without a Lookup, PublicIP chooses between the core and the direct command by itself.
        QCoro::waitFor(CoreStateInjector(core).publicIP().refresh(force));
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        const QString fixture = home->path() + u"/ipinfo.json"_s;
        // The IPv6 answer is an IPv4 address: the core is wrong, the application must notice.
        TestSupport::writeFile(fixture,
            R"({"4":{"ip":"203.0.113.7","country":"Germany","country_code":"DE","city":"Berlin","policy":"Proxy","provider":"fixture"},
                "6":{"ip":"198.51.100.1","policy":"Proxy","provider":"fixture"}})");
        ipInfoEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_IPINFO", fixture.toUtf8());
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
        // The direct command of a core: answered here for both families.
        fakes->tools->handler = [](const FakeToolRunner::Call &call) {
            // Other tool calls succeed with empty output.
            if (call.arguments.value(0) != u"ip-info"_s)
                return ToolResult { 0, {} };
            const bool six = call.arguments.value(3) == u"6"_s;
            return ToolResult { 0,
                u"{\"ip\":\""_s + (six ? u"2001:db8::5"_s : u"192.0.2.5"_s)
                    + u"\",\"policy\":\"DIRECT\",\"provider\":\"command\"}"_s };
        };
    }

    void cleanup()
    {
        ipInfoEnv.reset();
        tearDown();
    }

    // Running in rule mode, both families are asked of the core for the final policy; once the core
    // is stopped, the next refresh forgets them and asks the direct command.
    void runningCoreIsAskedThenTheCommand()
    {
        writeProfile(u"Proxy"_s);
        auto core = startCore();
        // The FINAL rule names Proxy, so Proxy is the current policy.
        QCOMPARE(core->publicIP().currentPolicy(), u"Proxy"_s);
        refresh(*core);

        // Running with a proxy policy, the direct command is never run.
        QVERIFY(lookupCalls(*fakes->tools).isEmpty());
        const PublicIPInfo ipv4 = core->publicIP().addresses().value(IPFamily::ipv4);
        QCOMPARE(ipv4.ip, u"203.0.113.7"_s);
        QCOMPARE(ipv4.city, std::optional(u"Berlin"_s));
        QCOMPARE(ipv4.countryCode, std::optional(u"DE"_s));
        QVERIFY(!core->publicIP().addresses().contains(IPFamily::ipv6));
        // The fixture's IPv6 answer is an IPv4 address, so IPv6 gets familyMismatchMessage and no
        // address.
        QCOMPARE(core->publicIP().errors(), (PublicIP::IPErrorMap { { IPFamily::ipv6, PublicIP::familyMismatchMessage } }));

        core->run().stop();
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::stopped(), 15000);
        // Stopping changes the route key, so the core's answers are forgotten and the command is
        // asked, family 4 and then family 6.
        refresh(*core);
        const auto calls = lookupCalls(*fakes->tools);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].arguments.value(3), u"4"_s);
        QCOMPARE(calls[1].arguments.value(3), u"6"_s);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).ip, u"192.0.2.5"_s);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv6).ip, u"2001:db8::5"_s);
        QVERIFY(core->publicIP().errors().isEmpty());
    }

    void failingControlCall_data()
    {
        QTest::addColumn<QString>("final");
        QTest::addColumn<bool>("commandAsked");
        // With ip-info failing, a DIRECT policy falls back to the command, while a proxy policy
        // reports the hook's error for both families.
        QTest::newRow("DIRECT falls back to the command") << u"DIRECT"_s << true;
        QTest::newRow("a proxy policy reports the failure") << u"Proxy"_s << false;
    }

    void failingControlCall()
    {
        QFETCH(QString, final);
        QFETCH(bool, commandAsked);
        // Makes the core answer ip-info with status 500.
        ScopedEnv failing("PALVEX_TEST_HTTP_STATUS", "ip-info=500");
        writeProfile(final);
        auto core = startCore();
        refresh(*core);

        QCOMPARE(lookupCalls(*fakes->tools).size(), commandAsked ? 2 : 0);
        if (commandAsked) {
            QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv4).ip, u"192.0.2.5"_s);
            QVERIFY(core->publicIP().errors().isEmpty());
        } else {
            QVERIFY(core->publicIP().addresses().isEmpty());
            QCOMPARE(core->publicIP().errors().value(IPFamily::ipv4), u"test hook 500"_s);
            QCOMPARE(core->publicIP().errors().value(IPFamily::ipv6), u"test hook 500"_s);
        }
        core->run().stopForQuit();
    }

    // The direct outbound mode asks for DIRECT whatever the rules say.
    void directModeAsksForDirect()
    {
        ScopedEnv failing("PALVEX_TEST_HTTP_STATUS", "ip-info=500");
        writeProfile(u"Proxy"_s);
        auto core = startCore();
        // The mode is set on the running core through its API and in the application state, so the
        // two agree on direct.
        QCoro::waitFor(core->api()->setMode(u"direct"_s));
        CoreStateInjector(*core).setMode(u"direct"_s);
        QCOMPARE(core->publicIP().currentPolicy(), u"DIRECT"_s);
        refresh(*core);
        // The control call fails with 500, so both families come from the command, as in the
        // DIRECT case.
        QCOMPARE(lookupCalls(*fakes->tools).size(), 2);
        QCOMPARE(core->publicIP().addresses().value(IPFamily::ipv6).ip, u"2001:db8::5"_s);
        core->run().stopForQuit();
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPublicIPCore)
#include "tst_publicipcore.moc"
