// The configuration page: the header with the file name and its saved state, the notice of a file
// changed on disk, the overview strip that also picks the editor, the profile bar (narrow) or the
// profile side pane (940 px and wider), the editor of the chosen mode, and the action bar with the
// result line and restore, check and save. It works on the main window's draft through the
// window's ConfigPageFlows, so a save or switch goes on when the page is left.
#pragma once

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "ProfileEdit.h"

class AppActivation;
class CapsuleButton;
class ConfigDraft;
class ConfigEditor;
class ConfigFlow;
class ConfigPageFlows;
class FileReveal;
class NoticeCard;
class PaneHeader;
class QComboBox;
class QHBoxLayout;
class QStackedWidget;
class ResizablePane;
struct UiContext;

class ConfigView : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideThreshold = 940;
    static constexpr int margin = 28;

    ConfigView(ConfigPageFlows &flows, std::shared_ptr<FileReveal> reveal, QWidget *parent = nullptr);
    ~ConfigView() override;

    // What the profile list and the picker report: another profile (a dialog first when the draft
    // has unsaved edits), a delete (after its dialog), a name edit (the name sheet).
    void requestSwitch(const QString &name);
    void requestDelete(const QString &name);
    void requestEdit(const ProfileEdit &edit);
    void requestImport();
    void requestRestore();
    // The keyboard's save (Ctrl+S): a save when the save button would take it.
    void saveShortcut();

    bool isWide() const { return m_wide; }
    // The page's parts, for tests and pictures.
    PaneHeader *header() const { return m_header; }
    ConfigFlow *flow() const { return m_flow; }
    ConfigEditor *editor() const { return m_editor; }
    NoticeCard *diskNotice() const { return m_notice; }
    // The notice of unsaved edits left with their own profile by a switch made elsewhere, if shown.
    NoticeCard *leftNotice() const { return m_leftNotice; }
    QWidget *profileBar() const { return m_profileBar; }
    QComboBox *picker() const { return m_picker; }
    ResizablePane *sidePane() const { return m_side; }
    QFrame *popover() const { return m_popover; }
    CapsuleButton *importButton() const { return m_import; }
    CapsuleButton *createButton() const { return m_create; }
    CapsuleButton *revealButton() const { return m_revealButton; }
    CapsuleButton *restoreButton() const { return m_restore; }
    CapsuleButton *checkButton() const { return m_check; }
    CapsuleButton *saveButton() const { return m_save; }
    CapsuleButton *loadDiskButton() const { return m_loadDisk; }
    QWidget *currentEditor() const;
    // The result line's text (translated), or the unsaved mark's, or "".
    QString resultText() const;
    // The open dialog, if any (restore, switch or delete).
    QMessageBox *dialog() const { return m_dialog; }
    AppActivation *activation() const { return m_activation; }
    std::optional<QString> pendingSwitch() const { return m_pendingSwitch; }
    std::optional<QString> pendingDelete() const { return m_pendingDelete; }
    std::optional<ProfileEdit> profileEdit() const { return m_profileEdit; }
    // The open name sheet, if any.
    QWidget *nameSheet() const { return m_nameSheet; }
    QWidget *importSheet() const { return m_importSheet; }
    void showProfilePopover();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setWide(bool wide);
    QString subtitle() const;
    void refresh();
    void refreshResult();
    // The result beside the action buttons when its lines fit there whole, else on a line of its
    // own above them.
    void placeResult();
    void refreshPicker();
    void refreshLeftNotice();
    void showMode(const QString &mode);
    void draftTextChanged();
    QWidget *profileList(bool inPopover);
    void openDialog(QMessageBox *box);
    void closePopover();

    ConfigPageFlows &m_flows;
    UiContext &m_context;
    ConfigDraft &m_draft;
    std::shared_ptr<FileReveal> m_reveal;
    QPointer<ConfigPageFlows> m_flowsAlive;
    QPointer<ConfigDraft> m_draftAlive;
    bool m_wide = true;
    bool m_appeared = false;
    std::optional<QString> m_pendingSwitch;
    std::optional<QString> m_pendingDelete;
    std::optional<ProfileEdit> m_profileEdit;

    PaneHeader *m_header;
    CapsuleButton *m_import;
    CapsuleButton *m_create;
    CapsuleButton *m_revealButton;
    QWidget *m_noticeRow;
    NoticeCard *m_notice;
    CapsuleButton *m_loadDisk;
    QWidget *m_leftRow;
    NoticeCard *m_leftNotice = nullptr;
    QString m_leftKey; // the two names the notice shows, or ""
    ConfigFlow *m_flow;
    QWidget *m_profileBar;
    QComboBox *m_picker;
    CapsuleButton *m_manage;
    QHBoxLayout *m_editorRow;
    ResizablePane *m_side = nullptr;
    QWidget *m_sideList = nullptr;
    QStackedWidget *m_editors;
    QWidget *m_textCard;
    ConfigEditor *m_editor;
    std::map<QString, QWidget *> m_modeEditors;
    QHBoxLayout *m_resultRow;
    QHBoxLayout *m_resultAbove;
    QWidget *m_result = nullptr;
    int m_resultWidth = 0; // what the result needs to show its lines whole
    QString m_resultText;
    CapsuleButton *m_restore;
    CapsuleButton *m_check;
    CapsuleButton *m_save;
    QPointer<QMessageBox> m_dialog;
    QPointer<QFrame> m_popover;
    QPointer<QWidget> m_nameSheet;
    QPointer<QWidget> m_importSheet;
    AppActivation *m_activation;
};
