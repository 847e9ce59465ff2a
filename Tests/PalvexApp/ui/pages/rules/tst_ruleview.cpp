// The rules page on the showcase Core with scripted operations and a loader held at will: late
// route answers, profile switches and reloads, load failures, the test button's states, the offline
// answers, the search, the empty profile's way to the editor and the resizable columns.
#include "ui/pages/rules/RouteTesterCard.h"
#include "ui/pages/rules/RulePageRules.h"
#include "ui/pages/rules/RuleTable.h"
#include "ui/pages/rules/RuleRowDelegate.h"
#include "ui/pages/rules/RuleTableModel.h"
#include "ui/pages/rules/RuleView.h"

#include "config/ConfigDraft.h"
#include "config/ProfileLoaders.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/OutboundTag.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSemaphore>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Holds every load at its start while closed.
struct Gate {
    // Set by hold() and cleared by release(); pass() waits only while it is set.
    std::atomic<bool> closed = false;
    // Permits that pass() waits on while the gate is closed; each waiting load takes one.
    QSemaphore open;
    // Permits left over from an earlier release would let a held load through at once.
    void hold()
    {
        // Taking exactly the available count empties the semaphore without blocking, and it is
        // done before closing so no load can slip through on an old permit.
        open.tryAcquire(open.available());
        closed = true;
    }
    void release()
    {
        // Clearing the flag first means a load that starts after release() does not wait at all;
        // the permits below free the loads already waiting.
        closed = false;
        // Each waiting load takes one of the 100 permits; any left over stay until the next hold()
        // drains them.
        open.release(100);
    }
    void pass()
    {
        // The flag is read once when the load starts, so a load that got past this check before
        // hold() is not stopped later.
        if (closed)
            open.acquire();
    }
};

// Gives the text of the first TokenLabel inside the table's empty state, or an empty string when
// the table has no empty state or it is hidden; tests compare this with the title they expect.
QString emptyTitle(RuleView *view)
{
    EmptyState *empty = view->table()->emptyState();
    if (!empty || !empty->isVisible())
        return QString();
    return empty->findChildren<TokenLabel *>().value(0)->text();
}

} // namespace

// Each test gets a fresh showcase Core, draft and loader in init() and loses them in cleanup().
// The page talks to ScriptedCoreActions, so each route request waits until the test answers it.
// The loader's per-load hook goes through the Gate, so a test can keep a load from finishing.
class TestRuleView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    // Records each core call. A call waits until release() answers it: with routeAnswer when given
    // no text, or as a failure carrying the given text.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    Gate gate;
    std::unique_ptr<RulePageLoader> loader;
    std::unique_ptr<QWidget> window;
    // What the page asked for, in order: "pane …" entries from the navigation callback and "mode
    // …" entries from the draft's editorModeChanged signal.
    QStringList navigation;

    Core &core() { return *showcase->core; }
    // A new injector on each call, used to set the core's state, config path or reload flag
    // directly.
    CoreStateInjector inject() { return CoreStateInjector(core()); }

    // Puts a new RuleView into a fresh light 908×860 window, replacing any earlier window and the
    // page in it. It attaches a QAbstractItemModelTester to the table model, so an inconsistent
    // model change fails the test.
    RuleView *makePage()
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 908, 860 }));
        auto *view = new RuleView(*context, *draft, [this](std::optional<Pane> pane) {
            // The log keeps only whether the requested pane was the profile one.
            navigation.append(u"pane "_s + (pane == Pane::profile ? u"profile"_s : u"other"_s));
        }, loader.get(), window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->show();
        // Parented to the view, so the tester goes away with the page.
        new QAbstractItemModelTester(view->table()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     view);
        return view;
    }

    RuleView *loadedPage()
    {
        RuleView *view = makePage();
        // QTRY_VERIFY returns from the enclosing function on failure, and that function must
        // return void, hence the lambda.
        [&] { QTRY_VERIFY(view->rulesLoaded()); }();
        return view;
    }

    // Writes a minimal profile under the temporary home: a [General] section, then a [Rule]
    // section holding the given lines. It returns the path so a test can pass it to setConfigPath.
    QString writeProfile(const QString &name, const QString &rules)
    {
        const QString path = home.path() + u"/"_s + name;
        TestSupport::writeFile(path, (u"[General]\nloglevel = info\n\n[Rule]\n"_s + rules).toUtf8());
        return path;
    }

    void setTarget(RuleView *view, const QString &target)
    {
        // setText alone does not emit textEdited. The signal is sent by hand so the page reacts as
        // it would to a user's edit.
        view->tester()->field()->setText(target);
        Q_EMIT view->tester()->field()->textEdited(target);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
        draft = std::make_unique<ConfigDraft>();
        // The hook runs at the start of each load and goes through the gate, so a held gate stops
        // every new load there.
        loader = std::make_unique<RulePageLoader>(nullptr, [this](const QString &) { gate.pass(); });
        actions.calls.clear();
        // No scripted answer until a test sets one.
        actions.routeAnswer = {};
        navigation.clear();
        connect(draft.get(), &ConfigDraft::editorModeChanged, this,
                [this] { navigation.append(u"mode "_s + draft->editorMode()); });
    }

    void cleanup()
    {
        // The window and the page go first, so no page is left to receive the answers released
        // next.
        window.reset();
        // Fails each call still waiting, one at a time, until release() reports that none is left.
        while (actions.release(u"cleanup"_s)) { }
        // Lets the answers that were just released be delivered before the objects below are
        // destroyed.
        QApplication::processEvents();
        // Opens the gate so any held load can finish before its loader is destroyed.
        gate.release();
        // Torn down in reverse order of construction in init().
        loader.reset();
        draft.reset();
        context.reset();
        showcase.reset();
    }

    void showsTheProfilesRules()
    {
        RuleView *view = loadedPage();
        // The showcase profile has four rules, and its last is FINAL, as checked below.
        QCOMPARE(view->rules().size(), 4);
        QCOMPARE(view->countText(), u"规则 (4)"_s);
        QCOMPARE(view->table()->situation(), RuleTable::Situation::rows);
        QCOMPARE(view->table()->view()->verticalHeader()->defaultSectionSize(), 52);
        QCOMPARE(view->target(), u"www.example.com"_s);
        QCOMPARE(view->tester()->field()->placeholderText(), u"测试主机，如 www.example.com"_s);
        QCOMPARE(view->tester()->modeLabel()->text(), u"内核判定"_s);
        const RuleTableModel *model = view->table()->model();
        QCOMPARE(model->data(model->index(3, RuleTableModel::typeColumn)).toString(), u"FINAL"_s);
        QCOMPARE(model->data(model->index(1, RuleTableModel::policyColumn)).toString(), u"Streaming"_s);
    }

    // The core's answer marks its row; an answer for a target edited meanwhile is dropped.
    void coreAnswersAndLateAnswers()
    {
        RuleView *view = loadedPage();
        // The surrounding spaces are trimmed: the request waits as "route a.netflix.com".
        setTarget(view, u" a.netflix.com "_s);
        // The fields are the target (left empty here), the matched rule, the policy and the
        // outbound, as in RouteResult.
        actions.routeAnswer = { {}, u"domain-suffix,NETFLIX.com"_s, u"Streaming"_s, u"JP-Tokyo"_s };
        QTest::mouseClick(view->tester()->testButton(), Qt::LeftButton);
        // Clicking the button sends exactly one request.
        QCOMPARE(actions.waiting(), QStringList { u"route a.netflix.com"_s });
        QVERIFY(view->testing());
        QCOMPARE(view->tester()->testButton()->text(), u"测试中…"_s);
        QVERIFY(!view->tester()->testButton()->isEnabled());
        view->check(); // a second start is ignored
        QCOMPARE(actions.calls.size(), 1);
        // Answers the waiting call with routeAnswer.
        QVERIFY(actions.release());
        QTRY_VERIFY(!view->testing());
        QVERIFY(view->result());
        QCOMPARE(view->result()->outbound, u"JP-Tokyo"_s);
        QVERIFY(!view->offline());
        QCOMPARE(view->table()->model()->hitIds(), QList<int> { 2 }); // the key matches in any letter case
        QVERIFY(view->tester()->resultLine()->isVisible());
        QCOMPARE(view->tester()->resultRule()->text(), u"domain-suffix,NETFLIX.com"_s);
        QCOMPARE(view->tester()->resultTag()->name(), u"JP-Tokyo"_s);

        // Edited while the test runs: the answer is dropped and the button comes back.
        QTest::keyClick(view->tester()->field(), Qt::Key_Return);
        // Return starts a new test, so one call is waiting again.
        QCOMPARE(actions.waiting().size(), 1);
        // Editing the target clears the shown result at once, before the answer comes.
        setTarget(view, u"b.test"_s);
        QVERIFY(!view->result());
        // The waiting call fails, but its target is no longer current, so the page shows neither a
        // result nor an error.
        QVERIFY(actions.release(u"refused"_s));
        QTRY_VERIFY(!view->testing());
        QVERIFY(!view->result());
        QVERIFY(!view->error());
        QVERIFY(view->tester()->testButton()->isEnabled());
        QVERIFY(view->table()->model()->hitIds().isEmpty());

        // A failure for the current target.
        view->check();
        QVERIFY(actions.release(u"HTTP 500"_s));
        QTRY_VERIFY(!view->testing());
        // The page's error is a fixed heading, a newline, then the failure text from the call.
        QCOMPARE(view->error(), std::optional(u"规则测试失败\nHTTP 500"_s));
        QVERIFY(view->tester()->errorText());
    }

    void switchingProfileShowsLoadingThenNewRows()
    {
        RuleView *view = loadedPage();
        setTarget(view, u"a.netflix.com"_s);
        actions.routeAnswer = { {}, u"DOMAIN-SUFFIX,netflix.com"_s, u"Streaming"_s, u"JP-Tokyo"_s };
        view->check();
        QVERIFY(actions.release());
        QTRY_VERIFY(view->result());

        const QString other = writeProfile(u"Other.conf"_s, u"DOMAIN,a.test,DIRECT\nFINAL,REJECT\n"_s);
        // Holds the next load so the page can be checked while it is still loading.
        gate.hold();
        // A new config path starts a new load, and the old rows are cleared at once rather than
        // kept.
        inject().setConfigPath(other);
        QTRY_VERIFY(!view->rulesLoaded());
        QVERIFY(view->rules().isEmpty());
        QCOMPARE(view->table()->situation(), RuleTable::Situation::loading);
        QVERIFY(view->table()->loadingIndicator()->isVisible());
        QCOMPARE(view->table()->loadingIndicator()->findChild<TokenLabel *>()->text(), u"正在加载规则…"_s);
        gate.release();
        QTRY_VERIFY(view->rulesLoaded());
        QCOMPARE(view->rules().size(), 2);
        QCOMPARE(view->countText(), u"规则 (2)"_s);
        // The result found against the old profile does not carry over to the new rules.
        QVERIFY(!view->result());
    }

    void reloadKeepsRowsThenRefreshes()
    {
        RuleView *view = loadedPage();
        setTarget(view, u"a.netflix.com"_s);
        actions.routeAnswer = { {}, u"DOMAIN-SUFFIX,netflix.com"_s, u"Streaming"_s, u"JP-Tokyo"_s };
        view->check();
        QVERIFY(actions.release());
        QTRY_VERIFY(view->result());

        // While the core reloads, the page keeps its rows and its result.
        inject().setReloading(true);
        QApplication::processEvents();
        // Appends a fifth rule to the file during the reload; qWait(0) lets events run, and the
        // page still shows four.
        TestSupport::writeFile(core().config().configPath(),
            TestSupport::readFile(core().config().configPath()) + "DOMAIN,late.test,DIRECT\n");
        QTest::qWait(0);
        QCOMPARE(view->rules().size(), 4);
        QVERIFY(view->rulesLoaded());
        QVERIFY(view->result());
        // Ending the reload makes the page read the file again: five rows appear and the old
        // result is dropped.
        inject().setReloading(false);
        QTRY_COMPARE(view->rules().size(), 5);
        QVERIFY(view->rulesLoaded());
        QTRY_VERIFY(!view->result());
    }

    void loadErrors()
    {
        // Before a first success: the error above the title and only the titles in the card.
        inject().setConfigPath(home.path() + u"/Missing.conf"_s);
        // The page is made after the missing path is set, so its very first load fails.
        RuleView *view = makePage();
        QTRY_VERIFY(view->rulesLoadError());
        QVERIFY(view->rulesLoadError()->startsWith(u"无法读取规则："_s));
        QVERIFY(view->loadErrorText() && view->loadErrorText()->isVisible());
        QCOMPARE(view->table()->situation(), RuleTable::Situation::titlesOnly);
        QVERIFY(!view->table()->loadingIndicator()->isVisible());
        // In the titles-only situation no empty-state title is shown.
        QVERIFY(emptyTitle(view).isEmpty());

        // After a success the old rows stay under the error; the offline test shows it too.
        const QString path = writeProfile(u"Gone.conf"_s, u"FINAL,DIRECT\n"_s);
        inject().setConfigPath(path);
        QTRY_VERIFY(view->rulesLoaded());
        QVERIFY(!view->rulesLoadError());
        QVERIFY(!view->loadErrorText());
        // Removes the file and then changes the core's state; the state change makes the page load
        // again, and that load fails.
        QFile::remove(path);
        inject().setState(Core::State::stopped());
        QTRY_VERIFY(view->rulesLoadError());
        // The rows from the last successful load stay under the error.
        QCOMPARE(view->rules().size(), 1);
        QCOMPARE(view->table()->situation(), RuleTable::Situation::rows);
        view->check();
        QTRY_VERIFY(!view->testing());
        QVERIFY(view->offline());
        // An offline test run while the rules cannot be read reports the load error as its own.
        QCOMPARE(view->error(), view->rulesLoadError());
    }

    void testButtonStates_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("help");
        QTest::newRow("host") << u"a.test"_s << true << u"查看目标会匹配哪条规则，不会真正建立连接"_s;
        QTest::newRow("spaces") << u"   "_s << false << u"查看目标会匹配哪条规则，不会真正建立连接"_s;
        QTest::newRow("empty") << QString() << false << u"先输入要测试的主机"_s;
    }
    void testButtonStates()
    {
        QFETCH(QString, target);
        QFETCH(bool, enabled);
        QFETCH(QString, help);
        RuleView *view = loadedPage();
        setTarget(view, target);
        CapsuleButton *button = view->tester()->testButton();
        QCOMPARE(button->isEnabled(), enabled);
        QCOMPARE(button->toolTip(), help);
        // Return starts a test exactly when the button is enabled.
        QTest::keyClick(view->tester()->field(), Qt::Key_Return);
        QCOMPARE(actions.calls.isEmpty(), !enabled);
        QCOMPARE(view->testing(), enabled);
    }

    // Stopped: the first rule that takes the target, its policy for the outbound, and the note.
    void offlineAnswers()
    {
        // The core is stopped before the page is made, so the mode label shows offline matching
        // from the start.
        inject().setState(Core::State::stopped());
        RuleView *view = loadedPage();
        QCOMPARE(view->tester()->modeLabel()->text(), u"离线匹配"_s);
        setTarget(view, u"a.test"_s);
        view->check();
        QTRY_VERIFY(!view->testing());
        QVERIFY(actions.calls.isEmpty());
        QVERIFY(view->offline());
        // a.test matches no earlier showcase rule, so FINAL takes it, and its policy Proxy doubles
        // as the outbound.
        QCOMPARE(view->result(), std::optional(RouteResult { u"a.test"_s, u"FINAL"_s, u"Proxy"_s, u"Proxy"_s }));
        QVERIFY(view->tester()->offlineNote()->isVisible());
        // FINAL is at row index 3 with id 4: ids here start at 1.
        QCOMPARE(view->table()->model()->hitIds(), QList<int> { 4 });

        // Starting the core removes the result; the note stays until the target changes.
        inject().setState(Core::State::running());
        // The offline result goes as soon as the core runs, but the offline flag stays.
        QTRY_VERIFY(!view->result());
        QVERIFY(view->offline());
        QCOMPARE(view->tester()->modeLabel()->text(), u"内核判定"_s);
        // Changing the target clears the offline flag and hides the note at once.
        setTarget(view, u"b.test"_s);
        QVERIFY(!view->offline());
        QVERIFY(!view->tester()->offlineNote()->isVisible());

        // Without FINAL nothing takes it.
        inject().setState(Core::State::stopped());
        // The new profile has no FINAL, and x.test does not match a.test, so the offline match
        // finds nothing.
        inject().setConfigPath(writeProfile(u"NoFinal.conf"_s, u"DOMAIN,x.test,DIRECT\n"_s));
        QTRY_COMPARE(view->rules().size(), 1);
        view->check();
        QTRY_VERIFY(!view->testing());
        QCOMPARE(view->error(), std::optional(u"没有规则命中这个目标，且配置里没有 FINAL 规则"_s));
        QVERIFY(!view->result());
        QVERIFY(view->offline());
    }

    void searchFiltersTypeValueAndPolicy()
    {
        QString rules;
        int expected = 0;
        // The loop writes 120 rules, 30 of each kind. "domain" should hit kind 0 by type and kind
        // 1 by policy, but not kind 2, whose only match is in its options, so expected ends at 60.
        for (int i = 0; i < 120; ++i) {
            switch (i % 4) {
            case 0: rules += u"DOMAIN,host%1.test,DIRECT\n"_s.arg(i); ++expected; break;      // the type
            case 1: rules += u"IP-CIDR,10.0.%1.0/24,Domains\n"_s.arg(i); ++expected; break;   // the policy
            case 2: rules += u"GEOIP,CN,DIRECT,no-resolve-domain\n"_s; break;                 // options only
            default: rules += u"PROCESS-NAME,app%1,Proxy\n"_s.arg(i); break;
            }
        }
        inject().setConfigPath(writeProfile(u"Many.conf"_s, rules));
        RuleView *view = loadedPage();
        QCOMPARE(view->countText(), u"规则 (120)"_s);
        // Typing goes through the search field, and the filter follows once events run. setFilter
        // below applies at once and also clears the field, as the last check shows.
        view->searchField()->setText(u"domain"_s);
        QTRY_COMPARE(view->filter(), u"domain"_s);
        // A filtered count shows shown over total, here 60 / 120.
        QCOMPARE(view->countText(), u"规则 (%1 / 120)"_s.arg(expected));
        QCOMPARE(view->table()->model()->rowCount(), expected);
        // The first row kept is i = 0, id 1.
        QCOMPARE(view->table()->model()->row(0).id, 1);
        view->setFilter(u"nothing-like-this"_s);
        QCOMPARE(emptyTitle(view), u"没有匹配的规则"_s);
        view->setFilter(QString());
        QCOMPARE(view->countText(), u"规则 (120)"_s);
        QCOMPARE(view->table()->model()->rowCount(), 120);
        QCOMPARE(view->searchField()->text(), QString());
    }

    // A search that keeps every other rule would be thousands of removals, each laying the rows
    // out again: the model takes the new rows whole, once, and the columns keep their widths. A
    // change in a few places is still made in place.
    void scatteredSearchResetsOnceNarrowOneEditsInPlace()
    {
        QString rules;
        // Even i give DOMAIN host rules and odd i give PROCESS-NAME rules, so "host" keeps every
        // other row, 100 of 200.
        for (int i = 0; i < 200; ++i)
            rules += i % 2 ? u"PROCESS-NAME,app%1,Proxy\n"_s.arg(i) : u"DOMAIN,host%1.test,DIRECT\n"_s.arg(i);
        inject().setConfigPath(writeProfile(u"Scattered.conf"_s, rules));
        RuleView *view = loadedPage();
        const RuleTableModel *model = view->table()->model();
        const QTableView *table = view->table()->view();
        QList<int> widths;
        for (int column = 0; column < RuleTableModel::columnCount_; ++column)
            widths.append(table->columnWidth(column));
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(model, &QAbstractItemModel::rowsInserted);

        // One reset and no removals, even though 100 scattered rows go.
        view->setFilter(u"host"_s);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(removals.size(), 0);
        QCOMPARE(model->rowCount(), 100);
        // The second row kept is i = 2, id 3.
        QCOMPARE(model->row(1).id, 3);
        for (int column = 0; column < RuleTableModel::columnCount_; ++column)
            QCOMPARE(table->columnWidth(column), widths.at(column));

        // The rows removed form two runs, host0–host8 before the first kept row and host20–host98
        // between the two kept runs; 5 + 50 rows remain.
        view->setFilter(u"host1"_s); // host10 … host18 and host100 … host198: two runs out
        QCOMPARE(resets.size(), 1);
        QCOMPARE(removals.size(), 2);
        QCOMPARE(model->rowCount(), 5 + 50);

        // Bringing back 100 scattered rows is again a single reset, with no insertions.
        view->setFilter(QString());
        QCOMPARE(resets.size(), 2);
        QCOMPARE(insertions.size(), 0);
        QCOMPARE(model->rowCount(), 200);
        // After the reset, the table's maximum height matches its size hint again.
        QCOMPARE(view->table()->maximumHeight(), view->table()->sizeHint().height());
    }

    void emptyProfileLeadsToTheEditor()
    {
        inject().setConfigPath(writeProfile(u"Empty.conf"_s, QString()));
        RuleView *view = loadedPage();
        QCOMPARE(view->countText(), u"规则 (0)"_s);
        QCOMPARE(emptyTitle(view), u"没有规则"_s);
        auto *add = view->table()->emptyState()->findChild<CapsuleButton *>();
        QVERIFY(add);
        QCOMPARE(add->text(), u"在配置中添加"_s);
        QTest::mouseClick(add, Qt::LeftButton);
        // The empty state's button first sets the editor mode, which arrives through the draft's
        // signal, and then asks for the profile pane.
        QCOMPARE(navigation, (QStringList { u"mode 规则"_s, u"pane profile"_s }));
        navigation.clear();
        QTest::mouseClick(view->editButton(), Qt::LeftButton);
        QCOMPARE(navigation, (QStringList { u"pane profile"_s })); // the mode was already set
    }

    // A megabyte value: its row paints, its tooltip holds both ends of a bounded part, shown in
    // lines that keep to half the screen.
    void megabyteValueStaysBounded()
    {
        QString blob;
        blob.reserve(1 << 20);
        // The letters vary along the string, so matching the first and last 100 characters checks
        // that the tooltip keeps both ends rather than some other slice.
        for (int i = 0; i < (1 << 20); ++i)
            blob += QChar(u'a' + (i * 7 + i / 37) % 26);
        RuleTableModel model;
        model.setRows({ RuleRow { 1, blob, blob, u"Proxy"_s, blob } });
        const QString tip = model.index(0, RuleTableModel::targetColumn).data(Qt::ToolTipRole).toString();
        // The tooltip may exceed the limit by at most one character.
        QVERIFY(tip.size() <= RuleTableModel::tooltipLimit + 1);
        QVERIFY(tip.startsWith(blob.left(100)));
        QVERIFY(tip.endsWith(blob.right(100)));

        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 900, 200 }));
        auto *table = new QTableView(page.get());
        table->setGeometry(0, 0, 900, 200);
        table->setModel(&model);
        table->setItemDelegate(new RuleRowDelegate(table));
        table->setRowHeight(0, RuleRowDelegate::rowHeight);
        page->show();
        QVERIFY(!table->viewport()->grab().isNull());
        const QRect cell = table->visualRect(model.index(0, RuleTableModel::targetColumn));
        // Sends the tooltip event straight to the viewport, as a hover would, at the centre of the
        // target cell.
        QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(table->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        const QStringList lines = QToolTip::text().split(u'\n');
        QVERIFY(lines.size() > 1);
        // Joining the lines without separators gives back the model's tooltip, so the delegate
        // only adds line breaks.
        QCOMPARE(lines.join(QString()), tip);
        const QFontMetrics metrics(QToolTip::font());
        // Each line must fit within half the available screen width.
        const int half = table->screen()->availableGeometry().width() / 2;
        for (const QString &line : lines)
            QVERIFY(metrics.horizontalAdvance(line) <= half);
        QToolTip::hideText();
    }

    // The core's answer naming a policy and a node of a megabyte name each: the result line's
    // policy, tag and rule hold both ends, and the card stays within a page.
    void megabyteRouteResultStaysBounded()
    {
        const QString policy = u"Far"_s + QString(1 << 20, u'p') + u"End"_s;
        const QString node = u"@Sub/Far"_s + QString(1 << 20, u'n') + u"End"_s;
        const QString rule = u"DOMAIN-SUFFIX,Far"_s + QString(1 << 20, u'r') + u"End"_s;
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { 900, 200 }));
        auto *card = new RouteTesterCard(clipboard, page.get());
        card->setGeometry(0, 0, 900, 200);
        page->show();
        card->present({ u"a.test"_s, false, true, RouteResult { u"a.test"_s, rule, policy, node }, false, std::nullopt });
        // A shown text passes if it is at most one character over the name limit and keeps the
        // "Far" start and the "End" end.
        const auto bounded = [](const QString &text) {
            return text.size() <= BoundedElide::nameLimit + 1 && text.startsWith(u"Far"_s) && text.endsWith(u"End"_s);
        };
        QVERIFY(bounded(card->resultPolicy()->text()));
        const QString tip = card->resultTag()->toolTip();
        // The tooltip shows the node's "@Sub/" prefix as "Sub / " and stays under twice the name
        // limit.
        QVERIFY2(tip.size() < 2 * BoundedElide::nameLimit && tip.startsWith(u"Sub / Far"_s) && tip.endsWith(u"End"_s),
                 qPrintable(tip));
        QVERIFY(bounded(card->resultTag()->accessibleName()));
        // The tag keeps the full name; only its shown texts are shortened.
        QCOMPARE(card->resultTag()->name(), node);
        QVERIFY(card->resultRule()->label()->text().size() < 1000);
        QVERIFY(card->minimumSizeHint().width() < 900);
        QVERIFY(!card->grab().isNull());
    }

    void columns()
    {
        RuleView *view = loadedPage();
        ColumnHeader *header = view->table()->header();
        QTRY_VERIFY(header->columnArea() > 0);
        ColumnResizeHandle *border = header->handles().at(1);
        // Drags the border on the right of column 1 far to the left; the column stops at its
        // minimum of 60.
        border->dragTo(-5000);
        border->endDrag();
        QTRY_COMPARE(header->columnWidths().at(1), 60);
        // The table view's column is the header's width plus 12.
        QCOMPARE(view->table()->view()->columnWidth(1), 60 + 12);
        // Reads the stored shares back, falling back to the defaults when nothing was stored.
        const QList<double> stored = ColumnSizing::shares(core().defaults().data(ColumnSizing::sharesKey).value_or(QByteArray()),
            ColumnSizing::rulesBrowser, RulePageRules::defaultShares);
        QVERIFY(stored != RulePageRules::defaultShares);
        // The outer columns keep 0.06 and 0.24; only the two columns beside the dragged border
        // change.
        QCOMPARE(stored.at(0), 0.06);
        QCOMPARE(stored.at(3), 0.24);

        // A double-click on the border restores the defaults and stores them. Reading them back
        // with an even fallback shows they were written, not merely defaulted.
        QTest::mouseDClick(border, Qt::LeftButton, {}, border->rect().center());
        QCOMPARE(header->shares(), (QList<double> { 0.06, 0.2, 0.5, 0.24 }));
        QCOMPARE(ColumnSizing::shares(core().defaults().data(ColumnSizing::sharesKey).value_or(QByteArray()),
                     ColumnSizing::rulesBrowser, { 0.25, 0.25, 0.25, 0.25 }),
            RulePageRules::defaultShares);

        // Stored shares that do not fit the table give the defaults.
        core().defaults().setData(ColumnSizing::sharesKey, R"({"RulesBrowser":[0.5,0.5]})");
        QCOMPARE(makePage()->table()->header()->shares(), RulePageRules::defaultShares);
        // Four shares that add to 0.9 rather than 1 do not fit either.
        core().defaults().setData(ColumnSizing::sharesKey, R"({"RulesBrowser":[0.1,0.2,0.3,0.3]})");
        QCOMPARE(makePage()->table()->header()->shares(), RulePageRules::defaultShares);
    }
};

PALVEX_TEST_MAIN(TestRuleView)
#include "tst_ruleview.moc"
