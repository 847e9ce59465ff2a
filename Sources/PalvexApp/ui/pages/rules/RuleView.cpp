/*
 * Builds the rules page and keeps it in step with the core. A change of profile path, reload flag
 * or run state starts a loading coroutine whose rows land in m_rules. refresh turns the rows,
 * search filter, load error and test outcome into four things: the tester's state, the count
 * label, the table's situation and the marked rows. A route test asks the running core through the
 * live commands; when the core is stopped, it reloads the profile's rows and matches them offline.
 * The coroutines hold the page through a QPointer and leave it untouched once it is gone, and each
 * drops an outcome whose profile path, target or loading generation is no longer current.
 */
#include "RuleView.h"

#include "RulePageRules.h"
#include "RouteTesterCard.h"
#include "RulesTexts.h"

#include "api/APIError.h"
#include "config/ConfigDraft.h"
#include "config/ProfileLoaders.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"

#include "Platform/FileOps.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int pageMargin = 28;
// Cards keep room for their shadow around them: the page's margins and gaps leave it out.
constexpr int shadow = Surfaces::shadowMargin;

// Stands for exceptions that are neither a FileError in load nor an APIError in coreTest.
const QString unknownError = u"未知错误"_s;

} // namespace

// The target starts as the example host, so a test can run before anything is typed.
RuleView::RuleView(UiContext &context, ConfigDraft &draft, std::function<void(std::optional<Pane>)> setPane,
    RulePageLoader *loader, QWidget *parent)
    : QWidget(parent), m_context(context), m_draft(draft), m_setPane(std::move(setPane)),
      m_loader(loader ? loader : &RulePageLoader::shared()), m_target(RulesTexts::exampleHost)
{
    setObjectName(u"ruleView"_s);

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_search = new SearchField(RulesTexts::search, searchWidth, trailing);
    m_search->setObjectName(u"rulesSearch"_s);
    m_edit = new CapsuleButton(Localization::translate(RulesTexts::edit), CapsuleButton::Kind::secondary, trailing);
    m_edit->setObjectName(u"rulesEdit"_s);
    m_edit->setSymbol(u"square.and.pencil"_s);
    controls->addWidget(m_search);
    controls->addWidget(m_edit);
    m_header = new PaneHeader(RulesTexts::title, RulesTexts::subtitle, false, trailing, this);

    // The route tester's card.
    auto *testerCard = new CardSurface;
    testerCard->setRadius(16);
    testerCard->setMaterial(true);
    auto *testerLayout = new QVBoxLayout(testerCard);
    testerLayout->setContentsMargins(0, 0, 0, 0);
    m_tester = new RouteTesterCard(m_context.clipboard, testerCard);
    testerLayout->addWidget(m_tester);

    // Holds at most one ErrorText, which refresh creates, swaps and removes; the slot stays hidden
    // while there is no load error.
    m_loadErrorSlot = new QWidget;
    auto *errorLayout = new QVBoxLayout(m_loadErrorSlot);
    // Inset by the shadow margin on both sides, so the error text lines up with the cards'
    // surfaces rather than their shadows.
    errorLayout->setContentsMargins(shadow, 0, shadow, 0);
    m_loadErrorSlot->hide();

    // The section title with the hint, on one baseline.
    auto *titleLine = new QWidget;
    auto *titleRow = new QHBoxLayout(titleLine);
    titleRow->setContentsMargins(shadow + 1, 8, shadow, 2);
    m_count = new TokenLabel(QString(), DS::FontToken::heading, DS::ColorToken::ink2, titleLine);
    m_count->setObjectName(u"rulesCount"_s);
    titleRow->addWidget(m_count, 0, Qt::AlignBottom);
    titleRow->addStretch(1);
    titleRow->addWidget(new TokenLabel(Localization::translate(RulesTexts::hint), DS::FontToken::small,
                            DS::ColorToken::ink3, titleLine),
        0, Qt::AlignBottom);

    auto *tableCard = new CardSurface;
    tableCard->setRadius(16);
    tableCard->setMaterial(true);
    auto *tableLayout = new QVBoxLayout(tableCard);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSizeConstraint(QLayout::SetMinAndMaxSize); // the card ends with its rows
    m_table = new RuleTable(m_context.core.defaults(), tableCard);
    tableLayout->addWidget(m_table);
    // The empty states' two actions: adding opens the profile editor, and clearing goes through
    // setFilter, which also empties the search field.
    m_table->setActions([this] { openInProfile(); }, [this] { setFilter(QString()); });

    auto *body = new QVBoxLayout;
    body->setContentsMargins(pageMargin - shadow, 0, pageMargin - shadow, pageMargin - shadow);
    body->setSpacing(16 - shadow);
    body->addWidget(testerCard);
    body->addWidget(m_loadErrorSlot);
    body->addWidget(titleLine);
    // The card takes the spare height first, up to the maximum its SetMinAndMaxSize layout allows;
    // the zero-stretch item after it takes whatever is left below.
    body->addWidget(tableCard, 1);
    body->addStretch(0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addLayout(body, 1);

    // setFilter writes the text back into the field only when it differs, so this connection does
    // not loop.
    connect(m_search, &SearchField::textChanged, this, &RuleView::setFilter);
    connect(m_edit, &QAbstractButton::clicked, this, &RuleView::openInProfile);
    connect(m_tester, &RouteTesterCard::targetEdited, this, &RuleView::setTarget);
    connect(m_tester, &RouteTesterCard::checkRequested, this, &RuleView::check);
    const Core &core = m_context.core;
    // Both signals go to followCore, which ignores any change that leaves the task key as it was.
    connect(&core, &Core::profileChanged, this, &RuleView::followCore);
    connect(&core, &Core::statusChanged, this, &RuleView::followCore);

    // m_taskKey starts empty, so the followCore call below always starts the first loading run.
    refresh();
    Motion::entrance(testerCard, 0);
    followCore();
}

RuleView::~RuleView() = default;

RuleView::TaskKey RuleView::currentKey() const
{
    const Core &core = m_context.core;
    // A change to any of the three parts (profile path, reloading, core state) restarts the
    // loading task.
    return { core.config().configPath(), core.config().reloading(), core.state() };
}

bool RuleView::coreRuns() const
{
    return m_context.core.state().kind() == CoreState::Kind::running;
}

void RuleView::followCore()
{
    const TaskKey key = currentKey();
    if (m_taskKey == key)
        return;
    m_taskKey = key;
    // Each new run takes a higher generation; an older run still awaiting its rows sees the
    // mismatch and drops them. The task is started and not awaited.
    const quint64 generation = ++m_generation;
    runLoading(QPointer<RuleView>(this), generation);
}

QCoro::Task<> RuleView::runLoading(QPointer<RuleView> self, quint64 generation)
{
    const Core &core = self->m_context.core;
    // The end of the reload changes the key, and the run started then loads the rows.
    if (core.config().reloading()) {
        self->refresh(); // the run that follows the reload loads the rows
        co_return;
    }
    const QString path = core.config().configPath();
    if (self->m_loadedPath != path) {
        // Another profile: its rows are loaded afresh; a reload of the same one keeps the old rows.
        self->m_rules.clear();
        self->m_rulesLoaded = false;
        self->m_rulesLoadError.reset();
        self->m_loadedPath = path;
    }
    self->refresh();
    co_await load(self, self->m_loader, path, generation);
    // The page may be gone, or a newer run may have started, while the rows were loading.
    if (!self || self->m_generation != generation)
        co_return;
    // A completed load clears the test answer and error, and with them the marked row.
    self->m_result.reset();
    self->m_error.reset();
    self->refresh();
}

QCoro::Task<> RuleView::load(QPointer<RuleView> self, RulePageLoader *loader, QString path,
    std::optional<quint64> generation)
{
    std::optional<QList<RuleRow>> rows;
    QString failure;
    try {
        QList<RuleRow> loaded = co_await loader->load(path);
        rows = std::move(loaded);
    } catch (const FileError &error) {
        failure = error.message;
    } catch (...) {
        failure = unknownError;
    }
    // Without a generation, as from offlineTest, only the page and the profile path are checked.
    if (!self || (generation && self->m_generation != *generation) || self->m_context.core.config().configPath() != path)
        co_return;
    if (rows) {
        self->m_rules = std::move(*rows);
        self->m_rulesLoaded = true;
        self->m_rulesLoadError.reset();
    } else {
        // Rows already on show stay under the error.
        self->m_rulesLoadError = RulesTexts::loadFailedPrefix + failure;
    }
    self->refresh();
}

void RuleView::check()
{
    // One test at a time; a target that RulePageRules::testedTarget turns into empty text starts
    // nothing.
    if (m_testing)
        return;
    const QString target = RulePageRules::testedTarget(m_target);
    if (target.isEmpty())
        return;
    m_result.reset();
    m_error.reset();
    m_testing = true;
    const QString path = m_context.core.config().configPath();
    // The path is chosen when the test starts; if the core stops or starts during the test, the
    // test stays on that path.
    if (coreRuns()) {
        m_offline = false;
        refresh();
        coreTest(QPointer<RuleView>(this), target, path);
    } else {
        refresh();
        offlineTest(QPointer<RuleView>(this), target, path);
    }
}

QCoro::Task<> RuleView::coreTest(QPointer<RuleView> self, QString target, QString path)
{
    std::optional<RouteResult> answer;
    QString failure;
    try {
        RouteResult result = co_await self->m_context.commands.live.route(target);
        answer = std::move(result);
    } catch (const APIError &error) {
        failure = error.message;
    } catch (...) {
        failure = unknownError;
    }
    if (!self)
        co_return;
    // An answer for an earlier target or profile is dropped.
    if (RulePageRules::testedTarget(self->m_target) == target && self->m_context.core.config().configPath() == path) {
        self->m_result = answer;
        if (answer)
            self->m_error.reset();
        else
            self->m_error = RulesTexts::testFailed + u'\n' + failure;
    }
    // Cleared even when the answer is dropped, so the tester can start another test.
    self->m_testing = false;
    self->refresh();
}

QCoro::Task<> RuleView::offlineTest(QPointer<RuleView> self, QString target, QString path)
{
    // The test uses the profile's current rows.
    co_await load(self, self->m_loader, path, std::nullopt);
    if (!self)
        co_return;
    // The profile or target changed while the rows loaded: the test ends with no answer and no
    // error.
    if (self->m_context.core.config().configPath() != path || RulePageRules::testedTarget(self->m_target) != target) {
        self->m_testing = false;
        self->refresh();
        co_return;
    }
    self->m_offline = true;
    // A failed load becomes the test's error even if earlier rows are still on show, so stale rows
    // are never matched.
    if (self->m_rulesLoadError) {
        self->m_error = self->m_rulesLoadError;
    } else {
        // offlineAnswer yields either a RouteResult or a message saying why no answer came.
        auto answer = RulePageRules::offlineAnswer(target, self->m_rules);
        if (auto *result = std::get_if<RouteResult>(&answer))
            self->m_result = *result;
        else
            self->m_error = std::get<QString>(answer);
    }
    self->m_testing = false;
    self->refresh();
}

void RuleView::setFilter(const QString &filter)
{
    if (m_search->text() != filter)
        m_search->setText(filter); // the field's own edits arrive here with the text it holds
    // A filter equal to the current one does no refresh.
    if (filter == m_filter)
        return;
    m_filter = filter;
    refresh();
}

void RuleView::setTarget(const QString &target)
{
    if (target == m_target)
        return;
    // An edited target never shows the answer for an earlier one.
    m_target = target;
    m_result.reset();
    m_error.reset();
    m_offline = false;
    // Typing changes only the tester and the marked row: the table's rows stay.
    refreshTester();
}

void RuleView::openInProfile()
{
    m_draft.setEditorMode(u"规则"_s);
    if (m_setPane)
        m_setPane(Pane::profile);
}

QString RuleView::countText() const
{
    // Reads the label as refresh last set it.
    return m_count->text();
}

// A lighter refresh: the load error and the table's rows are left as they are.
void RuleView::refreshTester()
{
    m_tester->present({ m_target, m_testing, coreRuns(), m_result, m_offline, m_error });
    m_table->setHitRule(m_result ? std::optional<QString>(m_result->rule) : std::nullopt);
}

void RuleView::refresh()
{
    m_tester->present({ m_target, m_testing, coreRuns(), m_result, m_offline, m_error });

    // The ErrorText is rebuilt only when the message changes; the old one is hidden at once and
    // deleted when control returns to the event loop.
    if (m_rulesLoadError != m_shownLoadError) {
        m_shownLoadError = m_rulesLoadError;
        if (m_loadErrorText) {
            m_loadErrorText->hide();
            m_loadErrorText->deleteLater();
            m_loadErrorText = nullptr;
        }
        if (m_rulesLoadError) {
            m_loadErrorText = new ErrorText(m_context.clipboard, *m_rulesLoadError, std::nullopt, m_loadErrorSlot);
            m_loadErrorText->setObjectName(u"rulesLoadError"_s);
            m_loadErrorSlot->layout()->addWidget(m_loadErrorText);
        }
        m_loadErrorSlot->setVisible(m_rulesLoadError.has_value());
    }

    // The count is built from the shown rows, all rows, and whether a search is active.
    const QList<RuleRow> shown = RulePageRules::shownRows(m_rules, m_filter);
    m_count->setText(
        Localization::translate(RulePageRules::countText(shown.size(), m_rules.size(), !m_filter.isEmpty())));
    // Precedence: rows not yet loaded show loading, or only the titles under a load error; loaded
    // but empty shows noRules; a filter that hides every row shows noMatch. A failed reload of a
    // profile already loaded keeps m_rulesLoaded, so its rows stay under the error.
    RuleTable::Situation situation = RuleTable::Situation::rows;
    if (!m_rulesLoaded)
        situation = m_rulesLoadError ? RuleTable::Situation::titlesOnly : RuleTable::Situation::loading;
    else if (m_rules.isEmpty())
        situation = RuleTable::Situation::noRules;
    else if (shown.isEmpty())
        situation = RuleTable::Situation::noMatch;
    m_table->present(shown, situation);
    // Set after present, so the marks apply to the rows just given.
    m_table->setHitRule(m_result ? std::optional<QString>(m_result->rule) : std::nullopt);
}
