/*
 * Builds the node page: a header with the refresh, test-all, new-chain and add-node buttons; a
 * category and search row; a guide strip; a catalogue progress row; an error slot; and the node
 * list with covers laid over it. refresh reads the active profile's local records. rebuildEntries
 * merges those with Core's catalogue nodes, and refilter hands the visible sections to
 * NodeListModel. updateChrome then syncs the counts, buttons, error card and cover. Core's signals
 * feed the same path: profile changes refresh only when the path or the counts change or a reload
 * or chain update ends, and latency changes only touch model rows.
 */
#include "NodesView.h"

#include "ChainEditorRequest.h"
#include "NodeDetailSheet.h"
#include "NodeListModel.h"
#include "NodeRowDelegate.h"
#include "NodesTexts.h"
#include "ProxyChainEditor.h"

#include "config/StructuredConfig.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/Routing.h"
#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"
#include "ui/pages/lists/RowContextMenu.h"

#include "Platform/FileOps.h"
#include "Platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using NodeBrowserRules::Cover;

namespace {

// The row list: hovering follows the pointer, the list paints on the page's background.
class NodeList final : public QListView {
public:
    // Mouse tracking and WA_Hover give the delegate State_MouseOver for the hover wash. With no
    // fill on the viewport or the view, the page's background shows through.
    explicit NodeList(QWidget *parent) : QListView(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(false);
        // Batched layout handles 500 rows per pass, so a long list is laid out in steps rather
        // than all at once.
        setLayoutMode(QListView::Batched);
        setBatchSize(500);
        verticalScrollBar()->setSingleStep(24);
    }
};

} // namespace

NodesView::NodesView(UiContext &context, NodesViewOptions options, QWidget *parent)
    : QWidget(parent), m_context(context), m_options(std::move(options))
{
    setObjectName(u"nodesView"_s);
    Core &core = m_context.core;

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_refresh = new RoundIconButton(u"arrow.clockwise"_s, false, trailing);
    m_refresh->setObjectName(u"nodesRefresh"_s);
    m_refresh->setAccessibleName(Localization::translate(NodesTexts::refresh));
    m_refresh->setToolTip(Localization::translate(NodesTexts::refresh));
    m_testAll = new CapsuleButton(Localization::translate(NodesTexts::testAll), CapsuleButton::Kind::secondary, trailing);
    m_testAll->setObjectName(u"nodesTestAll"_s);
    m_testAll->setSymbol(u"speedometer"_s);
    m_newChain = new CapsuleButton(Localization::translate(NodesTexts::newChain), CapsuleButton::Kind::secondary, trailing);
    m_newChain->setObjectName(u"nodesNewChain"_s);
    m_newChain->setSymbol(u"link.badge.plus"_s);
    m_addNode = new CapsuleButton(Localization::translate(NodesTexts::addNode), CapsuleButton::Kind::primary, trailing);
    m_addNode->setObjectName(u"nodesAddNode"_s);
    m_addNode->setSymbol(u"plus"_s);
    for (QWidget *control : std::initializer_list<QWidget *> { m_refresh, m_testAll, m_newChain, m_addNode })
        controls->addWidget(control);
    // The subtitle starts at "0" and is replaced by updateChrome at the end of the constructor.
    m_header = new PaneHeader(NodesTexts::title, u"0"_s + NodesTexts::countSuffix, false, trailing, this);
    connect(m_refresh, &QAbstractButton::clicked, this, &NodesView::refresh);
    connect(m_testAll, &QAbstractButton::clicked, this, &NodesView::testAll);
    connect(m_newChain, &QAbstractButton::clicked, this, &NodesView::newChain);
    connect(m_addNode, &QAbstractButton::clicked, this, &NodesView::showAddNode);

    auto *filters = new QVBoxLayout;
    filters->setContentsMargins(margin, 0, margin, 12);
    filters->setSpacing(8);
    m_filterRow = new QHBoxLayout;
    m_filterRow->setSpacing(12);
    m_searchRow = new QHBoxLayout;
    m_searchRow->setSpacing(12);
    filters->addLayout(m_filterRow);
    filters->addLayout(m_searchRow);
    // Values 0 to 3 are the category numbers that setCategory passes to
    // NodeBrowserRules::category.
    m_categories = new GlassSegmented({ { 0, NodesTexts::all, QString() }, { 1, NodesTexts::manual, QString() },
                                          { 2, NodesTexts::fromSubscriptions, QString() },
                                          { 3, NodesTexts::chains, QString() } },
                                      this);
    m_categories->setObjectName(u"nodesCategories"_s);
    // Wider only for longer (English) titles: never narrower than they need whole.
    m_categories->setMinimumWidth(std::max(320, m_categories->minimumSizeHint().width()));
    m_categories->setSelection(0);
    connect(m_categories, &GlassSegmented::selectionChanged, this,
            [this](const QVariant &value) { setCategory(value.toInt()); });
    m_count = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_count->setObjectName(u"nodesCount"_s);
    m_searchField = new SearchField(NodesTexts::search, 240, this);
    m_searchField->setObjectName(u"nodesSearch"_s);
    connect(m_searchField, &SearchField::textChanged, this, &NodesView::setSearch);
    m_filterRow->addWidget(m_categories);
    m_filterRow->addStretch(1);
    // Puts the count and the search field in a row for the current width; resizeEvent and
    // updateChrome repeat this as the width or the count text changes.
    placeFilters();

    auto *guideRow = new QHBoxLayout;
    guideRow->setContentsMargins(margin, 0, margin, 12);
    guideRow->addWidget(new GuideStrip(u"info.circle"_s, NodesTexts::guide,
        GuideStrip::Action { NodesTexts::guideAction, [this] { m_context.core.setRequestedPane(Pane::policy); } }, this));

    m_progress = new QWidget(this);
    m_progress->setObjectName(u"nodesCatalogueProgress"_s);
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(margin, 0, margin, 8);
    progressRow->setSpacing(8);
    progressRow->addStretch(1);
    progressRow->addWidget(new SmallSpinner(m_progress));
    progressRow->addWidget(new TokenLabel(Localization::translate(NodesTexts::loadingCatalog), DS::FontToken::small,
                                          DS::ColorToken::ink2, m_progress));
    progressRow->addStretch(1);

    m_errorSlot = new QVBoxLayout;
    m_errorSlot->setContentsMargins(margin, 0, margin, 0);

    m_list = new NodeList(this);
    m_list->setObjectName(u"nodesList"_s);
    // Parented to the list, so it is destroyed with the list.
    m_model = new NodeListModel(m_list);
    m_model->setLatencySource(
        [this](const QString &reference) {
            // A node's latency comes from the measured node latencies combined with those the
            // policy groups report for their options (m_optionLatencies).
            return NodeBrowserRules::latency(reference, m_context.core.latency().nodeLatencies(), m_optionLatencies);
        },
        [this](const QString &reference) { return m_context.core.latency().isTestingNode(reference); });
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NodeRowDelegate(m_list));
    // Both a click and an activation open the row; open ignores header rows.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            open(index.row());
    });
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex &index) {
        if (index.isValid())
            open(index.row());
    });
    RowContextMenu::install(m_list, [this](const QModelIndex &index) { return menuFor(index.row()); });

    // The covers lie over the list.
    m_coverHost = new QWidget(this);
    m_coverHost->setObjectName(u"nodesCover"_s);
    m_coverSlot = new QVBoxLayout(m_coverHost);
    m_coverSlot->setContentsMargins(margin, 24, margin, 24);
    auto *listArea = new QGridLayout;
    listArea->setContentsMargins(0, 0, 0, 0);
    // The list and the cover host share one grid cell. The host is added later, so it lies on top.
    listArea->addWidget(m_list, 0, 0);
    listArea->addWidget(m_coverHost, 0, 0);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addLayout(filters);
    column->addLayout(guideRow);
    column->addWidget(m_progress);
    column->addLayout(m_errorSlot);
    column->addLayout(listArea, 1);

    // Snapshots of the configuration state; the profileChanged handler compares against them to
    // decide whether a full refresh is needed.
    m_path = core.config().configPath();
    m_proxyCount = core.config().summary().proxyCount;
    m_subscriptionCount = core.config().summary().subscriptionCount;
    m_updatingChain = core.config().updatingProxyChain();
    m_reloading = core.config().reloading();
    m_optionLatencies = NodeBrowserRules::optionLatencies(core.routing().groups());
    // Signals are connected before the first build, so a change that arrives during construction
    // is not missed.
    followCore();
    rebuildEntries();
    updateChrome();
}

void NodesView::followCore()
{
    Core &core = m_context.core;
    connect(&core, &Core::profileChanged, this, [this] {
        Core &core = m_context.core;
        // The refresh's own summary read publishes too: its counts are the file's, not a change.
        if (m_refreshing) {
            m_proxyCount = core.config().summary().proxyCount;
            m_subscriptionCount = core.config().summary().subscriptionCount;
            return;
        }
        bool again = false;
        if (core.config().configPath() != m_path) {
            m_path = core.config().configPath();
            again = true;
        }
        // Counts matter only when they change; a reload or chain update only when it ends.
        if (core.config().summary().proxyCount != m_proxyCount || core.config().summary().subscriptionCount != m_subscriptionCount) {
            m_proxyCount = core.config().summary().proxyCount;
            m_subscriptionCount = core.config().summary().subscriptionCount;
            again = true;
        }
        // Only a change from true to false, meaning the chain update finished, triggers a refresh.
        if (m_updatingChain && !core.config().updatingProxyChain())
            again = true;
        if (m_reloading && !core.config().reloading())
            again = true;
        m_updatingChain = core.config().updatingProxyChain();
        m_reloading = core.config().reloading();
        // Anything else only updates buttons, counts and covers, without reading the file again.
        if (again)
            refresh();
        else
            updateChrome();
    });
    connect(&core, &Core::subscriptionsChanged, this, [this] {
        // Entries are rebuilt only when the catalogue differs from the one they were built from.
        if (m_catalogue != m_context.core.config().catalogNodes())
            rebuildEntries();
        updateChrome();
    });
    connect(&core, &Core::latencyChanged, this, [this] {
        m_model->updateLatencies();
        updateChrome();
    });
    connect(&core, &Core::policiesChanged, this, [this] {
        // The option latencies depend on the groups, so they are computed again before the rows
        // read them.
        m_optionLatencies = NodeBrowserRules::optionLatencies(m_context.core.routing().groups());
        m_model->updateLatencies();
    });
    connect(&core, &Core::statusChanged, this, &NodesView::updateChrome);
}

void NodesView::placeFilters()
{
    // The row's margins, the controls at their least widths and the spacing around the stretch.
    const int needed = 2 * margin + m_categories->minimumWidth() + 3 * 12 + m_count->sizeHint().width()
        + std::max(m_searchField->minimumWidth(), m_searchField->sizeHint().width());
    const bool wrap = width() < needed;
    // The widgets are moved only when the wrap state flips, so calling this on every chrome update
    // does no extra layout work.
    if (m_filtersWrapped == wrap)
        return;
    m_filtersWrapped = wrap;
    m_filterRow->removeWidget(m_count);
    m_filterRow->removeWidget(m_searchField);
    m_searchRow->removeWidget(m_count);
    m_searchRow->removeWidget(m_searchField);
    QHBoxLayout *row = wrap ? m_searchRow : m_filterRow;
    // The wrapped row gets one leading stretch the first time, which puts the count and the search
    // field at its trailing edge; afterwards the row is not empty, so no stretch is added again.
    if (wrap && row->count() == 0)
        row->addStretch(1);
    row->addWidget(m_count);
    row->addWidget(m_searchField);
}

void NodesView::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    placeFilters();
}

void NodesView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Spontaneous shows, such as a window restored by the system, do not read the profile again;
    // only a show made by the program does.
    if (e->spontaneous())
        return;
    refresh();
    if (!m_options.intent)
        return;
    // The intent is read once and cleared through setIntent, so a later show does not open the
    // sheet again.
    const std::optional<NodesIntent> intent = m_options.intent();
    if (m_options.setIntent)
        m_options.setIntent(std::nullopt);
    if (intent == NodesIntent::node)
        showAddNode();
    else if (intent == NodesIntent::subscription)
        showAddSubscription();
}

void NodesView::refresh()
{
    Core &core = m_context.core;
    ++m_reads;
    QString text;
    // On a read failure the previous records and entries stay; only the error and the chrome
    // change.
    try {
        text = core.config().readActiveProfile();
    } catch (const FileError &error) {
        // Stored untranslated; updateError translates the prefix alone.
        m_loadError = NodesTexts::readFailed + error.message;
        updateChrome();
        return;
    }
    m_loaded = true;
    m_loadError.reset();
    m_records = NodeBrowserRules::localRecords(text);
    // Marks the profileChanged that refreshSummary publishes as the refresh's own.
    m_refreshing = true;
    core.refreshSummary();
    m_refreshing = false;
    // Only one catalogue load runs at a time; refreshes made during it rely on that load and on
    // Core's subscriptionsChanged.
    if (!m_loadingCatalogue) {
        m_loadingCatalogue = true;
        loadCatalogue(this, &m_context.commands.subscriptions);
    }
    rebuildEntries();
    updateChrome();
}

// The catalogue load of a refresh; the page does not wait for it (its nodes come through Core).
// One at a time: refreshes that come while it runs rely on it.
QCoro::Task<> NodesView::loadCatalogue(QPointer<NodesView> self, SubscriptionCommands *subscriptions)
{
    // The view may be destroyed while this waits, so only the guarded pointer is used afterwards.
    co_await subscriptions->loadNodeCatalog(false);
    if (self)
        self->m_loadingCatalogue = false;
}

void NodesView::rebuildEntries()
{
    // Kept so subscriptionsChanged can tell whether the catalogue actually changed.
    m_catalogue = m_context.core.config().catalogNodes();
    m_entries = NodeBrowserRules::entries(m_records, m_catalogue);
    refilter();
}

void NodesView::refilter()
{
    // visible gives the indices of the entries that match the query and the category; sections
    // groups them for the model's reset.
    const QList<int> shown = NodeBrowserRules::visible(m_entries, NodeBrowserRules::query(m_search),
                                                       NodeBrowserRules::category(m_category));
    m_model->setContent(m_entries, NodeBrowserRules::sections(m_entries, shown));
    updateChrome();
}

void NodesView::setSearch(const QString &text)
{
    // Stops the loop back from setText, whose textChanged calls this again with the same text.
    if (text == m_search)
        return;
    m_search = text;
    if (m_searchField->text() != text)
        m_searchField->setText(text);
    refilter();
}

void NodesView::setCategory(int category)
{
    if (category == m_category)
        return;
    m_category = category;
    // Keeps the segmented control in step when called from clear filters; its own selectionChanged
    // comes back here and stops at the equality check.
    m_categories->setSelection(category);
    refilter();
}

int NodesView::allCount() const
{
    return int(m_entries.size());
}

int NodesView::visibleCount() const
{
    // Counts node rows only, not headers.
    return m_model->nodeCount();
}

void NodesView::updateChrome()
{
    const Core &core = m_context.core;
    m_header->setSubtitle(QString::number(allCount()) + NodesTexts::countSuffix);
    m_count->setText(Localization::translate(QString::number(visibleCount()) + NodesTexts::itemsSuffix));
    placeFilters();
    const bool anyTesting = !core.latency().testingNodes().isEmpty();
    m_testAll->setText(Localization::translate(anyTesting ? NodesTexts::testing : NodesTexts::testAll));
    // NodeBrowserRules decides from whether nodes can be tested, the entry count, and any node or
    // group test already running.
    m_testAll->setEnabled(NodeBrowserRules::canTestAll(core.latency().canTestNodes(), allCount(), anyTesting,
                                                       !core.latency().testingGroups().isEmpty()));
    m_newChain->setEnabled(core.config().canChangeProfile() && !core.config().updatingProxyChain());
    m_progress->setVisible(core.config().loadingCatalog());
    updateError();
    updateCover();
}

void NodesView::updateError()
{
    std::optional<QString> wanted;
    if (m_loadError)
        wanted = Localization::translate(NodesTexts::readFailed) + m_loadError->mid(NodesTexts::readFailed.size());
    else if (m_context.core.config().catalogError())
        wanted = *m_context.core.config().catalogError();
    // The same error text keeps the card it already has.
    if (wanted == m_shownError)
        return;
    m_shownError = wanted;
    delete m_errorCard;
    m_errorCard = nullptr;
    if (!wanted)
        return;
    auto *text = new ErrorText(m_context.clipboard, *wanted, std::nullopt);
    m_errorCard = alertCard(DS::ColorToken::fail, text, this);
    m_errorCard->setObjectName(u"nodesError"_s);
    // Never squeezed by the list under it: the list gives up the room.
    m_errorCard->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_errorSlot->setContentsMargins(margin, 0, margin, 12);
    m_errorSlot->addWidget(m_errorCard);
}

void NodesView::updateCover()
{
    const Cover cover = NodeBrowserRules::cover(m_loaded, m_loadError.has_value(), allCount(), visibleCount());
    // Returns when the same cover is already built, or when there should be none. Otherwise any
    // old content is deleted and the new cover is built.
    if (cover == m_cover && (m_coverContent || cover == Cover::none))
        return;
    m_cover = cover;
    delete m_coverContent;
    m_coverContent = nullptr;
    // m_empty aliases m_coverContent, which was just deleted, so it is cleared with it.
    m_empty = nullptr;
    switch (cover) {
    case Cover::none: break;
    case Cover::loading: {
        m_coverContent = new QWidget(m_coverHost);
        auto *row = new QHBoxLayout(m_coverContent);
        row->addStretch(1);
        row->addWidget(new SmallSpinner(m_coverContent));
        row->addWidget(new TokenLabel(Localization::translate(NodesTexts::loadingNodes), DS::FontToken::small,
                                      DS::ColorToken::ink2, m_coverContent));
        row->addStretch(1);
        break;
    }
    case Cover::noMatch:
        m_empty = new EmptyState(u"magnifyingglass"_s, NodesTexts::noMatch, NodesTexts::noMatchDetail,
            EmptyState::Action { NodesTexts::clearFilters, [this] {
                // Each setter refilters only if its value actually changes.
                setSearch(QString());
                setCategory(0);
            } }, std::nullopt, m_coverHost);
        m_coverContent = m_empty;
        break;
    case Cover::empty:
        m_empty = new EmptyState(u"globe.asia.australia"_s, NodesTexts::empty, NodesTexts::emptyDetail,
            EmptyState::Action { NodesTexts::addSubscription, [this] { showAddSubscription(); } },
            EmptyState::Action { NodesTexts::addNode, [this] { showAddNode(); } }, m_coverHost);
        m_coverContent = m_empty;
        break;
    }
    // Only a cover takes the clicks of its area; the list underneath stays usable otherwise.
    m_coverHost->setVisible(m_coverContent != nullptr);
    if (m_coverContent) {
        m_coverContent->setObjectName(u"nodesCoverContent"_s);
        // Removes the old stretches and items before laying out the new content between a stretch
        // of 1 and one of 2, which sets it a third of the way down.
        while (m_coverSlot->count() > 0)
            delete m_coverSlot->takeAt(0);
        m_coverSlot->addStretch(1);
        m_coverSlot->addWidget(m_coverContent);
        m_coverSlot->addStretch(2);
    }
}

void NodesView::open(int row)
{
    // Out-of-range rows and header rows open nothing.
    if (row < 0 || row >= m_model->rowCount() || m_model->isHeader(row))
        return;
    openRecord(m_model->record(row), m_model->latency(row));
}

void NodesView::openRecord(const NodeRecord &record, std::optional<qint64> latency)
{
    // A chain row opens the chain editor for the first chain of the same name in the profile. If
    // the read fails, the text stays empty and no chain is found.
    if (NodeBrowserRules::kindOf(record) == NodeBrowserRules::RecordKind::chain) {
        QString text;
        try {
            text = m_context.core.config().readActiveProfile();
        } catch (const FileError &) {
        }
        const StructuredConfig config(text);
        for (const StructuredConfig::GroupEntry &chain : config.chainNodes()) {
            if (chain.value.name != record.name)
                continue;
            if (const std::optional<ChainEditorRequest> request = ChainEditorRequest::make(m_context.core, chain.value))
                present(new ProxyChainEditor(m_context, *request, this), true);
            // Returns after the first matching name, even when no editor request could be made.
            return;
        }
        return;
    }
    QPointer<NodesView> self(this);
    // The detail sheet is not refreshed on close; its callback refreshes the page, and only if the
    // page still exists.
    present(new NodeDetailSheet(m_context, record, latency, [self] {
        if (self)
            self->refresh();
    }, this), false);
}

void NodesView::testAll()
{
    QStringList references;
    references.reserve(m_entries.size());
    // Tests every entry, not only the rows the filters show.
    for (const NodeBrowserRules::Entry &entry : std::as_const(m_entries))
        references.append(entry.record.reference);
    m_context.commands.latency.testNodes(references);
}

void NodesView::newChain()
{
    if (const std::optional<ChainEditorRequest> request = ChainEditorRequest::make(m_context.core, std::nullopt))
        present(new ProxyChainEditor(m_context, *request, this), true);
}

void NodesView::showAddNode()
{
    present(new AddNodeSheet(m_context.clipboard, KitFeeds::addNode(m_context.commands.edits), this), true);
}

void NodesView::showAddSubscription()
{
    present(new AddSubscriptionSheet(m_context.clipboard, KitFeeds::addSubscription(m_context.commands.subscriptions), this), true);
}

void NodesView::present(QDialog *sheet, bool refreshWhenClosed)
{
    // One sheet at a time, as a window shows one.
    if (m_sheet) {
        // While a sheet is open, a new one is deleted without being shown.
        delete sheet;
        return;
    }
    // The sheet deletes itself when closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (refreshWhenClosed)
        connect(sheet, &QDialog::finished, this, &NodesView::refresh);
    m_sheet = sheet;
    sheet->open();
}

std::unique_ptr<QMenu> NodesView::menuFor(int row)
{
    if (row < 0 || row >= m_model->rowCount() || m_model->isHeader(row))
        return nullptr;
    // A copy, because the menu's actions can outlive a model reset that replaces the records.
    const NodeRecord record = m_model->record(row);
    const bool chain = NodeBrowserRules::kindOf(record) == NodeBrowserRules::RecordKind::chain;
    const Core &core = m_context.core;
    const bool testing = core.latency().isTestingNode(record.reference);
    auto menu = std::make_unique<RowContextMenu::Menu>();
    QPointer<NodesView> self(this);
    menu->addAction(chain ? NodesTexts::editChain : NodesTexts::showDetail, true, [self, record] {
        // The latency is looked up again when the action runs, not taken from the row when the
        // menu was built.
        if (self)
            self->openRecord(record, NodeBrowserRules::latency(record.reference, self->m_context.core.latency().nodeLatencies(),
                                                               self->m_optionLatencies));
    });
    LatencyCommands *latency = &m_context.commands.latency;
    // Disabled while the node is already testing or when nodes cannot be tested.
    menu->addAction(testing ? NodesTexts::testing : NodesTexts::testNode, !testing && core.latency().canTestNodes(),
                    [latency, reference = record.reference] { latency->testNode(reference); });
    Clipboard *clipboard = &m_context.clipboard;
    menu->addAction(NodesTexts::copyName, true, [clipboard, name = record.name] { clipboard->setText(name); });
    // Chains are offered no server to copy.
    if (!chain)
        menu->addAction(NodesTexts::copyServer, true,
                        [clipboard, endpoint = record.endpoint] { clipboard->setText(endpoint); });
    return menu;
}

QDialog *NodesView::sheet() const
{
    return m_sheet;
}
