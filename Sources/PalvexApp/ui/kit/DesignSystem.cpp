/*
 * Holds the design tokens and the helpers that read them. Colour tokens map to a dark and a light
 * colour, and the scheme of the drawing widget's top-level window picks one. Font tokens map to
 * pixel sizes and weights on a family that can be pinned. Springs become easing curves through a
 * fixed set of slot functions. A lazily read, overridable flag holds the reduce-motion setting.
 * applyScheme tags the window with its scheme, so scheme(), and so every color(token, widget)
 * call, resolves to it at the next paint.
 */
#include "DesignSystem.h"

#include "TextFaces.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMutex>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

#include <array>
#include <atomic>
#include <cmath>
#include <utility>

namespace DS {
namespace {

// A dynamic property on the top-level window that holds int(Scheme); when it is set, it wins over
// the palette's lightness in scheme().
const char *const kSchemeProperty = "palvexScheme";

struct Pair {
    QColor dark;
    QColor light;
};

QColor rgb(int r, int g, int b, double alpha = 1.0)
{
    QColor c(r, g, b);
    c.setAlphaF(float(alpha));
    return c;
}

// Several tokens share one pair: ink2 and off, page and pageDeep, hairline and rimTop. A value
// outside the enum falls through to a pair of invalid colours.
Pair base(ColorToken token)
{
    switch (token) {
    case ColorToken::accent: return {rgb(108, 155, 255), rgb(47, 91, 211)};
    case ColorToken::accentSolid: return {rgb(61, 111, 224), rgb(47, 91, 211)};
    case ColorToken::ink: return {rgb(242, 244, 248), rgb(20, 23, 31)};
    case ColorToken::ink2:
    case ColorToken::off: return {rgb(201, 206, 217), rgb(62, 69, 85)};
    case ColorToken::ink3: return {rgb(142, 149, 163), rgb(122, 130, 148)};
    case ColorToken::ok: return {rgb(91, 199, 149), rgb(46, 138, 99)};
    case ColorToken::fail: return {rgb(240, 122, 128), rgb(194, 74, 82)};
    case ColorToken::info: return {rgb(157, 179, 207), rgb(74, 101, 133)};
    case ColorToken::well: return {rgb(39, 42, 49), rgb(243, 244, 246)};
    case ColorToken::wellStrong: return {rgb(48, 52, 60), rgb(233, 235, 239)};
    case ColorToken::page:
    case ColorToken::pageDeep: return {rgb(22, 24, 29), rgb(245, 246, 248)};
    case ColorToken::surface: return {rgb(31, 34, 40), rgb(255, 255, 255)};
    case ColorToken::warn: return {rgb(245, 170, 50), rgb(184, 110, 0)};
    case ColorToken::stroke: return {rgb(255, 255, 255, 0.14), rgb(0, 0, 0, 0.14)};
    case ColorToken::accentWash: return {rgb(108, 155, 255, 0.07), rgb(47, 91, 211, 0.07)};
    case ColorToken::accentFill: return {rgb(108, 155, 255, 0.12), rgb(47, 91, 211, 0.12)};
    case ColorToken::hairline:
    case ColorToken::rimTop: return {rgb(255, 255, 255, 0.07), rgb(0, 0, 0, 0.06)};
    case ColorToken::selection: return {rgb(255, 255, 255, 0.09), rgb(255, 255, 255)};
    }
    return {};
}

// An empty string means not pinned, so fontFamily() and monospacedFamily() fall back to the
// desktop's families.
QString g_family;
QString g_monoFamily;
// Written once by reduceMotion() on first use, or at any time by setReduceMotion(); an atomic lets
// either run from any thread.
std::atomic<int> g_reduceMotion{-1}; // -1: not decided yet

} // namespace

QColor color(ColorToken token, Scheme scheme)
{
    const Pair p = base(token);
    return scheme == Scheme::dark ? p.dark : p.light;
}

QColor color(ColorToken token, const QWidget *widget)
{
    return color(token, scheme(widget));
}

QString tokenName(ColorToken token)
{
    // Indexed by int(token), so this list must keep the enum's order; a token added to the enum
    // needs its name here at the same place.
    static const char *const names[] = {"accent", "accentSolid", "ink", "ink2", "ink3", "ok", "fail",
                                        "info", "well", "wellStrong", "page", "surface", "warn", "off",
                                        "pageDeep", "stroke", "accentWash", "accentFill", "hairline",
                                        "rimTop", "selection"};
    return QString::fromLatin1(names[int(token)]);
}

FontSpec fontSpec(FontToken token)
{
    switch (token) {
    case FontToken::title: return {22, QFont::DemiBold, false};
    case FontToken::sheetTitle: return {18, QFont::DemiBold, false};
    case FontToken::display: return {20, QFont::DemiBold, false};
    case FontToken::heading: return {15, QFont::DemiBold, false};
    case FontToken::navigation: return {14, QFont::Medium, false};
    case FontToken::navigationSelected: return {14, QFont::DemiBold, false};
    case FontToken::label: return {14, QFont::Normal, false};
    case FontToken::labelStrong: return {14, QFont::Medium, false};
    case FontToken::small: return {13, QFont::Normal, false};
    case FontToken::smallStrong: return {13, QFont::Medium, false};
    case FontToken::caption: return {12, QFont::Normal, false};
    case FontToken::code: return {12, QFont::Normal, true};
    case FontToken::codeStrong: return {12, QFont::Medium, true};
    }
    return {13, QFont::Normal, false};
}

void pinFontFamilies(const QString &family, const QString &monospacedFamily)
{
    g_family = family;
    g_monoFamily = monospacedFamily;
}

QString fontFamily()
{
    // A pinned family always wins; otherwise the application font is used, skipping a leading
    // punctuation face.
    if (!g_family.isEmpty())
        return g_family;
    // The English layer's application font may lead with the punctuation face.
    const QStringList families = QApplication::font().families();
    if (families.size() > 1 && families.front() == TextFaces::punctuationFamily())
        return families.at(1);
    return QApplication::font().family();
}

QString monospacedFamily()
{
    return g_monoFamily.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family() : g_monoFamily;
}

QFont font(FontToken token)
{
    const FontSpec metrics = fontSpec(token);
    QFont f(metrics.monospaced ? monospacedFamily() : fontFamily());
    if (!metrics.monospaced) {
        // For a proportional face, the family is widened into TextFaces' fallback list, but only
        // when that list holds more than the family itself.
        if (const QStringList families = TextFaces::families(f.family()); families.size() > 1)
            f.setFamilies(families);
    }
    // Size and weight are set after the families, since setFamilies does not carry them.
    f.setPixelSize(metrics.pixelSize);
    f.setWeight(metrics.weight);
    if (metrics.monospaced)
        f.setStyleHint(QFont::Monospace);
    return f;
}

void setPixelSizeF(QFont &font, double pixels, const QWidget *widget)
{
    // Points are pixels × 72 / dpi. For example, 12.5 px at 96 dpi gives 9.375 pt. With no widget
    // it uses the primary screen, and with no screen, or a dpi of zero or less, it uses 96.
    const double dpi = widget ? widget->logicalDpiY() : (QGuiApplication::primaryScreen()
                                                             ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
                                                             : 96.0);
    font.setPointSizeF(pixels * 72.0 / (dpi > 0 ? dpi : 96.0));
}

Scheme scheme(const QWidget *widget)
{
    // A null widget counts as light.
    if (!widget)
        return Scheme::light;
    const QWidget *w = widget->window();
    const QVariant v = w->property(kSchemeProperty);
    if (v.isValid())
        return v.toInt() == int(Scheme::dark) ? Scheme::dark : Scheme::light;
    // With no property set, a Window colour whose lightness is below 128 (on Qt's 0–255 scale)
    // makes the window dark.
    return w->palette().color(QPalette::Window).lightness() < 128 ? Scheme::dark : Scheme::light;
}

QPalette palette(Scheme s)
{
    const auto c = [s](ColorToken t) { return color(t, s); };
    QPalette p;
    // All three colour groups get the same colours; the loop below then greys only the disabled
    // text roles to ink3.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c(ColorToken::page));
        p.setColor(group, QPalette::WindowText, c(ColorToken::ink));
        p.setColor(group, QPalette::Base, c(ColorToken::surface));
        p.setColor(group, QPalette::AlternateBase, c(ColorToken::well));
        p.setColor(group, QPalette::Text, c(ColorToken::ink));
        p.setColor(group, QPalette::Button, c(ColorToken::surface));
        p.setColor(group, QPalette::ButtonText, c(ColorToken::ink));
        p.setColor(group, QPalette::Highlight, c(ColorToken::accentSolid));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, c(ColorToken::ink3));
        p.setColor(group, QPalette::ToolTipBase, c(ColorToken::surface));
        p.setColor(group, QPalette::ToolTipText, c(ColorToken::ink));
        p.setColor(group, QPalette::Link, c(ColorToken::accent));
        p.setColor(group, QPalette::Mid, c(ColorToken::wellStrong));
        p.setColor(group, QPalette::Light, c(ColorToken::surface));
        p.setColor(group, QPalette::Dark, c(ColorToken::ink3));
        p.setColor(group, QPalette::Midlight, c(ColorToken::well));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(ColorToken::ink3));
    return p;
}

void applyScheme(QWidget *window, Scheme s)
{
    if (!window)
        return;
    // The scheme is always stored on the top-level window, since that is where scheme() looks it
    // up.
    window = window->window();
    window->setProperty(kSchemeProperty, int(s));
    window->setPalette(palette(s));
    // Dialogs, menus, combo lists and tooltips are windows of their own that take the
    // application's palette: they follow the scheme last applied (every window shares it).
    if (QApplication::palette() != palette(s))
        QApplication::setPalette(palette(s));
    QToolTip::setPalette(palette(s));
    window->update();
    // An explicit update of every child makes colours read through color(token, widget) repaint in
    // the new scheme, including colours that come from no palette.
    for (QWidget *child : window->findChildren<QWidget *>())
        child->update();
}

namespace {

// Springs are modelled as a unit mass from 0 to 1: natural frequency 2π / response, damping as a
// fraction of critical. Over-damped springs are not used; they move as critically damped ones.
double omegaOf(Spring s)
{
    return 2.0 * M_PI / s.response;
}

double zetaOf(Spring s)
{
    // Damping is clamped to 0.01–1, so an over-damped spring (damping above 1) is treated as
    // critically damped.
    return std::clamp(s.damping, 0.01, 1.0);
}

bool critical(Spring s)
{
    return zetaOf(s) >= 1.0;
}

// The time after which the spring stays within 0.001 of its end.
double settleSeconds(Spring s)
{
    // Critically damped, what is left is (1 + ωt)·e^(−ωt), which is 0.001 at ωt ≈ 9.2334.
    if (critical(s))
        return 9.2334 / omegaOf(s);
    // Under-damped, the envelope is e^(−ζωt); reaching 0.001 takes ln(1000)/(ζω). For the default
    // spring {0.32, 0.82}, ω ≈ 19.63, ζω ≈ 16.10, so it settles in about 0.429 s.
    return -std::log(0.001) / (zetaOf(s) * omegaOf(s));
}

} // namespace

double springValue(Spring s, double progress)
{
    // Progress of 1 or more returns exactly 1, so the animation ends on its target despite the
    // last bit of oscillation.
    if (progress >= 1.0)
        return 1.0;
    const double omega = omegaOf(s);
    // Progress runs over the settle time, not the response. For stateColor {0.5, 1.0}, ω ≈ 12.57
    // and the settle time is 9.2334/12.57 ≈ 0.735 s.
    const double t = std::clamp(progress, 0.0, 1.0) * settleSeconds(s);
    if (critical(s))
        return 1.0 - std::exp(-omega * t) * (1.0 + omega * t);
    const double zeta = zetaOf(s);
    const double omegaD = omega * std::sqrt(1.0 - zeta * zeta);
    return 1.0 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
}

int springDurationMs(Spring s)
{
    // Milliseconds of the settle time, rounded: about 429 for the default spring and 735 for
    // stateColor.
    return int(std::lround(settleSeconds(s) * 1000.0));
}

namespace {

// QEasingCurve takes a plain function, so each spring in use gets one of a few slots, each with
// its own function reading its spring. The design uses a handful of springs.
constexpr int springSlots = 16;
// A slot, once filled, keeps its spring for the rest of the run. Slots are never freed, so each
// slot's function always reads the same spring.
std::array<Spring, springSlots> g_springs{};
int g_springsUsed = 0;
QMutex g_springsLock;

template <int N> qreal slotEase(qreal progress)
{
    return springValue(g_springs[N], progress);
}

template <int... N> constexpr std::array<QEasingCurve::EasingFunction, sizeof...(N)> slotEases(std::integer_sequence<int, N...>)
{
    return {slotEase<N>...};
}

constexpr auto g_eases = slotEases(std::make_integer_sequence<int, springSlots>());

} // namespace

QEasingCurve springCurve(Spring s)
{
    QMutexLocker lock(&g_springsLock);
    int slot = 0;
    // Springs match by exact equality of both fields. A spring passed twice reuses its slot, so
    // the number of distinct springs, not the number of calls, counts towards the limit of 16.
    while (slot < g_springsUsed && !(g_springs[slot].response == s.response && g_springs[slot].damping == s.damping))
        ++slot;
    if (slot == g_springsUsed) {
        if (slot == springSlots) {
            // A seventeenth distinct spring gets a plain OutCubic curve, with no spring motion.
            qWarning("DS::springCurve: more than %d springs in use; this one eases out instead", springSlots);
            return QEasingCurve(QEasingCurve::OutCubic);
        }
        g_springs[slot] = s;
        ++g_springsUsed;
    }
    QEasingCurve curve;
    curve.setCustomType(g_eases[slot]);
    return curve;
}

bool reduceMotion()
{
    int v = g_reduceMotion.load();
    if (v < 0) {
        // Only an environment value of exactly "1" turns reduce motion on. The value is read once
        // and then cached, unless setReduceMotion() overrides it.
        v = qEnvironmentVariable("PALVEX_REDUCE_MOTION") == u"1" ? 1 : 0;
        g_reduceMotion.store(v);
    }
    return v == 1;
}

void setReduceMotion(bool on)
{
    g_reduceMotion.store(on ? 1 : 0);
}

} // namespace DS
