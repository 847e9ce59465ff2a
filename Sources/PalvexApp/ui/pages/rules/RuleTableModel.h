// The rows the rules table shows: the filtered rules in profile order, four columns (index, type,
// value with options, policy), and the rule text of the route answer on show, which marks rows.
// A new list is applied as removals, insertions and changes by id, so a reload that changes
// nothing touches nothing and the view keeps its scroll position; a list that differs in many
// places (a search over thousands of rules) resets the model instead.
#pragma once

#include "config/RuleRow.h"

#include <QAbstractTableModel>

#include <optional>

class RuleTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { indexColumn, typeColumn, targetColumn, policyColumn, columnCount_ };
    enum Role { hitRole = Qt::UserRole + 1 };

    explicit RuleTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // Characters of a value its tooltip holds; a longer one is cut in the middle.
    static constexpr qsizetype tooltipLimit = 4096;

    // Display: the cell's text as shown (the index, the type in upper case, the value, the policy);
    // ToolTip: the raw value of the target column, bounded; hitRole: whether the row is marked.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Rows are ordered by id, as the loader numbers them.
    void setRows(const QList<RuleRow> &rows);
    const QList<RuleRow> &rows() const { return m_rows; }
    const RuleRow &row(int index) const { return m_rows.at(index); }

    // The route answer's rule text; none marks nothing.
    void setHitRule(const std::optional<QString> &rule);
    bool isHit(int index) const;
    // The ids of the marked rows, in order.
    QList<int> hitIds() const;

private:
    void rowsChanged(int first, int last);

    QList<RuleRow> m_rows;
    std::optional<QString> m_hitRule;
};
