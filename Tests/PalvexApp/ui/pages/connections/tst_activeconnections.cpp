// The active connections list: its pipeline and overlay rules as tables, the flat model of sections and rows under
// QAbstractItemModelTester through a tick of 10,000 connections, and the view on a Core that runs
// nothing: registration, pause with frozen rows, closing, close-all through the confirmation and
// the 620-point switch of the traffic columns.
#include "ui/pages/connections/ActiveConnectionDelegate.h"
#include "ui/pages/connections/ActiveConnectionDetail.h"
#include "ui/pages/connections/ActiveConnectionModel.h"
#include "ui/pages/connections/ActiveConnectionsRules.h"
#include "ui/pages/connections/ActiveRequestsView.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "system/AlertPresenter.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"

#include "FakeRunningApps.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QListView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Builds a TCP connection routed Proxy → outbound. The target contains the id, so a search for
// "host-3" finds id 3. The default outbound HK-01 counts as a proxy in pipeline.
ActiveConnection open(quint64 id, quint64 startMs, const QString &process, const QString &outbound = u"HK-01"_s)
{
    ActiveConnection c;
    c.id = id;
    c.startMs = startMs;
    c.network = u"tcp"_s;
    c.target = u"host-%1.example:443"_s.arg(id);
    c.rule = u"FINAL"_s;
    c.policy = u"Proxy"_s;
    c.chain = { u"Proxy"_s, outbound };
    c.outbound = outbound;
    c.process = process;
    return c;
}

// Maps the row positions returned by displayed() back to connection ids, so expectations can be
// written as ids.
QList<quint64> ids(const QList<ActiveConnection> &rows, const QList<qsizetype> &positions)
{
    QList<quint64> out;
    for (const qsizetype at : positions)
        out.append(rows.at(at).id);
    return out;
}

// Records each alert and answers at once with answer, the index of the chosen button, where 0 is
// the first.
struct AnsweringAlerts : AlertPresenter {
    QList<Alert> shown;
    int answer = 0;
    void present(const Alert &alert, std::function<void(int)> done) override
    {
        shown.append(alert);
        // done runs synchronously inside present, so a click on close-all has already decided by
        // the time the click returns.
        done(answer);
    }
};

} // namespace

// Each test gets a new ShowcaseCore and UiContext. actions, names and clipboard persist across
// tests.
class TestActiveConnections : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    FakeAppNames names { {} };
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    // Kept across tests, so init clears its recorded calls.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;

    Core &core() { return *showcase->core; }
    // Makes a new injector on every call. Each call writes straight into the current showcase
    // core.
    CoreStateInjector inject() { return CoreStateInjector(core()); }

    // The view fills the window with zero margins, so the window width is the view width.
    // processEvents lets show and layout finish, and registration happens on show, before any
    // check runs.
    ActiveRequestsView *makeView(int width = 1180)
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { width, 820 }));
        auto *view = new ActiveRequestsView(*context, *names, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        return view;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        actions.calls.clear();
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
    }

    // The window goes first because the view refers to context, and context refers to the showcase
    // core.
    void cleanup()
    {
        window.reset();
        context.reset();
        showcase.reset();
    }

    void pipeline()
    {
        // The largest quint64 would sort first if ids were compared as signed numbers, so it
        // checks the unsigned order.
        const quint64 huge = std::numeric_limits<quint64>::max();
        // The outbounds are lowercase "direct", exact "DIRECT", "REJECT" and the default HK-01.
        // Ids 9 and huge share a start, and so do their sections.
        QList<ActiveConnection> rows { open(9, 100, u"a"_s, u"direct"_s), open(huge, 100, u"a"_s, u"DIRECT"_s),
            open(3, 100, u"b"_s, u"REJECT"_s), open(4, 50, u"b"_s) };
        using F = ActiveConnectionsRules::Filter;
        // Oldest first, equal starts by id as unsigned numbers.
        QCOMPARE(ids(rows, ActiveConnectionsRules::displayed(rows, F {}, *names)), (QList<quint64> { 4, 3, 9, huge }));
        // Proxy gives 4 (HK-01) and 9, because lowercase "direct" is not the direct outbound.
        // REJECT falls under neither kind.
        QCOMPARE(ids(rows, ActiveConnectionsRules::displayed(rows, F { QString(), OutboundKind::proxy, {} }, *names)),
            (QList<quint64> { 4, 9 }));
        // Only the exact "DIRECT" counts as direct.
        QCOMPARE(ids(rows, ActiveConnectionsRules::displayed(rows, F { QString(), OutboundKind::direct, {} }, *names)),
            (QList<quint64> { huge }));
        // Spaces list everything, yet count as a filter.
        const F spaces { u"   "_s, OutboundKind::all, {} };
        QCOMPARE(ActiveConnectionsRules::displayed(rows, spaces, *names).size(), 4);
        QVERIFY(spaces.active());
        // The search is trimmed, so " host-3 " matches id 3 alone.
        QCOMPARE(ids(rows, ActiveConnectionsRules::displayed(rows, F { u" host-3 "_s, OutboundKind::all, {} }, *names)),
            (QList<quint64> { 3 }));
        // The application filter keeps process "b", still ordered oldest first: 4 (start 50)
        // before 3 (start 100).
        QCOMPARE(ids(rows, ActiveConnectionsRules::displayed(rows, F { QString(), OutboundKind::all, u"b"_s }, *names)),
            (QList<quint64> { 4, 3 }));
        // Reject is no choice of this list.
        QCOMPARE(ActiveConnectionsRules::kindOptions().size(), 3);
    }

    // state, loaded, filtered and error describe a list with no rows. expected is the overlay. Any
    // non-running state wins over the rest, as "failed" shows even with loaded and filtered set,
    // and an error wins over loading.
    void overlayStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("expected");
        using O = ActiveConnectionsRules::Overlay;
        using K = CoreState::Kind;
        QTest::newRow("stopped") << int(K::stopped) << true << false << QString() << int(O::notRunning);
        QTest::newRow("starting") << int(K::starting) << false << false << QString() << int(O::notRunning);
        QTest::newRow("failed") << int(K::failed) << true << true << QString() << int(O::notRunning);
        QTest::newRow("loaded") << int(K::running) << true << false << QString() << int(O::empty);
        QTest::newRow("filtered") << int(K::running) << true << true << QString() << int(O::noMatch);
        QTest::newRow("error") << int(K::running) << false << false << u"boom"_s << int(O::error);
        QTest::newRow("loading") << int(K::running) << false << false << QString() << int(O::loading);
    }

    void overlayStates()
    {
        QFETCH(int, state);
        QFETCH(bool, loaded);
        QFETCH(bool, filtered);
        QFETCH(QString, error);
        QFETCH(int, expected);
        // The table cannot hold an optional, so an empty string stands for no error here.
        const std::optional<QString> failure = error.isEmpty() ? std::nullopt : std::optional(error);
        QCOMPARE(int(ActiveConnectionsRules::overlay({ 0, CoreState::Kind(state), loaded, filtered, failure })), expected);
        // With even one row, no overlay shows, whatever the other inputs are.
        QCOMPARE(int(ActiveConnectionsRules::overlay({ 1, CoreState::Kind(state), loaded, filtered, failure })),
            int(ActiveConnectionsRules::Overlay::none));
    }

    // A tick as removals, insertions and dataChanged, never a reset, with the selection, the folded
    // section and the first row in view kept; the rows are what the pipeline gives.
    void ticks_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("churn");
        // With 2,000 rows, every is 500, so ids 3, 503, 1003 and 1503 close. Ids divisible by 20
        // make 100 changes, and ids 2001 to 2004 open.
        QTest::newRow("2,000: 4 open, 4 close, 100 change") << 2000 << 4;
        QTest::newRow("10,000: 50 open, 50 close, 500 change") << 10000 << 50;
    }

    void ticks()
    {
        QFETCH(int, total);
        QFETCH(int, churn);
        QList<ActiveConnection> rows;
        // Ids run from 1 to total, with start equal to id, spread over 40 processes "app0" to
        // "app39", so 40 sections.
        for (quint64 i = 1; i <= quint64(total); ++i)
            rows.append(open(i, i, u"app"_s + QString::number(i % 40)));
        inject().setActiveConnections(rows);
        inject().setActiveConnectionsLoaded(true);
        ActiveRequestsView *view = makeView();
        // Checks the model's consistency on each signal it sends during the tick.
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The next three steps set up the state the tick must keep: a folded section, a selection
        // in the middle and a scroll position halfway down.
        view->toggleCollapsed(u"app7"_s);
        view->select(quint64(total / 2 + 1));
        view->list()->verticalScrollBar()->setValue(view->list()->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        // The row at the viewport's top-left, used as the scroll anchor.
        const QModelIndex top = view->list()->indexAt(QPoint(1, 1));
        const quint64 topId = top.data(ActiveConnectionModel::idRole).toULongLong();
        // A non-zero id, which the check after the tick compares.
        QVERIFY(topId != 0);

        QSignalSpy resets(view->model(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
        QList<ActiveConnection> next;
        // Ids with id % every == 3 close, exactly churn of them. For 10,000 rows that is 200, 400
        // and so on plus 3, 50 ids.
        const quint64 every = quint64(total / churn);
        for (const ActiveConnection &c : std::as_const(rows)) {
            if (c.id % every == 3)
                continue; // `churn` close
            ActiveConnection kept = c;
            if (c.id % 20 == 0)
                kept.down += 1000; // one in twenty change
            next.append(kept);
        }
        // New ids continue after total, with the latest starts.
        for (quint64 i = quint64(total) + 1; i <= quint64(total + churn); ++i)
            next.append(open(i, i, u"app"_s + QString::number(i % 40)));
        inject().setActiveConnections(next);
        QApplication::processEvents();

        // The tick arrives as removals, insertions and changes, never as a reset.
        QCOMPARE(resets.count(), 0);
        QVERIFY(!inserted.isEmpty());
        QVERIFY(!removed.isEmpty());
        // One span for the changed rows and counts (the rest repaint the rates).
        const auto spans = std::count_if(changed.cbegin(), changed.cend(),
            [](const QList<QVariant> &args) { return args.at(2).value<QList<int>>().isEmpty(); });
        QCOMPARE(spans, 1);
        // churn closed and churn opened keep the count at total.
        QCOMPARE(view->model()->displayedIds().size(), total);
        QCOMPARE(view->model()->displayedIds(), ids(next, ActiveConnectionsRules::displayed(next, view->filter(), *names)));
        QVERIFY(view->model()->indexOf(quint64(total + churn)).isValid());
        // Id 3 is one of the closed ids, since 3 % every == 3.
        QVERIFY(!view->model()->indexOf(3).isValid());
        QCOMPARE(view->selection(), std::optional<quint64>(total / 2 + 1));
        QVERIFY(view->model()->header(view->model()->sectionOf(u"app7"_s)).collapsed);
        // A folded connection is still displayed but has no row index.
        QVERIFY(view->model()->displayedIds().contains(7));
        QVERIFY(!view->model()->indexOf(7).isValid());
        const qsizetype folded = view->model()->header(view->model()->sectionOf(u"app7"_s)).count;
        // Rows are the unfolded connections plus one header per section. For 2,000 rows, app7
        // keeps its 50 ids and no closed or new id falls in it, giving 2000 - 50 + 40 = 1990.
        QCOMPARE(view->model()->rowCount(), total - folded + view->model()->sectionCount());
        // The same connection is still at the top after the tick, so the scroll anchor held.
        QCOMPARE(view->list()->indexAt(QPoint(1, 1)).data(ActiveConnectionModel::idRole).toULongLong(), topId);

        // The same rows in another order change nothing shown, and every row still finds its own.
        QList<ActiveConnection> reversed(next.crbegin(), next.crend());
        // The same connections in reverse input order. The model orders by the pipeline, not by
        // the order it receives.
        inject().setActiveConnections(reversed);
        // connection() returns the entry for its own id, not the one at the same position in the
        // new input.
        const ActiveConnection *newest = view->model()->connection(view->model()->indexOf(quint64(total + churn)));
        QVERIFY(newest);
        QCOMPARE(newest->id, quint64(total + churn));

        // Filters give what the pipeline gives.
        view->setSearch(u" host-1 "_s);
        view->setKind(OutboundKind::proxy);
        QCOMPARE(view->model()->displayedIds(), ids(next, ActiveConnectionsRules::displayed(next, view->filter(), *names)));
        view->setApplication(u"app3"_s);
        QCOMPARE(view->model()->displayedIds(), ids(next, ActiveConnectionsRules::displayed(next, view->filter(), *names)));
        // app3 alone leaves one section.
        QCOMPARE(view->model()->sectionCount(), 1);
    }

    // A connection through a node of a megabyte name: its row paints and describes the route with
    // both ends of the name.
    void megabyteOutboundStaysBounded()
    {
        // The name ends in a segment of over a million characters. The route line begins with
        // "Far", so the "@Sub/" part does not appear in it.
        const QString node = u"@Sub/Far"_s + QString(1 << 20, u'x') + u"End"_s;
        inject().setActiveConnections({ open(1, 10, u"a"_s, node), open(2, 20, u"a"_s, node) });
        inject().setActiveConnectionsLoaded(true);
        ActiveRequestsView *view = makeView();
        // The first line of the accessible description is the route.
        const QString route = view->model()->indexOf(1).data(Qt::AccessibleDescriptionRole).toString().section(u'\n', 0, 0);
        // The route is at most one character over BoundedElide::nameLimit and keeps both ends of
        // the name.
        QVERIFY2(route.size() <= BoundedElide::nameLimit + 1 && route.startsWith(u"Far"_s) && route.endsWith(u"End"_s),
                 qPrintable(route));
        // A non-null grab shows the row painted with the long name.
        QVERIFY(!view->list()->viewport()->grab().isNull());
    }

    // Shown: "main" is registered once; hidden: removed once; destroyed hidden: nothing more.
    void registration()
    {
        // Showing the view registers the observer "main" once.
        ActiveRequestsView *view = makeView();
        QCOMPARE(actions.calls, (QStringList { u"observeActiveConnections true main"_s }));
        view->hide();
        view->show();
        view->hide();
        QCOMPARE(actions.calls, (QStringList { u"observeActiveConnections true main"_s, u"observeActiveConnections false main"_s,
                                    u"observeActiveConnections true main"_s, u"observeActiveConnections false main"_s }));
        // Destroying the already hidden view adds no further call.
        window.reset();
        QCOMPARE(actions.calls.size(), 4);
    }

    // Paused, a connection that closes stays with its frozen rates and cannot be closed; close-all
    // follows the live list; a stop does not resume.
    void pauseAndClosing()
    {
        QList<ActiveConnection> rows { open(1, 10, u"a"_s), open(2, 20, u"a"_s) };
        inject().setActiveConnections(rows);
        inject().setActiveConnectionsLoaded(true);
        LiveData::ConnectionRateMap rates;
        DisplayedRates fast;
        // 4096 up and 8192 down, given only to connection 1.
        fast.update(4096, 8192);
        rates.insert(1, fast);
        inject().setDisplayedConnectionRates(rates);
        ActiveRequestsView *view = makeView();
        auto alerts = std::make_shared<AnsweringAlerts>();
        // Every alert from this view goes to alerts and is answered at once.
        view->setAlertPresenter(alerts);
        view->select(1);
        QVERIFY(view->detail()->closeButton()->isEnabled());
        view->detail()->closeButton()->click();
        // ScriptedCoreActions records the close without changing the core, so connection 1 stays
        // in the live list.
        QVERIFY(actions.calls.contains(u"closeConnection 1"_s));

        // For accessibility each traffic cell is one sentence: direction, rate, total.
        const QStringList described = view->model()->indexOf(1).data(Qt::AccessibleDescriptionRole).toString().split(u'\n');
        QCOMPARE(described.size(), 4);
        // With a total of 0, the text comes from the same function the description uses.
        QCOMPARE(described.at(2), ActiveConnectionsRules::trafficAccessibleText(true, fast, 0));
        QVERIFY(described.at(2).startsWith(u"上传，速率 4"_s));
        QVERIFY(described.at(3).startsWith(u"下载，速率 8"_s));
        QVERIFY(described.at(3).contains(u"，累计 "_s));
        QCOMPARE(view->model()->indexOf(1).data(Qt::AccessibleTextRole).toString(), u"host-1.example:443"_s);
        QCOMPARE(view->model()->sectionOf(u"a"_s).data(Qt::AccessibleDescriptionRole).toString(), u"已展开"_s);

        // Pause freezes the rows. The live list then loses connection 1 and all rates are cleared.
        view->pauseButton()->click();
        inject().setActiveConnections({ rows.at(1) });
        inject().setDisplayedConnectionRates({});
        // The closed connection stays shown with the rates it had when paused.
        QVERIFY(view->model()->indexOf(1).isValid());
        QCOMPARE(view->model()->rates(1), fast);
        // A frozen row that is gone from the live list cannot be closed. Close-all stays enabled
        // because id 2 is still live.
        QVERIFY(!view->detail()->closeButton()->isEnabled());
        QVERIFY(view->closeAllButton()->isEnabled());

        // 1 picks the second button, so nothing is sent. 0 picks "全部断开" and sends
        // closeAllConnections.
        alerts->answer = 1;
        view->closeAllButton()->click();
        QVERIFY(!actions.calls.contains(u"closeAllConnections"_s));
        alerts->answer = 0;
        view->closeAllButton()->click();
        QVERIFY(actions.calls.contains(u"closeAllConnections"_s));
        QCOMPARE(alerts->shown.first().title, u"断开全部活动连接？"_s);
        QCOMPARE(alerts->shown.first().buttons, (QStringList { u"全部断开"_s, u"取消"_s }));

        // An empty live list disables close-all even though the paused rows remain.
        inject().setActiveConnections({});
        QVERIFY(!view->closeAllButton()->isEnabled());
        // Stopping the core leaves the view paused with its frozen row.
        inject().setState(Core::State::stopped());
        QVERIFY(view->paused());
        QVERIFY(view->model()->indexOf(2).isValid());
        // Resuming shows the stopped core's empty list, clears the selection and the detail, and
        // shows the not-running overlay.
        view->pauseButton()->click();
        QCOMPARE(view->model()->displayedIds().size(), 0);
        QCOMPARE(view->selection(), std::nullopt);
        QVERIFY(view->detail()->showsEmptyState());
        QCOMPARE(view->overlay(), ActiveConnectionsRules::Overlay::notRunning);
    }

    void clearFiltersAndErrors()
    {
        inject().setActiveConnections({ open(1, 10, u"a"_s, u"DIRECT"_s) });
        inject().setActiveConnectionsLoaded(true);
        ActiveRequestsView *view = makeView();
        // The proxy filter hides the only row, a DIRECT one. The blank search still counts as a
        // filter.
        view->setKind(OutboundKind::proxy);
        view->setSearch(u"  "_s);
        QCOMPARE(view->overlay(), ActiveConnectionsRules::Overlay::noMatch);
        // The no-match overlay offers exactly one button, and it resets every filter, including
        // the search, to the default.
        const auto buttons = view->emptyState()->findChildren<QAbstractButton *>();
        QCOMPARE(buttons.size(), 1);
        buttons.first()->click();
        QApplication::processEvents();
        QCOMPARE(view->filter(), ActiveConnectionsRules::Filter {});
        QCOMPARE(view->overlay(), ActiveConnectionsRules::Overlay::none);

        // A later failure keeps the rows under the error line.
        inject().setActiveConnectionsError(u"The request timed out."_s);
        // Rows are present, so the error shows as a line above them instead of an overlay.
        QVERIFY(!view->errorLine().isEmpty());
        QCOMPARE(view->overlay(), ActiveConnectionsRules::Overlay::none);
        QVERIFY(view->model()->indexOf(1).isValid());
    }

    void trafficColumnsFrom620()
    {
        inject().setActiveConnections({ open(1, 10, u"a"_s) });
        inject().setActiveConnectionsLoaded(true);
        ActiveRequestsView *view = makeView(1180);
        QVERIFY(view->wide());
        QCOMPARE(view->columnHeader()->titles(), (QStringList { u"目标与路由"_s, u"↑ 上传"_s, u"↓ 下载"_s }));
        // The card's own width decides, to the point.
        const int margins = 2 * Surfaces::shadowMargin;
        view->listCard()->setFixedWidth(619 + margins);
        QApplication::processEvents();
        QVERIFY(!view->wide());
        QCOMPARE(view->columnHeader()->titles(), (QStringList { u"目标与路由"_s, u"速率 / 累计"_s }));
        QCOMPARE(ActiveConnectionDelegate::rateLine(DisplayedRates(), true, false), u"↑ 0 KB/s"_s);
        view->listCard()->setFixedWidth(620 + margins);
        QApplication::processEvents();
        QVERIFY(view->wide());
        QCOMPARE(ActiveConnectionDelegate::rateLine(DisplayedRates(), false, true), u"0 KB/s"_s);
    }
};

PALVEX_TEST_MAIN(TestActiveConnections)
#include "tst_activeconnections.moc"
