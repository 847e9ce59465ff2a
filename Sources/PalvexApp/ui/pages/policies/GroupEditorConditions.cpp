/*
 * Edits a network-environment group's conditions in a list view whose items each carry a
 * ConditionRow widget. ConditionListModel keeps only the number of conditions: its rows are
 * positions, their data is read from the state on demand, and drags encode row numbers through
 * DraggedRows and end in the state's moveConditions. After each groupChanged the model grows or
 * shrinks at the end and marks all rows changed, placeRows gives every new position a ConditionRow
 * bound to that index, and the pane's refresh makes each row read its condition again. Controls
 * write to the state at once, and a pattern field being typed in keeps its own text.
 */
#include "GroupEditorConditions.h"

#include "DraggedRows.h"
#include "GroupEditorTexts.h"

#include "api/NodeReference.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using DS::FontToken;

namespace {

// The delegate paints the row number inside this strip, and each row widget is placed to its
// right.
constexpr int gutter = 28; // the position number; a drag starts here
constexpr int rowHeight = 42;
// mimeTypes offers only this type, so the list takes drops that carry it.
const QString conditionRowsType = u"application/x-palvex-condition-rows"_s;

QString tx(const QString &text)
{
    return Localization::translate(text);
}

QIcon symbolIcon(const QString &symbol, const QColor &color)
{
    // 36 pixels at device pixel ratio 2 make an 18-by-18 logical icon, the same box the glyph is
    // centred in.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(Symbols::font(16));
    p.setPen(color);
    p.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, Symbols::glyph(symbol));
    return QIcon(pixmap);
}

// Paints the position in the row's gutter and leaves the rest of the row to its controls.
class ConditionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        QFont font = DS::font(FontToken::caption);
        p->setFont(font);
        p->setPen(DS::color(ColorToken::ink3, option.widget));
        const QRect box(option.rect.left(), option.rect.top(), gutter, option.rect.height());
        // Numbers count from 1: row 0 paints "1".
        p->drawText(box, Qt::AlignCenter, tx(QString::number(index.row() + 1)));
        p->restore();
    }

    // Every row has the same height, which matches the view's uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, rowHeight}; }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The row widget fills the item to the right of the gutter with 4 pixels off the top and
        // bottom: a 42-tall row gives a 34-tall widget.
        editor->setGeometry(option.rect.adjusted(gutter, 4, 0, -4));
    }
};

} // namespace

// ---- Model

ConditionListModel::ConditionListModel(GroupEditorState &state, QObject *parent)
    : QAbstractListModel(parent), m_state(state), m_count(int(state.conditions().size()))
{
    connect(&state, &GroupEditorState::groupChanged, this, &ConditionListModel::sync);
}

int ConditionListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the root has rows.
    return parent.isValid() ? 0 : m_count;
}

QVariant ConditionListModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range indexes and indexes with a parent give an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The pattern is read from the state on each call, so no cached copy can go stale.
    if (role == Qt::DisplayRole)
        return m_state.mapping(index.row(), GroupEditorState::MappingField::pattern);
    if (role == Qt::AccessibleTextRole)
        return QString::number(index.row() + 1);
    return {};
}

Qt::ItemFlags ConditionListModel::flags(const QModelIndex &index) const
{
    // Only the root accepts drops, so a drop lands between rows rather than onto one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

bool ConditionListModel::moveRows(const QModelIndex &sourceParent, int sourceRow, int count,
                                  const QModelIndex &destinationParent, int destinationChild)
{
    // Rejects child parents, empty or out-of-range spans; a destination equal to m_count means the
    // end.
    if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0
        || sourceRow + count > m_count || destinationChild < 0 || destinationChild > m_count)
        return false;
    // Destinations inside the span or just after it would leave the order unchanged. Example:
    // moving rows 2 and 3 (sourceRow 2, count 2) to 2, 3 or 4 is refused, and to 0 or 5 is passed
    // on.
    if (destinationChild >= sourceRow && destinationChild <= sourceRow + count)
        return false;
    QList<int> rows;
    for (int r = sourceRow; r < sourceRow + count; ++r)
        rows.append(r);
    // The model sends no move signals of its own; views learn the new order through sync.
    m_state.moveConditions(rows, destinationChild);
    return true;
}

QStringList ConditionListModel::mimeTypes() const
{
    return {conditionRowsType};
}

QMimeData *ConditionListModel::mimeData(const QModelIndexList &indexes) const
{
    return DraggedRows::encode(conditionRowsType, indexes);
}

bool ConditionListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                      const QModelIndex &parent)
{
    const std::optional<QList<int>> rows = DraggedRows::decode(data, action, conditionRowsType);
    if (!rows)
        return false;
    // A drop onto a row uses that row, a drop with row -1 on the root goes past the end, else the
    // gap's index. Example: with 3 conditions a drop below the last row gives destination 3.
    const int destination = parent.isValid() ? parent.row() : (row < 0 ? m_count : row);
    m_state.moveConditions(*rows, destination);
    return true;
}

void ConditionListModel::sync()
{
    // Rows are positions: the count grows or shrinks at the end, and every row reads afresh.
    const int next = int(m_state.conditions().size());
    // Example: from 2 rows to 4 conditions inserts rows 2 to 3; from 4 rows to 1 removes rows 1 to
    // 3.
    if (next > m_count) {
        beginInsertRows({}, m_count, next - 1);
        m_count = next;
        endInsertRows();
    } else if (next < m_count) {
        beginRemoveRows({}, next, m_count - 1);
        m_count = next;
        endRemoveRows();
    }
    // Positions stay but their contents may have shifted, so every remaining row is marked
    // changed.
    if (m_count > 0)
        Q_EMIT dataChanged(index(0), index(m_count - 1));
}

// ---- Row

ConditionRow::ConditionRow(GroupEditorState &state, int index, QWidget *parent)
    : QWidget(parent), m_state(state), m_index(index)
{
    namespace T = GroupEditorTexts;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(10);

    m_kind = new QComboBox(this);
    m_kind->setAccessibleName(tx(T::conditionKind));
    // Item data holds the kind itself and the text its translation; activated writes the data
    // back.
    for (const QString &kind : ConfigGroup::NetworkMapping::kinds())
        m_kind->addItem(tx(kind), kind);
    m_kind->setFixedWidth(120);
    row->addWidget(m_kind);

    m_pattern = new QLineEdit(this);
    m_pattern->setPlaceholderText(tx(T::patternPrompt));
    m_pattern->setAccessibleName(tx(T::patternLabel));
    m_pattern->setClearButtonEnabled(false);
    row->addWidget(m_pattern, 1);

    m_policy = new QComboBox(this);
    m_policy->setAccessibleName(T::matchExit);
    m_policy->setFixedWidth(170);
    row->addWidget(m_policy);

    m_remove = new QToolButton(this);
    m_remove->setAutoRaise(true);
    m_remove->setIcon(symbolIcon(u"minus.circle"_s, DS::color(ColorToken::ink2, this)));
    m_remove->setToolTip(tx(T::removeCondition));
    m_remove->setAccessibleName(tx(T::removeCondition));
    row->addWidget(m_remove);

    using Field = GroupEditorState::MappingField;
    // activated fires only on a user's choice, so refresh setting the current index writes nothing
    // back.
    connect(m_kind, &QComboBox::activated, this,
            [this](int i) { m_state.setMapping(m_index, Field::kind, m_kind->itemData(i).toString()); });
    connect(m_pattern, &QLineEdit::textEdited, this, [this](const QString &text) {
        // m_writing stays true during the write, so a refresh that runs while setMapping is still
        // working keeps the typed text.
        m_writing = true;
        m_state.setMapping(m_index, Field::pattern, text);
        m_writing = false;
        const QList<ConfigGroup::NetworkMapping> conditions = m_state.conditions();
        // m_written records the condition as the state stored it (trimmed), so later refreshes can
        // tell it is still this field's own; it is empty if the index is no longer in the list.
        m_written = m_index < conditions.size() ? std::optional(conditions[m_index]) : std::nullopt;
    });
    connect(m_policy, &QComboBox::activated, this,
            [this](int i) { m_state.setMapping(m_index, Field::policy, m_policy->itemData(i).toString()); });
    // Queued: the press that reported the click must not run into the row's removal.
    connect(m_remove, &QToolButton::clicked, this, [this] { m_state.removeCondition(m_index); }, Qt::QueuedConnection);
    // Fills the controls from the state before the row is shown.
    refresh();
}

void ConditionRow::refresh()
{
    using Field = GroupEditorState::MappingField;
    {
        // findData gives -1 for a kind the picker does not list, which leaves it blank.
        const QSignalBlocker blocker(m_kind);
        m_kind->setCurrentIndex(m_kind->findData(m_state.mapping(m_index, Field::kind)));
    }
    // A field being typed in keeps its text while the row holds what the field wrote (the state
    // keeps it canonical: trimmed); a row that now holds another condition, after a move or a
    // removal above it, shows that one.
    const QString pattern = m_state.mapping(m_index, Field::pattern);
    const QList<ConfigGroup::NetworkMapping> conditions = m_state.conditions();
    // Example: typing " home" stores "home"; while focused the field keeps " home". If a removal
    // above shifts another condition into this index, own is false and the field takes that
    // pattern even while focused.
    const bool own = m_writing || (m_written && m_index < conditions.size() && conditions[m_index] == *m_written);
    // Typing means the pattern field holds the focus in its window.
    const bool typing = m_pattern->window()->focusWidget() == m_pattern;
    if (m_pattern->text() != pattern && !(typing && own))
        m_pattern->setText(pattern);
    // The same helper fills the pane's default picker, so both list the policies alike.
    GroupEditorConditions::fillPolicies(m_policy, m_state.networkPolicies(), m_state.mapping(m_index, Field::policy));
}

// ---- Editor

GroupEditorConditions::GroupEditorConditions(GroupEditorState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    namespace T = GroupEditorTexts;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new TokenLabel(tx(T::defaultExit), FontToken::heading, ColorToken::ink, this));
    m_default = new QComboBox(this);
    m_default->setAccessibleName(T::defaultExit);
    m_default->setMinimumWidth(140);
    SheetSizing::flexibleWidth(m_default);
    header->addWidget(m_default, 1);
    header->addStretch(1);
    m_add = new CapsuleButton(tx(T::addCondition), CapsuleButton::Kind::secondary, this);
    header->addWidget(m_add);
    column->addLayout(header);

    auto *hint = new TokenLabel(tx(T::conditionsHint), FontToken::small, ColorToken::ink2, this);
    hint->setWordWrap(true);
    column->addWidget(hint);

    // The list and its viewport paint no background of their own, so the pane shows through behind
    // the rows.
    m_list = new QListView(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    QPalette pal = m_list->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(pal);
    m_model = new ConditionListModel(state, this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ConditionDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDropIndicatorShown(true);
    // Drags only reorder within this list, always as moves.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    // With overwrite off a drop inserts between rows instead of replacing one.
    m_list->setDragDropOverwriteMode(false);
    column->addWidget(m_list, 1);

    auto *note = new TokenLabel(tx(T::conditionsNote), FontToken::caption, ColorToken::ink3, this);
    note->setWordWrap(true);
    column->addWidget(note);

    connect(m_default, &QComboBox::activated, this,
            [this](int i) { m_state.setDefaultPolicy(m_default->itemData(i).toString()); });
    connect(m_add, &QAbstractButton::clicked, &state, &GroupEditorState::addCondition);
    // Each newly inserted position gets its ConditionRow widget.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &GroupEditorConditions::placeRows);
    // The model connected to groupChanged first, so sync has already corrected the row count when
    // this refresh runs.
    connect(&state, &GroupEditorState::groupChanged, this, &GroupEditorConditions::refresh);
    // The pickers are refilled when the catalogue changes, not only when the group does.
    connect(&state, &GroupEditorState::catalogChanged, this, &GroupEditorConditions::refresh);
    // Rows are placed before the first refresh so the existing conditions have widgets to fill.
    placeRows();
    refresh();
}

ConditionRow *GroupEditorConditions::row(int index) const
{
    // Out-of-range positions give null, and so does an item whose widget is not a ConditionRow.
    if (index < 0 || index >= m_model->rowCount())
        return nullptr;
    return qobject_cast<ConditionRow *>(m_list->indexWidget(m_model->index(index)));
}

void GroupEditorConditions::fillPolicies(QComboBox *picker, const QStringList &policies, const QString &selection)
{
    // Example: policies A and B with an empty selection give "", A, B, where the first reads as
    // chooseExit; with selection A they give A, B.
    QStringList data;
    if (selection.isEmpty())
        data.append(QString());
    data += policies;
    QStringList current;
    for (int i = 0; i < picker->count(); ++i)
        current.append(picker->itemData(i).toString());
    const QSignalBlocker blocker(picker);
    // The picker is rebuilt only when its item data differ, and the blocker keeps clearing and
    // refilling from emitting signals.
    if (current != data) {
        picker->clear();
        for (const QString &policy : std::as_const(data))
            picker->addItem(policy.isEmpty() ? tx(GroupEditorTexts::chooseExit) : subscriptionNodeLabel(policy), policy);
    }
    // A selection not among the items gives -1, leaving the picker with no current item.
    picker->setCurrentIndex(picker->findData(selection));
}

void GroupEditorConditions::placeRows()
{
    // Only positions without a widget get one; existing rows keep their index, since rows are
    // positions.
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QModelIndex index = m_model->index(r);
        if (!m_list->indexWidget(index))
            m_list->setIndexWidget(index, new ConditionRow(m_state, r, m_list->viewport()));
    }
}

void GroupEditorConditions::refresh()
{
    // Only a network-environment group shows this pane; a change of kind to one refreshes it.
    if (!m_state.group().isNetworkEnvironment())
        return;
    // The default picker always offers the empty entry while no default policy is set.
    fillPolicies(m_default, m_state.networkPolicies(), m_state.defaultPolicy());
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (ConditionRow *condition = row(r))
            condition->refresh();
}
