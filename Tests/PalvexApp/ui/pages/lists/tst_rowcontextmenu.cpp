// Row menus: which presses on a list open one (and go no further), and the menu of an active
// connection: its entries, when closing is offered, and what each entry does.
#include "ui/pages/lists/ActiveConnectionMenu.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "ui/context/UiContext.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include "CoreFakes.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "TrayFakes.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The largest quint64 shows that the id reaches closeConnection whole, printed as
// 18446744073709551615.
constexpr quint64 largestID = std::numeric_limits<quint64>::max();

// Every row has the same target and process, and its chain is empty unless one is given.
ActiveConnection connection(quint64 id, QStringList chain = {})
{
    ActiveConnection c;
    c.id = id;
    c.target = u"www.example.com:443"_s;
    c.chain = std::move(chain);
    c.process = u"firefox"_s;
    return c;
}

// A list of three rows whose menus say which row they were built for.
struct ListFixture {
    QStandardItemModel model;
    QTreeView view;
    // Names of the rows a menu was built for, in the order the menus were built.
    QStringList built;

    // Without a builder, each menu records the row it was built for.
    explicit ListFixture(RowContextMenu::MakeMenu make = {})
    {
        // Extended selection makes Ctrl+click normally toggle rows, which is why the tests check
        // that a claimed Ctrl+click leaves the selection alone.
        for (const QString &name : { u"row 0"_s, u"row 1"_s, u"row 2"_s })
            model.appendRow(new QStandardItem(name));
        view.setModel(&model);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setRootIsDecorated(false);
        view.resize(320, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // With no builder given, the default one records the row's name and returns a menu with
        // one enabled entry.
        if (!make)
            make = [this](const QModelIndex &row) -> std::unique_ptr<QMenu> {
                const QString name = row.data().toString(); // a copy of the row's value
                built << name;
                auto menu = std::make_unique<RowContextMenu::Menu>();
                menu->addAction(u"复制目标"_s, true, [] { });
                return menu;
            };
        // Installs the press handling on the view; the builder is called once per opening.
        RowContextMenu::install(&view, std::move(make));
        // Row 1 starts selected and current, so the tests can see whether a press elsewhere
        // changed the selection.
        view.selectionModel()->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect);
        view.setCurrentIndex(model.index(1, 0));
    }
    // Closes any popup still open before the view it belongs to is destroyed.
    ~ListFixture() { closeMenus(); }

    QPoint centre(int row) const { return view.visualRect(model.index(row, 0)).center(); }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : view.selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static QMenu *openMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }
    // Closes popups until none is active, then delivers the pending deferred deletes so closed
    // menus are destroyed before the next step.
    static void closeMenus()
    {
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

struct CoreFixture {
    TestSupport::TempHome home;
    CoreFakes fakes;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<Core> core;
    ScriptedCoreActions actions;
    RecordingClipboard clipboard;

    CoreFixture()
    {
        // The core is created in the constructor body from *defaults, which is declared before it
        // and so already exists.
        core = std::make_unique<Core>(*defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services());
    }
    // Bundles the core, the recording actions and the recording clipboard that
    // ActiveConnectionMenu::menu reads and calls.
    UiContext context() { return { *core, actions, clipboard }; }
    CoreStateInjector inject() { return CoreStateInjector(*core); }
};

// Separators become "|" and disabled entries get " (off)", so one list shows both order and
// enabled state.
QStringList titles(const QMenu &menu)
{
    QStringList list;
    for (const QAction *action : menu.actions())
        list << (action->isSeparator() ? u"|"_s : action->text() + (action->isEnabled() ? QString() : u" (off)"_s));
    return list;
}

} // namespace

class RowContextMenuTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    // Closes menus left open by a test that failed before closing them itself.
    void cleanup() { ListFixture::closeMenus(); }

    // A right press opens the row's menu without selecting it; Ctrl+click does the same without
    // touching the selection; a plain click still selects.
    void claimsRightAndControlPresses()
    {
        ListFixture f;
        // A press alone already opens the menu for row 2; the release afterwards changes neither
        // the selection nor the current row.
        QTest::mousePress(f.view.viewport(), Qt::RightButton, {}, f.centre(2));
        QVERIFY(f.openMenu());
        QCOMPARE(f.built, QStringList { u"row 2"_s });
        QTest::mouseRelease(f.view.viewport(), Qt::RightButton, {}, f.centre(2));
        QCOMPARE(f.selectedRows(), QList<int> { 1 });
        QCOMPARE(f.view.currentIndex().row(), 1);
        f.closeMenus();

        // Ctrl+click builds a second menu for row 2, so built now holds row 2 twice.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ControlModifier, f.centre(2));
        QVERIFY(f.openMenu());
        QCOMPARE(f.built, (QStringList { u"row 2"_s, u"row 2"_s }));
        QCOMPARE(f.selectedRows(), QList<int> { 1 });
        f.closeMenus();
        // Ctrl+click on the selected row does not deselect it either.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::ControlModifier, f.centre(1));
        QCOMPARE(f.selectedRows(), QList<int> { 1 });
        f.closeMenus();

        // A plain click opens no menu and builds none, so built stays at 3 entries while the
        // selection moves to row 2.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centre(2));
        QVERIFY(!f.openMenu());
        QCOMPARE(f.selectedRows(), QList<int> { 2 });
        QCOMPARE(f.built.size(), 3);
    }

    // A quick second right-click comes as a double-click, which a view treats as a press.
    void rightDoubleClickDoesNotSelect()
    {
        ListFixture f;
        // Both presses of the double-click are claimed, so row 1 stays selected.
        QTest::mouseDClick(f.view.viewport(), Qt::RightButton, {}, f.centre(0));
        QVERIFY(f.openMenu());
        QCOMPARE(f.selectedRows(), QList<int> { 1 });
    }

    // Below the last row there is no row: nothing opens, and the selection stays.
    void pressBesideTheRowsOpensNothing()
    {
        ListFixture f;
        // 5 pixels above the bottom of a 200-pixel view lies below the three rows, where indexAt
        // finds no index.
        const QPoint empty(10, f.view.viewport()->height() - 5);
        QVERIFY(!f.view.indexAt(empty).isValid());
        QTest::mouseClick(f.view.viewport(), Qt::RightButton, {}, empty);
        QVERIFY(!f.openMenu());
        QVERIFY(f.built.isEmpty());
        QCOMPARE(f.selectedRows(), QList<int> { 1 });
    }

    // A menu whose claimed release went to the menu does not eat the next plain click's release.
    void lostReleaseDoesNotEatTheNextClick()
    {
        ListFixture f;
        // The Ctrl press opens a menu; closing it means its release never reaches the view, and
        // the next plain click must still emit clicked once and select row 0.
        QTest::mousePress(f.view.viewport(), Qt::LeftButton, Qt::ControlModifier, f.centre(0));
        f.closeMenus();
        QSignalSpy clicked(&f.view, &QAbstractItemView::clicked);
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.centre(0));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(f.selectedRows(), QList<int> { 0 });
    }

    // The context-menu key opens the current row's menu.
    void keyboardOpensTheCurrentRow()
    {
        ListFixture f;
        // A keyboard-reason event carries no position, so the menu is built for the current index,
        // row 1.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(&f.view, &event);
        QVERIFY(f.openMenu());
        QCOMPARE(f.built, QStringList { u"row 1"_s });
    }

    // Each entry is translated when added and owned by the menu; choosing it runs its closure.
    void menuEntries()
    {
        int runs = 0;
        QPointer<QAction> action;
        {
            RowContextMenu::Menu menu;
            // The second argument sets whether the entry starts enabled; the QPointer becomes null
            // once the menu is destroyed at the end of the block, showing that the menu owns the
            // action.
            action = menu.addAction(u"断开连接"_s, false, [&runs] { ++runs; });
            QCOMPARE(action->parent(), &menu);
            QVERIFY(!action->isEnabled());
            action->setEnabled(true);
            action->trigger();
            QCOMPARE(runs, 1);
        }
        QVERIFY(!action);
    }

    void closeOffered_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("canClose");
        // Closing is offered only while the core is running and the row is still among the active
        // connections; every other case shows the entry disabled.
        QTest::newRow("running, listed") << CoreState::running() << true << true;
        QTest::newRow("running, gone") << CoreState::running() << false << false;
        QTest::newRow("stopped") << CoreState::stopped() << true << false;
        QTest::newRow("starting") << CoreState::starting() << true << false;
        QTest::newRow("failed") << CoreState::failed(u"内核未能启动"_s) << true << false;
    }
    void closeOffered()
    {
        QFETCH(CoreState, state);
        QFETCH(bool, listed);
        QFETCH(bool, canClose);
        CoreFixture f;
        // The chain holds a subscription reference with percent escapes; copying it decodes them
        // and joins the parts with " → ", giving "Proxy → Sub A / HK 01".
        const ActiveConnection row = connection(largestID, { u"Proxy"_s, u"@Sub%20A/HK%2001"_s });
        f.inject().setActiveConnections(listed ? QList<ActiveConnection> { connection(7), row } : QList<ActiveConnection> { connection(7) });
        f.inject().setState(state);
        const auto menu = ActiveConnectionMenu::menu(row, f.context());
        QCOMPARE(titles(*menu), (QStringList { u"复制目标"_s, u"复制策略链"_s, u"|"_s,
                                    canClose ? u"断开连接"_s : u"断开连接 (off)"_s }));

        // Entries run whatever the state they were shown in; closing names the row's id.
        for (QAction *action : menu->actions())
            if (!action->isSeparator()) {
                // Enabling each entry before triggering it shows that the closures run even when
                // the entry was shown disabled.
                action->setEnabled(true);
                action->trigger();
            }
        QCOMPARE(f.clipboard.texts, (QStringList { u"www.example.com:443"_s, u"Proxy → Sub A / HK 01"_s }));
        QCOMPARE(f.actions.calls, QStringList { u"closeConnection 18446744073709551615"_s });
    }

    void emptyChainCopiesEmptyText()
    {
        QStringList copied;
        QList<quint64> closed;
        // This overload takes the close flag and the two callbacks directly; index 1 is the chain
        // copy and index 3 the close entry after the separator at 2.
        const auto menu = ActiveConnectionMenu::menu(connection(3), true,
            [&copied](const QString &text) { copied << text; }, [&closed](quint64 id) { closed << id; });
        menu->actions().at(1)->trigger();
        menu->actions().at(3)->trigger();
        // An empty chain copies an empty text.
        QCOMPARE(copied, QStringList { QString() });
        QCOMPARE(closed, QList<quint64> { 3 });
    }

    // Every opening builds a new menu from the state of that moment.
    void eachOpeningReadsTheStateAnew()
    {
        CoreFixture f;
        const ActiveConnection row = connection(42);
        f.inject().setActiveConnections({ row });
        f.inject().setState(CoreState::starting());
        // The builder ignores the index and builds a menu for row 42 from the core as it is at
        // that moment.
        ListFixture list([&f, row](const QModelIndex &) -> std::unique_ptr<QMenu> {
            return ActiveConnectionMenu::menu(row, f.context());
        });
        QTest::mouseClick(list.view.viewport(), Qt::RightButton, {}, list.centre(0));
        QMenu *first = list.openMenu();
        QVERIFY(first);
        // While the core is starting the close entry is disabled; after switching to running, the
        // next opening enables it and triggering it closes id 42.
        QVERIFY(!first->actions().at(3)->isEnabled());
        list.closeMenus();

        f.inject().setState(CoreState::running());
        QTest::mouseClick(list.view.viewport(), Qt::RightButton, {}, list.centre(0));
        QMenu *second = list.openMenu();
        QVERIFY(second);
        QVERIFY(second->actions().at(3)->isEnabled());
        second->actions().at(3)->trigger();
        QCOMPARE(f.actions.calls, QStringList { u"closeConnection 42"_s });
    }

    void englishTitles()
    {
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        // The menu is built while English is installed and the localizer is removed at once; the
        // titles stay English, so they are fixed when the menu is built, and false leaves closing
        // disabled.
        const auto menu = ActiveConnectionMenu::menu(connection(1), false, [](const QString &) { }, [](quint64) { });
        Localization::install(nullptr);
        QCOMPARE(titles(*menu), (QStringList { u"Copy Target"_s, u"Copy Policy Chain"_s, u"|"_s, u"Close Connection (off)"_s }));
    }
};

PALVEX_TEST_MAIN(RowContextMenuTest)
#include "tst_rowcontextmenu.moc"
