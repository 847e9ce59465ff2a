// Pictures of the configuration editors over a draft of their own: the rule table with two rows
// selected and moved column shares, the policy-group table with its summaries, both tables empty,
// the rule sheet with its nesting hint and a refusal, and the two batch sheets.
#include "ShowcaseViews.h"

#include "ui/pages/editors/ConfigBatchEditSheet.h"
#include "ui/pages/editors/EditorTable.h"
#include "ui/pages/editors/EditorTableView.h"
#include "ui/pages/editors/RuleConfigSheet.h"

#include "config/ConfigDraft.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/Surfaces.h"

#include "Platform/Defaults.h"

#include "IdleUiParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The text the shared draft parses. The rule table and group table read their rows from it, and
// the sheets read their policy list from it. rules() selects the second and third rule rows, so
// the draft must yield at least three rules.
const QString pictureDraft = uR"([General]
loglevel = notify

[Proxy]
HK 01 = ss, hk.example.com, 8388, encrypt-method=aes-256-gcm, password=x
JP 01 = trojan, jp.example.com, 443, password=x

[Proxy Group]
手动切换 = select, HK 01, JP 01, @Airport/group/Auto, @Airport/SG%2001, DIRECT
自动选择 = url-test, HK 01, JP 01, url=http://www.gstatic.com/generate_204, interval=600
家庭网络 = subnet, default=手动切换, SSID:Home=DIRECT, TYPE:wired=DIRECT, ROUTER:192.168.1.1=DIRECT
订阅节点 = select, use=Airport|Backup, node-filter="香港|HK"
旧订阅 = select, policy-path=https://sub.example.com/list?token=abc, policy-regex-filter=JP
链路 = relay, HK 01, JP 01

[Rule]
DOMAIN-SUFFIX,apple.com,DIRECT
DOMAIN-KEYWORD,google,手动切换
AND,((DOMAIN,example.com),(DST-PORT,443)),自动选择
IP-CIDR,192.168.0.0/16,DIRECT,no-resolve
GEOIP,CN,DIRECT
RULE-SET,https://rules.example.com/lists/streaming-services-for-the-whole-family.list,手动切换
FINAL,手动切换
)"_s;

// State shared by every picture in this file: one draft, one clipboard, and one Defaults store
// holding the tables' column shares.
struct EditorPictures {
    // The store lives under the home directory with its own name. Every EditorTable built with it
    // reads the shares saved in the constructor below.
    Defaults defaults{QDir::homePath() + u"/editor-pictures"_s, u"pictures"_s};
    ConfigDraft draft;
    IdleClipboard clipboard;
    EditorPictures()
    {
        // Set first, so the draft's document is filled before any picture asks for rows or
        // policies.
        draft.setText(pictureDraft);
        // The rule table's value column widened by a drag.
        defaults.setData(ColumnSizing::sharesKey, ColumnSizing::saving({0.22, 0.42, 0.2, 0.16}, ColumnSizing::ruleTable, {}));
    }
};

// A function-local static, built by the first picture that asks for it and kept for the rest of
// the run. The draft and the saved column shares therefore hold for all pictures.
EditorPictures &pictures()
{
    static EditorPictures instance;
    return instance;
}

// The table on the configuration page's card.
EditorTable *tableCard(QWidget *page, QBoxLayout *row, EditorTable::Kind kind)
{
    // The card gets a radius of 16 and holds one column with the table.
    auto *card = new CardSurface(page);
    card->setRadius(16);
    auto *column = new QVBoxLayout(card);
    // Each side is inset by Surfaces::shadowMargin plus 20, so the table keeps 20 points of
    // padding beyond the card's shadow margin.
    const int m = Surfaces::shadowMargin + 20;
    column->setContentsMargins(m, m, m, m);
    auto *table = new EditorTable(pictures().defaults, kind, card);
    column->addWidget(table);
    // Stretch 1, so in empty() the two cards split the row's width evenly.
    row->addWidget(card, 1);
    return table;
}

QHBoxLayout *pageRow(QWidget *page)
{
    // A widget takes only one layout, so each picture calls this once on its page and then adds
    // its card or sheet to the row.
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    return row;
}

void rules(QWidget *page)
{
    EditorTable *table = tableCard(page, pageRow(page), EditorTable::Kind::rules);
    // Rows come from the draft's document. Indexing rows[1] and rows[2] needs at least three of
    // them.
    table->setRows(EditorRows::rules(pictures().draft.document()));
    const QList<EditorRow> &rows = table->rows();
    // Two rows are selected, and the first id passed becomes the current row.
    table->setSelection({rows[1].id, rows[2].id}, rows[1].id);
}

void groups(QWidget *page)
{
    EditorTable *table = tableCard(page, pageRow(page), EditorTable::Kind::groups);
    table->setRows(EditorRows::groups(pictures().draft.document()));
    // The first group row is both the only selected row and the current one, so the draft must
    // yield at least one group.
    table->setSelection({table->rows().first().id}, table->rows().first().id);
}

void empty(QWidget *page)
{
    QHBoxLayout *row = pageRow(page);
    // Neither table gets rows, so both draw their empty state side by side.
    tableCard(page, row, EditorTable::Kind::rules);
    tableCard(page, row, EditorTable::Kind::groups);
}

// A sheet drawn inside the page, as it shows over its window.
template <typename Sheet>
Sheet *embed(Sheet *sheet, QWidget *page, QHBoxLayout *row)
{
    // Reparenting with Qt::Widget makes the sheet a child of the page instead of its own window.
    // Filling its background keeps the page from showing through.
    sheet->setParent(page, Qt::Widget);
    sheet->setAutoFillBackground(true);
    // Stretch 0 and top alignment, so the sheet keeps its own height instead of being stretched to
    // the page.
    row->addWidget(sheet, 0, Qt::AlignTop);
    return sheet;
}

QStringList policies()
{
    // The policy names offered by the sheets' pickers, taken from the draft's document.
    return pictures().draft.document().policies();
}

void ruleSheet(QWidget *page)
{
    QHBoxLayout *row = pageRow(page);
    // A new, empty ConfigRule. The final check returns no message, so the only refusal comes from
    // the sheet's own checks.
    auto *sheet = embed(new RuleConfigSheet(pictures().clipboard, ConfigRule(), true, policies(),
                                            [](const ConfigRule &) { return std::optional<QString>(); }),
                        page, row);
    // Selected by item data, not by position.
    sheet->typePicker()->setCurrentIndex(sheet->typePicker()->findData(u"AND"_s));
    sheet->valueField()->setText(u"(DOMAIN,example.com),(DST-PORT,443)"_s);
    sheet->footer()->primaryButton()->click(); // two conditions without their outer parentheses
}

// A batch sheet for the Rule section with 3 passed as its count. Its check accepts every patch,
// and nothing is submitted, so it shows its filled-in state.
void batchRules(QWidget *page)
{
    auto *sheet = embed(new ConfigBatchEditSheet(pictures().clipboard, u"Rule"_s, 3, policies(),
                                                 [](const BatchPatch &) { return std::optional<QString>(); }),
                        page, pageRow(page));
    // Checking the box turns on the policy field, so the picker's choice below is part of the
    // patch.
    sheet->policyBox()->setChecked(true);
    sheet->policyPicker()->setCurrentIndex(sheet->policyPicker()->findData(u"自动选择"_s));
    sheet->optionsField()->setText(u"no-resolve"_s);
}

void batchGroups(QWidget *page)
{
    // This check returns a message for every patch, so the click below is refused and the footer
    // shows the message.
    auto *sheet = embed(new ConfigBatchEditSheet(pictures().clipboard, u"Proxy Group"_s, 2, policies(),
                                                 [](const BatchPatch &) {
                                                     return std::optional<QString>(
                                                         u"请填写有效字段；字段不能包含换行，测试间隔必须为非负整数"_s);
                                                 }),
                        page, pageRow(page));
    sheet->typeBox()->setChecked(true);
    // Chosen by position, the picker's second entry, unlike the policy picker above, which is
    // chosen by data.
    sheet->typePicker()->setCurrentIndex(1);
    sheet->intervalBox()->setChecked(true);
    sheet->intervalField()->setText(u"10m"_s);
    sheet->footer()->primaryButton()->click();
}

} // namespace

// Name, page size and builder for each picture. The empty picture is wider than the rest because
// it holds two cards in one row.
std::vector<ShowcaseView> editorTableViews()
{
    return {
        {u"editor-table-rules"_s, {900, 420}, rules},
        {u"editor-table-groups"_s, {900, 460}, groups},
        {u"editor-table-empty"_s, {1100, 360}, empty},
        {u"sheet-rule"_s, {616, 460}, ruleSheet},
        {u"sheet-batch-rules"_s, {612, 412}, batchRules},
        {u"sheet-batch-groups"_s, {612, 600}, batchGroups},
    };
}
