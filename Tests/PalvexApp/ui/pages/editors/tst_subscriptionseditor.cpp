// The configuration page's list of the draft's subscriptions: what it lists and in which order,
// the detail line, the delete that asks first and then edits the draft, the empty state and the
// links to the subscriptions page.
#include "ui/pages/editors/SubscriptionsEditor.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/Pane.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "UiTestSupport.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Has three [Subscription] lines, but Bare has no policy-path. Legacy is an older group with its
// own policy-path, Pick uses two Feed members plus use=Feed|Other, and Auto has a Feed member. The
// tests expect the rows Feed, Local and Legacy, in that order.
const QString draftText = u"[Proxy]\n"
                          "HK = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=x\n"
                          "[Proxy Group]\n"
                          "Legacy = select, policy-path=https://old.example.com/list, policy-regex-filter=JP\n"
                          "Pick = select, HK, @Feed/HK%2001, @Feed/JP, DIRECT, use=Feed|Other\n"
                          "Auto = url-test, @Feed/HK%2001, use=Feed\n"
                          "[Subscription]\n"
                          "Feed = policy-path=\"https://feed.example.com/nodes?token=a\", update-interval=86400\n"
                          "Bare = update-interval=3600\n"
                          "Local = policy-path=file:///home/me/nodes.txt, update-interval=7200, policy-regex-filter=HK\n"
                          "[Rule]\n"
                          "FINAL,Pick\n"_s;

// Reduces records to their ids in order, so a whole list can be checked with one QStringList
// comparison.
QStringList ids(const QList<NodeRecord> &records)
{
    QStringList ids;
    for (const NodeRecord &record : records)
        ids.append(record.id);
    return ids;
}

// Looks up a message box button by its exact text and returns nullptr when no button carries that
// title.
QPushButton *button(QMessageBox *box, const QString &title)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == title)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

} // namespace

// Core runs the placeholder program, and actions is ScriptedCoreActions. The editor reads only the
// draft's text, so each test sets that text itself.
class TestSubscriptionsEditor : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    std::unique_ptr<QWidget> window;

    // Most tests set the draft text before calling this, so the editor's first list already
    // reflects it.
    SubscriptionsEditor *makeEditor()
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, {900, 560}));
        auto *editor = new SubscriptionsEditor(*context, *draft, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(editor);
        window->show();
        QApplication::processEvents();
        return editor;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // The profile is a bare rule section; the editor under test never reads it.
        setUp(CoreProgram::placeholder, "[Rule]\nFINAL,DIRECT\n");
        core = makeCore();
        context = std::make_unique<UiContext>(UiContext{*core, actions, clipboard});
        draft = std::make_unique<ConfigDraft>();
    }

    void cleanup()
    {
        // The window is destroyed first because the editor inside it holds references to context
        // and draft.
        window.reset();
        draft.reset();
        context.reset();
        core.reset();
        tearDown();
    }

    // In English the detail line's words are translated; the host and the filter stay as written,
    // also a filter that reads like an interface word.
    void englishDetail()
    {
        NodeRecord local;
        local.endpoint = NodeRecord::localFileEndpoint;
        // The filter is two words that the interface also uses, joined by "|". It must still come
        // out as written.
        local.filter = u"不过滤"_s + u"|自动选择"_s;
        local.interval = u"2 小时"_s;
        NodeRecord feed = local;
        feed.endpoint = u"订阅.example"_s;
        feed.filter = NodeRecord::noFilter;
        // The Localizer reads the bundle's table for the duration of the two shownDetail calls. It
        // is removed right after, so the later tests see untranslated text.
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        const QStringList shown { SubscriptionsEditor::shownDetail(local), SubscriptionsEditor::shownDetail(feed) };
        Localization::install(nullptr);
        // The second " · " part of the local line is the filter, which is translated as "Filter:"
        // but keeps its value literally.
        QCOMPARE(shown.value(0).section(u" · "_s, 1, 1), u"Filter: 不过滤|自动选择"_s);
        // The host keeps its Chinese label, and noFilter is shown as "none".
        QCOMPARE(shown.value(1).section(u" · "_s, 0, 1), u"订阅.example · Filter: none"_s);
        QVERIFY2(!shown.value(0).contains(u"本地订阅文件"_s) && !shown.value(0).contains(u"小时"_s), qPrintable(shown.value(0)));
    }

    // [Subscription] lines with a policy-path first, then the older groups; a local file names
    // no host.
    void lists()
    {
        // The order is [Subscription] lines that have a policy-path, in file order, then older
        // [Proxy Group] entries. Bare is skipped because it has no policy-path.
        const QList<NodeRecord> records = SubscriptionsEditor::records(draftText);
        QCOMPARE(ids(records), (QStringList{u"Subscription:Feed"_s, u"Subscription:Local"_s, u"Proxy Group:Legacy"_s}));
        QCOMPARE(records[0].section, u"Subscription"_s);
        QCOMPARE(records[2].section, u"Proxy Group"_s);
        // Only the host is shown, with no path or query token. When there is no filter the line
        // reads 不过滤, and an interval of 86400 seconds is shown as 每 24 小时更新.
        QCOMPARE(SubscriptionsEditor::detail(records[0]), u"feed.example.com · 过滤：不过滤 · 每 24 小时更新"_s);
        QCOMPARE(SubscriptionsEditor::detail(records[1]), u"本地订阅文件 · 过滤：HK · 每 2 小时更新"_s);
        // With no Localizer installed, shownDetail gives the same text as detail.
        QCOMPARE(SubscriptionsEditor::shownDetail(records[1]), SubscriptionsEditor::detail(records[1]));
        // A [Proxy] line, or a subscription without a policy-path, yields no row.
        QCOMPARE(SubscriptionsEditor::records(u"[Proxy]\nHK = ss, h, 1, password=x\n[Subscription]\nBare = update-interval=60\n"_s),
                 QList<NodeRecord>());

        draft->setText(draftText);
        SubscriptionsEditor *editor = makeEditor();
        QCOMPARE(editor->countLabel()->text(), u"3"_s);
        QCOMPARE(editor->shown(), records);
        QVERIFY(editor->list()->isVisible());
        QVERIFY(!editor->emptyState()->isVisible());
        // Each row has one delete button.
        QCOMPARE(editor->findChildren<CapsuleButton *>(u"draftSubscriptionDelete"_s).size(), 3);
    }

    // The delete asks first; its answer removes the line, the `use` source and the node members
    // from the draft current at that moment. Cancelling changes nothing.
    void deletes()
    {
        draft->setText(draftText);
        SubscriptionsEditor *editor = makeEditor();
        const NodeRecord feed = editor->shown().first();
        editor->findChildren<CapsuleButton *>(u"draftSubscriptionDelete"_s).first()->click();
        // The record waits in pendingDelete while the dialog is open, and both cancel and confirm
        // clear it.
        QCOMPARE(editor->pendingDelete(), feed);
        QMessageBox *box = editor->dialog();
        QVERIFY(box);
        QCOMPARE(box->text(), u"删除订阅「Feed」？"_s);
        QCOMPARE(box->informativeText(), u"订阅及其节点引用会从草稿中移除；没有剩余成员的策略组会拒绝连接"_s);
        button(box, u"取消"_s)->click();
        QCOMPARE(editor->pendingDelete(), std::nullopt);
        // Cancelling leaves the draft identical to what was set.
        QCOMPARE(draft->text(), draftText);

        editor->requestDelete(feed);
        const QString typed = draftText + u"# typed meanwhile\n"_s;
        // The draft changes while the dialog is open. The confirmed delete must edit this newer
        // text, which is why the typed line is checked to survive.
        draft->setText(typed);
        button(editor->dialog(), u"删除订阅"_s)->click();
        QCOMPARE(editor->pendingDelete(), std::nullopt);
        const QString text = draft->text();
        QVERIFY(!text.contains(u"Feed"_s));
        // Pick loses both @Feed members and Feed from use=Feed|Other, but keeps HK, DIRECT and
        // Other.
        QVERIFY(text.contains(u"Pick = select, HK, DIRECT, use=Other\n"_s));
        QVERIFY(text.contains(u"# typed meanwhile\n"_s));
        // The list is rebuilt from the edited draft, so Local and Legacy remain.
        QCOMPARE(ids(editor->shown()), (QStringList{u"Subscription:Local"_s, u"Proxy Group:Legacy"_s}));
        QCOMPARE(editor->countLabel()->text(), u"2"_s);

        // An older group is removed from [Proxy Group].
        editor->requestDelete(editor->shown().last());
        button(editor->dialog(), u"删除订阅"_s)->click();
        QVERIFY(!draft->text().contains(u"Legacy"_s));
    }

    // Return in the confirmation keeps the subscription, as in every other confirmation.
    void returnKeeps()
    {
        draft->setText(draftText);
        SubscriptionsEditor *editor = makeEditor();
        editor->requestDelete(editor->shown().first());
        QMessageBox *box = editor->dialog();
        QVERIFY(box);
        // Because Cancel is both the default and the escape button, Return and Escape each dismiss
        // the dialog without deleting.
        QCOMPARE(box->defaultButton(), button(box, u"取消"_s));
        QCOMPARE(box->escapeButton(), button(box, u"取消"_s));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(draft->text(), draftText);
        QCOMPARE(editor->pendingDelete(), std::nullopt);
    }

    // Two lines of one name: each row deletes its own line, and the references stay while the
    // other line still answers them; deleting the last one takes them too.
    void sameNamedLines_data()
    {
        // The row to delete first, and the line expected to remain after that delete.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("left");
        QTest::newRow("the first") << 0 << u"S = policy-path=\"https://b.example/list\"\n"_s;
        QTest::newRow("the second") << 1 << u"S = policy-path=\"https://a.example/list\"\n"_s;
    }

    void sameNamedLines()
    {
        QFETCH(int, row);
        QFETCH(QString, left);
        // Both lines are named S. Pick refers to S through @S/HK and use=S.
        const QString text = u"[Subscription]\nS = policy-path=\"https://a.example/list\"\n"
                             u"S = policy-path=\"https://b.example/list\"\n"
                             u"[Proxy Group]\nPick = select, @S/HK, DIRECT, use=S\n"_s;
        draft->setText(text);
        SubscriptionsEditor *editor = makeEditor();
        QCOMPARE(editor->shown().size(), 2);
        editor->findChildren<CapsuleButton *>(u"draftSubscriptionDelete"_s).at(row)->click();
        button(editor->dialog(), u"删除订阅"_s)->click();
        // Only the chosen line goes. Pick's references stay because the other S line still answers
        // them.
        QCOMPARE(draft->text(), u"[Subscription]\n"_s + left + u"[Proxy Group]\nPick = select, @S/HK, DIRECT, use=S\n"_s);

        // The remaining S line is now the first and only row. Deleting it also strips @S/HK and
        // use=S.
        editor->findChildren<CapsuleButton *>(u"draftSubscriptionDelete"_s).first()->click();
        button(editor->dialog(), u"删除订阅"_s)->click();
        QCOMPARE(draft->text(), u"[Subscription]\n[Proxy Group]\nPick = select, DIRECT\n"_s);
    }

    // A megabyte name and address: the row is built from a bounded start and end of each.
    void longValues()
    {
        // The name is a little over a million characters, with distinct first and last letters so
        // the test can check that both ends are shown.
        const QString name = u"N"_s + QString(1000000, u'n') + u"Z"_s;
        const QString host = u"h"_s + QString(1000000, u'x') + u".example"_s;
        draft->setText(u"[Subscription]\n"_s + name + u" = policy-path=\"https://"_s + host + u"/list\"\n"_s);
        SubscriptionsEditor *editor = makeEditor();
        QCOMPARE(editor->shown().size(), 1);
        QCOMPARE(editor->shown().first().name, name);
        const QList<TokenLabel *> labels = editor->list()->findChildren<TokenLabel *>();
        QVERIFY(!labels.isEmpty());
        // Every label stays under 1000 characters. On failure only the first 40 characters are
        // printed.
        for (TokenLabel *label : labels)
            QVERIFY2(label->text().size() < 1000, qPrintable(label->text().left(40)));
        bool nameShown = false;
        for (TokenLabel *label : labels)
            nameShown |= label->text().startsWith(u"Nnnn"_s) && label->text().endsWith(u"nnZ"_s);
        QVERIFY(nameShown);
        editor->requestDelete(editor->shown().first());
        // The confirmation's text is bounded in the same way.
        QVERIFY(editor->dialog()->text().size() < 1000);
        button(editor->dialog(), u"删除订阅"_s)->click();
        // Deleting the only line leaves just the section header.
        QCOMPARE(draft->text(), u"[Subscription]\n"_s);
    }

    // No subscription: the empty state, whose action and the header's link both ask for the
    // subscriptions page.
    void emptyAndLinks()
    {
        // Bare has no policy-path, so the list has no rows.
        draft->setText(u"[Subscription]\nBare = update-interval=3600\n[Rule]\nFINAL,DIRECT\n"_s);
        SubscriptionsEditor *editor = makeEditor();
        QCOMPARE(editor->countLabel()->text(), u"0"_s);
        QVERIFY(editor->emptyState()->isVisible());
        QVERIFY(!editor->list()->isVisible());
        CapsuleButton *go = nullptr;
        for (CapsuleButton *b : editor->emptyState()->findChildren<CapsuleButton *>())
            if (b->text() == u"前往订阅"_s)
                go = b;
        QVERIFY(go);
        go->click();
        QCOMPARE(core->requestedPane(), std::optional<Pane>(Pane::subscriptions));
        // The request is cleared, so the check after the header link click proves that link sets
        // it on its own.
        core->setRequestedPane(std::nullopt);
        editor->manageLink()->click();
        QCOMPARE(core->requestedPane(), std::optional<Pane>(Pane::subscriptions));

        // A subscription typed into the draft shows at once.
        draft->setText(draftText);
        // Setting the text on the existing editor updates the count and hides the empty state
        // without building a new editor.
        QCOMPARE(editor->countLabel()->text(), u"3"_s);
        QVERIFY(!editor->emptyState()->isVisible());
    }
};

PALVEX_TEST_MAIN(TestSubscriptionsEditor)
#include "tst_subscriptionseditor.moc"
