/*
 * Builds the DNS cache page and drives its read loop. The constructor lays out the header
 * controls, the table with its model and cell delegate, and the footer, then wires the buttons and
 * the core's signals. showEvent starts a coroutine loop under a fresh cancel token, and followCore
 * compares the current refresh context with the loop's, cancelling and queueing a restart when
 * they differ. The loop may flush first, then reads the cache, sorts it off the GUI thread when
 * needed, stores it and pauses. update and updateChrome turn that stored state into rows, button
 * states, footer text, an error line and a placeholder overlay.
 */
#include "DNSView.h"

#include "Platform/Sleep.h"
#include "Platform/ReleaseOnWorker.h"

#include "DnsCacheModel.h"
#include "DnsCellDelegate.h"
#include "DnsRules.h"
#include "DnsTexts.h"

#include "api/APIError.h"
#include "api/FriendlyError.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DataTable.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TableCard.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {

// Rethrows the captured failure to learn its type: an APIError gives its message, any other
// std::exception gives its what() text read as UTF-8, and anything else falls through to an empty
// string.
QString messageOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error.message;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QString();
}

// What a call to the core gave: its result, or the message of its failure.
template <typename Result>
struct Reply {
    std::optional<Result> result;
    QString failure;
};

// Awaits `call`; nothing when it was cancelled, or the token was while it ran.
template <typename Result>
QCoro::Task<std::optional<Reply<Result>>> replyOf(QCoro::Task<Result> call, CancelToken token)
{
    // A failure other than Cancelled becomes a Reply with no result and the failure's message, so
    // callers tell success from failure by `result` alone.
    Reply<Result> reply;
    try {
        reply.result = co_await std::move(call);
    } catch (const Cancelled &) {
        co_return std::nullopt;
    } catch (...) {
        reply.failure = messageOf(std::current_exception());
    }
    // A reply that arrived but is no longer wanted is dropped here too, so callers treat nullopt
    // simply as "stop" and never write stale state.
    if (token.isCancelled())
        co_return std::nullopt;
    co_return reply;
}

// Only the running state counts. A starting core is treated as not running, and updateChrome tells
// starting apart on its own.
bool isRunning(const Core &core)
{
    return core.state() == CoreState::running();
}

} // namespace

QList<TableColumn> DNSView::columns()
{
    // A record type and a time to live have a known widest form; names and answers are free text.
    return {
        { 160, 240, {}, {}, DS::font(DS::FontToken::label) },
        { 54, 70, 240, u"FAKE-IP"_s, DS::font(DS::FontToken::code) },
        { 160, 300, {}, {}, DS::font(DS::FontToken::label) },
        { 85, 100, {}, Localization::translate(u"86400 秒"_s), DS::font(DS::FontToken::small) },
    };
}

// The page is built top to bottom: header with search, refresh and flush, an error slot, the table
// card, then the footer. After that the signals are connected and the table is filled once, before
// any read has run.
DNSView::DNSView(UiContext &context, Options options, QWidget *parent)
    : QWidget(parent), m_context(context), m_options(options)
{
    setObjectName(u"dnsView"_s);

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_search = new SearchField(DnsTexts::search, searchWidth, trailing);
    m_search->setObjectName(u"dnsSearch"_s);
    m_refresh = new RoundIconButton(u"arrow.clockwise"_s, false, trailing);
    m_refresh->setObjectName(u"dnsRefresh"_s);
    m_refresh->setAccessibleName(Localization::translate(DnsTexts::refresh));
    m_refresh->setToolTip(Localization::translateKey(DnsTexts::refreshHelp));
    m_flush = new CapsuleButton(Localization::translate(DnsTexts::flush), CapsuleButton::Kind::secondary, trailing);
    m_flush->setObjectName(u"dnsFlush"_s);
    m_flush->setSymbol(u"trash"_s);
    controls->addWidget(m_search);
    controls->addWidget(m_refresh);
    controls->addWidget(m_flush);
    m_header = new PaneHeader(DnsTexts::title, DnsTexts::subtitle, options.compact, trailing, this);

    // This layout stays empty until showErrorLine adds a line to it; its bottom margin grows only
    // while a line is shown.
    m_errorSlot = new QVBoxLayout;
    m_errorSlot->setContentsMargins(margin, 0, margin, 0);

    m_table = new DataTable;
    m_table->setObjectName(u"dnsTable"_s);
    // The model is parented to the table, so it is freed along with it.
    m_model = new DnsCacheModel(m_table);
    m_table->setModel(m_model);
    m_table->setItemDelegate(new DnsCellDelegate(m_table));
    // The answers take what the window gives beyond the other columns' widths.
    m_table->setColumns(DNSView::columns(), DataCellDelegate::cellInset, DnsCacheModel::answersColumn);
    // Every read repaints the rows in view and the column titles.
    m_table->setOpaqueSurface(true);
    m_card = new TableCard(m_table, DataTable::headerHeight);
    m_card->setMaterial(true);
    // The menu is built for each click from the row under the pointer, and the row check rejects
    // an index past the model's current rows. Only the name and answers columns get a menu. Each
    // copies a value captured now, so a later read that replaces the row does not change what is
    // copied.
    RowContextMenu::install(m_table, [this](const QModelIndex &index) -> std::unique_ptr<QMenu> {
        if (!index.isValid() || index.row() >= m_model->rowCount())
            return nullptr;
        const DNSCacheEntry &entry = m_model->entry(index.row());
        Clipboard *clipboard = &m_context.clipboard;
        if (index.column() == DnsCacheModel::nameColumn) {
            auto menu = std::make_unique<RowContextMenu::Menu>();
            menu->addAction(DnsTexts::copyName, true, [clipboard, text = entry.name] { clipboard->setText(text); });
            return menu;
        }
        if (index.column() == DnsCacheModel::answersColumn) {
            auto menu = std::make_unique<RowContextMenu::Menu>();
            menu->addAction(DnsTexts::copyAnswers, true,
                [clipboard, text = DnsRules::answersText(entry)] { clipboard->setText(text); });
            return menu;
        }
        return nullptr;
    });

    auto *cardRow = new QHBoxLayout;
    const int outside = margin - Surfaces::shadowMargin;
    cardRow->setContentsMargins(outside, 0, outside, 0);
    cardRow->addWidget(m_card);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(margin, 12, margin, 12);
    footer->setSpacing(8);
    // The symbol starts empty and hidden; updateChrome shows it only while there is flush
    // feedback.
    m_feedbackSymbol = new SymbolView(QString(), this);
    m_feedbackSymbol->setGlyphSize(13);
    m_feedbackSymbol->setFixedSize(14, 14);
    m_footer = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_footer->setObjectName(u"dnsFooter"_s);
    m_refreshText = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_refreshText->setObjectName(u"dnsRefreshText"_s);
    footer->addWidget(m_feedbackSymbol);
    // The line takes the row's free width: a longer count or notice shows whole at once, not
    // after the next layout pass has widened it.
    footer->addWidget(m_footer, 1);
    footer->addSpacing(12);
    footer->addWidget(m_refreshText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addLayout(m_errorSlot);
    column->addLayout(cardRow, 1);
    column->addLayout(footer);

    connect(m_search, &SearchField::textChanged, this, &DNSView::setSearch);
    connect(m_refresh, &QAbstractButton::clicked, this, &DNSView::refresh);
    connect(m_flush, &QAbstractButton::clicked, this, &DNSView::flush);
    // Both core signals go to followCore, which restarts the loop only when the refresh context
    // changed and otherwise only redraws the chrome.
    connect(&m_context.core, &Core::statusChanged, this, &DNSView::followCore);
    connect(&m_context.core, &Core::profileChanged, this, &DNSView::followCore);

    // Sets rows and placeholder from the empty state, so the page shows something sensible before
    // the first read.
    update();
    Motion::entrance(m_card, 0);
}

// Cancelling aborts the reply in flight, so the loop returns at its next token check.
DNSView::~DNSView()
{
    m_token.cancel();
}

// The port comes from the current profile's config summary, so switching to a profile with another
// port is a new context. m_request makes each button press a new context as well.
DNSView::RefreshContext DNSView::currentContext() const
{
    return { isRunning(m_context.core), m_context.core.config().summary().apiPort, m_request };
}

// Advancing the request number makes the context differ from the loop's, so followCore restarts it
// and a read happens now instead of after the pause. With no loop (page hidden), only the chrome
// is redrawn.
void DNSView::refresh()
{
    ++m_request;
    followCore();
}

// The flag is set before the restart so that the new loop's first step is the flush. loop clears
// it even when the core is not running, so a flush requested while stopped is not carried over.
void DNSView::flush()
{
    m_flushRequested = true;
    ++m_request;
    followCore();
}

// Also reached from the no-match placeholder's clear action. The comparison keeps the field's own
// textChanged from setting the text a second time.
void DNSView::setSearch(const QString &text)
{
    if (m_search->text() != text)
        m_search->setText(text);
    update();
}

// A loop starts only when none is held, so repeated show events do not restart it.
void DNSView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loopContext)
        startLoop();
}

void DNSView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window keeps reading, as the page is still there to look at on restore.
    if (!event->spontaneous())
        stopLoop();
}

// Without a loop context (page hidden), a core change only redraws; the next show starts a loop
// from the new state.
void DNSView::followCore()
{
    if (m_loopContext && currentContext() != *m_loopContext) {
        // What the old run still receives is dropped at once; the new run starts once this turn
        // of the event loop is over, so a burst of changes (a flush just before a stop) gives one.
        m_token.cancel();
        m_loopContext = currentContext();
        // This restarts only if the page is still shown and the held token is still the cancelled
        // one. A showEvent's startLoop or an earlier queued call would have replaced it with a
        // fresh token, which is how a burst of changes yields a single new run.
        QMetaObject::invokeMethod(this, [this] {
            if (m_loopContext && m_token.isCancelled())
                startLoop();
        }, Qt::QueuedConnection);
    }
    updateChrome();
}

// Any held token is cancelled first so an earlier run stops, and the context this run serves is
// recorded. The returned task is not awaited: it runs on its own until it ends or its token is
// cancelled.
void DNSView::startLoop()
{
    m_token.cancel();
    m_token = CancelToken::create();
    m_loopContext = currentContext();
    loop(m_token);
}

// Clearing the context stops followCore from restarting the loop and lets the next showEvent start
// a fresh one.
void DNSView::stopLoop()
{
    m_token.cancel();
    m_loopContext.reset();
    m_loopRunning = false;
}

// Each token belongs to one run. Every await is followed by a token check, and a cancelled run
// returns without writing page state, leaving that to the next run.
QCoro::Task<> DNSView::loop(CancelToken token)
{
    m_working = false;
    const Core &core = m_context.core;
    // With the core stopped, or running without a control API, the page is cleared and the run
    // ends. Only the running case shows an error; a later core change gives a new context and a
    // new run.
    if (!isRunning(core) || !core.api()) {
        m_entries.clear();
        m_loaded = false;
        m_loadError = isRunning(core) ? std::optional<QString>(ConfigOperations::noControlAPIMessage) : std::nullopt;
        m_feedback.reset();
        m_flushRequested = false;
        m_loopRunning = false;
        update();
        co_return;
    }
    m_loopRunning = true;
    m_working = true;
    updateChrome();
    // The flush happens once, before this run's first read, and m_working keeps both buttons
    // disabled while it runs.
    if (m_flushRequested) {
        m_flushRequested = false;
        m_feedback.reset();
        updateChrome();
        const std::optional<Reply<DNSFlushResult>> flushed
            = co_await replyOf(m_context.commands.live.flushDNS(token), token);
        if (!flushed)
            co_return;
        // A failed flush still goes on to the read below. Its message replaces the row count in
        // the footer until the next flush or until the core stops.
        if (!flushed->result) {
            m_feedback = DnsTexts::flushFailedPrefix + flushed->failure;
            m_flushFailed = true;
        } else {
            m_feedback = DnsTexts::flushedPrefix + QString::number(flushed->result->flushed) + DnsTexts::flushedSuffix;
            m_flushFailed = false;
        }
        updateChrome();
    }
    // Reads repeat until the token is cancelled. A failed read keeps the previous entries, so the
    // table stays and showErrorLine shows the message above it.
    while (true) {
        std::optional<Reply<DNSCache>> read = co_await replyOf(m_context.commands.live.dnsCache(token), token);
        if (!read)
            co_return;
        if (!read->result) {
            m_loadError = DnsTexts::readFailedPrefix + read->failure;
        } else {
            // Ten thousand names take milliseconds to sort: a worker sorts them, and lets go of
            // the read before, while the page goes on. A read already in order (our own core
            // lists its cache so) is found so at a glance and spares the trip.
            QList<DNSCacheEntry> sorted = std::move(read->result->entries);
            if (!DnsRules::inOrder(sorted)) {
                QFuture<QList<DNSCacheEntry>> sorting = QtConcurrent::run(&DnsRules::sorted, std::move(sorted));
                sorted = co_await sorting;
                if (token.isCancelled())
                    co_return;
            }
            // The new sorted list takes the place of the old one, which goes to releaseOnWorker
            // instead of being destroyed here.
            releaseOnWorker(std::exchange(m_entries, std::move(sorted)));
            m_loaded = true;
            m_loadError.reset();
        }
        // Cleared after each read, which re-enables the buttons during the pause.
        m_working = false;
        update();
        // The pause is counted from here, so consecutive reads are one pause apart however long
        // each read takes.
        co_await sleepUnlessCancelled(m_options.pause, token);
        if (token.isCancelled())
            co_return;
    }
}

// m_entries is sorted and matching keeps its order, so the model gets rows in the order setRows
// expects. This runs on every read and every search edit.
void DNSView::update()
{
    const QString query = DnsRules::query(m_search->text());
    m_model->setRows(DnsRules::matching(m_entries, query));
    updateChrome();
}

void DNSView::updateChrome()
{
    const Core &core = m_context.core;
    const bool running = isRunning(core);
    const QString query = DnsRules::query(m_search->text());
    const int shown = m_model->rowCount();

    m_refresh->setEnabled(running && !m_working);
    m_flush->setEnabled(running && !m_working);

    if (m_feedback) {
        m_feedbackSymbol->setSymbol(m_flushFailed ? u"exclamationmark.triangle"_s : u"checkmark.circle"_s);
        m_feedbackSymbol->setTone(m_flushFailed ? DS::ColorToken::fail : DS::ColorToken::ok);
        m_feedbackSymbol->show();
        m_footer->setText(Localization::translate(*m_feedback));
        m_footer->setTone(m_flushFailed ? DS::ColorToken::fail : DS::ColorToken::ok);
    } else {
        m_feedbackSymbol->hide();
        // Example: a filter showing 12 of 3000 entries passes 12 and 3000.
        m_footer->setText(Localization::translate(DnsRules::shownText(shown, m_entries.size())));
        m_footer->setTone(DS::ColorToken::ink2);
    }
    m_refreshText->setText(Localization::translate(running ? DnsTexts::everySecond : DnsTexts::pausedWhileStopped));

    showErrorLine();

    // Checks run in this order: while the first read is pending, progress shows; any shown row
    // hides the placeholder even if a later read failed; an error beats no-match and empty; a core
    // that is neither running nor starting shows the stopped state.
    Placeholder placeholder = Placeholder::stopped;
    if (running) {
        if (!m_loaded && !m_loadError)
            placeholder = Placeholder::progress;
        else if (shown > 0)
            placeholder = Placeholder::none;
        else if (m_loadError)
            placeholder = Placeholder::error;
        else if (!query.isEmpty())
            placeholder = Placeholder::noMatch;
        else
            placeholder = Placeholder::empty;
    } else if (core.state() == CoreState::starting()) {
        placeholder = Placeholder::starting;
    }
    showPlaceholder(placeholder);
}

// The line is wanted only when a read failed while older entries still fill the table; with no
// entries, the error placeholder carries the message instead.
void DNSView::showErrorLine()
{
    const std::optional<QString> wanted = m_loadError && !m_entries.isEmpty() ? m_loadError : std::nullopt;
    // Nothing changes if the text is the same and the widget's presence matches. The second test
    // catches a line destroyed elsewhere, which the QPointer has nulled.
    if (wanted == m_errorLineText && (bool(m_errorLine) == bool(wanted)))
        return;
    m_errorLineText = wanted;
    if (m_errorLine) {
        m_errorLine->hide();
        // A new message gets a new ErrorText; the old one is hidden and removed, not given new
        // text.
        m_errorLine->deleteLater();
        m_errorLine = nullptr;
    }
    if (!wanted) {
        m_errorSlot->setContentsMargins(margin, 0, margin, 0);
        return;
    }
    m_errorLine = new ErrorText(m_context.clipboard, *wanted, std::nullopt, this);
    m_errorLine->setObjectName(u"dnsErrorLine"_s);
    m_errorSlot->setContentsMargins(margin, 0, margin, 12);
    m_errorSlot->addWidget(m_errorLine);
    m_errorLine->show();
}

bool DNSView::showsProgress() const
{
    return m_placeholder == Placeholder::progress;
}

void DNSView::showPlaceholder(Placeholder placeholder)
{
    // The error's hint may change with its text while the placeholder stays an error.
    const bool sameError = placeholder == Placeholder::error && m_card->overlay()
        && m_card->overlay()->property("dnsError").toString() == m_loadError.value_or(QString());
    // Same kind and, for an error, same message: the overlay is kept, so a steady state does not
    // rebuild it on every read.
    if (placeholder == m_placeholder && (placeholder != Placeholder::error || sameError))
        return;
    m_placeholder = placeholder;
    // m_empty is set again only by the cases that build an EmptyState, so it stays null for none
    // and for the progress line.
    m_card->setOverlay(nullptr);
    m_empty = nullptr;
    QWidget *overlay = nullptr;
    // The actions hold a QPointer, so a click after the page is gone does nothing.
    QPointer<DNSView> self(this);
    const auto refresh = [self] {
        if (self)
            self->refresh();
    };
    switch (placeholder) {
    case Placeholder::none:
        break;
    case Placeholder::progress: {
        auto *loading = new QWidget;
        auto *row = new QHBoxLayout(loading);
        row->addStretch(1);
        row->addWidget(new SmallSpinner(loading));
        row->addWidget(new TokenLabel(Localization::translate(DnsTexts::loading), DS::FontToken::small,
            DS::ColorToken::ink2, loading));
        row->addStretch(1);
        overlay = loading;
        break;
    }
    case Placeholder::error: {
        const std::optional<QString> hint = FriendlyError::explain(m_loadError.value_or(QString())).hint;
        m_empty = new EmptyState(u"exclamationmark.triangle"_s, DnsTexts::errorTitle, hint.value_or(DnsTexts::errorDetail),
            EmptyState::Action { DnsTexts::retry, refresh });
        // Records the message shown, which the sameError check above compares against.
        m_empty->setProperty("dnsError", m_loadError.value_or(QString()));
        break;
    }
    case Placeholder::noMatch:
        m_empty = new EmptyState(u"magnifyingglass"_s, DnsTexts::noMatchTitle, DnsTexts::noMatchDetail,
            EmptyState::Action { DnsTexts::clearFilter, [self] {
                if (self)
                    self->setSearch(QString());
            } });
        break;
    case Placeholder::empty:
        m_empty = new EmptyState(u"network"_s, DnsTexts::emptyTitle, DnsTexts::emptyDetail,
            EmptyState::Action { DnsTexts::refresh, refresh });
        break;
    case Placeholder::starting:
        m_empty = new EmptyState(u"network"_s, DnsTexts::startingTitle, DnsTexts::startingDetail);
        break;
    case Placeholder::stopped: {
        UiContext *context = &m_context;
        m_empty = new EmptyState(u"network"_s, DnsTexts::stoppedTitle, DnsTexts::stoppedDetail,
            EmptyState::Action { DnsTexts::turnOnSystemProxy, [self, context] {
                if (!self)
                    return;
                // The mode follows the enhanced setting as displayed at click time, not when the
                // placeholder was built.
                const bool enhanced = context->core.takeoverOperations().displayedEnhancedModeOn();
                context->commands.takeover.requestTakeover(enhanced ? TakeoverMode::enhanced : TakeoverMode::system,
                    TakeoverControl::systemProxy, false);
            } });
        break;
    }
    }
    if (m_empty)
        overlay = m_empty.data();
    if (overlay) {
        overlay->setObjectName(u"dnsOverlay"_s);
        m_card->setOverlay(overlay);
    }
}

// Read back from the label, so tests see the text exactly as updateChrome set it, translation
// included.
QString DNSView::footerText() const
{
    return m_footer->text();
}

QString DNSView::refreshText() const
{
    return m_refreshText->text();
}
