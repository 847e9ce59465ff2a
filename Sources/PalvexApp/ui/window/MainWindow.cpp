#include "MainWindow.h"

#include "Sidebar.h"
#include "ToolbarPills.h"
#include "WindowBanners.h"

#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "ui/kit/AppTexts.h"
#include "ui/kit/Motion.h"
#include "ui/kit/PageBlocks.h"
#include "ui/context/UiContext.h"
#include "ui/kit/WindowChrome.h"
#include "ui/shell/ApplicationVisibilityCard.h"
#include "ui/shell/ProblemNoticeView.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(UiContext &context, MainWindowOptions options, QWidget *parent)
    : QMainWindow(parent)
    , m_context(context)
    , m_core(context.core)
    , m_options(options)
    , m_configFlows(context, m_configDraft)
    , m_paneContext { context, m_configDraft, m_configFlows, [this] { return m_pane; }, [this](std::optional<Pane> p) { setPane(p); },
        [this] { return m_nodesIntent; }, [this](std::optional<NodesIntent> i) { m_nodesIntent = i; },
        options.helperSettings, options.trayAvailable, options.maintenance, options.updater }
{
    m_paneContext.trayHost = options.trayHost;
    setObjectName(u"mainWindow"_s);
    setWindowTitle(Localization::translateKey(AppTexts::mainTitle));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minWidth, minHeight);
    OverlayScrollStyle::install();

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(u"mainSplit"_s);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);

    m_sidebar = new Sidebar(m_core, split);
    connect(m_sidebar, &Sidebar::paneChosen, this, [this](Pane pane) { setPane(pane); });
    connect(m_sidebar, &Sidebar::dashboardRequested, this, &MainWindow::dashboardRequested);
    split->addWidget(m_sidebar);

    m_detail = new Backdrop(split);
    m_detail->setObjectName(u"detailColumn"_s);
    auto *column = new QVBoxLayout(m_detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(28, 10, 20, 0);
    top->addStretch(1);
    m_pills = new ToolbarPills(context, m_detail);
    top->addWidget(m_pills);
    column->addLayout(top);
    m_banners = new WindowBanners(context, options.updater, m_detail);
    column->addWidget(m_banners);
    m_pageSlot = new QVBoxLayout;
    m_pageSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pageSlot, 1);
    split->addWidget(m_detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({ Sidebar::minWidth, defaultWidth - Sidebar::minWidth });
    setCentralWidget(split);

    m_sidebar->setPane(m_pane);
    // The column fades in once, when the window first shows it: until then it shows the page
    // colour, and the page is built under that cover. With reduced motion there is no fade, so
    // the first frame holds the page.
    if (DS::reduceMotion())
        buildPage();
    else
        m_cover = new FadeOverlay(m_detail, FadeOverlay::Kind::solid);

    installShortcuts();
    new WindowVisibilityObserver(this, [core = &m_core](bool visible) { core->feed().setWindowVisible(visible, visibilitySource); });

    connect(&m_core.defaults(), &Defaults::changed, this, [this](const QString &key) {
        if (key == Appearances::storageKey)
            applyScheme();
    });
    connect(&m_core, &Core::noticesChanged, this, &MainWindow::refreshNotice);
    connect(&m_core, &Core::requestedPaneChanged, this, &MainWindow::takeRequestedPane);
    applyScheme();
}

MainWindow::~MainWindow() = default;

void MainWindow::installShortcuts()
{
    const std::vector<Pane> &ordered = Panes::ordered();
    for (std::size_t i = 0; i < ordered.size() && i < 9; ++i) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + int(i))), this);
        shortcut->setContext(Qt::WindowShortcut);
        const Pane pane = ordered[i];
        connect(shortcut, &QShortcut::activated, this, [this, pane] { setPane(pane); });
    }
    auto *settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    settings->setContext(Qt::WindowShortcut);
    connect(settings, &QShortcut::activated, this, [this] { setPane(Pane::overview); });
    // The one Ctrl+F of the window: the page's visible search field.
    SearchField::installFindShortcut(this);
}

QWidget *MainWindow::page()
{
    buildPage();
    return m_page;
}

void MainWindow::buildPage()
{
    if (m_page)
        return;
    m_page = PanePages::build(m_pane, m_paneContext);
    m_pageSlot->addWidget(m_page);
    if (m_cover) {
        // The fade's own cover takes over from the first one: the column stays covered throughout.
        Motion::paneAppear(m_detail);
        delete m_cover.data();
    }
}

void MainWindow::setPane(std::optional<Pane> pane)
{
    if (pane == m_pane)
        return;
    m_pane = pane;
    m_sidebar->setPane(pane);
    // Before the first page is built, the pane chosen is the one it will show.
    if (!m_page)
        return;
    // A fresh page with fresh state; none and activity both show the activity page.
    QWidget *old = m_page;
    m_page = PanePages::build(pane, m_paneContext);
    m_pageSlot->addWidget(m_page);
    if (old) {
        m_pageSlot->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    Q_EMIT pageChanged();
}

void MainWindow::setSystemScheme(DS::Scheme scheme)
{
    m_systemScheme = scheme;
    applyScheme();
}

DS::Scheme MainWindow::effectiveScheme() const
{
    switch (Appearances::stored(m_core.defaults())) {
    case Appearance::light:
        return DS::Scheme::light;
    case Appearance::dark:
        return DS::Scheme::dark;
    case Appearance::system:
        break;
    }
    return m_systemScheme;
}

void MainWindow::setTrayAvailable(bool available)
{
    m_paneContext.trayAvailable = available;
    for (ApplicationVisibilityCard *card : findChildren<ApplicationVisibilityCard *>())
        card->setTrayAvailable(available);
}

void MainWindow::applyScheme()
{
    DS::applyScheme(this, effectiveScheme());
    if (m_sheet)
        DS::applyScheme(m_sheet, effectiveScheme());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A restore from the taskbar is no new showing.
    if (event->spontaneous())
        return;
    if (!m_page) {
        // The first frame is drawn when the window is exposed; the page is built right after it.
        if (QWindow *handle = windowHandle())
            handle->installEventFilter(this);
        else
            QTimer::singleShot(0, this, &MainWindow::buildPage);
    }
    takeRequestedPane();
    m_core.refreshSystemProxy();
    m_context.commands.latency.enableAutomaticTests();
    m_core.run().requestAutomaticStart();
    // A notice published while the window was closed shows now.
    refreshNotice();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        // Queued: the expose itself paints the first frame.
        QTimer::singleShot(0, this, &MainWindow::buildPage);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::takeRequestedPane()
{
    const std::optional<Pane> requested = m_core.requestedPane();
    if (!requested || !isVisible())
        return;
    m_core.setRequestedPane(std::nullopt);
    setPane(*requested);
}

void MainWindow::refreshNotice()
{
    const std::optional<ProblemNotice> &notice = m_core.problemNotice();
    // A passive notice is the banners' (WindowBanners); the sheet answers what the user did.
    if (!notice || notice->passive) {
        if (m_sheet) {
            m_sheet->hide();
            m_sheet->deleteLater();
            m_sheet = nullptr;
        }
        return;
    }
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
        m_sheet->deleteLater();
    }
    m_sheet = new ProblemNoticeView(*notice, this);
    m_sheet->setObjectName(u"problemNotice"_s);
    DS::applyScheme(m_sheet, effectiveScheme());
    connect(m_sheet.data(), &ProblemNoticeView::dismissRequested, this, [this] { m_core.setProblemNotice(std::nullopt); });
    connect(m_sheet.data(), &ProblemNoticeView::showLogsRequested, this, [this] {
        m_core.setProblemNotice(std::nullopt);
        setPane(Pane::logs);
    });
    m_sheet->open();
}
