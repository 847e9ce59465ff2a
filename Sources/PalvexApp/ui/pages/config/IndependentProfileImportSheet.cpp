/*
 * Imports a profile into a modal sheet in two steps: a read and check step that prepares a preview
 * with counts, then a create step. Field edits and a picked file go into m_state, and refresh()
 * copies that state back onto the fields, the footer and the preview. submit asks the state for
 * the next step and runs it as a coroutine against the profile commands, then hands the result
 * back to the state; a finished create accepts the dialog. While the state is busy, the inputs,
 * cancel, reject and close are all held off.
 */
#include "IndependentProfileImportSheet.h"

#include "ConfigPageFlows.h"
#include "ProfileTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// The default picker opens a window-modal open dialog for one existing file, which deletes itself
// on close and reports the chosen path or nullopt.
IndependentProfileImportSheet::FilePicker IndependentProfileImportSheet::dialogPicker()
{
    return [](QWidget *parent, std::function<void(std::optional<QString>)> chosen) {
        auto *dialog = new QFileDialog(parent, Localization::translateKey(ProfileTexts::chooseFileTitle));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Both connections share one slot for the callback, and std::exchange empties it on the
        // first call, so the caller hears from the dialog at most once.
        auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(chosen));
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shared](const QString &path) {
            if (*shared)
                std::exchange(*shared, nullptr)(path);
        });
        QObject::connect(dialog, &QDialog::rejected, dialog, [shared] {
            if (*shared)
                std::exchange(*shared, nullptr)(std::nullopt);
        });
        dialog->open();
    };
}

// m_picker starts as the file dialog picker; chooseFile does nothing while it is empty.
IndependentProfileImportSheet::IndependentProfileImportSheet(UiContext &context, QWidget *parent)
    : QDialog(parent), m_context(context), m_picker(dialogPicker())
{
    setObjectName(QStringLiteral("profileImportSheet"));
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(new SheetHeader(QStringLiteral("doc.badge.plus"), ProfileTexts::importTitle,
        ProfileTexts::importDetail, this));
    m_name = new SheetField(ProfileTexts::nameLabel, ProfileTexts::importNamePrompt, false, this);
    column->addWidget(m_name);
    auto *note = new TokenLabel(Localization::translate(ProfileTexts::importNameNote), DS::FontToken::small,
        DS::ColorToken::ink2, this);
    note->setWordWrap(true);
    column->addWidget(note);

    auto *sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(10);
    m_source = new SheetField(ProfileTexts::sourceLabel, ProfileTexts::sourcePrompt, false, this);
    m_choose = new CapsuleButton(Localization::translate(ProfileTexts::chooseFile), CapsuleButton::Kind::secondary, this);
    m_choose->setObjectName(QStringLiteral("profileImportChoose"));
    sourceRow->addWidget(m_source, 1, Qt::AlignBottom);
    sourceRow->addWidget(m_choose, 0, Qt::AlignBottom);
    column->addLayout(sourceRow);

    auto *points = new QVBoxLayout;
    points->setSpacing(6);
    const std::pair<const char *, QString> items[] = {
        { "link", ProfileTexts::pointNodes },
        { "square.stack.3d.up", ProfileTexts::pointGroups },
        { "gearshape", ProfileTexts::pointSettings },
    };
    for (const auto &[symbol, text] : items) {
        auto *point = new QHBoxLayout;
        point->setSpacing(6);
        auto *icon = new SymbolView(QString::fromLatin1(symbol), this);
        icon->setTone(DS::ColorToken::accent);
        icon->setGlyphSize(14);
        icon->setFixedWidth(16);
        point->addWidget(icon, 0, Qt::AlignTop);
        auto *label = new TokenLabel(Localization::translate(text), DS::FontToken::small, DS::ColorToken::ink2, this);
        label->setWordWrap(true);
        point->addWidget(label, 1);
        points->addLayout(point);
    }
    column->addLayout(points);

    m_preview = new QWidget(this);
    m_preview->setObjectName(QStringLiteral("profileImportPreview"));
    auto *previewColumn = new QVBoxLayout(m_preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(6);
    auto *figures = new QHBoxLayout;
    figures->setSpacing(20);
    for (int i = 0; i < 3; ++i) {
        auto *figure = new TokenLabel(QString(), DS::FontToken::label, DS::ColorToken::accent, m_preview);
        m_figures.append(figure);
        figures->addWidget(figure);
    }
    figures->addStretch(1);
    previewColumn->addLayout(figures);
    previewColumn->addWidget(new TokenLabel(Localization::translate(ProfileTexts::checked), DS::FontToken::small,
        DS::ColorToken::ink2, m_preview));
    column->addWidget(m_preview);

    m_footer = new SheetFooter(context.clipboard, ProfileTexts::readAndCheck, this);
    column->addWidget(m_footer);

    // Both fields report each edit into the state, and the footer's cancel goes through the
    // guarded reject below.
    connect(m_name, &SheetField::textChanged, this, &IndependentProfileImportSheet::fieldsEdited);
    connect(m_source, &SheetField::textChanged, this, &IndependentProfileImportSheet::fieldsEdited);
    connect(m_choose, &QAbstractButton::clicked, this, &IndependentProfileImportSheet::chooseFile);
    connect(m_footer, &SheetFooter::cancelled, this, &IndependentProfileImportSheet::reject);
    connect(m_footer, &SheetFooter::accepted, this, &IndependentProfileImportSheet::submit);
    // With no default or auto-default button, Enter in a field does not press a footer button
    // through QDialog's default-button handling.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The sheet is sized after the first refresh, so its height already reflects the footer, the
    // error line and the preview as the state first sets them.
    refresh();
    SheetSizing::fittedSheet(this, sheetWidth);
}

// Empty until a preview exists; after that, the node, group and rule figures in that order, joined
// by single spaces.
QString IndependentProfileImportSheet::figuresText() const
{
    if (!m_state.prepared())
        return {};
    QStringList parts;
    for (const TokenLabel *figure : m_figures)
        parts.append(figure->text());
    return parts.join(u' ');
}

void IndependentProfileImportSheet::fieldsEdited()
{
    // m_filling is set while chooseFile writes picked values into the fields, so those textChanged
    // signals don't go back into the state.
    if (m_filling)
        return;
    m_state.setName(m_name->text());
    m_state.setSource(m_source->text());
    refresh();
}

void IndependentProfileImportSheet::chooseFile()
{
    if (m_state.busy() || !m_picker)
        return;
    // The callback can come after the sheet is gone, so it holds a QPointer; a path that arrives
    // while a step runs is dropped.
    QPointer<IndependentProfileImportSheet> self(this);
    m_picker(this, [self](std::optional<QString> path) {
        if (!self || !path || self->m_state.busy())
            return;
        // pickFile may change both name and source, so both fields are rewritten before one
        // refresh.
        self->m_state.pickFile(*path);
        self->m_filling = true;
        self->m_name->setText(self->m_state.name());
        self->m_source->setText(self->m_state.source());
        self->m_filling = false;
        self->refresh();
    });
}

void IndependentProfileImportSheet::refresh()
{
    const bool busy = m_state.busy();
    m_name->setEnabled(!busy);
    m_source->setEnabled(!busy);
    m_choose->setEnabled(!busy);
    m_footer->cancelButton()->setEnabled(!busy);
    m_footer->setPrimary(m_state.primaryTitle(), m_state.canSubmit());
    m_footer->setError(m_state.error());
    // The preview shows only once a prepare step has succeeded.
    const std::optional<PreparedProfileImport> &prepared = m_state.prepared();
    m_preview->setVisible(prepared.has_value());
    if (prepared) {
        // Each figure is translated as a whole: with 12 nodes, the key is "12" followed by
        // nodesSuffix.
        m_figures[0]->setText(Localization::translate(QString::number(prepared->nodes) + ProfileTexts::nodesSuffix));
        m_figures[1]->setText(Localization::translate(QString::number(prepared->groups) + ProfileTexts::groupsSuffix));
        m_figures[2]->setText(Localization::translate(QString::number(prepared->rules) + ProfileTexts::rulesSuffix));
    }
}

void IndependentProfileImportSheet::submit()
{
    if (!m_state.canSubmit())
        return;
    // The refresh right after begin() shows the busy state before any work starts; only prepare
    // and create start a step here.
    const ProfileImportState::Step step = m_state.begin();
    refresh();
    if (step == ProfileImportState::Step::prepare || step == ProfileImportState::Step::create)
        runStep(this, step, m_state.name(), m_state.source(), m_state.prepared() ? m_state.prepared()->text : QString());
}

// The sheet comes in as a QPointer and the arguments by value, so they stay valid across the
// awaits after submit has returned.
QCoro::Task<> IndependentProfileImportSheet::runStep(QPointer<IndependentProfileImportSheet> sheet,
    ProfileImportState::Step step, QString name, QString source, QString text)
{
    ProfileCommands &profiles = sheet->m_context.commands.profiles;
    std::optional<QString> failure;
    std::optional<PreparedProfileImport> preview;
    try {
        if (step == ProfileImportState::Step::create) {
            auto creating = profiles.importProfile(name, text);
            co_await creating;
        } else {
            auto preparing = profiles.prepareProfileImport(source, name);
            preview = co_await preparing;
        }
    } catch (...) {
        // Any exception from either command becomes a message through ConfigPageFlows::describe
        // instead of leaving the coroutine.
        failure = ConfigPageFlows::describe(std::current_exception());
    }
    // The sheet cannot be closed while a step runs, but its window may be.
    if (!sheet)
        co_return;
    // A failure goes to the state and a preview is stored as prepared; a step with neither is
    // taken as a finished create, which marks the state created and accepts the sheet.
    if (failure) {
        sheet->m_state.failed(*failure);
    } else if (preview) {
        sheet->m_state.prepared(std::move(*preview));
    } else {
        sheet->m_state.created();
        sheet->refresh();
        sheet->accept();
        co_return;
    }
    sheet->refresh();
}

// While a step runs, reject does nothing, and that covers both the footer's cancel and Escape.
void IndependentProfileImportSheet::reject()
{
    if (m_state.busy())
        return;
    QDialog::reject();
}

void IndependentProfileImportSheet::closeEvent(QCloseEvent *event)
{
    // Closing the window is refused for the same reason, so the step's result always finds the
    // sheet open.
    if (m_state.busy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
