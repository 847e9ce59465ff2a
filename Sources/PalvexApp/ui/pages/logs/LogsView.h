// The logs page: the header that counts warnings and errors and holds the problem filter, the
// search, the follow switch, export and clear; the log table on the page panel with its empty
// states; and the footer with the counts. The filter, search and follow flag belong to this page
// and start afresh each time it is built. The main window shows it in full, the dashboard window
// compact.
#pragma once

#include "LogsRules.h"

#include "engine/LogsDelta.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class EmptyState;
class LogExportChooser;
class NativeLogTable;
class PaneHeader;
class QAbstractButton;
class RoundIconButton;
class SearchField;
class TableCard;
class TokenLabel;
struct UiContext;
template <typename T> class Segmented;

class LogsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int segmentedWidth = 170;
    static constexpr int searchWidth = 240;
    static constexpr int panelMargin = 28;
    static constexpr int footerBottom = 12;

    LogsView(UiContext &context, bool compact, QWidget *parent = nullptr);
    ~LogsView() override;

    // Tests and the pictures answer the export dialog.
    void setExportChooser(std::shared_ptr<LogExportChooser> chooser);

    const LogsRules::Filter &filter() const { return m_filter; }
    void setSearch(const QString &text);
    void setProblemsOnly(bool on);
    bool follows() const;
    void setFollow(bool on);
    // Asks where to, then writes the lines shown now; a failure goes to Core's action error.
    void exportShown();

    // The page's parts, for tests and pictures.
    PaneHeader *header() const { return m_header; }
    NativeLogTable *table() const { return m_table; }
    SearchField *searchField() const { return m_search; }
    RoundIconButton *followButton() const { return m_follow; }
    RoundIconButton *exportButton() const { return m_export; }
    RoundIconButton *clearButton() const { return m_clear; }
    QString countText() const;
    QString followText() const;
    // The empty state shown now, or null.
    EmptyState *emptyState() const;

private:
    enum class Situation { lines, noMatch, empty };
    void logsUpdated(const LogsDelta &delta);
    void applyFilter(const LogsRules::Filter &filter);
    void refresh();
    void showSituation(Situation situation);

    UiContext &m_context;
    std::shared_ptr<LogExportChooser> m_chooser;
    LogsRules::Filter m_filter;
    PaneHeader *m_header;
    Segmented<bool> *m_problems;
    SearchField *m_search;
    RoundIconButton *m_follow;
    RoundIconButton *m_export;
    RoundIconButton *m_clear;
    NativeLogTable *m_table;
    TableCard *m_panel;
    TokenLabel *m_count;
    TokenLabel *m_followText;
    QPointer<EmptyState> m_empty;
    Situation m_situation = Situation::lines;
};
