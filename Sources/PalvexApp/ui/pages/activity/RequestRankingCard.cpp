/*
 * Builds the recent-requests ranking card: two tabs that choose ranking by domain or by policy, a
 * link to the requests pane, painted ranking rows and an empty-state panel. Each structural change
 * from LiveData::requestsUpdated marks the card dirty and queues at most one refresh per burst.
 * refresh() computes ActivityRules::ranking() from the live connections and m_by, then hands the
 * result to RankingRows. It also shows either the rows or the empty panel. setRankBy() updates the
 * tabs and refreshes at once.
 */
#include "RequestRankingCard.h"

#include "ActivityPageTexts.h"

#include "ui/kit/Notices.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "api/NodeReference.h"
#include "engine/Core.h"
#include "engine/LiveData.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int tabPadding = 8;
constexpr int arrowSize = 9;
constexpr int arrowGap = 4;
constexpr int barHeight = 3;
constexpr int labelGap = 5;
constexpr int minimumSpacer = 12;

void capsule(QPainter &p, const QRectF &r, const QColor &color)
{
    QPainterPath path;
    // The radius is half the height, so the ends are fully round: a 3-high bar gets a 1.5 radius.
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, color);
}

} // namespace

// The title is translated once, here, and reused for the text, the accessible name and the size
// hint.
RankTab::RankTab(const QString &title, QWidget *parent) : KitButton(parent), m_title(Localization::translate(title))
{
    // The tab is checkable, but its header overrides nextCheckState to do nothing, so a click
    // never toggles it; only setSelected() does.
    setCheckable(true);
    setText(m_title);
    setAccessibleName(m_title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RankTab::setSelected(bool on)
{
    setChecked(on);
    update();
}

QSize RankTab::sizeHint() const
{
    const QFontMetrics strong(DS::font(DS::FontToken::smallStrong));
    // Measured in the strong font even when unselected, so the tab keeps its width when selected.
    // A 48-wide title gives 48 + 16 + 1 = 65 by 22.
    return { strong.horizontalAdvance(m_title) + 2 * tabPadding + 1, tabHeight };
}

void RankTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyPress(p);
    const bool on = isChecked();
    if (on) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, DS::color(DS::ColorToken::accentFill, this));
    } else if (hovering()) {
        // Only an unselected tab dims on hover, to 80% opacity.
        p.setOpacity(0.8);
    }
    p.setFont(DS::font(on ? DS::FontToken::smallStrong : DS::FontToken::small));
    p.setPen(DS::color(on ? DS::ColorToken::accent : DS::ColorToken::ink3, this));
    p.drawText(rect(), Qt::AlignCenter, m_title);
}

AllRequestsLink::AllRequestsLink(QWidget *parent)
    : KitButton(parent)
    , m_title(Localization::translate(ActivityPageTexts::allRequests))
{
    setText(m_title);
    setAccessibleName(m_title);
    setToolTip(Localization::translateKey(ActivityPageTexts::allRequestsHelp));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AllRequestsLink::sizeHint() const
{
    const QFontMetrics metrics(DS::font(DS::FontToken::small));
    // The height is at least tabHeight, matching the tabs in the same row.
    return { metrics.horizontalAdvance(m_title) + arrowGap + arrowSize + 2, std::max(metrics.height(), RankTab::tabHeight) };
}

void AllRequestsLink::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyPress(p);
    if (hovering())
        p.setOpacity(0.75);
    const QColor ink = DS::color(DS::ColorToken::ink2, this);
    p.setPen(ink);
    p.setFont(DS::font(DS::FontToken::small));
    const QFontMetrics metrics(p.font());
    const int text = metrics.horizontalAdvance(m_title);
    // The text box is the text's advance plus one pixel. The arrow follows 4 px later in a 10-wide
    // box.
    p.drawText(QRect(0, 0, text + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    QFont arrow = Symbols::font(arrowSize);
    arrow.setWeight(QFont::Medium);
    p.setFont(arrow);
    p.drawText(QRect(text + arrowGap, 0, arrowSize + 1, height()), Qt::AlignCenter, Symbols::glyph(u"arrow.up.right"_s));
}

RankingRows::RankingRows(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RankingRows::setRanking(const ActivityRules::Ranking &ranking)
{
    // An equal ranking changes nothing: no new labels, geometry or repaint.
    if (ranking == m_ranking)
        return;
    m_ranking = ranking;
    m_labels.clear();
    for (const ActivityRules::RankEntry &entry : ranking.entries)
        m_labels.append(subscriptionNodeLabel(entry.key));
    updateGeometry();
    update();
}

int RankingRows::rowHeight() const
{
    return QFontMetrics(DS::font(DS::FontToken::small)).height() + labelGap + barHeight;
}

QRectF RankingRows::barRect(int row) const
{
    if (row < 0 || row >= m_ranking.entries.size())
        return {};
    // Rows stack from the top with 12 between them, and a bar sits at the bottom of its row. With
    // a row height of 23, row 1 starts at 35 and its bar at 55.
    const double top = row * (rowHeight() + rowSpacing) + rowHeight() - barHeight;
    const auto &entry = m_ranking.entries.at(row);
    // The width comes from ActivityRules::barWidth() with the widget's width, the entry's count
    // and the ranking's scale.
    return { 0, top, ActivityRules::barWidth(width(), entry.count, m_ranking.scale), double(barHeight) };
}

QSize RankingRows::sizeHint() const
{
    const auto n = int(m_ranking.entries.size());
    // n rows with n − 1 gaps, and a height of 0 when there are none. Three rows of 23 give 69 + 24
    // = 93.
    return { 200, n == 0 ? 0 : n * rowHeight() + (n - 1) * rowSpacing };
}

void RankingRows::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont small = DS::font(DS::FontToken::small);
    // The UI faces draw their digits tabular already.
    const QFont &digits = small;
    const QFontMetrics metrics(small);
    const QColor ink = DS::color(DS::ColorToken::ink, this);
    const QColor ink2 = DS::color(DS::ColorToken::ink2, this);
    const QColor well = DS::color(DS::ColorToken::well, this);
    QColor accent = DS::color(DS::ColorToken::accent, this);
    // The accent is drawn at 55% of its own alpha.
    accent.setAlphaF(accent.alphaF() * 0.55f);
    // The label gets what is left after the 56-wide count column and a 12 spacer, but never less
    // than 0.
    const int labelWidth = std::max(0, width() - countWidth - minimumSpacer);
    for (int i = 0; i < m_ranking.entries.size(); ++i) {
        const int top = i * (rowHeight() + rowSpacing);
        const QRect line(0, top, width(), metrics.height());
        p.setFont(small);
        p.setPen(ink);
        p.drawText(QRect(0, top, labelWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(m_labels.at(i), Qt::ElideMiddle, labelWidth));
        p.setFont(digits);
        p.setPen(ink2);
        // line.right() + 1 equals the width, so the count fills the last 56 pixels, right-aligned.
        p.drawText(QRect(line.right() + 1 - countWidth, top, countWidth, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(m_ranking.entries.at(i).count));
        // The track spans the full width at the same top barRect() computes, label height plus 5,
        // so the bar lies exactly on it.
        const QRectF track(0, top + metrics.height() + labelGap, width(), barHeight);
        capsule(p, track, well);
        capsule(p, barRect(i), accent);
    }
}

RequestRankingCard::RequestRankingCard(UiContext &context, ActivityNavigation navigation, QWidget *parent)
    : DashboardCard(ActivityPageTexts::rankingTitle, ActivityPageTexts::rankingIcon, parent)
    , m_context(context)
    , m_navigation(std::move(navigation))
{
    setObjectName(u"rankingCard"_s);
    setNote(ActivityPageTexts::rankingNote);

    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    m_domain = new RankTab(ActivityPageTexts::byDomain, bodyWidget());
    m_domain->setObjectName(u"rankByDomain"_s);
    m_policy = new RankTab(ActivityPageTexts::byPolicy, bodyWidget());
    m_policy->setObjectName(u"rankByPolicy"_s);
    m_all = new AllRequestsLink(bodyWidget());
    m_all->setObjectName(u"allRequests"_s);
    tabs->addWidget(m_domain, 0, Qt::AlignVCenter);
    tabs->addWidget(m_policy, 0, Qt::AlignVCenter);
    tabs->addStretch(1);
    tabs->addWidget(m_all, 0, Qt::AlignVCenter);
    body()->addLayout(tabs);
    // Matches m_by's initial value of domain.
    m_domain->setSelected(true);
    connect(m_domain, &QAbstractButton::clicked, this, [this] { setRankBy(ActivityRules::RankBy::domain); });
    connect(m_policy, &QAbstractButton::clicked, this, [this] { setRankBy(ActivityRules::RankBy::policy); });
    connect(m_all, &QAbstractButton::clicked, this, [this] { m_navigation.show(Pane::requests); });

    m_rows = new RankingRows(bodyWidget());
    m_rows->setObjectName(u"rankingRows"_s);
    body()->addWidget(m_rows, 1);

    m_empty = new QWidget(bodyWidget());
    m_empty->setObjectName(u"rankingEmpty"_s);
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(6);
    empty->addStretch(1);
    auto *title = new TokenLabel(Localization::translate(ActivityPageTexts::noRequests), DS::FontToken::label,
        DS::ColorToken::ink2, m_empty);
    title->setAlignment(Qt::AlignCenter);
    empty->addWidget(title, 0, Qt::AlignHCenter);
    auto *hint = new TokenLabel(Localization::translate(ActivityPageTexts::noRequestsHint), DS::FontToken::small,
        DS::ColorToken::ink3, m_empty);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    // Given the card's width (its text centred in it): an aligned wrapping label would keep its
    // narrow size hint and cut its lines.
    empty->addWidget(hint);
    empty->addStretch(1);
    body()->addWidget(m_empty, 1);

    const Core &core = context.core;
    // Every change of the recent requests, ranked once per turn of the event loop (the list may
    // be announced before or after its group's signal).
    connect(&core.live(), &LiveData::requestsUpdated, this, [this](const RequestsDelta &delta) {
        // The same rows with new values (counters, a program's name learned late) rank alike.
        if (delta.valuesOnly())
            return;
        // Every change in a burst marks the card dirty, but only the first one queues a refresh.
        m_dirty = true;
        if (m_queued)
            return;
        m_queued = true;
        QMetaObject::invokeMethod(this, [this] {
            // Cleared before refresh() runs, so a change that arrives during or after it queues
            // another.
            m_queued = false;
            refresh();
        }, Qt::QueuedConnection);
    });
    // m_dirty starts true, so this first call always ranks.
    refresh();
}

void RequestRankingCard::setRankBy(ActivityRules::RankBy by)
{
    // The tabs are set before the early return, so they follow the request even when the key is
    // already chosen.
    m_domain->setSelected(by == ActivityRules::RankBy::domain);
    m_policy->setSelected(by == ActivityRules::RankBy::policy);
    if (by == m_by)
        return;
    m_by = by;
    // Marked dirty so refresh() does not skip.
    m_dirty = true;
    refresh();
}

void RequestRankingCard::refresh()
{
    // Only a dirty card ranks again; a queued call after an earlier refresh does nothing.
    if (!m_dirty)
        return;
    m_dirty = false;
    const ActivityRules::Ranking next = ActivityRules::ranking(m_context.core.live().connections(), m_by);
    const bool empty = next.entries.isEmpty();
    // m_started makes the first ranking apply even when it equals the rows' initial one, so the
    // visibility of the rows and the empty panel is always set once.
    if (m_started && next == m_rows->ranking() && empty == m_emptyShown)
        return;
    m_started = true;
    // Counts applied rankings only; skipped refreshes leave it unchanged.
    ++m_redraws;
    m_rows->setRanking(next);
    m_rows->setVisible(!empty);
    m_empty->setVisible(empty);
    m_emptyShown = empty;
}
