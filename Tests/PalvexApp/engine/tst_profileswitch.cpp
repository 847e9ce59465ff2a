// Profile switching on a Core that runs no core of its own: the gate, the refusals, the activation
// road and what following the store restores; the live and restart roads run against the
// reference core elsewhere.
#include "config/ProfileStore.h"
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
#include "ValueChanges.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

namespace {

// Returns `nullopt` when the switch succeeds, and the `APIError` message otherwise; other
// exceptions propagate.
QCoro::Task<std::optional<QString>> switchFailure(Core &core, QString name)
{
    try {
        co_await core.config().switchProfile(std::move(name));
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return std::nullopt;
}

} // namespace

// Runs on the placeholder program, so every road is observed through the Core's own state and the
// fakes.
class ProfileSwitchTest : public QObject, CoreFixture {
    Q_OBJECT

    QString directory;
    // Path of the second profile, which differs from Test in listener port and FINAL policy.
    QString other;

    // The profiles directory is passed to the Core. The fake tool runner is kept, so
    // `fakes->tools->calls` records any tool use.
    std::unique_ptr<Core> makeCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        defaults->setString(SettingsKeys::activeProfileName.name, u"Test"_s);
        return std::make_unique<Core>(*defaults, directory, std::nullopt, false, fakes->services());
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::placeholder);
        directory = home->path() + u"/profiles"_s;
        profile = directory + u"/Test.conf"_s;
        other = directory + u"/Other.conf"_s;
        // FINAL is DIRECT in Test and REJECT in Other, so `summary().finalPolicy` shows which file
        // is loaded.
        TestSupport::writeFile(profile, "[General]\nhttp-listen = 127.0.0.1:7001\n\n[Rule]\nFINAL,DIRECT\n");
        TestSupport::writeFile(other, "[General]\nhttp-listen = 127.0.0.1:7002\n\n[Rule]\nFINAL,REJECT\n");
    }

    void cleanup() { tearDown(); }

    // Each busy row raises one flag through the injector, and all of them share one message. "gate
    // closed, same name" shows the busy check comes before the same-name shortcut, which otherwise
    // returns success (see `sameProfile`).
    void refusals_data()
    {
        using Set = std::function<void(CoreStateInjector &)>;
        QTest::addColumn<Set>("set");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const Set nothing = [](CoreStateInjector &) { };
        const QString busy = u"内核正在启动或应用配置，请稍后再试"_s;
        QTest::newRow("starting") << Set([](CoreStateInjector &i) { i.setState(Core::State::starting()); }) << u"Other"_s << busy;
        QTest::newRow("reloading") << Set([](CoreStateInjector &i) { i.setReloading(true); }) << u"Other"_s << busy;
        QTest::newRow("validating a start") << Set([](CoreStateInjector &i) { i.setValidatingStart(true); }) << u"Other"_s << busy;
        QTest::newRow("takeover busy") << Set([](CoreStateInjector &i) { i.setSettingEnhancedMode(true); }) << u"Other"_s << busy;
        QTest::newRow("changing the mode") << Set([](CoreStateInjector &i) { i.setChangingMode(true); }) << u"Other"_s << busy;
        QTest::newRow("saving a chain") << Set([](CoreStateInjector &i) { i.setUpdatingProxyChain(true); }) << u"Other"_s << busy;
        QTest::newRow("gate closed, same name") << Set([](CoreStateInjector &i) { i.setReloading(true); }) << u"Test"_s << busy;
        // "../x" contains a path, so the name check refuses it before any file is looked up.
        QTest::newRow("invalid name") << nothing << u"../x"_s
                                      << u"名称不能为空、以点开头或结尾、包含路径或特殊字符，也不能以 .conf 结尾（扩展名会自动添加）"_s;
        // "Gone" is a valid name, but no Gone.conf exists.
        QTest::newRow("not stored") << nothing << u"Gone"_s << u"找不到这个配置文件，请刷新列表"_s;
    }

    // A refusal must leave the path unchanged and the switching marker cleared.
    void refusals()
    {
        QFETCH(std::function<void(CoreStateInjector &)>, set);
        QFETCH(QString, name);
        QFETCH(QString, message);
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        set(inject);
        const QString before = core->config().configPath();
        QCOMPARE(QCoro::waitFor(switchFailure(*core, name)), std::optional(message));
        QCOMPARE(core->config().configPath(), before);
        QCOMPARE(core->config().switchingProfile(), std::nullopt);
    }

    // The active name: nothing at all happens, no flag is set.
    void sameProfile()
    {
        const auto core = makeCore();
        // Records `reloading()` at each `profileChanged`. An empty record means the signal never
        // fired.
        TestSupport::ValueChanges<bool> reloading(core.get(), &Core::profileChanged, [&] { return core->config().reloading(); });
        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Test"_s)), std::nullopt);
        QVERIFY(reloading.values().isEmpty());
    }

    // Stopped or failed: only the activation; the presentation follows both ways, the mode falls
    // back to the stored one, then "rule", and the flags are down afterwards.
    void activationRoad()
    {
        // In the failed state only the activation runs. Test's groups, latencies and "global" mode
        // are injected so the test can see what is cleared and what comes back.
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setState(Core::State::failed(u"boom"_s));
        inject.setGroups({ group(u"G"_s, u"select"_s, u"a"_s, QStringList { u"a"_s }) });
        inject.setNodeLatencies({ { u"a"_s, 12 } });
        inject.setMode(u"global"_s);
        // Routing modes are stored per profile path; Other's stored mode is "direct".
        SettingsKeys::routingMode(other).write(*defaults, u"direct"_s);
        TestSupport::ValueChanges<std::optional<QString>> switching(
            core.get(), &Core::profileChanged, [&] { return core->config().switchingProfile(); });

        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Other"_s)), std::nullopt);
        QCOMPARE(core->config().configPath(), other);
        // The new path is also written to the settings.
        QCOMPARE(defaults->string(SettingsKeys::configPath.name), std::optional(other));
        QCOMPARE(core->profileStore()->activeName(), u"Other"_s);
        // REJECT comes from Other.conf. The state stays failed, and the groups and latencies of
        // Test are cleared.
        QCOMPARE(core->config().summary().finalPolicy, u"REJECT"_s);
        QCOMPARE(core->state(), Core::State::failed(u"boom"_s));
        QVERIFY(core->routing().groups().isEmpty());
        QVERIFY(core->latency().nodeLatencies().isEmpty());
        QCOMPARE(core->routing().mode(), u"direct"_s);
        // The switching marker named Other while the switch ran and is cleared afterwards. No tool
        // was run.
        QVERIFY(switching.values().contains(std::optional(u"Other"_s)));
        QCOMPARE(core->config().switchingProfile(), std::nullopt);
        QVERIFY(!core->config().reloading());
        QVERIFY(fakes->tools->calls.isEmpty());

        // Switching back brings back Test's one group, its latency of 12 for "a", and its "global"
        // mode.
        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Test"_s)), std::nullopt);
        QCOMPARE(core->config().configPath(), profile);
        QCOMPARE(core->routing().groups().size(), 1);
        QCOMPARE(core->latency().nodeLatencies().value(u"a"_s), 12);
        QCOMPARE(core->routing().mode(), u"global"_s);

        // Nothing stored for a third profile: "rule".
        TestSupport::writeFile(directory + u"/Third.conf"_s, "[General]\n");
        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Third"_s)), std::nullopt);
        QCOMPARE(core->routing().mode(), u"rule"_s);
    }

    // Following the store while it already names configPath keeps every cache and test.
    void applyingTheActivePathChangesNothing()
    {
        // `applyProfilePath` while the store already names `configPath` must keep the test in
        // progress on "x" and the "global" mode.
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setTestingNodes({ u"x"_s });
        inject.setMode(u"global"_s);
        core->applyProfilePath();
        QCOMPARE(core->latency().testingNodes(), QSet { u"x"_s });
        QCOMPARE(core->routing().mode(), u"global"_s);
    }

    // Running, and both profiles agree on what needs a restart, but no API port: refused at once.
    void liveRoadWithoutControlAPI()
    {
        // Other is rewritten to Test's listener port 7001, so only FINAL differs and no restart is
        // needed. Test has no `api-listen`, so the live road is refused at once.
        TestSupport::writeFile(other, "[General]\nhttp-listen = 127.0.0.1:7001\n\n[Rule]\nFINAL,REJECT\n");
        const auto core = makeCore();
        CoreStateInjector(*core).setState(Core::State::running());
        QCOMPARE(QCoro::waitFor(switchFailure(*core, u"Other"_s)), std::optional(u"未配置控制 API"_s));
        QCOMPARE(core->config().configPath(), profile);
        QCOMPARE(core->profileStore()->activeName(), u"Test"_s);
        QVERIFY(!core->config().reloading());
    }

    // `readConfig` returns the file's text, and an empty string both for bytes that are not UTF-8
    // and for a missing file.
    void readConfig()
    {
        const auto core = makeCore();
        QCOMPARE(core->config().readConfig(), QString::fromUtf8(TestSupport::readFile(profile)));
        TestSupport::writeFile(profile, "\xff\xfe");
        QCOMPARE(core->config().readConfig(), QString());
        QFile::remove(profile);
        QCOMPARE(core->config().readConfig(), QString());
    }

    // A listing that fails leaves the names as they were and says why.
    void refreshProfilesFailure()
    {
        const auto core = makeCore();
        const QStringList names = core->config().profileNames();
        QVERIFY(names.contains(u"Other"_s));
        // Deleting the directory makes the next listing fail.
        QVERIFY(QDir(directory).removeRecursively());
        core->config().refreshProfiles();
        // The earlier names stay, and `lastActionError` carries the failure under its fixed
        // prefix.
        QCOMPARE(core->config().profileNames(), names);
        QVERIFY2(core->lastActionError().value_or(QString()).startsWith(u"无法刷新配置列表："_s),
            qPrintable(core->lastActionError().value_or(QString())));
    }
};

PALVEX_TEST_GUILESS_MAIN(ProfileSwitchTest)
#include "tst_profileswitch.moc"
