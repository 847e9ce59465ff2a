// The network conditions as the user meets them: the default picker, rows made and dropped with
// the conditions, a typed pattern written at once and never rewritten under the cursor, the kind
// and exit pickers, the remove button, a drag's drop, and the model under the model tester.
#include "ui/pages/policies/GroupConfigSheet.h"
#include "ui/pages/policies/GroupEditorConditions.h"
#include "ui/pages/policies/GroupEditorTexts.h"

#include "ui/kit/Buttons.h"

#include "config/StrategyValidationMessages.h"

#include "IdleUiParts.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using Field = GroupEditorState::MappingField;

namespace {

GroupEditorState::Inputs inputs(const QString &line)
{
    return {ConfigGroup::fromLine(line).value(), false, {u"DIRECT"_s, u"N"_s, u"P"_s}, {}, {}};
}

QStringList itemData(const QComboBox *picker)
{
    QStringList list;
    for (int i = 0; i < picker->count(); ++i)
        list << picker->itemData(i).toString();
    return list;
}

QStringList itemTexts(const QComboBox *picker)
{
    QStringList list;
    for (int i = 0; i < picker->count(); ++i)
        list << picker->itemText(i);
    return list;
}

void choose(QComboBox *picker, const QString &data)
{
    const int index = picker->findData(data);
    QVERIFY2(index >= 0, qPrintable(data));
    picker->setCurrentIndex(index);
    Q_EMIT picker->activated(index);
}

} // namespace

class TestGroupEditorConditions : public QObject {
    Q_OBJECT

    IdleClipboard clipboard;

    std::unique_ptr<GroupConfigSheet> makeSheet(const QString &line)
    {
        auto sheet = std::make_unique<GroupConfigSheet>(clipboard, inputs(line), GroupConfigSheet::LoadCatalog{},
                                                        GroupConfigSheet::Host{});
        sheet->resize(820, 680);
        return sheet;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void defaultPicker()
    {
        const auto sheet = makeSheet(u"N = subnet"_s);
        GroupEditorConditions *editor = sheet->networkArea();
        QVERIFY(sheet->networkAreaShown());
        QCOMPARE(itemData(editor->defaultPicker()), (QStringList{QString(), u"DIRECT"_s, u"P"_s}));
        QCOMPARE(editor->defaultPicker()->itemText(0), GroupEditorTexts::chooseExit);
        choose(editor->defaultPicker(), u"DIRECT"_s);
        QCOMPARE(sheet->state().group().parameters, QStringList{u"default=DIRECT"_s});
        QCOMPARE(itemData(editor->defaultPicker()), (QStringList{u"DIRECT"_s, u"P"_s}));
        QCOMPARE(editor->defaultPicker()->currentData().toString(), u"DIRECT"_s);
    }

    void rowsFollowTheConditions()
    {
        const auto sheet = makeSheet(u"N = subnet, default=P, Home=DIRECT"_s);
        sheet->show();
        GroupEditorConditions *editor = sheet->networkArea();
        QAbstractItemModelTester tester(editor->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(editor->model()->rowCount(), 1);
        ConditionRow *row = editor->row(0);
        QVERIFY(row);
        QCOMPARE(row->kindPicker()->currentData().toString(), u"SSID"_s);
        QCOMPARE(row->patternField()->text(), u"Home"_s);
        QCOMPARE(row->policyPicker()->currentData().toString(), u"DIRECT"_s);

        editor->addButton()->click();
        QCOMPARE(editor->model()->rowCount(), 2);
        QVERIFY(editor->row(1));
        QCOMPARE(editor->row(1)->policyPicker()->currentData().toString(), u"P"_s); // the default
        QCOMPARE(sheet->state().group().parameters,
                 (QStringList{u"default=P"_s, u"Home=DIRECT"_s, u"SSID:=P"_s}));

        // Typing writes at once in canonical form; the field keeps the blank being typed.
        QLineEdit *pattern = editor->row(1)->patternField();
        pattern->setFocus();
        QTest::keyClicks(pattern, u"Office "_s);
        QCOMPARE(sheet->state().mapping(1, Field::pattern), u"Office"_s);
        QCOMPARE(pattern->text(), u"Office "_s);
        QTest::keyClicks(pattern, u"5G"_s);
        QCOMPARE(pattern->text(), u"Office 5G"_s);
        // What the line cannot hold is never written: the group keeps the last good text, the
        // footer says why, and a submit is refused until the field is good again.
        QTest::keyClicks(pattern, u"=x"_s);
        QCOMPARE(pattern->text(), u"Office 5G=x"_s);
        QCOMPARE(sheet->state().mapping(1, Field::pattern), u"Office 5G"_s);
        QCOMPARE(sheet->state().error(), std::optional(StrategyValidationMessages::invalidMapping()));
        QCOMPARE(sheet->state().check(sheet->state().candidate()), sheet->state().error());
        QTest::keyClick(pattern, Qt::Key_Backspace);
        QCOMPARE(sheet->state().error(), std::optional(StrategyValidationMessages::invalidMapping()));
        QTest::keyClick(pattern, Qt::Key_Backspace);
        QCOMPARE(sheet->state().error(), std::nullopt);
        QCOMPARE(sheet->state().group().parameters,
                 (QStringList{u"default=P"_s, u"Home=DIRECT"_s, u"SSID:Office 5G=P"_s}));

        // The legacy row keeps its short form until another kind is chosen.
        choose(editor->row(0)->policyPicker(), u"P"_s);
        QCOMPARE(sheet->state().group().parameters.at(1), u"Home=P"_s);
        choose(editor->row(0)->kindPicker(), u"BSSID"_s);
        QCOMPARE(sheet->state().group().parameters.at(1), u"BSSID:Home=P"_s);

        // A drop moves through the state; the rows show their new positions.
        QMimeData *data = editor->model()->mimeData({editor->model()->index(1)});
        QVERIFY(editor->model()->dropMimeData(data, Qt::MoveAction, 0, 0, {}));
        delete data;
        QCOMPARE(sheet->state().group().parameters,
                 (QStringList{u"default=P"_s, u"SSID:Office 5G=P"_s, u"BSSID:Home=P"_s}));
        QCOMPARE(editor->row(1)->patternField()->text(), u"Home"_s);
        QVERIFY(editor->model()->moveRows({}, 1, 1, {}, 0));
        QCOMPARE(sheet->state().mapping(0, Field::kind), u"BSSID"_s);

        editor->row(0)->removeButton()->click();
        QTRY_COMPARE(editor->model()->rowCount(), 1);
        QCOMPARE(sheet->state().group().parameters, (QStringList{u"default=P"_s, u"SSID:Office 5G=P"_s}));
        QCOMPARE(editor->row(0)->patternField()->text(), u"Office 5G"_s);
        editor->row(0)->removeButton()->click();
        QTRY_COMPARE(editor->model()->rowCount(), 0);
        QCOMPARE(sheet->state().group().parameters, QStringList{u"default=P"_s});
    }

    // Catalogue nodes are offered under their labels and written as references; what the group
    // already uses is offered even when nobody else knows it; the group's own name never is.
    void offeredExits()
    {
        const auto sheet = makeSheet(u"N = subnet, default=Gone, TYPE:WIFI=N"_s);
        SubscriptionCatalog catalog;
        SubscriptionNode node;
        node.id = u"@机场/香港%2001"_s;
        node.name = u"香港 01"_s;
        node.source = u"机场"_s;
        catalog.nodes << node;
        sheet->state().catalogLoaded(catalog);
        ConditionRow *row = sheet->networkArea()->row(0);
        QCOMPARE(itemData(row->policyPicker()), (QStringList{u"DIRECT"_s, u"P"_s, u"@机场/香港%2001"_s, u"Gone"_s}));
        QCOMPARE(itemTexts(row->policyPicker()).at(2), u"机场 / 香港 01"_s);
        QCOMPARE(row->policyPicker()->currentIndex(), -1); // its own name: shown as nothing
        choose(row->policyPicker(), u"@机场/香港%2001"_s);
        QCOMPARE(sheet->state().group().parameters.at(1), u"TYPE:WIFI=@机场/香港%2001"_s);
    }
};

PALVEX_TEST_MAIN(TestGroupEditorConditions)
#include "tst_groupeditorconditions.moc"
