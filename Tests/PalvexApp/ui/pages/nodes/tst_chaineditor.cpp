// The proxy chain editor over scripted operations: the request that opens it (a free name, the
// snapshot, an unreadable profile that opens nothing), the node choices and each hop's menu, where
// a new hop goes and the hop limits, dragging a hop by its handle, and saving: an invalid chain
// never reaches Core, Core's refusal keeps the sheet and its hops, Esc does nothing while busy.
#include "ui/pages/nodes/ChainEditorRequest.h"
#include "ui/pages/nodes/ChainNodeChoices.h"
#include "ui/pages/nodes/ProxyChainEditor.h"
#include "ui/pages/nodes/ProxyChainHopRow.h"

#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Two lines share the name A with different kinds, and the profile already holds a group named
// Chain, so the tests can check that the first A wins and that a new chain gets a free name; the
// byte count of this text also appears in the catalogue call.
const QByteArray profileText = "[Proxy]\nA = ss, a.example, 1\nB = trojan, b.example, 2\nA = vmess, c.example, 3\n"
                               "C = http, c.example, 4\n\n[Proxy Group]\nChain = select, A, B\n\n[Rule]\nFINAL,Chain\n";

// Every catalogue node sits on subscription Sub at s.example:443; a node without a kind is shown
// without that part, as in "Sub · JP".
SubscriptionNode catalogueNode(const QString &id, const QString &name, std::optional<QString> kind)
{
    return SubscriptionNode { id, name, u"Sub"_s, std::move(kind), u"s.example"_s, 443, std::nullopt };
}

// Item texts in menu order, so index 0 is always the "选择节点" placeholder when the editor puts one
// there.
QStringList labels(const QComboBox *picker)
{
    QStringList items;
    for (int i = 0; i < picker->count(); ++i)
        items.append(picker->itemText(i));
    return items;
}

// Node ids in hop order, with an empty string for a hop that has no node chosen yet.
QStringList nodes(const QList<ProxyChainHop> &hops)
{
    QStringList out;
    for (const ProxyChainHop &hop : hops)
        out.append(hop.node);
    return out;
}

// One "position role" string per row in display order, for example "2 中转", so that renumbering
// after an add, remove or drop can be compared in one step.
QStringList roles(const ProxyChainEditor &editor)
{
    QStringList out;
    for (const ProxyChainHopRow *row : editor.rows())
        out.append(row->positionText() + u' ' + row->roleText());
    return out;
}

// Layout requests and queued answers can post further events, so both the posting and the
// processing are repeated before any geometry or state is read.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The event's button is always LeftButton, while the buttons argument gives the held state, so a
// release passes NoButton; sendEvent delivers the event at once rather than queueing it.
void mouse(QWidget *widget, QEvent::Type type, QPointF local, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Each test starts from a fresh profile, Core, context and window built in init, and Core calls
// made through actions wait until the test releases them.
class TestChainEditor : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    // release answers a waiting call, with that message as the error when one is given, and
    // returns false once nothing waits; waiting lists the pending calls as text.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    // Parent of every editor these tests open, so resetting it in cleanup also deletes any editor
    // still alive.
    std::unique_ptr<QWidget> window;

    // An existing relay group named Via, so originalName is set; dereferencing make's result
    // assumes the profile is readable.
    ChainEditorRequest request(const QStringList &members)
    {
        ConfigGroup chain;
        chain.name = u"Via"_s;
        chain.type = u"relay"_s;
        chain.members = members;
        return *ChainEditorRequest::make(*core, chain);
    }

    // An open editor whose catalogue read is still waiting.
    ProxyChainEditor *open(const ChainEditorRequest &made)
    {
        // open() issues the catalogue read, and the read stays pending until actions.release,
        // which lets tests look at the loading state first.
        auto *editor = new ProxyChainEditor(*context, made, window.get());
        editor->open();
        settle();
        return editor;
    }

    // Releases that single catalogue read and settles, so choices and menus are complete on
    // return.
    ProxyChainEditor *openLoaded(const QStringList &members)
    {
        ProxyChainEditor *editor = open(request(members));
        actions.release();
        settle();
        return editor;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // setUp writes profileText to the profile with a placeholder program; the clear of the calls
    // and the catalogue drops anything left over from the previous test's scripting.
    void init()
    {
        setUp(CoreProgram::placeholder, profileText);
        core = makeCore();
        actions.calls.clear();
        actions.catalog = SubscriptionCatalog {};
        // Two nodes share the id @Sub/HK%2001, and the tests expect only the first one, HK 01 of
        // kind ss, among the choices.
        actions.catalog.nodes = { catalogueNode(u"@Sub/HK%2001"_s, u"HK 01"_s, u"ss"_s),
            catalogueNode(u"@Sub/JP"_s, u"JP"_s, std::nullopt), catalogueNode(u"@Sub/HK%2001"_s, u"HK again"_s, u"vless"_s) };
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 900, 800 }));
        window->show();
    }

    // Order matters: the window goes first so that editors are deleted, then every pending call is
    // answered and settled so that no answer outlives its target, and the context, which refers to
    // core, is dropped before core itself.
    void cleanup()
    {
        window.reset();
        while (actions.release()) { }
        settle();
        context.reset();
        core.reset();
        tearDown();
    }

    void requestForANewChain()
    {
        // Passing no group asks for a new chain; the name Chain is already taken, so the name
        // Chain 2 is expected.
        const std::optional<ChainEditorRequest> made = ChainEditorRequest::make(*core, std::nullopt);
        QVERIFY(made);
        QCOMPARE(made->group.name, u"Chain 2"_s);
        QCOMPARE(made->group.type, u"relay"_s);
        // Two empty members mean two unchosen hops, the smallest chain the editor accepts.
        QCOMPARE(made->group.members, (QStringList { QString(), QString() }));
        QVERIFY(made->group.parameters.isEmpty());
        QCOMPARE(made->originalName, std::nullopt);
        QCOMPARE(made->path, profile);
        QCOMPARE(made->text, QString::fromUtf8(profileText));
        // Each call to make gets a new id, even when made from the same snapshot.
        QVERIFY(ChainEditorRequest::make(*core, std::nullopt)->id != made->id);

        const ChainEditorRequest existing = request({ u"A"_s, u"B"_s });
        QCOMPARE(existing.originalName, std::optional(u"Via"_s));
        QCOMPARE(existing.group.members, (QStringList { u"A"_s, u"B"_s }));
    }

    // Never an empty snapshot: the read error goes to Core's message and no editor opens.
    void unreadableProfileOpensNothing()
    {
        // The bytes \xff\xfe make the profile invalid UTF-8, so make returns nullopt instead of a
        // request over an empty text.
        writeProfile("[Proxy]\nA = ss, a, 1\n\xff\xfe\n");
        QCOMPARE(ChainEditorRequest::make(*core, std::nullopt), std::nullopt);
        QCOMPARE(core->lastActionError(), std::optional(u"无法读取文件“Test.conf”：内容不是有效的 UTF-8 文本"_s));
    }

    void choicesFromProfileAndCatalogue()
    {
        ProxyChainEditor *editor = open(request({ u"A"_s, u"B"_s }));
        QVERIFY(editor->loading());
        QVERIFY(editor->loadingRow()->isVisible());
        // The catalogue call carries the snapshot's size, which ties it to the profile text read
        // by make.
        QCOMPARE(actions.waiting(), QStringList { u"subscriptionCatalog "_s + QString::number(profileText.size()) });
        actions.release();
        settle();
        QVERIFY(!editor->loading());
        QVERIFY(!editor->loadingRow()->isVisible());
        QStringList shown;
        for (const ChainNodeChoice &choice : editor->choices())
            shown.append(choice.id + u" = "_s + choice.label());
        // The group and the first of each id; the first A line's kind.
        QCOMPARE(shown, (QStringList { u"A = 本地节点 · SS · A"_s, u"B = 本地节点 · TROJAN · B"_s,
                            u"C = 本地节点 · HTTP · C"_s, u"@Sub/HK%2001 = Sub · SS · HK 01"_s, u"@Sub/JP = Sub · JP"_s }));
        QCOMPARE(editor->error(), std::nullopt);
    }

    // A failed catalogue read still clears loading and reports the message, but leaves only the
    // three local choices A, B and C.
    void failedCatalogueKeepsLocalNodes()
    {
        ProxyChainEditor *editor = open(request({ u"A"_s, u"@Sub/HK%2001"_s }));
        actions.release(u"找不到 Palvex 内核"_s);
        settle();
        QCOMPARE(editor->error(), std::optional(u"找不到 Palvex 内核"_s));
        QCOMPARE(editor->choices().size(), 3);
        QVERIFY(!editor->loading());
        // The hop's own node stays chosen through its extra item.
        const QComboBox *exit = editor->rows().at(1)->picker();
        // A is missing from the exit's menu because hop 1 chose it, and the exit's own node, which
        // is not in the choices, comes last with a label built from its id: @Sub/HK%2001 becomes
        // "Sub / HK 01".
        QCOMPARE(labels(exit),
            (QStringList { u"选择节点"_s, u"本地节点 · TROJAN · B"_s, u"本地节点 · HTTP · C"_s, u"Sub / HK 01"_s }));
        QCOMPARE(exit->currentData().toString(), u"@Sub/HK%2001"_s);
    }

    // Every menu leaves out the nodes other hops chose, keeps its own, and shows a node that is
    // gone by its label.
    void menusLeaveOutOtherHops()
    {
        // A middle hop with no node, and an exit whose node is in neither the profile nor the
        // catalogue.
        ProxyChainEditor *editor = openLoaded({ u"A"_s, QString(), u"@Gone/X%201"_s });
        const QList<ProxyChainHopRow *> rows = editor->rows();
        QCOMPARE(labels(rows.at(0)->picker()),
            (QStringList { u"选择节点"_s, u"本地节点 · SS · A"_s, u"本地节点 · TROJAN · B"_s, u"本地节点 · HTTP · C"_s,
                u"Sub · SS · HK 01"_s, u"Sub · JP"_s }));
        // Index 1 is A, just after the placeholder.
        QCOMPARE(rows.at(0)->picker()->currentIndex(), 1);
        QCOMPARE(labels(rows.at(1)->picker()),
            (QStringList { u"选择节点"_s, u"本地节点 · TROJAN · B"_s, u"本地节点 · HTTP · C"_s, u"Sub · SS · HK 01"_s,
                u"Sub · JP"_s }));
        // An empty hop selects the placeholder at index 0.
        QCOMPARE(rows.at(1)->picker()->currentIndex(), 0);
        // The gone node is labelled from its id, so @Gone/X%201 is shown as "Gone / X 1".
        QCOMPARE(labels(rows.at(2)->picker()).last(), u"Gone / X 1"_s);
        QCOMPARE(rows.at(2)->picker()->currentData().toString(), u"@Gone/X%201"_s);

        // Choosing B in the middle takes it out of the others' menus.
        rows.at(1)->picker()->setCurrentIndex(rows.at(1)->picker()->findData(u"B"_s));
        settle();
        QCOMPARE(nodes(editor->hops()), (QStringList { u"A"_s, u"B"_s, u"@Gone/X%201"_s }));
        // findData returns -1 when the item is absent, so both other menus have dropped B.
        QCOMPARE(rows.at(0)->picker()->findData(u"B"_s), -1);
        QCOMPARE(rows.at(2)->picker()->findData(u"B"_s), -1);
        QVERIFY(rows.at(1)->picker()->findData(u"B"_s) > 0);
    }

    // With two or more hops a new hop goes just before the exit, at count - 1 (three hops give 2);
    // with fewer it goes at the end, so 1 gives 1.
    void insertPositions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 1;
        QTest::newRow("three") << 3 << 2;
        QTest::newRow("five") << 5 << 4;
    }

    void insertPositions()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QCOMPARE(ChainNodeChoices::insertIndex(count), index);
    }

    void addAndRemoveLimits()
    {
        // At two hops, the minimum, no row can be removed; the added empty hop lands at index 1
        // and lifts the count to three, which enables every remove button.
        ProxyChainEditor *editor = openLoaded({ u"A"_s, u"B"_s });
        QCOMPARE(roles(*editor), (QStringList { u"1 入口"_s, u"2 出口"_s }));
        for (const ProxyChainHopRow *row : editor->rows())
            QVERIFY(!row->removeButton()->isEnabled());
        editor->addButton()->click();
        QCOMPARE(nodes(editor->hops()), (QStringList { u"A"_s, QString(), u"B"_s }));
        QCOMPARE(roles(*editor), (QStringList { u"1 入口"_s, u"2 中转"_s, u"3 出口"_s }));
        for (const ProxyChainHopRow *row : editor->rows())
            QVERIFY(row->removeButton()->isEnabled());

        // Removing the entry leaves the empty hop first, and it becomes the entry.
        editor->rows().at(0)->removeButton()->click();
        QCOMPARE(nodes(editor->hops()), (QStringList { QString(), u"B"_s }));
        QCOMPARE(editor->rows().size(), 2);

        // Sixteen is the upper limit: the add button turns off there, and a direct addHop does
        // nothing, so B stays the exit.
        while (editor->hops().size() < 16) {
            QVERIFY(editor->addButton()->isEnabled());
            editor->addButton()->click();
        }
        QVERIFY(!editor->addButton()->isEnabled());
        editor->addHop();
        QCOMPARE(editor->hops().size(), 16);
        QCOMPARE(editor->hops().last().node, u"B"_s);
        QCOMPARE(editor->rows().last()->roleText(), u"出口"_s);
    }

    // The first of four dragged by its handle onto the third; a drag that ends outside every row
    // changes nothing and clears the highlight.
    void dragByHandle()
    {
        // The extra settle lets the rows take their final geometry before positions are mapped
        // from them.
        ProxyChainEditor *editor = openLoaded({ u"A"_s, u"B"_s, u"C"_s, u"@Sub/JP"_s });
        settle();
        QList<ProxyChainHopRow *> rows = editor->rows();
        HopDragHandle *handle = rows.at(0)->handle();
        const QPointF start = QRectF(handle->rect()).center();
        mouse(handle, QEvent::MouseButtonPress, start, Qt::LeftButton);
        // Below the threshold nothing is dragged yet.
        mouse(handle, QEvent::MouseMove, start + QPointF(0, 3), Qt::LeftButton);
        QCOMPARE(editor->draggedHop(), std::nullopt);
        // The centre of the third row is mapped into the handle's coordinates, because every event
        // is sent to the handle, which keeps the press.
        const QPointF onThird = handle->mapFromGlobal(rows.at(2)->mapToGlobal(QPointF(rows.at(2)->rect().center())));
        mouse(handle, QEvent::MouseMove, onThird, Qt::LeftButton);
        QCOMPARE(editor->draggedHop(), std::optional(editor->hops().at(0).id));
        QCOMPARE(editor->hoveredHop(), std::optional(editor->hops().at(2).id));
        QVERIFY(rows.at(2)->hovered());
        QVERIFY(rows.at(0)->dragged());
        // Dropping on the third row puts A at index 2; the row widget moves with its hop, so the
        // old first row is now the third.
        mouse(handle, QEvent::MouseButtonRelease, onThird, Qt::NoButton);
        QCOMPARE(nodes(editor->hops()), (QStringList { u"B"_s, u"C"_s, u"A"_s, u"@Sub/JP"_s }));
        QCOMPARE(roles(*editor), (QStringList { u"1 入口"_s, u"2 中转"_s, u"3 中转"_s, u"4 出口"_s }));
        QCOMPARE(editor->rows().at(2), rows.at(0));
        QCOMPARE(editor->draggedHop(), std::nullopt);
        QVERIFY(!rows.at(2)->hovered());
        QVERIFY(!rows.at(0)->dragged());

        // Bounds included: the top edge of a row is on it; below every row is on none.
        settle();
        // dragMoved takes a point in the same coordinates as a row's geometry, so the row's top
        // edge counts as on that row.
        const QRect second = editor->rows().at(1)->geometry();
        editor->dragMoved(editor->hops().at(3).id, QPointF(10, second.top()));
        QCOMPARE(editor->hoveredHop(), std::optional(editor->hops().at(1).id));
        editor->dragMoved(editor->hops().at(3).id, QPointF(10, editor->rows().last()->geometry().bottom() + 40));
        QCOMPARE(editor->hoveredHop(), std::nullopt);
        // Ending a drag while nothing is hovered keeps the order from the drop above.
        editor->dragEnded(editor->hops().at(3).id);
        QCOMPARE(nodes(editor->hops()), (QStringList { u"B"_s, u"C"_s, u"A"_s, u"@Sub/JP"_s }));
    }

    void saveThroughCore()
    {
        // A new chain opens with two empty hops, so the first save fails validation with the 2–16
        // message and never calls Core.
        ProxyChainEditor *editor = open(*ChainEditorRequest::make(*core, std::nullopt));
        actions.release();
        settle();
        QCOMPARE(editor->nameField()->text(), u"Chain 2"_s);
        editor->saveButton()->click();
        QCOMPARE(editor->error(), std::optional(u"请选择 2–16 个不同的代理节点"_s));
        QVERIFY(actions.waiting().isEmpty());

        editor->chooseNode(editor->hops().at(0).id, u"A"_s);
        editor->chooseNode(editor->hops().at(1).id, u"@Sub/HK%2001"_s);
        editor->nameField()->setText(u"Out"_s);
        // Return saves; the call text lists the hops in order, joined by "|", followed by the
        // profile path.
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(actions.waiting(), QStringList { u"saveProxyChain Out A|@Sub/HK%2001 - "_s + profile });
        QVERIFY(editor->saving());
        QVERIFY(!editor->saveButton()->isEnabled());
        QVERIFY(!editor->nameField()->isEnabled());
        // Busy: neither Esc nor a second save does anything.
        QTest::keyClick(editor, Qt::Key_Escape);
        editor->save();
        QVERIFY(editor->isVisible());
        QCOMPARE(actions.waiting().size(), 1);

        // Core's refusal keeps the sheet open, clears the busy state, shows the message and keeps
        // both chosen hops for a retry.
        actions.release(u"配置文件已被修改，请重新打开后再试"_s);
        settle();
        QVERIFY(editor->isVisible());
        QVERIFY(!editor->saving());
        QVERIFY(editor->saveButton()->isEnabled());
        QCOMPARE(editor->error(), std::optional(u"配置文件已被修改，请重新打开后再试"_s));
        QCOMPARE(nodes(editor->hops()), (QStringList { u"A"_s, u"@Sub/HK%2001"_s }));

        // A second save that Core accepts emits accepted exactly once and hides the sheet.
        QSignalSpy accepted(editor, &QDialog::accepted);
        editor->save();
        actions.release();
        settle();
        QCOMPARE(accepted.size(), 1);
        QVERIFY(!editor->isVisible());
    }

    // An error line takes its room from the sheet, not from the hops: at the ideal size every
    // row of a three-hop chain stays whole in the list's view, above "添加中转".
    void errorLineKeepsTheHopsInView_data()
    {
        QTest::addColumn<bool>("fromCatalogue");
        QTest::newRow("catalogue failed") << true;
        QTest::newRow("invalid chain") << false;
    }

    void errorLineKeepsTheHopsInView()
    {
        QFETCH(bool, fromCatalogue);
        // The empty middle hop makes the chain invalid, so in the "invalid chain" row an error
        // comes from the save click and not from the catalogue.
        ProxyChainEditor *editor = open(request({ u"A"_s, u""_s, u"B"_s }));
        actions.release(fromCatalogue ? u"找不到 Palvex 内核"_s : QString());
        settle();
        if (!fromCatalogue)
            editor->saveButton()->click();
        settle();
        QVERIFY(editor->error());
        QCOMPARE(editor->rows().size(), 3);
        // The rows live in hopsSpace, and its parent is the visible view, so each row's frame,
        // mapped into editor coordinates, must lie fully inside it.
        const QWidget *viewport = editor->hopsSpace()->parentWidget();
        const QRect view(viewport->mapTo(editor, QPoint()), viewport->size());
        for (const ProxyChainHopRow *row : editor->rows()) {
            const QRect frame(row->mapTo(editor, QPoint()), row->size());
            QVERIFY2(view.contains(frame), qPrintable(u"row %1 at %2,%3 %4x%5 outside the view of %6 px"_s
                .arg(row->positionText()).arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                .arg(view.height())));
        }
        // The add button must start below the view's last pixel and not overlap it.
        const QRect add(editor->addButton()->mapTo(editor, QPoint()), editor->addButton()->size());
        QVERIFY2(add.top() > view.bottom(), qPrintable(u"add at %1, view ends at %2, sheet %3 high"_s
            .arg(add.top()).arg(view.bottom()).arg(editor->height())
            + u" min %1"_s.arg(editor->layout()->totalMinimumSize().height())));
    }

    // The answers that come after the sheet is gone reach nothing.
    void closedWhileWaiting()
    {
        // Deleting the editor while its catalogue read waits; release still finds that call, and
        // its answer must reach nothing.
        ProxyChainEditor *editor = open(request({ u"A"_s, u"B"_s }));
        delete editor;
        QVERIFY(actions.release());
        settle();

        editor = openLoaded({ u"A"_s, u"B"_s });
        // The same holds for a save that is still waiting when the editor is deleted.
        editor->save();
        QCOMPARE(actions.waiting().size(), 1);
        delete editor;
        QVERIFY(actions.release());
        settle();
    }
};

PALVEX_TEST_MAIN(TestChainEditor)
#include "tst_chaineditor.moc"
