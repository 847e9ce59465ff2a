// The rules card: the column titles on their surface bar over the rows, and in place of the rows
// the loading indicator or an empty state. The rows scroll under the pinned titles; the card is
// only as tall as its rows, up to the room it has. Column widths follow the stored shares of
// "RulesBrowser", which the titles' dividers drag and reset.
#pragma once

#include "RouteTesterCard.h"

#include "config/RuleRow.h"
#include "ui/kit/Notices.h" // EmptyState, returned from a QPointer

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ColumnHeader;
class Defaults;
class QTableView;
class RuleTableModel;

class RuleTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 36;
    static constexpr int stateHeight = 180;

    // What shows below the titles.
    enum class Situation { rows, loading, titlesOnly, noRules, noMatch };

    RuleTable(Defaults &defaults, QWidget *parent = nullptr);

    // The rows shown and the situation; `addRule` and `clearSearch` are the empty states' actions.
    void present(const QList<RuleRow> &rows, Situation situation);
    void setHitRule(const std::optional<QString> &rule);
    void setActions(std::function<void()> addRule, std::function<void()> clearSearch);

    Situation situation() const { return m_situation; }
    ColumnHeader *header() const { return m_header; }
    QTableView *view() const { return m_view; }
    RuleTableModel *model() const { return m_model; }
    QWidget *loadingIndicator() const { return m_loading; }
    EmptyState *emptyState() const { return m_empty; }
    // The widths the columns' contents take: the header's shares of the rows' width less 68.
    QList<int> contentWidths() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void layoutColumns();

    RuleTableModel *m_model;
    QWidget *m_titleBar;
    ColumnHeader *m_header;
    QTableView *m_view;
    QWidget *m_loading;
    QPointer<EmptyState> m_empty;
    class QVBoxLayout *m_column;
    Situation m_situation = Situation::loading;
    int m_barWidth = 0; // the scroll bar's width the titles leave free
    std::function<void()> m_addRule;
    std::function<void()> m_clearSearch;
};
