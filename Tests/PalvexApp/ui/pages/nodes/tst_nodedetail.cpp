// The node detail sheet and the proxy chain card over scripted operations: the sheet's rows ("—"
// for a missing value), an imported node's source and note without delete, the test button, a
// failed delete that keeps the sheet, a delete that reloads the page before it closes, Escape;
// the card's chains, hops, uses, dividers, what may be pressed when, and its deletes (against the
// text read then, never against an unreadable profile).
#include "ui/pages/nodes/NodeDetailSheet.h"
#include "ui/kit/BoundedElide.h"
#include "ui/pages/nodes/ProxyChainCard.h"
#include "ui/pages/nodes/ProxyChainEditor.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/context/UiContext.h"

#include "CoreFixture.h"
#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Profile shared by every test in this file. Spare, Via and Other are relays (Other spelled
// RELAY), Auto lists Via, and FINAL routes to Via. Plain is a select and not a chain. Via's second
// hop is the imported @Sub/JP%201.
const QByteArray profileText = "[Proxy]\nHK = ss, hk.example, 8388\nJP = trojan, jp.example, 443\n\n[Proxy Group]\n"
                               "Auto = url-test, Via, HK\nSpare = relay, HK, JP\nVia = relay, HK, @Sub/JP%201\n"
                               "Other = RELAY, JP, HK\nPlain = select, HK\n\n[Rule]\nFINAL,Via\n";

// Runs three rounds of posted layout requests and other pending events, since handling one round
// can post another.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// A local node parsed from a [Proxy] line, with id Proxy:HK-01 in the Proxy section.
NodeRecord localNode()
{
    return NodeRecord::fromLine(u"HK-01 = ss, hk.example, 8388"_s, u"Proxy:HK-01"_s, u"Proxy"_s);
}

// An imported node whose id is the encoded @Sub/JP%201, shown as JP 1, from source Sub, of kind
// vmess on port 443.
NodeRecord importedNode()
{
    return NodeRecord::fromCatalog(SubscriptionNode { u"@Sub/JP%201"_s, u"JP 1"_s, u"Sub"_s, u"vmess"_s,
        u"jp.example"_s, 443, std::nullopt });
}

} // namespace

class TestNodeDetail : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    // Holds each operation until release(), which can pass an error text. Every call is logged in
    // calls. The `while (actions.release())` loops drain it, since release returns false once
    // nothing waits.
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<QWidget> window;
    // Passed to each card. Emitting becameActive on it makes the card read the profile again.
    AppActivation activation;
    // Counts runs of the sheet's change callback, which the delete tests expect only after a
    // successful delete.
    int changes = 0;

    // The sheet deletes itself on close, so the tests hold it through QPointer to tell a hidden
    // sheet from a destroyed one.
    NodeDetailSheet *sheet(const NodeRecord &node, std::optional<qint64> latency = std::nullopt)
    {
        auto *made = new NodeDetailSheet(*context, node, latency, [this] { ++changes; }, window.get());
        made->setAttribute(Qt::WA_DeleteOnClose);
        made->open();
        settle();
        return made;
    }

    // The card is sized 760 wide. megabyteNamesStayWithinTheCard checks that its minimum width
    // stays under this.
    ProxyChainCard *card()
    {
        auto *made = new ProxyChainCard(*context, activation, window.get());
        made->resize(760, 600);
        made->show();
        settle();
        return made;
    }

    // Finds the confirmation's button by object name and clicks it, then lets the result settle.
    QMessageBox *answer(QMessageBox *box, const QString &button)
    {
        auto *pressed = box->findChild<QPushButton *>(button);
        pressed->click();
        settle();
        return box;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // Each test starts from profileText on the placeholder core. The call log, the expected
        // texts and the change count are cleared, so assertions see only this test's calls.
        setUp(CoreProgram::placeholder, profileText);
        core = makeCore();
        actions.calls.clear();
        actions.expectedTexts.clear();
        changes = 0;
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        window.reset(UiTestSupport::makePage(DS::Scheme::light, { 900, 800 }));
        window->show();
    }

    void cleanup()
    {
        // The window goes first, taking the sheets and cards parented to it. Held operations are
        // then released so their callbacks run while context and core still exist. Only after that
        // are context and core dropped.
        window.reset();
        while (actions.release()) { }
        settle();
        context.reset();
        core.reset();
        tearDown();
    }

    // ---- The sheet

    void localNodeRows()
    {
        // A latency of 120 given at construction shows as the "120 ms" row. The rows list kind,
        // server host:port and transport.
        NodeDetailSheet *shown = sheet(localNode(), 120);
        QCOMPARE(shown->rows(), (QList<std::pair<QString, QString>> { { u"类型"_s, u"SS"_s },
                                     { u"服务器"_s, u"hk.example:8388"_s }, { u"传输方式"_s, u"TCP"_s },
                                     { u"最近延迟"_s, u"120 ms"_s } }));
        QCOMPARE(shown->note(), u"连接参数可在配置页编辑，切换节点请前往策略页"_s);
        QVERIFY(shown->deleteButton());
        QCOMPARE(shown->copyButton()->text(), u"复制服务器"_s);
        QCOMPARE(shown->testButton()->text(), u"测试节点"_s);
        QCOMPARE(shown->doneButton()->text(), u"完成"_s);

        // A result without times shows "—"; the rows follow the published measurement.
        CoreStateInjector state(*core);
        // A published test result with an error and no times, plus a published latency of -1,
        // grows the rows to seven. The latency row reads 失败, both timing rows read "—", and the
        // 实际出站 row shows the outbound. The test error widget appears.
        NodeTestResult result;
        result.node = u"HK-01"_s;
        result.outbound = u"HK-01"_s;
        result.error = u"连接超时"_s;
        state.setNodeTests({ { u"HK-01"_s, result } });
        state.setNodeLatencies({ { u"HK-01"_s, -1 } });
        QCOMPARE(shown->rows(), (QList<std::pair<QString, QString>> { { u"类型"_s, u"SS"_s },
                                     { u"服务器"_s, u"hk.example:8388"_s }, { u"传输方式"_s, u"TCP"_s },
                                     { u"最近延迟"_s, u"失败"_s }, { u"连接耗时"_s, u"—"_s }, { u"响应延迟"_s, u"—"_s },
                                     { u"实际出站"_s, u"HK-01"_s } }));
        QVERIFY(shown->findChild<ErrorText *>(u"nodeDetailTestError"_s));

        // While it is under test, the button says so and waits.
        state.setTestingNodes({ u"HK-01"_s });
        QCOMPARE(shown->testButton()->text(), u"测试中…"_s);
        QVERIFY(!shown->testButton()->isEnabled());
        QVERIFY(shown->findChild<LatencyBadge *>()->look().opacity < 1);
    }

    void importedNodeHasSourceAndNoDelete()
    {
        NodeDetailSheet *shown = sheet(importedNode());
        // An imported node shows its source in the third row, where a local node shows transport.
        // With no latency given, the latency row is "—".
        QCOMPARE(shown->rows().at(2), (std::pair { u"来源"_s, u"Sub"_s }));
        QCOMPARE(shown->rows().at(3), (std::pair { u"最近延迟"_s, u"—"_s }));
        QCOMPARE(shown->note(), u"此节点由订阅「Sub」管理，随订阅自动更新"_s);
        QVERIFY(!shown->deleteButton());
        QCOMPARE(shown->findChild<TokenLabel *>(u"nodeDetailTitle"_s)->text(), u"JP 1"_s);
        shown->testButton()->click();
        // The test button tests the node by its encoded id, not its display name.
        QCOMPARE(actions.calls.last(), u"testNode @Sub/JP%201"_s);
    }

    void failedDeleteKeepsTheSheet()
    {
        QPointer<NodeDetailSheet> shown = sheet(localNode());
        shown->deleteButton()->click();
        settle();
        QVERIFY(shown->confirmation());
        QCOMPARE(shown->confirmation()->text(), u"删除节点「HK-01」？"_s);
        // Confirming starts removeEntry for HK-01 as a held operation. While it waits, the sheet
        // reports working and the delete button is disabled.
        answer(shown->confirmation(), u"confirmNodeDelete"_s);
        QVERIFY(shown->working());
        QVERIFY(!shown->deleteButton()->isEnabled());
        QCOMPARE(actions.waiting(), QStringList { u"removeEntry HK-01 node"_s });
        // Releasing with an error text fails the removal. The sheet stays, shows that text,
        // re-enables delete and never runs the change callback.
        actions.release(u"配置里找不到「HK-01」"_s);
        settle();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QVERIFY(!shown->working());
        QCOMPARE(shown->error(), std::optional(u"配置里找不到「HK-01」"_s));
        QVERIFY(shown->findChild<ErrorText *>(u"nodeDetailError"_s));
        QVERIFY(shown->deleteButton()->isEnabled());
        QCOMPARE(changes, 0);

        // Cancelling the confirmation deletes nothing.
        shown->deleteButton()->click();
        settle();
        // The cancel button closes the confirmation without starting any operation.
        answer(shown->confirmation(), u"cancelNodeDelete"_s);
        QVERIFY(actions.waiting().isEmpty());
    }

    // A node of a megabyte name: the title bar, the header and a refusal naming it hold both ends
    // of the name, and the refusal's words around it stay; the sheet keeps the message whole.
    void megabyteNameInTitleAndRefusal()
    {
        // Both names are just over 2^20 characters, with distinct first and last words, so an
        // elision that keeps both ends can be seen.
        const QString huge = u"Far"_s + QString(1 << 20, u'x') + u"End"_s;
        const QString chain = u"Chain"_s + QString(1 << 20, u'c') + u"Last"_s;
        QPointer<NodeDetailSheet> shown
            = sheet(NodeRecord::fromLine(QString(huge + u" = ss, hk.example, 8388"_s), huge, u"Proxy"_s));
        // A bounded text has at most nameLimit + 1 characters, room for one ellipsis, and still
        // begins with Far and ends with End.
        const auto bounded = [](const QString &text) {
            return text.size() <= BoundedElide::nameLimit + 1 && text.startsWith(u"Far"_s) && text.endsWith(u"End"_s);
        };
        QVERIFY2(bounded(shown->windowTitle()), qPrintable(shown->windowTitle().left(200)));
        QVERIFY(bounded(shown->findChild<TokenLabel *>(u"nodeDetailTitle"_s)->text()));
        QVERIFY(shown->width() < 1000);

        shown->deleteButton()->click();
        settle();
        answer(shown->confirmation(), u"confirmNodeDelete"_s);
        // The refusal holds two megabyte names between fixed words. error() keeps it whole.
        const QString refusal = u"「"_s + huge + u"」没有删除，配置没有改动，链路「"_s + chain
            + u"」至少需要两跳，请先在首页或节点页修改或删除这条链路"_s;
        actions.release(refusal);
        settle();
        QVERIFY(shown);
        QCOMPARE(shown->error(), std::optional(refusal));
        // shownError shortens only the quoted names. The result stays within errorRunLimit plus 80
        // characters, while each fixed phrase, and the name ends beside it, survive in order.
        const QString text = shown->shownError(refusal);
        QVERIFY2(text.size() <= NodeDetailSheet::errorRunLimit + 2 * 40, qPrintable(text));
        QVERIFY2(text.startsWith(u"「Far"_s) && text.contains(u"End」没有删除，配置没有改动，链路「Chain"_s)
                     && text.endsWith(u"Last」至少需要两跳，请先在首页或节点页修改或删除这条链路"_s),
                 qPrintable(text));
        const auto *headline = shown->findChild<ErrorText *>(u"nodeDetailError"_s)->findChild<TokenLabel *>(u"errorHeadline"_s);
        QVERIFY(headline->text().size() < 1000);
        QVERIFY(shown->width() < 1000);
    }

    void deleteReloadsThenCloses()
    {
        QPointer<NodeDetailSheet> shown = sheet(localNode());
        // remove() starts the delete without a confirmation. Releasing it with no error runs the
        // change callback once, and the sheet then closes.
        shown->remove();
        actions.release();
        settle();
        QCOMPARE(changes, 1);
        QVERIFY(!shown || !shown->isVisible());
    }

    // Closed while the delete runs: the delete still finishes and reloads the page.
    void deleteOutlivesTheSheet()
    {
        QPointer<NodeDetailSheet> shown = sheet(localNode());
        shown->remove();
        // Rejecting the WA_DeleteOnClose sheet destroys it before the held delete finishes.
        // Releasing afterwards still counts exactly one change.
        shown->reject();
        settle();
        QVERIFY(!shown);
        actions.release();
        settle();
        QCOMPARE(changes, 1);
    }

    void escapeIsDone()
    {
        QPointer<NodeDetailSheet> shown = sheet(localNode());
        // Escape rejects the dialog, so it closes like the done button.
        QTest::keyClick(shown, Qt::Key_Escape);
        settle();
        QVERIFY(!shown || !shown->isVisible());
    }

    // ---- The chain card

    void chainsHopsAndUses()
    {
        // Makes Via the global route, so its uses gain the global exit entry.
        CoreStateInjector(*core).setGlobalRoute(GlobalRoute { u"Via"_s, { u"Via"_s, u"HK"_s } });
        ProxyChainCard *shown = card();
        QStringList names;
        for (const ConfigGroup &chain : shown->chains())
            names.append(chain.name);
        // Only relay groups are chains, matched in any case and kept in file order. Auto
        // (url-test) and Plain (select) are left out.
        QCOMPARE(names, (QStringList { u"Spare"_s, u"Via"_s, u"Other"_s }));
        // Hops are joined by arrows. The imported hop shows as source / decoded name.
        QCOMPARE(shown->hopsTexts(), (QStringList { u"HK → JP"_s, u"HK → Sub / JP 1"_s, u"JP → HK"_s }));
        QVERIFY(!shown->hint()->isVisible());
        // Three chains give two dividers: one between each pair of neighbours and none after the
        // last.
        QCOMPARE(shown->dividerCount(), 2);
        const QStringList uses = shown->usesTexts();
        QCOMPARE(uses.at(0), u"尚未被策略组引用"_s);
        QCOMPARE(uses.at(2), u"尚未被策略组引用"_s);
        // Via's uses list the group Auto, the rule FINAL and, last, the global exit.
        QCOMPARE(uses.at(1), u"引用：Auto、FINAL、全局出口"_s);
        // The global exit follows the policies' news without a read of the file.
        const int reads = shown->reads();
        CoreStateInjector(*core).setGlobalRoute(GlobalRoute { u"HK"_s, { u"Via"_s, u"HK"_s } });
        QCOMPARE(shown->usesTexts().at(1), u"引用：Auto、FINAL"_s);
        QCOMPARE(shown->reads(), reads);
        const QList<TokenLabel *> hopsLabels = shown->findChildren<TokenLabel *>(u"proxyChainHops"_s);
        QCOMPARE(hopsLabels.size(), 3);

        // A card built again for the same text lists the same; an edit of the file shows at the
        // next read, in the chains and in what uses them.
        QCOMPARE(card()->usesTexts(), shown->usesTexts());
        // In the new profile, Spare is the only relay and Plain now selects it. After
        // becameActive, both the chain list and Spare's uses follow the file.
        writeProfile("[Proxy]\nHK = ss, hk.example, 8388\n\n[Proxy Group]\nSpare = relay, HK, JP\n"
                     "Plain = select, Spare\n\n[Rule]\nFINAL,Plain\n");
        Q_EMIT activation.becameActive();
        QCOMPARE(shown->chains().size(), 1);
        QCOMPARE(shown->usesTexts(), QStringList { u"引用：Plain"_s });
    }

    // A name is one word as wide as it is long: a megabyte one neither widens the card past the
    // page nor holds its layout; the card shows both of its ends.
    void megabyteNamesStayWithinTheCard()
    {
        const QString huge = u"Far"_s + QString(1 << 20, u'x') + u"End"_s;
        writeProfile((u"[Proxy]\nHK = ss, hk.example, 8388\n"_s + huge + u" = ss, far.example, 8388\n\n[Proxy Group]\n"_s
                      + huge + u" = relay, HK, "_s + huge + u"\nPlain = select, "_s + huge + u"\n\n[Rule]\nFINAL,Plain\n"_s)
                         .toUtf8());
        ProxyChainCard *shown = card();
        QCOMPARE(shown->chains().size(), 1);
        const QString hops = shown->hopsTexts().constFirst();
        QVERIFY2(hops.size() < 200 && hops.startsWith(u"HK → Far"_s) && hops.endsWith(u"End"_s), qPrintable(hops.left(200)));
        QVERIFY(shown->minimumSizeHint().width() < 760);
        QVERIFY(shown->usesTexts().constFirst().size() < 200);
    }

    void noChainsShowsTheHint()
    {
        // The group named Relay is a select, so the card lists no chains, shows its hint and draws
        // no divider.
        writeProfile("[Proxy]\nHK = ss, hk.example, 1\n[Proxy Group]\nRelay = select, HK\n");
        ProxyChainCard *shown = card();
        QVERIFY(shown->chains().isEmpty());
        QVERIFY(shown->hint()->isVisible());
        QCOMPARE(shown->dividerCount(), 0);
    }

    // Two chains of one name: a divider after neither, as after the last.
    void noDividerAfterTheLastName()
    {
        // Rows A, B, B: only A is followed by a divider, since the two B rows share a name and the
        // last row never gets one.
        writeProfile("[Proxy Group]\nA = relay, X, Y\nB = relay, X, Y\nB = relay, Y, X\n");
        QCOMPARE(card()->dividerCount(), 1);
    }

    void whatMayBePressed()
    {
        ProxyChainCard *shown = card();
        CoreStateInjector state(*core);
        QVERIFY(shown->canEdit());
        QVERIFY(shown->newButton()->isEnabled());
        // Test buttons follow whether the core's latency service can test nodes. The assertions
        // compare against that instead of a fixed value.
        const bool canTest = core->latency().canTestNodes();
        QCOMPARE(shown->testButtons().first()->isEnabled(), canTest);

        // Setting IPv6: editing waits, testing does not.
        state.setSettingIPv6(true);
        QVERIFY(!shown->newButton()->isEnabled());
        QVERIFY(!shown->editButtons().first()->isEnabled());
        QVERIFY(!shown->deleteButtons().first()->isEnabled());
        QCOMPARE(shown->testButtons().first()->isEnabled(), canTest);
        state.setSettingIPv6(false);

        // A chain update: everything waits, and the progress shows.
        state.setUpdatingProxyChain(true);
        QVERIFY(shown->spinner()->isVisible());
        QVERIFY(!shown->newButton()->isEnabled());
        QVERIFY(!shown->testButtons().first()->isEnabled());
        QVERIFY(!shown->editButtons().first()->isEnabled());
        state.setUpdatingProxyChain(false);
        QVERIFY(!shown->spinner()->isVisible());

        // Under test: that chain's button waits; its badge shows the test (of a running core's).
        state.setState(CoreState::running());
        state.setTestingNodes({ u"Via"_s });
        QVERIFY(!shown->testButtons().at(1)->isEnabled());
        QCOMPARE(shown->badges().at(1)->look().opacity < 1, true);
        shown->testButtons().at(0)->click();
        if (canTest)
            QCOMPARE(actions.calls.last(), u"testNode Spare"_s);
    }

    // Refreshes on the "path|bool|bool" key and on activation; not on other profile news.
    void refreshTriggers()
    {
        // Publishing an unchanged summary causes no read. Each change of the reloading flag causes
        // one read, and becameActive causes another.
        ProxyChainCard *shown = card();
        const int reads = shown->reads();
        CoreStateInjector state(*core);
        state.setSummary(core->config().summary());
        QCOMPARE(shown->reads(), reads);
        state.setReloading(true);
        QCOMPARE(shown->reads(), reads + 1);
        state.setReloading(false);
        QCOMPARE(shown->reads(), reads + 2);
        Q_EMIT activation.becameActive();
        QCOMPARE(shown->reads(), reads + 3);
    }

    void deleteUsedAndUnused()
    {
        ProxyChainCard *shown = card();
        // An earlier error is set so the test can watch the core's last action error change.
        core->setLastActionError(u"earlier"_s);
        shown->confirmDelete(u"Via"_s);
        settle();
        QCOMPARE(shown->confirmation()->text(), u"删除链路节点？"_s);
        answer(shown->confirmation(), u"confirmProxyChainDelete"_s);
        // The delete carries the chain name and the profile path. The expected text is the one the
        // card read when it was built, not what is on disk now.
        QCOMPARE(actions.waiting(), QStringList { u"deleteProxyChain Via "_s + profile });
        QCOMPARE(actions.expectedTexts.last(), QString::fromUtf8(profileText));
        // A refused delete puts its message into the core's last action error.
        actions.release(u"链路节点仍被引用，请先修改引用：Auto、FINAL"_s);
        settle();
        QCOMPARE(core->lastActionError(), std::optional(u"链路节点仍被引用，请先修改引用：Auto、FINAL"_s));

        const int reads = shown->reads();
        // remove() skips the confirmation. A successful delete clears the last action error and
        // makes the card read the profile once.
        shown->remove(u"Spare"_s);
        actions.release();
        settle();
        QCOMPARE(core->lastActionError(), std::nullopt);
        QCOMPARE(shown->reads(), reads + 1);
    }

    // An unreadable profile is never deleted against an empty text: its read error shows instead.
    void unreadableProfileDeletesNothing()
    {
        ProxyChainCard *shown = card();
        // The bytes after Via's line are not valid UTF-8. remove() reads the file again, fails,
        // starts no delete and reports the read error through the core.
        writeProfile("[Proxy Group]\nVia = relay, A, B\n\xff\xfe\n");
        shown->remove(u"Via"_s);
        settle();
        QVERIFY(actions.waiting().isEmpty());
        QVERIFY(!actions.calls.join(u'\n').contains(u"deleteProxyChain"_s));
        QCOMPARE(core->lastActionError(), std::optional(u"无法读取文件“Test.conf”：内容不是有效的 UTF-8 文本"_s));
        // And the card counts it as empty.
        QVERIFY(shown->chains().isEmpty());
    }

    void editorOpensAndRefreshesOnClose()
    {
        ProxyChainCard *shown = card();
        // Editing Via opens the editor on that group. Closing it with reject makes the card read
        // the profile once more.
        shown->edit(u"Via"_s);
        QVERIFY(shown->editor());
        QCOMPARE(shown->editor()->group().name, u"Via"_s);
        settle();
        while (actions.release()) { }
        settle();
        const int reads = shown->reads();
        shown->editor()->reject();
        settle();
        QCOMPARE(shown->reads(), reads + 1);
    }
};

PALVEX_TEST_MAIN(TestNodeDetail)
#include "tst_nodedetail.moc"
