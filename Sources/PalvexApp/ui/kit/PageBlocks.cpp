/*
 * Builds the page-level pieces: a pane header that picks a one-row or two-row layout from measured
 * widths, a search field, a segmented control with a spring-driven thumb and press look, an
 * animated large number, a column that pairs a header with a scroll area, and small title and card
 * wrappers. PageColumn and PaneHeader share state through setTrailingInset: whenever the scroll
 * viewport or the column resizes, the column pushes a fresh inset into its header, which re-runs
 * its wrap decision. GlassSegmented caches no geometry; painting, hit tests and the thumb's target
 * each recompute the segment rectangles from the current width and title context.
 */
#include "PageBlocks.h"

#include "Buttons.h"
#include "KitRules.h"
#include "KitTexts.h"
#include "Notices.h"
#include "Surfaces.h"
#include "FocusRing.h"
#include "SegmentedAccessible.h"
#include "SpringTransition.h"
#include "Symbols.h"
#include "TokenPalette.h"

#include "Platform/Localization.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShortcut>
#include <QVariantAnimation>
#include <QtMath>

#include <algorithm>

#include <algorithm>
#include <cmath>

namespace {
// Full-mode padding: 28 on each side, 18 above, 22 below. arrange sets these margins and wrapsAt
// counts the same 28 twice, so the wrap test measures exactly what the layout will use.
constexpr int kFullPadH = 28, kFullTop = 18, kFullBottom = 22;
// Compact-mode padding. It is set once in the constructor, because a compact header is never
// rearranged.
constexpr int kCompactPadH = 14, kCompactPadV = 10;
} // namespace

// Compact mode lays out one fixed row (title, optional subtitle, stretch, trailing) and returns
// early. Full mode stacks the title over the subtitle in m_heading and leaves placement to
// arrange. The trailing widget is reparented either way, so the header owns it.
PaneHeader::PaneHeader(const QString &title, std::optional<QString> subtitle, bool compact, QWidget *trailing,
                       QWidget *parent)
    : QWidget(parent), m_compact(compact), m_trailing(trailing)
{
    m_grid = new QGridLayout(this);
    if (m_trailing)
        m_trailing->setParent(this);
    if (compact) {
        m_grid->setContentsMargins(kCompactPadH, kCompactPadV, kCompactPadH, kCompactPadV);
        m_grid->setHorizontalSpacing(12);
        auto *t = new TokenLabel(Localization::translate(title), DS::FontToken::labelStrong, DS::ColorToken::ink, this);
        m_grid->addWidget(t, 0, 0);
        int column = 1;
        if (subtitle) {
            // In compact mode an empty subtitle still gets a label, because only the optional's
            // presence is tested here.
            m_subtitle = new TokenLabel(Localization::translate(*subtitle), DS::FontToken::small, DS::ColorToken::ink2, this);
            m_grid->addWidget(m_subtitle, 0, column++);
        }
        // The stretch column after the labels pushes the trailing widget to the right edge. With a
        // subtitle, column is 2: stretch goes in column 2 and the trailing widget in column 3.
        m_grid->setColumnStretch(column, 1);
        m_grid->setColumnMinimumWidth(column, 8);
        if (m_trailing)
            m_grid->addWidget(m_trailing, 0, column + 1);
        // Returning here skips arrange. resizeEvent and setTrailingInset also bail out for compact
        // headers, so this row never changes.
        return;
    }
    m_heading = new QWidget(this);
    auto *block = new QVBoxLayout(m_heading);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(2);
    auto *t = new TokenLabel(Localization::translate(title), DS::FontToken::title, DS::ColorToken::ink, m_heading);
    QFont tf = DS::font(DS::FontToken::title);
    tf.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    t->setFont(tf);
    // The font is also set on the TokenLabel's inner QLabel, so the tightened letter spacing
    // reaches the widget that shows the text.
    t->findChild<QLabel *>()->setFont(tf);
    block->addWidget(t);
    // In full mode an empty subtitle creates no line, so hasSubtitleLine is false and a later
    // setSubtitle does nothing.
    if (subtitle && !subtitle->isEmpty()) {
        m_subtitle = new TokenLabel(Localization::translate(*subtitle), DS::FontToken::small, DS::ColorToken::ink2, m_heading);
        m_subtitle->setWordWrap(true);
        block->addWidget(m_subtitle);
    }
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(12);
    // The header starts unwrapped; the first resizeEvent switches it if the real width is too
    // small.
    arrange(false);
}

bool PaneHeader::hasSubtitleLine() const
{
    return m_subtitle != nullptr;
}

// Only updates a line that already exists. The translated text is compared first, so an unchanged
// subtitle triggers no relayout. A changed one can alter the needed width, so the wrap decision is
// tested again.
void PaneHeader::setSubtitle(const QString &subtitle)
{
    if (!m_subtitle)
        return;
    const QString shown = Localization::translate(subtitle);
    if (shown == m_subtitle->text())
        return;
    m_subtitle->setText(shown);
    // Since the new decision differs from m_wrapped, arrange(!m_wrapped) applies it.
    if (!m_compact && wrapsAt(width()) != m_wrapped)
        arrange(!m_wrapped);
}

QString PaneHeader::subtitle() const
{
    return m_subtitle ? m_subtitle->text() : QString();
}

// True when the heading and the trailing widget cannot share one row. It is always false in
// compact mode and without a trailing widget, so a header with nothing on the right never wraps.
bool PaneHeader::wrapsAt(int width) const
{
    if (m_compact || !m_trailing)
        return false;
    // Ideal widths only: the arrangement never feeds back into the decision. A wrapping label's
    // size hint is no measure of its one line: the subtitle's width comes from its font.
    int heading = m_heading->sizeHint().width();
    if (m_subtitle)
        heading = std::max(heading, qCeil(QFontMetricsF(DS::font(DS::FontToken::small)).horizontalAdvance(m_subtitle->text())));
    // Padding on both sides, the inset, the heading, then 16 + 12 + 16 for the two grid gaps
    // around column 1's 12-pixel minimum, then the trailing hint. Example: heading 300, trailing
    // 120, inset 0 gives 56 + 300 + 44 + 120 = 520, so a 500-wide header wraps.
    const int needed = kFullPadH * 2 + m_inset + heading + 16 + 12 + 16 + m_trailing->sizeHint().width();
    return needed > width;
}

// The inset widens the right margin. arrange runs even when the wrap decision stays the same,
// because only arrange applies the margins.
void PaneHeader::setTrailingInset(int inset)
{
    if (m_compact || inset == m_inset)
        return;
    m_inset = inset;
    arrange(wrapsAt(width()));
}

void PaneHeader::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The header rearranges only when the decision flips, so ordinary resizes leave the grid
    // alone.
    if (!m_compact && wrapsAt(width()) != m_wrapped)
        arrange(!m_wrapped);
}

// Clears the grid and rebuilds it for the given state. Both widgets are removed before being added
// again, so neither is left in its old cell. All three column stretches are reset because the two
// arrangements stretch different columns.
void PaneHeader::arrange(bool wrapped)
{
    m_wrapped = wrapped;
    m_grid->setContentsMargins(kFullPadH, kFullTop, kFullPadH + m_inset, kFullBottom);
    m_grid->removeWidget(m_heading);
    if (m_trailing)
        m_grid->removeWidget(m_trailing);
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, 0);
    if (!wrapped) {
        m_grid->addWidget(m_heading, 0, 0, Qt::AlignVCenter);
        // The heading takes the free width, so its subtitle wraps only when it must.
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnMinimumWidth(1, 12);
        if (m_trailing)
            m_grid->addWidget(m_trailing, 0, 2, Qt::AlignVCenter);
    } else {
        m_grid->setColumnMinimumWidth(1, 0);
        // The whole width, not the heading's hint: a wrapping subtitle's hint is a narrow guess,
        // and a line beyond it would be cut off.
        m_grid->addWidget(m_heading, 0, 0, 1, 3);
        // Wrapped: the trailing widget moves to a second row, left-aligned under the heading.
        m_grid->addWidget(m_trailing, 1, 0, 1, 3, Qt::AlignLeft);
        m_grid->setColumnStretch(2, 1);
    }
}

// With no width the field expands horizontally; the height is always fieldHeight.
SearchField::SearchField(const QString &prompt, std::optional<int> width, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("searchField"));
    setFixedHeight(fieldHeight);
    if (!width)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    auto *glass = new SymbolView(QStringLiteral("magnifyingglass"), this);
    glass->setGlyphSize(16);
    row->addWidget(glass);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setFont(DS::font(DS::FontToken::label));
    m_edit->setPlaceholderText(Localization::translate(prompt));
    m_edit->setAccessibleName(Localization::translate(prompt));
    QPalette p = m_edit->palette();
    p.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(p);
    // The placeholder colour is bound to the ink3 token, while the base is made transparent so the
    // painted rounded shape shows through.
    TokenPalette::bind(m_edit, QPalette::PlaceholderText, DS::ColorToken::ink3);
    // The filter handles Esc and repaints the border on focus changes.
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    m_clear = new RoundIconButton(QStringLiteral("xmark.circle.fill"), false, this);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setFixedSize(20, 20);
    m_clear->setFocusPolicy(Qt::NoFocus); // clearing keeps the focus where it is
    m_clear->setAccessibleName(Localization::translateKey(KitTexts::clearSearch));
    // The clear button starts hidden and is shown by the textChanged handler whenever the text is
    // non-empty.
    m_clear->setVisible(false);
    row->addWidget(m_clear);
    connect(m_clear, &QAbstractButton::clicked, m_edit, &QLineEdit::clear);
    // A given width grows where the prompt would not fit in it in this face: the line edit keeps
    // 2 pixels beside its text and one for the caret.
    if (width)
        setFixedWidth(std::max(*width, promptWidth()));
    // The border alpha depends on whether there is text, so the field repaints on every edit
    // before re-emitting the signal.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        update();
        Q_EMIT textChanged(text);
    });
}

// Example: margins 12 and 12, spacing 6, a 100-pixel prompt: 12 + 16 (glass) + 6 + 100 + 5 + 12 =
// 151. The 5 is the edit's 2 pixels on each side plus 1 for the caret.
int SearchField::promptWidth() const
{
    const auto *row = static_cast<QHBoxLayout *>(layout());
    const QMargins margins = row->contentsMargins();
    const int prompt = int(std::ceil(QFontMetricsF(m_edit->font()).horizontalAdvance(m_edit->placeholderText())));
    return margins.left() + 16 + row->spacing() + prompt + 5 + margins.right();
}

QString SearchField::text() const
{
    return m_edit->text();
}

void SearchField::setText(const QString &text)
{
    // Same text leaves the edit untouched.
    if (text != m_edit->text())
        m_edit->setText(text);
}

bool SearchField::isClearButtonVisible() const
{
    // isHidden reports the button's own flag, so the answer holds even while the field itself is
    // not on screen.
    return !m_clear->isHidden();
}

bool SearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        // Esc belongs to the field: a dialog around it must not close.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Only a bare Esc is taken; with any modifier the event passes on.
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                if (event->type() == QEvent::KeyPress) {
                    m_edit->clear();
                    m_edit->clearFocus();
                }
                event->accept();
                return true;
            }
        }
        // The border alpha depends on focus, so focus changes must repaint.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
    }
    return QWidget::eventFilter(watched, event);
}

void SearchField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by 0.75 so the 1.5-pixel pen stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    shape.addRoundedRect(r, 9, 9);
    p.fillPath(shape, DS::color(DS::ColorToken::surface, this));
    // Border: accent at 0.7 alpha with text, at 0.45 when focused and empty, otherwise the stroke
    // token at 1 pixel.
    double alpha = 0;
    if (!m_edit->text().isEmpty())
        alpha = 0.7;
    else if (m_edit->hasFocus())
        alpha = 0.45;
    QColor border = alpha > 0 ? DS::color(DS::ColorToken::accent, this) : DS::color(DS::ColorToken::stroke, this);
    if (alpha > 0)
        border.setAlphaF(float(alpha));
    p.setPen(QPen(border, alpha > 0 ? 1.5 : 1.0));
    p.drawPath(shape);
}

// Binds the platform Find key to the window. Activating it focuses the first visible SearchField
// that findChildren returns; hidden fields are skipped.
void SearchField::installFindShortcut(QWidget *window)
{
    auto *shortcut = new QShortcut(QKeySequence::Find, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] {
        for (SearchField *field : window->findChildren<SearchField *>()) {
            if (field->isVisible()) {
                field->edit()->setFocus(Qt::ShortcutFocusReason);
                return;
            }
        }
    });
}

// The glide spring starts settled at 1 and the press spring at rest at 0.
GlassSegmented::GlassSegmented(std::vector<Option> options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_glide(new SpringTransition(this, DS::spring, 1))
    , m_press(new SpringTransition(this, DS::spring, 0))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A 2-pixel track margin above and below the segments.
    setFixedHeight(segmentHeight + 4);
    setFocusPolicy(Qt::StrongFocus);
    SegmentedAccessible::install();
}

// Setting the current value returns early, with no signal. The old index and the on-screen thumb
// are captured before the value changes, so a glide can start from wherever the thumb is.
void GlassSegmented::setSelection(const QVariant &value)
{
    if (value == m_selection)
        return;
    const std::optional<int> before = selectedIndex();
    const QRectF shown = thumbRect();
    m_selection = value;
    // From where the thumb stands, also midway through an earlier glide; a thumb that was not
    // there appears in place.
    if (before && selectedIndex() && !shown.isEmpty()) {
        m_thumbFrom = shown;
        m_glide->run(0, 1);
    } else {
        m_glide->jump(1);
    }
    update();
    if (QAccessible::isActive()) {
        // Both the old and the new segment get a checked-state change, and a missing index on
        // either side is skipped.
        for (const std::optional<int> index : {before, selectedIndex()}) {
            if (!index)
                continue;
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            event.setChild(*index);
            QAccessible::updateAccessibility(&event);
        }
    }
    // Emitted for keyboard, mouse and programmatic changes alike.
    Q_EMIT selectionChanged(value);
}

// With nothing selected, current is -1: Left/Up give 0, and Right/Down give min(n - 1, 0), also 0.
// With no options, next can be -1 (arrows) or 0 (Home), and the range check below drops both.
void GlassSegmented::keyPressEvent(QKeyEvent *e)
{
    const int n = count();
    const int current = selectedIndex().value_or(-1);
    int next = current;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        next = current < 0 ? 0 : std::max(0, current - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        next = std::min(n - 1, current + 1);
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = n - 1;
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    // Right-to-left layouts mirror only Left and Right; Up and Down keep their order.
    if (layoutDirection() == Qt::RightToLeft && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right))
        next = e->key() == Qt::Key_Left ? std::min(n - 1, current + 1) : std::max(0, current - 1);
    if (next >= 0 && next < n)
        setSelection(m_options[next].value);
}

void GlassSegmented::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    update();
}

void GlassSegmented::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
}

std::optional<int> GlassSegmented::selectedIndex() const
{
    // An invalid selection matches no option. With duplicate values, the first match wins.
    for (int i = 0; i < int(m_options.size()); ++i)
        if (m_selection.isValid() && m_options[i].value == m_selection)
            return i;
    return std::nullopt;
}

namespace {

// The segments of a control `width` wide. Equal shares while every title fits its share whole in
// the regular face (a symbol short of room is dropped). Else each segment gets what its title and
// symbol need in the selected face and the rest is shared equally (a long translation among six
// tabs); only when even that does not fit is a title cut.
std::vector<QRect> segmentRects(const std::vector<GlassSegmented::Option> &options, const QString &context, int width)
{
    // n is at least 1, so an empty option list does not divide by zero. The inner width drops 2
    // pixels of padding on each side and a 2-pixel gap between neighbours. Example: width 304 with
    // 3 options gives inner 296 and shares of about 98.7.
    const int n = std::max<int>(1, int(options.size()));
    const double inner = width - 4 - 2 * (n - 1);
    const double w = inner / n;
    std::vector<double> needs;
    double needed = 0;
    bool cut = false;
    const QFontMetricsF regular(DS::font(DS::FontToken::small));
    const QFontMetricsF selected(DS::font(DS::FontToken::smallStrong));
    for (const GlassSegmented::Option &o : options) {
        const QString title = TextMeaning::translateIn(context, o.title);
        // cut becomes true if any translated title plus 12 pixels of padding exceeds the equal
        // share in the regular face.
        cut = cut || regular.horizontalAdvance(title) + 12 > w;
        // The need uses the bolder selected face, so a segment does not grow when it is selected.
        // A symbol adds 14 plus a 5-pixel gap.
        needs.push_back(std::ceil(selected.horizontalAdvance(title)) + 12 + (o.symbol.isEmpty() ? 0 : 14 + 5));
        needed += needs.back();
    }
    std::vector<QRect> rects;
    // Shares stay equal when nothing is cut, or when even the summed needs exceed the inner width;
    // painting then elides. Example: inner 296 with needs 60, 150 and 70 (280 in all) gives each
    // segment its need plus 16/3.
    const bool equal = !cut || needed > inner;
    const double spare = (inner - needed) / n;
    double left = 2;
    for (int i = 0; i < int(options.size()); ++i) {
        if (equal) {
            // Equal shares: segment i starts at 2 + i × (w + 2), rounded.
            rects.emplace_back(int(std::lround(2 + i * (w + 2))), 2, int(std::lround(w)), GlassSegmented::segmentHeight);
        } else {
            rects.emplace_back(int(std::lround(left)), 2, int(std::lround(needs.at(i) + spare)), GlassSegmented::segmentHeight);
            left += needs.at(i) + spare + 2;
        }
    }
    return rects;
}

} // namespace

// The context changes the translated titles, so the size hints change too.
void GlassSegmented::setTitleContext(const QString &context)
{
    m_titleContext = context;
    updateGeometry();
    update();
}

QRect GlassSegmented::segmentRect(int index) const
{
    const std::vector<QRect> rects = segmentRects(m_options, m_titleContext, width());
    // Out-of-range indices give an empty rect.
    return index >= 0 && index < int(rects.size()) ? rects.at(index) : QRect();
}

std::optional<int> GlassSegmented::segmentAt(const QPointF &pos) const
{
    const std::vector<QRect> rects = segmentRects(m_options, m_titleContext, width());
    for (int i = 0; i < int(rects.size()); ++i)
        if (QRectF(rects.at(i)).contains(pos))
            return i;
    return std::nullopt;
}

// Empty when nothing is selected. While the glide runs, each edge is interpolated from m_thumbFrom
// to the target with the spring's value, which can pass 1 before it settles.
QRectF GlassSegmented::thumbRect() const
{
    const auto selected = selectedIndex();
    if (!selected)
        return {};
    const QRectF to = segmentRect(*selected);
    if (!m_glide->running())
        return to;
    // An under-damped spring carries the thumb a little past the segment before it settles.
    const double t = m_glide->value();
    const auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return { lerp(m_thumbFrom.left(), to.left()), lerp(m_thumbFrom.top(), to.top()),
             lerp(m_thumbFrom.width(), to.width()), lerp(m_thumbFrom.height(), to.height()) };
}

QVariantAnimation *GlassSegmented::thumbAnimation() const
{
    return m_glide->animation();
}

double GlassSegmented::pressAmount() const
{
    return m_press->value();
}

QVariantAnimation *GlassSegmented::pressAnimation() const
{
    return m_press->animation();
}

// Does nothing at amount 0. Otherwise it shrinks the painter by up to 3% about the centre and
// lowers the opacity.
void GlassSegmented::applyPress(QPainter &p, const QPointF &centre) const
{
    const double amount = m_press->value();
    if (amount <= 0)
        return;
    const double scale = 1.0 - 0.03 * amount;
    p.translate(centre);
    p.scale(scale, scale);
    p.translate(-centre);
    p.setOpacity(p.opacity() * (1.0 - 0.15 * m_press->amount()));
}

// Every segment is sized for the widest title, plus 24 of padding and 19 for a symbol. Example:
// widest 80 with 3 options gives 4 + 240 + 4 = 248.
QSize GlassSegmented::sizeHint() const
{
    int widest = 0;
    for (const Option &o : m_options) {
        const QFontMetrics fm(DS::font(DS::FontToken::smallStrong));
        widest = std::max(widest, fm.horizontalAdvance(TextMeaning::translateIn(m_titleContext, o.title)) + (o.symbol.isEmpty() ? 0 : 19) + 24);
    }
    return {4 + int(m_options.size()) * widest + 2 * std::max(0, int(m_options.size()) - 1), segmentHeight + 4};
}

QSize GlassSegmented::minimumSizeHint() const
{
    // What segmentRects gives each segment when the shares are unequal, plus the gaps.
    const QFontMetricsF selected(DS::font(DS::FontToken::smallStrong));
    // The outer padding and the gaps between segments.
    double needed = 4 + 2 * std::max(0, int(m_options.size()) - 1);
    for (const Option &o : m_options)
        needed += std::ceil(selected.horizontalAdvance(TextMeaning::translateIn(m_titleContext, o.title))) + 12
            + (o.symbol.isEmpty() ? 0 : 14 + 5);
    return { int(std::ceil(needed)), segmentHeight + 4 };
}

// Draws in order: the track, the thumb's shadow and surface, each title with its symbol, then the
// focus ring on top.
void GlassSegmented::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 9, 9);
    p.fillPath(track, DS::color(DS::ColorToken::wellStrong, this));
    const auto selected = selectedIndex();
    const QRectF thumb = thumbRect();
    const std::vector<QRect> rects = segmentRects(m_options, m_titleContext, width());
    if (selected) {
        // The thumb is the selected segment's background: pressed with it while it rests there.
        p.save();
        // The thumb takes the press look only while it rests. During a glide it is drawn unscaled.
        if (m_pressLook == *selected && !m_glide->running())
            applyPress(p, thumb.center());
        QPainterPath shadow;
        shadow.addRoundedRect(thumb.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5), 7, 7);
        p.fillPath(shadow, QColor(0, 0, 0, 20));
        QPainterPath path;
        path.addRoundedRect(thumb, 7, 7);
        p.fillPath(path, DS::color(DS::ColorToken::surface, this));
        p.restore();
    }
    for (int i = 0; i < int(m_options.size()); ++i) {
        const bool on = selected == i;
        const QRect r = rects.at(i);
        p.save();
        // m_pressLook stays set after release, so the press spring can ease the segment back to
        // full size.
        if (i == m_pressLook)
            applyPress(p, QRectF(r).center());
        const QFont f = DS::font(on ? DS::FontToken::smallStrong : DS::FontToken::small);
        QString title = shownTitle(i);
        const QFontMetrics metrics(f);
        // A title too long for its segment drops its symbol first, then is elided.
        const int room = r.width() - 12;
        int symbolWidth = m_options[i].symbol.isEmpty() ? 0 : 14 + 5;
        // When the symbol and title together do not fit, the symbol goes first; the title is then
        // elided to the room left.
        if (symbolWidth + metrics.horizontalAdvance(title) > room)
            symbolWidth = 0;
        title = metrics.elidedText(title, Qt::ElideRight, room);
        const int total = symbolWidth + metrics.horizontalAdvance(title);
        // The symbol and title are centred as one block.
        int x = r.center().x() - total / 2;
        p.setPen(DS::color(on ? DS::ColorToken::accent : DS::ColorToken::ink, this));
        if (symbolWidth) {
            p.setFont(Symbols::font(14));
            p.drawText(QRect(x, r.top(), 14, r.height()), Qt::AlignCenter, Symbols::glyph(m_options[i].symbol));
            x += symbolWidth;
        }
        p.setFont(f);
        p.drawText(QRect(x, r.top(), total - symbolWidth + 2, r.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
        p.restore();
    }
    // The ring goes round the thumb (the whole control while none is selected).
    FocusRing::paint(p, this, selected ? thumb.adjusted(-1, -1, 1, 1) : QRectF(rect()), selected ? 8 : 9);
}

// Only left presses on a segment count. Pressing a segment other than the one last pressed snaps
// the spring to 0 first, so the press look starts from rest there.
void GlassSegmented::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    m_pressed = segmentAt(e->position());
    if (!m_pressed)
        return;
    if (m_pressLook != *m_pressed) {
        m_pressLook = *m_pressed;
        m_press->jump(0);
    }
    m_press->moveTo(1);
}

void GlassSegmented::mouseMoveEvent(QMouseEvent *e)
{
    // As a button: pressed while the pointer is over the held segment, released off it.
    if (m_pressed)
        m_press->moveTo(QRectF(segmentRect(*m_pressed)).contains(e->position()) ? 1 : 0);
}

void GlassSegmented::mouseReleaseEvent(QMouseEvent *e)
{
    // Clears the held segment and releases the press look before any selection is made.
    if (e->button() != Qt::LeftButton || !m_pressed)
        return;
    const int pressed = *m_pressed;
    m_pressed.reset();
    m_press->moveTo(0);
    // A release off the segment that was pressed selects nothing, also over another segment.
    if (QRectF(segmentRect(pressed)).contains(e->position()))
        setSelection(m_options[pressed].value);
}

// The group separator comes from the locale, falling back to a comma when the locale gives none.
// The first value appears at once, without animation.
BigNumber::BigNumber(const QString &value, const QString &unit, int width, double size, QWidget *parent)
    : QWidget(parent), m_unit(unit), m_size(size)
{
    setFixedWidth(width);
    setMinimumHeight(int(std::ceil(size * 1.4)));
    const auto v = KitRules::bigNumber(value, QLocale().groupSeparator().isEmpty() ? QChar(u',') : QLocale().groupSeparator().front());
    m_shown = v.number;
    m_decimals = v.decimals;
}

void BigNumber::setValue(const QString &value)
{
    const auto v = KitRules::bigNumber(value, QLocale().groupSeparator().isEmpty() ? QChar(u',') : QLocale().groupSeparator().front());
    // Decimals switch at once while the number animates toward the new value.
    m_decimals = v.decimals;
    if (DS::reduceMotion()) {
        m_shown = v.number;
        update();
        return;
    }
    // Created on first use and reused afterwards: 650 ms with an out-cubic ease.
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(650);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &x) {
            m_shown = x.toDouble();
            update();
        });
    }
    // Restarts from the value on screen, so a change during an animation continues from where the
    // number stands.
    m_animation->stop();
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(v.number);
    m_animation->start();
}

QString BigNumber::shownText() const
{
    // Formats the possibly intermediate value with the target's decimals.
    return Localization::translate(KitRules::metricText(m_shown, m_decimals));
}

void BigNumber::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont numberFont = DS::font(DS::FontToken::label);
    DS::setPixelSizeF(numberFont, m_size, this);
    numberFont.setWeight(QFont::Medium);
    const QString unit = Localization::translate(m_unit);
    const QFont unitFont = DS::font(DS::FontToken::labelStrong);
    const QFontMetricsF nm(numberFont);
    const QFontMetricsF um(unitFont);
    const double unitWidth = unit.isEmpty() ? 0 : um.horizontalAdvance(unit) + 4;
    const QString text = shownText();
    // Shrinks down to 0.65 when space is short.
    const double available = width() - unitWidth;
    // Example: width 200 and a unit 40 wide leave 160. A 200-wide number scales to 0.8; a 400-wide
    // number would need 0.4 but stays at 0.65 and can run past the space.
    const double scale = std::clamp(available / std::max(1.0, nm.horizontalAdvance(text)), 0.65, 1.0);
    if (scale < 1.0)
        DS::setPixelSizeF(numberFont, m_size * scale, this);
    const QFontMetricsF fm(numberFont);
    // Centres the scaled line vertically inside the widget's height.
    const double baseline = fm.ascent() + (height() - fm.height()) / 2;
    p.setFont(numberFont);
    p.setPen(DS::color(DS::ColorToken::ink, this));
    p.drawText(QPointF(0, baseline), text);
    if (!unit.isEmpty()) {
        p.setFont(unitFont);
        p.setPen(DS::color(DS::ColorToken::ink2, this));
        // The unit sits 4 pixels after the number, matching the 4 added into unitWidth.
        p.drawText(QPointF(fm.horizontalAdvance(text) + 4, baseline), unit);
    }
}

// The header sits above a resizable scroll area. The viewport is watched because it can change
// size without the column resizing.
PageColumn::PageColumn(PaneHeader *header, QWidget *content, QWidget *parent)
    : QWidget(parent), m_header(header), m_scroll(new QScrollArea(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header->setParent(this);
    column->addWidget(header);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    m_scroll->viewport()->installEventFilter(this);
    column->addWidget(m_scroll, 1);
}

int PageColumn::inset() const
{
    // Rounds KitRules::pageScrollInset, given the viewport's width and the column's width.
    return int(std::lround(KitRules::pageScrollInset({double(m_scroll->viewport()->width())}, double(width()))));
}

bool PageColumn::eventFilter(QObject *watched, QEvent *event)
{
    // Covers viewport size changes, such as a scroll bar showing or hiding, that do not resize the
    // column itself.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateInset();
    return QWidget::eventFilter(watched, event);
}

void PageColumn::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    updateInset();
}

void PageColumn::updateInset()
{
    // setTrailingInset ignores unchanged insets and compact headers.
    m_header->setTrailingInset(inset());
}

// A 13-pixel ink3 symbol before an ink2 heading. The trailing stretch keeps both at the left.
CardTitle::CardTitle(const QString &text, const QString &symbol, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    auto *icon = new SymbolView(symbol, this);
    icon->setGlyphSize(13);
    icon->setTone(DS::ColorToken::ink3);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(new TokenLabel(Localization::translate(text), DS::FontToken::heading, DS::ColorToken::ink2, this), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
}

SectionTitle::SectionTitle(const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(1, 8, 0, 2);
    row->addWidget(new TokenLabel(Localization::translate(text), DS::FontToken::heading, DS::ColorToken::ink2, this));
}

CardSurface *cardModifier(QWidget *content, QWidget *parent)
{
    // Radius 16 with the material look. The 20-pixel padding applies on every side.
    auto *card = new CardSurface(parent);
    card->setRadius(16);
    card->setMaterial(true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20); // inside the card's own shadow margin
    // Top-left alignment keeps the content at its size hint instead of filling the card. The
    // stretch below takes any extra height.
    layout->addWidget(content, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addStretch(1);
    return card;
}
