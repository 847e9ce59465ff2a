// The editor of one policy group, shown as a window-modal sheet over its host. It edits its own
// copy of the group line (GroupEditorState); nothing reaches the profile until the host takes the
// finished group. On showing it loads the core's node catalogue of the profile being edited
// through the host's loader, which feeds the candidate library and the missing-node badges.
// Submitting checks the group and hands it over: awaited through the host's `save` (the sheet is
// locked meanwhile), or through `apply` at once. A message back is shown; none closes the sheet.
#pragma once

#include "GroupEditorState.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Clipboard;
class GroupEditorConditions;
class GroupEditorHeader;
class GroupEditorLibrary;
class GroupEditorMembers;
class CapsuleButton;
class SheetFooter;
class QStackedWidget;

class GroupConfigSheet : public QDialog {
    Q_OBJECT
public:
    // Loads the node catalogue of the profile being edited; throws APIError.
    using LoadCatalog = std::function<QCoro::Task<SubscriptionCatalog>()>;

    // What the host does with the checked group; each answers none when done, else the message to
    // show. With `save` the sheet awaits it and never calls `apply`.
    using Save = std::function<QCoro::Task<std::optional<QString>>(ConfigGroup)>;
    using Apply = std::function<std::optional<QString>(const ConfigGroup &)>;
    struct Host {
        Save save;
        Apply apply;
        QString submitTitle; // "保存" when empty
    };

    GroupConfigSheet(Clipboard &clipboard, GroupEditorState::Inputs inputs, LoadCatalog loadCatalog, Host host,
                     QWidget *parent = nullptr);

    GroupEditorState &state() { return *m_state; }
    // Loads the catalogue once at a time; a result that arrives after the sheet closed is dropped.
    QCoro::Task<> refreshNodes();

    GroupEditorHeader *header() const { return m_header; }
    GroupEditorLibrary *library() const { return m_library; }
    GroupEditorMembers *members() const { return m_members; }
    SheetFooter *footer() const { return m_footer; }
    CapsuleButton *cancelButton() const;
    CapsuleButton *submitButton() const;
    // The network kinds' area (their conditions), shown instead of library and members.
    GroupEditorConditions *networkArea() const { return m_network; }
    bool networkAreaShown() const;

    // Checks the group and hands it to the host (the primary button, Return).
    void submit();
    bool saving() const { return m_saving; }

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<> runSave(QPointer<GroupConfigSheet> sheet, Save save, ConfigGroup candidate);
    void refresh();
    void showError();

    GroupEditorState *m_state;
    LoadCatalog m_loadCatalog;
    quint64 m_generation = 0; // bumped when the sheet closes
    bool m_started = false;
    GroupEditorHeader *m_header;
    QStackedWidget *m_middle;
    QWidget *m_split;
    GroupEditorLibrary *m_library;
    GroupEditorMembers *m_members;
    GroupEditorConditions *m_network;
    SheetFooter *m_footer;
    Host m_host;
    bool m_saving = false;
};
