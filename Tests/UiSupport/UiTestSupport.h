// Stable rendering for widget tests and pictures: Fusion, pinned CJK fonts, reduce motion, the C
// locale, the bundle's symbol font; and small pixel helpers.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QColor>
#include <QImage>

class QWidget;

namespace UiTestSupport {

// Call once after the QApplication exists.
void setUpRendering();

// A top-level page in the given scheme, sized, laid out and shown offscreen.
QWidget *makePage(DS::Scheme scheme, QSize size);

QImage render(QWidget *widget);

// `top` drawn at `alpha` over `bottom`, as the painter blends.
QColor blend(const QColor &top, double alpha, const QColor &bottom);
// Channel-wise closeness.
bool near(const QColor &a, const QColor &b, int tolerance = 3);
QString describe(const QColor &c);

} // namespace UiTestSupport
