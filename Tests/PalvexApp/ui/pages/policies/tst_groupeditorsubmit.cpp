// Submitting the group editor as the user meets it: a check's refusal in the footer, the save host
// awaited with the sheet locked (no cancel, close, Escape or second Return) until it answers, a
// message keeping the sheet open with the edits, and the apply host answered within the call.
#include "ui/pages/policies/GroupConfigSheet.h"
#include "ui/pages/policies/GroupEditorPanes.h"
#include "ui/pages/policies/GroupEditorTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "UiTestSupport.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
namespace T = GroupEditorTexts;

namespace {

// Offers DIRECT and A as policies so that member A is known; there are no sources or chains.
GroupEditorState::Inputs inputs(const QString &line)
{
    return {ConfigGroup::fromLine(line).value(), false, {u"DIRECT"_s, u"A"_s}, {}, {}};
}

// Returns empty when the footer shows no error view, and "?" when the view lacks its headline, so
// that case fails any comparison.
QString footerError(GroupConfigSheet &sheet)
{
    QWidget *view = sheet.footer()->errorView();
    if (!view)
        return {};
    auto *headline = view->findChild<TokenLabel *>(u"errorHeadline"_s);
    // A missing headline yields "?" rather than an empty string, so it cannot be mistaken for no
    // error.
    return headline ? headline->text() : u"?"_s;
}

} // namespace

class TestGroupEditorSubmit : public QObject {
    Q_OBJECT

    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    // Records every group the save host receives, so tests can check what was handed over.
    QList<ConfigGroup> handed;

    // The save host records the group, then returns the scripted saveConfig action, which answers
    // only when the test calls release. An empty LoadCatalog means no catalogue is fetched.
    std::unique_ptr<GroupConfigSheet> savingSheet(const QString &line)
    {
        GroupConfigSheet::Host host;
        host.save = [this](ConfigGroup group) {
            handed << group;
            return actions.config.saveConfig(group.serialised(), std::nullopt);
        };
        return std::make_unique<GroupConfigSheet>(clipboard, inputs(line), GroupConfigSheet::LoadCatalog{}, host);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // Drains any answer an earlier slot left pending, so it cannot reach this slot's sheet.
        while (actions.release(u"left over"_s)) { }
        actions.calls.clear();
        handed.clear();
    }

    void saveLocksTheSheetUntilItAnswers()
    {
        const auto sheet = savingSheet(u"G = select, A"_s);
        sheet->show();
        QSignalSpy accepted(sheet.get(), &QDialog::accepted);
        QSignalSpy rejected(sheet.get(), &QDialog::rejected);
        auto *name = qobject_cast<QLineEdit *>(sheet->header()->nameField()->editor());
        name->setFocus();
        name->selectAll();
        // selectAll first, so the typed text replaces the name G.
        QTest::keyClicks(name, u"  P  "_s);
        QCOMPARE(sheet->submitButton()->text(), T::save);

        QTest::keyClick(name, Qt::Key_Return); // the default action, from a field
        QVERIFY(sheet->saving());
        QCOMPARE(actions.waiting(), QStringList{u"saveConfig 13"_s});
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed.constFirst().name, u"P"_s); // handed over trimmed
        QCOMPARE(name->text(), u"  P  "_s);         // the field keeps what was typed
        QCOMPARE(sheet->submitButton()->text(), T::savingTitle);
        // The header and footer stay disabled until the save answers.
        QVERIFY(!sheet->header()->isEnabled());
        QVERIFY(!sheet->footer()->isEnabled());

        // Nothing lets go of the sheet or starts another save meanwhile.
        sheet->cancelButton()->click();
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        sheet->reject();
        QVERIFY(!sheet->close());
        sheet->submit();
        QTest::keyClick(sheet.get(), Qt::Key_Return);
        QVERIFY(sheet->isVisible());
        QCOMPARE(rejected.size(), 0);
        QCOMPARE(actions.waiting().size(), 1);

        // A release with a message answers the save as a failure.
        QVERIFY(actions.release(u"这个名称已被使用，请选择其他名称"_s));
        // QTRY polls while running the event loop, because the answer arrives asynchronously.
        QTRY_VERIFY(!sheet->saving());
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->state().error(), std::optional(u"这个名称已被使用，请选择其他名称"_s));
        QCOMPARE(footerError(*sheet), u"这个名称已被使用，请选择其他名称"_s);
        QVERIFY(sheet->header()->isEnabled());
        QCOMPARE(sheet->submitButton()->text(), T::save);
        // The editor state keeps the untrimmed name; only the handed-over copy was trimmed.
        QCOMPARE(sheet->state().group().name, u"  P  "_s);

        // Submitting again keeps the earlier message until the new outcome.
        sheet->submitButton()->click();
        QVERIFY(sheet->saving());
        QCOMPARE(footerError(*sheet), u"这个名称已被使用，请选择其他名称"_s);
        // A release without a message is a success, which accepts the sheet.
        QVERIFY(actions.release());
        QTRY_COMPARE(accepted.size(), 1);
        QVERIFY(!sheet->isVisible());
    }

    void aSheetGoneBeforeTheAnswerIsLeftAlone()
    {
        auto sheet = savingSheet(u"G = select, A"_s);
        sheet->show();
        sheet->submit();
        QVERIFY(sheet->saving());
        // The sheet is destroyed while its save is still pending.
        sheet.reset();
        QVERIFY(actions.release(u"late"_s));
        // Running the event loop once delivers the late answer; the test passes if nothing touches
        // the destroyed sheet.
        QTest::qWait(0);
    }

    void aRefusedCheckShowsItsMessageAndCallsNoHost()
    {
        int applied = 0;
        GroupConfigSheet::Host host;
        host.apply = [&applied](const ConfigGroup &) -> std::optional<QString> {
            ++applied;
            return std::nullopt;
        };
        // Only apply is set; the interval value 10m is refused by the check before any host is
        // called.
        GroupConfigSheet sheet(clipboard, inputs(u"G = url-test, A, interval=10m"_s), {}, host);
        sheet.show();
        sheet.submit();
        QCOMPARE(applied, 0);
        QCOMPARE(footerError(sheet), T::invalidInterval);
        QVERIFY(sheet.isVisible());
        sheet.state().setInterval(u"600"_s); // an edit clears the message
        QCOMPARE(footerError(sheet), QString());
        QCOMPARE(sheet.state().error(), std::nullopt);
        sheet.submit();
        // With the check passing and apply returning no message, the sheet accepts and hides.
        QCOMPARE(applied, 1);
        QVERIFY(!sheet.isVisible());
    }

    // The structured editors' host answers within the call: a message stays in the footer, none
    // closes; a save is never started.
    void applyAnswersAtOnce()
    {
        QList<ConfigGroup> applied;
        std::optional<QString> answer = u"草稿里已有这个名称"_s;
        GroupConfigSheet::Host host;
        host.apply = [&](const ConfigGroup &group) {
            applied << group;
            return answer;
        };
        host.submitTitle = u"应用"_s;
        GroupConfigSheet sheet(clipboard, inputs(u"N = ssid, default=DIRECT, Home=A"_s), {}, host);
        sheet.show();
        QCOMPARE(sheet.submitButton()->text(), u"应用"_s);
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.submitButton()->click();
        QVERIFY(!sheet.saving());
        QCOMPARE(applied.size(), 1);
        // The host receives the group converted to subnet, while the editor's own state keeps the
        // legacy ssid kind.
        QCOMPARE(applied.constFirst().type, u"subnet"_s);
        QCOMPARE(sheet.state().group().type, u"ssid"_s);
        QCOMPARE(footerError(sheet), u"草稿里已有这个名称"_s);
        QVERIFY(sheet.isVisible());
        answer.reset();
        // Once the answer is cleared, Return submits again and the empty answer accepts the sheet.
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(applied.size(), 2);
        QCOMPARE(accepted.size(), 1);
    }

    void escapeCancels()
    {
        // An empty host is enough for Escape to reject the sheet.
        GroupConfigSheet sheet(clipboard, inputs(u"G = select, A"_s), {}, {});
        sheet.show();
        QSignalSpy rejected(&sheet, &QDialog::rejected);
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QCOMPARE(rejected.size(), 1);
    }
};

PALVEX_TEST_MAIN(TestGroupEditorSubmit)
#include "tst_groupeditorsubmit.moc"
