/*
 * Three settings cards, for updates, the privileged helper and diagnostics export. Each view
 * gathers its source's state into an input value, passes it to a function of MaintenanceCards
 * (updateCard, helperCard, diagnosticsCard), and copies the returned card onto its widgets in
 * refresh, keeping no derived state besides the widgets. Refresh runs once at construction and
 * again on each signal of the sources it depends on. Actions leave through signals or direct
 * connections to the source's slots, and the new state comes back only through those sources'
 * change signals. The diagnostics card rebuilds its status area on every state change.
 */
#include "ui/shell/MaintenanceCardViews.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TokenPalette.h"

#include "shell/DiagnosticsExporter.h"
#include "shell/Updater.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverState.h"
#include "system/HelperSettings.h"
#include "api/TransportError.h"

#include "Platform/FileReveal.h"
#include "Platform/Localization.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace MaintenanceCards;

namespace {

// Accent breaks out of the switch to the shared return, so a value outside the named cases also
// ends on accent.
DS::ColorToken token(Tone tone)
{
    switch (tone) {
    case Tone::off:
        return DS::ColorToken::off;
    case Tone::warn:
        return DS::ColorToken::warn;
    case Tone::ok:
        return DS::ColorToken::ok;
    case Tone::fail:
        return DS::ColorToken::fail;
    case Tone::accent:
        break;
    }
    return DS::ColorToken::accent;
}

// Labels wrap by default; a caller that needs a single line turns wrapping off, as the exported
// folder does.
QLabel *label(const QString &text, DS::FontToken font, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(DS::font(font));
    result->setWordWrap(true);
    return result;
}

// Returns the same label so creation and tint fit in one expression; calling it again rebinds the
// colour, which HelperCardView relies on when the reason's tone changes.
QLabel *tinted(QLabel *label, DS::ColorToken tone)
{
    TokenPalette::bind(label, QPalette::WindowText, tone);
    return label;
}

} // namespace

// Everything the card shows comes through m_read; its two signals go to whoever built it, and this
// constructor connects neither of them.
UpdateCardView::UpdateCardView(std::function<UpdateInput()> read, QWidget *parent)
    : QWidget(parent)
    , m_read(std::move(read))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_row = new SettingsRow(u"arrow.down.circle"_s, Texts::updateTitle, QString(), this);
    m_row->controls()->setSpacing(10);
    m_badge = new StatusBadge(QString(), DS::ColorToken::accent, m_row);
    m_badge->setObjectName(u"updateBadge"_s);
    m_row->controls()->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_check = new CapsuleButton(QString(), CapsuleButton::Kind::primary, m_row);
    m_check->setObjectName(u"checkForUpdates"_s);
    m_check->setSymbol(u"arrow.down.circle"_s);
    // The button only emits; whether it can be pressed is decided by card.checkEnabled on each
    // refresh.
    connect(m_check, &QAbstractButton::clicked, this, &UpdateCardView::checkRequested);
    m_row->controls()->addWidget(m_check, 0, Qt::AlignVCenter);
    column->addWidget(m_row);
    m_caption = tinted(label(QString(), DS::FontToken::caption, this), DS::ColorToken::ink3);
    m_caption->setObjectName(u"updateCaption"_s);
    m_caption->setContentsMargins(64, 0, 20, 14);
    column->addWidget(m_caption);
    column->addWidget(new InsetDivider(64, 0.6, this));
    m_automaticRow = new SettingsRow(u"arrow.triangle.2.circlepath"_s, Texts::automaticTitle, QString(), this);
    m_automatic = new Switch(m_automaticRow);
    m_automatic->setObjectName(u"automaticUpdates"_s);
    m_automatic->setAccessibleName(Localization::translate(Texts::automaticTitle));
    // The signal is emitted before the redraw, so with a direct connection the receiver has
    // already taken or refused the value that refresh reads back.
    connect(m_automatic, &QAbstractButton::clicked, this, [this](bool on) {
        Q_EMIT automaticUpdatesChanged(on);
        refresh(); // the switch shows what the updater took
    });
    m_automaticRow->controls()->addWidget(m_automatic, 0, Qt::AlignVCenter);
    column->addWidget(m_automaticRow);
    refresh();
}

UpdateCardView::UpdateCardView(Updater &updater, QWidget *parent)
    : UpdateCardView([&updater] { return inputOf(updater); }, parent)
{
    connect(this, &UpdateCardView::checkRequested, &updater, &Updater::check);
    connect(this, &UpdateCardView::automaticUpdatesChanged, &updater, &Updater::setAutomaticUpdates);
    connect(&updater, &Updater::stateChanged, this, &UpdateCardView::refresh);
    connect(&updater, &Updater::availabilityChanged, this, &UpdateCardView::refresh);
    // The updater may go first at quit: the card then reads nothing more of it.
    connect(&updater, &QObject::destroyed, this, [this] { m_read = nullptr; });
}

UpdateInput UpdateCardView::inputOf(const Updater &updater)
{
    const UpdateInfo info = updater.info();
    return { updater.availableVersion(), updater.availableReady(), updater.canCheck(), updater.lastCheck(),
        updater.sessionInProgress(), updater.automaticUpdates(), info.version, info.channel, updater.isConfigured() };
}

void UpdateCardView::refresh()
{
    // Once m_read is cleared, a default UpdateInput is drawn instead of calling into the destroyed
    // updater.
    const UpdateInput input = m_read ? m_read() : UpdateInput {};
    const UpdateCard card = updateCard(input);
    m_row->setIcon(card.icon);
    m_row->setDetailVerbatim(card.detail); // already translated
    // The text is reset to empty as well as hidden, so an old badge text never reappears when the
    // badge shows again.
    m_badge->setVisible(card.badge.has_value());
    m_badge->setText(card.badge.value_or(QString()));
    m_check->setText(Localization::translate(card.checkTitle));
    m_check->setToolTip(Localization::translate(card.checkHelp));
    m_check->setEnabled(card.checkEnabled);
    // The caption's lines are joined with line breaks, and the label is hidden when there are none
    // so its 64/14 margins take no space.
    m_caption->setText(card.caption.join(u'\n'));
    m_caption->setVisible(!card.caption.isEmpty());
    m_automaticRow->setDetail(card.automaticDetail);
    // The switch position comes from the input itself, not from the computed card.
    m_automatic->setShown(input.automaticUpdates);
    m_automatic->setEnabled(card.automaticEnabled);
}

// Each use of m_helper is tested first, so the slots and the refresh below do nothing once it is
// null.
HelperCardView::HelperCardView(Core &core, HelperSettings &helper, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_helper(&helper)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new SettingsRow(u"lock.shield"_s, Texts::helperTitle, Texts::helperDetail, this);
    column->addWidget(row);
    QHBoxLayout *line = row->controls();
    m_badge = new StatusBadge(QString(), DS::ColorToken::off, row);
    m_badge->setObjectName(u"helperBadge"_s);
    line->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_uninstall = new CapsuleButton(Localization::translate(Texts::uninstall), CapsuleButton::Kind::secondary, row);
    m_uninstall->setObjectName(u"helperUninstall"_s);
    m_uninstall->setForeground(DS::ColorToken::fail); // a destructive action
    // Both buttons call HelperSettings directly; the card learns the outcome only through
    // statusChanged and busyChanged.
    connect(m_uninstall, &QAbstractButton::clicked, &helper, &HelperSettings::uninstall);
    line->addWidget(m_uninstall, 0, Qt::AlignVCenter);
    m_main = new CapsuleButton(QString(), CapsuleButton::Kind::primary, row);
    m_main->setObjectName(u"helperAction"_s);
    connect(m_main, &QAbstractButton::clicked, &helper, &HelperSettings::performAction);
    line->addWidget(m_main, 0, Qt::AlignVCenter);
    // The reason of a failed or warning state in words, not only in the button's tool tip: it may
    // hold the command that starts the daemon, so it can be selected and copied. Its colour is set
    // with its text.
    m_reason = label(QString(), DS::FontToken::caption, this);
    m_reason->setObjectName(u"helperReason"_s);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reason->setContentsMargins(64, 0, 20, 14);
    m_reason->hide();
    column->addWidget(m_reason);

    connect(&helper, &HelperSettings::statusChanged, this, &HelperCardView::refresh);
    connect(&helper, &HelperSettings::busyChanged, this, &HelperCardView::refresh);
    // The card also depends on Core's takeover and running state, so changes to either redraw it.
    connect(&m_core, &Core::takeoverChanged, this, &HelperCardView::refresh);
    // A change of the run refreshes the daemon's own state too (not the initial value).
    connect(&m_core, &Core::statusChanged, this, [this] {
        refresh();
        if (m_helper)
            m_helper->refresh();
    });
    // Coming back to the foreground re-reads the daemon's state, so a change made while the
    // application was inactive shows up.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_helper)
            m_helper->refresh();
    });
    refresh();
}

// Each showing asks the helper to re-read; the answer arrives through statusChanged and redraws
// the card.
void HelperCardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_helper)
        m_helper->refresh();
}

void HelperCardView::refresh()
{
    // With no helper the widgets keep whatever they showed last.
    if (!m_helper)
        return;
    const HelperCard card = helperCard({ m_helper->status(), m_helper->busy(), m_helper->canUninstall(),
        m_core.takeover().busy(), m_core.coreRunning(), m_helper->actionError() });
    m_badge->setText(card.badge);
    m_badge->setTone(token(card.tone));
    m_main->setText(Localization::translate(card.mainTitle));
    m_main->setToolTip(Localization::translate(card.mainHelp));
    // The same button switches between primary and secondary looks as the card state asks.
    m_main->setKind(card.mainProminent ? CapsuleButton::Kind::primary : CapsuleButton::Kind::secondary);
    m_main->setEnabled(card.mainEnabled);
    m_uninstall->setToolTip(Localization::translate(card.uninstallHelp));
    m_uninstall->setEnabled(card.uninstallEnabled);
    m_reason->setText(Localization::translate(card.reason));
    // The tint is rebound on every refresh because the reason's tone changes with the state.
    tinted(m_reason, token(card.reasonTone));
    m_reason->setVisible(!card.reason.isEmpty());
}

DiagnosticsCardView::DiagnosticsCardView(
    Core &core, DiagnosticsExporter &exporter, std::shared_ptr<FileReveal> reveal, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_exporter(&exporter)
    , m_reveal(std::move(reveal))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new SettingsRow(u"stethoscope"_s, Texts::diagnosticsTitle, Texts::diagnosticsDetail, this);
    column->addWidget(row);
    m_export = new CapsuleButton(QString(), CapsuleButton::Kind::primary, row);
    m_export->setObjectName(u"exportDiagnostics"_s);
    m_export->setSymbol(u"square.and.arrow.up"_s);
    connect(m_export, &QAbstractButton::clicked, this, &DiagnosticsCardView::startExport);
    row->controls()->addWidget(m_export, 0, Qt::AlignVCenter);
    // This layout holds at most one status widget, replaced on each refresh.
    m_status = new QVBoxLayout;
    m_status->setContentsMargins(20, 0, 20, 0);
    column->addLayout(m_status);
    connect(&exporter, &DiagnosticsExporter::stateChanged, this, &DiagnosticsCardView::refresh);
    refresh();
}

void DiagnosticsCardView::startExport()
{
    if (!m_exporter)
        return;
    // Whether Core's last action error is cleared is left to clearsOnExport, given the error as it
    // stands before the export begins.
    if (clearsOnExport(m_core.lastActionError()))
        m_core.setLastActionError(std::nullopt);
    // Only a running core passes its API; in any other state the exporter gets none.
    const bool running = m_core.state().kind() == CoreState::Kind::running;
    m_exporter->exportArchive(running ? m_core.api() : std::nullopt, m_core.coreBinary(), m_core.config().configPath());
}

void DiagnosticsCardView::refresh()
{
    if (!m_exporter)
        return;
    const DiagnosticsExportState &state = m_exporter->state();
    const DiagnosticsCard card = diagnosticsCard(state);
    m_export->setText(Localization::translate(card.buttonTitle));
    m_export->setEnabled(card.buttonEnabled);
    // The bottom inset comes from the card, so the space under the row follows the export state.
    layout()->setContentsMargins(0, 0, 0, card.bottomInset);

    // The old status widget is deleted on each refresh, taking its labels, button and the button's
    // connection with it; on the first call the pointer is null and delete does nothing.
    delete m_statusContent;
    m_statusContent = nullptr;
    // Idle shows no status area at all, so the switch below never reaches its idle case.
    if (state.kind == DiagnosticsExportState::Kind::idle)
        return;
    auto *content = new QWidget(this);
    content->setObjectName(u"diagnosticsStatus"_s);
    auto *box = new QHBoxLayout(content);
    box->setContentsMargins(0, 8, 0, 0);
    box->setSpacing(10);
    switch (state.kind) {
    case DiagnosticsExportState::Kind::idle:
        break;
    case DiagnosticsExportState::Kind::exporting:
        box->addWidget(label(Localization::translate(Texts::exporting), DS::FontToken::label, content), 1);
        break;
    case DiagnosticsExportState::Kind::exported: {
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        // Title and folder are both derived from the archive path; the folder stays on one line
        // with the full path in its tool tip.
        QLabel *name = label(exportedTitle(state.value), DS::FontToken::label, content);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        name->setObjectName(u"exportedName"_s);
        texts->addWidget(name);
        QLabel *folder = label(exportedFolder(state.value), DS::FontToken::caption, content);
        folder->setWordWrap(false);
        folder->setToolTip(state.value);
        texts->addWidget(folder);
        box->addLayout(texts, 1);
        auto *reveal = new CapsuleButton(Localization::translate(Texts::reveal), CapsuleButton::Kind::secondary, content);
        reveal->setObjectName(u"revealArchive"_s);
        reveal->setSymbol(u"folder"_s);
        // The path is copied into the slot so the button reveals the archive it was built for;
        // m_reveal is checked because the shared pointer may hold nothing.
        const QString path = state.value;
        connect(reveal, &QAbstractButton::clicked, this, [this, path] {
            if (m_reveal)
                m_reveal->reveal(path);
        });
        box->addWidget(reveal);
        break;
    }
    case DiagnosticsExportState::Kind::failed: {
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(label(Localization::translate(Texts::exportFailed), DS::FontToken::labelStrong, content));
        // The network stack's words in the interface's; the raw text stays in the tool tip.
        QLabel *message = label(Localization::translate(transportInWords(state.value)), DS::FontToken::small, content);
        message->setObjectName(u"exportError"_s);
        message->setToolTip(state.value);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(message);
        box->addLayout(texts, 1);
        // Binding the fail colour on the container tints both labels inside it, since neither sets
        // a palette of its own.
        TokenPalette::bind(content, QPalette::WindowText, DS::ColorToken::fail);
        break;
    }
    }
    m_status->addWidget(content);
    // Kept so the next refresh can delete it.
    m_statusContent = content;
}
