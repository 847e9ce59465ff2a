/*
 * Shows the active profile's policy groups as cards, in two lists: groups that something
 * references, and unreferenced groups behind a toggle. The page also holds an execution card, a
 * catalog error card, and a loading or empty state. followCore answers Core's signals: a new
 * profile path or running state starts runTask, the end of a reload rereads the file, and anything
 * else triggers a plain refresh. refreshText keeps a parsed snapshot of the profile text and hands
 * the text to the draft. refresh rebuilds the PolicyOrganization when its inputs change, and
 * refreshLists and refreshCards then lay out cards kept by group name. Writing actions first read
 * the profile and pass that text to the edit command as the expected content.
 */
#include "PolicyView.h"

#include "ExecutionCard.h"
#include "PolicyTexts.h"

#include "config/ConfigDraft.h"
#include "config/PolicyGroupCollapseState.h"
#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"

#include "Platform/FileOps.h"
#include "Platform/Localization.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Blocks draw their shadow inside this margin, so paddings subtract it once per side and column
// spacings subtract it twice, once for each neighbouring block.
constexpr int shadow = Surfaces::shadowMargin;
constexpr int pagePadding = 28;
constexpr int blockSpacing = 16;

// The column grows with its cards; its minimum says nothing of the height.
class PageContent : public QWidget {
public:
    QSize minimumSizeHint() const override { return { QWidget::minimumSizeHint().width(), 0 }; }
};

// Wraps a block in the shadow margin on both sides plus the given vertical margin, so a block
// without its own shadow margin lines up with the cards.
QWidget *padded(QWidget *block, QWidget *parent, int vertical)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(shadow, vertical, shadow, vertical);
    layout->addWidget(block);
    return box;
}

} // namespace

// The button over the unreferenced groups: a chevron that turns while they show, the title and
// their number, clickable over the whole row.
class UnusedGroupsToggle : public KitButton {
public:
    explicit UnusedGroupsToggle(QWidget *parent) : KitButton(parent)
    {
        setObjectName(u"unusedGroupsToggle"_s);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(Localization::translate(PolicyTexts::unused));
    }
    // Only stores and repaints; PolicyView's click handler decides the open state and passes it
    // back through refreshCards.
    void set(qsizetype count, bool open)
    {
        m_count = count;
        m_open = open;
        update();
    }
    bool isOpen() const { return m_open; }
    QSize sizeHint() const override { return { 240, 28 }; }

protected:
    double focusRadius() const override { return 6; }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        applyPress(p);
        const QColor ink2 = DS::color(DS::ColorToken::ink2, this);
        p.save();
        // The chevron is rotated about its own centre, so when the list is open the glyph turns a
        // quarter turn in place rather than swinging around the corner.
        const QRectF chevron(0, (height() - 14) / 2.0, 14, 14);
        p.translate(chevron.center());
        if (m_open)
            p.rotate(90);
        p.translate(-chevron.center());
        p.setFont(Symbols::font(14));
        p.setPen(ink2);
        p.drawText(chevron, Qt::AlignCenter, Symbols::glyph(u"chevron.right"_s));
        p.restore();
        const QFont title = DS::font(DS::FontToken::labelStrong);
        const QString text = Localization::translate(PolicyTexts::unused);
        p.setFont(title);
        p.setPen(ink2);
        const qreal x = chevron.right() + 6;
        // The title is measured so that the count caption starts 6 px after the title, whatever
        // its translated length.
        const qreal w = QFontMetricsF(title).horizontalAdvance(text);
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        const QFont caption = DS::font(DS::FontToken::caption);
        p.setFont(caption);
        p.setPen(DS::color(DS::ColorToken::ink3, this));
        p.drawText(QRectF(x + w + 6, 0, 60, height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(m_count));
    }

private:
    qsizetype m_count = 0;
    bool m_open = false;
};

PolicyView::PolicyView(UiContext &context, ConfigDraft &draft, QWidget *parent)
    : QWidget(parent), m_context(context), m_draft(draft),
      m_organization(std::make_unique<PolicyOrganization>(StructuredConfig(), QList<PolicyGroup>(), QList<SubscriptionNode>()))
{
    setObjectName(u"policyView"_s);
    Core &core = m_context.core;
    // Recorded now, so that followCore treats only a change from true to false as a finished
    // reload.
    m_reloading = core.config().reloading();

    // The header's controls.
    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_search = new SearchField(PolicyTexts::search, searchWidth, trailing);
    m_search->setObjectName(u"policySearch"_s);
    m_testAll = new TestAllLatencyButton(trailing);
    KitFeeds::feed(m_testAll, m_context);
    m_testAll->setToolTip(Localization::translate(PolicyTexts::testAllHelp));
    m_new = new CapsuleButton(Localization::translate(PolicyTexts::newGroup), CapsuleButton::Kind::primary, trailing);
    m_new->setObjectName(u"policyNewGroup"_s);
    m_new->setSymbol(u"plus"_s);
    controls->addWidget(m_search);
    controls->addWidget(m_testAll);
    controls->addWidget(m_new);
    // The subtitle starts with a count of 0; refreshHeader fills in the real count of strategy
    // groups.
    m_header = new PaneHeader(PolicyTexts::title, PolicyPageRules::subtitle(activeName(), 0), false, trailing);

    auto *content = new PageContent;
    content->setObjectName(u"policyColumn"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(pagePadding - shadow, 0, pagePadding - shadow, pagePadding - shadow);
    // With the shadow subtracted twice, two neighbouring cards keep blockSpacing between their
    // visible edges.
    column->setSpacing(blockSpacing - 2 * shadow);

    auto *guide = new GuideStrip(u"info.circle"_s, PolicyTexts::guide,
                                 GuideStrip::Action { PolicyTexts::viewRules, [this] { showRules(); } }, content);
    column->addWidget(padded(guide, content, shadow));
    m_card = new ExecutionCard(m_context, content);
    column->addWidget(m_card);

    auto *errorBox = new QWidget(content);
    m_catalogErrorSlot = new QVBoxLayout(errorBox);
    m_catalogErrorSlot->setContentsMargins(shadow, shadow, shadow, shadow);
    column->addWidget(errorBox);
    // Hidden until refreshCatalogError has an error to put into it.
    errorBox->hide();

    // The group area: loading, the two lists, or the empty state.
    m_loading = new QWidget(content);
    m_loading->setObjectName(u"policyLoading"_s);
    auto *loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(shadow, 40, shadow, 40);
    loadingRow->setSpacing(8);
    loadingRow->addStretch(1);
    loadingRow->addWidget(new SmallSpinner(m_loading));
    loadingRow->addWidget(new TokenLabel(Localization::translate(PolicyTexts::loading), DS::FontToken::small,
                                         DS::ColorToken::ink2, m_loading));
    loadingRow->addStretch(1);
    column->addWidget(m_loading);

    m_referenced = new QWidget(content);
    m_referencedColumn = new QVBoxLayout(m_referenced);
    m_referencedColumn->setContentsMargins(0, 0, 0, 0);
    m_referencedColumn->setSpacing(blockSpacing - 2 * shadow);
    column->addWidget(m_referenced);

    m_unusedToggle = new UnusedGroupsToggle(content);
    column->addWidget(padded(m_unusedToggle, content, 4));
    // The toggle only flips the flag; setShowUnused then lays the cards out again without
    // recomputing the lists.
    connect(m_unusedToggle, &QAbstractButton::clicked, this, [this] { setShowUnused(!m_showUnused); });

    m_unreferenced = new QWidget(content);
    m_unreferencedColumn = new QVBoxLayout(m_unreferenced);
    m_unreferencedColumn->setContentsMargins(0, 0, 0, 0);
    m_unreferencedColumn->setSpacing(blockSpacing - 2 * shadow);
    column->addWidget(m_unreferenced);

    auto *emptyBox = new QWidget(content);
    m_emptySlot = new QVBoxLayout(emptyBox);
    m_emptySlot->setContentsMargins(shadow, 40, shadow, 40);
    column->addWidget(emptyBox);
    column->addStretch(1);

    auto *page = new PageColumn(m_header, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    QScrollArea *scroll = page->scrollArea();
    // An always-shown vertical bar keeps the viewport width the same whether or not the cards
    // overflow, so the cards do not reflow when the list grows past the page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Motion::fadeScrollTop(scroll->viewport(), 18);
    Motion::entrance(m_card, 0);

    connect(m_search, &SearchField::textChanged, this, &PolicyView::setFilter);
    connect(m_new, &QAbstractButton::clicked, this, &PolicyView::newGroup);
    // All five signals go to followCore, which chooses between starting the task, rereading the
    // file and a plain refresh.
    for (auto signal : { &Core::profileChanged, &Core::statusChanged, &Core::policiesChanged, &Core::subscriptionsChanged,
                         &Core::takeoverChanged })
        connect(&core, signal, this, &PolicyView::followCore);
    m_activation = new AppActivation(this);
    // Coming back to the front rereads the profile, so text changed while the app was inactive
    // shows up.
    connect(m_activation, &AppActivation::becameActive, this, &PolicyView::refreshText);

    // The task's first step reads and parses the text and refreshes the page.
    followCore();
}

PolicyView::~PolicyView() = default;

QString PolicyView::activeName() const
{
    if (const ProfileStore *store = m_context.core.profileStore())
        return store->activeName();
    // Without a profile store, the config file's name minus its last extension is used instead;
    // for example work.v2.yaml gives work.v2.
    return QFileInfo(m_context.core.config().configPath()).completeBaseName();
}

void PolicyView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Shown again, the page reads the file anew; its first showing follows the read that built it.
    if (!e->spontaneous() && std::exchange(m_shownBefore, true))
        refreshText();
}

void PolicyView::followCore()
{
    const Core &core = m_context.core;
    // The key is the profile path paired with whether the core runs. A change in either starts a
    // new task with a bumped generation.
    const TaskKey key { core.config().configPath(), core.state().kind() == CoreState::Kind::running };
    // Each refresh asks the routing for its global route, which sorts every policy: one a change.
    bool refreshed = false;
    if (m_taskKey != key) {
        m_taskKey = key;
        runTask(QPointer<PolicyView>(this), m_context.commands.subscriptions, ++m_generation); // refreshes first
        refreshed = true;
    }
    // A reload or save has ended: the file may hold new text.
    const bool reloading = core.config().reloading();
    if (m_reloading && !reloading) {
        refreshText();
        refreshed = true;
    }
    m_reloading = reloading;
    // No task was started and no reload ended, so refresh rebuilds only if Core's groups, its
    // nodes or the document changed.
    if (!refreshed)
        refresh();
}

// The page may be destroyed while the catalog is awaited, hence the QPointer, which is checked
// after the await. With a running core, the groups come from the core and no catalog is loaded.
QCoro::Task<> PolicyView::runTask(QPointer<PolicyView> self, SubscriptionCommands &subscriptions, quint64 generation)
{
    self->refreshText();
    if (self->m_taskKey && self->m_taskKey->running)
        co_return;
    // While no core reports groups, the catalog's stand in for them.
    try {
        co_await subscriptions.loadNodeCatalog(false);
    } catch (...) {
        // Core publishes the catalog's failure itself.
    }
    // A newer generation means followCore has already started another task for a different path or
    // running state. This task's result is then stale, and the refresh is left to the newer task.
    if (!self || self->m_generation != generation)
        co_return;
    self->refresh();
}

// Counts every read, but parses only when the text differs from the last text or nothing has been
// parsed yet. An unchanged file therefore costs a read but no parse. m_documentChanged then tells
// refresh to rebuild the organization.
void PolicyView::refreshText()
{
    Core &core = m_context.core;
    const QString path = core.config().configPath();
    ++m_textReads;
    std::optional<QString> read;
    try {
        read = core.config().readActiveProfile();
    } catch (const FileError &) {
        // A file that cannot be read leaves the snapshot empty (every group reads as unused), and
        // the draft is not told the profile became empty: its unsaved edits stay its own.
    }
    const QString text = read.value_or(QString());
    // Forces the first parse even when the file reads as empty, since an empty read would
    // otherwise match the initial empty m_text.
    if (text != m_text || m_textParses == 0) {
        m_text = text;
        m_document = StructuredConfig(m_text);
        ++m_textParses;
        m_documentChanged = true;
    }
    // Unsaved edits of a profile that a switch made elsewhere left behind stay theirs: the profile
    // page saves them there or drops them, a read of the active profile never replaces them.
    const bool leftBehind = m_draft.hasUnsavedEdits() && !m_draft.path().isEmpty() && m_draft.path() != path;
    // A failed read never refreshes the draft, so the draft keeps its text.
    if (read && !leftBehind)
        m_draft.refresh(path, *read);
    refresh();
}

// Serves each writing action: the text returned here becomes the content the edit command expects
// on disk. On a read error, the message goes to lastActionError and the action stops before any
// write.
std::optional<QString> PolicyView::readForAction() const
{
    try {
        return m_context.core.config().readActiveProfile();
    } catch (const FileError &error) {
        m_context.core.setLastActionError(error.message);
        return std::nullopt;
    }
}

void PolicyView::setFilter(const QString &filter)
{
    // Called from code, for example when the search is cleared, setText emits textChanged and
    // re-enters here with the same filter. That nested call stores the filter and refreshes, so
    // this call then returns at the equality check.
    if (m_search->text() != filter)
        m_search->setText(filter);
    if (filter == m_filter)
        return;
    m_filter = filter;
    m_searchCollapsed.clear(); // every new search starts unfolded
    refreshLists();
}

void PolicyView::setShowUnused(bool on)
{
    if (on == m_showUnused)
        return;
    m_showUnused = on;
    // Only the visibility of the unreferenced list changes; m_lists stays as it was.
    refreshCards();
}

QSet<QString> PolicyView::foldedGroups() const
{
    // While a search is active, folding lives only in m_searchCollapsed and is dropped with each
    // new filter. Otherwise it is loaded from the defaults under the profile path, so each profile
    // keeps its own folded set. A filter of only spaces counts as no search here.
    if (!m_filter.trimmed().isEmpty())
        return m_searchCollapsed;
    ++m_foldingReads;
    return PolicyGroupCollapseState::load(m_context.core.defaults()).profiles.value(m_context.core.config().configPath());
}

bool PolicyView::isExpanded(const QString &group) const
{
    return !foldedGroups().contains(group);
}

void PolicyView::setExpanded(const QString &group, bool expanded)
{
    if (!m_filter.trimmed().isEmpty()) {
        if (expanded)
            m_searchCollapsed.remove(group);
        else
            m_searchCollapsed.insert(group);
    } else {
        // The second argument is the folded state, hence !expanded.
        PolicyGroupCollapseState::update(m_context.core.defaults(), !expanded, group, m_context.core.config().configPath());
    }
    // The card takes its state from isExpanded, which rereads the stored folding instead of
    // trusting the argument.
    if (GroupSection *section = m_cards.value(group))
        section->setExpanded(isExpanded(group));
}

void PolicyView::refresh()
{
    const Core &core = m_context.core;
    QList<PolicyGroup> groups = core.routing().policyGroups();
    // The organization and the lists are rebuilt only when the parsed document, Core's policy
    // groups or the catalog nodes differ from the ones last used. The execution card, header and
    // catalog error update on every call.
    const bool inputsChanged = m_documentChanged || groups != m_groups || core.config().catalogNodes() != m_nodes;
    if (inputsChanged) {
        m_groups = std::move(groups);
        m_nodes = core.config().catalogNodes();
        m_documentChanged = false;
        m_organization = std::make_unique<PolicyOrganization>(m_document, m_groups, m_nodes);
        refreshLists();
    }
    m_card->refresh(*m_organization);
    refreshHeader();
    refreshCatalogError();
    // The loading state follows Core's catalog flag even while the groups stay the same.
    const bool loading = core.config().loadingCatalog() && core.routing().strategyGroups().isEmpty();
    // When nothing was rebuilt, the cards are still laid out again if the loading or unreadable
    // state changed, since those decide which parts of the group area show. A rebuild has already
    // run refreshCards through refreshLists.
    if (!inputsChanged && (loading != m_loadingShown || core.config().catalogUnreadable() != m_unreadableShown))
        refreshCards();
}

void PolicyView::refreshLists()
{
    // Filters Core's strategy groups by the search text, then splits them with the organization
    // into the referenced and unreferenced lists and their usage.
    m_lists = PolicyPageRules::split(
        PolicyPageRules::visibleGroups(m_context.core.routing().strategyGroups(), m_filter), *m_organization);
    refreshCards();
}

void PolicyView::refreshHeader()
{
    const Core &core = m_context.core;
    m_header->setSubtitle(PolicyPageRules::subtitle(activeName(), core.routing().strategyGroups().size()));
    // New group is enabled only while Core reports that the profile may be changed.
    m_new->setEnabled(core.config().canChangeProfile());
}

void PolicyView::refreshCatalogError()
{
    const std::optional<QString> &error = m_context.core.config().catalogError();
    // Compared with the last shown value, so the card is replaced only when the message changes or
    // appears or goes. Deleting the null pointer on the first error does nothing.
    if (error == m_shownCatalogError)
        return;
    m_shownCatalogError = error;
    delete m_catalogError;
    m_catalogError = nullptr;
    QWidget *box = m_catalogErrorSlot->parentWidget();
    if (error) {
        auto *text = new ErrorText(m_context.clipboard, *error, std::nullopt);
        m_catalogError = alertCard(DS::ColorToken::fail, text, box);
        m_catalogError->setObjectName(u"policyCatalogError"_s);
        m_catalogErrorSlot->addWidget(m_catalogError);
    }
    box->setVisible(error.has_value());
}

// Sets every per-refresh property of a card, whether the card is new or reused.
void PolicyView::configure(GroupSection *section, const PolicyGroup &group, const QSet<QString> &folded)
{
    const QString name = group.group;
    section->setGroup(group);
    section->setFilter(m_filter);
    section->setInteractive(true);
    section->setUsage(m_lists.usage.value(name));
    section->setExpanded(!folded.contains(name));
    GroupSection::PageActions actions;
    // Own groups get an edit action, other groups only a copy action; the current default policy
    // gets no make-default action. Each lambda captures the name by value, so it stays valid after
    // m_lists is replaced.
    if (PolicyPageRules::isOwnGroup(name, *m_organization))
        actions.onEdit = [this, name] { edit(name); };
    else
        actions.onCopy = [this, name] { copy(name); };
    if (m_organization->defaultPolicy() != name)
        actions.onDefault = [this, name] { makeDefault(name); };
    actions.onRule = [this, name] { references(name, true); };
    actions.onReferences = [this, name] { references(name, false); };
    section->setPageActions(std::move(actions));
}

void PolicyView::refreshCards()
{
    const Core &core = m_context.core;
    const bool searching = !m_filter.isEmpty();
    const bool anyVisible = !m_lists.referenced.isEmpty() || !m_lists.unreferenced.isEmpty();
    const bool loading = core.config().loadingCatalog() && core.routing().strategyGroups().isEmpty();
    m_loadingShown = loading;
    m_unreadableShown = core.config().catalogUnreadable();
    // A search always shows the unreferenced matches, whatever the toggle says.
    const bool showUnreferenced = m_showUnused || searching;

    // Cards are kept by name across refreshes; those no longer listed go. The folding is read once
    // for all of them.
    const QSet<QString> folded = foldedGroups();
    QSet<QString> listed;
    const auto fill = [&](QVBoxLayout *column, QWidget *host, const QList<PolicyGroup> &groups) {
        // The same cards in the same order (most of Core's changes: a mode, a selection, a
        // latency) stay in their column as they are; only another list lays the column out anew.
        bool same = column->count() == groups.size();
        for (qsizetype i = 0; same && i < groups.size(); ++i)
            same = column->itemAt(int(i))->widget() == m_cards.value(groups[i].group);
        if (same) {
            for (const PolicyGroup &group : groups) {
                configure(m_cards.value(group.group), group, folded);
                listed.insert(group.group);
            }
            return;
        }
        // takeAt removes only the layout item. Deleting that item leaves the widget alive in
        // m_cards, ready to be added back.
        while (column->count() > 0)
            delete column->takeAt(0);
        for (const PolicyGroup &group : groups) {
            GroupSection *section = m_cards.value(group.group);
            if (!section) {
                section = KitFeeds::groupCard(m_context, group, host);
                const QString name = group.group;
                connect(section, &GroupSection::expandedChanged, this,
                        [this, name](bool on) { setExpanded(name, on); });
                m_cards.insert(name, section);
            } else if (section->parentWidget() != host) {
                section->setParent(host);
            }
            configure(section, group, folded);
            column->addWidget(section);
            section->show();
            listed.insert(group.group);
        }
    };
    const bool showLists = !loading && anyVisible;
    // While loading, or with nothing to show, both columns are filled with empty lists.
    fill(m_referencedColumn, m_referenced, showLists ? m_lists.referenced : QList<PolicyGroup>());
    fill(m_unreferencedColumn, m_unreferenced,
         showLists && showUnreferenced ? m_lists.unreferenced : QList<PolicyGroup>());
    // Cards placed in neither column are deleted. A collapsed unreferenced list therefore drops
    // its cards, and they are built anew when it opens.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!listed.contains(it.key())) {
            delete it.value();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }

    m_loading->setVisible(loading);
    m_referenced->setVisible(showLists && !m_lists.referenced.isEmpty());
    // The toggle's row shows only when there are unreferenced groups, even during a search, where
    // the toggle reads as open.
    m_unusedToggle->parentWidget()->setVisible(showLists && !m_lists.unreferenced.isEmpty());
    m_unusedToggle->set(m_lists.unreferenced.size(), showUnreferenced);
    m_unreferenced->setVisible(showLists && showUnreferenced && !m_lists.unreferenced.isEmpty());

    const bool empty = !loading && !anyVisible;
    m_emptySlot->parentWidget()->setVisible(empty);
    // A search takes precedence over an unreadable profile, which takes precedence over having no
    // groups.
    const EmptyKind kind = searching ? EmptyKind::search
        : m_unreadableShown          ? EmptyKind::unreadable
                                     : EmptyKind::noGroups;
    // Leaving the empty case deletes the empty state and resets the kind, so the next empty case
    // builds it again. Within the empty case, the widget is rebuilt only when the kind changes.
    if (!empty) {
        m_emptyKind.reset();
        delete m_empty;
        m_empty = nullptr;
    } else if (m_emptyKind != kind) {
        m_emptyKind = kind;
        delete m_empty;
        if (kind == EmptyKind::search)
            m_empty = new EmptyState(u"square.stack"_s, PolicyTexts::noMatchTitle, PolicyTexts::noMatchDetail,
                                     EmptyState::Action { PolicyTexts::clearSearch, [this] { setFilter(QString()); } });
        else if (kind == EmptyKind::unreadable)
            // The error card above says why; a new group would go into a profile the core refuses.
            m_empty = new EmptyState(u"exclamationmark.triangle"_s, PolicyTexts::unreadableTitle,
                                     PolicyTexts::unreadableDetail, std::nullopt);
        else
            // Not gated on Core's profile flag: the sheet and Core refuse a save that may not run.
            m_empty = new EmptyState(u"square.stack"_s, PolicyTexts::emptyTitle, PolicyTexts::emptyDetail,
                                     EmptyState::Action { PolicyTexts::newGroup, [this] { newGroup(); } });
        m_empty->setObjectName(u"policyEmpty"_s);
        m_emptySlot->addWidget(m_empty);
    }
}

QList<GroupSection *> PolicyView::referencedCards() const
{
    QList<GroupSection *> cards;
    // Returns none while the referenced block is hidden within the page; otherwise returns the
    // cards in column order.
    if (!m_referenced->isVisibleTo(this))
        return cards;
    for (int i = 0; i < m_referencedColumn->count(); ++i)
        if (auto *section = qobject_cast<GroupSection *>(m_referencedColumn->itemAt(i)->widget()))
            cards.append(section);
    return cards;
}

QList<GroupSection *> PolicyView::unreferencedCards() const
{
    QList<GroupSection *> cards;
    if (!m_unreferenced->isVisibleTo(this))
        return cards;
    for (int i = 0; i < m_unreferencedColumn->count(); ++i)
        if (auto *section = qobject_cast<GroupSection *>(m_unreferencedColumn->itemAt(i)->widget()))
            cards.append(section);
    return cards;
}

GroupSection *PolicyView::card(const QString &group) const
{
    return m_cards.value(group);
}

QWidget *PolicyView::unusedToggle() const
{
    // Null while the toggle's row is hidden.
    return m_unusedToggle->parentWidget()->isVisibleTo(this) ? m_unusedToggle : nullptr;
}

void PolicyView::showRules()
{
    // Core switches the app to the rules pane; the page itself does nothing more.
    m_context.core.setRequestedPane(Pane::rule);
}

void PolicyView::makeDefault(const QString &group)
{
    const std::optional<QString> text = readForAction();
    // A failed read stops here with the error already set on Core.
    if (!text)
        return;
    runMakeDefault(QPointer<Core>(&m_context.core), m_context.commands.edits, QPointer<PolicyView>(this), group,
                   m_context.core.config().configPath(), *text);
}

// Every value the coroutine uses after its await is taken by value or as a QPointer, and both
// pointers are checked before use. This matters because the page or Core may be gone when the
// write ends.
QCoro::Task<> PolicyView::runMakeDefault(QPointer<Core> core, ProfileEditCommands &edits, QPointer<PolicyView> page,
                                         QString group, QString path, QString expected)
{
    const std::optional<QString> failure = co_await edits.makeDefaultPolicy(group, path, expected);
    if (core)
        core->setLastActionError(failure); // success clears an earlier banner
    if (page)
        page->refreshText();
}
