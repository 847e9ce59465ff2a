/*
 * Pins the style, locale, fonts, motion and symbol directory so that widgets draw the same way on
 * every run. It then builds offscreen pages, grabs them as ARGB32 images and compares pixel
 * colours against expected blends.
 */
#include "UiTestSupport.h"

#include "ui/kit/Symbols.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>
#include <QWidget>

#include <cstdlib>

namespace UiTestSupport {

void setUpRendering()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // With the C locale, numbers and dates format the same whatever the machine's settings.
    QLocale::setDefault(QLocale::c());
    DS::pinFontFamilies(QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans Mono CJK SC"));
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(13);
    QApplication::setFont(f);
    DS::setReduceMotion(true);
    Symbols::setResourcesDirectory(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"));
}

QWidget *makePage(DS::Scheme scheme, QSize size)
{
    auto *page = new QWidget;
    // The page can be shown and grabbed without a window appearing on screen.
    page->setAttribute(Qt::WA_DontShowOnScreen);
    page->setAutoFillBackground(true);
    DS::applyScheme(page, scheme);
    page->resize(size);
    return page;
}

QImage render(QWidget *widget)
{
    // The fixed format keeps pixel reads independent of the grab's native format.
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor blend(const QColor &top, double alpha, const QColor &bottom)
{
    // For example, top red 255 at alpha 0.5 over bottom red 0 gives 127.5, which rounds to 128.
    // The alpha channels of both colours are ignored.
    const auto mix = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace UiTestSupport
