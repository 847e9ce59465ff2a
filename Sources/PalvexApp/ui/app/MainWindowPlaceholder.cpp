/*
 * A placeholder main window: the constructor builds one scrolling column of cards, the banner slot
 * and the log, then links Core's change signals to refresh methods that rewrite the widgets from
 * Core's current values. The banner is rebuilt only when the error text changes, and
 * m_bannerMessage remembers the shown text. At most one notice sheet is held in m_sheet, and it is
 * replaced when the notice id changes. The notice sheet and pane requests act only while the
 * window is visible, so showEvent runs both again and reports the window as visible, and hideEvent
 * reports it hidden.
 */
#include "ui/app/MainWindowPlaceholder.h"

#include "ui/app/AppTexts.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/UiContext.h"
#include "ui/shell/ApplicationVisibilityCard.h"
#include "ui/shell/MaintenanceCardViews.h"
#include "ui/shell/ProblemNoticeView.h"

#include "engine/Core.h"
#include "system/HelperSettings.h"

#include "Platform/Localization.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace {

// refreshLog shows only this many of the newest lines; with 250 lines it starts at index 50.
constexpr int shownLogLines = 200;
// The same source name goes with both the visible and the hidden report to Core, so the two
// reports match.
const QString mainSource = u"main"_s;

QString stateText(const CoreState &state)
{
    switch (state.kind()) {
    case CoreState::Kind::stopped:
        return AppTexts::stateStopped;
    case CoreState::Kind::starting:
        return AppTexts::stateStarting;
    case CoreState::Kind::running:
        return AppTexts::stateRunning;
    case CoreState::Kind::failed:
        return AppTexts::stateFailed;
    }
    // Reached only for a kind outside the four listed.
    return {};
}

// Stopped, and any kind outside the switch, fall through to the neutral tone.
DS::ColorToken stateTone(const CoreState &state)
{
    switch (state.kind()) {
    case CoreState::Kind::running:
        return DS::ColorToken::ok;
    case CoreState::Kind::starting:
        return DS::ColorToken::warn;
    case CoreState::Kind::failed:
        return DS::ColorToken::fail;
    case CoreState::Kind::stopped:
        break;
    }
    return DS::ColorToken::off;
}

// Word wrap is on by default; callers turn it off for one-line captions.
QLabel *textLabel(const QString &text, DS::FontToken font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(DS::font(font));
    label->setWordWrap(true);
    return label;
}

// A card whose content takes the card's whole width, so that wrapped texts get their height.
CardSurface *card(QWidget *content)
{
    auto *surface = new CardSurface;
    surface->setRadius(16);
    surface->setMaterial(true);
    auto *layout = new QVBoxLayout(surface);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(content);
    return surface;
}

} // namespace

MainWindowPlaceholder::MainWindowPlaceholder(UiContext &context, HelperSettings *helperSettings, bool trayAvailable,
    MaintenanceModels maintenance, QWidget *parent)
    : QMainWindow(parent)
    , m_context(context)
    , m_core(context.core)
    , m_helper(helperSettings)
{
    setObjectName(u"mainWindow"_s);
    setWindowTitle(Localization::translateKey(AppTexts::mainTitle));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minWidth, minHeight);

    // A resizable scroll area makes the page follow the viewport's width, so the wrapped labels
    // lay out to that width and the page scrolls vertically.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Window);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(16);

    // Holds at most one banner: refreshBanner deletes the old one before it adds a new one.
    m_bannerSlot = new QVBoxLayout;
    column->addLayout(m_bannerSlot);

    // The run: state, profile, start and stop, system proxy.
    auto *runContent = new QWidget;
    auto *run = new QVBoxLayout(runContent);
    run->setContentsMargins(20, 18, 20, 18);
    run->setSpacing(10);
    auto *top = new QHBoxLayout;
    auto *title = textLabel(AppTexts::mainTitle, DS::FontToken::title, runContent);
    title->setWordWrap(false);
    top->addWidget(title);
    // Empty until refreshStatus runs at the end of the constructor.
    m_state = new StatusBadge(QString(), std::nullopt, runContent);
    m_state->setObjectName(u"runState"_s);
    top->addWidget(m_state);
    top->addStretch(1);
    run->addLayout(top);
    auto *profileRow = new QHBoxLayout;
    auto *profileCaption = textLabel(Localization::translate(AppTexts::profile), DS::FontToken::labelStrong, runContent);
    profileCaption->setWordWrap(false);
    profileRow->addWidget(profileCaption);
    m_profile = textLabel(QString(), DS::FontToken::label, runContent);
    m_profile->setObjectName(u"profileName"_s);
    profileRow->addWidget(m_profile, 1);
    run->addLayout(profileRow);
    m_stateDetail = textLabel(QString(), DS::FontToken::small, runContent);
    m_stateDetail->setObjectName(u"stateDetail"_s);
    run->addWidget(m_stateDetail);
    auto *buttons = new QHBoxLayout;
    m_startStop = new CapsuleButton(Localization::translate(AppTexts::start), CapsuleButton::Kind::primary, runContent);
    m_startStop->setObjectName(u"startStop"_s);
    // The action is chosen from Core's state at the moment of the click, by the same rule
    // refreshStatus uses for the label, so the click does what the label says; a core that Core
    // reports as running counts as stoppable whatever its state kind.
    connect(m_startStop, &QAbstractButton::clicked, this, [this] {
        const CoreState::Kind kind = m_core.state().kind();
        if (m_core.coreRunning() || kind == CoreState::Kind::starting || kind == CoreState::Kind::running)
            m_core.stop();
        else
            m_core.start(true);
    });
    buttons->addWidget(m_startStop);
    m_systemProxy = new SystemProxyButton(context, runContent);
    m_systemProxy->setObjectName(u"systemProxy"_s);
    buttons->addWidget(m_systemProxy);
    buttons->addStretch(1);
    run->addLayout(buttons);
    column->addWidget(card(runContent));

    // Settings cards.
    column->addWidget(new SectionTitle(Localization::translate(AppTexts::settings)));
    column->addWidget(card(new ApplicationVisibilityCard(m_core.defaults(), trayAvailable)));
    // m_helper is a guarded pointer, so a settings object destroyed later reads as null.
    if (m_helper)
        column->addWidget(card(new HelperCardView(m_core, *m_helper)));
    if (maintenance.diagnostics)
        column->addWidget(card(new DiagnosticsCardView(m_core, *maintenance.diagnostics, maintenance.reveal)));

    // The recent log; the notice sheet's "查看日志" leads here.
    column->addWidget(new SectionTitle(Localization::translate(AppTexts::recentLog)));
    m_log = new QPlainTextEdit(page);
    m_log->setObjectName(u"recentLog"_s);
    m_log->setReadOnly(true);
    m_log->setMinimumHeight(180);
    m_log->setFont(DS::font(DS::FontToken::caption));
    // Stretch factor 1 gives the log the column's spare height, above its 180-pixel minimum.
    column->addWidget(m_log, 1);

    scroll->setWidget(page);
    setCentralWidget(scroll);

    // Status, profile and takeover changes all redraw the whole run card, because the button gate
    // and the proxy switch depend on all three.
    connect(&m_core, &Core::statusChanged, this, &MainWindowPlaceholder::refreshStatus);
    connect(&m_core, &Core::profileChanged, this, &MainWindowPlaceholder::refreshStatus);
    connect(&m_core, &Core::takeoverChanged, this, &MainWindowPlaceholder::refreshStatus);
    // A notice change drives both the banner and the sheet.
    connect(&m_core, &Core::noticesChanged, this, &MainWindowPlaceholder::refreshBanner);
    connect(&m_core, &Core::noticesChanged, this, &MainWindowPlaceholder::refreshNotice);
    connect(&m_core, &Core::logsChanged, this, &MainWindowPlaceholder::refreshLog);
    connect(&m_core, &Core::requestedPaneChanged, this, &MainWindowPlaceholder::takeRequestedPane);
    // The notice and pane refreshes are left out here: both return at once while the window is
    // hidden, and showEvent runs them.
    refreshStatus();
    refreshBanner();
    refreshLog();
}

MainWindowPlaceholder::~MainWindowPlaceholder() = default;

void MainWindowPlaceholder::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Reported after the base class has handled the show; hideEvent reports the opposite with the
    // same source name.
    m_core.setWindowVisible(true, mainSource);
    m_core.requestAutomaticStart();
    // A notice published while the window was closed shows at once; so does a page request.
    refreshNotice();
    takeRequestedPane();
}

void MainWindowPlaceholder::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    m_core.setWindowVisible(false, mainSource);
}

void MainWindowPlaceholder::refreshStatus()
{
    const CoreState &state = m_core.displayedCoreState();
    m_state->setText(stateText(state)); // the badge translates its text
    m_state->setTone(stateTone(state));
    // A profile's name is data: shown as it is.
    m_profile->setText(QFileInfo(m_core.configPath()).completeBaseName());
    m_stateDetail->setText(state.kind() == CoreState::Kind::failed ? state.message() : QString());
    m_stateDetail->setVisible(state.kind() == CoreState::Kind::failed);
    // E.g. a failed state with no core running gives "start"; starting or running gives "stop".
    const bool stoppable = m_core.coreRunning() || state.kind() == CoreState::Kind::starting
        || state.kind() == CoreState::Kind::running;
    m_startStop->setText(Localization::translate(stoppable ? AppTexts::stop : AppTexts::start));
    // The button is disabled while an attachment exists or a discovery or restart is under way,
    // whatever the run state.
    m_startStop->setEnabled(!m_core.attachment() && !m_core.discovering() && !m_core.restarting());
    m_systemProxy->setDisplayedOn(m_core.displayedSystemProxyOn());
    m_systemProxy->setGate({ m_core.attachment().has_value(), m_core.takeoverWorkerRunning(), m_core.canToggleTakeover() });
}

void MainWindowPlaceholder::refreshBanner()
{
    const QString message = m_core.lastActionError().value_or(QString());
    // Skips the rebuild only when the text is unchanged and a banner exists exactly when the text
    // is non-empty; e.g. at start both are empty and no banner exists, so nothing is done.
    if (message == m_bannerMessage && (m_banner != nullptr) == !message.isEmpty())
        return;
    m_bannerMessage = message;
    // Deleting the widget also takes it out of the slot's layout; deleting a null pointer does
    // nothing.
    delete m_banner;
    m_banner = nullptr;
    if (message.isEmpty())
        return;
    auto *banner = new ErrorBanner(m_context.clipboard, message);
    banner->setObjectName(u"errorBanner"_s);
    // Dismissing clears the error in Core; the banner then goes through the empty-message path of
    // this method.
    connect(banner, &ErrorBanner::dismissRequested, this, [this] { m_core.setLastActionError(std::nullopt); });
    m_bannerSlot->addWidget(banner);
    m_banner = banner;
}

void MainWindowPlaceholder::refreshNotice()
{
    const std::optional<ProblemNotice> &notice = m_core.problemNotice();
    // Runs even while the window is hidden, so a cleared notice never leaves a sheet behind.
    if (!notice) {
        if (m_sheet) {
            m_sheet->hide();
            m_sheet->deleteLater();
            m_sheet = nullptr;
        }
        return;
    }
    // While hidden, a new notice waits; showEvent calls this again.
    if (!isVisible())
        return;
    // One sheet per notice id; a new explanation of the same notice replaces its content.
    if (m_sheet && m_sheet->notice().id == notice->id) {
        if (!(m_sheet->notice() == *notice))
            m_sheet->setNotice(*notice);
        return;
    }
    if (m_sheet) {
        m_sheet->hide();
        // Deletion waits for the event loop, so a sheet whose own signal led here is not destroyed
        // while that signal is still running.
        m_sheet->deleteLater();
    }
    m_sheet = new ProblemNoticeView(*notice, this);
    m_sheet->setObjectName(u"problemNotice"_s);
    // The sheet is not closed here; clearing the notice brings this method back to its no-notice
    // branch.
    connect(m_sheet.data(), &ProblemNoticeView::dismissRequested, this, [this] { m_core.setProblemNotice(std::nullopt); });
    connect(m_sheet.data(), &ProblemNoticeView::showLogsRequested, this, [this] {
        m_core.setProblemNotice(std::nullopt);
        // The notice is cleared first, then the logs pane is requested, which takeRequestedPane
        // answers by focusing the log and scrolling it to the end.
        m_core.setRequestedPane(Pane::logs);
    });
    m_sheet->open();
}

void MainWindowPlaceholder::takeRequestedPane()
{
    const std::optional<Pane> pane = m_core.requestedPane();
    // A request made while the window is hidden stays in Core until showEvent takes it.
    if (!pane || !isVisible())
        return;
    // Only the log has a place here yet; every request is taken, so none waits forever.
    m_core.setRequestedPane(std::nullopt);
    if (*pane == Pane::logs) {
        m_log->setFocus();
        // The newest lines are at the bottom.
        m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
    }
}

void MainWindowPlaceholder::refreshLog()
{
    const QList<LogLine> &lines = m_core.logs();
    QStringList shown;
    // E.g. with 30 lines the start is max(0, -170) = 0, so all 30 are shown.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - shownLogLines); i < lines.size(); ++i) {
        const LogLine &line = lines.at(i);
        // Each line reads as time, level and message, separated by single spaces.
        shown.append(line.time + u' ' + line.level + u' ' + line.message);
    }
    m_log->setPlainText(shown.join(u'\n'));
    // Replacing the text moves the view, so it is scrolled back to the bottom to show the newest
    // line.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}
