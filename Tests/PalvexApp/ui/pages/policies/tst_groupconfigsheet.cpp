// The group editor as a sheet: the catalogue load through the host's loader (one at a time, a
// failure with retry, a result after closing dropped), the header's fields and kind picker, the
// library and member list as the user meets them, and both list models under the model tester.
#include "ui/pages/policies/GroupConfigSheet.h"
#include "ui/pages/policies/GroupEditorDelegates.h"
#include "ui/pages/policies/GroupEditorModels.h"
#include "ui/pages/policies/GroupEditorPanes.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/SheetBlocks.h"

#include "shell/Localizer.h"
#include "shell/LocalizationSetup.h"

#include "ScriptedCoreActions.h"
#include "IdleUiParts.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

SubscriptionNode node(const QString &id, const QString &name, const QString &source)
{
    SubscriptionNode n;
    n.id = id;
    n.name = name;
    n.source = source;
    return n;
}

GroupEditorState::Inputs inputs(const QString &line, QStringList policies = {u"DIRECT"_s, u"REJECT"_s, u"P"_s})
{
    return {ConfigGroup::fromLine(line).value(), false, std::move(policies), {u"S"_s}, {}};
}

QStringList rowsOf(const QAbstractItemModel &model, int role = Qt::DisplayRole)
{
    QStringList list;
    for (int r = 0; r < model.rowCount(); ++r)
        list << model.index(r, 0).data(role).toString();
    return list;
}

} // namespace

class TestGroupConfigSheet : public QObject {
    Q_OBJECT

    ScriptedCoreActions actions;
    IdleClipboard clipboard;

    std::unique_ptr<GroupConfigSheet> makeSheet(const QString &line, bool withLoader = true)
    {
        GroupConfigSheet::LoadCatalog load;
        if (withLoader)
            load = [this] { return actions.config.subscriptionCatalog(u"profile"_s); };
        return std::make_unique<GroupConfigSheet>(clipboard, inputs(line), load, GroupConfigSheet::Host{});
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        Localization::install(nullptr);
        while (actions.release(u"left over"_s)) { }
        actions.calls.clear();
        actions.catalog = {};
    }

    // Showing starts one load; a second start while it runs does nothing; a failure shows its
    // message with a retry, and the retry's success shows the catalogue.
    void catalogLoad()
    {
        // The member @S/Gone names a subscription node, so the missing mark can be checked both
        // before and after the catalogue arrives.
        const auto sheet = makeSheet(u"G = select, @S/Gone"_s);
        sheet->show();
        // The scripted actions record the one catalogue call that showing the sheet started; it
        // stays pending until release answers it.
        QCOMPARE(actions.waiting(), QStringList {u"subscriptionCatalog 7"_s});
        QVERIFY(sheet->library()->spinnerShown());
        QVERIFY(sheet->library()->emptyText().isEmpty());
        // Asking again while that load is pending must start no second call, so the waiting list
        // still holds one entry.
        sheet->refreshNodes();
        QCOMPARE(actions.waiting().size(), 1);

        // Releasing with a message fails the pending load with that text, which the library shows
        // as its error.
        actions.release(u"内核未找到"_s);
        QTRY_VERIFY(!sheet->state().loadingNodes());
        QVERIFY(sheet->library()->errorShown());
        QCOMPARE(sheet->library()->errorText(), u"内核未找到"_s);
        // Before any catalogue has loaded, @S/Gone is not yet marked missing.
        QVERIFY(!sheet->members()->model()->index(0, 0).data(MemberListModel::MissingRole).toBool());

        // The catalogue the retry will return holds @S/HK only, so @S/Gone becomes missing once it
        // loads.
        actions.catalog.nodes << node(u"@S/HK"_s, u"HK"_s, u"S"_s);
        // Retry starts exactly one new load, which the plain release below answers with the
        // catalogue.
        sheet->library()->retryButton()->click();
        QCOMPARE(actions.waiting().size(), 1);
        actions.release();
        QTRY_VERIFY(sheet->state().isCatalogLoaded());
        QVERIFY(!sheet->library()->errorShown());
        QVERIFY(!sheet->library()->spinnerShown());
        QVERIFY(sheet->members()->model()->index(0, 0).data(MemberListModel::MissingRole).toBool());
        // Subscription nodes follow the policies in the library, so HK is the last row.
        QCOMPARE(rowsOf(*sheet->library()->model()).last(), u"HK"_s);
    }

    // A catalogue read with a source that could not be downloaded, or not read at all: the row says
    // so in the interface's language, never in the core's English, which stays as the detail.
    void catalogTroubleInTheInterfaceLanguage_data()
    {
        // Each row gives the core's raw text and whether the load failed, or only returned it as
        // warnings, with the sentence expected in each interface language.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("never downloaded") << u"subscription \"SubH\": download timed out"_s << false
                                          << u"订阅「SubH」下载失败：订阅或规则下载超时"_s
                                          << u"The subscription “SubH” could not be downloaded: Downloading subscriptions or rules timed out"_s;
        QTest::newRow("served from cache") << u"subscription \"S\": HTTP 500; using stale cache"_s << false
                                           << u"订阅「S」更新失败，列出的是已下载的节点：订阅服务器暂时不可用"_s
                                           << u"The subscription “S” could not be updated; its downloaded nodes are listed: The subscription server is unavailable for now"_s;
        // Two warnings joined by a newline become two lines in the row, one per source.
        QTest::newRow("unknown cause, two sources")
            << u"subscription \"A\": strange thing\nsubscription \"B\": skipped 2 unreadable entries (x)"_s << false
            << u"订阅「A」下载失败\n订阅「B」中有无法识别的条目，已跳过"_s
            << u"The subscription “A” could not be downloaded\nUnreadable entries of the subscription “B” were skipped"_s;
        // A failed load gives one general sentence, whatever the core's reason.
        QTest::newRow("failed, core English") << u"cannot open profile: bad things"_s << true << u"读取节点目录失败"_s
                                              << u"Could not read the node catalogue"_s;
        QTest::newRow("other warning") << u"unknown [General] key \"zzz\""_s << false << u"读取节点目录时有警告"_s
                                       << u"The node catalogue was read with warnings"_s;
    }

    void catalogTroubleInTheInterfaceLanguage()
    {
        QFETCH(QString, raw);
        QFETCH(bool, failed);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        // Each row runs twice: first with no localizer installed, then with the English table from
        // the bundle.
        for (const bool inEnglish : {false, true}) {
            if (inEnglish)
                Localization::install(std::make_shared<Localizer>(true,
                    LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
                    PlatformWords(u"/opt/palvex"_s)));
            // Each pass makes its own sheet, so its load is answered before the next pass starts.
            const auto sheet = makeSheet(u"G = select"_s);
            sheet->show();
            if (failed) {
                actions.release(raw);
            } else {
                // Warnings arrive one per line of the raw text; the load itself succeeds.
                actions.catalog.warnings = raw.split(u'\n');
                actions.release();
            }
            QTRY_VERIFY(!sheet->state().loadingNodes());
            QVERIFY(sheet->library()->errorShown());
            QCOMPARE(sheet->library()->errorText(), inEnglish ? english : chinese);
            // The raw core text is kept as the detail in both languages.
            QCOMPARE(sheet->library()->errorDetail(), raw);
            // Never more than the row's two lines: a longer sentence ends in an ellipsis instead
            // of being cut through its lines.
            const QString shown = sheet->library()->errorShownText();
            QVERIFY2(shown.count(u'\n') <= 1, qPrintable(shown));
            if (shown != sheet->library()->errorText())
                QVERIFY2(shown.endsWith(u'…'), qPrintable(shown));
            // Removing the localizer lets the next row start again in Chinese.
            Localization::install(nullptr);
        }
    }

    // A load that ends after the sheet closed, or after it was deleted, changes nothing.
    void resultAfterClosingIsDropped()
    {
        auto sheet = makeSheet(u"G = select"_s);
        sheet->show();
        // The sheet is closed while its load is still pending.
        sheet->reject();
        actions.catalog.nodes << node(u"@S/HK"_s, u"HK"_s, u"S"_s);
        actions.release();
        // A zero wait lets queued events run, so a late answer would have reached the sheet by
        // now.
        QTest::qWait(0);
        QVERIFY(!sheet->state().isCatalogLoaded());
        QVERIFY(sheet->state().nodes().isEmpty());

        sheet = makeSheet(u"G = select"_s);
        sheet->show();
        // Destroying the sheet while its load is pending; release still returns true, so the
        // answer arrives after the sheet is gone and must cause no crash.
        sheet.reset();
        QVERIFY(actions.release());
        QTest::qWait(0);
    }

    void withoutLoaderNothingLoads()
    {
        // Without a loader the sheet never asks for the catalogue, so neither the spinner nor an
        // error appears.
        const auto sheet = makeSheet(u"G = select"_s, false);
        sheet->show();
        QVERIFY(actions.waiting().isEmpty());
        QVERIFY(!sheet->library()->spinnerShown());
        QVERIFY(!sheet->library()->errorShown());
    }

    void header()
    {
        // A relay line selects no entry in the kind picker and hides the test row.
        const auto sheet = makeSheet(u"G = relay, A"_s, false);
        GroupEditorHeader *header = sheet->header();
        QCOMPARE(header->typePicker()->currentIndex(), -1);
        QVERIFY(!header->testRowShown());
        QCOMPARE(header->summaryText(), u"1 个成员"_s);
        QVERIFY(!sheet->networkAreaShown());

        header->typePicker()->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, which is the signal the header acts on,
        // so the test emits it to act like a user choice.
        Q_EMIT header->typePicker()->activated(1); // url-test
        QCOMPARE(sheet->state().group().type, u"url-test"_s);
        QVERIFY(header->testRowShown());
        QVERIFY(header->toleranceField()->isVisibleTo(sheet.get()));
        QCOMPARE(header->urlField()->text(), QString());

        // Typed text reaches the group at once and is never rewritten under the cursor.
        sheet->show();
        auto *name = qobject_cast<QLineEdit *>(header->nameField()->editor());
        name->setFocus();
        name->selectAll();
        // The whole name is selected first, so the typed text replaces it.
        QTest::keyClicks(name, u"Home W"_s);
        QCOMPARE(sheet->state().group().name, u"Home W"_s);
        QCOMPARE(name->text(), u"Home W"_s);
        auto *tolerance = qobject_cast<QLineEdit *>(header->toleranceField()->editor());
        tolerance->setFocus();
        // The spaces stay in the field, but the stored parameter is trimmed to tolerance=80.
        QTest::keyClicks(tolerance, u" 80 "_s);
        QCOMPARE(sheet->state().group().parameters.last(), u"tolerance=80"_s);
        QCOMPARE(tolerance->text(), u" 80 "_s);

        const int fallback = header->typePicker()->findData(u"fallback"_s);
        // Fallback hides the tolerance field, yet the tolerance parameter stays on the group.
        Q_EMIT header->typePicker()->activated(fallback);
        QVERIFY(!header->toleranceField()->isVisibleTo(sheet.get()));
        QCOMPARE(sheet->state().group().parameter(u"tolerance"), std::optional(u"80"_s));

        Q_EMIT header->typePicker()->activated(header->typePicker()->findData(u"smart"_s));
        QVERIFY(header->priorityRowShown());
        // Subnet swaps the test row for the network area; its summary counts conditions, none
        // here.
        Q_EMIT header->typePicker()->activated(header->typePicker()->findData(u"subnet"_s));
        QVERIFY(sheet->networkAreaShown());
        QCOMPARE(header->summaryText(), u"0 个网络条件 · 按顺序匹配"_s);
        QVERIFY(!header->testRowShown());
    }

    void ssidShowsAsNetwork()
    {
        // An ssid line is shown under the subnet kind.
        const auto sheet = makeSheet(u"G = ssid, default=A"_s, false);
        QCOMPARE(sheet->header()->typePicker()->currentData().toString(), u"subnet"_s);
        QVERIFY(sheet->networkAreaShown());
    }

    // The library takes 0.42 of the middle area's width, at least 260.
    void libraryWidth()
    {
        const auto sheet = makeSheet(u"G = select"_s, false);
        sheet->resize(820, 680);
        sheet->show();
        // At 820 wide the library takes int(820 * 0.42) = 344, above the 260 minimum; at 1400 it
        // takes 588.
        QTRY_COMPARE(sheet->library()->width(), int(820 * 0.42));
        sheet->resize(1400, 680);
        QTRY_COMPARE(sheet->library()->width(), int(1400 * 0.42));
    }

    void library()
    {
        const auto sheet = makeSheet(u"G = select"_s, false);
        GroupEditorLibrary *library = sheet->library();
        // The three items are the three policies that inputs passes by default.
        QCOMPARE(library->countText(), u"3 项"_s);
        QVERIFY(!library->dynamicShown());
        QVERIFY(library->addAllButton()->isEnabled());
        // The last source is subscription S; with no loader it has no nodes, so the list is empty
        // and add-all is off.
        library->sourcePicker()->setCurrentIndex(library->sourcePicker()->count() - 1);
        Q_EMIT library->sourcePicker()->activated(library->sourcePicker()->count() - 1);
        QCOMPARE(sheet->state().source().name, u"S"_s);
        QVERIFY(library->dynamicShown());
        QCOMPARE(library->emptyText(), u"此来源没有可用节点"_s);
        QVERIFY(!library->addAllButton()->isEnabled());
        // The dynamic switch adds use=S to the group, and the member list shows S as a source chip
        // instead of its empty state.
        library->dynamicSwitch()->click();
        QCOMPARE(sheet->state().group().parameter(u"use"), std::optional(u"S"_s));
        QVERIFY(sheet->members()->sourcesShown());
        QVERIFY(!sheet->members()->emptyShown());
        QCOMPARE(sheet->members()->chips()->items(), QStringList {u"S"_s});
        // Removing the chip drops the use parameter, and the member list goes back to empty.
        sheet->members()->chips()->remove(u"S"_s);
        QVERIFY(!sheet->state().group().parameter(u"use").has_value());
        QVERIFY(sheet->members()->emptyShown());

        library->sourcePicker()->setCurrentIndex(0);
        Q_EMIT library->sourcePicker()->activated(0);
        library->chooseButton()->click();
        QVERIFY(library->choosingBarShown());
        QVERIFY(!library->addAllButton()->isVisible());
        // Select-all picks all three candidates, so the button offers to undo it.
        library->selectAllButton()->click();
        QCOMPARE(library->selectAllButton()->text(), u"取消全选"_s);
        QCOMPARE(library->addSelectedButton()->text(), u"添加所选（3）"_s);
        // The search leaves one visible candidate, and the add count follows what is visible, not
        // what was selected before.
        library->searchField()->setText(u"直接"_s);
        QCOMPARE(library->addSelectedButton()->text(), u"添加所选（1）"_s);
        library->addSelectedButton()->click();
        QCOMPARE(sheet->state().group().members, QStringList {u"DIRECT"_s});
        // After adding, choosing mode stays on with nothing selected, so the add button is
        // disabled.
        QVERIFY(library->choosingBarShown());
        QVERIFY(!library->addSelectedButton()->isEnabled());
    }

    void memberList()
    {
        const auto sheet = makeSheet(u"G = select"_s, false);
        GroupEditorMembers *members = sheet->members();
        QVERIFY(members->emptyShown());
        // Choosing and clearing stay unavailable while there are no members.
        QVERIFY(!members->chooseButton()->isEnabled());
        QVERIFY(!members->clearButton()->isVisibleTo(sheet.get()));
        sheet->state().add({u"A"_s, u"B"_s});
        QVERIFY(!members->emptyShown());
        QVERIFY(members->clearButton()->isVisibleTo(sheet.get()));
        QCOMPARE(rowsOf(*members->model(), MemberListModel::DetailRole), (QStringList {u"本地节点"_s, u"本地节点"_s}));

        // Choosing mode hides the hint and the clear button.
        members->chooseButton()->click();
        QVERIFY(members->barShown());
        QVERIFY(!members->hintShown());
        QVERIFY(!members->clearButton()->isVisibleTo(sheet.get()));
        members->selectAllButton()->click();
        QCOMPARE(members->removeSelectedButton()->text(), u"移除所选（2）"_s);
        // After everything is removed, the bar stays open with its counts back at zero.
        members->removeSelectedButton()->click();
        QVERIFY(sheet->state().group().members.isEmpty());
        QVERIFY(members->barShown());
        QVERIFY(!members->chooseButton()->isEnabled());
        QCOMPARE(members->selectAllButton()->text(), u"全选"_s);
        QCOMPARE(members->removeSelectedButton()->text(), u"移除所选（0）"_s);
        QVERIFY(!members->removeSelectedButton()->isEnabled());
    }

    // A click on a row's remove button removes every copy of that member.
    void rowRemoveButton()
    {
        const auto sheet = makeSheet(u"G = select, A, B, A"_s, false);
        sheet->resize(820, 680);
        sheet->show();
        QListView *list = sheet->members()->list();
        // Waits until layout gives row 2 a real rectangle; before the sheet is laid out the rect
        // is invalid and the click would miss.
        QTRY_VERIFY(list->visualRect(list->model()->index(2, 0)).isValid());
        const QRect row = list->visualRect(list->model()->index(2, 0));
        // Row 2 is the second copy of A, yet both copies go, leaving B.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, MemberDelegate::removeRect(row).center());
        QCOMPARE(sheet->state().group().members, QStringList {u"B"_s});
    }

    void candidateModel()
    {
        GroupEditorState state(inputs(u"G = select"_s, {u"P"_s, u"Q"_s, u"R"_s}));
        CandidateListModel model(state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        // Narrowing the search is reported as row removals, so the model tester sees no reset.
        state.setSearch(u"Q"_s); // a narrower list: removals, not a reset
        QCOMPARE(rowsOf(model), QStringList {u"Q"_s});
        QCOMPARE(resets.size(), 0);
        QCOMPARE(removals.size(), 2); // the two built-ins, then P; R
        state.pick(u"Q"_s);
        QVERIFY(model.index(0, 0).data(CandidateListModel::MemberRole).toBool());
        state.setSearch(QString());
        // With the search cleared there are five rows: P, Q and R from the inputs plus two rows
        // the state adds itself.
        QCOMPARE(model.rowCount(), 5);
        SubscriptionCatalog catalog;
        for (int i = 0; i < 1000; ++i)
            catalog.nodes << node(u"@S/n"_s + QString::number(i), u"n"_s + QString::number(i), u"S"_s);
        state.catalogLoaded(catalog);
        // A thousand catalogue nodes join the five rows without a reset: 5 + 1000 = 1005.
        QCOMPARE(model.rowCount(), 1005);
        QCOMPARE(resets.size(), 0);
    }

    // "全部添加" of a thousand nodes is one insertion; a drag is one move; removing copies is removals.
    void memberModel()
    {
        GroupEditorState state(inputs(u"G = select, A, B, A, C"_s, {}));
        MemberListModel model(state);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        // Moving row 3 before row 0 turns A, B, A, C into C, A, B, A; the position role is
        // one-based.
        QVERIFY(model.moveRows({}, 3, 1, {}, 0));
        QCOMPARE(rowsOf(model, MemberListModel::MemberRole), (QStringList {u"C"_s, u"A"_s, u"B"_s, u"A"_s}));
        QCOMPARE(model.index(0, 0).data(MemberListModel::PositionRole).toInt(), 1);
        // A destination of 4 is past the last row, so C goes back to the end.
        QVERIFY(model.moveRows({}, 0, 1, {}, 4));
        QCOMPARE(rowsOf(model, MemberListModel::MemberRole), (QStringList {u"A"_s, u"B"_s, u"A"_s, u"C"_s}));
        QCOMPARE(moves.size(), 2);
        // Row 1 moved to destination 2 would land where it already is, so the model refuses.
        QVERIFY(!model.moveRows({}, 1, 1, {}, 2)); // onto itself
        // A drop through the model: the dragged rows by position, placed before the drop row.
        std::unique_ptr<QMimeData> dragged(model.mimeData({model.index(0, 0), model.index(3, 0)}));
        // The dragged A and C leave the list, and they are placed before the row that was row 2,
        // the second A: B, A, C, A.
        QVERIFY(model.dropMimeData(dragged.get(), Qt::MoveAction, 2, 0, {}));
        QCOMPARE(rowsOf(model, MemberListModel::MemberRole), (QStringList {u"B"_s, u"A"_s, u"C"_s, u"A"_s}));
        dragged.reset(model.mimeData({model.index(1, 0)}));
        // A drop with no row appends, so the A at row 1 moves to the end.
        QVERIFY(model.dropMimeData(dragged.get(), Qt::MoveAction, -1, -1, {}));
        QCOMPARE(rowsOf(model, MemberListModel::MemberRole), (QStringList {u"B"_s, u"C"_s, u"A"_s, u"A"_s}));

        state.remove(u"A"_s);
        QCOMPARE(rowsOf(model, MemberListModel::MemberRole), (QStringList {u"B"_s, u"C"_s}));
        // The two copies of A were adjacent after the drops, so removing them is one removal
        // signal.
        QCOMPARE(removals.size(), 1); // the two copies were neighbours
        // Four moves in all: the two moveRows calls and one for each drop.
        QCOMPARE(moves.size(), 4);

        SubscriptionCatalog catalog;
        for (int i = 0; i < 1000; ++i)
            catalog.nodes << node(u"@S/n"_s + QString::number(i), u"n"_s + QString::number(i), u"S"_s);
        state.catalogLoaded(catalog);
        // Subscription S is chosen as the source, so addAll adds its thousand nodes.
        state.setSource({GroupEditorState::Library::Kind::subscription, u"S"_s});
        state.addAll();
        // All thousand nodes arrive in one insertion after B and C: 2 + 1000 = 1002 rows, with no
        // reset.
        QCOMPARE(model.rowCount(), 1002);
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(resets.size(), 0);
        // The last row shows the node's name as its title and its source S as the detail.
        QCOMPARE(model.index(1001, 0).data(MemberListModel::TitleRole).toString(), u"n999"_s);
        QCOMPARE(model.index(1001, 0).data(MemberListModel::DetailRole).toString(), u"S"_s);
    }
};

PALVEX_TEST_MAIN(TestGroupConfigSheet)
#include "tst_groupconfigsheet.moc"
