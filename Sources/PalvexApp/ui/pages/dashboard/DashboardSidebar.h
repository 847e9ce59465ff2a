// The dashboard request tab's sidebar: the grouping switch ("按应用", "按主机") over a list of
// "全部请求", a section title and one row per group key (code-point order) with its count. The
// list model follows new counts and keys by insertions, removals and dataChanged.
#pragma once

#include "DashboardRequestTable.h"
#include "RowGap.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class AppNames;
class QListView;
template <typename T> class Segmented;

namespace DashboardGroups {

struct Group {
    QString key;
    std::optional<QString> process; // of the row that opened the group, for its icon (application grouping)
    qsizetype count = 0;
    bool operator==(const Group &) const = default;
};

} // namespace DashboardGroups

// Groups move in memory as the sidebar's list changes: relocating copies their bytes.
Q_DECLARE_TYPEINFO(DashboardGroups::Group, Q_RELOCATABLE_TYPE);

namespace DashboardGroups {

struct Groups {
    qsizetype matching = 0; // every row the search lets through
    QList<Group> groups; // keys in code-point order
    bool operator==(const Groups &) const = default;
};

} // namespace DashboardGroups

class DashboardSidebarModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Kind { all, section, group };
    enum Role { kindRole = Qt::UserRole + 1, keyRole, processRole, countRole, selectedRole, symbolRole };
    static constexpr int firstGroupRow = 2;

    explicit DashboardSidebarModel(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setGrouping(DashboardGrouping::Grouping grouping);
    DashboardGrouping::Grouping grouping() const { return m_grouping; }
    void setGroups(DashboardGroups::Groups groups);
    // Some groups' new counts (0: gone), each found or placed by its key, and the new total. The
    // groups that went leave in one pass and the new ones come in another.
    void update(qsizetype matching, const QList<DashboardGroups::Group> &changed);
    const DashboardGroups::Groups &groups() const { return m_groups; }
    // The list row of the selected entry: "全部请求" or a group's, or -1 when it has none.
    int selectedRow() const;
    void setSelected(const std::optional<QString> &key);

private:
    // The group shown in list row `firstGroupRow + index`, also while rows come and go.
    const DashboardGroups::Group &groupAt(qsizetype index) const { return m_gap.at(m_groups.groups, index); }
    qsizetype groupCount() const { return m_gap.size(m_groups.groups); }
    // Takes out the groups in `leaving` (rows, ascending), then puts in `coming` (the row each
    // goes before, ascending; both in the numbering before either).
    void removeAndInsert(QList<qsizetype> leaving, QList<std::pair<qsizetype, DashboardGroups::Group>> coming);

    DashboardGrouping::Grouping m_grouping = DashboardGrouping::Grouping::application;
    DashboardGroups::Groups m_groups;
    RowGap m_gap;
    std::optional<QString> m_selected;
};

class DashboardSidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 34;
    static constexpr int rowSpacing = 4;
    DashboardSidebarDelegate(AppNames &names, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    AppNames &m_names;
};

class DashboardSidebar : public QWidget {
    Q_OBJECT
public:
    DashboardSidebar(AppNames &names, QWidget *parent = nullptr);

    DashboardSidebarModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    void setGrouping(DashboardGrouping::Grouping grouping);
    void setGroups(DashboardGroups::Groups groups) { m_model->setGroups(std::move(groups)); }
    void setSelected(const std::optional<QString> &key);

Q_SIGNALS:
    void groupingChosen(DashboardGrouping::Grouping grouping);
    // None: "全部请求".
    void groupChosen(const std::optional<QString> &key);

private:
    // The list's selection follows the chosen entry, so that assistive technology reads it as
    // selected; the delegate paints from the model's own mark.
    void showSelected();
    void chooseSelected();

    Segmented<DashboardGrouping::Grouping> *m_switch;
    DashboardSidebarModel *m_model;
    QListView *m_list;
    bool m_showing = false;
};

Q_DECLARE_METATYPE(DashboardGrouping::Grouping)
