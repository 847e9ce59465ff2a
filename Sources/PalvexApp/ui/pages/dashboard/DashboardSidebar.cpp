/*
 * The sidebar of the dashboard request tab: a list model that shows an "all" row, a section title
 * and one row per group key, a delegate that paints those rows, and a widget that joins the
 * grouping switch to the list. setGroups replaces the whole group list by walking old and new side
 * by side, and update applies only the keys that changed; both end in removeAndInsert, which turns
 * the difference into Qt removal and insertion runs through m_gap. The widget never changes the
 * model's choice itself: clicks and keyboard selection become groupChosen signals, and the owner
 * answers with setSelected. showSelected then brings the list's selection in line with the model,
 * with m_showing marking those changes so they are not taken as new choices.
 */
#include "DashboardSidebar.h"

#include "DashboardRequestsTexts.h"
#include "DashboardTableView.h"

#include "engine/AppNames.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Symbols.h"
#include "ui/pages/lists/RequestApplicationHeader.h"

#include "Platform/Localization.h"
#include "Platform/ScalarOrder.h"

#include <QHash>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using DashboardGrouping::Grouping;

DashboardSidebarModel::DashboardSidebarModel(QObject *parent) : QAbstractListModel(parent) { }

int DashboardSidebarModel::rowCount(const QModelIndex &parent) const
{
    // Row 0 is "all", row 1 the section title, and groups start at firstGroupRow; with three
    // groups this gives five rows, and a child index has none.
    return parent.isValid() ? 0 : int(firstGroupRow + groupCount());
}

QVariant DashboardSidebarModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    // g is set only for group rows, so every role that reads it checks it first or is reached only
    // for groups.
    const Kind kind = row == 0 ? all : row == 1 ? section : group;
    const DashboardGroups::Group *g = kind == group ? &groupAt(row - firstGroupRow) : nullptr;
    switch (role) {
    case Qt::DisplayRole:
        if (kind == all)
            return Localization::translate(DashboardRequestsTexts::allRequests);
        if (kind == section)
            return Localization::translate(m_grouping == Grouping::application ? DashboardRequestsTexts::applicationsSection
                                                                               : DashboardRequestsTexts::hostsSection);
        // Application and host names are shown as they are; only the unknown application translates.
        return g->key == AppNames::unknownName ? Localization::translate(g->key) : g->key;
    case kindRole: return int(kind);
    case keyRole: return g ? QVariant(g->key) : QVariant();
    case processRole: return g && g->process ? QVariant(*g->process) : QVariant();
    // "all" shows every matching row, a group its own count, and the section title an invalid
    // value.
    case countRole: return kind == all ? qlonglong(m_groups.matching) : g ? qlonglong(g->count) : QVariant();
    // "all" is marked when no key is chosen, a group when its key equals the chosen one, and the
    // section title never.
    case selectedRole: return kind == all ? !m_selected : g ? m_selected == g->key : false;
    // Drawn when the row has no application icon.
    case symbolRole:
        return kind == all ? u"square.stack"_s : m_grouping == Grouping::host ? u"globe"_s : u"app.dashed"_s;
    // The count, as text, is the accessible description; the section title has none because it has
    // no count.
    case Qt::AccessibleDescriptionRole: return kind == section ? QVariant() : QVariant(QString::number(data(index, countRole).toLongLong()));
    default: return {};
    }
}

Qt::ItemFlags DashboardSidebarModel::flags(const QModelIndex &index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    // The section title is read but not chosen.
    if (index.row() == 1)
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void DashboardSidebarModel::setGrouping(Grouping grouping)
{
    // The same grouping emits nothing.
    if (grouping == m_grouping)
        return;
    m_grouping = grouping;
    // The section title and the group symbols depend on the grouping, so every row is marked for
    // those two roles.
    Q_EMIT dataChanged(index(0), index(rowCount() - 1), { Qt::DisplayRole, symbolRole });
}

void DashboardSidebarModel::setGroups(DashboardGroups::Groups next)
{
    using DashboardGroups::Group;
    // An equal list emits nothing at all.
    if (next == m_groups)
        return;
    // Kept groups are overwritten in place during the walk; removals and insertions wait until it
    // ends, so the dataChanged rows below are still in the numbering the views know.
    QList<Group> &now = m_groups.groups;
    // Both lists are in key order: one walk finds the keys that went, the new ones with the row
    // each goes before, and the kept ones whose values changed (repainted in runs).
    QList<qsizetype> leaving;
    QList<std::pair<qsizetype, Group>> coming;
    qsizetype first = -1;
    qsizetype last = -1;
    const auto flush = [&] {
        if (first >= 0)
            Q_EMIT dataChanged(index(int(firstGroupRow + first)), index(int(firstGroupRow + last)));
        first = last = -1;
    };
    qsizetype i = 0;
    for (qsizetype j = 0; i < now.size() || j < next.groups.size();) {
        // Once the old list runs out, each remaining new key comes in; once the new list runs out,
        // each remaining old key leaves. With now [a, c] and next [b, c], a leaves (row 0), b
        // comes before row 1, and c is kept.
        const int order = i == now.size() ? 1 : j == next.groups.size() ? -1 : ScalarOrder::compare(now.at(i).key, next.groups.at(j).key);
        if (order < 0) {
            leaving.append(i++);
        } else if (order > 0) {
            coming.append({ i, std::move(next.groups[j++]) });
        } else {
            if (!(now.at(i) == next.groups.at(j))) {
                now[i] = std::move(next.groups[j]);
                // A changed row that does not follow the last one closes the open run, so each
                // dataChanged covers only consecutive rows: changes at 0, 1 and 3 give runs 0–1
                // and 3–3.
                if (first >= 0 && last + 1 != i)
                    flush();
                if (first < 0)
                    first = i;
                last = i;
            }
            ++i, ++j;
        }
    }
    // Emits the run still open when the walk ends.
    flush();
    removeAndInsert(std::move(leaving), std::move(coming));
    // Row 0 shows the total, so only that row repaints when it changes.
    if (m_groups.matching != next.matching) {
        m_groups.matching = next.matching;
        Q_EMIT dataChanged(index(0), index(0));
    }
}

void DashboardSidebarModel::removeAndInsert(QList<qsizetype> leaving, QList<std::pair<qsizetype, DashboardGroups::Group>> coming)
{
    QList<DashboardGroups::Group> &now = m_groups.groups;
    // Both lists use the numbering from before any change. With now [a, c], leaving [0] and coming
    // (1, b): one leaving row lies before place 1, so b goes in at 0 once a is out, giving [b, c].
    if (!leaving.isEmpty()) {
        // The places of the new groups, once the leaving ones are out.
        qsizetype before = 0;
        for (auto &[place, group] : coming) {
            // A leaving row equal to the place lies after the new group, so it is not counted: now
            // [a, c] with both leaving and b before row 1 puts b at 0.
            while (before < leaving.size() && leaving.at(before) < place)
                ++before;
            place -= before;
        }
        qsizetype next = 0;
        // groupAt and groupCount read through m_gap, so data() answers for the rows as they stand
        // between each begin and end. The test keeps one forward cursor into leaving and is right
        // only while rows are asked in ascending order.
        m_gap.removeRuns(
            now,
            [&](qsizetype i) {
                while (next < leaving.size() && leaving.at(next) < i)
                    ++next;
                return next < leaving.size() && leaving.at(next) == i;
            },
            [this](qsizetype first, qsizetype last) { beginRemoveRows({}, int(firstGroupRow + first), int(firstGroupRow + last)); },
            [this] { endRemoveRows(); });
    }
    // Insertions run even when nothing left; the places in coming are already in the numbering
    // after the removals.
    m_gap.insertRuns(
        now, std::move(coming),
        [this](qsizetype first, qsizetype last) { beginInsertRows({}, int(firstGroupRow + first), int(firstGroupRow + last)); },
        [this] { endInsertRows(); });
}

void DashboardSidebarModel::update(qsizetype matching, const QList<DashboardGroups::Group> &changed)
{
    using DashboardGroups::Group;
    QList<Group> &now = m_groups.groups;
    // The changes in key order meet the list in one walk; of two changes of one key the last holds.
    QList<const Group *> order;
    order.reserve(changed.size());
    for (const Group &group : changed)
        order.append(&group);
    // The stable sort keeps equal keys in the order given, so the skip below keeps the last:
    // changes [x: 3, x: 0] make x leave.
    std::stable_sort(order.begin(), order.end(), [](const Group *a, const Group *b) { return ScalarOrder::less(a->key, b->key); });
    QList<qsizetype> leaving; // rows, ascending
    QList<std::pair<qsizetype, Group>> coming; // the row each goes before, ascending
    qsizetype row = 0;
    for (qsizetype j = 0; j < order.size(); ++j) {
        if (j + 1 < order.size() && order.at(j + 1)->key == order.at(j)->key)
            continue;
        const Group &group = *order.at(j);
        // Keys rise through the walk, so each search starts at the last found row and the whole
        // walk passes the list once.
        row = std::lower_bound(now.cbegin() + row, now.cend(), group.key,
                  [](const Group &g, const QString &key) { return ScalarOrder::less(g.key, key); })
            - now.cbegin();
        const bool found = row < now.size() && now.at(row).key == group.key;
        // A known key with a count of zero or less leaves; an unknown one with such a count is
        // dropped.
        if (found && group.count <= 0) {
            leaving.append(row);
        } else if (found) {
            if (now.at(row) == group)
                continue;
            now[row] = group;
            // The repaint uses the old numbering, before any removal.
            Q_EMIT dataChanged(index(int(firstGroupRow + row)), index(int(firstGroupRow + row)));
        } else if (group.count > 0) {
            coming.append({ row, group });
        }
    }
    removeAndInsert(std::move(leaving), std::move(coming));
    if (matching != m_groups.matching) {
        m_groups.matching = matching;
        Q_EMIT dataChanged(index(0), index(0));
    }
}

int DashboardSidebarModel::selectedRow() const
{
    // No chosen key means the "all" row.
    if (!m_selected)
        return 0;
    // Also asked while groups come and go: searched through the rows as they read now.
    qsizetype low = 0;
    qsizetype high = groupCount();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (ScalarOrder::less(groupAt(middle).key, *m_selected))
            low = middle + 1;
        else
            high = middle;
    }
    return low < groupCount() && groupAt(low).key == *m_selected ? int(firstGroupRow + low) : -1;
}

void DashboardSidebarModel::setSelected(const std::optional<QString> &key)
{
    if (key == m_selected)
        return;
    m_selected = key;
    // Both the old and the new marked row may lie anywhere, so every row is marked for
    // selectedRole.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), { selectedRole });
}

DashboardSidebarDelegate::DashboardSidebarDelegate(AppNames &names, QObject *parent)
    : QStyledItemDelegate(parent), m_names(names)
{
}

QSize DashboardSidebarDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // 12 above, the small strong font's height and 4 below, matching the text box that paint takes
    // with adjusted(8, 12, -8, -4).
    if (index.data(DashboardSidebarModel::kindRole).toInt() == DashboardSidebarModel::section)
        return { 120, 12 + QFontMetrics(DS::font(DS::FontToken::smallStrong)).height() + 4 };
    // 34 plus 4; paint takes 2 off the top and 2 off the bottom, so the drawn row is 34 high with
    // 4 between rows.
    return { 120, rowHeight + rowSpacing };
}

void DashboardSidebarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QWidget *>(option.widget);
    const int kind = index.data(DashboardSidebarModel::kindRole).toInt();
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (kind == DashboardSidebarModel::section) {
        painter->setFont(DS::font(DS::FontToken::smallStrong));
        painter->setPen(DS::color(DS::ColorToken::ink2, view));
        const QRect text = option.rect.adjusted(8, 12, -8, -4);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            painter->fontMetrics().elidedText(title, Qt::ElideRight, text.width()));
        painter->restore();
        return;
    }
    const bool selected = index.data(DashboardSidebarModel::selectedRole).toBool();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const QRectF row = QRectF(option.rect.adjusted(0, rowSpacing / 2, 0, -rowSpacing / 2));
    if (selected || hovered) {
        QPainterPath shape;
        shape.addRoundedRect(row, 11, 11);
        QColor fill = DS::color(selected ? DS::ColorToken::accentWash : DS::ColorToken::well, view);
        painter->fillPath(shape, fill);
    }
    const QColor content = DS::color(selected ? DS::ColorToken::accent : DS::ColorToken::ink2, view);
    qreal x = row.left() + 8;
    const qreal middle = row.center().y();
    const QVariant process = index.data(DashboardSidebarModel::processRole);
    QIcon icon;
    // Only groups with a process have an icon; the rest, or a process without an icon, draw the
    // symbol glyph. Both take 22 pixels, then 10 more before the text.
    if (process.isValid())
        icon = RequestApplicationHeader::icon(process.toString(), m_names);
    if (!icon.isNull()) {
        icon.paint(painter, QRectF(x + 2, middle - 9, 18, 18).toAlignedRect());
        x += 22;
    } else {
        const QString symbol = index.data(DashboardSidebarModel::symbolRole).toString();
        painter->setFont(Symbols::font(16));
        painter->setPen(content);
        painter->drawText(QRectF(x, middle - 11, 22, 22), Qt::AlignCenter, Symbols::glyph(symbol));
        x += 22;
    }
    x += 10;
    const QString count = Localization::translate(QString::number(index.data(DashboardSidebarModel::countRole).toLongLong()));
    // The count at the right edge, then the title in what is left; each shaped once.
    // The UI faces draw their digits tabular already.
    painter->setPen(content);
    // drawLine returns the width it used, so the count is shaped once and the title gets the rest:
    // a row spanning 0–200 puts x at 40, and with a 20-wide count the title gets 200 − 8 − 20 − 4
    // − 40 = 128, never below 0.
    const qreal countWidth = DashboardCellDelegate::drawLine(painter, QRectF(x, row.top(), row.right() - 8 - x, row.height()),
        count, Qt::AlignRight | Qt::AlignVCenter, Qt::ElideNone, DS::font(DS::FontToken::small));
    const QRectF titleBox(x, row.top(), std::max<qreal>(0, row.right() - 8 - countWidth - 4 - x), row.height());
    DashboardCellDelegate::drawLine(painter, titleBox, title, Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle,
        DS::font(selected ? DS::FontToken::labelStrong : DS::FontToken::label));
    painter->restore();
}

DashboardSidebar::DashboardSidebar(AppNames &names, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"dashboardSidebar"_s);
    m_switch = new Segmented<Grouping>({ { Grouping::application, DashboardRequestsTexts::byApplication, QString() },
                                           { Grouping::host, DashboardRequestsTexts::byHost, QString() } },
        this);
    m_switch->setObjectName(u"dashboardGrouping"_s);
    // Starts at the application grouping, as the model does.
    m_switch->setValue(Grouping::application);
    m_model = new DashboardSidebarModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(u"dashboardGroups"_s);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new DashboardSidebarDelegate(names, m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Mouse tracking and the viewport's hover attribute let the delegate see State_MouseOver and
    // paint the hover fill.
    m_list->setMouseTracking(true);
    // The section title is shorter than the other rows.
    m_list->setUniformItemSizes(false);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setCursor(Qt::PointingHandCursor);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    auto *switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(4, 0, 4, 0);
    switchRow->addWidget(m_switch);
    column->addLayout(switchRow);
    auto *listRow = new QHBoxLayout;
    listRow->setContentsMargins(2, 0, 2, 8);
    listRow->addWidget(m_list);
    column->addLayout(listRow, 1);

    // Only asks for the grouping; the model changes when setGrouping is called.
    connect(m_switch, &GlassSegmented::selectionChanged, this, [this](const QVariant &value) {
        if (value.canConvert<Grouping>())
            Q_EMIT groupingChosen(value.value<Grouping>());
    });
    // A row chosen by keyboard is chosen as by a click. The selection also changes while the
    // model removes rows, where choosing at once would change the model inside its own change:
    // the choice is taken once the event loop is back.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_showing)
            QMetaObject::invokeMethod(this, &DashboardSidebar::chooseSelected, Qt::QueuedConnection);
    });
    // Rows coming or going move the selected one, or bring a chosen group back.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &DashboardSidebar::showSelected);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &DashboardSidebar::showSelected);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DashboardSidebar::showSelected);
    // With nothing chosen yet, this selects the "all" row.
    showSelected();
    // A click on the section title emits nothing.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        const int kind = index.data(DashboardSidebarModel::kindRole).toInt();
        if (kind == DashboardSidebarModel::all)
            Q_EMIT groupChosen(std::nullopt);
        else if (kind == DashboardSidebarModel::group)
            Q_EMIT groupChosen(index.data(DashboardSidebarModel::keyRole).toString());
    });
}

void DashboardSidebar::setSelected(const std::optional<QString> &key)
{
    m_model->setSelected(key);
    showSelected();
}

void DashboardSidebar::chooseSelected()
{
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // The selection can be empty after the selected row was removed; the model's mark is shown
    // again.
    if (rows.isEmpty()) {
        showSelected();
        return;
    }
    const QModelIndex index = rows.first();
    if (index.data(DashboardSidebarModel::kindRole).toInt() == DashboardSidebarModel::all)
        Q_EMIT groupChosen(std::nullopt);
    else
        Q_EMIT groupChosen(index.data(DashboardSidebarModel::keyRole).toString());
    // A choice the view did not take leaves the list as it was.
    showSelected();
}

void DashboardSidebar::showSelected()
{
    const int row = m_model->selectedRow();
    QItemSelectionModel *selection = m_list->selectionModel();
    const QModelIndex at = row >= 0 ? m_model->index(row) : QModelIndex();
    // Nothing is done when the list already selects just the model's row, or nothing when the
    // model has none, so no needless selection signals follow.
    if (at.isValid() ? selection->isSelected(at) && selection->selectedIndexes().size() == 1 : !selection->hasSelection())
        return;
    // While set, the selectionChanged handler queues no choice for these changes.
    m_showing = true;
    if (at.isValid()) {
        selection->select(at, QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current index for keyboard moves without touching the selection
        // again.
        selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    } else {
        selection->clearSelection();
    }
    m_showing = false;
}

void DashboardSidebar::setGrouping(Grouping grouping)
{
    if (m_switch->value() != grouping) {
        // The blocker keeps a grouping set from outside from being sent back as groupingChosen.
        const QSignalBlocker blocker(m_switch);
        m_switch->setValue(grouping);
    }
    m_model->setGrouping(grouping);
}
