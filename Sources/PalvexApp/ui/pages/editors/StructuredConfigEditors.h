// The table editor of the configuration page for the draft's [Rule] or [Proxy Group] section: a
// card with the toolbar (title, row count, selection summary, add, edit or batch edit, delete,
// move up and down), the hint, a warning while the section holds lines the table cannot show,
// the last refused delete, and the editor table. Its sheets edit a copy and hand the result to
// StructuredEditorState, which writes the draft; saving is the page's business.
#pragma once

#include "StructuredEditorState.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class CapsuleButton;
class ConfigBatchEditSheet;
class EditorTable;
class EditorToolbar;
class QDialog;
class QVBoxLayout;
class RuleConfigSheet;
class TextLink;
class TokenLabel;
struct UiContext;

class StructuredConfigEditors : public QWidget {
    Q_OBJECT
public:
    // `section` "Rule" shows the rule table; any other the policy-group table.
    StructuredConfigEditors(UiContext &context, ConfigDraft &draft, const QString &section, QWidget *parent = nullptr);

    StructuredEditorState &state() const { return *m_state; }
    void setSection(const QString &section);

    // The toolbar's commands.
    void edit(std::optional<int> line);
    void editSelection(); // "编辑" or "批量编辑"
    void deleteSelected();
    void move(int offset);

    EditorToolbar *toolbar() const { return m_toolbar; }
    EditorTable *table() const { return m_table; }
    TokenLabel *titleLabel() const { return m_title; }
    TokenLabel *countLabel() const { return m_count; }
    QWidget *summary() const { return m_summary; }
    TokenLabel *summaryLabel() const { return m_summaryText; }
    TextLink *clearSelectionLink() const { return m_clear; }
    CapsuleButton *addButton() const { return m_add; }
    CapsuleButton *editButton() const { return m_edit; }
    CapsuleButton *deleteButton() const { return m_delete; }
    CapsuleButton *upButton() const { return m_up; }
    CapsuleButton *downButton() const { return m_down; }
    QWidget *warning() const { return m_warning; }
    // The refused delete's ErrorText, while one is shown.
    QWidget *errorText() const { return m_error; }
    // The open sheet, if any.
    RuleConfigSheet *ruleSheet() const;
    ConfigBatchEditSheet *batchSheet() const;
    QDialog *groupSheet() const;

private:
    void refreshRows();
    void refreshState();
    void retitle();
    void openGroupSheet(const StructuredEditorState::GroupEdit &request);
    template <typename Sheet>
    Sheet *present(Sheet *sheet);

    UiContext &m_context;
    ConfigDraft &m_draft;
    StructuredEditorState *m_state;
    std::optional<QString> m_shownError;
    EditorToolbar *m_toolbar;
    TokenLabel *m_title;
    TokenLabel *m_count;
    QWidget *m_summary;
    TokenLabel *m_summaryText;
    TextLink *m_clear;
    CapsuleButton *m_add;
    CapsuleButton *m_edit;
    CapsuleButton *m_delete;
    CapsuleButton *m_up;
    CapsuleButton *m_down;
    QWidget *m_warning;
    QVBoxLayout *m_errorSlot;
    QWidget *m_error = nullptr;
    QVBoxLayout *m_tableSlot;
    EditorTable *m_table = nullptr;
    QPointer<RuleConfigSheet> m_ruleSheet;
    QPointer<ConfigBatchEditSheet> m_batchSheet;
    QPointer<QDialog> m_groupSheet;
};
