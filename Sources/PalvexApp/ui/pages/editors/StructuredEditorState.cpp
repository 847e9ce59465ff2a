/*
 * Edits one section of the draft as a table without any widget. Each change copies the parsed
 * document, edits the copy and serialises it back through write. write raises m_writing so
 * draftTextChanged can tell this object's own writes from outside ones. Sheet applies first
 * compare the draft text with their request's snapshot and refuse with draftChanged on any
 * difference. setState is the one place the selection and the delete error change, and it emits
 * changed only when one of them really differs.
 */
#include "StructuredEditorState.h"

#include "config/ConfigDraft.h"
#include "config/ConfigText.h"
#include "config/NodeRecord.h"
#include "config/PolicyOrganization.h"

#include "api/APIError.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A line's name: its first non-empty piece split once at "=", trimmed; the whole line without one.
QString entryName(const QString &line)
{
    const QStringList pieces = NodeRecord::splitOnce(line);
    return pieces.isEmpty() ? line : pieces.first();
}

} // namespace

StructuredEditorState::StructuredEditorState(ConfigDraft &draft, QString section, QObject *parent)
    : QObject(parent), m_draft(draft), m_section(std::move(section))
{
    // Every text change reaches here, this object's own writes included; m_writing tells them
    // apart.
    connect(&m_draft, &ConfigDraft::textChanged, this, &StructuredEditorState::draftTextChanged);
}

void StructuredEditorState::setSection(const QString &section)
{
    if (section == m_section)
        return;
    m_section = section;
    reset();
}

void StructuredEditorState::reset()
{
    setState({}, std::nullopt);
}

QList<EditorRow> StructuredEditorState::rows() const
{
    return editsRules() ? EditorRows::rules(m_draft.document()) : EditorRows::groups(m_draft.document());
}

QList<int> StructuredEditorState::ids() const
{
    QList<int> ids;
    if (editsRules()) {
        for (const StructuredConfig::RuleEntry &entry : m_draft.document().rules())
            ids.append(entry.id);
    } else {
        // Group ids come from strategyGroups(), so range selection and canMove work over that
        // list.
        for (const StructuredConfig::GroupEntry &entry : m_draft.document().strategyGroups())
            ids.append(entry.id);
    }
    return ids;
}

bool StructuredEditorState::hasUnparsedLines() const
{
    const StructuredConfig &document = m_draft.document();
    const qsizetype parsed = editsRules() ? document.rules().size() : document.groups().size();
    // E.g. 12 line indices in the section against 10 parsed rules gives true.
    return document.indices(editsRules() ? ruleSection : groupSection).size() > parsed;
}

StructuredEditorState::Selection StructuredEditorState::selectRow(const Selection &current, const QList<int> &ids,
                                                                  int id, Qt::KeyboardModifiers modifiers)
{
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    // Shift with an anchor selects the inclusive range in row order; with Ctrl as well, the range
    // is added to the current rows; the anchor stays. E.g. ids [3,5,8,9], anchor 5, shift-click 9
    // gives {5,8,9}. If either id is not a current row, the click falls through to the cases
    // below.
    if (shift && current.anchor) {
        const qsizetype from = ids.indexOf(*current.anchor);
        const qsizetype to = ids.indexOf(id);
        if (from >= 0 && to >= 0) {
            Selection next{command ? current.rows : QSet<int>{}, current.anchor};
            for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
                next.rows.insert(ids[i]);
            return next;
        }
    }
    // Ctrl toggles the row and moves the anchor to it even when the row is removed.
    if (command) {
        Selection next{current.rows, id};
        if (!next.rows.remove(id))
            next.rows.insert(id);
        return next;
    }
    return {{id}, id};
}

void StructuredEditorState::selectRow(int id, Qt::KeyboardModifiers modifiers)
{
    // A click drops the delete error, whereas setSelection and clearSelection keep it.
    setState(selectRow(m_selection, ids(), id, modifiers), std::nullopt);
}

void StructuredEditorState::setSelection(const Selection &selection)
{
    setState(selection, m_batchError);
}

void StructuredEditorState::clearSelection()
{
    setState({}, m_batchError);
}

bool StructuredEditorState::canMove(int offset) const
{
    const QList<int> rows = ids();
    if (m_selection.rows.isEmpty() || rows.isEmpty())
        return false;
    // E.g. ids [2,4,7]: selection {4} can move both ways; {2,7} can move neither.
    return !m_selection.rows.contains(offset < 0 ? rows.first() : rows.last());
}

StructuredEditorState::RuleEdit StructuredEditorState::ruleEdit(std::optional<int> line) const
{
    // An unknown line leaves a default ConfigRule.
    ConfigRule rule;
    if (line) {
        for (const StructuredConfig::RuleEntry &entry : m_draft.document().rules())
            if (entry.id == *line)
                rule = entry.value;
    }
    return {QUuid::createUuid(), line, rule, m_draft.text()};
}

StructuredEditorState::GroupEdit StructuredEditorState::groupEdit(std::optional<int> line) const
{
    ConfigGroup group;
    // New groups start as "select"; an unknown line also leaves this default.
    group.type = u"select"_s;
    if (line) {
        for (const StructuredConfig::GroupEntry &entry : m_draft.document().groups())
            if (entry.id == *line)
                group = entry.value;
    }
    return {QUuid::createUuid(), line, group, m_draft.text()};
}

StructuredEditorState::BatchEdit StructuredEditorState::batchEdit() const
{
    return {QUuid::createUuid(), m_selection.rows, m_section, m_draft.text()};
}

std::optional<QString> StructuredEditorState::applyRule(const RuleEdit &edit, const ConfigRule &rule)
{
    // An exact text comparison: any change since the sheet opened refuses, even one from the text
    // editor.
    if (m_draft.text() != edit.snapshot)
        return draftChanged;
    StructuredConfig document = m_draft.document();
    try {
        // setRule throws APIError on refusal; only the copy was touched, so the draft stays as it
        // was.
        document.setRule(rule, edit.line);
    } catch (const APIError &error) {
        return error.message;
    }
    write(document);
    // The write's draftTextChanged first keeps the surviving rows; this then clears the selection
    // and error.
    setState({}, std::nullopt);
    return std::nullopt;
}

std::optional<QString> StructuredEditorState::applyGroup(const GroupEdit &edit, const ConfigGroup &group)
{
    if (m_draft.text() != edit.snapshot)
        return draftChanged;
    StructuredConfig document = m_draft.document();
    const QList<StructuredConfig::GroupEntry> groups = document.groups();
    std::optional<QString> previousName;
    // After this loop groupName can only be true through the edited group's own name, since any
    // other match has returned nameTaken; keeping the name therefore skips the policies check
    // below.
    bool groupName = false; // the name is some group's, the edited one's included
    for (const StructuredConfig::GroupEntry &entry : groups) {
        groupName = groupName || entry.value.name == group.name;
        if (edit.line && entry.id == *edit.line) {
            previousName = entry.value.name;
            continue;
        }
        if (entry.value.name == group.name)
            return nameTaken;
    }
    // DIRECT, REJECT or a [Proxy] node.
    if (!groupName && document.policies().contains(group.name))
        return nameTaken;
    // Names used by [Subscription] lines in the raw draft text are also taken.
    for (const QString &line : ConfigText::lines(u"Subscription", m_draft.text()))
        if (entryName(line) == group.name)
            return nameTaken;
    try {
        // A renamed group takes its references along, as the policies page's save does, so the
        // draft never names a group that is gone.
        if (previousName && *previousName != group.name && !previousName->isEmpty())
            PolicyChanges::renameReferences(*previousName, group.name, document, edit.line);
        document.setGroup(group, edit.line);
    } catch (const APIError &error) {
        return error.message;
    }
    write(document);
    setState({}, std::nullopt);
    return std::nullopt;
}

std::optional<QString> StructuredEditorState::applyBatch(const BatchEdit &edit, const BatchPatch &patch)
{
    if (m_draft.text() != edit.snapshot)
        return draftChanged;
    StructuredConfig document = m_draft.document();
    try {
        // Either error type becomes the returned message, and nothing is written.
        BatchEdits::apply(document, patch, edit.ids, edit.section);
    } catch (const BatchError &error) {
        return error.description();
    } catch (const APIError &error) {
        return error.message;
    }
    write(document);
    // Lines were replaced in place: the same rows stay selected.
    setState({edit.ids, m_selection.anchor}, m_batchError);
    return std::nullopt;
}

void StructuredEditorState::deleteSelected()
{
    StructuredConfig document = m_draft.document();
    try {
        // A refused delete keeps the selection and records the message, which the editor shows as
        // its ErrorText.
        BatchEdits::remove(document, m_selection.rows, m_section);
    } catch (const BatchError &error) {
        setState(m_selection, error.description());
        return;
    }
    write(document);
    setState({}, std::nullopt);
}

void StructuredEditorState::move(int offset)
{
    StructuredConfig document = m_draft.document();
    // move returns the moved rows' new ids; the anchor becomes the smallest, e.g. {4,6} gives 4,
    // and none when nothing moved.
    const QSet<int> moved = BatchEdits::move(document, m_selection.rows, offset, m_section);
    write(document);
    std::optional<int> anchor;
    if (!moved.isEmpty())
        anchor = *std::min_element(moved.cbegin(), moved.cend());
    setState({moved, anchor}, std::nullopt);
}

void StructuredEditorState::write(const StructuredConfig &document)
{
    // The flag is up only while setText runs, so a textChanged delivered during that call counts
    // as this table's own edit.
    m_writing = true;
    m_draft.setText(document.serialise());
    m_writing = false;
}

void StructuredEditorState::draftTextChanged()
{
    if (!m_writing) {
        // Another editor or a reload: the line indices may now name other entries.
        setState({}, m_batchError);
        return;
    }
    // The table's own edit: keep the rows that still are rows (the caller sets what follows).
    const QList<int> rows = ids();
    Selection kept{{}, m_selection.anchor};
    for (int id : std::as_const(m_selection.rows))
        if (rows.contains(id))
            kept.rows.insert(id);
    setState(kept, m_batchError);
}

void StructuredEditorState::setState(Selection selection, std::optional<QString> batchError)
{
    // Equal state emits nothing, so listeners refresh only on real changes.
    if (selection == m_selection && batchError == m_batchError)
        return;
    m_selection = std::move(selection);
    m_batchError = std::move(batchError);
    Q_EMIT changed();
}
