// The editor of one policy group, shown as a window-modal sheet over its host. It edits its own
// copy of the group line (GroupEditorState); nothing reaches the profile until the host takes the
// finished group. On showing it loads the core's node catalogue of the profile being edited
// through the host's loader, which feeds the candidate library and the missing-node badges.
#pragma once

#include "GroupEditorState.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <functional>

class GroupEditorHeader;
class GroupEditorLibrary;
class GroupEditorMembers;
class CapsuleButton;
class QStackedWidget;

class GroupConfigSheet : public QDialog {
    Q_OBJECT
public:
    // Loads the node catalogue of the profile being edited; throws APIError.
    using LoadCatalog = std::function<QCoro::Task<SubscriptionCatalog>()>;

    GroupConfigSheet(GroupEditorState::Inputs inputs, LoadCatalog loadCatalog, QWidget *parent = nullptr);

    GroupEditorState &state() { return *m_state; }
    // Loads the catalogue once at a time; a result that arrives after the sheet closed is dropped.
    QCoro::Task<> refreshNodes();

    GroupEditorHeader *header() const { return m_header; }
    GroupEditorLibrary *library() const { return m_library; }
    GroupEditorMembers *members() const { return m_members; }
    CapsuleButton *cancelButton() const { return m_cancel; }
    // The network kinds' area (their conditions), shown instead of library and members.
    QWidget *networkArea() const { return m_network; }
    bool networkAreaShown() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    GroupEditorState *m_state;
    LoadCatalog m_loadCatalog;
    quint64 m_generation = 0; // bumped when the sheet closes
    bool m_started = false;
    GroupEditorHeader *m_header;
    QStackedWidget *m_middle;
    QWidget *m_split;
    GroupEditorLibrary *m_library;
    GroupEditorMembers *m_members;
    QWidget *m_network;
    CapsuleButton *m_cancel;
};
