// The requests page on a Core that runs nothing: the model under QAbstractItemModelTester while
// 20 requests come and 20 go at Core's cap, the filters and their empty states, the selection
// upkeep, pause and clear, collapsed groups across the "活动" switch, and the rows and detail of
// requests with and without byte counts, processes and node references.
#include "ui/pages/lists/DetailText.h"
#include "ui/pages/lists/OutboundTag.h"
#include "ui/pages/requests/RequestDetail.h"
#include "ui/pages/requests/RequestListModel.h"
#include "ui/pages/requests/RequestListView.h"
#include "ui/pages/requests/RequestRowDelegate.h"
#include "ui/pages/requests/RequestsView.h"

#include "engine/AppNames.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/ApplicationRequestPicker.h"

#include "FakeRunningApps.h"
#include "IdleUiParts.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetricsF>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds one TCP request whose target comes from its id, so id 7 gives "host-7.example:443", with
// 100 bytes up and 1000 down; only the process and the outbound differ between callers.
Connection request(qint64 id, const QString &process, const QString &outbound = u"HK-01"_s)
{
    Connection c;
    c.id = id;
    c.network = u"TCP"_s;
    c.target = u"host-"_s + QString::number(id) + u".example:443"_s;
    c.policy = u"Proxy"_s;
    c.rule = u"FINAL"_s;
    c.outbound = outbound;
    c.process = process;
    c.time = u"10:00:00"_s;
    c.up = 100;
    c.down = 1000;
    return c;
}

// Gives the text of the first TokenLabel in the empty state, or an empty string when there is no
// empty state or it is hidden, so the tests compare against QString() to mean "no empty state
// shown".
QString emptyTitle(RequestsView *view)
{
    if (!view->emptyState() || !view->emptyState()->isVisible())
        return QString();
    return view->emptyState()->findChildren<TokenLabel *>().value(0)->text();
}

} // namespace

// Every test gets a fresh core, commands, context and page from init and cleanup, so state such as
// a pause, a filter or a collapsed group never carries into the next test.
class TestRequestsView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    FakeAppNames names { {} };
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    std::unique_ptr<CoreCommands> actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;

    Core &core() { return *showcase->core; }
    CoreStateInjector inject() { return CoreStateInjector(core()); }

    // Replacing the window destroys any earlier page, then the view fills the 908 by 860 window
    // with no margins; processEvents runs before returning so the list has laid out its rows
    // before tests call indexAt or visualRect.
    RequestsView *makePage()
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
        auto *view = new RequestsView(*context, *names, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        QApplication::processEvents();
        return view;
    }

    // Reads the index under the first pixel row of the viewport, which is the row at the top of
    // the view; a header or an empty spot gives nullopt, so callers only compare request ids.
    static std::optional<qint64> topId(RequestsView *view)
    {
        const QModelIndex top = view->list()->indexAt(QPoint(1, 0));
        if (!top.isValid() || view->model()->isHeader(top.row()))
            return std::nullopt;
        return top.data(RequestListModel::idRole).toLongLong();
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // The context holds references to the core, the commands and the clipboard, so it is built
    // last, after the objects it points at.
    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        actions = std::make_unique<CoreCommands>(core());
        context = std::make_unique<UiContext>(UiContext { core(), *actions, clipboard });
    }

    // Teardown runs in the opposite order: the page goes first because it reads the context, then
    // the context, the commands, and finally the showcase that owns the core.
    void cleanup()
    {
        window.reset();
        context.reset();
        actions.reset();
        showcase.reset();
    }

    // At Core's cap of 2000, one update brings 20 and trims the 20 oldest: rows are inserted
    // and removed, never reset, and the selection and the first row in view stay.
    void updatesAtTheCapKeepSelectionAndTopRow()
    {
        QList<Connection> rows;
        // Processes app0 to app39 come from i % 40, giving 40 groups of 50; rowCount counts each
        // group's header row, hence 2000 + 40.
        for (int i = 1; i <= LiveData::maxRequests; ++i)
            rows.append(request(i, u"app"_s + QString::number(i % 40)));
        inject().setConnections(rows);
        RequestsView *view = makePage();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(view->model()->rowCount(), 2000 + 40);

        // Selecting 1500 and scrolling to half the maximum puts the view mid-list, where a reset
        // or a wrong insertion would show up as a moved top row.
        view->select(1500);
        view->list()->verticalScrollBar()->setValue(view->list()->verticalScrollBar()->maximum() / 2);
        QApplication::processEvents();
        const std::optional<qint64> top = topId(view);
        QVERIFY(top);
        // Pixel position of the top row inside the viewport; comparing it after the update shows
        // that the rows did not shift on screen.
        const int offset = view->list()->visualRect(view->model()->index(*view->model()->rowOf(*top))).top();

        // The spies start only now, so they count just the signals of the coming update and not
        // those of building the page.
        QSignalSpy resets(view->model(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);
        QList<Connection> more;
        // Ids 2001 to 2020 map to app1 through app20, groups that already exist, so no header is
        // added and the row count stays 2040 while the oldest 20 are trimmed.
        for (int i = 2001; i <= 2020; ++i)
            more.append(request(i, u"app"_s + QString::number(i % 40)));
        inject().live().appendRequests(more);
        QApplication::processEvents();

        QCOMPARE(resets.count(), 0);
        QVERIFY(!inserted.isEmpty());
        QVERIFY(!removed.isEmpty());
        QCOMPARE(view->model()->rowCount(), 2000 + 40);
        // The trim takes ids 1 to 20 exactly: 20 is gone and 21, the oldest survivor, stays.
        QVERIFY(view->model()->rowOf(2020));
        QVERIFY(!view->model()->rowOf(20));
        QVERIFY(view->model()->rowOf(21));
        QCOMPARE(view->selection(), std::optional<qint64>(1500));
        QCOMPARE(view->model()->selection(), std::optional<qint64>(1500));
        QCOMPARE(topId(view), top);
        QCOMPARE(view->list()->visualRect(view->model()->index(*view->model()->rowOf(*top))).top(), offset);
        QCOMPARE(view->header()->subtitle(), u"2000 个请求"_s);

        // Scrolled into a group, its header is pinned over the top; a click there folds the group.
        const std::optional<RequestListView::Pinned> pin = view->list()->pinned();
        QVERIFY(pin);
        // The pinned header is the header of the group the top row belongs to, found by walking up
        // from that row.
        QCOMPARE(pin->row, *view->model()->headerRowAbove(*view->model()->rowOf(*top)));
        const QString key = view->model()->header(pin->row).key;
        // The key is read before the click and the header looked up again by key afterwards,
        // because folding changes which rows follow the header.
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, pin->rect.center());
        QVERIFY(view->model()->header(*view->model()->headerRow(key)).collapsed);

        // An emptied list leaves no row and no selection.
        inject().setConnections({});
        QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(view->selection(), std::nullopt);
    }

    // Programs named after their requests were listed: the recent records read again carry the
    // names, and each such row leaves the unnamed section for its application's as a removal and
    // an insertion, never a reset. The rows come to what a model built afresh shows, and the
    // selected row, now in another section, stays selected.
    void lateNamesMoveRowsBetweenSections()
    {
        QList<Connection> rows;
        // Ids 1 to 8 as curl, then every even id loses its process: 1, 3, 5 and 7 stay named and
        // 2, 4, 6 and 8 form the unnamed section of four.
        for (int i = 1; i <= 8; ++i) {
            rows.append(request(i, u"curl"_s));
            if (i % 2 == 0)
                rows.last().process = std::nullopt;
        }
        inject().setConnections(rows);
        RequestsView *view = makePage();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        view->select(4);
        // The unnamed section's key is taken from the header above request 4, so the test needs no
        // knowledge of how that key is spelled.
        const QString unnamed = view->model()->header(*view->model()->headerRowAbove(*view->model()->rowOf(4))).key;
        QCOMPARE(view->model()->header(*view->model()->headerRow(unnamed)).count, 4);

        QSignalSpy resets(view->model(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(view->model(), &QAbstractItemModel::rowsRemoved);
        // rows is ordered by id starting at 1, so the index is the id minus one.
        rows[1].process = u"curl"_s; // id 2
        rows[3].process = u"curl"_s; // id 4
        rows[5].process = u"wget"_s; // id 6
        inject().live().applyRecentSnapshot(rows);
        QApplication::processEvents();

        QCOMPARE(resets.count(), 0);
        QVERIFY(!inserted.isEmpty());
        QVERIFY(!removed.isEmpty());
        // A model built afresh from the same connections and names is the reference; rows are
        // compared by key, by id, and by whether each row is a request or a header.
        RequestListModel fresh(core().live().connections(), *names);
        QCOMPARE(view->model()->rowCount(), fresh.rowCount());
        for (int row = 0; row < fresh.rowCount(); ++row) {
            const QModelIndex shown = view->model()->index(row), expected = fresh.index(row);
            QCOMPARE(shown.data(RequestListModel::keyRole), expected.data(RequestListModel::keyRole));
            QCOMPARE(shown.data(RequestListModel::idRole), expected.data(RequestListModel::idRole));
            QCOMPARE(view->model()->connection(row) != nullptr, fresh.connection(row) != nullptr);
        }
        // Curl now holds 1, 3, 5, 7 plus 2 and 4, six in all; only 8 is left unnamed, and 6 went
        // to a new wget section.
        const int curl = *view->model()->headerRowAbove(*view->model()->rowOf(4));
        QCOMPARE(view->model()->header(curl).process, std::optional<QString>(u"curl"_s));
        QCOMPARE(view->model()->header(curl).count, 6);
        QCOMPARE(view->model()->header(*view->model()->headerRow(unnamed)).count, 1);
        QCOMPARE(view->model()->connection(*view->model()->rowOf(6))->process, std::optional<QString>(u"wget"_s));
        QCOMPARE(view->selection(), std::optional<qint64>(4));
        QCOMPARE(view->model()->selection(), std::optional<qint64>(4));

        // The last unnamed one named too: its section goes.
        rows[7].process = u"wget"_s;
        inject().live().applyRecentSnapshot(rows);
        QCOMPARE(resets.count(), 0);
        QVERIFY(!view->model()->headerRow(unnamed));
        QCOMPARE(view->model()->header(*view->model()->headerRowAbove(*view->model()->rowOf(8))).count, 2);
    }

    // A search of spaces filters nothing yet counts; a kind that matches nothing offers to
    // clear the filters, which resets search, kind and application.
    void filtersAndTheirEmptyState()
    {
        RequestsView *view = makePage();
        const int all = int(core().live().connections().size());
        QCOMPARE(view->header()->subtitle(), QString::number(all) + u" 个请求"_s);
        // The raw text is kept in the filter even though spaces match every row, and because a
        // search is set the subtitle switches to the shown-of-total form.
        view->searchField()->setText(u"   "_s);
        QCOMPARE(view->filter().search, u"   "_s);
        QCOMPARE(view->model()->shownCount(), all);
        QCOMPARE(view->header()->subtitle(), u"显示 %1 / %1 个请求"_s.arg(all));

        // The reject kind together with the unknown application leaves no row here, which brings
        // up the no-match empty state with its one button.
        view->setKind(OutboundKind::reject);
        view->setApplication(AppNames::unknownName);
        QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(emptyTitle(view), u"没有匹配的请求"_s);
        const auto buttons = view->emptyState()->findChildren<QAbstractButton *>();
        QCOMPARE(buttons.size(), 1);
        // The single button clears the filters: the filter returns to its default, the search
        // field and the application picker empty, and the subtitle goes back to the plain count.
        buttons.first()->click();
        QApplication::processEvents();
        QCOMPARE(view->filter(), RequestsRules::Filter {});
        QCOMPARE(view->searchField()->text(), QString());
        QCOMPARE(view->picker()->selection(), std::nullopt);
        QCOMPARE(view->header()->subtitle(), QString::number(all) + u" 个请求"_s);
        QCOMPARE(emptyTitle(view), QString());

        // "direct" in lower case is a proxy.
        QList<Connection> rows { request(1, u"a"_s, u"direct"_s), request(2, u"a"_s, u"DIRECT"_s) };
        // The showcase requests are replaced by two that differ only in the case of their
        // outbound.
        inject().setConnections(rows);
        // Only the exact upper-case "DIRECT" counts as direct, so id 1 with "direct" falls under
        // proxy and id 2 under direct.
        view->setKind(OutboundKind::proxy);
        QCOMPARE(view->model()->shownIds(), (QList<qint64> { 1 }));
        view->setKind(OutboundKind::direct);
        QCOMPARE(view->model()->shownIds(), (QList<qint64> { 2 }));
    }

    // Request 102 in the showcase data has the target github.com:443, so a search for netflix
    // hides it and must drop the selection and return the detail pane to its empty state.
    void selectionFilteredAwayClears()
    {
        RequestsView *view = makePage();
        view->select(102);
        QCOMPARE(view->model()->index(*view->model()->rowOf(102)).data(RequestListModel::selectedRole).toBool(), true);
        QVERIFY(!view->detail()->showsEmptyState());
        QCOMPARE(view->detail()->connection()->target, u"github.com:443"_s);
        view->setSearch(u"netflix"_s);
        QCOMPARE(view->selection(), std::nullopt);
        QVERIFY(view->detail()->showsEmptyState());
        // A click on a row selects it; a click on a header folds its group.
        view->setSearch(QString());
        // The search is cleared first so that request 104 and its header are on screen to be
        // clicked.
        const QModelIndex row = view->model()->index(*view->model()->rowOf(104));
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, view->list()->visualRect(row).center());
        QCOMPARE(view->selection(), std::optional<qint64>(104));
        const int header = *view->model()->headerRowAbove(row.row());
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {},
            view->list()->visualRect(view->model()->index(header)).center());
        QVERIFY(view->model()->header(header).collapsed);
        // Folding hides the row yet keeps it selected, unlike filtering, which clears the
        // selection.
        QVERIFY(!view->model()->rowOf(104));
        QCOMPARE(view->selection(), std::optional<qint64>(104)); // a folded row stays selected
    }

    // Paused, new requests stay out (Core keeps them); clearing while paused stays paused.
    void pauseAndClear()
    {
        inject().setRootPID(4242); // a core runs
        RequestsView *view = makePage();
        // The count before pausing; the subtitle must keep showing it while the newer request
        // waits in Core.
        const qsizetype before = core().live().connections().size();
        view->pauseButton()->click();
        QVERIFY(view->paused());
        QCOMPARE(view->footerText(), u"列表已暂停 · 网络流量继续运行"_s);
        inject().live().appendRequests({ request(500, u"late"_s) });
        QCOMPARE(core().live().connections().size(), before + 1);
        QVERIFY(!view->model()->rowOf(500));
        QCOMPARE(view->header()->subtitle(), QString::number(before) + u" 个请求"_s);
        // Resuming brings the held request in and the footer goes back to the note about the
        // 2000-event cap.
        view->pauseButton()->click();
        QVERIFY(!view->paused());
        QVERIFY(view->model()->rowOf(500));
        QCOMPARE(view->footerText(), u"仅记录最近 2000 条连接事件"_s);

        // Pausing again before clearing checks that clearing does not resume the list; the clear
        // button is enabled only while there is something to clear.
        view->pauseButton()->click();
        view->select(500);
        QVERIFY(view->clearButton()->isEnabled());
        view->clearButton()->click();
        QVERIFY(view->paused());
        QVERIFY(core().live().connections().isEmpty());
        QCOMPARE(view->model()->rowCount(), 0);
        QVERIFY(!view->clearButton()->isEnabled());
        QCOMPARE(view->selection(), std::nullopt);
        QCOMPARE(emptyTitle(view), u"还没有请求"_s);
        // Later requests wait for the resume.
        inject().live().appendRequests({ request(501, u"later"_s) });
        QCOMPARE(view->model()->rowCount(), 0);
        view->pauseButton()->click();
        QVERIFY(view->model()->rowOf(501));
        inject().setRootPID(std::nullopt);
    }

    void collapsedGroupSurvivesActivity()
    {
        RequestsView *view = makePage();
        // Folding the git group hides request 102, its only row.
        view->toggleCollapsed(u"git"_s);
        QVERIFY(!view->model()->rowOf(102));
        // Switching to activity creates a separate active list and hides the request list;
        // switching back destroys it again.
        view->setActivity(true);
        QVERIFY(view->activeList());
        QVERIFY(view->activeList()->isVisible());
        QVERIFY(!view->list()->isVisible());
        QCOMPARE(view->header()->subtitle(), u"0 个活动连接"_s);
        QCOMPARE(view->activeList()->objectName(), u"activeRequestsView"_s);
        view->setActivity(false);
        QVERIFY(!view->activeList());
        QVERIFY(view->list()->isVisible());
        // The header of the folded group is still collapsed and still counts its one hidden row
        // after the round trip.
        const int header = *view->model()->headerRow(u"git"_s);
        QVERIFY(view->model()->header(header).collapsed);
        QCOMPARE(view->model()->header(header).count, 1);
        QVERIFY(!view->model()->rowOf(102));
    }

    void notRunningAndLoading()
    {
        // With the core stopped, the not-running state wins over the search and kind filters,
        // which otherwise would give the no-match state.
        inject().setState(Core::State::stopped());
        inject().setConnections({});
        RequestsView *view = makePage();
        view->setSearch(u"x"_s);
        view->setKind(OutboundKind::direct);
        QCOMPARE(view->emptyKind(), RequestsRules::Empty::notRunning);
        QCOMPARE(emptyTitle(view), u"Palvex 未运行"_s);

        // Once the core runs but its connections have not loaded, the loading state shows its
        // indicator; once loaded with none, the page says there are no requests yet.
        inject().setRootPID(4242);
        inject().setConnectionsLoaded(false);
        QCOMPARE(view->emptyKind(), RequestsRules::Empty::loading);
        QVERIFY(view->loadingIndicator());
        QVERIFY(view->loadingIndicator()->isVisible());
        inject().setConnectionsLoaded(true);
        QCOMPARE(emptyTitle(view), u"还没有请求"_s);
        inject().setRootPID(std::nullopt);
    }

    // Right-click on a row: copy its target, copy its rule; a header has no menu.
    void rowMenu()
    {
        // Records every text written to the clipboard; the context is rebuilt with it before the
        // page is made, so the page's menu writes here.
        struct Recorder : Clipboard {
            QStringList texts;
            void setText(const QString &text) override { texts.append(text); }
        } recorder;
        context = std::make_unique<UiContext>(UiContext { core(), *actions, recorder });
        RequestsView *view = makePage();
        // Request 101 in the showcase data is the netflix row whose target and rule the menu
        // copies.
        const QRect row = view->list()->visualRect(view->model()->index(*view->model()->rowOf(101)));
        QTest::mouseClick(view->list()->viewport(), Qt::RightButton, {}, row.center());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), u"复制目标"_s);
        QCOMPARE(menu->actions().at(1)->text(), u"复制匹配规则"_s);
        menu->actions().at(0)->trigger();
        menu->close();
        // The first menu closes after its action, so a second right-click opens a fresh menu for
        // the rule.
        QTest::mouseClick(view->list()->viewport(), Qt::RightButton, {}, row.center());
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        menu->actions().at(1)->trigger();
        menu->close();
        QCOMPARE(recorder.texts, (QStringList { u"www.netflix.com:443"_s, u"DOMAIN-SUFFIX,netflix.com"_s }));
        QCOMPARE(view->selection(), std::nullopt); // a right-click selects nothing
        // The page is destroyed here while the recorder, a local of this test, is still alive.
        window.reset();
    }

    // The search prompt shows whole, and a short rule or target stays on one line in the detail
    // pane instead of breaking at its hyphen or colon.
    void promptAndDetailValuesShowWhole()
    {
        Connection c = request(1, u"curl"_s);
        c.rule = u"DOMAIN-SUFFIX,web.test"_s;
        c.target = u"addons.example.org:443"_s;
        inject().setConnections({ c });
        RequestsView *view = makePage();
        QLineEdit *edit = view->searchField()->edit();
        QCOMPARE(edit->placeholderText(), u"目标、进程、策略或出站"_s);
        // The placeholder must fit within the field's width less 5 pixels, so it is never cut off.
        QVERIFY(QFontMetricsF(edit->font()).horizontalAdvance(edit->placeholderText()) <= edit->width() - 5);

        view->select(1);
        QApplication::processEvents();
        for (const QString &text : { c.rule, c.target }) {
            DetailText *value = nullptr;
            // Of the widgets showing the same text, the one named requestDetailTarget is skipped,
            // so the checks apply to the value in the detail rows.
            for (DetailText *shown : view->detail()->findChildren<DetailText *>())
                if (shown->text() == text && shown->objectName() != u"requestDetailTarget"_s)
                    value = shown;
            QVERIFY2(value, qPrintable(text));
            // One line at its own width, and a height equal to the height it would need at a width
            // of 100000, meaning nothing wraps.
            QCOMPARE(value->lineCountFor(value->width()), 1);
            QCOMPARE(value->height(), value->heightForWidth(100000));
        }
    }

    void rowsAndDetail()
    {
        // Three cases: no byte counts at all; download only, with no process and a percent-encoded
        // outbound that also serves as policy; and an outbound spelled "Reject".
        Connection none = request(1, u"curl"_s);
        none.up.reset();
        none.down.reset();
        Connection download = request(2, QString(), u"@Tokyo%20Cloud/JP-Osaka%2002"_s);
        download.up.reset();
        download.policy = download.outbound;
        Connection rejected = request(3, u"curl"_s, u"Reject"_s);
        inject().setConnections({ none, download, rejected });
        RequestsView *view = makePage();

        view->select(1);
        // With neither byte count the traffic group is left out, and the row delegate lays out no
        // byte figures.
        QCOMPARE(view->detail()->groupTitles(), (QStringList { u"路由"_s, u"请求"_s }));
        QCOMPARE(RequestRowDelegate::layout(QRectF(0, 0, 500, 70), none).bytes.size(), 0);
        QCOMPARE(view->detail()->rows(u"路由"_s).at(1), std::pair(u"策略链"_s, u"Proxy → HK-01"_s));

        view->select(2);
        // Only the download count is set, so the traffic group has one row and the delegate lays
        // out one figure.
        QCOMPARE(view->detail()->groupTitles(), (QStringList { u"路由"_s, u"流量"_s, u"请求"_s }));
        const auto traffic = view->detail()->rows(u"流量"_s);
        QCOMPARE(traffic.size(), 1);
        QCOMPARE(traffic.first().first, u"↓ 下载"_s);
        QCOMPARE(RequestRowDelegate::layout(QRectF(0, 0, 500, 70), download).bytes.size(), 1);
        // The percent-encoded reference is decoded for display: the policy shows group and node
        // joined by " / ", the outbound row only the node.
        QCOMPARE(view->detail()->rows(u"路由"_s).at(1).second, u"Tokyo Cloud / JP-Osaka 02"_s);
        QCOMPARE(view->detail()->rows(u"路由"_s).at(2).second, u"JP-Osaka 02"_s);
        const auto tags = view->detail()->findChildren<OutboundTag *>();
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first()->toolTip(), u"Tokyo Cloud / JP-Osaka 02"_s);
        // An empty process shows as an unidentified application with no process help, and the
        // source row shows a dash.
        QCOMPARE(view->detail()->rows(u"请求"_s).at(1), std::pair(u"进程"_s, u"未识别应用"_s));
        QCOMPARE(view->detail()->processHelp(), QString());
        QCOMPARE(view->detail()->rows(u"请求"_s).at(2), std::pair(u"来源"_s, u"—"_s));

        view->select(3);
        // The mixed-case "Reject" gets the accent tone, whereas the end-to-end test expects
        // upper-case REJECT to get the fail tone.
        QCOMPARE(OutboundTag::dotTone(view->detail()->connection()->outbound), DS::ColorToken::accent);
        QCOMPARE(view->detail()->rows(u"请求"_s).at(1), std::pair(u"进程"_s, u"curl"_s));
        QCOMPARE(view->detail()->processHelp(), u"curl"_s);
    }
};

PALVEX_TEST_MAIN(TestRequestsView)
#include "tst_requestsview.moc"
