// The table of the rule or policy-group editor: a header with a select-all box and resizable
// column titles over the rows of the draft, each with a check box. The selection belongs to the
// host: the table shows the set of line indices it is given and reports what the user asks for
// (clicks with their modifiers, ticks, double clicks, the row menu's "编辑", the empty state's
// "添加"); it never changes the selection itself.
#pragma once

#include "EditorRows.h"

#include <QSet>
#include <QWidget>

#include <optional>

class ColumnHeader;
class Defaults;
class EditorTableModel;
class EditorTableView;
class EmptyState;
class QCheckBox;

class EditorTable : public QWidget {
    Q_OBJECT
public:
    enum class Kind { rules, groups };

    // Padding at the row's sides, the check box column with its gap, the gap between columns.
    static constexpr int sidePadding = 8;
    static constexpr int checkColumn = 32;
    static constexpr int columnGap = 12;

    EditorTable(Defaults &defaults, Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    // The key of the table's column shares: the section's name.
    QString key() const;
    static QStringList titles(Kind kind);

    void setRows(QList<EditorRow> rows);
    const QList<EditorRow> &rows() const;
    // The host's selection and anchor, as shown.
    void setSelection(const QSet<int> &selection, std::optional<int> anchor);
    const QSet<int> &selection() const { return m_selection; }
    std::optional<int> anchor() const { return m_anchor; }

    // The width the columns share: W = width − 16 − 32 − (n − 1) × 12, at least 0.
    static int columnArea(int width, int columns);

    ColumnHeader *header() const { return m_header; }
    QCheckBox *selectAllBox() const { return m_selectAll; }
    EditorTableView *view() const { return m_view; }
    EditorTableModel *model() const { return m_model; }
    EmptyState *emptyState() const { return m_empty; }

    // What the user did, as the host's commands take it.
    void clickRow(int id, Qt::KeyboardModifiers modifiers);
    void toggleRow(int id);
    void doubleClickRow(int id);
    void toggleAll();

Q_SIGNALS:
    // A click on a row, with the modifiers held.
    void rowClicked(int id, Qt::KeyboardModifiers modifiers);
    // The selection and anchor the check boxes or a double click ask for.
    void selectionEdited(const QSet<int> &selection, std::optional<int> anchor);
    // Opens the editor of that row, or of a new entry.
    void editRequested(std::optional<int> id);

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void layoutColumns();
    void syncSelectAll();
    void placeEmptyState();

    Kind m_kind;
    EditorTableModel *m_model;
    ColumnHeader *m_header;
    QCheckBox *m_selectAll;
    QWidget *m_divider;
    EditorTableView *m_view;
    EmptyState *m_empty;
    QSet<int> m_selection;
    std::optional<int> m_anchor;
};
