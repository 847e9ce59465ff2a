// The node catalog on a Core that runs no core: when `catalog` runs, what a run publishes, and
// what a late, failed or hung run leaves behind. The tool runner is scripted.
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "RoutingFixtures.h"
#include "TestSupport.h"

#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;
using TestSupport::ScopedEnv;

namespace {

// A machine without any core executable.
class CorelessCore : public Core {
public:
    using Core::Core;
    std::optional<QString> coreBinary() const override { return std::nullopt; }
};

const QString catalogJson = uR"({"nodes":[{"id":"@Sub/HK","name":"HK","source":"Sub","aliases":["HK-alias"]}],
    "groups":[{"group":"Auto","type":"select","selected":"@Sub/HK","options":[{"name":"@Sub/HK"}]}],
    "warnings":["Sub: served from cache","Other: served from cache"],
    "subscriptions":[{"group":"Sub","url":"file:///s","node_count":1}]})"_s;

// Answers after the test lets it: the run stays in flight meanwhile.
QCoro::Task<ToolResult> heldAnswer(std::shared_ptr<bool> release, ToolResult answer)
{
    while (!*release)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return answer;
}

} // namespace

class NodeCatalogTest : public QObject, CoreFixture {
    Q_OBJECT

    int catalogRuns() const
    {
        int runs = 0;
        for (const FakeToolRunner::Call &call : fakes->tools->calls)
            runs += call.arguments.value(0) == u"catalog"_s;
        return runs;
    }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::placeholder, "[General]\nloglevel = info\n\n[Rule]\nFINAL,DIRECT\n");
        fakes->tools->fallback = ToolResult { 0, catalogJson, catalogJson };
    }

    void cleanup() { tearDown(); }

    // A run publishes nodes, groups, the statuses (no core runs) and the warnings one per line, with
    // the profile path and the catalog time-out; a second call within 300 s runs nothing, a third
    // after 301 s (or a forced one) runs again.
    void loadPublishesAndIsReused()
    {
        const auto core = makeCore();
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCOMPARE(catalogRuns(), 1);
        const FakeToolRunner::Call &call = fakes->tools->calls.first();
        QCOMPARE(call.program, u"/opt/palvex-test/palvex"_s);
        QCOMPARE(call.arguments, (QStringList { u"catalog"_s, profile }));
        QCOMPARE(call.timeout, std::optional(std::chrono::milliseconds(120000)));
        QVERIFY(call.environment.isEmpty());
        QCOMPARE(core->config().catalogNodes().size(), 1);
        QCOMPARE(core->config().catalogNodes().first().id, u"@Sub/HK"_s);
        QCOMPARE(core->config().catalogGroups().size(), 1);
        QCOMPARE(core->config().subscriptions().size(), 1);
        QCOMPARE(core->config().subscriptions().first().group, u"Sub"_s);
        QCOMPARE(core->config().catalogError(), std::optional(u"Sub: served from cache\nOther: served from cache"_s));
        QVERIFY(!core->config().loadingCatalog());

        fakes->clock->advance(std::chrono::seconds(299));
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCOMPARE(catalogRuns(), 1);
        fakes->clock->advance(std::chrono::seconds(2));
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCOMPARE(catalogRuns(), 2);
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(catalogRuns(), 3);
    }

    // While a core runs the statuses come from its control API: the catalog's are ignored.
    void statusesIgnoredWhileRunning()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setState(Core::State::running());
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCOMPARE(core->config().catalogNodes().size(), 1);
        QVERIFY(core->config().subscriptions().isEmpty());
    }

    // A stored result is recorded again under the aliases the new catalog gives its node.
    void storedResultsReachNewAliases()
    {
        const auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setNodeTests({ { u"@Sub/HK"_s, result(u"@Sub/HK"_s, true, 70) } });
        inject.setNodeLatencies({ { u"@Sub/HK"_s, 70 } });
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCOMPARE(core->latency().nodeLatencies().value(u"HK-alias"_s, -2), 70);
        QCOMPARE(core->config().catalogGroups().first().options.first().latencyMs, std::optional<qint64>(70));
        // Recorded with "never measured": the automatic tests still find it due.
        QVERIFY(core->latency().automaticMeasuredAt().value(u"HK-alias"_s) == MeasuredTime::min());
    }

    // A call while a run is in flight starts no second process, forced or not.
    void noSecondRunWhileLoading()
    {
        const auto core = makeCore();
        const auto release = std::make_shared<bool>(false);
        fakes->tools->asyncHandler = [release](FakeToolRunner::Call) {
            return heldAnswer(release, ToolResult { 0, catalogJson, catalogJson });
        };
        QCoro::Task<> first = core->config().loadNodeCatalog(false);
        QVERIFY(core->config().loadingCatalog());
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(catalogRuns(), 1);
        *release = true;
        QCoro::waitFor(first);
        QVERIFY(!core->config().loadingCatalog());
        QCOMPARE(core->config().catalogNodes().size(), 1);
    }

    // A run that ends after a profile switch publishes nothing, and leaves nothing loading.
    void profileSwitchDuringTheRun()
    {
        const auto core = makeCore();
        const QString other = home->dataHome() + u"/Palvex/profiles/Other.conf"_s;
        TestSupport::writeFile(other, "[General]\n");
        const auto release = std::make_shared<bool>(false);
        fakes->tools->asyncHandler = [release](FakeToolRunner::Call) {
            return heldAnswer(release, ToolResult { 0, catalogJson, catalogJson });
        };
        QCoro::Task<> run = core->config().loadNodeCatalog(false);
        core->switchProfileState(other);
        *release = true;
        QCoro::waitFor(run);
        QVERIFY(core->config().catalogNodes().isEmpty());
        QVERIFY(!core->config().loadingCatalog());
        QCOMPARE(core->config().catalogError(), std::nullopt);
    }

    // Failures keep the previous catalog and say why.
    void failures_data()
    {
        QTest::addColumn<ToolResult>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("exit 2, trailing line feed") << ToolResult { 2, u"cannot read profile\n"_s } << u"cannot read profile"_s;
        QTest::newRow("hung, runner's time-out")
            << ToolResult { ToolRunner::timedOut, ToolRunner::timeoutMessage } << ToolRunner::timeoutMessage;
        QTest::newRow("launch failure") << ToolResult { ToolRunner::launchFailed, u" no such file \n"_s } << u"no such file"_s;
    }

    void failures()
    {
        QFETCH(ToolResult, answer);
        QFETCH(QString, error);
        const auto core = makeCore();
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        fakes->tools->fallback = answer;
        QCoro::waitFor(core->config().loadNodeCatalog(true));
        QCOMPARE(core->config().catalogError(), std::optional(error));
        QCOMPARE(core->config().catalogNodes().size(), 1);
        QVERIFY(!core->config().loadingCatalog());
    }

    void undecodableOutput()
    {
        const auto core = makeCore();
        fakes->tools->fallback = ToolResult { 0, u"{\"nodes\":"_s, u"{\"nodes\":"_s };
        QCoro::waitFor(core->config().loadNodeCatalog(false));
        QVERIFY(core->config().catalogError().has_value());
        QVERIFY(!core->config().catalogError()->isEmpty());
        QVERIFY(core->config().catalogNodes().isEmpty());
        QVERIFY(!core->config().loadingCatalog());
    }

    void noExecutable()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CorelessCore core(*defaults, std::nullopt, std::nullopt, false, fakes->services());
        QCoro::waitFor(core.config().loadNodeCatalog(true));
        QCOMPARE(core.config().catalogError(), std::optional(u"找不到 Palvex 内核"_s));
        QCOMPARE(catalogRuns(), 0);
        QVERIFY(!core.config().loadingCatalog());
    }
};

PALVEX_TEST_GUILESS_MAIN(NodeCatalogTest)
#include "tst_nodecatalog.moc"
