// What the rule and policy-group tables of the configuration page know and do, without any
// widget: the selection (line indices of the draft) with its anchor, the last refused delete, and
// every change of the section. Each change copies the draft's parsed document, edits the copy
// and writes its text back with one ConfigDraft::setText; a refused change writes nothing.
//
// Rows are line positions, so a draft change made elsewhere (the text editor, a reload) may
// leave a selected index naming another entry: such a change empties the selection and the
// anchor. The table's own edits keep or set the selection as each of them says.
#pragma once

#include "config/BatchEdits.h"
#include "config/StructuredConfig.h"
#include "ui/pages/editors/EditorRows.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class ConfigDraft;

class StructuredEditorState : public QObject {
    Q_OBJECT
public:
    struct Selection {
        QSet<int> rows;
        std::optional<int> anchor;
        bool operator==(const Selection &) const = default;
    };

    // The sheets' requests: each carries its own identity and the draft text it was made from.
    struct RuleEdit {
        QUuid id;
        std::optional<int> line; // none: a new rule
        ConfigRule rule;
        QString snapshot;
    };
    struct GroupEdit {
        QUuid id;
        std::optional<int> line; // none: a new group
        ConfigGroup group;
        QString snapshot;
    };
    struct BatchEdit {
        QUuid id;
        QSet<int> ids;
        QString section;
        QString snapshot;
    };

    static inline const QString ruleSection = QStringLiteral("Rule");
    static inline const QString groupSection = QStringLiteral("Proxy Group");
    static inline const QString draftChanged = QStringLiteral("草稿已更新，请关闭后重新编辑");
    static inline const QString nameTaken = QStringLiteral("这个名称已被使用，请选择其他名称");

    // `section` "Rule" is the rule table; any other names the policy-group table.
    StructuredEditorState(ConfigDraft &draft, QString section, QObject *parent = nullptr);

    ConfigDraft &draft() const { return m_draft; }
    QString section() const { return m_section; }
    bool editsRules() const { return m_section == ruleSection; }
    // Another section: the selection, the anchor and the delete error go (as they do on reset).
    void setSection(const QString &section);
    void reset();

    // The rows of the section, in file order, and their line indices.
    QList<EditorRow> rows() const;
    QList<int> ids() const;
    // The section holds entry lines the table cannot show (proxy chains are not counted).
    bool hasUnparsedLines() const;

    const Selection &selection() const { return m_selection; }
    const std::optional<QString> &batchError() const { return m_batchError; }

    // A click on a row with the modifiers held (Ctrl is the toggle key): pure over the selection
    // and the row order.
    static Selection selectRow(const Selection &current, const QList<int> &ids, int id,
                               Qt::KeyboardModifiers modifiers);
    void selectRow(int id, Qt::KeyboardModifiers modifiers);
    // The table's check boxes, the header tick and a double click: the selection as given.
    void setSelection(const Selection &selection);
    // "取消选择".
    void clearSelection();

    bool canMove(int offset) const;

    // The sheets' requests for the entry at that line, or for a new one.
    RuleEdit ruleEdit(std::optional<int> line) const;
    GroupEdit groupEdit(std::optional<int> line) const;
    BatchEdit batchEdit() const;

    // What the sheets' apply actions do: none when the draft took the change, else the message.
    std::optional<QString> applyRule(const RuleEdit &edit, const ConfigRule &rule);
    std::optional<QString> applyGroup(const GroupEdit &edit, const ConfigGroup &group);
    std::optional<QString> applyBatch(const BatchEdit &edit, const BatchPatch &patch);

    // The toolbar's delete (at once, refusals shown as the batch error) and moves (-1 up, +1 down).
    void deleteSelected();
    void move(int offset);

Q_SIGNALS:
    // The selection, the anchor or the delete error changed.
    void changed();

private:
    void write(const StructuredConfig &document);
    void draftTextChanged();
    void setState(Selection selection, std::optional<QString> batchError);

    ConfigDraft &m_draft;
    QString m_section;
    Selection m_selection;
    std::optional<QString> m_batchError;
    bool m_writing = false; // the draft's change is this table's own
};
