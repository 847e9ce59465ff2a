// The nodes page over a real profile file and scripted operations: what it lists (local nodes,
// chains and the catalogue, sections, duplicates by position), the search and categories, the
// latency a row shows, the covers, "测试全部", the triggers that read the file again (and those
// that do not), the intent, the row menu, and that latency changes reach rows as dataChanged.
#include "ui/pages/nodes/NodeBrowserRules.h"
#include "ui/pages/nodes/NodeDetailSheet.h"
#include "ui/pages/nodes/NodeListModel.h"
#include "ui/pages/nodes/NodesView.h"
#include "ui/pages/nodes/ProxyChainEditor.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using NodeBrowserRules::Category;
using NodeBrowserRules::Cover;

namespace {

// Clipboard that keeps the last text set, so rowMenu can check what the copy-server entry wrote.
struct RecordingClipboard : Clipboard {
    QString text;
    void setText(const QString &value) override { text = value; }
};

// Legacy carries a policy-path, so it counts as a subscription line, not a node. Via's second hop
// is the imported @Sub/JP%201.
const QByteArray profileText = "[Proxy]\nHK-01 = ss, hk.example, 8388, password=x\nJP = trojan, jp.example, 443\n"
                               "Legacy = http, policy-path=https://sub.example/list\n\n[Proxy Group]\n"
                               "Auto = url-test, HK-01, JP\nVia = relay, HK-01, @Sub/JP%201\n\n"
                               "[Subscription]\nSub = policy-path=file:///tmp/sub.list\n\n[Rule]\nFINAL,Auto\n";

// Builds a catalogue node whose id is @source/name with only spaces encoded as %20. For example,
// Sub and "JP 1" give @Sub/JP%201, the same id as Via's hop in profileText.
SubscriptionNode catalogueNode(const QString &source, const QString &name, const QString &server)
{
    return SubscriptionNode { u"@"_s + source + u"/"_s + QString(name).replace(u' ', u"%20"_s), name, source,
        u"vmess"_s, server, 443, std::nullopt };
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Collects each row's display text, with header rows marked "# ", so sections and their order
// compare as one list.
QStringList titles(const NodeListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString title = model.index(row).data().toString();
        out.append(model.isHeader(row) ? u"# "_s + title : title);
    }
    return out;
}

} // namespace

class TestNodesView : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    ScriptedCoreActions actions;
    RecordingClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    // The view reads the intent through the first function and clears it through the second. The
    // intent test checks that it is consumed.
    std::optional<NodesIntent> intent;

    NodesView *show()
    {
        // The view takes a getter and a setter over the intent member.
        auto *view = new NodesView(*context, { [this] { return intent; }, [this](std::optional<NodesIntent> i) { intent = i; } },
                                   window.get());
        view->resize(window->size());
        view->show();
        settle();
        // The catalogue load answers at once: one scripted wait at a time.
        while (actions.release()) { }
        settle();
        return view;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::placeholder, profileText);
        core = makeCore();
        actions.calls.clear();
        intent.reset();
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 1000, 800 }));
        window->show();
    }

    void cleanup()
    {
        window.reset();
        while (actions.release()) { }
        settle();
        context.reset();
        core.reset();
        tearDown();
    }

    // ---- The rules

    void localRecords()
    {
        // profileText plus a second [Proxy Group] holding Via = RELAY gives four records: two
        // nodes and two chains, both with id Chain:Via, kept by position.
        const QList<NodeRecord> records = NodeBrowserRules::localRecords(QString::fromUtf8(profileText)
                                                                         + u"[Proxy Group]\nVia = RELAY, JP, HK-01\n"_s);
        QStringList ids;
        for (const NodeRecord &record : records)
            ids.append(record.id);
        // The [Proxy] line with policy-path is a subscription and stays out; RELAY counts as a chain.
        QCOMPARE(ids, (QStringList { u"Proxy:HK-01"_s, u"Proxy:JP"_s, u"Chain:Via"_s, u"Chain:Via"_s }));
        // The first Via's endpoint joins its hops with an arrow. The imported hop reads source /
        // decoded name.
        QCOMPARE(records.at(2).endpoint, u"HK-01 → Sub / JP 1"_s);
        // The last text's records and entries are kept: the same text gives the same, another
        // text or catalogue its own.
        const QString edited = u"[Proxy]\nKR = ss, kr.example, 1\n"_s;
        // A text with one [Proxy] line yields one record, Proxy:KR.
        QCOMPARE(NodeBrowserRules::localRecords(edited).size(), 1);
        QCOMPARE(NodeBrowserRules::localRecords(edited).first().id, u"Proxy:KR"_s);
        const QList<NodeRecord> local = NodeBrowserRules::localRecords(edited);
        // entries appends catalogue nodes to the local records: 1 + 0 = 1 and 1 + 1 = 2.
        // profileText's HK-01, JP and Via give 3.
        QCOMPARE(NodeBrowserRules::entries(local, {}).size(), 1);
        QCOMPARE(NodeBrowserRules::entries(local, { catalogueNode(u"A"_s, u"A 1"_s, u"a1.example"_s) }).size(), 2);
        QCOMPARE(NodeBrowserRules::entries(NodeBrowserRules::localRecords(QString::fromUtf8(profileText)), {}).size(), 3);
    }

    // Interleaved subscriptions give one section each, in order of first appearance; a local and
    // an imported node of one name are both listed.
    void sections()
    {
        // Catalogue order is B, A, B. Sections follow the first appearance of each source, so B's
        // section holds both of its nodes. Its HK-01 is listed beside the local HK-01.
        const QList<NodeBrowserRules::Entry> entries = NodeBrowserRules::entries(
            NodeBrowserRules::localRecords(QString::fromUtf8(profileText)),
            { catalogueNode(u"B"_s, u"HK-01"_s, u"b1.example"_s), catalogueNode(u"A"_s, u"A 1"_s, u"a1.example"_s),
              catalogueNode(u"B"_s, u"B 2"_s, u"b2.example"_s) });
        const QList<int> all = NodeBrowserRules::visible(entries, QString(), Category::all);
        const QList<NodeBrowserRules::Section> sections = NodeBrowserRules::sections(entries, all);
        QStringList shown;
        for (const NodeBrowserRules::Section &section : sections) {
            QStringList names;
            for (int row : section.rows)
                names.append(entries.at(row).record.name);
            shown.append(NodeBrowserRules::sectionTitle(section) + u": "_s + names.join(u','));
        }
        QCOMPARE(shown, (QStringList { u"手动添加: HK-01,JP"_s, u"链路节点: Via"_s, u"订阅 · B: HK-01,B 2"_s,
                            u"订阅 · A: A 1"_s }));
    }

    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("category");
        QTest::addColumn<QStringList>("names");
        // The category index maps 0 to all, 1 to manual, 2 to imported and 3 to chains. The search
        // is trimmed and ignores case. It matches a subscription name, a server, a kind or a
        // chain's hop label, which is why Via matches "sub" and "sub / jp".
        QTest::newRow("subscription name, any case") << u"  sUb  "_s << 0 << QStringList { u"Via"_s, u"JP 1"_s, u"Other"_s };
        QTest::newRow("server, any case") << u"JP1.EXAMPLE"_s << 0 << QStringList { u"JP 1"_s };
        QTest::newRow("server of a local node") << u"hk.example"_s << 0 << QStringList { u"HK-01"_s };
        QTest::newRow("kind") << u"trojan"_s << 0 << QStringList { u"JP"_s };
        QTest::newRow("a chain's hop label") << u"sub / jp"_s << 0 << QStringList { u"Via"_s, u"JP 1"_s };
        QTest::newRow("manual only") << u"jp"_s << 1 << QStringList { u"JP"_s };
        QTest::newRow("imported only") << u"jp"_s << 2 << QStringList { u"JP 1"_s };
        QTest::newRow("chains only") << u"jp"_s << 3 << QStringList { u"Via"_s };
        QTest::newRow("chains, nothing matches") << u"zz"_s << 3 << QStringList {};
        // An index outside 0 to 3 falls back to the imported category.
        QTest::newRow("any other category is imported") << QString() << 9 << QStringList { u"JP 1"_s, u"Other"_s };
    }
    void search()
    {
        QFETCH(QString, search);
        QFETCH(int, category);
        QFETCH(QStringList, names);
        const QList<NodeBrowserRules::Entry> entries
            = NodeBrowserRules::entries(NodeBrowserRules::localRecords(QString::fromUtf8(profileText)),
                { catalogueNode(u"Sub"_s, u"JP 1"_s, u"jp1.example"_s), catalogueNode(u"Sub"_s, u"Other"_s, u"o.example"_s) });
        QStringList shown;
        for (int row : NodeBrowserRules::visible(entries, NodeBrowserRules::query(search), NodeBrowserRules::category(category)))
            shown.append(entries.at(row).record.name);
        QCOMPARE(shown, names);
    }

    void latency()
    {
        // Auto has HK without latency and JP at 90. Proxy has HK at 120 and JP at 60.
        PolicyGroup auto_ { u"Auto"_s, u"url-test"_s, u"HK"_s, { { u"HK"_s, std::nullopt, std::nullopt }, { u"JP"_s, 90, std::nullopt } } };
        PolicyGroup proxy { u"Proxy"_s, u"select"_s, u"HK"_s, { { u"HK"_s, 120, std::nullopt }, { u"JP"_s, 60, std::nullopt } } };
        const auto options = NodeBrowserRules::optionLatencies({ auto_, proxy });
        const QHash<QString, int> measured { { u"JP"_s, -1 } };
        // A measurement wins, even a failed one; else the first option that has a latency.
        QCOMPARE(NodeBrowserRules::latency(u"JP"_s, measured, options), std::optional<qint64>(-1));
        QCOMPARE(NodeBrowserRules::latency(u"HK"_s, measured, options), std::optional<qint64>(120));
        QCOMPARE(NodeBrowserRules::latency(u"JP"_s, {}, options), std::optional<qint64>(90));
        QCOMPARE(NodeBrowserRules::latency(u"SG"_s, measured, options), std::nullopt);
    }

    void cover_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("all");
        QTest::addColumn<int>("visible");
        QTest::addColumn<int>("cover");
        // Before the first read, the cover is loading. Once anything is visible, it is none. After
        // a successful read, an empty list shows empty even if a later read failed. A failed first
        // read with nothing, and a list filtered to zero, both show noMatch.
        QTest::newRow("before the first read") << false << false << 0 << 0 << int(Cover::loading);
        QTest::newRow("first read failed, nothing") << false << true << 0 << 0 << int(Cover::noMatch);
        QTest::newRow("first read failed, catalogue shown") << false << true << 3 << 3 << int(Cover::none);
        QTest::newRow("read, nothing at all") << true << false << 0 << 0 << int(Cover::empty);
        QTest::newRow("read, later failure, nothing") << true << true << 0 << 0 << int(Cover::empty);
        QTest::newRow("read, filtered away") << true << false << 4 << 0 << int(Cover::noMatch);
        QTest::newRow("read, shown") << true << false << 4 << 2 << int(Cover::none);
    }
    void cover()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, failed);
        QFETCH(int, all);
        QFETCH(int, visible);
        QFETCH(int, cover);
        QCOMPARE(int(NodeBrowserRules::cover(loaded, failed, all, visible)), cover);
    }

    void testAllEnabling_data()
    {
        QTest::addColumn<bool>("canTest");
        QTest::addColumn<int>("all");
        QTest::addColumn<bool>("nodeTesting");
        QTest::addColumn<bool>("groupTesting");
        QTest::addColumn<bool>("enabled");
        // Testing all needs a core that can test, a non-empty list, and no node or group test
        // already running.
        QTest::newRow("ready") << true << 2 << false << false << true;
        QTest::newRow("core cannot test") << false << 2 << false << false << false;
        QTest::newRow("empty list") << true << 0 << false << false << false;
        QTest::newRow("a node under test") << true << 2 << true << false << false;
        QTest::newRow("a group under test") << true << 2 << false << true << false;
    }
    void testAllEnabling()
    {
        QFETCH(bool, canTest);
        QFETCH(int, all);
        QFETCH(bool, nodeTesting);
        QFETCH(bool, groupTesting);
        QFETCH(bool, enabled);
        QCOMPARE(NodeBrowserRules::canTestAll(canTest, all, nodeTesting, groupTesting), enabled);
    }

    // ---- The page

    void listsProfileAndCatalogue()
    {
        CoreStateInjector state(*core);
        // The catalogue is injected before show, so the first build of the model includes it.
        state.setCatalogNodes({ catalogueNode(u"Sub"_s, u"HK-01"_s, u"s1.example"_s),
                                catalogueNode(u"Sub"_s, u"JP 1"_s, u"s2.example"_s) });
        NodesView *view = show();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Showing the page asks the core to load the node catalogue with the argument false.
        QVERIFY(actions.calls.contains(u"loadNodeCatalog false"_s));
        QVERIFY(view->loaded());
        QCOMPARE(titles(*view->model()), (QStringList { u"# 手动添加"_s, u"HK-01"_s, u"JP"_s, u"# 链路节点"_s, u"Via"_s,
                                             u"# 订阅 · Sub"_s, u"HK-01"_s, u"JP 1"_s }));
        // The count covers the five nodes, HK-01, JP, Via and the two imported ones, without the
        // three headers.
        QCOMPARE(view->header()->subtitle(), u"5 个节点"_s);
        QCOMPARE(view->countLabel()->text(), u"5 项"_s);
        QCOMPARE(view->cover(), Cover::none);
        QVERIFY(!view->emptyState());
        // The chain row shows its hops; an imported node its subscription and server.
        QCOMPARE(view->model()->index(4).data(NodeListModel::SubtitleRole).toString(), u"HK-01 → Sub / JP 1"_s);
        QCOMPARE(view->model()->index(4).data(NodeListModel::SymbolRole).toString(), u"link"_s);
        QCOMPARE(view->model()->index(7).data(NodeListModel::SubtitleRole).toString(), u"Sub · s2.example:443"_s);
        QCOMPARE(view->model()->index(7).data(NodeListModel::SymbolRole).toString(), u"server.rack"_s);
        QCOMPARE(view->model()->index(7).data(Qt::ToolTipRole).toString(), u"查看 JP 1 的详情"_s);

        // "测试全部" tests every record, not only the visible ones.
        view->setCategory(3);
        QCOMPARE(view->visibleCount(), 1);
        view->testAll();
        QCOMPARE(actions.calls.last(), u"testNodes HK-01,JP,Via,@Sub/HK-01,@Sub/JP%201"_s);
    }

    void twoEntriesOfOneNameBothStay()
    {
        // Two [Proxy] lines with the same name give two rows. The second row shows its own server.
        writeProfile("[Proxy]\nA = ss, a.example, 1\nA = ss, b.example, 2\n");
        NodesView *view = show();
        QCOMPARE(titles(*view->model()), (QStringList { u"# 手动添加"_s, u"A"_s, u"A"_s }));
        QCOMPARE(view->model()->index(2).data(NodeListModel::SubtitleRole).toString(), u"b.example:2"_s);
    }

    // A megabyte-long server or name: the row's joined texts keep bounded parts of it (its start
    // and, for the server, its end), and the painted row draws from the same bounded parts.
    void megabyteValuesAreBoundedInRowTexts()
    {
        // The host is 2^20 h characters. The subtitle keeps the whole host plus
        // ".end.example:8388", 17 characters.
        const QByteArray host(1 << 20, 'h');
        const QByteArray name = "N" + QByteArray(1 << 20, 'n') + "Z";
        writeProfile("[Proxy]\nLong = ss, " + host + ".end.example, 8388\n" + name + " = ss, n.example, 1\n");
        NodesView *view = show();
        QCOMPARE(view->model()->rowCount(), 3);
        const QModelIndex server = view->model()->index(1);
        QCOMPARE(server.data(NodeListModel::SubtitleRole).toString().size(), host.size() + 17); // the whole server stays the model's
        // The spoken text stays under 4096 characters. It keeps the name and the start of the
        // host, an ellipsis, and the host's end with the port.
        const QString spoken = server.data(Qt::AccessibleTextRole).toString();
        QVERIFY2(spoken.size() < 4096, qPrintable(QString::number(spoken.size())));
        QVERIFY(spoken.startsWith(u"Long, hhhh"_s));
        QVERIFY(spoken.endsWith(u"hhh.end.example:8388"_s) && spoken.contains(u"…"_s));
        const QModelIndex named = view->model()->index(2);
        const QString tip = named.data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.size() < 4096, qPrintable(QString::number(tip.size())));
        QVERIFY(tip.contains(u"Nnnn"_s) && tip.contains(u"nnZ"_s) && tip.contains(u"…"_s));
        QVERIFY(named.data(Qt::AccessibleTextRole).toString().size() < 4096);
        // The rows paint (offscreen) without reaching past the bounded parts.
        view->list()->viewport()->repaint();
    }

    void searchAndClearFilters()
    {
        NodesView *view = show();
        // Chains only plus the search "nothing" match no row, so the cover is noMatch. The empty
        // state's button clears the search field and resets the category to 0.
        view->setCategory(3);
        view->searchField()->setText(u"nothing"_s);
        QCOMPARE(view->cover(), Cover::noMatch);
        QVERIFY(view->emptyState());
        view->emptyState()->findChild<QAbstractButton *>()->click();
        QCOMPARE(view->search(), QString());
        QCOMPARE(view->searchField()->text(), QString());
        QCOMPARE(view->category(), 0);
        QCOMPARE(view->cover(), Cover::none);
    }

    void emptyProfileAndReadErrors()
    {
        // A profile with no nodes or groups gives the empty cover with two buttons, and test all
        // stays disabled.
        writeProfile("[General]\nloglevel = info\n");
        NodesView *view = show();
        QCOMPARE(view->cover(), Cover::empty);
        QCOMPARE(view->emptyState()->findChildren<QAbstractButton *>().size(), 2);
        QVERIFY(!view->testAllButton()->isEnabled());

        // A later failure keeps what was listed and shows the error.
        writeProfile("[Proxy]\nA = ss, a, 1\n");
        view->refresh();
        QCOMPARE(view->records().size(), 1);
        // An unreadable file keeps the one record read before and sets a load error that starts
        // with the node-list read message.
        writeProfile("[Proxy]\n\xff\xfe\n");
        view->refresh();
        QCOMPARE(view->records().size(), 1);
        QVERIFY(view->loadError()->startsWith(u"无法读取节点列表："_s));
        QVERIFY(view->errorCard());
        // The catalogue's error shows in the same card once the file reads again.
        CoreStateInjector(*core).setCatalogError(u"订阅 Sub 读取失败"_s);
        writeProfile("[Proxy]\nA = ss, a, 1\n");
        view->refresh();
        QVERIFY(view->errorCard());
        QVERIFY(!view->loadError());
    }

    void loadingCatalogueShowsProgress()
    {
        // The progress line follows the core's catalogue-loading flag both ways.
        CoreStateInjector(*core).setLoadingCatalog(true);
        NodesView *view = show();
        QVERIFY(view->progressLine()->isVisible());
        CoreStateInjector(*core).setLoadingCatalog(false);
        QVERIFY(!view->progressLine()->isVisible());
    }

    // The file is read only on the triggers; a summary publication with the same counts is none.
    void readsOnlyOnTriggers()
    {
        // Republishing the same summary reads nothing, while a changed proxy count reads once. The
        // reloading and chain-update flags each cause a read when they turn false, not when they
        // turn true. A new config path reads once.
        NodesView *view = show();
        const int shown = view->reads();
        CoreStateInjector state(*core);
        ConfigSummary summary = core->config().summary();
        state.setSummary(summary);
        QCOMPARE(view->reads(), shown);
        summary.proxyCount += 1;
        state.setSummary(summary);
        QCOMPARE(view->reads(), shown + 1);
        state.setReloading(true);
        QCOMPARE(view->reads(), shown + 1);
        state.setReloading(false);
        QCOMPARE(view->reads(), shown + 2);
        state.setUpdatingProxyChain(true);
        state.setUpdatingProxyChain(false);
        QCOMPARE(view->reads(), shown + 3);
        state.setConfigPath(profile + u".other"_s);
        QCOMPARE(view->reads(), shown + 4);
    }

    // Latency and test changes reach the rows that changed as dataChanged, never as a reset.
    void latencyIsDataChanged()
    {
        // JP is row 2, after the header and HK-01. One latency publication emits one dataChanged
        // that spans only that row, and no reset.
        NodesView *view = show();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(view->model(), &QAbstractItemModel::dataChanged);
        CoreStateInjector state(*core);
        state.setNodeLatencies({ { u"JP"_s, 88 } });
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(changes.first().at(1).value<QModelIndex>().row(), 2);
        QCOMPARE(view->model()->index(2).data(NodeListModel::LatencyRole).toLongLong(), 88);
        // Marking HK-01, row 1, under test emits a second dataChanged. The test-all button shows
        // its testing text and is disabled.
        state.setTestingNodes({ u"HK-01"_s });
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 2);
        QVERIFY(view->model()->index(1).data(NodeListModel::TestingRole).toBool());
        QCOMPARE(view->testAllButton()->text(), u"测试中…"_s);
        QVERIFY(!view->testAllButton()->isEnabled());
    }

    void intentSubscriptionOpensTheSheetOnce()
    {
        // A subscription intent is consumed on show: it is cleared and the add-subscription sheet
        // opens. Showing the page again after that sheet closes opens nothing.
        intent = NodesIntent::subscription;
        NodesView *view = show();
        QCOMPARE(intent, std::nullopt);
        QVERIFY(qobject_cast<AddSubscriptionSheet *>(view->sheet()));
        view->hide();
        view->sheet()->reject();
        settle();
        view->show();
        settle();
        QVERIFY(!view->sheet());
    }

    void opensChainEditorOrDetail()
    {
        NodesView *view = show();
        // Row 4, the Via chain, opens the chain editor. Once held loads are released, closing the
        // editor makes the page read the file once.
        view->open(4);
        QVERIFY(qobject_cast<ProxyChainEditor *>(view->sheet()));
        const int reads = view->reads();
        settle();
        while (actions.release()) { }
        settle();
        view->sheet()->reject();
        settle();
        while (actions.release()) { }
        settle();
        QCOMPARE(view->reads(), reads + 1);
        // Row 1, the local HK-01, opens its detail sheet instead.
        view->open(1);
        auto *sheet = qobject_cast<NodeDetailSheet *>(view->sheet());
        QVERIFY(sheet);
        QCOMPARE(sheet->node().name, u"HK-01"_s);
    }

    void rowMenu()
    {
        NodesView *view = show();
        // With JP under test, its row menu shows the test entry with its testing text and
        // disabled.
        CoreStateInjector(*core).setTestingNodes({ u"JP"_s });
        const auto entries = [](QMenu *menu) {
            QStringList out;
            for (QAction *action : menu->actions())
                out.append(action->text() + (action->isEnabled() ? QString() : u" (off)"_s));
            return out;
        };
        QListView *list = view->list();
        const auto openMenuAt = [list](int row) -> QMenu * {
            // Right-clicks the row's centre and takes the menu from the active popup, which is
            // null if no menu opened.
            QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->visualRect(list->model()->index(row, 0)).center());
            return qobject_cast<QMenu *>(QApplication::activePopupWidget());
        };
        QMenu *menu = openMenuAt(2);
        QVERIFY(menu);
        QCOMPARE(entries(menu), (QStringList { u"查看详情"_s, u"测试中… (off)"_s, u"复制名称"_s, u"复制服务器"_s }));
        // The fourth entry copies the server, writing JP's host:port to the clipboard.
        menu->actions().at(3)->trigger();
        menu->close();
        QCOMPARE(clipboard.text, u"jp.example:443"_s);
        // A chain's: edit, test, copy the name; no server.
        menu = openMenuAt(4);
        QVERIFY(menu);
        QCOMPARE(entries(menu), (QStringList { u"编辑链路"_s, u"测试节点"_s, u"复制名称"_s }));
        menu->close();
    }
};

PALVEX_TEST_MAIN(TestNodesView)
#include "tst_nodesview.moc"
