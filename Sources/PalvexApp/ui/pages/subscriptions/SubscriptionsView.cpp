/*
 * Lists the active profile's subscriptions as cards, with one banner per change notice above them,
 * an error slot, a guide strip and an empty state centred over the scroll area. The profile's text
 * is reread when the profile switches, when a reload ends and after each sheet closes. Every
 * status change merges into the cards, syncs the banners and may clear an update error that has
 * since healed. Sheets and the delete confirmation open one at a time, and the commands run as
 * coroutines in SubscriptionsViewTasks holding a QPointer, so an answer that comes after the page
 * is gone is dropped.
 */
#include "SubscriptionsView.h"

#include "SubscriptionCard.h"
#include "SubscriptionNoticeBanner.h"
#include "SubscriptionSheets.h"
#include "SubscriptionsTexts.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/FilledText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/NamedTitle.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/context/CoreWatch.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"

#include "Platform/FileOps.h"
#include "Platform/LastAnswer.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
namespace T = SubscriptionsTexts;

namespace {

// Every block and card keeps this margin around its visible part for the shadow.
constexpr int shadow = Surfaces::shadowMargin;
constexpr int pagePadding = 28;
constexpr int spacing = 16;

// The scrolling column: as tall as its blocks are at its width.
class PageContent : public QWidget {
public:
    using QWidget::QWidget;
    // Keeps the base width hint but asks for no minimum height, so the scroll area decides how
    // much of the column shows.
    QSize minimumSizeHint() const override { return { QWidget::minimumSizeHint().width(), 0 }; }
};

// The sources as the page lists them, apart from their statuses.
QList<SubscriptionSource> withoutStatuses(QList<SubscriptionSource> sources)
{
    // Lets mergeStatuses tell a changed list (rebuild the cards) from changed statuses alone
    // (update them in place).
    for (SubscriptionSource &source : sources)
        source.status.reset();
    return sources;
}

} // namespace

// The page's commands: each outlives the page and drops its outcome once the page has gone.
struct SubscriptionsViewTasks {
    static QCoro::Task<> update(QPointer<SubscriptionsView> view, SubscriptionCommands *subscriptions)
    {
        // The view is used before the await without a check, so the call needs a live page; the
        // old message goes while the update runs.
        view->setError(std::nullopt);
        const std::optional<QString> failure = co_await subscriptions->updateSubscriptions();
        if (!view)
            co_return;
        view->setError(failure);
        // Marks the message as the update's, the only kind dropHealedError may clear.
        view->m_errorFromUpdate = failure.has_value();
        // Not weighed against the statuses held now: while no core runs, the update takes in no
        // statuses, and those from before it would call the failed source healthy. Statuses that
        // arrive later (the catalogue read that follows, the next update) may still clear it.
        view->refresh();
    }

    static QCoro::Task<> remove(QPointer<SubscriptionsView> view, ProfileEditCommands *edits, QString name)
    {
        const std::optional<QString> failure = co_await edits->removeEntry(std::move(name), true);
        if (!view)
            co_return;
        view->setError(failure);
        // A delete failure is not the update's, so later status changes leave it standing.
        view->m_errorFromUpdate = false;
        view->refresh();
    }

    // Core publishes the catalogue and its failure; the page reads neither.
    static QCoro::Task<> loadCatalog(SubscriptionCommands *subscriptions)
    {
        // Any failure is swallowed: Core publishes it, and the coroutine must not end with an
        // exception nobody awaits.
        try {
            co_await subscriptions->loadNodeCatalog(false);
        } catch (...) {
        }
    }
};

SubscriptionsView::SubscriptionsView(UiContext &context, std::function<void(std::optional<Pane>)> setPane, QWidget *parent)
    : QWidget(parent), m_context(context), m_setPane(std::move(setPane))
{
    setObjectName(u"subscriptionsView"_s);
    const Core &core = m_context.core;
    // Remembered so followProfile can tell a switch of profile or the end of a reload from other
    // profile changes.
    m_path = core.config().configPath();
    m_reloading = core.config().reloading();

    auto *trailing = new QWidget;
    auto *controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_update = new CapsuleButton(Localization::translate(T::updateAll), CapsuleButton::Kind::secondary, trailing);
    m_update->setObjectName(u"subscriptionsUpdate"_s);
    m_update->setSymbol(u"arrow.triangle.2.circlepath"_s);
    m_add = new CapsuleButton(Localization::translate(T::add), CapsuleButton::Kind::primary, trailing);
    m_add->setObjectName(u"subscriptionsAdd"_s);
    m_add->setSymbol(u"plus"_s);
    controls->addWidget(m_update);
    controls->addWidget(m_add);
    m_header = new PaneHeader(T::title, T::empty, false, trailing);

    // Cards carry their shadow in a margin around the visible card; the other blocks get the same
    // margin, so that every two visible blocks are 16 apart.
    auto *content = new PageContent;
    content->setObjectName(u"subscriptionsColumn"_s);
    auto *column = new QVBoxLayout(content);
    // Example: if the shadow margin were 8, a column spacing of 16-16=0 plus each block's 8 on
    // both sides leaves 16 between visible edges, and visible content starts 28 from the sides.
    column->setContentsMargins(pagePadding - shadow, 0, pagePadding - shadow, pagePadding - shadow);
    column->setSpacing(spacing - 2 * shadow);
    // Each block is a box with the shadow margin on every side, added to the column in call order;
    // the inner layout is returned for its contents.
    const auto block = [content, column](const QString &name) {
        auto *box = new QWidget(content);
        box->setObjectName(name);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(shadow, shadow, shadow, shadow);
        layout->setSpacing(spacing);
        column->addWidget(box);
        return layout;
    };
    m_guide = new GuideStrip(u"info.circle"_s, T::guide,
                             GuideStrip::Action { T::toPolicies, [this] {
                                                     if (m_setPane)
                                                         m_setPane(Pane::policy);
                                                 } },
                             content);
    m_guide->setObjectName(u"subscriptionsGuide"_s);
    block(u"subscriptionsGuideBox"_s)->addWidget(m_guide);
    m_errorSlot = block(u"subscriptionsErrorBox"_s);
    // The error and banner boxes stay hidden until setError or syncBanners gives them content.
    m_errorSlot->parentWidget()->hide();
    m_bannerColumn = block(u"subscriptionsBanners"_s);
    m_bannerColumn->parentWidget()->hide();
    // No margins of its own: each card carries its shadow margin.
    m_cardColumn = new QVBoxLayout;
    m_cardColumn->setContentsMargins(0, 0, 0, 0);
    m_cardColumn->setSpacing(spacing - 2 * shadow);
    column->addLayout(m_cardColumn);
    // Pushes the blocks to the top when they are shorter than the viewport.
    column->addStretch(1);

    m_page = new PageColumn(m_header, content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_page);
    QScrollArea *scroll = m_page->scrollArea();
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Motion::fadeScrollTop(scroll->viewport(), 18);
    // Lets eventFilter move the empty state whenever the scroll area is resized or moved.
    scroll->installEventFilter(this);

    // A child of the page rather than of the column, laid over the scroll area by placeEmptyState.
    m_empty = new EmptyState(u"link.badge.plus"_s, T::empty, T::emptyDetail,
                             EmptyState::Action { T::add, [this] { openAdd(); } }, std::nullopt, this);
    m_empty->setObjectName(u"subscriptionsEmpty"_s);
    m_empty->hide();

    connect(m_update, &QAbstractButton::clicked, this, &SubscriptionsView::updateAll);
    connect(m_add, &QAbstractButton::clicked, this, &SubscriptionsView::openAdd);
    connect(&core, &Core::profileChanged, this, &SubscriptionsView::followProfile);
    // Statuses merge before dropHealedError reads them, so it sees the cards' newest state.
    connect(&core, &Core::subscriptionsChanged, this, [this] {
        mergeStatuses();
        syncBanners();
        dropHealedError();
    });
    auto *watch = new CoreWatch(m_context.core, this);
    connect(watch, &CoreWatch::changed, this, &SubscriptionsView::updateChrome);
    connect(&m_context.core.config(), &ConfigOperations::subscriptionLeftWithoutNodes, this,
            &SubscriptionsView::tellEmptySource);

    // Builds the first cards from the current text, then shows the notices already waiting.
    refresh();
    syncBanners();
}

SubscriptionsView::~SubscriptionsView() = default;

void SubscriptionsView::setClock(std::function<QDateTime()> clock)
{
    // The card and banner clocks read m_clock when called, so cards built later use it too; the
    // existing ones redraw now.
    m_clock = std::move(clock);
    for (SubscriptionCard *card : m_cards)
        card->refresh();
    for (SubscriptionNoticeBanner *banner : banners())
        banner->refreshTime();
}

QList<SubscriptionSource> SubscriptionsView::sources() const
{
    // The page is built anew at each visit, and finding the sources in a long profile splits all
    // of its text twice (some 7 ms at 10,000 rules): the last text's list is kept, for the same
    // text and statuses again. One at most, on the main thread.
    static LastAnswer<std::pair<QString, QList<SubscriptionStatus>>, QList<SubscriptionSource>> kept;
    const QList<SubscriptionStatus> &statuses = m_context.core.config().subscriptions();
    // The key holds the text and every status, so any status change recomputes the list.
    return kept.get({ m_text, statuses }, [&] { return SubscriptionSource::all(m_text, statuses); });
}

QString SubscriptionsView::subtitle() const
{
    // From the cards, which follow every status change: the chrome updates on every change of
    // Core, far too often to split the profile's text each time.
    if (m_cards.isEmpty())
        return T::empty;
    // Only sources with a status add nodes: cards with 10 nodes and with no status read "2 个订阅 ·
    // 10 个节点".
    qint64 nodes = 0;
    for (const SubscriptionCard *card : m_cards)
        if (card->source().status)
            nodes += card->source().status->nodeCount;
    return QString::number(m_cards.size()) + T::countSubscriptions + QString::number(nodes) + T::countNodes;
}

ErrorText *SubscriptionsView::errorText() const
{
    return m_errorText;
}

QMessageBox *SubscriptionsView::confirmation() const
{
    return m_confirmation;
}

QList<SubscriptionNoticeBanner *> SubscriptionsView::banners() const
{
    QList<SubscriptionNoticeBanner *> list;
    // Layout order is the notices' order; items that are not banners are skipped.
    for (int i = 0; i < m_bannerColumn->count(); ++i)
        if (auto *banner = qobject_cast<SubscriptionNoticeBanner *>(m_bannerColumn->itemAt(i)->widget()))
            list.append(banner);
    return list;
}

void SubscriptionsView::refresh()
{
    try {
        m_text = m_context.core.config().readActiveProfile();
    } catch (...) {
        m_text.clear(); // an unreadable profile lists nothing
    }
    // Counts every read of the profile, including reads that failed.
    ++m_reads;
    mergeStatuses();
    // Started without waiting: the page follows the catalogue through Core's signals.
    SubscriptionsViewTasks::loadCatalog(&m_context.commands.subscriptions);
}

void SubscriptionsView::followProfile()
{
    const Core &core = m_context.core;
    // True only on the change from reloading to not reloading; a reload that is still running
    // rereads nothing.
    const bool reloadEnded = m_reloading && !core.config().reloading();
    const bool switched = m_path != core.config().configPath();
    m_reloading = core.config().reloading();
    m_path = core.config().configPath();
    if (reloadEnded || switched)
        refresh();
}

void SubscriptionsView::mergeStatuses()
{
    const QList<SubscriptionSource> list = sources();
    const QList<SubscriptionSource> shown = withoutStatuses(list);
    // Same list apart from statuses and as many cards: only the cards whose status differs get the
    // new source, and they keep their state.
    if (shown == m_shown && m_cards.size() == list.size()) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (m_cards[i]->source() != list[i])
                m_cards[i]->setSource(list[i]);
        updateChrome();
        return;
    }
    // Otherwise every card is rebuilt, each entering with its index as its place in the animation.
    m_shown = shown;
    for (SubscriptionCard *card : std::as_const(m_cards))
        delete card;
    m_cards.clear();
    const auto clock = [this] { return m_clock ? m_clock() : QDateTime::currentDateTime(); };
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qsizetype index = i;
        // The actions find the card's source when they run, with its newest status.
        const auto current = [this, index] { return m_cards.value(index) ? m_cards[index]->source() : SubscriptionSource {}; };
        SubscriptionCard::Actions actions {
            [this, current] { openEdit(current()); },
            [this, current] { openRename(current()); },
            [this, current] { confirmDelete(current()); },
        };
        auto *card = new SubscriptionCard(m_context, list[i], std::move(actions), clock);
        m_cardColumn->addWidget(card);
        m_cards.append(card);
        Motion::entrance(card, int(i));
    }
    updateChrome();
}

void SubscriptionsView::syncBanners()
{
    const QList<SubscriptionNotice> &notices = m_context.core.config().subscriptionNotices();
    QList<SubscriptionNoticeBanner *> current = banners();
    QList<SubscriptionNotice> shown;
    for (const SubscriptionNoticeBanner *banner : std::as_const(current))
        shown.append(banner->notice());
    // Same notices in the same order: nothing to move, add or remove.
    if (shown == notices)
        return;
    // Banners whose notice is gone leave; the others keep their state and take the list's order.
    for (SubscriptionNoticeBanner *banner : std::as_const(current)) {
        if (!notices.contains(banner->notice())) {
            // The last one's box goes once its picture has moved out.
            if (SlideGhost *ghost = Motion::moveOut(banner)) {
                QPointer<SubscriptionsView> view(this);
                connect(ghost, &QObject::destroyed, this, [view] {
                    if (view && view->banners().isEmpty())
                        view->m_bannerColumn->parentWidget()->hide();
                });
            }
            // Its own close button may be the one whose click got here: it goes once that is done.
            m_bannerColumn->removeWidget(banner);
            // Hidden and removed now, deleted later, so the click that got here can finish on a
            // live button.
            banner->hide();
            banner->deleteLater();
        }
    }
    // Read again so removed banners are no longer matched.
    current = banners();
    const auto clock = [this] { return m_clock ? m_clock() : QDateTime::currentDateTime(); };
    for (qsizetype i = 0; i < notices.size(); ++i) {
        const SubscriptionNotice &notice = notices[i];
        SubscriptionNoticeBanner *banner = nullptr;
        for (SubscriptionNoticeBanner *candidate : std::as_const(current))
            if (candidate->notice() == notice && m_bannerColumn->indexOf(candidate) >= 0) {
                banner = candidate;
                break;
            }
        // An existing banner keeps its folded or unfolded state and moves to the notice's
        // position; removing it from current makes each banner match only one of two equal
        // notices.
        if (banner) {
            m_bannerColumn->removeWidget(banner);
            m_bannerColumn->insertWidget(int(i), banner);
            current.removeOne(banner);
            continue;
        }
        SubscriptionCommands *subscriptions = &m_context.commands.subscriptions;
        // The close button hands the notice to Core; the banner leaves only when a later sync no
        // longer finds that notice.
        banner = new SubscriptionNoticeBanner(notice, [subscriptions, notice] { subscriptions->dismissSubscriptionNotice(notice); },
                                              clock);
        m_bannerColumn->insertWidget(int(i), banner);
        m_bannerColumn->parentWidget()->show();
        Motion::moveIn(banner);
    }
    // Without animation the empty box hides at once; with animation the ghost's destroyed handler
    // hides it.
    if (notices.isEmpty() && !Motion::animates(this))
        m_bannerColumn->parentWidget()->hide();
}

void SubscriptionsView::updateChrome()
{
    const Core &core = m_context.core;
    const bool listed = !m_cards.isEmpty();
    const bool updating = core.config().updatingSubscriptions();
    m_update->setText(Localization::translate(updating ? T::updating : T::updateAll));
    // Enabled only with cards, no update running and a profile Core allows to be changed.
    m_update->setEnabled(listed && !updating && core.config().canChangeProfile());
    m_header->setSubtitle(subtitle());
    // The guide shows only beside cards; otherwise the empty state takes the page.
    m_guide->parentWidget()->setVisible(listed);
    m_empty->setVisible(!listed);
    if (!listed)
        placeEmptyState();
}

void SubscriptionsView::dropHealedError()
{
    // Only a message that came from an update, and is still shown, is checked.
    if (!m_error || !m_errorFromUpdate)
        return;
    // Only a notice made of the fetches that failed, one `subscription "<name>": <cause>` a line.
    static const QString head = u"subscription \""_s;
    const QList<SubscriptionStatus> &statuses = m_context.core.config().subscriptions();
    // Every line must read like `subscription "A": timeout` and name a source whose status now has
    // no lastError; one other line or one source still failing keeps the message.
    for (QStringView line : QStringView(*m_error).split(u'\n')) {
        const qsizetype end = line.indexOf(u"\": "_s);
        if (!line.startsWith(head) || end < 0)
            return;
        // The name runs from after the opening quote up to the `": ` that closes it.
        const QStringView name = line.sliced(head.size(), end - head.size());
        const auto status = std::find_if(statuses.cbegin(), statuses.cend(),
            [&](const SubscriptionStatus &s) { return s.group == name; });
        if (status == statuses.cend() || status->lastError)
            return;
    }
    setError(std::nullopt);
}

void SubscriptionsView::setError(std::optional<QString> error)
{
    // The same message again keeps its widget and the user's view of it.
    if (error == m_error)
        return;
    m_error = std::move(error);
    if (m_errorText) {
        m_errorSlot->removeWidget(m_errorText);
        // The widget is deleted at once so a new message never stands beside the old one.
        delete m_errorText.data();
    }
    if (m_error) {
        m_errorText = new ErrorText(m_context.clipboard, *m_error);
        m_errorText->setObjectName(u"subscriptionsError"_s);
        m_errorSlot->addWidget(m_errorText);
    }
    // The box shows exactly while an error widget exists.
    m_errorSlot->parentWidget()->setVisible(m_errorText);
}

void SubscriptionsView::placeEmptyState()
{
    const QRect area = m_page->scrollArea()->geometry();
    // Room for the detail on one line where the area allows.
    const int width = std::min(area.width(), std::max(m_empty->sizeHint().width(), 440));
    const int height = m_empty->hasHeightForWidth() ? m_empty->heightForWidth(width) : m_empty->sizeHint().height();
    const QSize size = QSize(width, height).boundedTo(area.size());
    // The area's position is in the page's coordinates; the empty state is a child of this view,
    // hence the mapping.
    const QPoint topLeft = m_page->mapTo(this, area.topLeft());
    m_empty->setGeometry(QRect(topLeft + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                               size));
    // Laid over the scroll area, so it must stay above it.
    m_empty->raise();
}

bool SubscriptionsView::eventFilter(QObject *watched, QEvent *event)
{
    // The empty state lies over the scroll area, centred, wherever the layout puts the area.
    if (watched == m_page->scrollArea() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        && !m_empty->isHidden())
        placeEmptyState();
    return QWidget::eventFilter(watched, event);
}

void SubscriptionsView::present(QDialog *sheet)
{
    // One sheet at a time; the callers check this too.
    if (m_sheet)
        return;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Every close, saved or cancelled, rereads the profile so the cards show what was saved.
    connect(sheet, &QDialog::finished, this, &SubscriptionsView::refresh);
    connect(sheet, &QDialog::finished, this, [this] {
        // An empty-source notice held back while the sheet was open shows now, once.
        if (const auto pending = std::exchange(m_pendingEmptySource, std::nullopt))
            tellEmptySource(pending->first, pending->second);
    });
    m_sheet = sheet;
    sheet->open();
}

void SubscriptionsView::tellEmptySource(const QString &source, const QStringList &groups)
{
    // The saving sheet is still open when the edit answers; the notice follows its close.
    if (m_sheet && m_sheet->isVisible()) {
        // Only the latest notice is kept; an earlier one still pending is replaced.
        m_pendingEmptySource = std::pair(source, groups);
        return;
    }
    // An earlier notice still open is replaced by this one.
    delete m_emptySource;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"emptySourceNotice"_s);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    NamedTitle::apply(box, Localization::translateKey(T::emptySourceTitle), source);
    QStringList named;
    for (const QString &group : groups)
        named.append(FilledText::filled(T::emptySourceGroup, group));
    box->setInformativeText(
        FilledText::filled(named.size() == 1 ? T::emptySourceMessageOne : T::emptySourceMessage, FilledText::joined(named)));
    QPushButton *ok = box->addButton(Localization::translate(T::understood), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    // Esc and Return both just dismiss the notice.
    box->setEscapeButton(ok);
    m_emptySource = box;
    box->open();
}

QMessageBox *SubscriptionsView::emptySourceNotice() const
{
    return m_emptySource;
}

void SubscriptionsView::openAdd()
{
    if (m_sheet)
        return;
    present(new AddSubscriptionSheet(m_context.clipboard, KitFeeds::addSubscription(m_context.commands.subscriptions), this));
}

void SubscriptionsView::openEdit(const SubscriptionSource &source)
{
    // Legacy sources are changed in the configuration text, not in this sheet.
    if (source.isLegacy || m_sheet)
        return;
    present(new SubscriptionEditSheet(m_context, source, this));
}

void SubscriptionsView::openRename(const SubscriptionSource &source)
{
    if (m_sheet)
        return;
    present(new SubscriptionRenameSheet(m_context, source, this));
}

void SubscriptionsView::confirmDelete(const SubscriptionSource &source)
{
    // A second delete request while one is open is ignored.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"subscriptionDeleteConfirmation"_s);
    box->setWindowModality(Qt::WindowModal);
    // The whole title with "%@" is translated as one string, then filled with the name.
    NamedTitle::apply(box, Localization::translate(T::deleteTitlePrefix + u"%@"_s + T::deleteTitleSuffix), source.name);
    box->setInformativeText(Localization::translate(T::deleteMessage));
    QPushButton *remove = box->addButton(Localization::translate(T::deleteButton), QMessageBox::DestructiveRole);
    remove->setObjectName(u"confirmSubscriptionDelete"_s);
    QPushButton *cancel = box->addButton(Localization::translate(T::cancel), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelSubscriptionDelete"_s);
    // Cancel is both the default and the escape button, so neither Return nor Esc deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ProfileEditCommands *edits = &m_context.commands.edits;
    // Copied so the callback does not depend on the card's source once the box has finished.
    const QString name = source.name;
    QPointer<SubscriptionsView> view(this);
    connect(box, &QDialog::finished, this, [box, remove, edits, name, view] {
        // finished fires for every way out; only a click on the delete button removes the
        // subscription.
        if (box->clickedButton() == remove)
            SubscriptionsViewTasks::remove(view, edits, name);
    });
    m_confirmation = box;
    box->open();
}

void SubscriptionsView::updateAll()
{
    // The coroutine gets a QPointer made from this, so its answer is dropped if the page goes
    // before the update ends.
    SubscriptionsViewTasks::update(this, &m_context.commands.subscriptions);
}
