/*
 * Checks how the application's Core is put together inside a temporary home: the starter profile
 * it writes, how it reads and writes stored settings, how it picks the profile and the control API
 * client, how it restores the traffic ledger, where it looks for the core binary, and how an
 * attached preview keeps apart from the user's settings. Each test builds a Launch, whose fakes
 * supply paths, file operations and services, and whose Defaults is the user's settings store
 * handed to every Core. Calling start twice on one Launch stands for a second launch of the
 * application over the same files and settings. Tests that touch files create a TempHome before
 * the Launch.
 */
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "FileOpsFakes.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// The test's own copy of the starter profile: a changed byte in the application shows here.
const QByteArray expectedStarter = "# Palvex config created by the app. Edit it, then press Reload.\n"
                                   "[General]\n"
                                   "http-listen = 127.0.0.1:6252\n"
                                   "socks5-listen = 127.0.0.1:6253\n"
                                   "api-listen = 127.0.0.1:6170\n"
                                   "loglevel = info\n"
                                   "geoip-db = builtin:cn\n"
                                   "\n"
                                   "[Proxy]\n"
                                   "# HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=swap-this\n"
                                   "\n"
                                   "[Proxy Group]\n"
                                   "Proxy = select, DIRECT\n"
                                   "\n"
                                   "[Rule]\n"
                                   "DOMAIN-SUFFIX,local,DIRECT\n"
                                   "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
                                   "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve\n"
                                   "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve\n"
                                   "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve\n"
                                   "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve\n"
                                   "IP-CIDR6,fc00::/7,DIRECT,no-resolve\n"
                                   "IP-CIDR6,fe80::/10,DIRECT,no-resolve\n"
                                   "GEOIP,CN,DIRECT\n"
                                   "# Optional CN domains (downloads a remote rule set when enabled):\n"
                                   "# RULE-SET,https://rules.example.com/rules/direct.list,DIRECT\n"
                                   "FINAL,Proxy";

// One launch of the application in a temporary home.
struct Launch {
    // Tests swap fakes.files or fakes.resourcesDirectory before calling start, because start reads
    // fakes.services() at call time, so later changes reach only Cores built after them.
    CoreFakes fakes;
    // Built once from the fake paths and shared by every start, so a later Core reads what an
    // earlier one wrote, as a relaunch would.
    std::unique_ptr<Defaults> userDefaults = Defaults::standard(fakes.paths);

    // Builds a fresh Core over the same settings store on each call; passing an E2ELaunch makes it
    // attach to an existing core as a preview, as previewIsolatesSettings checks.
    std::unique_ptr<Core> start(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        return std::make_unique<Core>(*userDefaults, std::nullopt, std::move(attachment), false, fakes.services());
    }
};

} // namespace

// QTest runs each private slot as a test case; a slot ending in _data supplies the rows for the
// slot of the same name, which then runs once per row.
class TestCoreConstruction : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void starterProfileIsByteExact();
    void firstLaunchWritesStarterProfile();
    void secondLaunchLeavesDeletedLegacyProfileAlone();
    void profileStoreThatCannotBeMade();
    void refreshProfilesPublishesChanges();
    void existingLegacyProfileIsNeverTouched();
    void storedSettingsAreReadWithoutWritingBack();
    void configPathAndAutoStartWriteThrough();
    void unreadableProfileGivesEmptySummary();
    void apiFollowsTheRunningProfile();
    void staleResourceNoticeIsKeptPerProfile();

    void ledgerRoundTrip();
    void ledgerRejects_data();
    void ledgerRejects();
    void storedLedgerIsRestored();

    void coreBinary_data();
    void coreBinary();

    void previewIsolatesSettings();
};

void TestCoreConstruction::starterProfileIsByteExact()
{
    QCOMPARE(Core::starterConfig.toUtf8(), expectedStarter);
    // The text ends on "FINAL,Proxy" with no final LF, so its 26 LFs split it into 27 pieces; a
    // trailing newline would make 28.
    QCOMPARE(Core::starterConfig.split(u'\n').size(), 27);
    const ConfigSummary summary = ConfigSummary::fromText(Core::starterConfig);
    QCOMPARE(summary.apiPort, std::optional<qint64>(6170));
    QCOMPARE(summary.httpListen, std::optional(u"127.0.0.1:6252"_s));
    QCOMPARE(summary.socksListen, std::optional(u"127.0.0.1:6253"_s));
    QCOMPARE(summary.finalPolicy, u"Proxy"_s);
    // No proxy is counted because the only line under [Proxy] starts with '#'.
    QCOMPARE(summary.proxyCount, 0);
}

// Starting from an empty home, a single start writes the starter text twice, to the legacy path
// and to Default.conf in the profiles directory, then makes Default the active profile and records
// that copy as configPath.
void TestCoreConstruction::firstLaunchWritesStarterProfile()
{
    TestSupport::TempHome home;
    Launch launch;
    const AppPaths &paths = launch.fakes.paths;
    QVERIFY(!QFileInfo::exists(paths.supportDirectory));
    const auto core = launch.start();

    QCOMPARE(readFile(paths.legacyProfile()), expectedStarter);
    const QString copy = paths.profilesDirectory + u"/Default.conf"_s;
    QCOMPARE(readFile(copy), expectedStarter);
    QCOMPARE(core->config().configPath(), copy);
    QCOMPARE(launch.userDefaults->string(SettingsKeys::configPath.name), std::optional(copy));
    QCOMPARE(launch.userDefaults->string(ProfileStore::activeProfileKey), std::optional(u"Default"_s));
    QCOMPARE(core->config().profileNames(), QStringList { u"Default"_s });
    QCOMPARE(core->config().summary(), ConfigSummary::fromText(Core::starterConfig));
    const std::optional<APIClient> api = core->api();
    QVERIFY(api);
    QCOMPARE(api->host(), u"127.0.0.1"_s);
    QCOMPARE(api->port(), 6170);
    QVERIFY(core->profileStore());
    QVERIFY(!core->lastActionError());
    // What the settings file holds is what the next launch reads.
    Defaults reread(paths.settingsDirectory, Defaults::standardDomain);
    // A second Defaults opened on the same directory and domain proves that the values reached the
    // file and not only memory.
    QCOMPARE(reread.string(SettingsKeys::configPath.name), std::optional(copy));
}

// Once Default.conf exists in the profile store, a later start leaves the deleted legacy path
// absent and keeps using the store's copy.
void TestCoreConstruction::secondLaunchLeavesDeletedLegacyProfileAlone()
{
    TestSupport::TempHome home;
    Launch launch;
    launch.start();
    QVERIFY(QFile::remove(launch.fakes.paths.legacyProfile()));

    const auto again = launch.start();
    QVERIFY(!QFileInfo::exists(launch.fakes.paths.legacyProfile()));
    QCOMPARE(again->config().configPath(), launch.fakes.paths.profilesDirectory + u"/Default.conf"_s);
    QCOMPARE(again->config().profileNames(), QStringList { u"Default"_s });
}

// Making directory creation fail under "/profiles" leaves Core without a profile store, yet
// construction still completes and records an action error.
void TestCoreConstruction::profileStoreThatCannotBeMade()
{
    TestSupport::TempHome home;
    Launch launch;
    auto files = std::make_shared<FailingFileOps>();
    files->failAlways(FileOps::Operation::CreateDirectories, u"/profiles"_s);
    launch.fakes.files = files;
    const auto core = launch.start();

    QVERIFY(!core->profileStore());
    QVERIFY(core->lastActionError());
    QVERIFY(core->lastActionError()->startsWith(u"无法载入配置列表："_s));
    // Being longer than the prefix shows that a reason follows it.
    QVERIFY(core->lastActionError()->size() > u"无法载入配置列表："_s.size());
    QVERIFY(core->problemNotice()); // reported like every new action error
    QVERIFY(core->config().profileNames().isEmpty());
    // configPath stays the legacy profile, which the first launch wrote and the summary reads.
    QCOMPARE(core->config().configPath(), launch.fakes.paths.legacyProfile());
    QCOMPARE(core->config().summary().apiPort, std::optional<qint64>(6170));

    // With no store, refreshing reports a fixed message instead of a file error.
    core->config().refreshProfiles();
    QCOMPARE(core->lastActionError(), std::optional(u"无法刷新配置列表：配置目录不可用，请检查权限后重新打开应用"_s));
}

// FailingFileOps starts with no failures, so it passes every operation through until failAlways is
// called on it.
void TestCoreConstruction::refreshProfilesPublishesChanges()
{
    TestSupport::TempHome home;
    Launch launch;
    auto files = std::make_shared<FailingFileOps>();
    launch.fakes.files = files;
    const auto core = launch.start();
    QSignalSpy names(core.get(), &Core::profileChanged);

    core->config().refreshProfiles();
    QCOMPARE(names.size(), 0); // nothing changed, nothing announced
    // The directory monitor asks for the refresh when another program adds a profile.
    writeFile(launch.fakes.paths.profilesDirectory + u"/Work.conf"_s, "[General]\n");
    // The profile is written behind Core's back, so only the directory monitor can trigger this
    // refresh and the emission.
    QVERIFY(names.wait(5000));
    QCOMPARE(core->config().profileNames(), (QStringList { u"Default"_s, u"Work"_s }));
    QCOMPARE(names.size(), 1);

    files->failAlways(FileOps::Operation::List, u"/profiles"_s);
    core->config().refreshProfiles();
    QVERIFY(core->lastActionError());
    QVERIFY(core->lastActionError()->startsWith(u"无法刷新配置列表："_s));
    // A failed listing records an error but keeps the names from the last good refresh.
    QCOMPARE(core->config().profileNames(), (QStringList { u"Default"_s, u"Work"_s }));
}

void TestCoreConstruction::existingLegacyProfileIsNeverTouched()
{
    TestSupport::TempHome home;
    Launch launch;
    // CRLF line ends and port 7000 make any rewrite of the file, or a reading that ignores it,
    // show up in the two checks below.
    const QByteArray own = "[General]\r\napi-listen = 127.0.0.1:7000\r\n";
    writeFile(launch.fakes.paths.legacyProfile(), own);
    const auto core = launch.start();
    QCOMPARE(readFile(launch.fakes.paths.legacyProfile()), own);
    QCOMPARE(core->config().summary().apiPort, std::optional<qint64>(7000));
}

void TestCoreConstruction::storedSettingsAreReadWithoutWritingBack()
{
    TestSupport::TempHome home;
    Launch launch;
    const QString other = home.path() + u"/elsewhere/Other.conf"_s;
    writeFile(other, "[General]\napi-listen = 127.0.0.1:7001\n");
    launch.userDefaults->setString(SettingsKeys::configPath.name, other);
    launch.userDefaults->setBool(SettingsKeys::autoStart.name, true);
    // Spying from here on catches only what Core writes during construction, not the two settings
    // stored just above.
    QSignalSpy written(launch.userDefaults.get(), &Defaults::changed);

    const auto core = launch.start();
    QCOMPARE(core->autoStart(), true);
    // configPath names another file, so no starter profile is written; the store takes that file in.
    QVERIFY(!QFileInfo::exists(launch.fakes.paths.legacyProfile()));
    QCOMPARE(core->config().configPath(), launch.fakes.paths.profilesDirectory + u"/Default.conf"_s);
    QCOMPARE(core->config().summary().apiPort, std::optional<qint64>(7001));
    // Only the store's choice is written: the active profile and its path, never autoStart.
    QSet<QString> keys;
    // Each changed emission carries the key as its first argument, so the set collects every key
    // written.
    for (const auto &arguments : std::as_const(written))
        keys.insert(arguments.at(0).toString());
    QCOMPARE(keys, (QSet<QString> { ProfileStore::activeProfileKey, SettingsKeys::configPath.name }));

    // A value of another type counts as absent.
    launch.userDefaults->setString(SettingsKeys::autoStart.name, u"true"_s);
    // The string "true" stored under a bool key reads as absent, so autoStart falls back to false.
    QCOMPARE(launch.start()->autoStart(), false);
}

void TestCoreConstruction::configPathAndAutoStartWriteThrough()
{
    TestSupport::TempHome home;
    Launch launch;
    const auto core = launch.start();
    QSignalSpy autoStart(core.get(), &Core::autoStartChanged);
    QSignalSpy configPath(core.get(), &Core::profileChanged);

    core->setAutoStart(true);
    QCOMPARE(launch.userDefaults->boolValue(SettingsKeys::autoStart.name), std::optional(true));
    core->setAutoStart(false);
    QCOMPARE(launch.userDefaults->boolValue(SettingsKeys::autoStart.name), std::optional(false));
    // Two emissions for two changes: false to true, then back.
    QCOMPARE(autoStart.size(), 2);

    CoreStateInjector(*core).setConfigPath(u"/profiles/A.conf"_s);
    QCOMPARE(launch.userDefaults->string(SettingsKeys::configPath.name), std::optional(u"/profiles/A.conf"_s));
    // Every assignment writes, an unchanged value too: the store may have been changed meanwhile.
    launch.userDefaults->setString(SettingsKeys::configPath.name, u"/changed/elsewhere.conf"_s);
    CoreStateInjector(*core).setConfigPath(u"/profiles/A.conf"_s);
    QCOMPARE(launch.userDefaults->string(SettingsKeys::configPath.name), std::optional(u"/profiles/A.conf"_s));
    // Only the first assignment changed the path, so profileChanged fires once, although both
    // assignments wrote to the store.
    QCOMPARE(configPath.size(), 1);

    // The file on disk holds the values, for the next launch.
    Defaults reread(launch.fakes.paths.settingsDirectory, Defaults::standardDomain);
    QCOMPARE(reread.string(SettingsKeys::configPath.name), std::optional(u"/profiles/A.conf"_s));
    QCOMPARE(reread.boolValue(SettingsKeys::autoStart.name), std::optional(false));
}

void TestCoreConstruction::unreadableProfileGivesEmptySummary()
{
    TestSupport::TempHome home;
    Launch launch;
    // The byte 0xff is not valid UTF-8, so the whole file counts as unreadable, including the
    // well-formed api-listen line before it.
    writeFile(launch.fakes.paths.legacyProfile(), "[General]\napi-listen = 127.0.0.1:7002\n\xff\n");
    const auto core = launch.start();
    QCOMPARE(core->config().summary(), ConfigSummary::fromText(u""));
    QVERIFY(!core->config().summary().apiPort);
}

void TestCoreConstruction::apiFollowsTheRunningProfile()
{
    TestSupport::TempHome home;
    Launch launch;
    const auto core = launch.start();
    // The client takes its token directory from the application paths.
    QCOMPARE(core->api()->tokenDirectory, launch.fakes.paths.apiTokenDirectory);

    // The active profile loses its control API: no client while no core runs.
    writeFile(core->config().configPath(), "[General]\nhttp-listen = 127.0.0.1:6252\n");
    // refreshSummary rereads the active profile from disk; without it the summary would still hold
    // the starter's port.
    core->refreshSummary();
    QVERIFY(!core->config().summary().apiPort);
    QVERIFY(!core->api());

    // A running core keeps the port it was started with, whatever the profile says now.
    CoreStateInjector inject(*core);
    inject.setRunningSummary(ConfigSummary::fromText(u"[General]\napi-listen = 127.0.0.1:7100\n"));
    // A root PID makes coreRunning true, and from then on the client comes from the running
    // summary, not the profile's.
    inject.setRootPID(4242);
    QVERIFY(core->coreRunning());
    QCOMPARE(core->api()->port(), 7100);
    writeFile(core->config().configPath(), "[General]\napi-listen = 0.0.0.0:7200\n");
    core->refreshSummary();
    QCOMPARE(core->api()->port(), 7100);
    QCOMPARE(core->api()->host(), u"127.0.0.1"_s);

    inject.setRootPID(std::nullopt);
    QCOMPARE(core->api()->port(), 7200);
    QCOMPARE(core->api()->host(), u"127.0.0.1"_s); // the host part of api-listen is never used

    // A port no client can reach gives none.
    writeFile(core->config().configPath(), "[General]\napi-listen = 127.0.0.1:70000\n");
    // 70000 is above 65535, the largest TCP port.
    core->refreshSummary();
    QVERIFY(!core->api());
}

void TestCoreConstruction::staleResourceNoticeIsKeptPerProfile()
{
    TestSupport::TempHome home;
    Launch launch;
    const auto core = launch.start();
    const QString stale = u"geoip: using stale database cache"_s;
    // A WARN line about a stale cache raises a problem notice and stores the active profile's path
    // under resourceFailureProfile.
    core->run().appendLog(std::nullopt, u"WARN"_s, stale, false);
    QVERIFY(core->problemNotice());
    QCOMPARE(launch.userDefaults->string(SettingsKeys::resourceFailureProfile.name), std::optional(core->config().configPath()));

    // The next launch on the same profile does not show it again.
    const auto next = launch.start();
    // The new Core finds the stored path equal to its own configPath and keeps the notice hidden.
    next->run().appendLog(std::nullopt, u"WARN"_s, stale, false);
    QVERIFY(!next->problemNotice());

    // Activating a profile lets it appear again, and stores the new path.
    writeFile(launch.fakes.paths.profilesDirectory + u"/Work.conf"_s, "[General]\n");
    next->profileStore()->activate(u"Work"_s);
    // applyProfilePath, called after activate, is what removes the stored marker and writes the
    // new configPath.
    next->applyProfilePath();
    QVERIFY(!launch.userDefaults->contains(SettingsKeys::resourceFailureProfile.name));
    QCOMPARE(launch.userDefaults->string(SettingsKeys::configPath.name), std::optional(next->config().configPath()));
    next->run().appendLog(std::nullopt, u"WARN"_s, stale, false);
    QVERIFY(next->problemNotice());
}

void TestCoreConstruction::ledgerRoundTrip()
{
    SubscriptionTrafficLedger ledger;
    QCOMPARE(SubscriptionTrafficLedger::fromJson(ledger.toJson()), std::optional(ledger));
    // An empty ledger serializes with only days and lastTotals; lastRun and aliases are left out
    // while unset.
    QCOMPARE(ledger.toJson(), QByteArray(R"({"days":{},"lastTotals":{}})"));

    // The largest 64-bit unsigned value must come back exact, which a byte count stored as a
    // double would not.
    ledger.days[u"2025-12-06"_s][u"机场"_s] = 18446744073709551615ULL;
    ledger.lastTotals[u"机场"_s] = 12;
    ledger.lastRun = u"pid:42"_s;
    ledger.aliases = QHash<QString, QString> { { u"old"_s, u"机场"_s } };
    QCOMPARE(SubscriptionTrafficLedger::fromJson(ledger.toJson()), std::optional(ledger));
}

void TestCoreConstruction::ledgerRejects_data()
{
    // The rows spell out the rules: days and lastTotals are required objects, byte counts are
    // non-negative integers, lastRun is a string, and alias values are strings.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("no days") << QByteArray(R"({"lastTotals":{}})");
    QTest::newRow("no lastTotals") << QByteArray(R"({"days":{}})");
    QTest::newRow("null days") << QByteArray(R"({"days":null,"lastTotals":{}})");
    QTest::newRow("negative bytes") << QByteArray(R"({"days":{"d":{"a":-1}},"lastTotals":{}})");
    QTest::newRow("fractional total") << QByteArray(R"({"days":{},"lastTotals":{"a":1.5}})");
    QTest::newRow("text total") << QByteArray(R"({"days":{},"lastTotals":{"a":"1"}})");
    QTest::newRow("lastRun number") << QByteArray(R"({"days":{},"lastTotals":{},"lastRun":1})");
    QTest::newRow("alias number") << QByteArray(R"({"days":{},"lastTotals":{},"aliases":{"a":1}})");
}

void TestCoreConstruction::ledgerRejects()
{
    QFETCH(QByteArray, json);
    // Every malformed input gives no ledger at all, never a partly filled one.
    QCOMPARE(SubscriptionTrafficLedger::fromJson(json), std::nullopt);
}

void TestCoreConstruction::storedLedgerIsRestored()
{
    TestSupport::TempHome home;
    Launch launch;
    SubscriptionTrafficLedger ledger;
    ledger.lastTotals[u"a"_s] = 5;
    ledger.lastRun = u"pid:7"_s;
    launch.userDefaults->setData(SettingsKeys::subscriptionTraffic.name, ledger.toJson());
    // A ledger stored as data comes back equal, lastRun included.
    QCOMPARE(launch.start()->config().subscriptionTraffic(), ledger);

    launch.userDefaults->setData(SettingsKeys::subscriptionTraffic.name, "{\"days\":{}}");
    // A stored value that fails to parse, here one missing lastTotals, leaves Core with an empty
    // ledger.
    QCOMPARE(launch.start()->config().subscriptionTraffic(), SubscriptionTrafficLedger {});
    // Something that is no data value is no ledger either.
    launch.userDefaults->setString(SettingsKeys::subscriptionTraffic.name, QString::fromUtf8(ledger.toJson()));
    QCOMPARE(launch.start()->config().subscriptionTraffic(), SubscriptionTrafficLedger {});
}

void TestCoreConstruction::coreBinary_data()
{
    QTest::addColumn<bool>("inBundle");
    QTest::addColumn<std::optional<QByteArray>>("environment");
    QTest::addColumn<QString>("expected"); // "bundle", "environment" or "development"
    // Precedence is bundle, then PALVEX_CORE, then the build tree; a file in the bundle wins even
    // when the variable is set.
    QTest::newRow("bundle wins over PALVEX_CORE") << true << std::optional<QByteArray>("/opt/other/palvex") << u"bundle"_s;
    QTest::newRow("bundle alone") << true << std::optional<QByteArray>() << u"bundle"_s;
    // The variable's path is returned as it stands, without a check that the file exists.
    QTest::newRow("PALVEX_CORE, not checked") << false << std::optional<QByteArray>("/does/not/exist") << u"environment"_s;
    // Even an empty value counts as set and is returned.
    QTest::newRow("PALVEX_CORE empty") << false << std::optional<QByteArray>("") << u"environment"_s;
    QTest::newRow("neither") << false << std::optional<QByteArray>() << u"development"_s;
}

void TestCoreConstruction::coreBinary()
{
    QFETCH(bool, inBundle);
    QFETCH(std::optional<QByteArray>, environment);
    QFETCH(QString, expected);

    TestSupport::TempHome home;
    Launch launch;
    launch.fakes.resourcesDirectory = home.path() + u"/bundle/Resources"_s;
    if (inBundle)
        writeFile(launch.fakes.resourcesDirectory + u"/palvex"_s, "not even executable");
    std::optional<TestSupport::ScopedEnv> variable;
    // The earlier value and whether it was set are both saved, so the variable can be put back
    // after coreBinary, whichever branch changed it.
    const QByteArray saved = qgetenv("PALVEX_CORE");
    const bool wasSet = qEnvironmentVariableIsSet("PALVEX_CORE");
    if (environment)
        variable.emplace("PALVEX_CORE", *environment);
    else
        qunsetenv("PALVEX_CORE");
    const auto core = launch.start();
    // The lookup happens while the row's environment is in place, before the variable is restored.
    const std::optional<QString> found = core->coreBinary();
    variable.reset();
    if (wasSet)
        qputenv("PALVEX_CORE", saved);

    if (expected == u"bundle") {
        QCOMPARE(found, std::optional(launch.fakes.resourcesDirectory + u"/palvex"_s));
    } else if (expected == u"environment") {
        // The expected path is the raw value decoded as local 8-bit text, so an empty value gives
        // an empty string.
        QCOMPARE(found, std::optional(QString::fromLocal8Bit(*environment)));
    } else {
        // The build tree's reference core, when it has been built.
        const QFileInfo development(TestSupport::referenceCorePath());
        if (development.isFile() && development.isExecutable())
            QCOMPARE(found, std::optional(development.filePath()));
        else
            QCOMPARE(found, std::nullopt);
    }
}

void TestCoreConstruction::previewIsolatesSettings()
{
    TestSupport::TempHome home;
    Launch launch;
    // These user settings differ from the preview's expected values, so any leak into the preview
    // would show in the checks below.
    launch.userDefaults->setBool(SettingsKeys::autoStart.name, true);
    launch.userDefaults->setString(u"appearance"_s, u"dark"_s);
    const QStringList userKeys = launch.userDefaults->keys();
    QSignalSpy userWrites(launch.userDefaults.get(), &Defaults::changed);

    const QString profiles = home.path() + u"/attached/profiles"_s;
    writeFile(profiles + u"/Work.conf"_s, "[General]\napi-listen = 127.0.0.1:6999\n");
    const QString tests = home.path() + u"/node-tests.json"_s;
    writeFile(tests,
        R"([{"node":"A","ok":true,"latency_ms":42},)"
        R"({"node":"B","ok":false,"latency_ms":80,"error":"timeout"},)"
        R"({"node":"C","ok":true},)"
        R"({"node":"A","ok":false,"error":"reset"}])");

    E2ELaunch attachment;
    attachment.host = u"127.0.0.1"_s;
    attachment.port = 6170;
    attachment.config = profiles + u"/Work.conf"_s;
    attachment.destination = u"editor-rules"_s;
    attachment.ready = home.path() + u"/ready.json"_s;
    attachment.nodeTests = tests;
    // The domain names the preview's own settings file, kept apart from the standard domain.
    attachment.preferenceDomain = u"dev.palvex.e2e.0F0E0D0C-0000-4000-8000-000000000001"_s;

    const auto core = launch.start(attachment);

    // The user's store was neither read for the preview nor changed.
    QCOMPARE(userWrites.size(), 0);
    QCOMPARE(launch.userDefaults->keys(), userKeys);
    QVERIFY(&core->defaults() != launch.userDefaults.get());
    QCOMPARE(core->defaults().filePath(),
        launch.fakes.paths.settingsDirectory + u"/"_s + attachment.preferenceDomain + u".json"_s);
    QCOMPARE(core->defaults().string(u"activeProfileName"_s), std::optional(u"Work"_s));
    // The preview's store has its own values, so the user's "dark" does not carry over.
    QCOMPARE(core->defaults().string(u"appearance"_s), std::optional(u"light"_s));
    QCOMPARE(core->defaults().boolValue(SettingsKeys::autoStart.name), std::optional(false));
    QCOMPARE(core->autoStart(), false);
    QCOMPARE(core->config().configPath(), attachment.config);
    // With a configPath given by the attachment, no starter profile is written.
    QVERIFY(!QFileInfo::exists(launch.fakes.paths.legacyProfile()));

    QCOMPARE(core->requestedPane(), std::optional(Pane::profile));
    // Attached to a core that already runs, Core reports starting and coreRunning without
    // launching a process or starting discovery.
    QCOMPARE(core->state(), Core::State::starting());
    QVERIFY(!core->discovering());
    QVERIFY(core->coreRunning());
    QCOMPARE(core->config().summary().apiPort, std::optional<qint64>(6999));
    QCOMPARE(core->api()->port(), 6170); // the attached core's, not the profile's

    // Every node maps to -1: B and the later A failed, and C passed but gave no latency_ms.
    QCOMPARE(core->latency().nodeLatencies(), (Latency::LatencyMap { { u"A"_s, -1 }, { u"B"_s, -1 }, { u"C"_s, -1 } }));
    QCOMPARE(core->latency().nodeTests().value(u"B"_s).error, std::optional(u"timeout"_s));
    QCOMPARE(core->latency().nodeTests().value(u"A"_s).error, std::optional(u"reset"_s)); // the later result won

    // The attachment adds exactly one APP entry to the log, naming the host and port it joined.
    QCOMPARE(core->logs().size(), 1);
    QCOMPARE(core->logs().first().level, u"APP"_s);
    QCOMPARE(core->logs().first().message, u"attached to existing core at 127.0.0.1:6170"_s);
}

PALVEX_TEST_GUILESS_MAIN(TestCoreConstruction)
#include "tst_coreconstruction.moc"
