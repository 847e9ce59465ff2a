// The dashboard's request tabs: the rows made from recent requests and open connections, the host
// key, the pane bounds, the view's states (grouping, search, selection, pause, clearing, the menu
// and the inspector), the table's order, and the models under QAbstractItemModelTester as Core's
// lists change row by row.
#include "ui/pages/dashboard/DashboardRequest.h"
#include "ui/pages/dashboard/DashboardRequestDetail.h"
#include "ui/pages/dashboard/DashboardRequestModel.h"
#include "ui/pages/dashboard/DashboardRequestTable.h"
#include "ui/pages/dashboard/DashboardRequestsView.h"
#include "ui/pages/dashboard/DashboardSidebar.h"
#include "ui/pages/dashboard/DashboardTableView.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/context/UiContext.h"

#include "Platform/Defaults.h"

#include "FakeRunningApps.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QFontMetricsF>
#include <QTest>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

Connection recent(qint64 id, const QString &target, std::optional<QString> process = u"curl"_s)
{
    Connection c;
    c.id = id;
    c.network = u"tcp"_s;
    c.target = target;
    c.src = u"127.0.0.1:5000"_s;
    c.policy = u"Proxy"_s;
    c.rule = u"FINAL"_s;
    c.outbound = u"HK-01"_s;
    c.process = std::move(process);
    c.up = 10;
    c.down = 20;
    c.timeMs = 1765540800000 + id * 1000;
    c.time = u"12:00:00"_s;
    return c;
}

// An open connection: startMs steps one millisecond per id, up is id and down twice id, so rows
// differ in their numbers; the chain is Proxy then HK-01.
ActiveConnection open(quint64 id, const QString &target, std::optional<QString> process = u"curl"_s)
{
    ActiveConnection c;
    c.id = id;
    c.startMs = 1765540800000 + id;
    c.network = u"tcp"_s;
    c.target = target;
    c.src = u"127.0.0.1:5000"_s;
    c.rule = u"FINAL"_s;
    c.policy = u"Proxy"_s;
    c.chain = { u"Proxy"_s, u"HK-01"_s };
    c.outbound = u"HK-01"_s;
    c.process = std::move(process);
    c.up = id;
    c.down = 2 * id;
    return c;
}

// Keeps every text set, in order, so a test can check what a menu action copied.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts.append(text); }
};

// Lists the menu's actions without separators, a disabled one ending in " (off)", so one
// comparison checks both the texts and which are enabled.
QStringList titles(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions())
        if (!action->isSeparator())
            out.append(action->text() + (action->isEnabled() ? QString() : u" (off)"_s));
    return out;
}

} // namespace

class TestDashboardRequests : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    // Knows one running app, /usr/lib/firefox/firefox shown as "Firefox", so the process "firefox"
    // takes that display name while "curl" keeps its own.
    FakeAppNames names { { FakeRunningApps::app(u"/usr/lib/firefox/firefox"_s, u"Firefox"_s) } };
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    // Lives across tests; init clears its recorded calls.
    ScriptedCoreActions actions;
    RecordingClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;

    Core &core() { return *showcase->core; }
    // Sets Core's state and lists directly, as if Core had received them, and sends the same
    // change signals the views react to.
    CoreStateInjector inject() { return CoreStateInjector(core()); }

    // A page width by 760 whose layout fills it with the view, margins zero; one round of events
    // after show() lets the first layout and rows land. active picks the open-connections tab over
    // the recent one.
    DashboardRequestsView *makeView(bool active, int width = 1320)
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { width, 760 }));
        auto *view = new DashboardRequestsView(*context, *names, active, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        return view;
    }

    // The sidebar's group keys in the order the model keeps them.
    static QStringList groupKeys(DashboardRequestsView *view)
    {
        QStringList keys;
        for (const DashboardGroups::Group &g : view->sidebar()->model()->groups().groups)
            keys.append(g.key);
        return keys;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // In a wide face (Debian's) a time, a byte count, a number and a two-word policy name show
    // whole at the columns' starting widths; the target takes what is left.
    void dataColumnsFitTheirDataInAWideFace_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("policy") << int(DashboardRequestModel::policy) << u"Local SOCKS"_s;
        QTest::newRow("up") << int(DashboardRequestModel::upload) << u"999.9 KB"_s;
        QTest::newRow("down") << int(DashboardRequestModel::download) << u"100.0 MB"_s;
        QTest::newRow("time") << int(DashboardRequestModel::time) << u"04:19:22"_s;
        QTest::newRow("number") << int(DashboardRequestModel::number) << u"12345"_s;
    }

    void dataColumnsFitTheirDataInAWideFace()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        // The scope guard unpins the faces even when the check below returns early.
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        const auto unpin = qScopeGuard([] { DS::pinFontFamilies({}, {}); });
        // An empty model with the full column count, so the widths read come from the table's
        // starting widths alone, not from any data.
        QStandardItemModel model(0, DashboardRequestModel::columnCount_);
        DashboardTableView table;
        table.resize(1000, 400);
        table.setModel(&model);
        const qreal width = QFontMetricsF(DS::font(DS::FontToken::label)).horizontalAdvance(text);
        // The column must hold the sample text in the label font plus one cell inset on each side.
        QVERIFY2(table.columnWidth(column) >= width + 2 * DashboardCellDelegate::cellInset,
            qPrintable(QString::number(table.columnWidth(column))));
    }

    void init()
    {
        // A new core per test; the clipboard and the recorded calls are emptied, and both of
        // Core's lists set empty, so each test starts from none.
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        actions.calls.clear();
        clipboard.texts.clear();
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
        inject().setConnections({});
        inject().setActiveConnections({});
    }

    void cleanup()
    {
        // The window goes before the context and the core it was built on; the locale is reset
        // because timeOrder sets an English one.
        window.reset();
        context.reset();
        showcase.reset();
        QLocale::setDefault(QLocale::system());
    }

    void conversion()
    {
        // A negative recent id: number 0, the id text keeps its sign.
        Connection negative = recent(-5, u"a.example:443"_s);
        // With no source the row shows the dash.
        negative.src.reset();
        const DashboardRequest r = DashboardRequest::recent(negative, *names);
        QCOMPARE(r.id, u"recent:-5"_s);
        QCOMPARE(r.number, 0u);
        QCOMPARE(r.source, u"—"_s);
        // Policy and outbound are joined with an arrow.
        QCOMPARE(r.policy, u"Proxy → HK-01"_s);
        QCOMPARE(r.time, u"12:00:00"_s);
        QCOMPARE(r.up, 10u);
        // Policy and outbound the same subscription node: one label.
        Connection node = recent(6, u"b.example:443"_s);
        // The same subscription node as policy and outbound shows once: "@My%20Sub/JP%201" drops
        // its "@", decodes %20 and spaces the slash, giving "My Sub / JP 1".
        node.policy = node.outbound = u"@My%20Sub/JP%201"_s;
        // An absent upload counts as 0.
        node.up.reset();
        QCOMPARE(DashboardRequest::recent(node, *names).policy, u"My Sub / JP 1"_s);
        QCOMPARE(DashboardRequest::recent(node, *names).up, 0u);
        // An empty address stays empty.
        Connection empty = recent(7, u"c.example:443"_s);
        // An empty source stays empty; only an absent one gets the dash.
        empty.src = QString();
        QCOMPARE(DashboardRequest::recent(empty, *names).source, QString());

        // The largest quint64 id, with a process of two spaces and a chain ending in a
        // subscription group.
        ActiveConnection largest = open(std::numeric_limits<quint64>::max(), u"d.example:443"_s, u"  "_s);
        largest.chain = { u"Proxy"_s, u"@Sub/group/Auto"_s };
        largest.startMs = 0;
        const DashboardRequest a = DashboardRequest::active(largest, *names);
        // The id text prints the full unsigned value, 2^64 - 1.
        QCOMPARE(a.id, u"active:18446744073709551615"_s);
        QCOMPARE(a.number, std::numeric_limits<quint64>::max());
        // The "group" part of "@Sub/group/Auto" is not shown as a segment; the label ends with the
        // "· 策略组" suffix instead.
        QCOMPARE(a.policy, u"Proxy → Sub / Auto · 策略组"_s);
        // A process of only spaces counts as no application.
        QCOMPARE(a.application, AppNames::unknownName);
        // Started at 0: the start of 1970 in local time, shown.
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).toLocalTime();
        QVERIFY(!a.time.isEmpty());
        // Only the two-digit minute is compared, since the hour of the epoch depends on the local
        // zone.
        QVERIFY2(a.time.contains(QString::number(epoch.time().minute()).rightJustified(2, u'0')), qPrintable(a.time));
        // The sort key keeps the raw start, 0.
        QCOMPARE(a.sortTime, 0);
        // Recent and active rows of one id are told apart.
        QVERIFY(DashboardRequest::recent(recent(7, u"x:1"_s), *names).id != DashboardRequest::active(open(7, u"x:1"_s), *names).id);
        // The application is the display name.
        QCOMPARE(DashboardRequest::active(open(1, u"x:1"_s, u"firefox"_s), *names).application, u"Firefox"_s);
    }

    void search_data()
    {
        // Each row gives whether a ("firefox", no source) and b (a process of spaces) match the
        // query. The empty query matches both, the dash finds the missing source, the target
        // ignores case, the application matches by display name, the policy chain matches as
        // shown, and the network "tcp" matches neither though both rows use it.
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("missingSource");
        QTest::addColumn<bool>("spacesProcess");
        QTest::newRow("empty") << QString() << true << true;
        QTest::newRow("dash finds a missing source") << u"—"_s << true << false;
        QTest::newRow("unknown application") << u"未识别"_s << false << true;
        QTest::newRow("target case") << u"EXAMPLE.COM"_s << true << false;
        QTest::newRow("application name") << u"firefox"_s << true << false;
        QTest::newRow("policy chain") << u"proxy → hk"_s << true << true;
        QTest::newRow("network not searched") << u"tcp"_s << false << false;
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(bool, missingSource);
        QFETCH(bool, spacesProcess);
        ActiveConnection a = open(1, u"www.example.com:443"_s, u"firefox"_s);
        a.src.reset();
        ActiveConnection b = open(2, u"other.test:80"_s, u"   "_s);
        QCOMPARE(DashboardRequest::active(a, *names).matches(query), missingSource);
        QCOMPARE(DashboardRequest::active(b, *names).matches(query), spacesProcess);
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("host");
        QTest::newRow("name and port") << u"h.example:443"_s << u"h.example"_s;
        QTest::newRow("bracketed v6") << u"[::1]:53"_s << u"::1"_s;
        QTest::newRow("bare v6") << u"::1"_s << u"::1"_s;
        QTest::newRow("spaces") << u"a b"_s << u"a b"_s;
        QTest::newRow("case kept") << u"Host.Example:80"_s << u"Host.Example"_s;
    }

    void hosts()
    {
        QFETCH(QString, target);
        QFETCH(QString, host);
        // Host grouping's key for an open row and the host field of a recent row follow the same
        // rule for every row.
        QCOMPARE(DashboardGrouping::key(DashboardRequest::active(open(1, target), *names), DashboardGrouping::Grouping::host), host);
        QCOMPARE(DashboardRequest::recent(recent(1, target), *names).host, host);
    }

    // The panes' ranges follow the body's width W: shown widths clamp a stored width to them.
    void panes_data()
    {
        // At W 936 the upper bounds are 24% and 32% of W (224.64 and 299.52); at 1250 and 1600
        // they stop at 260 and 400.
        QTest::addColumn<int>("w");
        QTest::addColumn<double>("sidebarUpper");
        QTest::addColumn<double>("inspectorUpper");
        QTest::newRow("936") << 936 << 224.64 << 299.52;
        QTest::newRow("1250") << 1250 << 260.0 << 400.0;
        QTest::newRow("1600") << 1600 << 260.0 << 400.0;
    }

    void panes()
    {
        QFETCH(int, w);
        QFETCH(double, sidebarUpper);
        QFETCH(double, inspectorUpper);
        inject().setActiveConnections({ open(1, u"a:1"_s) });
        // Stored widths of 10000, far above any range, so the shown widths clamp to the upper
        // bounds.
        core().defaults().setDouble(PaneSizing::storageKey(u"dashboard.applications"_s), 10000);
        core().defaults().setDouble(PaneSizing::storageKey(u"dashboard.inspector"_s), 10000);
        // The page is 24 wider than the body, as the comparison below checks, so the body is
        // exactly w.
        DashboardRequestsView *view = makeView(true, w + 24);
        // Selecting a row opens the inspector, which must be visible for its width to count.
        view->select(u"active:1"_s);
        QApplication::processEvents();
        QCOMPARE(view->bodyWidth(), double(w));
        QVERIFY(view->inspectorPane()->isVisible());
        QCOMPARE(view->sidebarPane()->shownWidth(), sidebarUpper);
        QCOMPARE(view->inspectorPane()->shownWidth(), inspectorUpper);
        // Stored widths of 1 are below any range; the one-pixel resize makes a new layout read
        // them, and both clamp to the lower bounds, 160 and 240.
        core().defaults().setDouble(PaneSizing::storageKey(u"dashboard.applications"_s), 1);
        core().defaults().setDouble(PaneSizing::storageKey(u"dashboard.inspector"_s), 1);
        window->resize(w + 25, 760);
        QApplication::processEvents();
        QCOMPARE(view->sidebarPane()->shownWidth(), 160.0);
        QCOMPARE(view->inspectorPane()->shownWidth(), 240.0);
    }

    void emptyList()
    {
        // The recent tab with no rows: the count reads 0, clearing and the inspector are off, and
        // the sidebar holds only its fixed rows before the first group, row 0 counting 0.
        DashboardRequestsView *view = makeView(false);
        QCOMPARE(view->subtitle(), u"0 个请求"_s);
        QVERIFY(view->emptyState()->isVisible());
        QVERIFY(!view->clearButton()->isEnabled());
        QVERIFY(!view->inspectorButton()->isEnabled());
        QCOMPARE(view->sidebar()->model()->rowCount(), DashboardSidebarModel::firstGroupRow);
        QCOMPARE(view->sidebar()->model()->index(0).data(DashboardSidebarModel::countRole).toInt(), 0);
        QCOMPARE(view->footerText(), u"仅记录最近 2000 条连接事件"_s);
    }

    void groupingAndSearch()
    {
        // Two curl rows, one firefox row and one with no process.
        inject().setActiveConnections({ open(1, u"a.example:443"_s, u"firefox"_s), open(2, u"a.example:80"_s, u"curl"_s),
            open(3, u"b.example:443"_s, u"curl"_s), open(4, u"[::1]:53"_s, std::nullopt) });
        DashboardRequestsView *view = makeView(true);
        QCOMPARE(groupKeys(view), (QStringList { u"Firefox"_s, u"curl"_s, AppNames::unknownName }));
        // Row 2, the first group's row here, carries the raw process name, not the display name.
        QCOMPARE(view->sidebar()->model()->index(2).data(DashboardSidebarModel::processRole).toString(), u"firefox"_s);

        // A grouping change clears the group and the row.
        view->selectGroup(u"curl"_s);
        view->select(u"active:2"_s);
        // Within the curl group the higher number comes first.
        QCOMPARE(view->shownIds(), (QStringList { u"active:3"_s, u"active:2"_s }));
        // Changing the grouping drops both the chosen group and the row, since the old keys no
        // longer apply.
        view->setGrouping(DashboardGrouping::Grouping::host);
        QCOMPARE(view->selectedGroup(), std::nullopt);
        QCOMPARE(view->selection(), std::nullopt);
        // Two ports of one host are one group; keys in code-point order.
        QCOMPARE(groupKeys(view), (QStringList { u"::1"_s, u"a.example"_s, u"b.example"_s }));
        QCOMPARE(view->sidebar()->model()->groups().groups.at(1).count, 2);
        // Host groups show the globe symbol.
        QCOMPARE(view->sidebar()->model()->index(2).data(DashboardSidebarModel::symbolRole).toString(), u"globe"_s);

        // A search hiding the selected row lets it go.
        view->select(u"active:3"_s);
        QVERIFY(view->inspectorPane()->isVisible());
        // The query is trimmed; it hides active:3 on b.example, so the selection goes and the
        // inspector closes.
        view->setSearch(u"  a.example "_s);
        QCOMPARE(view->selection(), std::nullopt);
        QVERIFY(!view->inspectorPane()->isVisible());

        // A selected group emptied by the search stays selected; its sidebar row goes.
        view->setSearch(QString());
        view->selectGroup(u"b.example"_s);
        view->setSearch(u"a.example"_s);
        QCOMPARE(view->selectedGroup(), u"b.example"_s);
        QVERIFY(view->shownIds().isEmpty());
        QVERIFY(!groupKeys(view).contains(u"b.example"_s));
        // Row 0, all requests, is not marked chosen while a group is, and counts the two rows the
        // search leaves.
        QCOMPARE(view->sidebar()->model()->index(0).data(DashboardSidebarModel::selectedRole).toBool(), false);
        QCOMPARE(view->sidebar()->model()->index(0).data(DashboardSidebarModel::countRole).toInt(), 2);
        // Nothing matches: "全部请求" at 0 and the section title.
        view->setSearch(u"nothing at all"_s);
        // Only the fixed rows remain and the empty state shows.
        QCOMPARE(view->sidebar()->model()->rowCount(), DashboardSidebarModel::firstGroupRow);
        QVERIFY(view->emptyState()->isVisible());
        // Clicking "全部请求" in the sidebar clears the group.
        view->setSearch(QString());
        QListView *list = view->sidebar()->list();
        // Clicking the centre of row 0.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QCOMPARE(view->selectedGroup(), std::nullopt);
        // All four rows show again.
        QCOMPARE(view->shownIds().size(), 4);
    }

    // The sidebar's chosen entry is its list's selection, so that assistive technology reads it
    // as selected.
    void sidebarSelectionIsAccessible()
    {
        inject().setActiveConnections({ open(1, u"a.example:443"_s, u"curl"_s), open(2, u"b.example:443"_s, u"wget"_s) });
        DashboardRequestsView *view = makeView(true);
        QListView *list = view->sidebar()->list();
        const auto selectedRows = [list] {
            QList<int> rows;
            for (const QModelIndex &index : list->selectionModel()->selectedRows())
                rows.append(index.row());
            return rows;
        };
        // At the start the all-requests row is the list's selection.
        QCOMPARE(selectedRows(), QList<int> { 0 });
        // Groups come curl then wget here, so wget's row is one below the first group row.
        const int wget = DashboardSidebarModel::firstGroupRow + 1;
        view->selectGroup(u"wget"_s);
        QCOMPARE(selectedRows(), QList<int> { wget });
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QVERIFY(accessible && accessible->tableInterface());
        // Assistive technology reads the chosen row as selected through the list's table
        // interface, and row 0 no longer.
        QVERIFY(accessible->tableInterface()->cellAt(wget, 0)->state().selected);
        QVERIFY(!accessible->tableInterface()->cellAt(0, 0)->state().selected);
        // A chosen group emptied by the search has no row to select until it returns.
        view->setSearch(u"a.example"_s);
        // The search hides wget's row, so nothing is selected, though the group stays chosen.
        QVERIFY(selectedRows().isEmpty());
        view->setSearch(QString());
        QCOMPARE(selectedRows(), QList<int> { wget });
        // Chosen in the list itself, as by the keyboard: the view follows.
        list->selectionModel()->select(list->model()->index(DashboardSidebarModel::firstGroupRow, 0),
            QItemSelectionModel::ClearAndSelect);
        // Selecting in the list's own selection model, as the keyboard does, moves the view's
        // group; QTRY waits in case the view follows later.
        QTRY_COMPARE(view->selectedGroup(), u"curl"_s);
        QCOMPARE(view->shownIds(), QStringList { u"active:1"_s });
        // The section title is read, not chosen.
        QVERIFY(!(list->model()->flags(list->model()->index(1, 0)) & Qt::ItemIsSelectable));
    }

    void pauseAndClear()
    {
        inject().setConnections({ recent(1, u"a:1"_s), recent(2, u"b:1"_s) });
        DashboardRequestsView *view = makeView(false);
        // The recent tab shows the higher number first.
        QCOMPARE(view->shownIds(), (QStringList { u"recent:2"_s, u"recent:1"_s }));
        // Pausing freezes the shown list and changes the footer; Core's traffic is not stopped.
        view->pauseButton()->click();
        QVERIFY(view->paused());
        QCOMPARE(view->footerText(), u"列表已暂停 · 网络流量继续运行"_s);
        inject().appendRequests({ recent(3, u"c:1"_s) });
        // A request that arrives while paused stays out.
        QCOMPARE(view->shownIds().size(), 2);
        // Clearing while paused: empty at once, still paused.
        view->select(u"recent:1"_s);
        view->clearButton()->click();
        // Clearing sends one clearConnections and empties the view at once, without waiting for
        // Core's list.
        QCOMPARE(actions.calls, (QStringList { u"clearConnections"_s }));
        QVERIFY(view->paused());
        QVERIFY(view->shownIds().isEmpty());
        QCOMPARE(view->selection(), std::nullopt);
        inject().appendRequests({ recent(4, u"d:1"_s) });
        // A request after clearing, still paused, stays out too.
        QVERIFY(view->shownIds().isEmpty());
        // Resumed: Core's list.
        view->pauseButton()->click();
        // Resuming shows whatever Core's list holds now.
        QCOMPARE(view->shownIds().size(), core().live().connections().size());
    }

    void menusAndInspector()
    {
        inject().setConnections({ recent(1, u"a.example:443"_s, std::nullopt) });
        DashboardRequestsView *recentView = makeView(false);
        std::unique_ptr<QMenu> menu = recentView->menuFor(u"recent:1"_s);
        QVERIFY(menu);
        // A recent row's menu offers copying its target and its chain, with no close.
        QCOMPARE(titles(*menu), (QStringList { u"复制目标"_s, u"复制策略链"_s }));
        menu->actions().at(1)->trigger();
        QCOMPARE(clipboard.texts, (QStringList { u"Proxy → HK-01"_s }));
        // An unknown id gives no menu.
        QVERIFY(!recentView->menuFor(u"recent:99"_s));
        // An absent process: "—" in the inspector, an empty tooltip in the table.
        const QModelIndex app = recentView->tableModel()->index(0, DashboardRequestModel::application);
        // The table's application cell has no tooltip when the process is absent.
        QCOMPARE(app.data(Qt::ToolTipRole).toString(), QString());
        recentView->select(u"recent:1"_s);
        const QList<DashboardRequestDetail::Group> groups = DashboardRequestDetail::groups(*recentView->detail()->request());
        // The inspector's second group, third field, shows the dash for the absent process.
        QCOMPARE(groups.at(1).fields.at(2).value, u"—"_s);
        // Recent rows have no close button in the inspector.
        QVERIFY(!recentView->detail()->closeButton());
        // The inspector off: selecting shows none; on again, the selected row.
        recentView->inspectorButton()->click();
        QVERIFY(!recentView->inspectorPane()->isVisible());
        recentView->select(u"recent:1"_s);
        QVERIFY(!recentView->inspectorPane()->isVisible());
        recentView->inspectorButton()->click();
        QVERIFY(recentView->inspectorPane()->isVisible());
        QCOMPARE(recentView->detail()->request()->id, u"recent:1"_s);
    }

    // Closing acts only while the core runs and lists the connection: a paused row that closed
    // meanwhile offers "断开连接" disabled.
    void closing()
    {
        inject().setState(Core::State::running());
        inject().setActiveConnections({ open(1, u"a:1"_s), open(2, u"b:1"_s) });
        DashboardRequestsView *view = makeView(true);
        // Showing the open-connections tab asks Core to observe them under the "dashboard" tag;
        // hiding asks it to stop.
        QCOMPARE(actions.calls, (QStringList { u"observeActiveConnections true dashboard"_s }));
        std::unique_ptr<QMenu> menu = view->menuFor(u"active:2"_s);
        QCOMPARE(titles(*menu), (QStringList { u"复制目标"_s, u"复制策略链"_s, u"断开连接"_s }));
        // The last action of an open row's menu closes it by its number.
        menu->actions().last()->trigger();
        QCOMPARE(actions.calls.last(), u"closeConnection 2"_s);

        // Paused, the view keeps row 2 after Core drops it, but its close is disabled because Core
        // no longer lists it.
        view->pauseButton()->click();
        inject().setActiveConnections({ open(1, u"a:1"_s) });
        QCOMPARE(view->shownIds().size(), 2);
        QCOMPARE(titles(*view->menuFor(u"active:2"_s)).last(), u"断开连接 (off)"_s);
        view->select(u"active:2"_s);
        QVERIFY(!view->detail()->closeButton()->isEnabled());
        view->select(u"active:1"_s);
        // Row 1 is still listed and the core runs, so its close is enabled and sends
        // closeConnection 1.
        QVERIFY(view->detail()->closeButton()->isEnabled());
        view->detail()->closeButton()->click();
        QCOMPARE(actions.calls.last(), u"closeConnection 1"_s);
        inject().setState(Core::State::stopped());
        // Once the core stops, even a listed connection cannot be closed.
        QVERIFY(!view->canClose(1));

        // Unpaused, the closed row leaves and takes the selection with it.
        view->pauseButton()->click();
        view->select(u"active:1"_s);
        // Resumed, Core's empty list removes the selected row, so the selection and the inspector
        // go.
        inject().setActiveConnections({});
        QCOMPARE(view->selection(), std::nullopt);
        QVERIFY(!view->inspectorPane()->isVisible());

        window->hide();
        QCOMPARE(actions.calls.last(), u"observeActiveConnections false dashboard"_s);
    }

    void order()
    {
        inject().setConnections({ recent(3, u"b10.example:1"_s), recent(1, u"b2.example:1"_s), recent(2, u"A.example:1"_s) });
        DashboardRequestsView *view = makeView(false);
        // The starting order puts the higher number first.
        QCOMPARE(view->shownIds(), (QStringList { u"recent:3"_s, u"recent:2"_s, u"recent:1"_s }));
        QHeaderView *header = view->table()->horizontalHeader();
        const auto click = [header](int column) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
        };
        // Clicking the number header sorts ascending.
        click(DashboardRequestModel::number);
        QCOMPARE(view->shownIds(), (QStringList { u"recent:1"_s, u"recent:2"_s, u"recent:3"_s }));
        // Targets: case ignored, numbers by value.
        click(DashboardRequestModel::target);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // "A.example" comes first despite its capital, and "b2" before "b10" because numbers
        // compare by value.
        QCOMPARE(view->shownIds(), (QStringList { u"recent:2"_s, u"recent:1"_s, u"recent:3"_s }));
        // New rows go where the order puts them.
        inject().appendRequests({ recent(4, u"0a.example:1"_s) });
        // A new row lands where the sort puts it: "0a.example" sorts before every letter.
        QCOMPARE(view->shownIds().first(), u"recent:4"_s);
    }

    // Under an English locale the active tab's times take the recent tab's 24-hour form and show
    // whole in a wide face (the locale's "6:55:52 AM" was cut in a column sized for "88:88:88");
    // times sort by their moment.
    void timeOrder()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        const auto unpin = qScopeGuard([] { DS::pinFontFamilies({}, {}); });
        const QDateTime day(QDate(2026, 3, 1), QTime(0, 0));
        const QList<std::pair<quint64, QDateTime>> starts {
            { 1, day.addSecs(11 * 3600 + 59 * 60) }, // 11:59 AM
            { 2, day.addSecs(12 * 3600 + 1 * 60) }, // 12:01 PM
            { 3, day.addSecs(23 * 3600 + 59 * 60) }, // 11:59 PM
            { 4, day.addSecs(24 * 3600 + 1 * 60) }, // 12:01 AM the next day
            { 5, day.addSecs(25 * 3600) }, // 1:00 AM
        };
        QList<ActiveConnection> rows;
        // Rows go to Core in reverse, so the list's own order cannot stand in for the time order.
        for (auto it = starts.crbegin(); it != starts.crend(); ++it) {
            ActiveConnection c = open(it->first, u"t:1"_s);
            c.startMs = quint64(it->second.toMSecsSinceEpoch());
            rows.append(c);
        }
        inject().setActiveConnections(rows);
        DashboardRequestsView *view = makeView(true);
        const DashboardRequest *noon = view->rowsModel()->find(u"active:2"_s);
        // Open rows show 24-hour times, "12:01:00" rather than the locale's AM/PM form.
        QCOMPARE(noon->time, QDateTime(QDate(2026, 3, 1), QTime(12, 1)).toString(u"HH:mm:ss"_s));
        const QFontMetricsF metrics(DS::font(DS::FontToken::label));
        for (const auto &start : starts) {
            const DashboardRequest *row = view->rowsModel()->find(u"active:%1"_s.arg(start.first));
            QCOMPARE(row->time, start.second.toString(u"HH:mm:ss"_s));
            // The time column holds every shown time in the wide face, plus an inset on each side.
            QVERIFY2(view->table()->columnWidth(DashboardRequestModel::time)
                    >= metrics.horizontalAdvance(row->time) + 2 * DashboardCellDelegate::cellInset,
                qPrintable(row->time));
        }
        // Sorting by time follows the moment: row 4 at 00:01 the next day comes after row 3 at
        // 23:59 although its text is smaller.
        view->table()->sortByColumn(DashboardRequestModel::time, Qt::AscendingOrder);
        QCOMPARE(view->shownIds(),
            (QStringList { u"active:1"_s, u"active:2"_s, u"active:3"_s, u"active:4"_s, u"active:5"_s }));
    }

    // Appending and trimming reach the table as insertions and removals; only a replacement resets.
    void recentChanges()
    {
        QList<Connection> rows;
        // 2000 recent rows, spread over seven apps.
        for (qint64 i = 1; i <= 2000; ++i)
            rows.append(recent(i, u"host-%1.example:443"_s.arg(i), u"app%1"_s.arg(i % 7)));
        inject().setConnections(rows);
        DashboardRequestsView *view = makeView(false);
        // The testers fail the test on any signal sequence that breaks the model rules, during the
        // appends and the clearing below.
        QAbstractItemModelTester sourceTester(view->rowsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester tableTester(view->tableModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sidebarTester(view->sidebar()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The selected row is one that survives the trim.
        view->select(u"recent:1500"_s);
        QSignalSpy resets(view->rowsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy tableResets(view->tableModel(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(view->rowsModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view->rowsModel(), &QAbstractItemModel::rowsRemoved);
        QList<Connection> more;
        for (qint64 i = 2001; i <= 2010; ++i)
            more.append(recent(i, u"new-%1.example:443"_s.arg(i), u"app-new"_s));
        // Ten new rows arrive: one insertion, and one removal of source rows 0 through 9, with no
        // reset, so the count stays 2000.
        inject().appendRequests(more);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(tableResets.size(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 0);
        QCOMPARE(removed.first().at(2).toInt(), 9);
        QCOMPARE(view->shownIds().size(), 2000);
        // The newest row shows first.
        QCOMPARE(view->shownIds().first(), u"recent:2010"_s);
        QCOMPARE(view->selection(), u"recent:1500"_s);
        // A new process brings its own group without a reset.
        QVERIFY(groupKeys(view).contains(u"app-new"_s));
        // Cleared by Core: one replacement.
        core().feed().clearConnections();
        QCOMPARE(resets.size(), 1);
        QVERIFY(view->shownIds().isEmpty());
        QCOMPARE(view->selection(), std::nullopt);
    }

    // Ticks of closes, opens and changes reach the table and the sidebar in place: the closes of
    // one tick leave the table in one removal, and what shows equals a view made afresh.
    void ticksEqualAFreshView_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<QString>("search");
        QTest::newRow("target") << int(DashboardRequestModel::target) << Qt::AscendingOrder << QString();
        QTest::newRow("download: changes move rows") << int(DashboardRequestModel::download) << Qt::DescendingOrder
                                                     << QString();
        QTest::newRow("number, searched") << int(DashboardRequestModel::number) << Qt::DescendingOrder << u"app1"_s;
    }

    void ticksEqualAFreshView()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(QString, search);
        // 97 host names times five suffixes, so many rows share a host group.
        const auto target = [](quint64 i) { return u"h%1.example-%2:443"_s.arg(i % 97).arg(i % 5); };
        QList<ActiveConnection> rows;
        for (quint64 i = 1; i <= 600; ++i)
            rows.append(open(i, target(i), u"app%1"_s.arg(i % 13)));
        inject().setActiveConnections(rows);
        const auto arrange = [&](DashboardRequestsView *view) {
            view->setGrouping(DashboardGrouping::Grouping::host);
            view->table()->sortByColumn(column, order);
            view->setSearch(search);
        };
        DashboardRequestsView *view = makeView(true);
        arrange(view);
        QAbstractItemModelTester tableTester(view->tableModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sidebarTester(view->sidebar()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy removed(view->tableModel(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(view->tableModel(), &QAbstractItemModel::modelReset);
        for (int tick = 1; tick <= 4; ++tick) {
            QList<ActiveConnection> after;
            for (qsizetype i = 0; i < rows.size(); ++i) {
                // Each tick closes every 37th index from a different offset, all over the list.
                if (i % 37 == tick)
                    continue; // closed, all over the list
                ActiveConnection c = rows.at(i);
                if (i % 7 == tick)
                    c.down = (c.down * 7919 + quint64(tick)) % 5000;
                if (i % 7 == tick && i % 2 == 0)
                    c.target = u"moved-%1.example:80"_s.arg(i); // another host and place
                after.append(c);
            }
            for (quint64 k = 0; k < 5; ++k)
                after.append(open(1000 + quint64(tick) * 10 + k, target(k * 31 + quint64(tick)), u"app1"_s));
            rows = after;
            removed.clear();
            inject().setActiveConnections(rows);
            // Without a search the tick's closes leave the table in one removal; with one, none of
            // the closed rows may be shown, so there may be none.
            if (search.isEmpty())
                QCOMPARE(removed.size(), 1);
            else
                QVERIFY(removed.size() <= 1);
            // A view made afresh on the same context and lists, with the same grouping, sort and
            // search, must show the same ids and groups.
            auto fresh = std::make_unique<DashboardRequestsView>(*context, *names, true);
            arrange(fresh.get());
            QCOMPARE(view->shownIds(), fresh->shownIds());
            QCOMPARE(view->sidebar()->model()->groups(), fresh->sidebar()->model()->groups());
        }
        // No tick reset the table.
        QCOMPARE(resets.size(), 0);
    }

    void activeChanges()
    {
        QList<ActiveConnection> rows;
        // 2000 open rows over 40 apps, grouped by host and sorted by target.
        for (quint64 i = 1; i <= 2000; ++i)
            rows.append(open(i, u"host-%1.example:443"_s.arg(i), u"app%1"_s.arg(i % 40)));
        inject().setActiveConnections(rows);
        DashboardRequestsView *view = makeView(true);
        view->setGrouping(DashboardGrouping::Grouping::host);
        view->table()->sortByColumn(DashboardRequestModel::target, Qt::AscendingOrder);
        QAbstractItemModelTester sourceTester(view->rowsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester tableTester(view->tableModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sidebarTester(view->sidebar()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        view->select(u"active:1000"_s);
        QSignalSpy resets(view->rowsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy sidebarResets(view->sidebar()->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(view->rowsModel(), &QAbstractItemModel::dataChanged);
        for (int tick = 0; tick < 3; ++tick) {
            QList<ActiveConnection> after;
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (i % 200 == tick * 7)
                    continue; // 10 close
                ActiveConnection c = rows.at(i);
                if (i % 20 == 3)
                    c.down += 1000; // 100 change
                after.append(c);
            }
            for (quint64 i = 0; i < 10; ++i)
                after.append(open(5000 + tick * 10 + i, u"aaa-%1.example:443"_s.arg(tick * 10 + i)));
            rows = after;
            inject().setActiveConnections(rows);
        }
        QCOMPARE(resets.size(), 0);
        QCOMPARE(sidebarResets.size(), 0);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(view->shownIds().size(), rows.size());
        // active:5000, the first tick's "aaa-0" row, leads the target order.
        QCOMPARE(view->shownIds().first(), u"active:5000"_s);
        // The selected row survives all three ticks.
        QCOMPARE(view->selection(), u"active:1000"_s);
        // The kept row's download equals the last list's value for id 1000, so changes reach the
        // rows in place.
        QCOMPARE(view->rowsModel()->find(u"active:1000"_s)->down, rows.at(rows.indexOf(*std::find_if(rows.cbegin(), rows.cend(),
            [](const ActiveConnection &c) { return c.id == 1000; }))).down);
    }
};

PALVEX_TEST_MAIN(TestDashboardRequests)
#include "tst_dashboardrequests.moc"
