// The group editor's sections as widgets over GroupEditorState: the header (name, kind and the
// kind's parameters), the candidate library, the member list, and the chips of the subscriptions
// a group includes whole. Each shows the state and calls its operations; none keeps a copy.
#pragma once

#include "GroupEditorState.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>

class CandidateListModel;
class MemberDelegate;
class MemberListModel;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QListView;
class SearchField;
class SheetField;
class SmallSpinner;
class Switch;
class TextLink;
class TokenLabel;

// A row of removable "整个订阅 · name" chips that scrolls sideways.
class FlowChips : public QScrollArea {
    Q_OBJECT
public:
    explicit FlowChips(QWidget *parent = nullptr);
    void setItems(const QStringList &items);
    const QStringList &items() const { return m_items; }
    // Called with a chip's name when its cross is clicked. While it is unset, crosses do nothing,
    // and it may be assigned before or after setItems.
    std::function<void(const QString &)> remove;
    QSize sizeHint() const override;

private:
    QStringList m_items;
    // Chips are inserted ahead of this layout's last item, a stretch that is always kept.
    QHBoxLayout *m_row;
};

// Edits go straight into the state; refresh sets which kind-specific rows are visible. The field
// accessors expose the editors directly.
class GroupEditorHeader : public QWidget {
    Q_OBJECT
public:
    // Holds the state by reference and connects to it, so the state must outlive this widget.
    GroupEditorHeader(GroupEditorState &state, QWidget *parent = nullptr);
    SheetField *nameField() const { return m_name; }
    QComboBox *typePicker() const { return m_type; }
    SheetField *urlField() const { return m_url; }
    SheetField *intervalField() const { return m_interval; }
    SheetField *toleranceField() const { return m_tolerance; }
    SheetField *priorityField() const { return m_priority; }
    bool testRowShown() const;
    bool priorityRowShown() const;
    QString summaryText() const;

private:
    void refresh();

    // Shared with the other panes; this header keeps no copy of the group.
    GroupEditorState &m_state;
    TokenLabel *m_summary;
    SheetField *m_name;
    QComboBox *m_type;
    QWidget *m_testRow;
    SheetField *m_url;
    SheetField *m_interval;
    SheetField *m_tolerance;
    QWidget *m_priorityRow;
    SheetField *m_priority;
};

// The library pane's state follows the state's library, catalog, selection and group signals. The
// accessors expose its controls and what they currently show.
class GroupEditorLibrary : public QWidget {
    Q_OBJECT
public:
    GroupEditorLibrary(GroupEditorState &state, QWidget *parent = nullptr);
    QComboBox *sourcePicker() const { return m_source; }
    SearchField *searchField() const { return m_search; }
    QListView *list() const { return m_list; }
    CandidateListModel *model() const { return m_model; }
    Switch *dynamicSwitch() const { return m_switch; }
    bool dynamicShown() const;
    bool spinnerShown() const;
    bool errorShown() const;
    // The row's whole sentence, what it shows (at most two lines) and the core's own text behind it.
    QString errorText() const;
    QString errorShownText() const;
    QString errorDetail() const;
    TextLink *retryButton() const { return m_retry; }
    QString countText() const;
    TextLink *chooseButton() const { return m_choose; }
    TextLink *addAllButton() const { return m_addAll; }
    bool choosingBarShown() const;
    TextLink *selectAllButton() const { return m_selectAll; }
    TextLink *addSelectedButton() const { return m_addSelected; }
    // The text over an empty list; empty while hidden.
    QString emptyText() const;

Q_SIGNALS:
    // Emitted when the retry link is clicked; the pane itself starts no reload.
    void retryRequested();

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillSources();
    void refresh();
    void fitError();

    GroupEditorState &m_state;
    QList<GroupEditorState::Library> m_sources; // item data of the picker: the index here
    QComboBox *m_source;
    SearchField *m_search;
    // Holds a rounded wash widget, typed as QWidget because that class is local to the source
    // file.
    QWidget *m_dynamic;
    Switch *m_switch;
    SmallSpinner *m_spinner;
    QWidget *m_errorRow;
    TokenLabel *m_error;
    // The full translated error sentence; m_error may show a two-line elided form of it.
    QString m_errorFull;
    QString m_errorDetail;
    TextLink *m_retry;
    TokenLabel *m_count;
    TextLink *m_choose;
    TextLink *m_addAll;
    QWidget *m_bar;
    TextLink *m_selectAll;
    TextLink *m_addSelected;
    QListView *m_list;
    CandidateListModel *m_model;
    // An overlay parented to the list's viewport and resized with it.
    TokenLabel *m_empty;
};

// The member pane lists members with drag reordering and remove and select buttons, plus the chips
// and node filter of subscriptions included whole.
class GroupEditorMembers : public QWidget {
    Q_OBJECT
public:
    GroupEditorMembers(GroupEditorState &state, QWidget *parent = nullptr);
    QListView *list() const { return m_list; }
    MemberListModel *model() const { return m_model; }
    // Its remove and toggle callbacks are set in the constructor and route to the state.
    MemberDelegate *delegate() const { return m_delegate; }
    TextLink *chooseButton() const { return m_choose; }
    TextLink *clearButton() const { return m_clear; }
    bool hintShown() const;
    bool barShown() const;
    TextLink *selectAllButton() const { return m_selectAll; }
    TextLink *removeSelectedButton() const { return m_removeSelected; }
    bool sourcesShown() const;
    FlowChips *chips() const { return m_chips; }
    QLineEdit *nodeFilterField() const { return m_filter; }
    bool emptyShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    GroupEditorState &m_state;
    TokenLabel *m_hint;
    TextLink *m_choose;
    TextLink *m_clear;
    QWidget *m_bar;
    TextLink *m_selectAll;
    TextLink *m_removeSelected;
    QWidget *m_sources;
    FlowChips *m_chips;
    QLineEdit *m_filter;
    QListView *m_list;
    MemberListModel *m_model;
    MemberDelegate *m_delegate;
    // The empty-state overlay with a tray symbol; it ignores the mouse and follows the viewport's
    // size.
    QWidget *m_empty;
};
