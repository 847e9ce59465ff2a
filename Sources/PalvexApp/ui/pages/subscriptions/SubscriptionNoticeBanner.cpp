/*
 * Shows a notice about one subscription's changed nodes: a title row with the time of the change,
 * a show/hide toggle and a close button, over a hidden panel listing the added and removed names.
 * The toggle calls setExpanded(), which swaps its text and shows or hides the panel. The close
 * button only calls the dismiss callback, leaving removal to its owner. The time label is filled
 * from the injected clock, or the current time without one, at construction and again whenever
 * refreshTime() is called.
 */
#include "SubscriptionNoticeBanner.h"

#include "RelativeTime.h"
#include "SubscriptionsTexts.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/FilledText.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
namespace T = SubscriptionsTexts;

SubscriptionNoticeBanner::SubscriptionNoticeBanner(SubscriptionNotice notice, std::function<void()> dismiss,
                                                   std::function<QDateTime()> clock, QWidget *parent)
    : QWidget(parent), m_notice(std::move(notice)), m_dismiss(std::move(dismiss)), m_clock(std::move(clock))
{
    setObjectName(u"subscriptionNotice"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *bell = new SymbolView(u"bell.badge"_s, this);
    bell->setTone(DS::ColorToken::accent);
    row->addWidget(bell, 0, Qt::AlignVCenter);
    // The subscription's name is put in after the line is translated.
    m_title = new TokenLabel(FilledText::filled(T::bannerPrefix + u"%@"_s + T::bannerInfix + m_notice.summary(), m_notice.source),
                             DS::FontToken::labelStrong, DS::ColorToken::ink, this);
    m_title->setObjectName(u"noticeTitle"_s);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    m_time = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink3, this);
    m_time->setObjectName(u"noticeTime"_s);
    row->addWidget(m_time, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addStretch(1);
    m_toggle = new TextLink(Localization::translate(T::showChanges), DS::FontToken::small, this);
    m_toggle->setObjectName(u"noticeToggle"_s);
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    auto *close = new MenuGlyphButton(u"xmark"_s, 14, this);
    close->setObjectName(u"noticeClose"_s);
    close->setToolTip(Localization::translateKey(T::closeNotice));
    close->setAccessibleName(Localization::translateKey(T::closeNotice));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    m_close = close;
    row->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(row);

    m_changes = new QWidget(this);
    m_changes->setObjectName(u"noticeChanges"_s);
    auto *lists = new QHBoxLayout(m_changes);
    lists->setContentsMargins(0, 0, 0, 0);
    lists->setSpacing(24);
    // A list is added only for a side that has names; the stretch after the lists keeps them
    // packed to the left.
    if (!m_notice.change.added.isEmpty())
        lists->addWidget(changeList(T::addedList, m_notice.change.added, DS::ColorToken::ok, m_changes), 0, Qt::AlignTop);
    if (!m_notice.change.removed.isEmpty())
        lists->addWidget(changeList(T::removedList, m_notice.change.removed, DS::ColorToken::fail, m_changes), 0,
                         Qt::AlignTop);
    lists->addStretch(1);
    // Starts collapsed, matching the toggle's initial "show" text.
    m_changes->hide();
    column->addWidget(m_changes);
    refreshTime();
}

QString SubscriptionNoticeBanner::titleText() const
{
    // Joins the untranslated parts around the plain subscription name; the title label instead
    // fills the name into the translated line.
    return T::bannerPrefix + m_notice.source + T::bannerInfix + m_notice.summary();
}

QString SubscriptionNoticeBanner::timeText() const
{
    // Reads the label, so it reflects the most recent refreshTime() call.
    return m_time->text();
}

void SubscriptionNoticeBanner::refreshTime()
{
    // The change time is clamped as in the card model, so an oversized value cannot overflow the
    // millisecond conversion.
    const quint64 at = std::min<quint64>(m_notice.change.at, quint64(std::numeric_limits<qint64>::max() / 1000));
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    m_time->setText(RelativeTime::named(QDateTime::fromSecsSinceEpoch(qint64(at), Qt::UTC), now,
                                        Localization::isEnglish()));
}

QAbstractButton *SubscriptionNoticeBanner::closeButton() const
{
    return m_close;
}

void SubscriptionNoticeBanner::setExpanded(bool expanded)
{
    // Returning early skips a needless text change. updateGeometry() is needed because the
    // toggle's new text has a different width.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_toggle->setText(Localization::translate(expanded ? T::hideChanges : T::showChanges));
    m_toggle->updateGeometry();
    m_changes->setVisible(expanded);
}

QStringList SubscriptionNoticeBanner::changeLines() const
{
    QStringList lines;
    // Collects the header, name and overflow lines of both lists in one flat list, in findChildren
    // order.
    for (const TokenLabel *label : m_changes->findChildren<TokenLabel *>())
        lines.append(label->text());
    return lines;
}

QWidget *SubscriptionNoticeBanner::changeList(const QString &title, const QStringList &names, DS::ColorToken tone,
                                              QWidget *parent)
{
    auto *list = new QWidget(parent);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The title and the count are translated as one string, so the translation table sees the
    // number in place.
    column->addWidget(new TokenLabel(Localization::translate(title + u' ' + QString::number(names.size())),
                                     DS::FontToken::caption, tone, list));
    // At most shownNames names get their own label; a longer list ends with one summary line.
    for (const QString &name : names.mid(0, shownNames))
        column->addWidget(new TokenLabel(name, DS::FontToken::small, DS::ColorToken::ink, list));
    if (names.size() > shownNames)
        column->addWidget(new TokenLabel(Localization::translate(T::morePrefix + QString::number(names.size()) + T::moreSuffix),
                                         DS::FontToken::small, DS::ColorToken::ink3, list));
    return list;
}

void SubscriptionNoticeBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The 0.25 px inset keeps the 0.5 px border stroke wholly inside the widget, so its edge is
    // not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
    p.fillPath(shape, DS::color(DS::ColorToken::accentWash, this));
    QColor border = DS::color(DS::ColorToken::accent, this);
    border.setAlphaF(0.25);
    p.setPen(QPen(border, 0.5));
    p.drawPath(shape);
}
