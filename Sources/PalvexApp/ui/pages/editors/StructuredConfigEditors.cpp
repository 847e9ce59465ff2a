/*
 * Builds the table editor's card and connects its toolbar, table and sheets to a
 * StructuredEditorState, which owns the selection and makes every write to the draft. Data moves
 * in one loop: a click or a sheet's apply calls the state, the state writes the draft, and the
 * draft's documentChanged and the state's changed signals bring the widget back through
 * refreshRows and refreshState. Sheets are opened with QDialog::open and deleted on close. Their
 * apply closures reach the state through a QPointer and answer draftChanged once it is gone. The
 * table itself is replaced whole whenever setSection picks another kind or section.
 */
#include "StructuredConfigEditors.h"

#include "ConfigBatchEditSheet.h"
#include "EditorTable.h"
#include "EditorTexts.h"
#include "EditorToolbar.h"
#include "RuleConfigSheet.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"
#include "ui/pages/policies/GroupConfigSheet.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// An empty title gives a symbol-only button and skips translation; the up and down buttons use
// this and take their names from the tooltip and accessible name instead.
CapsuleButton *toolButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new CapsuleButton(title.isEmpty() ? QString() : Localization::translateKey(title),
                                     CapsuleButton::Kind::secondary, parent);
    button->setSymbol(symbol);
    return button;
}

} // namespace

// m_state is parented to this widget, so it is deleted with the editor; the sheets' closures hold
// it only through QPointer for that reason.
StructuredConfigEditors::StructuredConfigEditors(UiContext &context, ConfigDraft &draft, const QString &section,
                                                 QWidget *parent)
    : QWidget(parent), m_context(context), m_draft(draft), m_state(new StructuredEditorState(draft, section, this))
{
    setObjectName(QStringLiteral("structuredEditor"));
    // The page's editor row gives the card its margins, as it does the text editor's.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new CardSurface(this);
    card->setRadius(16);
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    const int padding = Surfaces::shadowMargin + 20;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(16);

    // The toolbar's parts.
    auto *titleGroup = new QWidget;
    auto *titleRow = new QHBoxLayout(titleGroup);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(12);
    m_title = new TokenLabel(QString(), DS::FontToken::heading, DS::ColorToken::ink, titleGroup);
    m_count = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink3, titleGroup);
    titleRow->addWidget(m_title, 0, Qt::AlignBaseline);
    titleRow->addWidget(m_count, 0, Qt::AlignBaseline);

    m_summary = new QWidget;
    auto *summaryRow = new QHBoxLayout(m_summary);
    summaryRow->setContentsMargins(0, 0, 0, 0);
    summaryRow->setSpacing(8);
    m_summaryText = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, m_summary);
    m_clear = new TextLink(Localization::translate(EditorTexts::clearSelection), DS::FontToken::small, m_summary);
    summaryRow->addWidget(m_summaryText);
    summaryRow->addWidget(m_clear);

    auto *actions = new QWidget;
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    m_add = toolButton(EditorTexts::add, QStringLiteral("plus"), actions);
    m_add->setObjectName(QStringLiteral("editorAdd"));
    m_edit = toolButton(EditorTexts::edit, QStringLiteral("pencil"), actions);
    m_edit->setObjectName(QStringLiteral("editorEdit"));
    m_delete = toolButton(EditorTexts::remove, QStringLiteral("minus"), actions);
    m_delete->setObjectName(QStringLiteral("editorDelete"));
    m_up = toolButton(QString(), QStringLiteral("arrow.up"), actions);
    m_up->setObjectName(QStringLiteral("editorUp"));
    m_up->setToolTip(Localization::translateKey(EditorTexts::moveUp));
    m_up->setAccessibleName(Localization::translateKey(EditorTexts::moveUp));
    m_down = toolButton(QString(), QStringLiteral("arrow.down"), actions);
    m_down->setObjectName(QStringLiteral("editorDown"));
    m_down->setToolTip(Localization::translateKey(EditorTexts::moveDown));
    m_down->setAccessibleName(Localization::translateKey(EditorTexts::moveDown));
    // The insertion order is the on-screen order, left to right: add, edit, delete, up, down.
    for (QWidget *button : {m_add, m_edit, m_delete, m_up, m_down})
        actionRow->addWidget(button);

    // refreshState calls relayout after it shows or hides the summary and retitles the edit
    // button.
    m_toolbar = new EditorToolbar(titleGroup, m_summary, actions, card);
    column->addWidget(m_toolbar);

    column->addWidget(new TokenLabel(Localization::translate(EditorTexts::draftHint), DS::FontToken::small,
                                     DS::ColorToken::ink2, card));

    // Hidden or shown only by refreshRows, from StructuredEditorState::hasUnparsedLines.
    m_warning = new QWidget(card);
    m_warning->setObjectName(QStringLiteral("editorUnparsedLines"));
    auto *warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(6);
    auto *info = new SymbolView(QStringLiteral("info.circle"), m_warning);
    info->setTone(DS::ColorToken::warn);
    info->setGlyphSize(13);
    warningRow->addWidget(info, 0, Qt::AlignTop);
    auto *warningText = new TokenLabel(Localization::translate(EditorTexts::unparsedLines), DS::FontToken::small,
                                       DS::ColorToken::warn, m_warning);
    warningText->setWordWrap(true);
    warningRow->addWidget(warningText, 1);
    column->addWidget(m_warning);

    // m_errorSlot holds at most one ErrorText, created and deleted by refreshState; m_tableSlot
    // holds the table that setSection replaces, with stretch 1 so the table takes the remaining
    // height.
    m_errorSlot = new QVBoxLayout;
    m_errorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_errorSlot);
    m_tableSlot = new QVBoxLayout;
    m_tableSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_tableSlot, 1);

    connect(m_clear, &QAbstractButton::clicked, m_state, &StructuredEditorState::clearSelection);
    // No line means a new entry: ruleEdit or groupEdit return a default value and the sheet opens
    // as new.
    connect(m_add, &QAbstractButton::clicked, this, [this] { edit(std::nullopt); });
    connect(m_edit, &QAbstractButton::clicked, this, &StructuredConfigEditors::editSelection);
    connect(m_delete, &QAbstractButton::clicked, this, &StructuredConfigEditors::deleteSelected);
    connect(m_up, &QAbstractButton::clicked, this, [this] { move(-1); });
    connect(m_down, &QAbstractButton::clicked, this, [this] { move(+1); });
    // A state change only touches selection-dependent parts; a document change re-reads the rows
    // first and then calls refreshState too.
    connect(m_state, &StructuredEditorState::changed, this, &StructuredConfigEditors::refreshState);
    connect(&m_draft, &ConfigDraft::documentChanged, this, &StructuredConfigEditors::refreshRows);
    // The page shows one table per mode: leaving one clears what it had selected.
    connect(&m_draft, &ConfigDraft::editorModeChanged, m_state, &StructuredEditorState::reset);

    // m_table starts null, so this first call always builds the table; m_state->setSection returns
    // at once because the state was built with the same section.
    setSection(section);
    retitle();
    refreshRows();
}

RuleConfigSheet *StructuredConfigEditors::ruleSheet() const
{
    return m_ruleSheet;
}

ConfigBatchEditSheet *StructuredConfigEditors::batchSheet() const
{
    return m_batchSheet;
}

QDialog *StructuredConfigEditors::groupSheet() const
{
    return m_groupSheet;
}

void StructuredConfigEditors::setSection(const QString &section)
{
    const bool rules = section == StructuredEditorState::ruleSection;
    // Rebuild is skipped only when both the table kind and the state's section already match; e.g.
    // going from "Proxy Group" to another non-"Rule" name keeps the kind but still rebuilds and
    // resets the selection.
    if (m_table && (m_table->kind() == EditorTable::Kind::rules) == rules && m_state->section() == section)
        return;
    m_state->setSection(section);
    // Deleting the old table removes it from the layout and drops its connections; on the first
    // call it is null and nothing happens.
    delete m_table;
    m_table = new EditorTable(m_context.core.defaults(), rules ? EditorTable::Kind::rules : EditorTable::Kind::groups);
    m_table->setObjectName(QStringLiteral("editorTable"));
    m_tableSlot->addWidget(m_table);
    connect(m_table, &EditorTable::rowClicked, m_state,
            qOverload<int, Qt::KeyboardModifiers>(&StructuredEditorState::selectRow));
    connect(m_table, &EditorTable::selectionEdited, m_state,
            [this](const QSet<int> &rows, std::optional<int> anchor) { m_state->setSelection({rows, anchor}); });
    connect(m_table, &EditorTable::editRequested, this, &StructuredConfigEditors::edit);
    retitle();
    refreshRows();
}

void StructuredConfigEditors::retitle()
{
    m_title->setText(Localization::translate(m_state->editsRules() ? EditorTexts::rulesTitle : EditorTexts::groupsTitle));
}

void StructuredConfigEditors::refreshRows()
{
    if (!m_table)
        return;
    m_table->setRows(m_state->rows());
    // The count comes from the rows the table now holds.
    m_count->setText(QString::number(m_table->rows().size()));
    m_warning->setVisible(m_state->hasUnparsedLines());
    refreshState();
}

void StructuredConfigEditors::refreshState()
{
    if (!m_table)
        return;
    const StructuredEditorState::Selection &selection = m_state->selection();
    m_table->setSelection(selection.rows, selection.anchor);
    const qsizetype count = selection.rows.size();
    m_summary->setVisible(count > 0);
    m_summaryText->setText(
        Localization::translate(EditorTexts::selectedHead + QString::number(count) + EditorTexts::selectedTail));
    // Two or more selected rows turn "edit" into "batch edit", matching editSelection's choice of
    // sheet.
    m_edit->setText(Localization::translateKey(count >= 2 ? EditorTexts::batchEdit : EditorTexts::edit));
    m_edit->setEnabled(count > 0);
    m_delete->setEnabled(count > 0);
    // canMove is false with no selection, or when the selection already holds the first row (up)
    // or the last row (down).
    m_up->setEnabled(m_state->canMove(-1));
    m_down->setEnabled(m_state->canMove(+1));
    m_toolbar->relayout();

    // The ErrorText is rebuilt only when the message differs from the one shown, so repeated
    // refreshes keep the same widget; a message going to none just deletes it.
    if (m_state->batchError() != m_shownError) {
        m_shownError = m_state->batchError();
        delete m_error;
        m_error = nullptr;
        if (m_shownError) {
            // Created without a parent; adding it to m_errorSlot, which sits inside the card's
            // layout, reparents it to the card.
            m_error = new ErrorText(m_context.clipboard, *m_shownError);
            m_error->setObjectName(QStringLiteral("editorDeleteError"));
            m_errorSlot->addWidget(m_error);
        }
    }
}

// line is a draft line index, or none for a new entry; the request captures the draft text now,
// and applyRule later refuses with draftChanged if the text has moved on.
void StructuredConfigEditors::edit(std::optional<int> line)
{
    if (m_state->editsRules()) {
        const StructuredEditorState::RuleEdit request = m_state->ruleEdit(line);
        QPointer<StructuredEditorState> state(m_state);
        // The request is captured by value, so the sheet keeps its original line and snapshot
        // however long it stays open.
        m_ruleSheet = present(new RuleConfigSheet(m_context.clipboard, request.rule, !request.line,
            m_draft.document().policies(), [state, request](const ConfigRule &rule) -> std::optional<QString> {
                if (!state)
                    return StructuredEditorState::draftChanged;
                return state->applyRule(request, rule);
            }, this));
        return;
    }
    openGroupSheet(m_state->groupEdit(line));
}

void StructuredConfigEditors::editSelection()
{
    // One selected row opens the ordinary sheet for that line; two or more open the batch sheet
    // with the row count.
    const QSet<int> &rows = m_state->selection().rows;
    if (rows.isEmpty())
        return;
    if (rows.size() == 1) {
        edit(*rows.cbegin());
        return;
    }
    // The batch request freezes the selected ids and section at open time; applyBatch checks them
    // against the snapshot.
    const StructuredEditorState::BatchEdit request = m_state->batchEdit();
    QPointer<StructuredEditorState> state(m_state);
    m_batchSheet = present(new ConfigBatchEditSheet(m_context.clipboard, request.section, int(request.ids.size()),
        m_draft.document().policies(), [state, request](const BatchPatch &patch) -> std::optional<QString> {
            if (!state)
                return StructuredEditorState::draftChanged;
            return state->applyBatch(request, patch);
        }, this));
}

void StructuredConfigEditors::deleteSelected()
{
    m_state->deleteSelected();
}

void StructuredConfigEditors::move(int offset)
{
    m_state->move(offset);
}

void StructuredConfigEditors::openGroupSheet(const StructuredEditorState::GroupEdit &request)
{
    // The sheet's names come from the text it was opened on, as does the catalogue it loads: the
    // draft's own model while the draft still holds that text.
    // The active profile's catalogue is offered until the sheet's own comes.
    const QList<SubscriptionNode> &known = m_context.core.config().catalogNodes();
    // When the draft still holds the snapshot text, its parsed document is used directly;
    // otherwise the snapshot is parsed afresh so names match the text the request was made from.
    GroupEditorState::Inputs inputs = m_draft.text() == request.snapshot
        ? GroupEditorState::inputsFor(m_draft.document(), request.group, !request.line, known)
        : GroupEditorState::inputsFor(StructuredConfig(request.snapshot), request.group, !request.line, known);
    // Captured by reference, so the loader's call of subscriptionCatalog(text) asks for the
    // catalogue of the snapshot text, not of whatever the draft holds later.
    SubscriptionCommands &subscriptions = m_context.commands.subscriptions;
    const QString text = request.snapshot;
    QPointer<StructuredEditorState> state(m_state);
    GroupConfigSheet::Host host;
    // The same liveness check as the rule sheet's: a destroyed state answers draftChanged instead
    // of being called.
    host.apply = [state, request](const ConfigGroup &group) -> std::optional<QString> {
        if (!state)
            return StructuredEditorState::draftChanged;
        return state->applyGroup(request, group);
    };
    m_groupSheet = present(new GroupConfigSheet(m_context.clipboard, std::move(inputs),
        [&subscriptions, text]() { return subscriptions.subscriptionCatalog(text); }, std::move(host), this));
}

// With WA_DeleteOnClose the sheet deletes itself when closed, and the QPointer members then read
// null, so ruleSheet(), batchSheet() and groupSheet() report only open sheets; open() shows it
// window-modal and returns at once.
template <typename Sheet>
Sheet *StructuredConfigEditors::present(Sheet *sheet)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}
