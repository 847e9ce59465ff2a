/*
 * Shows read-only text that wraps to its width, can be capped at a number of lines, and can be
 * selected with the mouse and copied. Both layout and painting use a bounded copy of the text in
 * which line breaks become Unicode line separators, so the whole text is one paragraph. Two caches
 * sit on top of layOut: m_layout at m_layoutWidth, used for painting and hit tests, and
 * m_measuredHeight at m_measuredWidth, used for height-for-width; setting either width to -1
 * forces the next use to lay out again. m_anchor and m_cursor are positions in the shown text, and
 * the selection lies between them.
 */
#include "DetailText.h"

#include "ListTexts.h"

#include "ui/kit/BoundedElide.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype accessibleLimit = 1024;
const QChar ellipsis(0x2026);

} // namespace

DetailText::DetailText(const QString &text, DS::FontToken font, DS::ColorToken tone, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_tone(tone)
{
    m_shown = BoundedElide::clip(text, Qt::ElideMiddle, shownLimit);
    // CRLF is replaced first so it becomes one separator; doing the lone-LF pass first would leave
    // a stray CR.
    m_shown.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    m_shown.replace(u'\n', QChar::LineSeparator);
    setFont(DS::font(font));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // Clipped separately, to 1024 characters, for accessibility tools.
    setAccessibleName(BoundedElide::clip(text, Qt::ElideMiddle, accessibleLimit));
}

void DetailText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    // Alignment cannot change height, so only the paint layout is reset and the geometry is left
    // alone.
    m_layoutWidth = -1;
    update();
}

void DetailText::setMaximumLines(int lines)
{
    // Negative values are clamped to 0, which layOut treats as no cap.
    m_maximumLines = std::max(0, lines);
    m_layoutWidth = -1;
    m_measuredWidth = -1;
    updateGeometry();
    update();
}

int DetailText::layOut(QTextLayout &layout, int width, int limit) const
{
    layout.setText(m_shown);
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(m_alignment & Qt::AlignHorizontal_Mask);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    // Lines at whole pixels, each as tall as a label's line.
    const int least = fontMetrics().height();
    int y = 0;
    int lines = 0;
    for (;;) {
        if (limit > 0 && lines == limit)
            break;
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A width of zero or less is laid out at 1 pixel.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += std::max(least, int(std::ceil(line.height())));
        ++lines;
    }
    layout.endLayout();
    // Even empty text reports one line's height.
    return std::max(y, least);
}

int DetailText::lineCountFor(int width) const
{
    QTextLayout layout;
    // The cap is ignored, so this counts every line the text would need.
    layOut(layout, width, 0);
    return layout.lineCount();
}

int DetailText::heightForWidth(int width) const
{
    // Layouts are only redone for a new width; the cached members are changed from a const method.
    if (width != m_measuredWidth) {
        QTextLayout layout;
        m_measuredHeight = layOut(layout, width, m_maximumLines);
        m_measuredWidth = width;
    }
    return m_measuredHeight;
}

QSize DetailText::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // One line when it fits in some 80 characters; wrapped at that width otherwise.
    const int natural = metrics.horizontalAdvance(BoundedElide::clip(m_shown, Qt::ElideRight, 256));
    const int width = std::max(1, std::min(natural, 80 * metrics.averageCharWidth()));
    return { width, heightForWidth(width) };
}

QSize DetailText::minimumSizeHint() const
{
    // At least one "M" wide and one line tall.
    return { fontMetrics().horizontalAdvance(u'M'), fontMetrics().height() };
}

void DetailText::ensureLayout()
{
    if (m_layoutWidth == width())
        return;
    layOut(m_layout, width(), m_maximumLines);
    m_layoutWidth = width();
}

void DetailText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The next paint lays out again at the new size.
    m_layoutWidth = -1;
}

void DetailText::changeEvent(QEvent *event)
{
    // A font change alters both the line heights and the hint, so both caches are reset.
    if (event->type() == QEvent::FontChange) {
        m_layoutWidth = -1;
        m_measuredWidth = -1;
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void DetailText::paintEvent(QPaintEvent *)
{
    ensureLayout();
    QPainter painter(this);
    painter.setPen(DS::color(m_tone, this));
    QList<QTextLayout::FormatRange> selections;
    if (m_anchor != m_cursor) {
        QTextLayout::FormatRange range;
        range.start = std::min(m_anchor, m_cursor);
        range.length = std::abs(m_anchor - m_cursor);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections << range;
    }
    const int count = m_layout.lineCount();
    const QTextLine last = count > 0 ? m_layout.lineAt(count - 1) : QTextLine();
    // The text is cut only when a line cap stopped layout before the end of the shown text.
    const bool cut = last.isValid() && last.textStart() + last.textLength() < m_shown.size();
    if (!cut) {
        m_layout.draw(&painter, QPointF(0, 0), selections);
        return;
    }
    // The last line shown stops where "…" still fits after it.
    const QFontMetricsF metrics(font());
    const qreal room = std::max(0.0, last.width() - metrics.horizontalAdvance(ellipsis));
    int end = last.xToCursor(room, QTextLine::CursorBetweenCharacters);
    while (end > last.textStart() && last.cursorToX(end) > room)
        --end;
    const qreal x = last.cursorToX(end);
    QPainterPath kept;
    kept.addRect(QRectF(rect()));
    QPainterPath dropped;
    // Everything on the last line right of the cut is clipped away; the extra pixel of height
    // covers rounding.
    dropped.addRect(QRectF(x, last.y(), width() - x, last.height() + 1));
    painter.setClipPath(kept.subtracted(dropped));
    m_layout.draw(&painter, QPointF(0, 0), selections);
    painter.setClipping(false);
    painter.setFont(font());
    // The ellipsis sits on the last line's baseline, right where its text stops.
    painter.drawText(QPointF(x, last.y() + last.ascent()), QString(ellipsis));
}

int DetailText::positionAt(const QPoint &point)
{
    ensureLayout();
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine line = m_layout.lineAt(i);
        // A point below every line maps to the last line, so dragging past the text still selects.
        if (point.y() < line.y() + line.height() || i + 1 == m_layout.lineCount())
            return line.xToCursor(point.x());
    }
    return 0;
}

QString DetailText::selectedText() const
{
    const int from = std::min(m_anchor, m_cursor);
    // Copies from the shown text, not m_text, turning line separators back into "\n"; a CRLF
    // therefore copies as a single "\n".
    QString selected = m_shown.mid(from, std::abs(m_anchor - m_cursor));
    return selected.replace(QChar::LineSeparator, u'\n');
}

void DetailText::selectAll()
{
    m_anchor = 0;
    m_cursor = int(m_shown.size());
    update();
}

void DetailText::copySelection(bool toPrimary)
{
    const QString selected = selectedText();
    if (selected.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Copies to the primary selection only where the platform supports one.
    if (!toPrimary)
        clipboard->setText(selected);
    else if (clipboard->supportsSelection())
        clipboard->setText(selected, QClipboard::Selection);
}

void DetailText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_cursor = positionAt(event->position().toPoint());
    // Shift keeps the anchor and extends the existing selection.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_cursor;
    m_selecting = true;
    update();
}

void DetailText::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QWidget::mouseMoveEvent(event);
    m_cursor = positionAt(event->position().toPoint());
    update();
}

void DetailText::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QWidget::mouseReleaseEvent(event);
    m_selecting = false;
    // Finishing a drag copies the selection to the primary selection.
    copySelection(true);
}

void DetailText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // The word under the pointer.
    const int at = positionAt(event->position().toPoint());
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, m_shown);
    words.setPosition(at);
    // When the pointer is already at a word's start, that position is kept; otherwise the word's
    // start is the previous boundary.
    const qsizetype start
        = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
        ? at
        : words.toPreviousBoundary();
    words.setPosition(at);
    const qsizetype end = words.toNextBoundary();
    // Boundary searches return -1 at either end of the text, so the selection is clamped to the
    // start and end.
    m_anchor = int(std::max<qsizetype>(0, start));
    m_cursor = int(end < 0 ? m_shown.size() : end);
    update();
    copySelection(true);
}

void DetailText::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection(false);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DetailText::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    // The menu deletes itself once closed; Copy is greyed out without a selection.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(Localization::translate(ListTexts::copy));
    copy->setEnabled(m_anchor != m_cursor);
    connect(copy, &QAction::triggered, this, [this] { copySelection(false); });
    connect(menu->addAction(Localization::translate(ListTexts::selectAll)), &QAction::triggered, this,
        &DetailText::selectAll);
    menu->popup(event->globalPos());
}
