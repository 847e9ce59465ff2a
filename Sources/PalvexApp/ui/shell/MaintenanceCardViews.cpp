#include "ui/shell/MaintenanceCardViews.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"

#include "shell/DiagnosticsExporter.h"

#include "engine/Core.h"
#include "system/HelperSettings.h"

#include "Platform/FileReveal.h"
#include "Platform/Localization.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace MaintenanceCards;

namespace {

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

QLabel *label(const QString &text, DS::FontToken font, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(DS::font(font));
    result->setWordWrap(true);
    return result;
}

// Title and detail on the left, the controls on the right.
QHBoxLayout *row(QWidget *owner, QVBoxLayout *column, const QString &title, QLabel **detail)
{
    auto *line = new QHBoxLayout;
    line->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(Localization::translate(title), DS::FontToken::labelStrong, owner));
    *detail = label(QString(), DS::FontToken::small, owner);
    texts->addWidget(*detail);
    line->addLayout(texts, 1);
    column->addLayout(line);
    return line;
}

} // namespace

UpdateCardView::UpdateCardView(std::function<UpdateInput()> read, QWidget *parent)
    : QWidget(parent)
    , m_read(std::move(read))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 20, 14);
    column->setSpacing(8);
    QHBoxLayout *first = row(this, column, Texts::updateTitle, &m_detail);
    m_badge = new StatusBadge(QString(), DS::ColorToken::accent, this);
    m_badge->setObjectName(u"updateBadge"_s);
    first->addWidget(m_badge);
    m_check = new CapsuleButton(QString(), CapsuleButton::Kind::primary, this);
    m_check->setObjectName(u"checkForUpdates"_s);
    m_check->setSymbol(u"arrow.down.circle"_s);
    connect(m_check, &QAbstractButton::clicked, this, &UpdateCardView::checkRequested);
    first->addWidget(m_check);
    m_caption = label(QString(), DS::FontToken::caption, this);
    m_caption->setObjectName(u"updateCaption"_s);
    column->addWidget(m_caption);
    QHBoxLayout *second = row(this, column, Texts::automaticTitle, &m_automaticDetail);
    m_automatic = new QCheckBox(this);
    m_automatic->setObjectName(u"automaticUpdates"_s);
    connect(m_automatic, &QCheckBox::toggled, this, &UpdateCardView::automaticUpdatesChanged);
    second->addWidget(m_automatic);
    refresh();
}

void UpdateCardView::refresh()
{
    const UpdateInput input = m_read ? m_read() : UpdateInput {};
    const UpdateCard card = updateCard(input);
    m_detail->setText(card.detail);
    m_badge->setVisible(card.badge.has_value());
    m_badge->setText(card.badge.value_or(QString()));
    m_check->setText(Localization::translate(card.checkTitle));
    m_check->setToolTip(Localization::translate(card.checkHelp));
    m_check->setEnabled(card.checkEnabled);
    m_caption->setText(card.caption.join(u'\n'));
    m_caption->setVisible(!card.caption.isEmpty());
    m_automaticDetail->setText(Localization::translate(card.automaticDetail));
    const QSignalBlocker blocker(m_automatic);
    m_automatic->setChecked(input.automaticUpdates);
    m_automatic->setEnabled(card.automaticEnabled);
}

HelperCardView::HelperCardView(Core &core, HelperSettings &helper, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_helper(&helper)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 20, 14);
    QLabel *detail = nullptr;
    QHBoxLayout *line = row(this, column, Texts::helperTitle, &detail);
    detail->setText(Localization::translate(Texts::helperDetail));
    m_badge = new StatusBadge(QString(), DS::ColorToken::off, this);
    m_badge->setObjectName(u"helperBadge"_s);
    line->addWidget(m_badge);
    m_uninstall = new CapsuleButton(Localization::translate(Texts::uninstall), CapsuleButton::Kind::secondary, this);
    m_uninstall->setObjectName(u"helperUninstall"_s);
    connect(m_uninstall, &QAbstractButton::clicked, &helper, &HelperSettings::uninstall);
    line->addWidget(m_uninstall);
    m_main = new CapsuleButton(QString(), CapsuleButton::Kind::primary, this);
    m_main->setObjectName(u"helperAction"_s);
    connect(m_main, &QAbstractButton::clicked, &helper, &HelperSettings::performAction);
    line->addWidget(m_main);

    connect(&helper, &HelperSettings::statusChanged, this, &HelperCardView::refresh);
    connect(&helper, &HelperSettings::busyChanged, this, &HelperCardView::refresh);
    connect(&m_core, &Core::takeoverChanged, this, &HelperCardView::refresh);
    // A change of the run refreshes the daemon's own state too (not the initial value).
    connect(&m_core, &Core::statusChanged, this, [this] {
        refresh();
        if (m_helper)
            m_helper->refresh();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_helper)
            m_helper->refresh();
    });
    refresh();
}

void HelperCardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_helper)
        m_helper->refresh();
}

void HelperCardView::refresh()
{
    if (!m_helper)
        return;
    const HelperCard card = helperCard({ m_helper->status(), m_helper->busy(), m_helper->canUninstall(),
        m_core.takeoverBusy(), m_core.coreRunning() });
    m_badge->setText(card.badge);
    m_badge->setTone(token(card.tone));
    m_main->setText(Localization::translate(card.mainTitle));
    m_main->setToolTip(card.mainHelp);
    m_main->setKind(card.mainProminent ? CapsuleButton::Kind::primary : CapsuleButton::Kind::secondary);
    m_main->setEnabled(card.mainEnabled);
    m_uninstall->setToolTip(Localization::translate(card.uninstallHelp));
    m_uninstall->setEnabled(card.uninstallEnabled);
}

DiagnosticsCardView::DiagnosticsCardView(
    Core &core, DiagnosticsExporter &exporter, std::shared_ptr<FileReveal> reveal, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_exporter(&exporter)
    , m_reveal(std::move(reveal))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 14, 20, 0);
    QLabel *detail = nullptr;
    QHBoxLayout *line = row(this, column, Texts::diagnosticsTitle, &detail);
    detail->setText(Localization::translate(Texts::diagnosticsDetail));
    m_export = new CapsuleButton(QString(), CapsuleButton::Kind::primary, this);
    m_export->setObjectName(u"exportDiagnostics"_s);
    m_export->setSymbol(u"square.and.arrow.up"_s);
    connect(m_export, &QAbstractButton::clicked, this, &DiagnosticsCardView::startExport);
    line->addWidget(m_export);
    m_status = new QVBoxLayout;
    column->addLayout(m_status);
    connect(&exporter, &DiagnosticsExporter::stateChanged, this, &DiagnosticsCardView::refresh);
    refresh();
}

void DiagnosticsCardView::startExport()
{
    if (!m_exporter)
        return;
    if (clearsOnExport(m_core.lastActionError()))
        m_core.setLastActionError(std::nullopt);
    const bool running = m_core.state().kind() == CoreState::Kind::running;
    m_exporter->exportArchive(running ? m_core.api() : std::nullopt, m_core.coreBinary(), m_core.configPath());
}

void DiagnosticsCardView::refresh()
{
    if (!m_exporter)
        return;
    const DiagnosticsExportState &state = m_exporter->state();
    const DiagnosticsCard card = diagnosticsCard(state);
    m_export->setText(Localization::translate(card.buttonTitle));
    m_export->setEnabled(card.buttonEnabled);
    layout()->setContentsMargins(20, 14, 20, card.bottomInset);

    delete m_statusContent;
    m_statusContent = nullptr;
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
        QLabel *message = label(Localization::translate(state.value), DS::FontToken::small, content);
        message->setObjectName(u"exportError"_s);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(message);
        box->addLayout(texts, 1);
        QPalette palette = content->palette();
        palette.setColor(QPalette::WindowText, DS::color(DS::ColorToken::fail, this));
        content->setPalette(palette);
        break;
    }
    }
    m_status->addWidget(content);
    m_statusContent = content;
}
