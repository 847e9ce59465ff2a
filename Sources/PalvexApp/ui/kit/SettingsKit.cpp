#include "SettingsKit.h"

#include "FocusRing.h"
#include "Notices.h"
#include "SpringTransition.h"
#include "StatusControls.h"
#include "Surfaces.h"

#include "Platform/Localization.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A row's text column: ideally as wide as its least width, so that the row's controls get their
// own widths first; the column takes whatever is left over, and its lines wrap in it.
class TextColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return { minimumWidth(), QWidget::sizeHint().height() }; }
};

} // namespace

Switch::Switch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void Switch::setShown(bool on)
{
    const QSignalBlocker blocker(this);
    setChecked(on);
    update();
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track lies 3 points inside, leaving room for the focus ring around it.
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    // Disabled, the track keeps a visible edge against its card: the off track is the
    // tertiary ink washed out rather than the well (nearly the card's own colour) faded further.
    QColor fill;
    if (isEnabled())
        fill = DS::color(isChecked() ? DS::ColorToken::accent : DS::ColorToken::wellStrong, this);
    else
        fill = Blend::faded(DS::color(isChecked() ? DS::ColorToken::accent : DS::ColorToken::ink3, this), 0.45);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : Blend::faded(Qt::white, 0.85));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    FocusRing::paint(p, this, QRectF(rect()), radius + 2);
}

void Switch::focusInEvent(QFocusEvent *e)
{
    QAbstractButton::focusInEvent(e);
    update();
}

void Switch::focusOutEvent(QFocusEvent *e)
{
    QAbstractButton::focusOutEvent(e);
    update();
}

SettingsRow::SettingsRow(const QString &icon, const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(minimumRowHeight);
    // The tile's widget has room for its hover growth (30 × 1.06): its bleed comes out of the
    // margin and of the spacing beside it, so the tile and the texts keep their places.
    constexpr int bleed = 1;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20 - bleed, 16, 20, 16);
    column->setSpacing(10);
    auto *line = new QHBoxLayout;
    line->setSpacing(14);
    column->addLayout(line);
    m_line = line;
    m_under = new QHBoxLayout;
    m_under->addStretch(1);
    column->addLayout(m_under);
    auto *lead = new QHBoxLayout;
    lead->setSpacing(14 - bleed);
    m_tile = new IconTile(icon, false, 30, DS::ColorToken::accentSolid, this);
    m_tile->setBleed(bleed);
    // The hover fill and the tile's growth follow the hover over 0.16 s, ease-out.
    m_fade = new SpringTransition(this, 160, QEasingCurve::OutCubic);
    connect(m_fade, &SpringTransition::moved, this, [this] { m_tile->setScale(1 + 0.06 * m_fade->value()); });
    lead->addWidget(m_tile, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(5);
    m_title = new TokenLabel(QString(), DS::FontToken::labelStrong, DS::ColorToken::ink, this);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_detail = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, this);
    m_detail->setWordWrap(true);
    texts->addWidget(m_detail);
    auto *textColumn = new TextColumn(this);
    textColumn->setLayout(texts);
    texts->setContentsMargins(0, 0, 0, 0);
    lead->addWidget(textColumn, 1, Qt::AlignVCenter);
    m_textColumn = textColumn;
    line->addLayout(lead, 1);
    m_lead = lead;
    m_controlBox = new QWidget(this);
    m_controls = new QHBoxLayout(m_controlBox);
    m_controls->setContentsMargins(0, 0, 0, 0);
    m_controls->setSpacing(12);
    line->addWidget(m_controlBox);
    setTitle(title);
    setDetail(detail);
}

void SettingsRow::placeControls()
{
    // Beside the texts while the texts keep their least width and the controls their own;
    // else on a line of their own under the texts, at the trailing edge.
    const QMargins margins = layout()->contentsMargins();
    const int needed = margins.left() + m_lead->minimumSize().width() + m_line->spacing()
        + m_controlBox->sizeHint().width() + margins.right();
    QBoxLayout *target = width() < needed ? m_under : m_line;
    if (target->indexOf(m_controlBox) >= 0)
        return;
    m_line->removeWidget(m_controlBox);
    m_under->removeWidget(m_controlBox);
    target->addWidget(m_controlBox);
}

void SettingsRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeControls();
}

void SettingsRow::setIcon(const QString &icon)
{
    m_tile->setSymbol(icon);
}

void SettingsRow::setTitle(const QString &title)
{
    const QString shown = Localization::translate(title);
    m_title->setText(shown);
    // The text column is at least as wide as a short title, so that the controls move under the
    // texts before the title breaks ("HTTP & SOCKS5 代" over "理"); a long title wraps.
    const int titleWidth = QFontMetrics(DS::font(DS::FontToken::labelStrong)).horizontalAdvance(shown) + 1;
    m_textColumn->setMinimumWidth(std::clamp(titleWidth, 130, 260));
    nameControls();
}

void SettingsRow::nameControls()
{
    if (!m_controls)
        return;
    for (QWidget *control : findChildren<QWidget *>()) {
        if (control->focusPolicy() == Qt::NoFocus || !control->isWidgetType())
            continue;
        if (control->accessibleName().isEmpty() || control->property("namedByRow").toBool()) {
            control->setAccessibleName(m_title->text());
            control->setProperty("namedByRow", true);
        }
    }
}

bool SettingsRow::event(QEvent *event)
{
    // Controls are added after the row is made; they are named as they are polished.
    if (event->type() == QEvent::ChildPolished)
        nameControls();
    // A control that changed its width (a new status) may no longer fit beside the texts.
    if (event->type() == QEvent::LayoutRequest)
        placeControls();
    return QWidget::event(event);
}

void SettingsRow::setDetail(const QString &detail)
{
    m_detail->setText(Localization::translate(detail));
    m_detail->setVisible(!detail.isEmpty());
}

void SettingsRow::setDetailVerbatim(const QString &detail)
{
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
}

QString SettingsRow::detailText() const
{
    return m_detail->text();
}

void SettingsRow::setHovering(bool on)
{
    if (m_hovering == on)
        return;
    m_hovering = on;
    m_fade->moveTo(on ? 1 : 0);
}

double SettingsRow::hoverLevel() const
{
    return m_fade->value();
}

QVariantAnimation *SettingsRow::hoverFade() const
{
    return m_fade->animation();
}

void SettingsRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void SettingsRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void SettingsRow::paintEvent(QPaintEvent *)
{
    const double level = m_fade->value();
    if (level <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor well = DS::color(DS::ColorToken::well, this);
    well.setAlphaF(float(well.alphaF() * level));
    p.setBrush(well);
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 12, 12);
}

InsetDivider::InsetDivider(int inset, double opacity, QWidget *parent)
    : QWidget(parent)
    , m_inset(inset)
    , m_opacity(opacity)
{
    setFixedHeight(1);
}

void InsetDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.fillRect(QRect(m_inset, 0, width() - m_inset, 1), DS::color(DS::ColorToken::hairline, this));
}

DividedRows::DividedRows(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void DividedRows::addRow(QWidget *row)
{
    row->setParent(this);
    row->installEventFilter(this);
    m_rows.append(row);
    relayout();
}

bool DividedRows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void DividedRows::relayout()
{
    // Hidden at once: a deferred delete may wait for the next turn of the event loop.
    for (QWidget *divider : std::as_const(m_dividers)) {
        divider->hide();
        divider->deleteLater();
    }
    m_dividers.clear();
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    QWidget *last = nullptr;
    for (QWidget *row : std::as_const(m_rows))
        if (!row->isHidden())
            last = row;
    for (QWidget *row : std::as_const(m_rows)) {
        m_layout->addWidget(row);
        if (row->isHidden() || row == last)
            continue;
        auto *divider = new InsetDivider(60, 0.6, this);
        m_layout->addWidget(divider);
        m_dividers.append(divider);
    }
}

int DividedRows::dividerCount() const
{
    return int(m_dividers.size());
}

SettingsGroup::SettingsGroup(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    // The card's widget keeps room for its shadow around the card drawn: the page sets the group
    // that far past its column's edges, and the heading and the gap below it make up for it.
    constexpr int m = Surfaces::shadowMargin;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8 - m);
    auto *heading = new TokenLabel(Localization::translate(title), DS::FontToken::heading, DS::ColorToken::ink2, this);
    heading->setObjectName(QStringLiteral("groupHeading"));
    heading->setContentsMargins(4 + m, 0, m, 0);
    column->addWidget(heading);
    auto *card = new CardSurface(this);
    card->setRadius(16);
    card->setMaterial(true);
    auto *inside = new QVBoxLayout(card);
    inside->setContentsMargins(0, 0, 0, 0);
    m_rows = new DividedRows(card);
    inside->addWidget(m_rows);
    column->addWidget(card);
}

FeatureCard::FeatureCard(const QString &icon, const QString &title, const QString &detail, bool withSwitch,
    QWidget *parent)
    : SettingsRow(icon, title, detail, parent)
{
    m_badge = new StatusBadge(QString(), std::nullopt, this);
    // At most 40 digits of its face: a status longer than that (a listener the core could not
    // parse, as written) is cut.
    m_badge->setMaximumWidth(
        std::max(60, QFontMetrics(DS::font(DS::FontToken::caption)).horizontalAdvance(QString(40, u'0'))));
    m_badge->setMinimumWidth(60);
    controls()->addWidget(m_badge, 0, Qt::AlignVCenter | Qt::AlignRight);
    if (withSwitch) {
        m_switch = new Switch(this);
        m_switch->setAccessibleName(Localization::translate(title));
        controls()->addWidget(m_switch, 0, Qt::AlignVCenter);
    }
}

void FeatureCard::setStatus(const QString &status, bool on, std::optional<DS::ColorToken> tone)
{
    m_badge->setText(status);
    m_badge->setToolTip(Localization::translate(status));
    m_badge->setTone(tone ? tone : (on ? std::optional(DS::ColorToken::ok) : std::nullopt));
}

void FeatureCard::setAccessory(QWidget *accessory)
{
    controls()->insertWidget(1, accessory, 0, Qt::AlignVCenter);
}
