/*
 * Bounds long texts by character counts before anything is measured, so Qt's font elision and text
 * layout only ever see a few hundred characters. clip keeps a head, a tail or both around an
 * ellipsis without splitting a surrogate pair. reach turns a pixel width into a character count,
 * elide clips to it and lets QFontMetrics make the exact cut, words applies clip to long runs
 * inside a sentence, and inLines wraps text for tooltips with QTextLayout.
 */
#include "BoundedElide.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace BoundedElide {

namespace {

// Lower bound of characters kept per side, used for narrow widths and for widths that are not
// positive numbers.
constexpr qsizetype floorReach = 256;
const QChar ellipsis(0x2026);

// The first `n` code units of `text`, one fewer when the last would split a pair.
QStringView head(const QString &text, qsizetype n)
{
    // Example: n = 5 with a high surrogate at index 4 means the pair spans 4 and 5, so only 4
    // units are kept.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    return QStringView(text).first(n);
}

// The last `n` code units of `text`, one fewer when the first would split a pair.
QStringView tail(const QString &text, qsizetype n)
{
    // The view starts at size minus n; a low surrogate there has its high partner outside, so it
    // is dropped.
    if (n > 0 && n < text.size() && text.at(text.size() - n).isLowSurrogate())
        --n;
    return QStringView(text).last(n);
}

} // namespace

qsizetype reach(double width)
{
    // Written as a negation so a NaN width takes the floor along with zero and negative widths.
    if (!(width > 0))
        return floorReach;
    // Example: width 300.4 gives ceil 301 plus 8, so 309, above the floor of 256; the cap at one
    // million stops a huge or infinite width from overflowing the conversion.
    return std::max<qsizetype>(floorReach, qsizetype(std::ceil(std::min(width, 1e6))) + 8);
}

QString clip(const QString &text, Qt::TextElideMode mode, qsizetype limit)
{
    // At least 2, so a middle cut still keeps one character on each side.
    limit = std::max<qsizetype>(limit, 2);
    if (text.size() <= limit || mode == Qt::ElideNone)
        return text;
    switch (mode) {
    case Qt::ElideLeft:
        return ellipsis + tail(text, limit);
    case Qt::ElideMiddle:
        // Example: limit 9 keeps a head of 4 and a tail of 5, so the result is at most 10
        // characters counting the ellipsis.
        return head(text, limit / 2) + ellipsis + tail(text, limit - limit / 2);
    default:
        return head(text, limit) + ellipsis;
    }
}

QString name(const QString &name)
{
    return clip(name, Qt::ElideMiddle, nameLimit);
}

QString words(const QString &text, qsizetype limit)
{
    limit = std::max<qsizetype>(limit, 2);
    // A text no longer than limit cannot hold a run longer than limit.
    if (text.size() <= limit)
        return text;
    QString out;
    qsizetype copied = 0; // text before this is in `out`
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        while (start < size && text.at(start).isSpace())
            ++start;
        qsizetype end = start;
        while (end < size && !text.at(end).isSpace())
            ++end;
        // Only too-long runs are rebuilt; the text between them is copied in one slice when the
        // next cut or the end is reached.
        if (end - start > limit) {
            out += QStringView(text).sliced(copied, start - copied);
            out += clip(text.sliced(start, end - start), Qt::ElideMiddle, limit);
            copied = end;
        }
        start = end;
    }
    // Nothing was cut: the text is long only through many short words, so it is returned whole.
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

QString elide(const QFontMetricsF &metrics, const QString &text, Qt::TextElideMode mode, double width)
{
    // Both sides of a middle elision need the reach, the one side of an edge elision too.
    const qsizetype limit = mode == Qt::ElideMiddle ? 2 * reach(width) : reach(width);
    return metrics.elidedText(clip(text, mode, limit), mode, width);
}

QString elide(const QFontMetrics &metrics, const QString &text, Qt::TextElideMode mode, int width)
{
    const qsizetype limit = mode == Qt::ElideMiddle ? 2 * reach(width) : reach(width);
    return metrics.elidedText(clip(text, mode, limit), mode, width);
}

QString inLines(const QString &text, const QFont &font, int width)
{
    QString flowing = text;
    // Line separators keep the text one paragraph for QTextLayout while still forcing a break
    // where the newlines were.
    flowing.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Breaks at word boundaries, or inside a word when it alone is wider than width.
        line.setLineWidth(width);
        QString piece = flowing.mid(line.textStart(), line.textLength());
        // The separator is removed because the join below puts a newline there instead.
        piece.remove(QChar::LineSeparator);
        lines.append(piece);
    }
    layout.endLayout();
    return lines.join(u'\n');
}

void showTipInLines(const QPoint &globalPos, const QString &tip, QWidget *widget, const QRect &rect)
{
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // Half the available screen width; with no widget or screen, half of 1024, so 512.
    const int width = (widget && widget->screen() ? widget->screen()->availableGeometry().width() : 1024) / 2;
    QToolTip::showText(globalPos, inLines(tip, QToolTip::font(), width), widget, rect);
}

} // namespace BoundedElide
