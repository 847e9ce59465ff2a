// The design tokens: colours per colour scheme, fonts, spring animations, and the palette each
// window takes from its scheme. Colours resolve when they are drawn, from the scheme of the window
// that draws them, so a scheme change only repaints.
#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QPalette>

class QWidget;

namespace DS {

enum class Scheme { light, dark };

enum class ColorToken {
    accent, accentSolid, ink, ink2, ink3, ok, fail, info, well, wellStrong, page, surface,
    warn, off, pageDeep, stroke, accentWash, accentFill, hairline, rimTop, selection,
};

enum class FontToken {
    title, sheetTitle, display, heading, navigation, navigationSelected, label, labelStrong,
    small, smallStrong, caption, code, codeStrong,
};

struct FontSpec {
    int pixelSize;
    QFont::Weight weight;
    bool monospaced;
    bool operator==(const FontSpec &) const = default;
};

struct Spring {
    double response; // seconds
    double damping;  // fraction of critical damping
};
inline constexpr Spring spring{0.32, 0.82};
inline constexpr Spring entrance{0.5, 0.86};
// The run-state dot's colour and the latency badge's text settle without overshoot.
inline constexpr Spring stateColor{0.5, 1.0};
inline constexpr Spring latencyText{0.4, 1.0};

QColor color(ColorToken token, Scheme scheme);
// The scheme of the widget's window (its own setting, else its palette's lightness).
QColor color(ColorToken token, const QWidget *widget);
QString tokenName(ColorToken token);

FontSpec fontSpec(FontToken token);
QFont font(FontToken token);
// The families fonts are made from: the desktop's UI and fixed-pitch families unless pinned
// (tests and pictures pin "Noto Sans CJK SC" and "Noto Sans Mono CJK SC").
void pinFontFamilies(const QString &family, const QString &monospacedFamily);
QString fontFamily();
QString monospacedFamily();
// Fractional pixel sizes (12.5, 11.5, 6.8) through a point size for the widget's screen.
void setPixelSizeF(QFont &font, double pixels, const QWidget *widget);

Scheme scheme(const QWidget *widget);
// Gives the window its scheme: the palette from the tokens, and a repaint of every child. The
// application palette (dialogs, menus, tooltips) takes the same scheme.
void applyScheme(QWidget *window, Scheme scheme);
QPalette palette(Scheme scheme);

// Spring motion: the position (0 → 1; an under-damped spring overshoots a little, a critically
// damped one eases in without overshoot) at a fraction of the settle time.
double springValue(Spring s, double progress);
int springDurationMs(Spring s);
// An easing curve of any spring (each spring keeps its own curve).
QEasingCurve springCurve(Spring s);

// Reduce motion: entrances and counting numbers show their end state at once.
bool reduceMotion();
void setReduceMotion(bool on);

} // namespace DS
