// Palette roles of a standard widget bound to colour tokens. A colour picked when the widget is
// built is the scheme of that moment (often none yet: the widget is not in its window); a bound
// role is resolved again from the widget's window whenever its palette changes, so a scheme
// switch or a move into another window recolours it.
#pragma once

#include "DesignSystem.h"

#include <QPalette>

class QWidget;

namespace TokenPalette {

// `role` of `widget` (every colour group) follows `token`; a later bind of the same role replaces it.
void bind(QWidget *widget, QPalette::ColorRole role, DS::ColorToken token);

} // namespace TokenPalette
