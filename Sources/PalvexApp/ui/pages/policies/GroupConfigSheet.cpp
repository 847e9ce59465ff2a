/*
 * Builds the group editor dialog: a header, a stacked middle area that shows either the
 * library-and-members split or the network conditions pane, and a footer whose buttons cancel or
 * submit. Every pane shares the one GroupEditorState the dialog owns, and its groupChanged signal
 * drives refresh, which picks the middle page and locks the controls while a save runs. The
 * catalogue load starts on the first show, and its result is dropped once done has bumped the
 * generation. Submit checks the candidate, then starts a detached save coroutine or calls apply at
 * once; only an outcome with no message accepts the dialog.
 */
#include "GroupConfigSheet.h"

#include "GroupEditorConditions.h"
#include "GroupEditorPanes.h"
#include "GroupEditorTexts.h"

#include "api/APIError.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/SheetSizing.h"
#include "ui/kit/Surfaces.h"

#include "Platform/Localization.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

namespace {

// A hairline one pixel thick: a horizontal one fixes its height so it spans a vertical layout's
// width, and a vertical one fixes its width inside a horizontal layout.
QWidget *divider(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new FillSurface(DS::ColorToken::hairline, FillSurface::Shape::rectangle, 0, parent);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

// Fraction of the split's width given to the library, with libraryMinimum as its floor;
// eventFilter applies both on each resize.
constexpr double libraryShare = 0.42;
constexpr int libraryMinimum = 260;

} // namespace

GroupConfigSheet::GroupConfigSheet(Clipboard &clipboard, GroupEditorState::Inputs inputs, LoadCatalog loadCatalog,
                                   Host host, QWidget *parent)
    : QDialog(parent),
      m_state(new GroupEditorState(std::move(inputs), this)),
      m_loadCatalog(std::move(loadCatalog)),
      m_host(std::move(host))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(Localization::translate(m_state->isNew() ? GroupEditorTexts::newTitle : GroupEditorTexts::editTitle));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new GroupEditorHeader(*m_state, this);
    column->addWidget(m_header);
    column->addWidget(divider(Qt::Horizontal, this));

    // The split (library and members) is added first and the conditions pane second; refresh
    // chooses between them from the group's kind.
    m_middle = new QStackedWidget(this);
    m_middle->setMinimumHeight(260);
    m_split = new QWidget(m_middle);
    auto *split = new QHBoxLayout(m_split);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_library = new GroupEditorLibrary(*m_state, m_split);
    split->addWidget(m_library);
    split->addWidget(divider(Qt::Vertical, m_split));
    m_members = new GroupEditorMembers(*m_state, m_split);
    split->addWidget(m_members, 1);
    // The dialog watches the split's resizes so the library's fixed width can follow the split's
    // width.
    m_split->installEventFilter(this);
    m_middle->addWidget(m_split);
    m_network = new GroupEditorConditions(*m_state, m_middle);
    m_middle->addWidget(m_network);
    column->addWidget(m_middle, 1);
    column->addWidget(divider(Qt::Horizontal, this));

    // The same fallback is computed again in refresh, which restores this title after a save ends.
    const QString title = m_host.submitTitle.isEmpty() ? GroupEditorTexts::save : m_host.submitTitle;
    m_footer = new SheetFooter(clipboard, title, this);
    m_footer->setContentsMargins(24, 16, 24, 16);
    column->addWidget(m_footer);

    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::accepted, this, &GroupConfigSheet::submit);
    // The returned task is not awaited; refreshNodes returns at once if a load is already running.
    connect(m_library, &GroupEditorLibrary::retryRequested, this, [this] { refreshNodes(); });
    connect(m_state, &GroupEditorState::groupChanged, this, &GroupConfigSheet::refresh);
    connect(m_state, &GroupEditorState::errorChanged, this, &GroupConfigSheet::showError);
    refresh();
    SheetSizing::resizableSheet(this, 820, 720, 560, 680);
}

QCoro::Task<> GroupConfigSheet::refreshNodes()
{
    // With no loader nothing loads, and while loadingNodes is set a second call returns, so only
    // one load is in flight.
    if (!m_loadCatalog || m_state->loadingNodes())
        co_return;
    m_state->setLoadingNodes(true);
    // done increments m_generation, so a different value after the await means the sheet closed
    // while the load ran.
    const quint64 generation = m_generation;
    // After the co_await `this` may point to a deleted dialog; the QPointer turns null then, so
    // everything below goes through `self`.
    QPointer<GroupConfigSheet> self(this);
    const LoadCatalog load = m_loadCatalog; // the sheet may be gone when the load ends
    std::optional<SubscriptionCatalog> catalog;
    QString failure;
    // Started from the sheet and its retry without anyone awaiting it: every failure ends here.
    try {
        SubscriptionCatalog loaded = co_await load();
        catalog = std::move(loaded);
    } catch (const APIError &error) {
        failure = error.message;
    } catch (...) {
        failure = GroupEditorTexts::catalogFailed;
    }
    // A dropped result touches no state; done has already cleared the loading flag in that case.
    if (!self || self->m_generation != generation)
        co_return;
    if (catalog)
        self->m_state->catalogLoaded(*catalog);
    else
        self->m_state->catalogFailed(failure);
}

CapsuleButton *GroupConfigSheet::cancelButton() const
{
    return m_footer->cancelButton();
}

CapsuleButton *GroupConfigSheet::submitButton() const
{
    return m_footer->primaryButton();
}

void GroupConfigSheet::submit()
{
    // A second submit while a save runs, such as Return pressed again, is ignored.
    if (m_saving)
        return;
    ConfigGroup candidate = m_state->candidate();
    // An earlier message stays until the group changes or this outcome replaces it.
    if (std::optional<QString> problem = m_state->check(candidate)) {
        m_state->setError(problem);
        showError();
        return;
    }
    if (m_host.save) {
        // Set before the save's first suspension: Return in a field may submit again right away.
        m_saving = true;
        refresh();
        // runSave returns at its first suspension, so submit returns while the save is still
        // running; the dialog is passed as a QPointer rather than used through `this`.
        runSave(this, m_host.save, std::move(candidate));
        return;
    }
    // With neither save nor apply the message stays empty and the dialog is accepted directly.
    const std::optional<QString> message = m_host.apply ? m_host.apply(candidate) : std::nullopt;
    if (message) {
        m_state->setError(message);
        showError();
        return;
    }
    accept();
}

// Static and holding only a QPointer, so after the await it reads nothing from a deleted dialog;
// success accepts, and a message unlocks the sheet and shows it in the footer while the sheet
// stays open.
QCoro::Task<> GroupConfigSheet::runSave(QPointer<GroupConfigSheet> sheet, Save save, ConfigGroup candidate)
{
    std::optional<QString> message;
    // Nobody awaits this task: every failure becomes the message shown.
    try {
        auto saving = save(std::move(candidate));
        message = co_await saving;
    } catch (const APIError &error) {
        message = error.message;
    } catch (...) {
        message = GroupEditorTexts::saveFailed;
    }
    if (!sheet)
        co_return;
    // Cleared before refresh so the controls are enabled again and the primary button gets its
    // normal title back.
    sheet->m_saving = false;
    sheet->refresh();
    if (message) {
        sheet->m_state->setError(message);
        sheet->showError();
        co_return;
    }
    sheet->accept();
}

void GroupConfigSheet::reject()
{
    // While saving, Escape and the cancel button cannot end the dialog under the running save.
    if (m_saving)
        return;
    QDialog::reject();
}

void GroupConfigSheet::closeEvent(QCloseEvent *event)
{
    // Closing the window is refused for the same reason as reject.
    if (m_saving) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void GroupConfigSheet::keyPressEvent(QKeyEvent *event)
{
    // Only a plain Return or Enter submits; with any modifier the key goes on to QDialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        submit();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GroupConfigSheet::showError()
{
    m_footer->setError(m_state->error());
}

void GroupConfigSheet::done(int result)
{
    // done runs for both accept and reject.
    ++m_generation; // a load still running ends unseen
    // An abandoned load returns before touching the state, so the flag it set is cleared here.
    m_state->setLoadingNodes(false);
    QDialog::done(result);
}

void GroupConfigSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_started keeps the load to the first show; hiding and showing the sheet again does not
    // reload.
    if (!m_started) {
        m_started = true;
        refreshNodes();
    }
}

// Example: an 800-wide split gives int(800 * 0.42) = 336 for the library; at 500 wide 210 is under
// the floor, so it gets 260. The event still goes on to QDialog::eventFilter.
bool GroupConfigSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The library takes its share of the middle area on every layout, never less than its minimum.
    if (watched == m_split && event->type() == QEvent::Resize)
        m_library->setFixedWidth(std::max(libraryMinimum, int(m_split->width() * libraryShare)));
    return QDialog::eventFilter(watched, event);
}

void GroupConfigSheet::refresh()
{
    // Network-environment groups show the conditions page, and every other kind shows the split.
    m_middle->setCurrentWidget(m_state->group().isNetworkEnvironment() ? m_network : m_split);
    // Header, middle and footer are all disabled while saving, and are enabled again when m_saving
    // clears.
    for (QWidget *part : {static_cast<QWidget *>(m_header), static_cast<QWidget *>(m_middle)})
        part->setEnabled(!m_saving);
    m_footer->setEnabled(!m_saving);
    const QString title = m_host.submitTitle.isEmpty() ? GroupEditorTexts::save : m_host.submitTitle;
    // During a save the primary button shows savingTitle in place of the submit title.
    m_footer->setPrimary(m_saving ? GroupEditorTexts::savingTitle : title, true);
}

bool GroupConfigSheet::networkAreaShown() const
{
    // Follows whichever page refresh last made current.
    return m_middle->currentWidget() == m_network;
}
