// The rule sheet and the batch edit sheet: what reaches the table's apply (recorded), what is
// refused before it, and how the sheets show a refusal.
#include "ui/pages/editors/ConfigBatchEditSheet.h"
#include "ui/pages/editors/EditorTexts.h"
#include "ui/pages/editors/RuleConfigSheet.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"

#include "TrayFakes.h"
#include "UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Refusal text returned by the apply function in ruleSheetErrorsAndHint; the sheet must show it as
// given.
const QString stale = u"草稿已更新，请关闭后重新编辑"_s;
// The sheet's own refusal, shown when it rejects input before calling apply.
const QString invalid = u"请填写有效的值和策略，字段不能包含换行或多余的逗号"_s;
// Order matters: index 2 is "Auto", which the setCurrentIndex(2) calls below select.
const QStringList policies{u"DIRECT"_s, u"REJECT"_s, u"Auto"_s, u"HK"_s};

// Collects each item's data rather than its shown text, i.e. the values that would go into a rule
// or patch.
QStringList itemData(const QComboBox *picker)
{
    QStringList data;
    for (int i = 0; i < picker->count(); ++i)
        data << picker->itemData(i).toString();
    return data;
}

} // namespace

// One RecordingClipboard, owned by the test object, serves every sheet the slots build, so it
// outlives each of them.
class TestEditorSheets : public QObject {
    Q_OBJECT

    RecordingClipboard clipboard;

private Q_SLOTS:
    // Rendering is prepared once, before any slot shows a sheet.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // The rule as the sheet opened it, the fields then typed, and what reached apply (none: refused).
    void ruleSheet_data()
    {
        QTest::addColumn<ConfigRule>("start");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("type"); // picked, when not empty
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("options");
        // A nullopt here means the sheet must refuse, so apply is never called.
        QTest::addColumn<std::optional<ConfigRule>>("applied");

        const ConfigRule plain{u"DOMAIN"_s, {}, u"DIRECT"_s, {}};
        // A top-level comma would split the rule line, so the value is refused.
        QTest::newRow("comma outside parentheses")
            << plain << policies << QString() << u"a.com,b.com"_s << QString() << std::optional<ConfigRule>();
        // Commas nested inside balanced parentheses are accepted once the type is AND.
        QTest::newRow("comma inside an AND value")
            << plain << policies << u"AND"_s << u"((DOMAIN,example.com),(DST-PORT,443))"_s << QString()
            << std::optional<ConfigRule>({u"AND"_s, u"((DOMAIN,example.com),(DST-PORT,443))"_s, u"DIRECT"_s, {}});
        // Two opening parentheses against one closing one: refused.
        QTest::newRow("unbalanced parenthesis")
            << plain << policies << u"OR"_s << u"((DOMAIN,a.com)"_s << QString() << std::optional<ConfigRule>();
        QTest::newRow("options without blanks")
            << plain << policies << QString() << u"a.com"_s << u"a,b"_s
            << std::optional<ConfigRule>({u"DOMAIN"_s, u"a.com"_s, u"DIRECT"_s, u"a,b"_s});
        // Options may hold commas, but not a blank after one.
        QTest::newRow("options with a blank after the comma")
            << plain << policies << QString() << u"a.com"_s << u"a, b"_s << std::optional<ConfigRule>();
        // For FINAL the applied rule drops the value, while the field keeps the typed text.
        QTest::newRow("FINAL drops the typed value")
            << plain << policies << u"FINAL"_s << u"kept.com"_s << u"no-resolve"_s
            << std::optional<ConfigRule>({u"FINAL"_s, {}, u"DIRECT"_s, u"no-resolve"_s});
        // FINAL is recognized in any case, and the type is kept as written.
        QTest::newRow("lower-case final")
            << ConfigRule{u"final"_s, u"x.com"_s, u"Auto"_s, {}} << policies << QString() << u"x.com"_s << QString()
            << std::optional<ConfigRule>({u"final"_s, {}, u"Auto"_s, {}});
        // A value of blanks only trims to empty and is refused.
        QTest::newRow("empty value") << plain << policies << QString() << u"  "_s << QString()
                                     << std::optional<ConfigRule>();
        // Both value and options are trimmed at each end before apply.
        QTest::newRow("ends trimmed")
            << plain << policies << QString() << u"  a.com \t"_s << u" no-resolve\n"_s
            << std::optional<ConfigRule>({u"DOMAIN"_s, u"a.com"_s, u"DIRECT"_s, u"no-resolve"_s});
        QTest::newRow("line break inside") << plain << policies << QString() << u"a.com\nb.com"_s << QString()
                                           << std::optional<ConfigRule>();
        QTest::newRow("lower-case type kept")
            << ConfigRule{u"domain-suffix"_s, u"a.com"_s, u"DIRECT"_s, {}} << policies << QString() << u"a.com"_s
            << QString() << std::optional<ConfigRule>({u"domain-suffix"_s, u"a.com"_s, u"DIRECT"_s, {}});
        // A policy the list lacks is kept and appended to the picker, per the check below.
        QTest::newRow("unknown policy kept")
            << ConfigRule{u"DOMAIN"_s, u"a.com"_s, u"Gone"_s, {}} << policies << QString() << u"a.com"_s
            << QString() << std::optional<ConfigRule>({u"DOMAIN"_s, u"a.com"_s, u"Gone"_s, {}});
        // With nothing offered, the picker holds only the rule's own policy.
        QTest::newRow("no policies offered")
            << ConfigRule{u"DOMAIN"_s, u"a.com"_s, u"Auto"_s, {}} << QStringList() << QString() << u"a.com"_s
            << QString() << std::optional<ConfigRule>({u"DOMAIN"_s, u"a.com"_s, u"Auto"_s, {}});
    }
    void ruleSheet()
    {
        QFETCH(ConfigRule, start);
        QFETCH(QStringList, offered);
        QFETCH(QString, type);
        QFETCH(QString, value);
        QFETCH(QString, options);
        QFETCH(std::optional<ConfigRule>, applied);

        QList<ConfigRule> calls;
        // Returning nullopt accepts the rule, so an accepted sheet closes after exactly one call.
        RuleConfigSheet sheet(clipboard, start, false, offered, [&calls](const ConfigRule &rule) {
            calls << rule;
            return std::optional<QString>();
        });
        sheet.show();
        // An entry the lists lack is offered last, and selected.
        QCOMPARE(sheet.typePicker()->currentData().toString(), start.type);
        // The type list has 22 entries; a start type outside ConfigRule::types() adds a 23rd.
        QCOMPARE(sheet.typePicker()->count(), ConfigRule::types().contains(start.type) ? 22 : 23);
        QCOMPARE(itemData(sheet.policyPicker()),
                 offered.contains(start.policy) ? offered : offered + QStringList{start.policy});
        QCOMPARE(sheet.policyPicker()->currentData().toString(), start.policy);

        // Types are looked up by item data, not label.
        if (!type.isEmpty())
            sheet.typePicker()->setCurrentIndex(sheet.typePicker()->findData(type));
        sheet.valueField()->setText(value);
        sheet.optionsField()->setText(options);
        // The value row is hidden exactly when the current type is FINAL.
        QCOMPARE(sheet.valueRowShown(), !RuleConfigSheet::isFinal(sheet.rule().type));
        QCOMPARE(sheet.rule().value, value); // kept while hidden
        // Return goes through the same attempt as the primary button.
        QTest::keyClick(&sheet, Qt::Key_Return);
        if (applied) {
            QCOMPARE(calls, QList<ConfigRule>{*applied});
            QVERIFY(!sheet.error());
            QCOMPARE(sheet.result(), int(QDialog::Accepted));
            QVERIFY(!sheet.isVisible());
        } else {
            QVERIFY(calls.isEmpty());
            QCOMPARE(sheet.error(), std::optional<QString>(invalid));
            QVERIFY(sheet.footer()->errorView());
            QVERIFY(sheet.isVisible());
        }
    }

    // Any edit clears the error; apply's message keeps the sheet open with the input; the nesting
    // hint follows the logical types.
    void ruleSheetErrorsAndHint()
    {
        // The apply function first refuses with the stale text; the reset below turns it into an
        // acceptance.
        std::optional<QString> answer = stale;
        int calls = 0;
        // true opens the sheet for adding: a default ConfigRule starts as DOMAIN-SUFFIX with
        // DIRECT.
        RuleConfigSheet sheet(clipboard, ConfigRule(), true, policies, [&](const ConfigRule &) {
            ++calls;
            return answer;
        });
        sheet.show();
        QCOMPARE(sheet.windowTitle(), u"添加规则"_s);
        QCOMPARE(sheet.rule(), ConfigRule({u"DOMAIN-SUFFIX"_s, {}, u"DIRECT"_s, {}}));
        QCOMPARE(sheet.optionsField()->placeholderText(), u"no-resolve"_s);
        QVERIFY(!sheet.hintShown());
        // An empty value fails the sheet's own check, so apply is not called; calls is still 0
        // until the click below.
        sheet.attempt();
        QCOMPARE(sheet.error(), std::optional<QString>(invalid));
        // Changing the policy counts as an edit: the error and its footer view go away.
        sheet.policyPicker()->setCurrentIndex(2);
        QVERIFY(!sheet.error());
        QVERIFY(!sheet.footer()->errorView());

        sheet.valueField()->setText(u"example.com"_s);
        // Apply's message is shown, and the sheet stays open with the typed value.
        sheet.footer()->primaryButton()->click();
        QCOMPARE(calls, 1);
        QCOMPARE(sheet.error(), std::optional<QString>(stale));
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.valueField()->text(), u"example.com"_s);
        answer.reset();
        sheet.footer()->primaryButton()->click();
        QCOMPARE(calls, 2);
        QVERIFY(!sheet.isVisible());

        // The hint appears for logical types in any case, as "or" shows. false gives the editing
        // title.
        for (const QString &type : {u"AND"_s, u"or"_s, u"NOT"_s}) {
            // These sheets never apply, so an empty apply function is passed.
            RuleConfigSheet logical(clipboard, {type, u"((DOMAIN,a.com))"_s, u"DIRECT"_s, {}}, false, policies, {});
            QVERIFY(logical.hintShown());
            QCOMPARE(logical.windowTitle(), u"编辑规则"_s);
        }
        QCOMPARE(EditorTexts::nestingHint, u"嵌套条件示例：((DOMAIN,example.com),(DST-PORT,443))"_s);
        RuleConfigSheet other(clipboard, {u"AND"_s, u"((DOMAIN,a.com))"_s, u"DIRECT"_s, {}}, false, policies, {});
        // Switching away from a logical type hides the hint.
        other.typePicker()->setCurrentIndex(other.typePicker()->findData(u"DOMAIN"_s));
        QVERIFY(!other.hintShown());
        // Escape cancels without applying.
        other.show();
        QTest::keyClick(&other, Qt::Key_Escape);
        QCOMPARE(other.result(), int(QDialog::Rejected));
    }

    // Only ticked fields make the patch; an empty ticked field is sent empty; no tick disables the
    // button and Return; values survive unticking.
    void batchRules()
    {
        QList<BatchPatch> calls;
        // The section name picks the rules variant, and 3 is the selected count shown in the
        // subtitle.
        ConfigBatchEditSheet sheet(clipboard, u"Rule"_s, 3, policies, [&calls](const BatchPatch &patch) {
            calls << patch;
            return std::optional<QString>();
        });
        sheet.show();
        QCOMPARE(sheet.windowTitle(), u"批量编辑规则"_s);
        QCOMPARE(ConfigBatchEditSheet::subtitle(3), u"已选 3 项；仅修改勾选的字段，其他内容保持原样"_s);
        // Rule batches have no type box; group batches have no policy box.
        QVERIFY(!sheet.typeBox());
        QCOMPARE(itemData(sheet.policyPicker()), policies);
        QCOMPARE(sheet.policyPicker()->currentData().toString(), u"DIRECT"_s);
        // The picker starts on DIRECT but stays disabled until its box is ticked.
        QVERIFY(!sheet.policyPicker()->isEnabled());
        // With no box ticked the button is disabled, and Return neither applies nor closes.
        QVERIFY(!sheet.footer()->primaryButton()->isEnabled());
        QTest::keyClick(&sheet, Qt::Key_Return);
        QVERIFY(calls.isEmpty());
        QVERIFY(sheet.isVisible());

        sheet.policyPicker()->setCurrentIndex(2); // unticked: ignored
        sheet.optionsBox()->setChecked(true);
        QVERIFY(sheet.optionsField()->isEnabled());
        QVERIFY(sheet.footer()->primaryButton()->isEnabled());
        // A ticked empty field is present in the patch as an empty string, unlike an unticked one.
        QCOMPARE(sheet.patch(), (BatchPatch{.options = QString()}));
        sheet.optionsField()->setText(u" no-resolve "_s);
        // Unticking removes options from the patch, but the typed text survives the re-tick below.
        sheet.optionsBox()->setChecked(false);
        QCOMPARE(sheet.patch(), BatchPatch());
        sheet.optionsBox()->setChecked(true);
        sheet.policyBox()->setChecked(true);
        // The policy takes the "Auto" chosen while unticked. Options are not trimmed here, unlike
        // in the rule sheet.
        QCOMPARE(sheet.patch(), (BatchPatch{.policy = u"Auto"_s, .options = u" no-resolve "_s})); // as typed
        QTest::keyClick(&sheet, Qt::Key_Return);
        // The patch is delivered once and the sheet closes.
        QCOMPARE(calls, QList<BatchPatch>{sheet.patch()});
        QVERIFY(!sheet.isVisible());
    }

    // Groups: the five kinds, the interval at "600"; a message stays through edits and a second
    // press retries with the same ticks and values.
    void batchGroups()
    {
        QList<BatchPatch> calls;
        // The apply function refuses with this message until answer is reset.
        std::optional<QString> answer = u"网络环境策略请单独编辑，设置默认出口和匹配条件"_s;
        ConfigBatchEditSheet sheet(clipboard, u"Proxy Group"_s, 2, policies, [&](const BatchPatch &patch) {
            calls << patch;
            return answer;
        });
        sheet.show();
        QCOMPARE(sheet.windowTitle(), u"批量编辑策略组"_s);
        QVERIFY(!sheet.policyBox());
        // The pickers list the five group kinds by value; item 4's label is localized.
        QCOMPARE(itemData(sheet.typePicker()),
                 (QStringList{u"select"_s, u"url-test"_s, u"fallback"_s, u"load-balance"_s, u"smart"_s}));
        QCOMPARE(sheet.typePicker()->itemText(4), u"智能策略"_s);
        // The interval field starts at "600", so ticking its box alone sends "600".
        QCOMPARE(sheet.intervalField()->text(), u"600"_s);
        QCOMPARE(sheet.urlField()->placeholderText(), u"留空使用默认地址"_s);
        sheet.intervalBox()->setChecked(true);
        QCOMPARE(sheet.patch(), (BatchPatch{.interval = u"600"_s}));
        sheet.urlBox()->setChecked(true);
        sheet.typeBox()->setChecked(true);
        sheet.typePicker()->setCurrentIndex(1);
        // The ticked but empty URL is sent as an empty string; the placeholder says a blank uses
        // the default address.
        const BatchPatch patch{.groupType = u"url-test"_s, .url = QString(), .interval = u"600"_s};
        QCOMPARE(sheet.patch(), patch);
        // Apply's refusal is shown in the footer exactly as returned.
        sheet.footer()->primaryButton()->click();
        QCOMPARE(sheet.error(), answer);
        QVERIFY(sheet.footer()->errorView());
        // Typing and clearing the URL leaves the message, unlike the rule sheet, where any edit
        // clears it.
        sheet.urlField()->setText(u"http://a.example/x"_s);
        sheet.urlField()->setText(QString());
        QVERIFY(sheet.footer()->errorView()); // editing keeps the message
        QVERIFY(sheet.isVisible());
        answer.reset();
        // The retry sends a patch equal to the first, so calls holds it twice.
        sheet.footer()->primaryButton()->click();
        QCOMPARE(calls, (QList<BatchPatch>{patch, patch}));
        QVERIFY(!sheet.isVisible());
    }
};

PALVEX_TEST_MAIN(TestEditorSheets)
#include "tst_editorsheets.moc"
