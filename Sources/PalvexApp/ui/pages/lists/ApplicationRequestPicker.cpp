/*
 * Provides the pull-down button that narrows a request list to one application. It draws an app
 * symbol, the elided title of the current selection and a chevron, and holds the request processes
 * the list hands it. Its menu is rebuilt from ApplicationRequestFilter::counts just before each
 * opening. Choosing an entry updates the selection and emits selectionChanged only when the
 * selection actually changes; setSelection from outside emits nothing.
 */
#include "ApplicationRequestPicker.h"

#include "ListTexts.h"

#include "engine/AppNames.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// These constants size the button in both sizeHint and paintEvent; changing one changes both.
constexpr int padding = 12;
constexpr int symbolSize = 16;
constexpr int gap = 6;
constexpr int indicatorSize = 14;
constexpr int buttonHeight = 30;
constexpr qreal radius = 9;

QFont titleFont() { return DS::font(DS::FontToken::smallStrong); }

QIcon checkmark(const QColor &color)
{
    // A 32×32 pixmap at ratio 2 is 16×16 logical pixels, matching the rectangle the glyph is drawn
    // into.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(Symbols::font(16));
    p.setPen(color);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, Symbols::glyph(u"checkmark"_s));
    return QIcon(pixmap);
}

} // namespace

ApplicationRequestPicker::ApplicationRequestPicker(AppNames &names, QWidget *parent)
    : QToolButton(parent), m_names(names)
{
    // InstantPopup opens the menu on a plain click, with no separate arrow area.
    setPopupMode(QToolButton::InstantPopup);
    setToolTip(Localization::translate(ListTexts::pickerHelp));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    auto *menu = new QMenu(this);
    // Because the menu is rebuilt when it is about to show, setProcesses need not touch the menu
    // or the label.
    connect(menu, &QMenu::aboutToShow, this, &ApplicationRequestPicker::rebuild);
    setMenu(menu);
    refreshLabel();
}

void ApplicationRequestPicker::setProcesses(QList<std::optional<QString>> processes)
{
    // The label depends only on the selection, so new processes need no repaint.
    m_processes = std::move(processes);
}

void ApplicationRequestPicker::setSelection(const std::optional<QString> &selection)
{
    // An unchanged selection skips the relayout.
    if (selection == m_selection)
        return;
    m_selection = selection;
    refreshLabel();
}

QString ApplicationRequestPicker::title() const
{
    return Localization::translate(m_selection ? m_names.display(*m_selection) : ListTexts::allApplications);
}

QString ApplicationRequestPicker::shownTitle() const
{
    // Elides to the fixed 160-pixel cap; paintEvent may cut further when the button is narrower.
    return QFontMetricsF(titleFont()).elidedText(title(), Qt::ElideMiddle, titleWidth);
}

void ApplicationRequestPicker::refreshLabel()
{
    setText(shownTitle());
    setAccessibleName(title());
    // sizeHint depends on the shown title, so the layout must ask again.
    updateGeometry();
    update();
}

void ApplicationRequestPicker::rebuild()
{
    QMenu *m = menu();
    m->clear();
    // The "all" entry counts every request, one per element of m_processes.
    const QString all = ListTexts::allApplicationsOpen + QString::number(m_processes.size()) + ListTexts::allApplicationsClose;
    connect(m->addAction(Localization::translate(all)), &QAction::triggered, this, [this] { choose(std::nullopt); });
    m->addSeparator();
    // The checkmark takes the menu's text colour, so it reads in both light and dark schemes.
    const QIcon check = checkmark(m->palette().color(QPalette::Text));
    for (const ApplicationRequestCount &entry : ApplicationRequestFilter::counts(m_processes, m_names)) {
        // Application names are data: shown as they are, in either language.
        QAction *action = m->addAction(m_names.display(entry.id) + u"（"_s + QString::number(entry.count) + u"）"_s);
        // Only the selected key gets the mark; a selection with no requests left has no entry and
        // so no mark.
        if (m_selection && *m_selection == entry.id)
            action->setIcon(check);
        connect(action, &QAction::triggered, this, [this, id = entry.id] { choose(id); });
    }
}

void ApplicationRequestPicker::choose(const std::optional<QString> &selection)
{
    // Compared before setSelection overwrites m_selection.
    const bool changed = selection != m_selection;
    setSelection(selection);
    if (changed)
        Q_EMIT selectionChanged(m_selection);
}

QSize ApplicationRequestPicker::sizeHint() const
{
    // Width is 12 + 16 + 6 + title + 6 + 14 + 12; a 100-pixel title gives 166 by 30.
    const qreal title = QFontMetricsF(titleFont()).horizontalAdvance(shownTitle());
    return { int(std::ceil(padding + symbolSize + gap + title + gap + indicatorSize + padding)), buttonHeight };
}

QSize ApplicationRequestPicker::minimumSizeHint() const
{
    // The minimum equals the hint, so layouts never squeeze the button below its title.
    return sizeHint();
}

void ApplicationRequestPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const DS::Scheme scheme = DS::scheme(this);
    if (!isEnabled())
        p.setOpacity(0.55);
    QPainterPath shape;
    // Inset by half a pixel so the 1-pixel stroke lands on whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Hover and press highlight only an enabled button.
    const bool active = (m_hovering || isDown()) && isEnabled();
    p.fillPath(shape, DS::color(active ? DS::ColorToken::well : DS::ColorToken::surface, scheme));
    p.setPen(QPen(DS::color(DS::ColorToken::stroke, scheme), 1));
    p.drawPath(shape);

    const qreal middle = height() / 2.0;
    qreal x = padding;
    p.setPen(DS::color(DS::ColorToken::ink2, scheme));
    p.setFont(Symbols::font(symbolSize));
    p.drawText(QRectF(x, middle - symbolSize / 2.0, symbolSize, symbolSize), Qt::AlignCenter, Symbols::glyph(u"app.badge"_s));
    x += symbolSize + gap;

    const qreal indicatorLeft = width() - padding - indicatorSize;
    p.setPen(DS::color(DS::ColorToken::ink, scheme));
    p.setFont(titleFont());
    const QFontMetricsF fm(titleFont());
    // The title gets the smaller of 160 pixels and the room left between the symbol and the
    // chevron, never less than zero.
    const QString shown = fm.elidedText(title(), Qt::ElideMiddle, std::min<qreal>(titleWidth, std::max<qreal>(0, indicatorLeft - gap - x)));
    p.drawText(QRectF(x, 0, indicatorLeft - gap - x + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);

    p.setPen(DS::color(DS::ColorToken::ink3, scheme));
    p.setFont(Symbols::font(indicatorSize));
    p.drawText(QRectF(indicatorLeft, middle - indicatorSize / 2.0, indicatorSize, indicatorSize), Qt::AlignCenter,
        Symbols::glyph(u"chevron.down"_s));
}

void ApplicationRequestPicker::enterEvent(QEnterEvent *e)
{
    m_hovering = true;
    update();
    QToolButton::enterEvent(e);
}

void ApplicationRequestPicker::leaveEvent(QEvent *e)
{
    m_hovering = false;
    update();
    QToolButton::leaveEvent(e);
}
