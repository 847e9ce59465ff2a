// The ring a focused control draws when the focus came from the keyboard (Tab, the arrow keys, a
// shortcut): after a mouse press it goes until a key is pressed again, as a pointer user does not
// need it. Controls painted by the kit draw it themselves; it is the accent, 2 points wide, just
// inside the control's outline.
#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace FocusRing {

// `widget` has the focus and the last input was a key.
bool shown(const QWidget *widget);
// Draws the ring inside `rect` with corners of `radius`, when shown(widget).
void paint(QPainter &p, const QWidget *widget, const QRectF &rect, double radius);
// Draws the ring over the whole widget, after its own painting (a second painter in the same
// paint event), when shown(widget).
void paintOver(QWidget *widget, double radius);
// Tests and pictures: as after a key (true) or a mouse press (false).
void setKeyboardMode(bool on);

} // namespace FocusRing
