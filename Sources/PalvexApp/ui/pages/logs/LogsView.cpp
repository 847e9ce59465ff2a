/*
 * Builds the logs page, whose header, filter controls, log table and footer counts all follow one
 * filter and one follow flag. Control edits and external setters both go through setSearch and
 * setProblemsOnly into applyFilter, which hands the filter to NativeLogTable and then refresh.
 * refresh runs after every filter change and every logs update. It recounts shown and total lines,
 * enables export and picks which empty state, if any, lies over the table. Export takes a copy of
 * the shown lines, then asks m_chooser for a path and writes them there.
 */
#include "LogsView.h"

#include "LogExport.h"
#include "LogsTexts.h"
#include "NativeLogTable.h"

#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/TableCard.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Both texts are translated as keys; the clear button passes the same key as label and help.
RoundIconButton *iconButton(const QString &symbol, const QString &label, const QString &help, QWidget *parent)
{
    auto *button = new RoundIconButton(symbol, false, parent);
    button->setAccessibleName(Localization::translateKey(label));
    button->setToolTip(Localization::translateKey(help));
    return button;
}

} // namespace

LogsView::LogsView(UiContext &context, bool compact, QWidget *parent)
    : QWidget(parent), m_context(context), m_chooser(std::make_shared<DialogLogExportChooser>())
{
    setObjectName(QStringLiteral("logsView"));
    const Core &core = m_context.core;

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    // Two options: false shows every line, true only problems. Its value is set before the signal
    // is connected below, so setting it here reaches no handler.
    m_problems = new Segmented<bool>({ { false, LogsTexts::all, QString() },
                                       { true, LogsTexts::problems, QStringLiteral("exclamationmark.triangle") } },
        trailing);
    m_problems->setObjectName(QStringLiteral("logsProblemFilter"));
    m_problems->setFixedWidth(segmentedWidth);
    m_problems->setValue(false);
    m_search = new SearchField(LogsTexts::search, searchWidth, trailing);
    m_search->setObjectName(QStringLiteral("logsSearch"));
    m_follow = iconButton(QStringLiteral("arrow.down.to.line"), LogsTexts::follow, LogsTexts::followingHelp, trailing);
    m_follow->setObjectName(QStringLiteral("logsFollow"));
    m_follow->setCheckable(true);
    m_export = iconButton(QStringLiteral("square.and.arrow.up"), LogsTexts::exportLabel, LogsTexts::exportHelp, trailing);
    m_export->setObjectName(QStringLiteral("logsExport"));
    m_clear = iconButton(QStringLiteral("trash"), LogsTexts::clear, LogsTexts::clear, trailing);
    m_clear->setObjectName(QStringLiteral("logsClear"));
    controls->addWidget(m_problems);
    controls->addWidget(m_search);
    controls->addWidget(m_follow);
    controls->addWidget(m_export);
    controls->addWidget(m_clear);

    // The subtitle counts problems among all lines, not just the filtered ones; refresh rewrites
    // it on every change.
    m_header = new PaneHeader(LogsTexts::title, LogsRules::subtitle(LogsRules::problemCount(core.logs())), compact,
        trailing, this);

    // The panel: the table on a card, the empty state laid over it.
    m_table = new NativeLogTable(core.logs(), core.defaults(), m_context.clipboard);
    // The empty state lies over the rows below the column titles, filling them (it centres itself).
    m_panel = new TableCard(m_table, NativeLogTable::headerHeight);

    auto *panelRow = new QHBoxLayout;
    // The card is widened by the shadow's margin on each side so its visible edge lines up with
    // the footer text at panelMargin (28). For example, a shadowMargin of 8 gives an outside
    // margin of 20.
    const int outside = panelMargin - Surfaces::shadowMargin;
    panelRow->setContentsMargins(outside, 0, outside, panelMargin - Surfaces::shadowMargin);
    panelRow->addWidget(m_panel);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(panelMargin, 0, panelMargin, footerBottom);
    m_count = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_count->setObjectName(QStringLiteral("logsCount"));
    m_followText = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_followText->setObjectName(QStringLiteral("logsFollowText"));
    footer->addWidget(m_count);
    footer->addStretch(1);
    footer->addWidget(m_followText);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addLayout(panelRow, 1);
    column->addLayout(footer);

    // The handlers are connected only after every widget has its starting value, so building the
    // page applies no filter.
    connect(m_problems, &GlassSegmented::selectionChanged, this, [this](const QVariant &value) {
        setProblemsOnly(value.toBool());
    });
    connect(m_search, &SearchField::textChanged, this, &LogsView::setSearch);
    // The checkable button does not toggle itself into the flag. The flag is read from the table
    // and setFollow then sets the checked state.
    connect(m_follow, &QAbstractButton::clicked, this, [this] { setFollow(!follows()); });
    connect(m_export, &QAbstractButton::clicked, this, &LogsView::exportShown);
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_context.commands.run.clearLogs(); });
    connect(&core.run(), &CoreRun::logsUpdated, this, &LogsView::logsUpdated);

    // The page starts following, and refresh sets the counts and the situation once before any
    // update arrives.
    setFollow(true);
    refresh();
    Motion::entrance(m_panel, 0);
}

LogsView::~LogsView() = default;

void LogsView::setExportChooser(std::shared_ptr<LogExportChooser> chooser)
{
    m_chooser = std::move(chooser);
}

void LogsView::setSearch(const QString &text)
{
    if (m_search->text() != text)
        m_search->setText(text); // the field's own edits arrive here with the text it holds
    // Only the search part changes; the problem filter is carried over from m_filter.
    applyFilter({ text, m_filter.problemsOnly });
}

void LogsView::setProblemsOnly(bool on)
{
    if (m_problems->value() != on)
        m_problems->setValue(on);
    applyFilter({ m_filter.search, on });
}

void LogsView::applyFilter(const LogsRules::Filter &filter)
{
    // An unchanged filter leaves the table, its position and the counts untouched.
    if (filter == m_filter)
        return;
    m_filter = filter;
    m_table->setFilter(filter);
    refresh();
}

bool LogsView::follows() const
{
    return m_table->follows();
}

void LogsView::setFollow(bool on)
{
    m_table->setFollow(on);
    m_follow->setChecked(on);
    m_follow->setProminent(on);
    // On, the tooltip uses the following help; off, it uses the follow help.
    m_follow->setToolTip(Localization::translateKey(on ? LogsTexts::followingHelp : LogsTexts::followHelp));
    m_followText->setText(Localization::translate(on ? LogsTexts::follow : LogsTexts::browsing));
}

QString LogsView::countText() const
{
    return m_count->text();
}

EmptyState *LogsView::emptyState() const
{
    return m_empty;
}

QString LogsView::followText() const
{
    return m_followText->text();
}

void LogsView::logsUpdated(const LogsDelta &delta)
{
    m_table->apply(delta);
    refresh();
}

void LogsView::refresh()
{
    const QList<LogLine> &all = m_context.core.logs();
    // Shown rows come from the filtered model and the total from Core. For example, with 120 lines
    // and 7 matching, export is enabled and the rows are shown. With 0 of 120 the no-match state
    // appears, and with 0 of 0 the empty state.
    const int shown = m_table->logModel()->rowCount();
    m_header->setSubtitle(LogsRules::subtitle(LogsRules::problemCount(all)));
    m_count->setText(Localization::translate(LogsRules::shownText(shown, all.size())));
    m_export->setEnabled(shown > 0);
    showSituation(shown > 0 ? Situation::lines : all.isEmpty() ? Situation::empty : Situation::noMatch);
}

void LogsView::showSituation(Situation situation)
{
    // Nothing is rebuilt when the situation is unchanged and either it needs no overlay or its
    // overlay still exists. m_empty is a QPointer, so an empty state deleted elsewhere is made
    // again.
    if (situation == m_situation && (situation == Situation::lines || m_empty))
        return;
    m_situation = situation;
    // Its own button may be what changed the situation: it goes once that click is over.
    m_panel->setOverlay(nullptr);
    m_empty = nullptr;
    const QString icon = QStringLiteral("doc.text.magnifyingglass");
    if (situation == Situation::noMatch) {
        // The action can run after the page is gone; the guarded pointer turns it into a no-op
        // then.
        QPointer<LogsView> self(this);
        m_empty = new EmptyState(icon, LogsTexts::noMatchTitle, LogsTexts::noMatchDetail,
            EmptyState::Action { LogsTexts::clearFilters, [self] {
                if (!self)
                    return;
                // Blocking both controls keeps setText and setValue from each calling back into
                // setSearch or setProblemsOnly, so the cleared filter is applied once.
                const QSignalBlocker search(self->m_search);
                const QSignalBlocker problems(self->m_problems);
                self->m_search->setText(QString());
                self->m_problems->setValue(false);
                // The default filter brings a new situation, either lines or empty, and refresh
                // replaces this overlay.
                self->applyFilter({});
            } });
    } else if (situation == Situation::empty) {
        m_empty = new EmptyState(icon, LogsTexts::emptyTitle, LogsTexts::emptyDetail);
    }
    if (m_empty) {
        m_empty->setObjectName(QStringLiteral("logsEmptyState"));
        m_panel->setOverlay(m_empty);
    }
}

void LogsView::exportShown()
{
    // A copy of the model's lines, so later updates to the model do not change what is exported.
    const QList<LogLine> lines = m_table->logModel()->lines();
    if (lines.isEmpty())
        return;
    // The lines shown at the click are what is written, whatever arrives while the dialog is open.
    const QString text = LogsRules::exportText(lines);
    // The callback may run after Core is destroyed; the guarded pointer makes it skip the write
    // then.
    QPointer<Core> core(&m_context.core);
    // The dialog's title is the message: in the interface's language.
    m_chooser->choose(this, LogsTexts::exportFileName, Localization::translate(LogsRules::exportMessage(lines.size())),
        [core, text](std::optional<QString> path) {
            // No path means the dialog was cancelled, and an empty path is treated the same.
            if (!path || path->isEmpty() || !core)
                return;
            // The write returns an error text only on failure; success reports nothing.
            if (const std::optional<QString> error = LogExport::write(*path, text))
                core->setLastActionError(LogsTexts::exportFailedPrefix + *error);
        });
}
