/*
 * Builds the configuration page: a header with import, create and reveal buttons, notices for a
 * file changed on disk and for edits left behind by a switch, the overview strip, the profile list
 * as a side pane (wide) or a picker bar with a popover (narrow), one lazily made editor per mode,
 * and an action bar with the result line. The text and status live in ConfigDraft and the
 * operations in ConfigPageFlows. refresh and refreshPicker re-read the draft, the flows and Core
 * whenever they signal. User requests pass through confirmation dialogs or name sheets, one of
 * each at a time, before reaching the flows. Pending dialog targets are stored and cleared when a
 * dialog ends.
 */
#include "ConfigView.h"

#include "ConfigEditor.h"
#include "ConfigFlow.h"
#include "ConfigPageFlows.h"
#include "ConfigPageViews.h"
#include "ConfigTexts.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "config/ProfileStore.h"
#include "engine/Core.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FilledText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/FileReveal.h"
#include "Platform/Localization.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A symbol before a text in one tone: the result line ("checkmark.circle.fill", 7 apart) and the
// unsaved mark (a 6-px dot, 6 apart).
class SymbolText : public QWidget {
public:
    // The symbol and text share one tone and one top line; the text wraps beside the symbol.
    SymbolText(const QString &symbol, int symbolSize, int spacing, const QString &text, DS::ColorToken tone, QWidget *parent)
        : QWidget(parent), m_symbol(symbol), m_symbolSize(symbolSize), m_spacing(spacing), m_text(text), m_tone(tone)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(DS::font(DS::FontToken::smallStrong));
        // The hint is the single-line width plus 2 px of slack, and the taller of the font line
        // and the symbol plus 4 px.
        return { m_symbolSize + m_spacing + metrics.horizontalAdvance(m_text) + 2, std::max(metrics.height(), m_symbolSize) + 4 };
    }
    // The minimum width leaves 20 px for text past the symbol, so that the widget can be squeezed
    // and its text wraps instead.
    QSize minimumSizeHint() const override { return { m_symbolSize + m_spacing + 20, sizeHint().height() }; }
    // A line longer than the row (a loaded version the running core does not use yet, in
    // English) wraps rather than losing its end.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QFontMetrics metrics(DS::font(DS::FontToken::smallStrong));
        // The rectangle is made very tall so that boundingRect reports the full wrapped text
        // height for this width.
        const int lines = metrics.boundingRect(textRect(width, 100000), Qt::TextWordWrap, m_text).height();
        return std::max(lines, m_symbolSize) + 4;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(DS::color(m_tone, this));
        const QFont font = DS::font(DS::FontToken::smallStrong);
        const int line = QFontMetrics(font).height();
        // The symbol sits beside the first line.
        painter.setFont(Symbols::font(m_symbolSize));
        // The symbol's box is the taller of one text line and the symbol, starting 2 px down like
        // the text, so it lines up with the first line.
        painter.drawText(QRect(0, 2, m_symbolSize, std::max(line, m_symbolSize)), Qt::AlignCenter, Symbols::glyph(m_symbol));
        painter.setFont(font);
        painter.drawText(textRect(width(), height() - 2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
    }

private:
    QRect textRect(int width, int height) const
    {
        const int x = m_symbolSize + m_spacing;
        // The text starts past the symbol and spacing, 2 px from the top; its width is kept at
        // least 1 px, so a very narrow widget still measures.
        return { x, 2, std::max(1, width - x), height };
    }

    QString m_symbol;
    int m_symbolSize;
    int m_spacing;
    QString m_text;
    DS::ColorToken m_tone;
};

// The accessible name is the same translated text as the label.
CapsuleButton *button(const QString &text, QWidget *parent, bool prominent = false)
{
    auto *made = new CapsuleButton(Localization::translate(text),
        prominent ? CapsuleButton::Kind::primary : CapsuleButton::Kind::secondary, parent);
    made->setAccessibleName(Localization::translate(text));
    return made;
}

// When the translated text is already shown, nothing changes, so refresh can call this every time
// without causing a relayout.
void retitle(CapsuleButton *button, const QString &text)
{
    const QString shown = Localization::translate(text);
    if (button->text() == shown)
        return;
    button->setText(shown);
    button->setAccessibleName(shown);
    // The label's width changes (for example "check" to "checking"), so the layout, and
    // placeResult's sums, need the new size hint.
    button->updateGeometry();
}

// Every page row shares the page's side margins; only the bottom gap differs.
QHBoxLayout *row(int bottom)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(ConfigView::margin, 0, ConfigView::margin, bottom);
    return layout;
}

} // namespace

// A null reveal is replaced by the desktop reveal. The alive pointers are kept so that the
// destructor can tell whether the flows and draft still exist.
ConfigView::ConfigView(ConfigPageFlows &flows, std::shared_ptr<FileReveal> reveal, QWidget *parent)
    : QWidget(parent)
    , m_flows(flows)
    , m_context(flows.context())
    , m_draft(flows.draft())
    , m_reveal(reveal ? std::move(reveal) : std::make_shared<DesktopFileReveal>())
    , m_flowsAlive(&flows)
    , m_draftAlive(&flows.draft())
{
    setObjectName(QStringLiteral("configView"));
    Core &core = m_context.core;

    // Header.
    auto *trailing = new QWidget;
    // Import, create and reveal sit in one row at the trailing end of the header.
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_import = button(ConfigTexts::importProfile, trailing);
    m_import->setObjectName(QStringLiteral("configImport"));
    m_import->setToolTip(Localization::translateKey(ConfigTexts::importHelp));
    m_create = button(ConfigTexts::createProfile, trailing);
    m_create->setObjectName(QStringLiteral("configCreate"));
    m_create->setToolTip(Localization::translateKey(ConfigTexts::createHelp));
    m_revealButton = button(ConfigTexts::reveal, trailing);
    m_revealButton->setObjectName(QStringLiteral("configReveal"));
    controls->addWidget(m_import);
    controls->addWidget(m_create);
    controls->addWidget(m_revealButton);
    m_header = new PaneHeader(ConfigTexts::title, subtitle(), false, trailing, this);

    // The notice of a file changed on disk.
    m_noticeRow = new QWidget(this);
    // The disk notice's row exists from the start; refresh only shows or hides it.
    auto *noticeLayout = row(12);
    m_noticeRow->setLayout(noticeLayout);
    m_notice = new NoticeCard(DS::ColorToken::warn, QStringLiteral("doc.badge.ellipsis"), ConfigTexts::diskTitle,
        ConfigTexts::diskDetail, m_noticeRow);
    m_notice->setObjectName(QStringLiteral("configDiskNotice"));
    auto *copyDraft = button(ConfigTexts::copyDraft, m_notice);
    copyDraft->setObjectName(QStringLiteral("configCopyDraft"));
    m_loadDisk = button(ConfigTexts::loadDisk, m_notice, true);
    m_loadDisk->setObjectName(QStringLiteral("configLoadDisk"));
    m_notice->addAction(copyDraft);
    m_notice->addAction(m_loadDisk);
    noticeLayout->addWidget(m_notice);

    // The notice of unsaved edits left behind by a switch made elsewhere, built for its names.
    m_leftRow = new QWidget(this);
    m_leftRow->setObjectName(QStringLiteral("configLeftRow"));
    m_leftRow->setLayout(row(12));
    m_leftRow->hide();

    // The overview strip.
    m_flow = new ConfigFlow(this);
    auto *flowRow = row(14);
    flowRow->addWidget(m_flow);

    // The profile bar of the narrow layout.
    m_profileBar = new QWidget(this);
    m_profileBar->setObjectName(QStringLiteral("configProfileBar"));
    auto *bar = row(12);
    m_profileBar->setLayout(bar);
    auto *pickerTitle = new TokenLabel(Localization::translate(ConfigTexts::currentProfile), DS::FontToken::small,
        DS::ColorToken::ink2, m_profileBar);
    m_picker = new QComboBox(m_profileBar);
    m_picker->setObjectName(QStringLiteral("configPicker"));
    m_picker->setAccessibleName(Localization::translateKey(ConfigTexts::currentProfile));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setMinimumContentsLength(12);
    m_manage = button(ConfigTexts::manageProfiles, m_profileBar);
    m_manage->setObjectName(QStringLiteral("configManageProfiles"));
    bar->setSpacing(8);
    bar->addWidget(pickerTitle);
    bar->addWidget(m_picker);
    bar->addWidget(m_manage);
    bar->addStretch(1);

    // The editor row: the side pane (wide) and the editor of the mode.
    m_editorRow = row(16);
    // Top alignment keeps the side pane and the editor starting at the same line when their
    // heights differ.
    m_editorRow->setSpacing(16);
    m_editorRow->setAlignment(Qt::AlignTop);
    m_sideList = profileList(false);
    // The side pane's width is resizable; core.defaults() is passed so that the pane can keep its
    // size between runs.
    m_side = new ResizablePane(core.defaults(), PaneSizing::configProfiles(), m_sideList, this);
    m_side->setObjectName(QStringLiteral("configSidePane"));
    m_editorRow->addWidget(m_side);
    m_editors = new QStackedWidget(this);
    m_editors->setObjectName(QStringLiteral("configEditors"));
    auto *card = new CardSurface;
    card->setRadius(16);
    // The text editor is made up front and recorded under the text mode; other modes' editors are
    // made in showMode when first shown.
    m_textCard = card;
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(2, 2, 2, 2);
    m_editor = new ConfigEditor(card);
    cardLayout->addWidget(m_editor);
    m_editors->addWidget(card);
    m_modeEditors[ConfigTexts::text] = card;
    m_editorRow->addWidget(m_editors, 1);

    // The action bar, and above it the result when it does not fit beside the buttons.
    m_resultAbove = row(10);
    // The result has two homes: m_resultRow beside the buttons or m_resultAbove over them.
    // placeResult moves it between the two.
    auto *actions = row(28);
    m_resultRow = new QHBoxLayout;
    m_resultRow->setContentsMargins(0, 0, 0, 0);
    actions->addLayout(m_resultRow, 1);
    actions->addStretch(0);
    actions->setSpacing(8);
    m_restore = button(ConfigTexts::restore, this);
    m_restore->setObjectName(QStringLiteral("configRestore"));
    m_check = button(ConfigTexts::check, this);
    m_check->setObjectName(QStringLiteral("configCheck"));
    m_save = button(ConfigTexts::save, this, true);
    m_save->setObjectName(QStringLiteral("configSave"));
    actions->addWidget(m_restore);
    actions->addWidget(m_check);
    actions->addWidget(m_save);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_leftRow);
    column->addWidget(m_noticeRow);
    column->addLayout(flowRow);
    column->addWidget(m_profileBar);
    column->addLayout(m_editorRow, 1);
    column->addLayout(m_resultAbove);
    column->addLayout(actions);

    // Wiring.
    connect(m_import, &QAbstractButton::clicked, this, &ConfigView::requestImport);
    connect(m_create, &QAbstractButton::clicked, this, [this] { requestEdit(ProfileEdit::create()); });
    connect(m_revealButton, &QAbstractButton::clicked, this, [this] { m_reveal->reveal(m_context.core.config().configPath()); });
    connect(copyDraft, &QAbstractButton::clicked, this, [this] { m_context.clipboard.setText(m_draft.text()); });
    connect(m_loadDisk, &QAbstractButton::clicked, this, &ConfigView::requestRestore);
    connect(m_flow, &ConfigFlow::modeChosen, this, [this](const QString &mode) { m_draft.setEditorMode(mode); });
    // The picker is put back on the active profile before the request, because the request may ask
    // first, be refused or do nothing; the picker changes only when Core later reports the switch.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString name = m_picker->itemData(index).toString();
        refreshPicker(); // it shows the active profile until a switch made it another
        requestSwitch(name);
    });
    connect(m_manage, &QAbstractButton::clicked, this, &ConfigView::showProfilePopover);
    connect(m_editor, &ConfigEditor::textEdited, this, [this](const QString &text) { m_draft.setText(text); });
    connect(m_restore, &QAbstractButton::clicked, this, &ConfigView::requestRestore);
    connect(m_check, &QAbstractButton::clicked, this, [this] { m_flows.run(false); });
    connect(m_save, &QAbstractButton::clicked, this, &ConfigView::saveShortcut);
    // Ctrl+S works anywhere inside the page and goes through saveShortcut, so that it obeys the
    // save button's enabled state.
    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, &ConfigView::saveShortcut);

    connect(&m_draft, &ConfigDraft::textChanged, this, &ConfigView::draftTextChanged);
    connect(&m_draft, &ConfigDraft::editorModeChanged, this, [this] { showMode(m_draft.editorMode()); });
    for (auto signal : { &ConfigDraft::savedChanged, &ConfigDraft::busyChanged, &ConfigDraft::changedOnDiskChanged,
             &ConfigDraft::messageChanged, &ConfigDraft::pathChanged })
        connect(&m_draft, signal, this, &ConfigView::refresh);
    connect(&m_draft, &ConfigDraft::documentChanged, this, [this] { m_flow->setDocument(m_draft.document()); });
    // The run state names the save button; the profile, takeover and routing gates open it.
    for (auto signal : { &Core::statusChanged, &Core::profileChanged, &Core::takeoverChanged, &Core::policiesChanged })
        connect(&core, signal, this, [this] {
            refreshPicker();
            refresh();
        });
    // Coming back to the app lets the flows look at the file again, which may raise the disk
    // notice.
    m_activation = new AppActivation(this);
    connect(m_activation, &AppActivation::becameActive, this, [this] { m_flows.becameActive(); });

    m_editor->setText(m_draft.text());
    m_flow->setDocument(m_draft.document());
    showMode(m_draft.editorMode());
    refreshPicker();
    setWide(true);
    refresh();
    // Back on the page, the text shows where the user left it (the mode is the draft's already).
    if (const std::optional<EditorPlace> place = m_flows.editorPlace(m_draft.path()))
        m_editor->setPlace(*place);

    // The page appears: the list, then the file.
    m_flows.appeared();
    // Marks the page as shown once the flows have been told it appeared.
    m_appeared = true;
    Motion::entrance(m_flow, 0);
    Motion::entrance(m_editors, 1);
}

ConfigView::~ConfigView()
{
    // At the window's end its flows and draft may be gone before its pages.
    if (m_flowsAlive && m_draftAlive && !m_draft.path().isEmpty())
        m_flows.keepEditorPlace(m_draft.path(), m_editor->place());
    // The popover is a separate top-level popup, so it is scheduled for deletion here as well.
    if (m_popover)
        m_popover->deleteLater();
}

QWidget *ConfigView::profileList(bool inPopover)
{
    // The callbacks hold a guarded pointer because the list and its popover may outlive a call on
    // this view; a gone view makes them do nothing.
    QPointer<ConfigView> self(this);
    ConfigPageViews::ProfileListCallbacks callbacks {
        [self, inPopover](QString name) {
            if (!self)
                return;
            if (inPopover)
                self->closePopover();
            self->requestSwitch(name);
        },
        [self, inPopover](ProfileEdit edit) {
            if (!self)
                return;
            if (inPopover)
                self->closePopover();
            self->requestEdit(edit);
        },
        [self](QString name) {
            if (self)
                self->requestDelete(name); // the popover stays open
        },
    };
    return ConfigPageViews::profileList(m_context, m_draft, std::move(callbacks));
}

// Opens the narrow layout's profile list as a popup under the manage button; a second call while
// one is open does nothing.
void ConfigView::showProfilePopover()
{
    if (m_popover)
        return;
    auto *frame = new QFrame(this, Qt::Popup);
    frame->setObjectName(QStringLiteral("configProfilePopover"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    // 280 by 420 px of list plus the 12-px margin on each side, giving 304 by 444.
    frame->setFixedSize(280 + 24, 420 + 24);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 12, 12, 12);
    QWidget *list = profileList(true);
    list->setParent(frame);
    // Busy at opening greys the whole list; the list also disables its own controls on later busy
    // changes.
    list->setEnabled(!m_draft.busy());
    layout->addWidget(list);
    // Placed in global coordinates 4 px below the manage button's bottom edge.
    frame->move(m_manage->mapToGlobal(QPoint(0, m_manage->height() + 4)));
    m_popover = frame;
    frame->show();
}

void ConfigView::closePopover()
{
    if (m_popover)
        m_popover->close();
}

QString ConfigView::subtitle() const
{
    // Edits left with another profile are that profile's: its file is named, not the active one.
    const QString path = m_flows.detachedProfile() ? m_draft.path() : m_context.core.config().configPath();
    const QString file = QFileInfo(path).fileName();
    return file + (m_draft.hasUnsavedEdits() ? ConfigTexts::unsavedSuffix : ConfigTexts::savedSuffix);
}

QWidget *ConfigView::currentEditor() const
{
    return m_editors->currentWidget();
}

// Shows the editor for a mode, making and caching it on first use. Each editor lives once in
// m_editors and m_modeEditors, found by key.
void ConfigView::showMode(const QString &mode)
{
    m_flow->setSelection(mode);
    QString key = mode;
    // Any mode other than text, subscriptions and rules maps to the groups editor: choosing the
    // fallback mode, for example, shows the proxy group editor.
    if (mode != ConfigTexts::text && mode != ConfigTexts::subscriptions && mode != ConfigTexts::rules)
        key = ConfigTexts::groups; // and any other value
    auto found = m_modeEditors.find(key);
    if (found == m_modeEditors.end()) {
        QWidget *made = nullptr;
        if (key == ConfigTexts::subscriptions)
            made = ConfigPageViews::subscriptionsEditor(m_context, m_draft);
        else if (key == ConfigTexts::rules)
            made = ConfigPageViews::structuredEditor(m_context, m_draft, QStringLiteral("Rule"));
        else
            made = ConfigPageViews::structuredEditor(m_context, m_draft, QStringLiteral("Proxy Group"));
        m_editors->addWidget(made);
        found = m_modeEditors.emplace(key, made).first;
    }
    m_editors->setCurrentWidget(found->second);
    // The text editor stays usable while busy; the structured editors are disabled until the
    // operation ends.
    found->second->setEnabled(key == ConfigTexts::text || !m_draft.busy());
}

// The editor is given the draft's text back, so that edits made elsewhere, such as a restore, show
// up in it.
void ConfigView::draftTextChanged()
{
    m_editor->setText(m_draft.text());
    // A result line goes away at the first edit (not while an operation waits for its answer).
    if (!m_draft.busy())
        m_draft.setMessage(std::nullopt);
    refresh();
}

// Asks to switch to a profile, confirming first when unsaved edits would be lost, and lets the
// flows do the switch.
void ConfigView::requestSwitch(const QString &name)
{
    const ProfileStore *store = m_context.core.profileStore();
    // Asking for the profile that is already active does nothing.
    if (store && name == store->activeName())
        return;
    // Back to the profile the edits belong to: they stay, nothing to ask.
    const std::optional<QString> left = m_flows.detachedProfile();
    // Switching back to the profile that holds the left-behind edits never copies the draft and
    // needs no dialog.
    if (left && ProfileStore::sameName(*left, name)) {
        m_flows.switchProfile(*left, false);
        return;
    }
    if (m_draft.hasUnsavedEdits()) {
        // The target is stored on the view, not only in the lambda, so that a dialog closed in any
        // way (escape, replacement by another dialog) clears it through finished.
        m_pendingSwitch = name;
        auto *box = new QMessageBox(QMessageBox::Warning, QString(), Localization::translateKey(ConfigTexts::switchTitle),
            QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("configSwitchDialog"));
        box->setInformativeText(Localization::translate(ConfigTexts::switchMessage));
        QPushButton *discard = box->addButton(FilledText::filled(ConfigTexts::discardAndSwitch, name), QMessageBox::DestructiveRole);
        QPushButton *copy = box->addButton(FilledText::filled(ConfigTexts::copyAndSwitch, name), QMessageBox::AcceptRole);
        QPushButton *cancel = box->addButton(Localization::translate(ConfigTexts::cancel), QMessageBox::RejectRole);
        discard->setObjectName(QStringLiteral("discardAndSwitch"));
        copy->setObjectName(QStringLiteral("copyAndSwitch"));
        cancel->setObjectName(QStringLiteral("cancel"));
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        // exchange takes the target and clears it, so only the first button click can switch.
        // Discard switches without the draft and copy switches carrying it. Cancel only clears.
        connect(box, &QMessageBox::buttonClicked, this, [this, box, discard, copy](QAbstractButton *clicked) {
            const std::optional<QString> target = std::exchange(m_pendingSwitch, std::nullopt);
            if (target && (clicked == discard || clicked == copy))
                m_flows.switchProfile(*target, clicked == copy);
            Q_UNUSED(box);
        });
        connect(box, &QDialog::finished, this, [this] { m_pendingSwitch.reset(); });
        openDialog(box);
        return;
    }
    // With no unsaved edits the switch goes ahead at once, without copying.
    m_flows.switchProfile(name, false);
}

void ConfigView::requestDelete(const QString &name)
{
    // Stored like the switch target, so that only a click on remove in this dialog deletes it, and
    // only once.
    m_pendingDelete = name;
    auto *box = new QMessageBox(QMessageBox::Warning, QString(),
        FilledText::filled(ConfigTexts::deleteTitle, name), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("configDeleteDialog"));
    // The profile that unsaved edits left behind by a switch belong to: they are not deleted with it.
    const std::optional<QString> left = m_flows.detachedProfile();
    // ProfileStore::sameName decides the match, so a name written differently that the store
    // treats as the same still counts.
    const bool holdsEdits = left && ProfileStore::sameName(*left, name);
    box->setInformativeText(Localization::translate(holdsEdits ? ConfigTexts::deleteKeepsEditsMessage : ConfigTexts::deleteMessage));
    QPushButton *remove = box->addButton(Localization::translate(ConfigTexts::deleteProfile), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(Localization::translate(ConfigTexts::cancel), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("deleteProfile"));
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        const std::optional<QString> target = std::exchange(m_pendingDelete, std::nullopt);
        if (target && clicked == remove)
            m_flows.deleteProfile(*target);
    });
    connect(box, &QDialog::finished, this, [this] { m_pendingDelete.reset(); });
    openDialog(box);
}

// Asks before dropping the draft; does nothing while an operation is running.
void ConfigView::requestRestore()
{
    if (m_draft.busy())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), Localization::translateKey(ConfigTexts::restoreTitle),
        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("configRestoreDialog"));
    // Edits left with another profile are dropped for the active profile, not for a disk version.
    const QString drop = m_flows.detachedProfile() ? ConfigTexts::discardEdits : ConfigTexts::loadDisk;
    QPushButton *load = box->addButton(Localization::translate(drop), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(Localization::translate(ConfigTexts::cancel), QMessageBox::RejectRole);
    load->setObjectName(QStringLiteral("loadDisk"));
    cancel->setObjectName(QStringLiteral("cancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // A save may start while the dialog is open: its result must not be overtaken by older text.
    load->setEnabled(!m_draft.busy());
    // The connection uses the button as its context, so it ends when the dialog and its button are
    // deleted.
    connect(&m_draft, &ConfigDraft::busyChanged, load, [this, load] { load->setEnabled(!m_draft.busy()); });
    connect(box, &QMessageBox::buttonClicked, this, [this, load](QAbstractButton *clicked) {
        if (clicked == load)
            m_flows.restore();
    });
    openDialog(box);
}

// Opens the name sheet for a create, duplicate or rename; ignored while busy.
void ConfigView::requestEdit(const ProfileEdit &edit)
{
    if (m_draft.busy())
        return;
    // One name sheet at a time: a new request replaces the sheet of an older one.
    if (m_nameSheet) {
        // The older sheet is closed and forgotten before a new one is made, so at most one sheet
        // exists.
        m_nameSheet->close();
        m_nameSheet = nullptr;
    }
    m_profileEdit = edit;
    QPointer<ConfigView> self(this);
    QPointer<ConfigPageFlows> flows(&m_flows);
    const QString id = edit.id();
    // The submit lambda holds a guarded pointer to the flows; if they are gone it returns a task
    // that finishes at once.
    auto submit = [flows, edit](QString name) -> QCoro::Task<> {
        if (!flows)
            return []() -> QCoro::Task<> { co_return; }();
        return flows->submitName(edit, std::move(name));
    };
    // The sheet's closing callback clears m_profileEdit only if it still holds this request's id,
    // so an older sheet closing late cannot clear a newer request.
    m_nameSheet = ConfigPageViews::nameSheet(m_context, edit, std::move(submit), [self, id] {
        if (self && self->m_profileEdit && self->m_profileEdit->id() == id)
            self->m_profileEdit.reset();
    }, this);
}

void ConfigView::requestImport()
{
    if (m_draft.busy())
        return;
    // A second import while a sheet is open does nothing.
    if (m_importSheet)
        return;
    m_importSheet = ConfigPageViews::importSheet(m_context, {}, this);
}

// Shows one confirmation at a time: an open one is closed first, which triggers its finished
// handler and clears its pending target.
void ConfigView::openDialog(QMessageBox *box)
{
    if (m_dialog)
        m_dialog->close();
    // Window-modal and non-blocking; the dialog deletes itself once closed, and the answer arrives
    // through the connected lambdas.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_dialog = box;
    box->open();
}

void ConfigView::saveShortcut()
{
    // The shortcut follows the button's gates: busy, nothing to save, profile gate or changed on
    // disk.
    if (!m_save->isEnabled())
        return;
    // Edits whose profile was deleted have no file of their own left: they become a new profile.
    if (m_flows.detachedProfileDeleted())
        requestEdit(ProfileEdit::create());
    else
        m_flows.run(true);
}

// The layout switches at wideThreshold, and the result line is placed again, since the room beside
// the buttons changed.
void ConfigView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setWide(width() >= wideThreshold);
    placeResult();
}

void ConfigView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setWide(width() >= wideThreshold);
}

// Wide shows the side pane and hides the picker bar; narrow does the opposite.
void ConfigView::setWide(bool wide)
{
    m_wide = wide;
    m_side->setVisible(wide);
    m_profileBar->setVisible(!wide);
    // A popover only belongs to the narrow layout, so turning wide closes it.
    if (wide)
        closePopover();
}

// Fills the picker with the profile names and selects the active one. Without a store the first
// name counts as active.
void ConfigView::refreshPicker()
{
    const Core &core = m_context.core;
    const QStringList names = core.config().profileNames();
    QString active;
    if (const ProfileStore *store = core.profileStore())
        active = store->activeName();
    else if (!names.isEmpty())
        active = names.first();
    // The combo's signals are blocked while it is refilled and reselected, so that these
    // programmatic changes are not reported as the user's choice.
    const QSignalBlocker blocker(m_picker);
    // The items are rebuilt only when the names or their order differ, which keeps an open popup
    // and its state otherwise.
    bool same = m_picker->count() == names.size();
    for (int i = 0; same && i < names.size(); ++i)
        same = m_picker->itemData(i).toString() == names[i];
    if (!same) {
        m_picker->clear();
        for (const QString &name : names)
            m_picker->addItem(name, name); // profile names stand as written
    }
    // If the active name is not among the items, findData gives -1 and the picker shows no
    // selection.
    m_picker->setCurrentIndex(m_picker->findData(active));
}

// Re-reads the draft, the flows and Core, and applies the subtitle, the notices, the enabled
// states and the titles of the action buttons, then the result line.
void ConfigView::refresh()
{
    const Core &core = m_context.core;
    const bool busy = m_draft.busy();
    const bool saved = !m_draft.hasUnsavedEdits();
    const bool running = core.state().kind() == CoreState::Kind::running;
    m_header->setSubtitle(subtitle());

    const bool left = m_flows.detachedProfile().has_value();
    const bool deleted = m_flows.detachedProfileDeleted();
    // A deleted profile has no disk version to load.
    m_noticeRow->setVisible(m_draft.changedOnDisk() && !deleted);
    // The left-behind notice is brought up to date on every refresh; it rebuilds itself only when
    // its names change.
    refreshLeftNotice();
    m_loadDisk->setEnabled(!busy);
    m_import->setEnabled(!busy);
    m_create->setEnabled(!busy);
    m_sideList->setEnabled(!busy);
    for (const auto &[mode, editor] : m_modeEditors)
        if (mode != ConfigTexts::text)
            editor->setEnabled(!busy);

    // Restore has work to do when there are edits or when the disk version differs.
    m_restore->setEnabled(!busy && (!saved || m_draft.changedOnDisk()));
    m_restore->setToolTip(Localization::translateKey(saved ? ConfigTexts::nothingToRestore : ConfigTexts::restoreHelp));
    retitle(m_check, busy ? ConfigTexts::checking : ConfigTexts::check);
    m_check->setEnabled(!busy);
    // A profile left behind is not the running core's: its save applies nothing.
    retitle(m_save, busy ? ConfigTexts::working
            : deleted        ? ConfigTexts::saveAsNew
            : running && !left ? ConfigTexts::saveAndApply
                               : ConfigTexts::save);
    // With edits and not busy, a save needs the profile gate open and no change on disk. A deleted
    // profile skips both, since its save makes a new profile instead. For example, a running core
    // with no left-behind edits is titled save and apply, and the same with edits left behind is
    // titled save.
    m_save->setEnabled(!busy && !saved && (deleted || (core.config().canChangeProfile() && !m_draft.changedOnDisk())));
    m_save->setToolTip(Localization::translateKey(saved ? ConfigTexts::nothingToSave
            : deleted                                    ? ConfigTexts::createHelp
                                                         : ConfigTexts::saveHelp));
    m_editor->setErrorLine(m_flows.errorLine());
    refreshResult();
}

// Keeps the left-behind notice matching the flows: the buttons' enabled states are updated on
// every call, and the card is rebuilt only when its key changes.
void ConfigView::refreshLeftNotice()
{
    const std::optional<QString> left = m_flows.detachedProfile();
    QString active;
    if (left) {
        const ProfileStore *store = m_context.core.profileStore();
        // Without a store, the active profile is named by the config file's base name.
        active = store ? store->activeName() : QFileInfo(m_context.core.config().configPath()).completeBaseName();
    }
    const bool deleted = m_flows.detachedProfileDeleted();
    // The key holds the left profile, the active profile and whether the left one was deleted; an
    // empty key means there is nothing left behind.
    const QString key = left ? *left + u'\n' + active + (deleted ? u"\ndeleted" : u"") : QString();
    // Copy draft stays enabled while busy because it only reads the text; the other actions wait
    // for the operation.
    if (m_leftNotice)
        for (auto *action : m_leftNotice->findChildren<CapsuleButton *>(QString(), Qt::FindDirectChildrenOnly))
            if (action->objectName() != QStringLiteral("configLeftCopyDraft"))
                action->setEnabled(!m_draft.busy());
    if (key == m_leftKey)
        return;
    m_leftKey = key;
    if (m_leftNotice) {
        m_leftNotice->hide();
        m_leftNotice->deleteLater();
        m_leftNotice = nullptr;
    }
    m_leftRow->setVisible(left.has_value());
    if (!left)
        return;
    // Once their profile is deleted the edits can only be copied, saved as a new profile (the save
    // button) or discarded.
    auto *notice = deleted
        ? new NoticeCard(DS::ColorToken::warn, QStringLiteral("trash"), FilledText::filled(ConfigTexts::deletedTitle, *left),
              ConfigTexts::deletedDetail, m_leftRow)
        : new NoticeCard(DS::ColorToken::warn, QStringLiteral("arrow.triangle.2.circlepath"),
              FilledText::filled(ConfigTexts::leftTitle, active),
              FilledText::filled(ConfigTexts::leftDetail, { *left, *left }), m_leftRow);
    // The deleted card has no switch-back button, because there is no profile to return to; copy
    // and discard stay.
    notice->setObjectName(QStringLiteral("configLeftNotice"));
    auto *copy = button(ConfigTexts::copyDraft, notice);
    copy->setObjectName(QStringLiteral("configLeftCopyDraft"));
    connect(copy, &QAbstractButton::clicked, this, [this] { m_context.clipboard.setText(m_draft.text()); });
    notice->addAction(copy);
    if (!deleted) {
        auto *back = new CapsuleButton(FilledText::filled(ConfigTexts::switchBack, *left), CapsuleButton::Kind::secondary, notice);
        back->setAccessibleName(back->text());
        back->setObjectName(QStringLiteral("configLeftSwitchBack"));
        back->setEnabled(!m_draft.busy());
        const QString name = *left;
        // The name is copied into the lambda, so that the button switches to the profile it was
        // built for even after the flows change.
        connect(back, &QAbstractButton::clicked, this, [this, name] { requestSwitch(name); });
        notice->addAction(back);
    }
    auto *discard = button(ConfigTexts::discardEdits, notice);
    discard->setObjectName(QStringLiteral("configLeftDiscard"));
    discard->setEnabled(!m_draft.busy());
    connect(discard, &QAbstractButton::clicked, this, &ConfigView::requestRestore);
    notice->addAction(discard);
    m_leftRow->layout()->addWidget(notice);
    m_leftNotice = notice;
}

// Shows the latest message, or the unsaved mark, in the action bar; the widget is made again only
// when what it shows changes.
void ConfigView::refreshResult()
{
    const std::optional<ConfigDraft::Message> message = m_draft.message();
    QString key;
    if (message)
        key = (message->success ? u"ok:" : u"error:") + message->text;
    else if (m_draft.hasUnsavedEdits())
        key = QStringLiteral("unsaved");
    // The key records the message kind and text. A matching key with a widget already present, or
    // an empty key with no widget, leaves the current state as it is.
    if (key == m_resultText && (m_result || key.isEmpty()))
        return;
    m_resultText = key;
    if (m_result) {
        m_result->hide();
        m_result->deleteLater();
        m_result = nullptr;
        // The width is reset so that the new widget's width is measured afresh below.
        m_resultWidth = 0;
    }
    // Four cases, in order: success with a check mark; the changed-on-disk refusal with its two
    // buttons; any other error; otherwise the unsaved mark when there are edits.
    if (message && message->success) {
        m_result = new SymbolText(QStringLiteral("checkmark.circle.fill"), 15, 7, Localization::translate(message->text),
            DS::ColorToken::ok, this);
    } else if (message && message->text == ConfigOperations::changedOnDiskMessage) {
        // The refusal advises two ways on: offered here, under it (each ignored while busy), so
        // that neither squeezes the sentence.
        auto *box = new QWidget(this);
        // The sentence and its buttons are stacked, so that the buttons do not take width from the
        // sentence.
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *error = new ErrorText(m_context.clipboard, message->text, std::nullopt, box);
        column->addWidget(error);
        auto *line = new QHBoxLayout;
        line->setContentsMargins(20, 0, 0, 0); // under the sentence, past its symbol
        line->setSpacing(8);
        column->addLayout(line);
        auto *load = button(ConfigTexts::loadDisk, box);
        load->setObjectName(QStringLiteral("configResultLoadDisk"));
        auto *copy = button(ConfigTexts::copyAsNewProfile, box);
        copy->setObjectName(QStringLiteral("configResultCopyDraft"));
        copy->setToolTip(Localization::translateKey(ConfigTexts::createHelp));
        connect(load, &QAbstractButton::clicked, this, &ConfigView::requestRestore);
        connect(copy, &QAbstractButton::clicked, this, [this] { requestEdit(ProfileEdit::create()); });
        line->addWidget(load);
        line->addWidget(copy);
        line->addStretch(1);
        m_result = box;
        // The width for placement is the wider of the sentence and the button line with its 20-px
        // indent.
        m_resultWidth = std::max(error->naturalWidth(), 20 + line->sizeHint().width());
    } else if (message) {
        auto *error = new ErrorText(m_context.clipboard, message->text, std::nullopt, this);
        m_result = error;
        m_resultWidth = error->naturalWidth();
    } else if (m_draft.hasUnsavedEdits()) {
        m_result = new SymbolText(QStringLiteral("circle.fill"), 7, 6, Localization::translate(ConfigTexts::unsaved),
            DS::ColorToken::warn, this);
    }
    if (m_result) {
        m_result->setObjectName(QStringLiteral("configResult"));
        // Symbol lines report no natural width, so their size hint is used.
        if (!m_resultWidth)
            m_resultWidth = m_result->sizeHint().width();
        placeResult();
        m_result->show();
    }
}

// Moves the result above the buttons when it would not fit beside them, and back when it does.
void ConfigView::placeResult()
{
    if (!m_result)
        return;
    // For example, buttons 90, 70 and 100 px wide give 8 + 98 + 78 + 108 = 292 px taken by the
    // buttons and their spacing.
    int buttons = 8; // the spacing after the result's slot
    for (CapsuleButton *b : { m_restore, m_check, m_save })
        buttons += b->sizeHint().width() + 8;
    // The room left is the page width minus both margins and the buttons; a result wider than that
    // goes above.
    const bool above = m_resultWidth > width() - 2 * margin - buttons;
    QHBoxLayout *target = above ? m_resultAbove : m_resultRow;
    // Already in the right layout: nothing moves, so a resize does not churn the layouts.
    if (target->indexOf(m_result) >= 0)
        return;
    // Removing from both is harmless when the widget is not in one, and makes sure it never sits
    // in two.
    m_resultAbove->removeWidget(m_result);
    m_resultRow->removeWidget(m_result);
    target->addWidget(m_result, 1, Qt::AlignVCenter);
}

// Returns the text of a symbol line, or else the headline label of an error widget, or else an
// empty string when there is no result.
QString ConfigView::resultText() const
{
    if (auto *symbol = dynamic_cast<SymbolText *>(m_result))
        return symbol->text();
    if (m_result)
        if (auto *headline = m_result->findChild<TokenLabel *>(QStringLiteral("errorHeadline")))
            return headline->text();
    return {};
}
