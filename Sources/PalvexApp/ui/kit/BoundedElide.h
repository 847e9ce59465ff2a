// Eliding a user's value that may be megabytes long. Qt's elidedText shapes the whole string on
// every call; these shape only a bounded prefix and suffix, enough for any width the text can take
// on screen, so one line costs the same for a short name and a 1 MB one.
#pragma once

#include <QString>

class QFont;
class QFontMetrics;
class QFontMetricsF;
class QPoint;
class QRect;
class QWidget;

namespace BoundedElide {

// Characters of a user's name (a node, group, policy or rule name: a subscription may make one a
// megabyte long) that a text handed to a widget holds at most where no width bounds it: a tooltip,
// an accessible name, a window title, a label that wraps, a name inside a sentence or a log line.
inline constexpr qsizetype nameLimit = 64;

// Characters kept on either side for a line `width` pixels wide: one per pixel (no glyph of a
// line's font is narrower) with a floor, so the cut always falls outside what is drawn.
qsizetype reach(double width);

// At most about `limit` characters of `text`, taken from where `mode` keeps them, with "…" where
// the rest was cut (never inside a surrogate pair); the text itself when it is that short.
QString clip(const QString &text, Qt::TextElideMode mode, qsizetype limit);

// `name` cut in the middle to nameLimit characters: both of its ends stay.
QString name(const QString &name);

// `text` with every run of more than `limit` characters between white space cut in its middle
// (as clip does): a name inside a sentence or a log line is bounded and the words around it stay.
QString words(const QString &text, qsizetype limit);

// `text` elided to `width` as QFontMetrics::elidedText does, measuring only clip(text, mode,
// reach(width)).
QString elide(const QFontMetricsF &metrics, const QString &text, Qt::TextElideMode mode, double width);
QString elide(const QFontMetrics &metrics, const QString &text, Qt::TextElideMode mode, int width);

// `text` (bounded first: it is laid out whole) in lines no wider than `width` in `font`, broken
// anywhere inside a word wider than that: a tooltip shows each line whole, so a blob on one line
// would run off the screen.
QString inLines(const QString &text, const QFont &font, int width);

// Shows `tip` at `globalPos` over `rect` of `widget` in lines half the screen wide (inLines), or
// hides the tooltip when `tip` is empty: what a view answers a tooltip event with.
void showTipInLines(const QPoint &globalPos, const QString &tip, QWidget *widget, const QRect &rect);

} // namespace BoundedElide
