// The network kinds' editor: the default exit, and the ordered conditions that pick another exit
// by the network the machine is on. Rows are the group's own condition parameters, by position;
// every control writes the group at once and shows it again, never while the user types in it.
#pragma once

#include "GroupEditorState.h"

#include <QAbstractListModel>
#include <QWidget>

#include <optional>

class CapsuleButton;
class QComboBox;
class QLineEdit;
class QListView;
class QToolButton;

// One row per condition; a drag's drop moves conditions through the state.
class ConditionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ConditionListModel(GroupEditorState &state, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool moveRows(const QModelIndex &sourceParent, int sourceRow, int count, const QModelIndex &destinationParent,
                  int destinationChild) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    void sync();

    GroupEditorState &m_state;
    int m_count = 0;
};

// The controls of one condition: kind, pattern, exit and remove.
class ConditionRow : public QWidget {
    Q_OBJECT
public:
    ConditionRow(GroupEditorState &state, int index, QWidget *parent = nullptr);
    QComboBox *kindPicker() const { return m_kind; }
    QLineEdit *patternField() const { return m_pattern; }
    QComboBox *policyPicker() const { return m_policy; }
    QToolButton *removeButton() const { return m_remove; }
    int index() const { return m_index; }
    void refresh();

private:
    GroupEditorState &m_state;
    int m_index;
    bool m_writing = false;
    std::optional<ConfigGroup::NetworkMapping> m_written; // the row as the field last wrote it
    QComboBox *m_kind;
    QLineEdit *m_pattern;
    QComboBox *m_policy;
    QToolButton *m_remove;
};

class GroupEditorConditions : public QWidget {
    Q_OBJECT
public:
    explicit GroupEditorConditions(GroupEditorState &state, QWidget *parent = nullptr);
    QComboBox *defaultPicker() const { return m_default; }
    CapsuleButton *addButton() const { return m_add; }
    QListView *list() const { return m_list; }
    ConditionListModel *model() const { return m_model; }
    // The row of a position; null outside the list.
    ConditionRow *row(int index) const;

    // Fills a picker with "选择出口" while `selection` is empty, then every offered policy under its
    // label with the policy as item data; rebuilt only when its rows change.
    static void fillPolicies(QComboBox *picker, const QStringList &policies, const QString &selection);

private:
    void refresh();
    void placeRows();

    GroupEditorState &m_state;
    QComboBox *m_default;
    CapsuleButton *m_add;
    QListView *m_list;
    ConditionListModel *m_model;
};
