/*
 * Builds the name sheet and runs its submission. The constructor lays out the header, the name
 * field, a note for a create edit and the footer, and refresh ties the field and the primary
 * button to m_busy. save marks the sheet busy and starts run, a coroutine that awaits the host's
 * submit and then accepts the sheet or shows the failure. Because the sheet can be closed or
 * destroyed while that waits, run holds it through a QPointer, and m_closed tells a closed but
 * living sheet from an open one.
 */
#include "ProfileNameSheet.h"

#include "ConfigPageFlows.h"
#include "ProfileTexts.h"

#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ProfileNameSheet::ProfileNameSheet(UiContext &context, ProfileEdit action, Submit submit, QWidget *parent)
    : QDialog(parent), m_context(context), m_action(std::move(action)), m_submit(std::move(submit))
{
    setObjectName(QStringLiteral("profileNameSheet"));
    setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(new SheetHeader(QStringLiteral("doc.text"), title(m_action), ProfileTexts::nameDetail, this));
    m_name = new SheetField(ProfileTexts::nameLabel, ProfileTexts::namePrompt, false, this);
    m_name->setText(initialName(m_action));
    column->addWidget(m_name);
    if (m_action.kind == ProfileEdit::Kind::create) {
        auto *note = new TokenLabel(Localization::translate(ProfileTexts::createNote), DS::FontToken::small,
            DS::ColorToken::ink2, this);
        note->setObjectName(QStringLiteral("profileCreateNote"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    m_footer = new SheetFooter(context.clipboard, ProfileTexts::save, this);
    column->addWidget(m_footer);

    connect(m_name, &SheetField::textChanged, this, &ProfileNameSheet::refresh);
    // Return calls save directly, so it submits even while the primary button is disabled for an
    // empty name.
    if (auto *line = qobject_cast<QLineEdit *>(m_name->editor()))
        connect(line, &QLineEdit::returnPressed, this, &ProfileNameSheet::save);
    // "取消" closes even while a submission runs; the submission goes on without the sheet.
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &ProfileNameSheet::save);
    // With no default or auto-default button, QDialog does not click a button on Return as well,
    // so Return submits only once, through returnPressed.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Duplicate and rename start with a non-empty name and an enabled button; create starts empty
    // and disabled.
    refresh();
    SheetSizing::fittedSheet(this, sheetWidth);
}

QString ProfileNameSheet::initialName(const ProfileEdit &action)
{
    switch (action.kind) {
    // "Work" is proposed as "Work 副本".
    case ProfileEdit::Kind::duplicate: return action.name + ProfileTexts::copySuffix;
    case ProfileEdit::Kind::rename: return action.name;
    case ProfileEdit::Kind::create: break;
    }
    return {};
}

QString ProfileNameSheet::title(const ProfileEdit &action)
{
    switch (action.kind) {
    case ProfileEdit::Kind::duplicate: return ProfileTexts::duplicateTitle;
    case ProfileEdit::Kind::rename: return ProfileTexts::renameTitle;
    case ProfileEdit::Kind::create: break;
    }
    return ProfileTexts::createTitle;
}

QString ProfileNameSheet::name() const
{
    return m_name->text();
}

void ProfileNameSheet::setName(const QString &name)
{
    m_name->setText(name);
}

void ProfileNameSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_name->editor()->setFocus();
}

void ProfileNameSheet::done(int result)
{
    // Set before closing, so a run that finds the sheet still alive after a cancel reports its
    // failure to Core instead of to a hidden sheet.
    m_closed = true;
    QDialog::done(result);
}

void ProfileNameSheet::refresh()
{
    m_name->setEnabled(!m_busy);
    m_footer->setPrimary(ProfileTexts::save, !m_busy && !m_name->text().isEmpty());
}

void ProfileNameSheet::save()
{
    // A second Return or click while a submission runs is ignored, as is a sheet built without a
    // submit.
    if (m_busy || !m_submit)
        return;
    m_busy = true;
    refresh();
    run(this, &m_context.core, m_submit, m_name->text()); // exactly as typed
}

QCoro::Task<> ProfileNameSheet::run(QPointer<ProfileNameSheet> sheet, QPointer<Core> core, Submit submit, QString name)
{
    std::optional<QString> failure;
    try {
        // Calling submit inside the try catches a throw before its first suspension the same way
        // as one after it.
        auto submitting = submit(std::move(name));
        co_await submitting;
    } catch (...) {
        failure = ConfigPageFlows::describe(std::current_exception());
    }
    // The sheet was destroyed: a success needs nothing, a failure goes to Core if Core still
    // exists.
    if (!sheet) {
        // Closed meanwhile: the failure still reaches the user, through the window's banner.
        if (failure && core)
            core->setLastActionError(*failure);
        co_return;
    }
    sheet->m_busy = false;
    // On success any earlier error is cleared from the footer before the sheet is accepted.
    if (!failure) {
        sheet->m_footer->setError(std::nullopt);
        sheet->accept();
        co_return;
    }
    // Cancelled but not yet destroyed: the sheet is no longer shown, so the failure goes to Core.
    if (sheet->m_closed) {
        if (core)
            core->setLastActionError(*failure);
        co_return;
    }
    // The failure stays on the sheet, and refresh re-enables the field and button for another try.
    sheet->m_error = failure;
    sheet->m_footer->setError(failure);
    sheet->refresh();
}
