// The nodes page, its detail sheet and the chain card end to end with the reference core stopped
// (its tools only): two [Proxy] nodes, chains and a file:// subscription Sub are listed in their
// sections; "测试全部" measures them through `probe`; the sheet's delete takes a node out of
// [Proxy] and its groups, and a delete the check refuses for a subnet condition names that group and
// the condition's line in the file; the card refuses a chain in use with Core's message and removes
// an unused one.
#include "ui/pages/nodes/NodeDetailSheet.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodesView.h"
#include "ui/pages/nodes/ProxyChainCard.h"

#include "config/ConfigText.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/SettingsKeys.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "Platform/ToolRunner.h"

#include <QTest>

using namespace Qt::StringLiterals;
using TestSupport::ScopedEnv;

namespace {

constexpr int coreTimeout = 20000;

QStringList titles(const NodeListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString title = model.index(row).data().toString();
        out.append(model.isHeader(row) ? u"# "_s + title : title);
    }
    return out;
}

int rowOf(const NodeListModel &model, const QString &title)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (!model.isHeader(row) && model.index(row).data().toString() == title)
            return row;
    }
    return -1;
}

} // namespace

class TestNodesViewE2E : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> probeEnv;

    std::unique_ptr<Core> makeRealCore()
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        const QString probes = home->path() + u"/probes.json"_s;
        TestSupport::writeFile(probes, R"({"A":{"latency_ms":42},"B":{"latency_ms":57},"Via":{"latency_ms":90},)"
                                       R"("Spare":{"latency_ms":95},"@Sub/HK%2001":{"latency_ms":30},)"
                                       R"("@Sub/JP%2001":{"latency_ms":31}})");
        probeEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_PROBE", probes.toUtf8());
        const QString source = home->path() + u"/sub.conf"_s;
        TestSupport::writeFile(source, "[Proxy]\nHK 01 = http, 127.0.0.1, 3128\nJP 01 = http, 127.0.0.1, 3129\n");
        writeProfile("[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\n\n[Proxy]\nA = http, 127.0.0.1, 3130\nB = http, 127.0.0.1, 3131\n\n"
              "[Subscription]\nSub = policy-path=\"file://" + source.toUtf8() + "\", update-interval=3600\n\n"
              "[Proxy Group]\nProxy = select, A, B, Via, DIRECT\nVia = relay, A, @Sub/HK%2001\n"
              "Spare = relay, A, @Sub/JP%2001\n\n[Rule]\nFINAL,Proxy\n");
    }

    void cleanup()
    {
        probeEnv.reset();
        tearDown();
    }

    void listTestAndDelete()
    {
        const auto core = makeRealCore();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 800 }));
        auto *view = new NodesView(context, {}, window.get());
        view->resize(window->size());
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(!core->config().catalogNodes().isEmpty() && !core->config().loadingCatalog(), coreTimeout);
        QCOMPARE(core->config().catalogError(), std::nullopt);
        QCOMPARE(titles(*view->model()), (QStringList { u"# 手动添加"_s, u"A"_s, u"B"_s, u"# 链路节点"_s, u"Via"_s,
                                             u"Spare"_s, u"# 订阅 · Sub"_s, u"HK 01"_s, u"JP 01"_s }));
        QCOMPARE(view->model()->index(0).data(NodeListModel::CountRole).toInt(), 2);

        // Every node through the core's probe, the core stopped.
        QTRY_VERIFY_WITH_TIMEOUT(view->testAllButton()->isEnabled(), coreTimeout);
        view->testAllButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(core->latency().nodeLatencies().contains(u"@Sub/JP%2001"_s) && core->latency().testingNodes().isEmpty(),
                                 coreTimeout);
        QCOMPARE(core->latency().nodeLatencies().value(u"A"_s), 42);
        QCOMPARE(core->latency().nodeLatencies().value(u"B"_s), 57);
        QCOMPARE(core->latency().nodeLatencies().value(u"@Sub/HK%2001"_s), 30);
        QCOMPARE(view->model()->index(rowOf(*view->model(), u"B"_s)).data(NodeListModel::LatencyRole).toLongLong(), 57);

        // The chain card: Via is used by Proxy; Spare by nothing.
        AppActivation activation;
        auto *card = new ProxyChainCard(context, activation, window.get());
        QCOMPARE(card->usesTexts(), (QStringList { u"引用：Proxy"_s, u"尚未被策略组引用"_s }));
        card->remove(u"Via"_s);
        QTRY_COMPARE_WITH_TIMEOUT(core->lastActionError(), std::optional(u"链路节点仍被引用，请先修改引用：Proxy"_s),
                                  coreTimeout);
        QVERIFY(QString::fromUtf8(TestSupport::readFile(profile)).contains(u"Via = relay"_s));
        card->remove(u"Spare"_s);
        QTRY_COMPARE_WITH_TIMEOUT(card->chains().size(), 1, coreTimeout);
        QCOMPARE(core->lastActionError(), std::nullopt);
        QVERIFY(!QString::fromUtf8(TestSupport::readFile(profile)).contains(u"Spare"_s));

        // The sheet's delete: B leaves [Proxy] and the group that listed it; the page follows.
        view->open(rowOf(*view->model(), u"B"_s));
        auto *sheet = qobject_cast<NodeDetailSheet *>(view->sheet());
        QVERIFY(sheet);
        QPointer<NodeDetailSheet> guard(sheet);
        sheet->remove();
        QTRY_VERIFY_WITH_TIMEOUT(!guard || !guard->isVisible(), coreTimeout);
        const QString text = QString::fromUtf8(TestSupport::readFile(profile));
        QCOMPARE(ConfigText::lines(u"Proxy", text), QStringList { u"A = http, 127.0.0.1, 3130"_s });
        QVERIFY(text.contains(u"Proxy = select, A, Via, DIRECT"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(*view->model(), u"B"_s), -1, coreTimeout);
    }

    // A subnet condition still names B after the delete took B out of the select group: the real
    // check refuses the text without B's line, and the sheet names the group and the file's line
    // of that condition, not the one the check counted.
    void deleteRefusedByAGroupCondition()
    {
        const QByteArray text = "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\nhttp-listen = 127.0.0.1:" + QByteArray::number(TestSupport::freeLoopbackPort())
            + "\n\n[Proxy]\nA = http, 127.0.0.1, 3130\nB = http, 127.0.0.1, 3131\n\n[Proxy Group]\n"
              "Main = select, A, B, DIRECT\nOffice = subnet, default=DIRECT, TYPE:WIRED=B\n\n[Rule]\nFINAL,Main\n";
        writeProfile(text);
        const int conditionLine = int(text.left(text.indexOf("Office = ")).count('\n')) + 1;
        const auto core = makeRealCore();
        CoreCommands actions(*core);
        IdleClipboard clipboard;
        UiContext context { *core, actions, clipboard };
        std::unique_ptr<QWidget> window(UiTestSupport::makePage(DS::Scheme::light, { 1000, 800 }));
        auto *view = new NodesView(context, {}, window.get());
        view->resize(window->size());
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(*view->model(), u"B"_s) >= 0 && !core->config().loadingCatalog(), coreTimeout);

        view->open(rowOf(*view->model(), u"B"_s));
        auto *sheet = qobject_cast<NodeDetailSheet *>(view->sheet());
        QVERIFY(sheet);
        sheet->remove();
        QTRY_VERIFY_WITH_TIMEOUT(sheet->error() && !sheet->working(), coreTimeout);
        const QString headline = u"「B」没有删除，配置没有改动，策略组「Office」的条件仍在使用它，请先在配置中修改这个策略组"_s;
        const QString fault = u"line "_s + QString::number(conditionLine) + u": unknown policy \"B\""_s;
        QCOMPARE(*sheet->error(), headline + u'\n' + fault);
        QCOMPARE(TestSupport::readFile(profile), text);
        // What the sheet shows: the refusal first, the file's line in sight.
        auto *shown = sheet->findChild<TokenLabel *>(u"errorHeadline"_s);
        QVERIFY(shown);
        QCOMPARE(shown->text(), headline);
        auto *hint = sheet->findChild<TokenLabel *>(u"errorHint"_s);
        QVERIFY(hint);
        // In the interface's words alone; the core's line stays in the details.
        QCOMPARE(hint->text(), u"配置第 "_s + QString::number(conditionLine) + u" 行仍在使用「B」"_s);
        QVERIFY(sheet->isVisible());
    }
};

PALVEX_TEST_MAIN(TestNodesViewE2E)
#include "tst_nodesviewe2e.moc"
