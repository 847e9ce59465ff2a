// The subscriptions page over scripted operations and an injected Core: the list and its counts,
// when the profile is read again, the header's buttons, the change banners, the edit and rename
// sheets (prefill, gating, busy, messages), the delete confirmation, and a page that goes away
// while its update runs.
#include "ui/pages/subscriptions/SubscriptionCard.h"
#include "ui/pages/subscriptions/SubscriptionNoticeBanner.h"
#include "ui/pages/subscriptions/SubscriptionSheets.h"
#include "ui/pages/subscriptions/SubscriptionsView.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The profile each test starts from: one proxy, the subscriptions Sub and then Backup, and a group
// that uses Sub. Sub's interval of 1800 s is prefilled as 1 hour and Backup's 172800 s as 48
// hours. Backup points at a file URL, so its card shows the local-file host label.
const QByteArray twoSubscriptions = "[Proxy]\nA = http, 127.0.0.1, 3128\n\n"
                                    "[Subscription]\nSub = policy-path=https://s.example/list, update-interval=1800\n"
                                    "Backup = policy-path=file:///tmp/backup.txt, update-interval=172800\n\n"
                                    "[Proxy Group]\nPick = select, A, use=Sub\n";

// Every status built here carries Sub's URL, so only the group name and the node count tell two
// statuses apart.
SubscriptionStatus status(const QString &group, qint64 nodes)
{
    SubscriptionStatus s;
    s.group = group;
    s.url = u"https://s.example/list"_s;
    s.nodeCount = nodes;
    return s;
}

// Gives node names N1 to Ncount, and none when count is zero or less. For example, names(3) is N1,
// N2, N3. The banners show at most eight such names before a total line.
QStringList names(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << u"N"_s + QString::number(i);
    return out;
}

// Runs three rounds of layout requests and event processing, so work queued during one round still
// runs before the caller checks the widgets.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

// CoreFixture supplies setUp, makeCore, writeProfile, profile and tearDown. The members below are
// rebuilt in init and torn down in cleanup, in an order that keeps references valid.
class TestSubscriptionsView : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    // Records each requested operation as a string in calls and keeps it pending in waiting()
    // until release answers it. Nothing finishes until the test says so.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    // The last pane the view asked to open through its callback. init resets it, so a test sees
    // only its own requests.
    std::optional<Pane> requested;

    SubscriptionsView *open()
    {
        // The window owns the view, so a view a test does not delete itself is destroyed with the
        // window in cleanup.
        auto *view = new SubscriptionsView(*context, [this](std::optional<Pane> pane) { requested = pane; }, window.get());
        window->layout()->addWidget(view);
        settle();
        return view;
    }

    // One answer at a time, each taken in before the next: a signal-resumed wait that is woken
    // twice before it runs would resume a finished coroutine.
    void releaseOne(std::optional<QString> failure = std::nullopt)
    {
        // A failure string makes the pending operation fail with that message; std::nullopt makes
        // it succeed.
        actions.release(failure);
        settle();
    }

    void releaseAll()
    {
        // Answers whatever is still pending, one at a time, so no operation outlives the test.
        while (!actions.waiting().isEmpty())
            releaseOne();
    }

    // Answers the catalogue loads waiting before the call named `prefix`, then that call.
    void answer(const QString &prefix, std::optional<QString> failure = std::nullopt)
    {
        // Catalogue loads that were queued ahead of the wanted call are answered first, unless the
        // caller asked for a catalogue load itself. If the front of the queue still does not
        // match, QVERIFY2 records the failure with the waiting calls as its message and returns
        // from this helper.
        while (!actions.waiting().isEmpty() && actions.waiting().first().startsWith(u"loadNodeCatalog"_s)
               && !prefix.startsWith(u"loadNodeCatalog"_s))
            releaseOne();
        QVERIFY2(!actions.waiting().isEmpty() && actions.waiting().first().startsWith(prefix),
                 qPrintable(actions.waiting().join(u", "_s)));
        releaseOne(failure);
    }

    // Writes state straight into the Core, so the view's reactions can be checked without running
    // real operations.
    CoreStateInjector inject() { return CoreStateInjector(*core); }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // Each test starts from twoSubscriptions, unless it writes its own profile afterwards.
        setUp(CoreProgram::placeholder, twoSubscriptions);
        core = makeCore();
        // actions lives across tests, so its record is emptied here; otherwise contains() could
        // match a call made by an earlier test.
        actions.calls.clear();
        // The context refers to core, actions and clipboard, which is why cleanup resets it before
        // core.
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 900, 800 }));
        // The layout belongs to the window; open() adds each view to it.
        new QVBoxLayout(window.get());
        window->show();
        requested.reset();
    }

    void cleanup()
    {
        // The window goes first, taking any view with it. Pending operations are then answered
        // with no page left, and only after that are the context and the Core it refers to
        // destroyed.
        window.reset();
        releaseAll();
        context.reset();
        core.reset();
        tearDown();
    }

    // Two listed, one with a status of 10 nodes; a duplicated status shows its first.
    void listAndCounts()
    {
        // Backup has no status, and Sub's second status is ignored. The total is therefore 10
        // nodes over 2 subscriptions.
        inject().setSubscriptions({ status(u"Sub"_s, 10), status(u"Sub"_s, 3) });
        SubscriptionsView *view = open();
        QCOMPARE(view->cards().size(), 2);
        QCOMPARE(view->subtitle(), u"2 个订阅 · 10 个节点"_s);
        QCOMPARE(view->header()->subtitle(), u"2 个订阅 · 10 个节点"_s);
        QCOMPARE(view->cards().at(0)->source().status->nodeCount, 10);
        QVERIFY(!view->cards().at(1)->source().status);
        QCOMPARE(view->cards().at(1)->model().host, u"本地文件"_s);
        QVERIFY(view->guide()->isVisibleTo(view));
        QVERIFY(!view->emptyState()->isVisibleTo(view));
        // Opening the page also asks for the node catalogue, with the argument false.
        QVERIFY(actions.calls.contains(u"loadNodeCatalog false"_s));

        // A new status is merged into the same cards, without reading the profile.
        QPointer<SubscriptionCard> first = view->cards().at(0);
        // The new total 4 + 6 is again 10, so the subtitle is unchanged. Card identity and reads()
        // prove the cards were updated in place.
        inject().setSubscriptions({ status(u"Sub"_s, 4), status(u"Backup"_s, 6) });
        QCOMPARE(view->cards().at(0), first.data());
        QCOMPARE(view->subtitle(), u"2 个订阅 · 10 个节点"_s);
        QCOMPARE(view->cards().at(1)->model().nodes.value, u"6 个"_s);
        QCOMPARE(view->reads(), 1);

        // The guide's action opens the policies page.
        view->guide()->findChild<QAbstractButton *>()->click();
        // The guide's button asks for the policy pane through the callback given in open().
        QCOMPARE(requested, std::optional(Pane::policy));
    }

    void legacyAfterTheOthers()
    {
        // Old is an inline policy-path inside a group. It is listed after New, even though it
        // comes first in the text, and it cannot be edited.
        writeProfile("[Proxy Group]\nOld = select, policy-path=https://o.example/list\n\n"
                     "[Subscription]\nNew = policy-path=https://n.example/list\n");
        SubscriptionsView *view = open();
        QCOMPARE(view->cards().size(), 2);
        QCOMPARE(view->cards().at(0)->source().name, u"New"_s);
        QCOMPARE(view->cards().at(1)->source().name, u"Old"_s);
        QVERIFY(!view->cards().at(1)->editButton()->isEnabled());
    }

    void emptyProfile()
    {
        // The profile has a proxy but no subscription.
        writeProfile("[Proxy]\nA = http, 127.0.0.1, 3128\n");
        SubscriptionsView *view = open();
        QVERIFY(view->cards().isEmpty());
        QCOMPARE(view->header()->subtitle(), u"尚未添加订阅"_s);
        QVERIFY(!view->guide()->isVisibleTo(view));
        QVERIFY(view->emptyState()->isVisibleTo(view));
        // With nothing to update, "update all" is disabled, while adding stays possible.
        QVERIFY(!view->updateButton()->isEnabled());
        QVERIFY(view->addButton()->isEnabled());
        view->emptyState()->findChild<QAbstractButton *>()->click();
        QVERIFY(qobject_cast<AddSubscriptionSheet *>(view->sheet()));
        // Closing the add sheet reads the profile again.
        view->sheet()->reject();
        settle();
        // Two reads: the one at open and the one after the add sheet closed.
        QCOMPARE(view->reads(), 2);

        // An unreadable profile lists nothing, quietly.
        QFile::remove(profile);
        // A path to a missing file counts as a change of profile. It causes the third read, which
        // lists nothing and sets no page error.
        inject().setConfigPath(profile + u".gone"_s);
        QCOMPARE(view->reads(), 3);
        QVERIFY(view->cards().isEmpty());
        QVERIFY(!view->error());
    }

    // A page built again lists the profile as it is then: the same text with new statuses, and an
    // edited text, are listed anew (the last text's sources are kept from page to page).
    void builtAgainListsTheProfileAsItIs()
    {
        inject().setSubscriptions({ status(u"Sub"_s, 10) });
        // The first page is destroyed at once. The second page, on the same text, must still show
        // the newer status of 7 nodes rather than 10.
        delete open();
        inject().setSubscriptions({ status(u"Sub"_s, 7) });
        SubscriptionsView *view = open();
        QCOMPARE(view->cards().size(), 2);
        QCOMPARE(view->cards().at(0)->source().status->nodeCount, 7);
        delete view;
        // Changed text gives a single card, so cached sources are not reused once the text
        // differs.
        writeProfile("[Subscription]\nOnly = policy-path=https://o.example/\n");
        view = open();
        QCOMPARE(view->cards().size(), 1);
        QCOMPARE(view->cards().at(0)->source().name, u"Only"_s);
    }

    // Read again only when a reload ends, the active profile changes or a sheet closes.
    void readsOnTheirTriggers()
    {
        SubscriptionsView *view = open();
        QCOMPARE(view->reads(), 1);
        inject().setSubscriptions({ status(u"Sub"_s, 2) });
        // New statuses and a new summary alone do not make the page read the profile.
        inject().setSummary(ConfigSummary {});
        inject().setReloading(true);
        QCOMPARE(view->reads(), 1);
        // A reload that starts does not read; the one that ends does.
        inject().setReloading(false);
        QCOMPARE(view->reads(), 2);
        // Setting the path that is already active is not a change, so there is no read.
        inject().setConfigPath(profile);
        QCOMPARE(view->reads(), 2);
        const QString other = QFileInfo(profile).absolutePath() + u"/Other.conf"_s;
        TestSupport::writeFile(other, "[Subscription]\nOnly = policy-path=https://o.example/\n");
        // A different path is read at once, and its single subscription replaces the two cards.
        inject().setConfigPath(other);
        QCOMPARE(view->reads(), 3);
        QCOMPARE(view->cards().size(), 1);
        // The edit sheet closing without saving still counts as a reason to read.
        view->cards().at(0)->editButton()->click();
        QVERIFY(view->sheet());
        view->sheet()->reject();
        settle();
        QCOMPARE(view->reads(), 4);
    }

    // "全部更新": disabled with an empty list, during any update and while no change may start;
    // its failure stays on the page until the next update clears it.
    void updateAll()
    {
        SubscriptionsView *view = open();
        CapsuleButton *update = view->updateButton();
        QVERIFY(update->isEnabled());
        // While subscriptions update, the button is disabled and shows its busy label.
        inject().setUpdatingSubscriptions(true);
        settle();
        QVERIFY(!update->isEnabled());
        QCOMPARE(update->text(), u"正在更新…"_s);
        inject().setUpdatingSubscriptions(false);
        // During a reload the button is disabled but keeps its normal label; adding is still
        // allowed.
        inject().setReloading(true);
        settle();
        QVERIFY(!update->isEnabled());
        QCOMPARE(update->text(), u"全部更新"_s);
        QVERIFY(view->addButton()->isEnabled());
        inject().setReloading(false);
        settle();
        QVERIFY(update->isEnabled());

        const int reads = view->reads();
        update->click();
        QCOMPARE(actions.calls.last(), u"updateSubscriptions"_s);
        // The failure message becomes the page error. The update's end also causes one read.
        answer(u"updateSubscriptions"_s, u"找不到 Palvex 内核"_s);
        QCOMPARE(view->error(), std::optional(u"找不到 Palvex 内核"_s));
        QVERIFY(view->errorText());
        QCOMPARE(view->reads(), reads + 1);
        // A new update clears the old message as it starts, before any answer arrives.
        view->updateAll();
        QCOMPARE(view->error(), std::nullopt);
        QVERIFY(!view->errorText());
        answer(u"updateSubscriptions"_s);
        QCOMPARE(view->error(), std::nullopt);
    }

    void banners()
    {
        // Each notice holds a group and a record of a time, the added names and the removed names.
        // The third notice has no changes and an earlier time.
        const SubscriptionNotice nine { u"Sub"_s, { 1773140000, names(9), {} } };
        const SubscriptionNotice twelve { u"Backup"_s, { 1773140000, names(3), names(12) } };
        const SubscriptionNotice empty { u"Sub"_s, { 1773130000, {}, {} } };
        inject().setSubscriptionNotices({ nine, twelve, empty });
        SubscriptionsView *view = open();
        // The clock is fixed 600 s after the notices' time, so their age reads as 10 minutes.
        view->setClock([] { return QDateTime::fromSecsSinceEpoch(1773140000 + 600); });
        QList<SubscriptionNoticeBanner *> shown = view->banners();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0)->titleText(), u"「Sub」已更新：新增 9 个节点"_s);
        QCOMPARE(shown.at(1)->titleText(), u"「Backup」已更新：新增 3 个节点，移除 12 个节点"_s);
        // The notice without changes still gets a banner; its title simply ends after the colon.
        QCOMPARE(shown.at(2)->titleText(), u"「Sub」已更新："_s);
        QCOMPARE(shown.at(0)->timeText(), u"10 分钟前"_s);

        QVERIFY(shown.at(0)->changes()->isHidden());
        shown.at(0)->toggle()->click();
        QVERIFY(shown.at(0)->expanded());
        QCOMPARE(shown.at(0)->toggle()->text(), u"收起"_s);
        // names(9) shows N1 to N8 and then a line with the total of 9. Backup's 3 added names all
        // fit, while its 12 removed are cut to eight plus the total.
        QCOMPARE(shown.at(0)->changeLines(), QStringList { u"新增 9"_s } + names(8) + QStringList { u"等 9 个"_s });
        shown.at(1)->setExpanded(true);
        QCOMPARE(shown.at(1)->changeLines(),
                 QStringList { u"新增 3"_s } + names(3) + QStringList { u"移除 12"_s } + names(8) + QStringList { u"等 12 个"_s });

        // Closing a banner only asks Core to dismiss the notice by group name. The banner goes
        // when Core's list changes.
        shown.at(1)->closeButton()->click();
        QCOMPARE(actions.calls.last(), u"dismissSubscriptionNotice Backup"_s);
        // Core drops it: that banner goes, the others keep their state.
        inject().setSubscriptionNotices({ nine, empty });
        shown = view->banners();
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.at(0)->expanded());
        // A new notice comes first.
        const SubscriptionNotice newer { u"Backup"_s, { 1773140500, names(1), {} } };
        // The newer notice is put in front, collapsed. The Sub banner moves to index 1 and stays
        // expanded.
        inject().setSubscriptionNotices({ newer, nine, empty });
        shown = view->banners();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0)->notice(), newer);
        QVERIFY(!shown.at(0)->expanded());
        QVERIFY(shown.at(1)->expanded());
        inject().setSubscriptionNotices({});
        QVERIFY(view->banners().isEmpty());
    }

    void editSheetPrefillsAndGates_data()
    {
        // card is the index of the card to edit; hours and label are the interval the picker
        // should show.
        QTest::addColumn<int>("card");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("label");
        // 1800 s, half an hour, is shown as 1 hour.
        QTest::newRow("1800 s") << 0 << 1 << u"每 1 小时"_s;
        // 172800 s is 48 hours, labelled as every 2 days.
        QTest::newRow("172800 s") << 1 << 48 << u"每 2 天"_s;
    }

    void editSheetPrefillsAndGates()
    {
        QFETCH(int, card);
        QFETCH(int, hours);
        QFETCH(QString, label);
        SubscriptionsView *view = open();
        view->cards().at(card)->editButton()->click();
        auto *sheet = qobject_cast<SubscriptionEditSheet *>(view->sheet());
        QVERIFY(sheet);
        settle();
        QCOMPARE(sheet->width(), SubscriptionEditSheet::sheetWidth);
        const SubscriptionSource &source = view->cards().at(card)->source();
        QCOMPARE(sheet->nameField()->text(), source.name);
        QCOMPARE(sheet->urlField()->text(), source.url);
        // The sheet carries the profile path it was opened for; the save call passes it on as its
        // last argument.
        QCOMPARE(sheet->expectedPath(), profile);
        QCOMPARE(sheet->intervalPicker()->hours(), hours);
        QCOMPARE(sheet->intervalPicker()->popup()->currentText(), label);

        CapsuleButton *save = sheet->footer()->primaryButton();
        QVERIFY(save->isEnabled());
        // An empty URL blocks saving, but whitespace does not: the gate checks emptiness without
        // trimming.
        sheet->urlField()->setText(QString());
        QVERIFY(!save->isEnabled());
        sheet->urlField()->setText(u"  "_s);
        QVERIFY(save->isEnabled());
        // The fields are filled once: showing the sheet again keeps what was typed.
        sheet->hide();
        sheet->show();
        QCOMPARE(sheet->urlField()->text(), u"  "_s);
        sheet->reject();
    }

    // Busy: "正在保存…", everything disabled, neither Esc nor closing dismisses; a message keeps
    // the fields; success closes and the page reads again.
    void renameSheetSaves()
    {
        SubscriptionsView *view = open();
        view->openRename(view->cards().at(0)->source());
        auto *sheet = qobject_cast<SubscriptionRenameSheet *>(view->sheet());
        QVERIFY(sheet);
        settle();
        QCOMPARE(sheet->width(), SubscriptionRenameSheet::sheetWidth);
        QCOMPARE(sheet->nameField()->text(), u"Sub"_s);
        CapsuleButton *save = sheet->footer()->primaryButton();
        // Saving needs a name that differs from the current one and is not empty.
        QVERIFY(!save->isEnabled());
        sheet->nameField()->setText(QString());
        QVERIFY(!save->isEnabled());
        sheet->nameField()->setText(u"A"_s);
        QVERIFY(save->isEnabled());
        save->click();
        QVERIFY(sheet->busy());
        QCOMPARE(save->text(), u"正在保存…"_s);
        QVERIFY(!sheet->nameField()->isEnabled());
        QVERIFY(!sheet->footer()->isEnabled());
        // The call lists the old name, the URL, the 1-hour interval, the new name and the profile
        // path.
        QCOMPARE(actions.calls.last(), u"editSubscription Sub https://s.example/list 1 A "_s + profile);
        // While busy, neither Esc nor close() hides the sheet.
        QTest::keyClick(sheet, Qt::Key_Escape);
        sheet->close();
        QVERIFY(sheet->isVisible());

        const int reads = view->reads();
        // A failure leaves the sheet open and not busy. It shows the message, keeps the typed
        // name, restores the button label and does not read.
        answer(u"editSubscription"_s, u"名称「A」已被使用"_s);
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->busy());
        QCOMPARE(sheet->error(), std::optional(u"名称「A」已被使用"_s));
        QVERIFY(sheet->footer()->errorView());
        QCOMPARE(sheet->nameField()->text(), u"A"_s);
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), u"保存名称"_s);
        QCOMPARE(view->reads(), reads);

        // QPointer becomes null when the sheet is destroyed; QTRY_VERIFY waits for a successful
        // save to do that.
        QPointer<QDialog> closing(sheet);
        sheet->nameField()->setText(u"Sub2"_s);
        save->click();
        answer(u"editSubscription Sub https://s.example/list 1 Sub2"_s);
        QTRY_VERIFY(!closing);
        QCOMPARE(view->reads(), reads + 1);
    }

    // A new save takes the last attempt's message away while it runs; an edit that left the source
    // without a node is followed, once the sheet has closed, by the notice naming the groups.
    void editSheetRetriesAndTellsAnEmptySource()
    {
        SubscriptionsView *view = open();
        view->openEdit(view->cards().at(0)->source());
        auto *sheet = qobject_cast<SubscriptionEditSheet *>(view->sheet());
        QVERIFY(sheet);
        settle();
        // The first save uses the prefilled fields; its failure message spans two lines.
        sheet->save();
        answer(u"editSubscription"_s, u"订阅没有保存\nHTTP 500"_s);
        QVERIFY(sheet->error());
        QVERIFY(sheet->footer()->errorView());
        sheet->save();
        QVERIFY(sheet->busy());
        QCOMPARE(sheet->error(), std::nullopt);
        QVERIFY(!sheet->footer()->errorView());

        // The signal arrives while the sheet is saving, so the notice is held back.
        Q_EMIT core->config().subscriptionLeftWithoutNodes(u"Sub"_s, { u"Pick"_s, u"Nested"_s });
        QVERIFY(!view->emptySourceNotice()); // not over the saving sheet
        QPointer<QDialog> closing(sheet);
        // Only after the sheet is destroyed does the held notice appear, naming the source and
        // both groups.
        answer(u"editSubscription"_s);
        QTRY_VERIFY(!closing);
        QMessageBox *notice = view->emptySourceNotice();
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(), u"订阅「Sub」现在没有节点"_s);
        QCOMPARE(notice->informativeText(),
                 u"策略组「Pick」、「Nested」只使用这个订阅的节点，现在会拒绝所有连接。请修改节点过滤，或在这些策略组中加入其他节点。"_s);
        // Dismissing it through its button makes the view drop the notice.
        notice->buttons().first()->click();
        QTRY_VERIFY(!view->emptySourceNotice());

        // One group is named as one, not as "these groups".
        Q_EMIT core->config().subscriptionLeftWithoutNodes(u"Sub"_s, { u"Pick"_s });
        QVERIFY(view->emptySourceNotice());
        QCOMPARE(view->emptySourceNotice()->informativeText(),
                 u"策略组「Pick」只使用这个订阅的节点，现在会拒绝所有连接。请修改节点过滤，或在这个策略组中加入其他节点。"_s);
    }

    // Return in the one name field saves, as the profile name sheet does; not while the name is
    // unchanged or a save runs.
    void renameSheetSavesOnReturn()
    {
        SubscriptionsView *view = open();
        view->openRename(view->cards().at(0)->source());
        auto *sheet = qobject_cast<SubscriptionRenameSheet *>(view->sheet());
        QVERIFY(sheet);
        settle();
        // Return is sent to the QLineEdit inside the field, where key handling happens.
        auto *line = qobject_cast<QLineEdit *>(sheet->nameField()->editor());
        QVERIFY(line);
        const qsizetype calls = actions.calls.size();
        // Return on an unchanged name starts no call, like the disabled save button.
        QTest::keyClick(line, Qt::Key_Return); // the name is unchanged
        QCOMPARE(actions.calls.size(), calls);
        QVERIFY(!sheet->busy());
        sheet->nameField()->setText(u"Renamed"_s);
        QTest::keyClick(line, Qt::Key_Return);
        QVERIFY(sheet->busy());
        QCOMPARE(actions.calls.last(), u"editSubscription Sub https://s.example/list 1 Renamed "_s + profile);
        // A second Return while saving adds no call.
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(actions.calls.size(), calls + 1);
        QPointer<QDialog> closing(sheet);
        answer(u"editSubscription"_s);
        QTRY_VERIFY(!closing);
    }

    void deleteConfirmed()
    {
        SubscriptionsView *view = open();
        view->confirmDelete(view->cards().at(1)->source());
        QMessageBox *box = view->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), u"删除订阅「Backup」？"_s);
        QCOMPARE(box->informativeText(), u"它的节点会从所有策略组中移除，并立即保存配置"_s);
        // The dialog's buttons are found by object name. Cancel must not start a removal.
        box->findChild<QPushButton *>(u"cancelSubscriptionDelete"_s)->click();
        settle();
        QVERIFY(!actions.calls.contains(u"removeEntry Backup subscription"_s));

        // The card's menu opens it too.
        view->cards().at(1)->moreMenu()->actions().last()->trigger();
        box = view->confirmation();
        QVERIFY(box);
        box->findChild<QPushButton *>(u"confirmSubscriptionDelete"_s)->click();
        settle();
        QCOMPARE(actions.calls.last(), u"removeEntry Backup subscription"_s);
        const int reads = view->reads();
        // A failed removal becomes the page error and is followed by one read.
        answer(u"removeEntry"_s, u"配置里找不到「Backup」"_s);
        QCOMPARE(view->error(), std::optional(u"配置里找不到「Backup」"_s));
        QCOMPARE(view->reads(), reads + 1);
    }

    // Update, delete and a sheet's save end after the page has gone: nothing is touched.
    void pageGoneMidway()
    {
        // The update, the rename save and the deletion are all left pending. The view is then
        // deleted, and each is answered afterwards, including a failure, with no page to report
        // to.
        SubscriptionsView *view = open();
        view->updateAll();
        view->openRename(view->cards().at(0)->source());
        auto *sheet = qobject_cast<SubscriptionRenameSheet *>(view->sheet());
        sheet->nameField()->setText(u"Other"_s);
        sheet->save();
        view->confirmDelete(view->cards().at(1)->source());
        view->confirmation()->findChild<QPushButton *>(u"confirmSubscriptionDelete"_s)->click();
        settle();
        delete view;
        settle();
        answer(u"updateSubscriptions"_s, u"failed"_s);
        answer(u"editSubscription"_s);
        answer(u"removeEntry"_s);
        // Catalogue loads queued during the sequence are answered here.
        releaseAll();
    }
};

PALVEX_TEST_MAIN(TestSubscriptionsView)
#include "tst_subscriptionsview.moc"
