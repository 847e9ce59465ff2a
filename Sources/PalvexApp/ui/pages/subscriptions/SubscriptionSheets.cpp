/*
 * Implements both subscription sheets on one base dialog. On first show, the base dialog records
 * the active profile's path and fills the fields from the source. It keeps the footer's primary
 * button and the content's enabled state in step with whether a save runs and whether the subclass
 * allows one. Each subclass builds its layout, sets m_footer, calls finishLayout and supplies
 * fill, canSave, primaryTitle and request. save marks the sheet busy and starts the run coroutine
 * on Core's editSubscription. run clears busy, shows any message and accepts only on success,
 * while reject and closeEvent refuse to dismiss the sheet during a save.
 */
#include "SubscriptionSheets.h"

#include "SubscriptionsTexts.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/context/UiContext.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;
namespace T = SubscriptionsTexts;

namespace {

// Makes the sheet window-modal and gives it its top-level column, 28 from every edge with 18
// between blocks; the sheet must not have a layout yet.
QVBoxLayout *sheetColumn(QDialog *sheet)
{
    sheet->setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    return column;
}

} // namespace

SubscriptionSheet::SubscriptionSheet(UiContext &context, SubscriptionSource source, QWidget *parent)
    : QDialog(parent), m_context(context), m_source(std::move(source))
{
}

// Interval 0 or any negative value gives 1, 5400 gives 1 (rounded down), 90000 gives 25; a huge
// interval is clamped to the largest int instead of wrapping.
int SubscriptionSheet::hoursOf(qint64 intervalSeconds)
{
    if (intervalSeconds < 3600)
        return 1;
    return int(std::min<qint64>(intervalSeconds / 3600, std::numeric_limits<int>::max()));
}

// Needs m_footer set already, which is why each constructor calls this only after adding its
// footer.
void SubscriptionSheet::finishLayout()
{
    // Accept goes to save rather than accept: the sheet closes only once run has a successful
    // answer.
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &SubscriptionSheet::save);
    // Return in a field presses nothing: no button is a default one.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Runs before the fields are filled, so both sheets start with the primary button disabled
    // until load fills them.
    refresh();
}

void SubscriptionSheet::load()
{
    // Later shows keep what was typed, and the path stays the one taken first.
    if (m_filled)
        return;
    m_filled = true;
    // Taken before fill and passed to editSubscription, so the save names the profile that was
    // active when the sheet opened.
    m_path = m_context.core.config().configPath();
    fill();
    refresh();
}

void SubscriptionSheet::showEvent(QShowEvent *event)
{
    load();
    QDialog::showEvent(event);
}

void SubscriptionSheet::refresh()
{
    m_footer->setPrimary(primaryTitle(), !m_busy && canSave());
    // The whole content, the footer's buttons too, rests while a save runs.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setEnabled(!m_busy);
}

void SubscriptionSheet::save()
{
    // Also absorbs a second click or a Return press from the rename field while a save runs or the
    // input is not acceptable.
    if (m_busy || !canSave())
        return;
    m_busy = true;
    // The earlier attempt's message goes: what shows while this one runs must not be its answer.
    m_error.reset();
    m_footer->setError(std::nullopt);
    // Disabling and the "正在保存…" title show before the command starts; the request is then read
    // from the fields as they stand.
    refresh();
    const Request r = request();
    // The task is not awaited here; run holds a QPointer to the sheet so it can tell whether the
    // sheet still exists when the answer comes.
    run(this, m_context.commands.subscriptions.editSubscription(m_source, r.url, r.filter, r.userAgent, r.hours, r.name, m_path));
}

QCoro::Task<> SubscriptionSheet::run(QPointer<SubscriptionSheet> sheet, QCoro::Task<std::optional<QString>> saving)
{
    const std::optional<QString> error = co_await std::move(saving);
    // The sheet cannot be dismissed while it saves, but its window (and the page) may go.
    if (!sheet)
        co_return;
    // busy is cleared before refresh so the button and fields come back enabled, including after a
    // failure.
    sheet->m_busy = false;
    sheet->m_error = error;
    sheet->m_footer->setError(error);
    sheet->refresh();
    // A failure leaves the sheet open with its message in the footer and the fields as typed.
    if (!error)
        sheet->accept();
}

void SubscriptionSheet::reject()
{
    // Esc and the footer's cancel both end here, so neither can close a saving sheet.
    if (m_busy)
        return;
    QDialog::reject();
}

void SubscriptionSheet::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        // Ignoring the event keeps the window open; closing it would leave run answering a sheet
        // the user saw go.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

SubscriptionEditSheet::SubscriptionEditSheet(UiContext &context, SubscriptionSource source, QWidget *parent)
    : SubscriptionSheet(context, std::move(source), parent)
{
    setObjectName(u"subscriptionEditSheet"_s);
    QVBoxLayout *column = sheetColumn(this);
    column->addWidget(new SheetHeader(u"link"_s, m_source.name, T::editDetail, this));
    m_name = new SheetField(T::nameLabel, T::namePrompt, false, this);
    m_url = new SheetField(T::urlLabel, T::urlPrompt, false, this);
    column->addWidget(m_name);
    column->addWidget(m_url);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    m_filter = new SheetField(T::filterLabel, T::filterPrompt, false, this);
    // Starts at 24 hours; fill replaces that with the source's interval on first show.
    m_interval = new SubscriptionIntervalPicker(24, this);
    pair->addWidget(m_filter, 1, Qt::AlignTop);
    pair->addWidget(m_interval, 1, Qt::AlignTop);
    m_interval->matchHeight(m_filter);
    column->addLayout(pair);
    m_userAgent = new SheetField(T::agentLabel, T::agentPrompt, false, this);
    column->addWidget(m_userAgent);
    m_footer = new SheetFooter(context.clipboard, T::save, this);
    column->addWidget(m_footer);
    // Only the address is watched because canSave looks at nothing else.
    connect(m_url, &SheetField::textChanged, this, &SubscriptionEditSheet::refresh);
    finishLayout();
    SheetSizing::fittedSheet(this, sheetWidth);
}

void SubscriptionEditSheet::fill()
{
    m_name->setText(m_source.name);
    m_url->setText(m_source.url);
    m_filter->setText(m_source.filter);
    m_userAgent->setText(m_source.userAgent);
    m_interval->setHours(hoursOf(m_source.intervalSeconds));
}

bool SubscriptionEditSheet::canSave() const
{
    // An empty address disables saving; any other text, spaces included, is passed on as typed.
    return !m_url->text().isEmpty();
}

QString SubscriptionEditSheet::primaryTitle() const
{
    return busy() ? T::saving : T::save;
}

SubscriptionSheet::Request SubscriptionEditSheet::request() const
{
    // Same order as Request: url, filter, userAgent, hours, name.
    return { m_url->text(), m_filter->text(), m_userAgent->text(), m_interval->hours(), m_name->text() };
}

SubscriptionRenameSheet::SubscriptionRenameSheet(UiContext &context, SubscriptionSource source, QWidget *parent)
    : SubscriptionSheet(context, std::move(source), parent)
{
    setObjectName(u"subscriptionRenameSheet"_s);
    QVBoxLayout *column = sheetColumn(this);
    column->addWidget(new SheetHeader(u"pencil"_s, T::renameTitle, T::renameDetail, this));
    // The current name serves as the field's prompt; fill puts it in as text on first show.
    m_name = new SheetField(T::nameLabel, m_source.name, false, this);
    column->addWidget(m_name);
    m_footer = new SheetFooter(context.clipboard, T::saveName, this);
    column->addWidget(m_footer);
    // canSave compares against the old name, so the button is re-checked on each keystroke.
    connect(m_name, &SheetField::textChanged, this, &SubscriptionRenameSheet::refresh);
    // One field: Return saves, as the profile name sheet does (save() ignores it while it may not).
    if (auto *line = qobject_cast<QLineEdit *>(m_name->editor()))
        connect(line, &QLineEdit::returnPressed, this, &SubscriptionSheet::save);
    finishLayout();
    SheetSizing::fittedSheet(this, sheetWidth);
}

void SubscriptionRenameSheet::fill()
{
    m_name->setText(m_source.name);
}

bool SubscriptionRenameSheet::canSave() const
{
    const QString name = m_name->text();
    // Example: renaming "Work" to "Work" or to "" keeps the button disabled; "Work2" enables it.
    return !name.isEmpty() && name != m_source.name;
}

QString SubscriptionRenameSheet::primaryTitle() const
{
    return busy() ? T::saving : T::saveName;
}

SubscriptionSheet::Request SubscriptionRenameSheet::request() const
{
    // Everything but the name is sent as the source had it, yet the interval goes through hoursOf:
    // a 5400-second interval is sent as 1 hour.
    return { m_source.url, m_source.filter, m_source.userAgent, hoursOf(m_source.intervalSeconds), m_name->text() };
}
