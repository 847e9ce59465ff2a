/*
 * Builds the main window's sidebar: a scrolling list of pane rows under section headings, then the
 * dashboard button, the settings row and the status footer. Sidebar holds the selected pane, the
 * hovered pane with a fading level per row, and the highlight's glide. Rows draw no state of their
 * own; at each paint they ask it for the highlight in their own coordinates and for their hover
 * level. The highlight is one rectangle in sidebar coordinates, moved between the previous and the
 * new row. Each row paints the clipped part that crosses it, which lets the glide pass over row
 * boundaries. fitRows shrinks the rows toward a compact height when the list overflows. ScrollCue
 * shades the bottom of the list while more lies below.
 */
#include "Sidebar.h"

#include "StatusFooter.h"
#include "WindowRules.h"
#include "WindowPaint.h"
#include "WindowTexts.h"

#include "ui/kit/DesignSystem.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SpringTransition.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "Platform/LastAnswer.h"
#include "Platform/Localization.h"

#include <QEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// The square box that holds a row's glyph, centred in its height.
constexpr int iconFrame = 24;
constexpr int iconPixels = 17;
constexpr int spacing = 10;
constexpr int leadingPadding = 12;
constexpr int trailingPadding = 14;

// A section header: the title in smallStrong, ink3, padded 10 / 14 / 2.
QWidget *sectionHeader(const QString &title, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 14, 0, 2);
    layout->addWidget(new TokenLabel(Localization::translate(title), DS::FontToken::smallStrong, DS::ColorToken::ink3, box));
    return box;
}

// The highlight's shadow while it glides, as one picture per size: drawn at a fractional height
// each frame, the nine stretched pieces cost tens of instructions a pixel under the row's clip;
// the whole picture is copied at the nearest pixel. A glide between rows of different widths makes
// one each frame, which still costs less. At rest the shadow is drawn as before.
void paintGlidingShadow(QPainter &p, const QRectF &shape, qreal radius, const Surfaces::Shadow &shadow)
{
    // A blur of 3 makes 3 pixels of margin on each side of the picture.
    const int blur = int(std::ceil(shadow.blur));
    // Returns before any picture is made, so an empty or inverted shape never produces a
    // zero-sized image.
    if (shape.width() <= 0 || shape.height() <= 0)
        return;
    static LastAnswer<std::tuple<QSizeF, qreal, double>, QImage> kept;
    const QImage &picture = kept.get({ shape.size(), radius, shadow.blur }, [&] {
        // The picture has room for the blur on every side. For example, a 180x32 shape with blur 3
        // gives a 186x38 image.
        QImage made(int(std::ceil(shape.width())) + 2 * blur, int(std::ceil(shape.height())) + 2 * blur,
                    QImage::Format_ARGB32_Premultiplied);
        made.fill(Qt::transparent);
        {
            // Unclipped at a whole-pixel offset: the pieces' very pixels, at full strength.
            QPainter ip(&made);
            // Painted at full opacity; shadow.opacity is applied when the picture is drawn.
            Surfaces::paintShadow(ip, QRectF(QPointF(blur, blur - 1), shape.size()), radius, { 1.0, shadow.blur });
        }
        return made;
    });
    p.save();
    p.setOpacity(p.opacity() * shadow.opacity);
    // The offsets undo those used when painting the picture, so the shadow lands around the
    // shape's own position.
    p.drawImage(QPointF(shape.left() - blur, shape.top() - blur + 1), picture);
    p.restore();
}

// Room around a row: the list's insets (2 above and below, 4 at the sides) or the foot's (14, 8 below).
QWidget *padded(QWidget *content, QMargins margins, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(content);
    return box;
}

} // namespace

// Rows are parented to the list's content, but report to the sidebar passed in, which owns
// selection and hover.
SidebarRow::SidebarRow(Pane pane, Sidebar *sidebar, QWidget *parent)
    : QAbstractButton(parent)
    , m_pane(pane)
    , m_sidebar(sidebar)
{
    setObjectName(u"sidebarRow-"_s + Panes::toString(pane));
    setText(Localization::translate(Panes::title(pane)));
    setToolTip(Localization::translateKey(WindowRules::sidebarHelp(pane)));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A click only reports the pane; the checked state and highlight follow when setPane is
    // called. The sidebar is the connection's context, so the connection ends with the sidebar.
    connect(this, &QAbstractButton::clicked, sidebar, [this] { Q_EMIT m_sidebar->paneChosen(m_pane); });
}

QSize SidebarRow::sizeHint() const
{
    // Always measured in the selected font, so the size hint does not change when selection
    // changes.
    const QFontMetrics fm(DS::font(DS::FontToken::navigationSelected));
    return { leadingPadding + iconFrame + spacing + fm.horizontalAdvance(text()) + trailingPadding, rowHeight };
}

QSize SidebarRow::minimumSizeHint() const
{
    // Leaves no room for the title, which is elided to whatever width remains.
    return { leadingPadding + iconFrame + spacing + trailingPadding, rowHeight };
}

void SidebarRow::enterEvent(QEnterEvent *e)
{
    QAbstractButton::enterEvent(e);
    // Hover is kept by the sidebar so the fade can cross from one row to the next.
    m_sidebar->rowEntered(m_pane);
}

void SidebarRow::leaveEvent(QEvent *e)
{
    QAbstractButton::leaveEvent(e);
    m_sidebar->rowLeft(m_pane);
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Selection is read from the sidebar rather than from isChecked.
    const bool selected = m_sidebar->pane() == m_pane;
    const QRectF area = rect();

    // The glide's part that lies on this row, then the hover mark of a row not selected.
    if (const std::optional<QRectF> highlight = m_sidebar->highlightRectIn(this);
        highlight && highlight->intersects(area)) {
        p.save();
        p.setClipRect(area);
        const QPainterPath shape = WindowPaint::rounded(*highlight, radius);
        if (m_sidebar->gliding())
            paintGlidingShadow(p, highlight->translated(0, 1), radius, { 0.05, 3 });
        else
            Surfaces::paintShadow(p, highlight->translated(0, 1), radius, { 0.05, 3 });
        p.fillPath(shape, DS::color(DS::ColorToken::selection, this));
        p.setPen(QPen(DS::color(DS::ColorToken::rimTop, this), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(WindowPaint::rounded(highlight->adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25));
        p.restore();
    } else if (const double mark = m_sidebar->hoverLevel(m_pane); !selected && mark > 0) {
        p.fillPath(WindowPaint::rounded(area, radius), Blend::faded(DS::color(DS::ColorToken::well, this), mark));
    }
    // A pressed row dims its glyph and title, not the highlight drawn before.
    if (isDown())
        p.setOpacity(0.85);

    const QRectF icon(leadingPadding, (height() - iconFrame) / 2.0, iconFrame, iconFrame);
    p.setFont(Symbols::font(iconPixels));
    p.setPen(selected ? DS::color(DS::ColorToken::accent, this) : Blend::faded(DS::color(DS::ColorToken::ink, this), 0.78));
    p.drawText(icon, Qt::AlignCenter, Symbols::glyph(Panes::symbol(m_pane)));

    const QFont font = DS::font(selected ? DS::FontToken::navigationSelected : DS::FontToken::navigation);
    p.setFont(font);
    p.setPen(DS::color(DS::ColorToken::ink, this));
    // For example, a 200-wide row puts the title at x = 46 with width 200 - 36 - 10 - 14 = 140.
    const QRectF title(icon.right() + spacing, 0, width() - icon.right() - spacing - trailingPadding, height());
    // Every frame of a glide repaints the rows it passes: the title is shortened once per width.
    const int room = int(title.width());
    // The elided text is rebuilt only when the text, selection, width or font changed.
    if (m_elided.text != text() || m_elided.selected != selected || m_elided.width != room || m_elided.font != font)
        m_elided = { text(), selected, room, font, QFontMetrics(font).elidedText(text(), Qt::ElideRight, room) };
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, m_elided.shown);
    FocusRing::paint(p, this, area, radius);
}

namespace {

// Return and Enter choose the row or open the dashboard, as Space does.
bool activates(QKeyEvent *e)
{
    // Holding any modifier leaves the key to QAbstractButton's own handling.
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier;
}

} // namespace

void SidebarRow::keyPressEvent(QKeyEvent *e)
{
    if (activates(e)) {
        // animateClick shows the pressed state briefly and then emits clicked, as Space does.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void SidebarRow::focusInEvent(QFocusEvent *e)
{
    QAbstractButton::focusInEvent(e);
    // Repaints so FocusRing can show or hide the focus ring.
    update();
}

void SidebarRow::focusOutEvent(QFocusEvent *e)
{
    QAbstractButton::focusOutEvent(e);
    update();
}

void DashboardButton::keyPressEvent(QKeyEvent *e)
{
    if (activates(e)) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void DashboardButton::focusInEvent(QFocusEvent *e)
{
    QAbstractButton::focusInEvent(e);
    update();
}

void DashboardButton::focusOutEvent(QFocusEvent *e)
{
    QAbstractButton::focusOutEvent(e);
    update();
}

// Not checkable: the button only requests the dashboard. It starts at the full row height, and
// fitRows resizes it together with the rows.
DashboardButton::DashboardButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(u"dashboardButton"_s);
    setText(Localization::translate(WindowTexts::dashboard));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(SidebarRow::rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DashboardButton::sizeHint() const
{
    const QFontMetrics fm(DS::font(DS::FontToken::navigation));
    // Leading 12, the icon box, a gap, the title, a gap, 16 for the arrow, trailing 12. A 60-wide
    // title gives 12 + 24 + 10 + 60 + 10 + 16 + 12 = 144.
    return { 12 + iconFrame + spacing + fm.horizontalAdvance(text()) + spacing + 16 + 12, SidebarRow::rowHeight };
}

void DashboardButton::enterEvent(QEnterEvent *e)
{
    QAbstractButton::enterEvent(e);
    // Unlike the rows, hover here switches at once, with no fade.
    m_hovering = true;
    update();
}

void DashboardButton::leaveEvent(QEvent *e)
{
    QAbstractButton::leaveEvent(e);
    m_hovering = false;
    update();
}

void DashboardButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovering)
        p.fillPath(WindowPaint::rounded(rect(), SidebarRow::radius), Blend::faded(DS::color(DS::ColorToken::well, this), 0.6));
    if (isDown())
        p.setOpacity(0.85);
    const QColor ink = DS::color(DS::ColorToken::ink2, this);
    p.setPen(ink);
    const QRectF icon(12, (height() - iconFrame) / 2.0, iconFrame, iconFrame);
    p.setFont(Symbols::font(iconPixels));
    p.drawText(icon, Qt::AlignCenter, Symbols::glyph(u"rectangle.split.3x1"_s));
    const QFont small = DS::font(DS::FontToken::small);
    // The arrow's square follows the small font. For example, pixel size 11 gives a 13-wide box
    // whose left edge is 12 + 13 from the right.
    const int trailing = small.pixelSize() + 2;
    const QRectF open(width() - 12 - trailing, 0, trailing, height());
    p.setFont(Symbols::font(small.pixelSize() + 1));
    p.drawText(open, Qt::AlignCenter, Symbols::glyph(u"arrow.up.right.square"_s));
    p.setFont(DS::font(DS::FontToken::navigation));
    // The title fills the space between the icon and the arrow, with a gap on each side.
    const QRectF title(icon.right() + spacing, 0, open.left() - icon.right() - 2 * spacing, height());
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text());
    // Restored so the focus ring draws at full strength even while the button is pressed.
    p.setOpacity(1);
    FocusRing::paint(p, this, QRectF(rect()), SidebarRow::radius);
}

// A child of the scroll area, not its viewport, so it stays fixed over the visible bottom. It lets
// mouse events through to the rows under it.
ScrollCue::ScrollCue(QScrollArea *area) : QWidget(area), m_area(area)
{
    setObjectName(u"sidebarScrollCue"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    area->installEventFilter(this);
    QScrollBar *bar = area->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollCue::follow);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollCue::follow);
    follow();
}

bool ScrollCue::moreBelow() const
{
    const QScrollBar *bar = m_area->verticalScrollBar();
    // False when the content fits, because the maximum is then 0.
    return bar->value() < bar->maximum();
}

bool ScrollCue::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        follow();
    return QWidget::eventFilter(watched, event);
}

void ScrollCue::follow()
{
    // Pinned to the bottom shadeHeight pixels of the area and raised above the viewport every time
    // it moves.
    setGeometry(0, m_area->height() - shadeHeight, m_area->width(), shadeHeight);
    setVisible(moreBelow());
    raise();
}

void ScrollCue::paintEvent(QPaintEvent *)
{
    // A shade, not the background's colour: it darkens whatever lies behind the list.
    QPainter p(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    // The end alpha is 110 in the dark scheme and 20 in the light one.
    shade.setColorAt(1, QColor(0, 0, 0, DS::scheme(this) == DS::Scheme::dark ? 110 : 20));
    p.fillRect(rect(), shade);
    p.fillRect(QRectF(0, height() - 1, width(), 1), DS::color(DS::ColorToken::hairline, this));
}

// The column holds the list, with stretch 1 so it takes the spare height, then the dashboard
// button, the settings row and the footer.
Sidebar::Sidebar(Core &core, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"sidebar"_s);
    setMinimumWidth(minWidth);
    setMaximumWidth(maxWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);

    // The pane list scrolls when the window is short, without scroll bars.
    auto *list = new QScrollArea(this);
    list->setObjectName(u"sidebarList"_s);
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(list);
    content->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const Panes::Section &section : Panes::sections()) {
        if (section.title)
            rows->addWidget(sectionHeader(*section.title, content));
        for (Pane pane : section.panes) {
            auto *row = new SidebarRow(pane, this, content);
            // The settings row is added to m_rows further down, so selection, hover and the glide
            // cover it even though it sits outside the list.
            m_rows[pane] = row;
            rows->addWidget(padded(row, QMargins(4, 2, 4, 2), content));
        }
    }
    rows->addStretch(1);
    list->setWidget(content);
    m_list = list;
    // The list's room is known once the column is laid out: the rows fit to it then.
    list->installEventFilter(this);
    column->addWidget(list, 1);
    // Scrolling moves the rows under the highlight's row: repaint them.
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { repaintRows(); });
    m_cue = new ScrollCue(list);

    m_dashboard = new DashboardButton(this);
    connect(m_dashboard, &QAbstractButton::clicked, this, &Sidebar::dashboardRequested);
    column->addWidget(padded(m_dashboard, QMargins(14, 0, 14, 8), this));

    auto *settings = new SidebarRow(Pane::overview, this, this);
    m_rows[Pane::overview] = settings;
    column->addWidget(padded(settings, QMargins(14, 0, 14, 8), this));

    m_footer = new StatusFooter(core, this);
    column->addWidget(padded(m_footer, QMargins(14, 0, 14, 14), this));

    // t runs from 0 to 1 and highlightRect mixes the two rows' rectangles by it.
    m_glide = new QVariantAnimation(this);
    m_glide->setStartValue(0.0);
    m_glide->setEndValue(1.0);
    m_glide->setDuration(DS::springDurationMs(DS::spring));
    m_glide->setEasingCurve(DS::springCurve(DS::spring));
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this] { repaintGlide(); });
    connect(m_glide, &QVariantAnimation::finished, this, [this] {
        // With m_from cleared, highlightRect returns the target row's rectangle, and the last
        // repaint clears what remains of the glide.
        m_from = std::nullopt;
        repaintGlide();
    });

    m_hoverFade = new QVariantAnimation(this);
    m_hoverFade->setStartValue(0.0);
    m_hoverFade->setEndValue(1.0);
    m_hoverFade->setDuration(150);
    m_hoverFade->setEasingCurve(QEasingCurve::OutCubic);
    // Each mark moves from its level at the start of the fade toward 1 for the hovered row, or 0
    // otherwise. Only rows whose level changed repaint.
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double t = v.toDouble();
        for (auto &[pane, mark] : m_marks) {
            const double target = pane == m_hovered ? 1.0 : 0.0;
            const double now = mark.from + (target - mark.from) * t;
            if (now != mark.now) {
                mark.now = now;
                m_rows.at(pane)->update();
            }
        }
    });
    connect(m_hoverFade, &QVariantAnimation::finished, this, [this] {
        // Marks that faded out are forgotten.
        std::erase_if(m_marks, [this](const auto &entry) { return entry.first != m_hovered; });
    });
}

void Sidebar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    fitRows();
}

bool Sidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::Resize)
        fitRows();
    return QWidget::eventFilter(watched, event);
}

void Sidebar::fitRows()
{
    // m_list and m_dashboard are null until the constructor sets them, and resize events can come
    // before that.
    if (!m_list || !m_dashboard)
        return;
    // Each point a row gives up (or takes back) moves the list's content and its room toward
    // each other by one point per row: the list's rows, the settings row and the dashboard
    // button under it.
    const int rows = int(m_rows.size()) + 1;
    const int over = m_list->widget()->sizeHint().height() - m_list->viewport()->height();
    // Overflow is divided rounding up, so one pass removes it. Spare room is divided rounding
    // down, so growing does not overshoot. For example, 11 rows with 25 over gives a step of -3;
    // with 30 to spare it gives +2.
    const int step = over > 0 ? -((over + rows - 1) / rows) : -over / rows;
    const int wanted = std::clamp(m_rowHeight + step, SidebarRow::compactRowHeight, SidebarRow::rowHeight);
    // The new heights change the content's size hint and can cause another resize. An unchanged
    // result stops that loop.
    if (wanted == m_rowHeight)
        return;
    m_rowHeight = wanted;
    for (auto &[pane, row] : m_rows)
        row->setFixedHeight(wanted);
    m_dashboard->setFixedHeight(wanted);
}

SidebarRow *Sidebar::row(Pane pane) const
{
    const auto found = m_rows.find(pane);
    // nullptr for a pane that has no row.
    return found == m_rows.end() ? nullptr : found->second;
}

void Sidebar::setPane(std::optional<Pane> pane)
{
    // The same pane returns early, so a running glide is not restarted.
    if (pane == m_pane)
        return;
    const std::optional<Pane> previous = m_pane;
    m_pane = pane;
    for (const auto &[rowPane, row] : m_rows)
        row->setChecked(rowPane == pane);
    m_glide->stop();
    // A new selection during a glide starts from the previous row's rectangle, not from the midway
    // position.
    m_from = std::nullopt;
    // From no selection the highlight appears in place; with reduce motion it jumps.
    if (previous && pane && !DS::reduceMotion()) {
        m_from = previous;
        m_glide->start();
    }
    // Every row repaints, because selection also changes fonts and colours, not only the
    // highlight.
    repaintRows();
}

bool Sidebar::gliding() const
{
    return m_glide->state() == QAbstractAnimation::Running;
}

void Sidebar::rowEntered(Pane pane)
{
    // A repeated enter on the same row does not restart the fade.
    if (m_hovered == pane)
        return;
    m_hovered = pane;
    fadeHover();
}

void Sidebar::rowLeft(Pane pane)
{
    // A late leave from a row that is no longer hovered is ignored.
    if (m_hovered != pane)
        return;
    m_hovered = std::nullopt;
    fadeHover();
}

double Sidebar::hoverLevel(Pane pane) const
{
    const auto found = m_marks.find(pane);
    return found == m_marks.end() ? 0 : found->second.now;
}

void Sidebar::fadeHover()
{
    // Every mark fades from where it stands toward its new level: the hovered row's to 1, the rest to 0.
    if (m_hovered)
        m_marks.try_emplace(*m_hovered);
    m_hoverFade->stop();
    // Without motion, every mark is dropped and the hovered row goes straight to full.
    if (!Motion::animates(this)) {
        m_marks.clear();
        if (m_hovered)
            m_marks[*m_hovered].now = 1;
        repaintRows();
        return;
    }
    for (auto &[pane, mark] : m_marks)
        mark.from = mark.now;
    m_hoverFade->start();
}

std::optional<QRectF> Sidebar::rowRect(std::optional<Pane> pane) const
{
    if (!pane)
        return std::nullopt;
    const SidebarRow *target = row(*pane);
    if (!target)
        return std::nullopt;
    // In sidebar coordinates, so a scrolled row's rectangle moves with the scroll.
    return QRectF(QRect(target->mapTo(this, QPoint(0, 0)), target->size()));
}

std::optional<QRectF> Sidebar::highlightRect() const
{
    const std::optional<QRectF> to = rowRect(m_pane);
    if (!to)
        return std::nullopt;
    const std::optional<QRectF> from = rowRect(m_from);
    if (!from || !gliding())
        return to;
    const double t = m_glide->currentValue().toDouble();
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    // For example, going from top 100 to top 180 at t = 0.25 gives top 120.
    return QRectF(QPointF(mix(from->left(), to->left()), mix(from->top(), to->top())),
        QPointF(mix(from->right(), to->right()), mix(from->bottom(), to->bottom())));
}

std::optional<QRectF> Sidebar::highlightRectIn(const QWidget *widget) const
{
    std::optional<QRectF> here = highlightRect();
    if (!here)
        return std::nullopt;
    // Shifts the sidebar rectangle by the widget's offset inside the sidebar.
    return here->translated(-QPointF(widget->mapTo(this, QPoint(0, 0))));
}

void Sidebar::repaintRows()
{
    // Records the drawn highlight, which repaintGlide's next step clears.
    m_painted = highlightRect();
    for (const auto &[pane, row] : m_rows)
        row->update();
}

void Sidebar::repaintGlide()
{
    // A step of the glide changes only where the highlight was and where it is now: the rows
    // there repaint, in the parts the two cover; the rest keep their pixels.
    const std::optional<QRectF> now = highlightRect();
    QRectF changed;
    for (const std::optional<QRectF> &r : { m_painted, now })
        if (r)
            changed |= r->adjusted(-highlightMargin, -highlightMargin, highlightMargin, highlightMargin);
    m_painted = now;
    for (const auto &[pane, row] : m_rows) {
        const QRectF here = changed.translated(-QPointF(row->mapTo(this, QPoint(0, 0))));
        // toAlignedRect rounds outward, so fractional edges are repainted too.
        const QRect part = here.toAlignedRect() & row->rect();
        if (!part.isEmpty())
            row->update(part);
    }
}
