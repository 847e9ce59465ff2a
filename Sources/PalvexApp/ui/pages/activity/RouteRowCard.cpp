/*
 * Builds the activity page's route row: three clickable facts, for the outbound mode, the current
 * node and the system proxy, separated by hairlines. refresh() runs on Core's policy, profile,
 * status and takeover signals. It computes each fact's cell through ActivityRules, translates the
 * page's words, and pushes the cells only when one differs. RouteFact::setCell() cross-fades from
 * the old value to the new one when motion is allowed. paintEvent() draws the icon, the title, the
 * value and a chevron. The value shrinks down to 88% before it is cut in the middle.
 */
#include "RouteRowCard.h"

#include "ActivityPageTexts.h"
#include "DashboardRouteLayout.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/FilledText.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/Routing.h"
#include "engine/TakeoverState.h"

#include "Platform/Localization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Narrower than the 16 of the other cards: a quarter of the row must hold "已开启 · 内核未运行".
constexpr int horizontalPadding = 12;
// A value that does not fit shrinks this far before it is cut in the middle.
constexpr double smallestValueScale = 0.88;
constexpr int verticalPadding = 12;
constexpr int iconFrame = 24;
constexpr int symbolSize = 17;
constexpr int gap = 10;
constexpr int lineGap = 5;
constexpr int chevronSize = 10;
constexpr int minimumSpacer = 4;

// A hairline 32 high between two cells.
class RouteDivider : public QWidget {
public:
    explicit RouteDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(1, 32);
        // Mouse events pass through to whatever lies beneath the divider.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), DS::color(DS::ColorToken::hairline, this));
    }
};

} // namespace

// m_title is kept untranslated and translated at each use.
RouteFact::RouteFact(const QString &title, QWidget *parent) : KitButton(parent), m_title(title)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(Localization::translate(title));
}

void RouteFact::setCell(const ActivityRules::Cell &cell)
{
    if (cell == m_cell)
        return;
    const bool valueChanged = cell.value != m_cell.value;
    // Always recorded; when the value did not change, the fade is 1, so the old value is drawn at
    // zero opacity.
    m_previousValue = m_cell.value;
    m_cell = cell;
    // The value may be a node's name of a megabyte: the tooltip and the description hold its ends.
    setAccessibleDescription(BoundedElide::name(cell.value));
    setToolTip(BoundedElide::name(cell.value));
    if (valueChanged)
        updateGeometry(); // the row widens a side cell for a longer value
    // The value fades only when it changed from an earlier non-empty value and motion is allowed,
    // so a first value appears at once.
    if (valueChanged && !m_previousValue.isEmpty() && Motion::animates(this)) {
        // Created once, on the first fade, and reused afterwards.
        if (!m_animation) {
            m_animation = new QVariantAnimation(this);
            m_animation->setStartValue(0.0);
            m_animation->setEndValue(1.0);
            m_animation->setDuration(DS::springDurationMs(DS::spring));
            m_animation->setEasingCurve(DS::springCurve(DS::spring));
            connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_fade = v.toDouble();
                update();
            });
        }
        // A change during a fade restarts from 0, fading from the value just replaced rather than
        // from what was half shown.
        m_animation->stop();
        m_fade = 0;
        m_animation->start();
    } else {
        m_fade = 1;
    }
    update();
}

QSize RouteFact::sizeHint() const
{
    // Whole pixels up: a text is cut when its exact advance exceeds the width it is given.
    const QFontMetricsF title(DS::font(DS::FontToken::caption));
    const QFontMetricsF value(DS::font(DS::FontToken::labelStrong));
    // A value is a name that may be megabytes long: what no row can show is not measured.
    const int text = int(std::ceil(std::max(title.horizontalAdvance(Localization::translate(m_title)),
        value.horizontalAdvance(BoundedElide::clip(m_cell.value, Qt::ElideMiddle, 2 * BoundedElide::reach(4096))))));
    const int height = 2 * verticalPadding + QFontMetrics(DS::font(DS::FontToken::caption)).height() + lineGap
        + QFontMetrics(DS::font(DS::FontToken::labelStrong)).height();
    // Padding 24, icon 24, gap 10, spacer 4 and chevron 10 around the text: a 100-wide text gives
    // 172.
    return { 2 * horizontalPadding + iconFrame + gap + text + minimumSpacer + chevronSize, std::max(height, iconFrame) };
}

QSize RouteFact::minimumSizeHint() const
{
    // The text's width is dropped, leaving 72, since the value and title can be elided down to
    // nothing.
    return { 2 * horizontalPadding + iconFrame + gap + minimumSpacer + chevronSize, sizeHint().height() };
}

QRect RouteFact::valueArea() const
{
    const QRect inner = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const int textLeft = inner.left() + iconFrame + gap;
    // The chevron takes the last 10 pixels of the inner area.
    const int chevronLeft = inner.right() - chevronSize + 1;
    const QFontMetrics tm(DS::font(DS::FontToken::caption));
    const QFontMetrics vm(DS::font(DS::FontToken::labelStrong));
    const int block = tm.height() + lineGap + vm.height();
    // The title line and value line are centred together in the inner area.
    const int top = inner.top() + (inner.height() - block) / 2;
    return { textLeft, top + tm.height() + lineGap, std::max(0, chevronLeft - minimumSpacer - textLeft), vm.height() };
}

std::pair<QFont, QString> RouteFact::fittedValue(const QString &value, int textWidth) const
{
    const QFont valueFont = DS::font(DS::FontToken::labelStrong);
    QFont fitted = valueFont;
    // Measured within the reach of the widest the shrunk face could show: a longer value is cut
    // anyway, and a megabyte name costs no more than a short one.
    const QString reachable = BoundedElide::clip(value, Qt::ElideMiddle, 2 * BoundedElide::reach(textWidth / smallestValueScale));
    const double natural = QFontMetricsF(valueFont).horizontalAdvance(reachable);
    // Shrinks by the ratio that would fit, but not below 0.88. At width 100, a value 110 wide is
    // set at about 0.91; one 200 wide stops at 0.88 and is then elided.
    if (natural > textWidth && natural > 0)
        DS::setPixelSizeF(fitted, QFontInfo(valueFont).pixelSize() * std::max(smallestValueScale, textWidth / natural), this);
    // Elided with the metrics of the fitted font, so any remaining overflow is cut in the middle.
    return { fitted, BoundedElide::elide(QFontMetrics(fitted), value, Qt::ElideMiddle, textWidth) };
}

QString RouteFact::shownTitle(int textWidth) const
{
    return QFontMetrics(DS::font(DS::FontToken::caption)).elidedText(Localization::translate(m_title), Qt::ElideRight, textWidth);
}

void RouteFact::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    applyPress(p);
    if (hovering()) {
        QColor wash = DS::color(DS::ColorToken::well, this);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        // The hover wash is inset 2 pixels with a 12 radius.
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 12, 12);
    }
    const QRect inner = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);

    const DS::ColorToken iconTone = m_cell.tone.value_or(DS::ColorToken::ink3);
    p.setFont(Symbols::font(symbolSize));
    p.setPen(DS::color(iconTone, this));
    p.drawText(QRect(inner.left(), inner.top(), iconFrame, inner.height()), Qt::AlignCenter, Symbols::glyph(m_cell.icon));

    QFont chevron = Symbols::font(chevronSize);
    chevron.setWeight(QFont::DemiBold);
    p.setFont(chevron);
    p.setPen(DS::color(DS::ColorToken::ink3, this));
    const QRect chevronRect(inner.right() - chevronSize + 1, inner.top(), chevronSize, inner.height());
    p.drawText(chevronRect, Qt::AlignCenter, Symbols::glyph(u"chevron.right"_s));

    const QRect valueRect = valueArea();
    const QFont titleFont = DS::font(DS::FontToken::caption);
    const QFontMetrics tm(titleFont);
    p.setFont(titleFont);
    p.setPen(DS::color(DS::ColorToken::ink2, this));
    p.drawText(QRect(valueRect.left(), valueRect.top() - lineGap - tm.height(), valueRect.width(), tm.height()),
        Qt::AlignLeft | Qt::AlignVCenter, shownTitle(valueRect.width()));

    const QColor valueColor
        = DS::color(m_cell.tone == DS::ColorToken::warn ? DS::ColorToken::warn : DS::ColorToken::ink, this);
    const auto drawValue = [&](const QString &value, double opacity) {
        // Skips an invisible or empty value, such as the previous one once the fade reaches 1.
        if (opacity <= 0 || value.isEmpty())
            return;
        const auto [font, shown] = fittedValue(value, valueRect.width());
        const double saved = p.opacity();
        // Multiplies the painter's existing opacity rather than replacing it.
        p.setOpacity(saved * opacity);
        p.setFont(font);
        p.setPen(valueColor);
        p.drawText(valueRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
        p.setOpacity(saved);
    };
    // The old value fades out as the new one fades in, each fitted on its own.
    drawValue(m_previousValue, 1 - m_fade);
    drawValue(m_cell.value, m_fade);
}

RouteRowCard::RouteRowCard(UiContext &context, ActivityNavigation navigation, QWidget *parent)
    : CardSurface(parent)
    , m_context(context)
    , m_navigation(std::move(navigation))
{
    setObjectName(u"activityRouteRow"_s);
    setRadius(16);
    setMaterial(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 4, 6); // inside the card's shadow margin
    auto *rowWidget = new QWidget(this);
    auto *row = new DashboardRouteLayout(rowWidget);
    m_mode = new RouteFact(ActivityPageTexts::outboundMode, rowWidget);
    m_mode->setObjectName(u"routeMode"_s);
    m_node = new RouteFact(ActivityPageTexts::currentNode, rowWidget);
    m_node->setObjectName(u"routeNode"_s);
    m_proxy = new RouteFact(ActivityPageTexts::systemProxy, rowWidget);
    m_proxy->setObjectName(u"routeSystemProxy"_s);
    row->addWidget(m_mode);
    row->addWidget(new RouteDivider(rowWidget));
    row->addWidget(m_node);
    row->addWidget(new RouteDivider(rowWidget));
    row->addWidget(m_proxy);
    column->addWidget(rowWidget);

    connect(m_mode, &QAbstractButton::clicked, this, [this] { m_navigation.show(Pane::policy); });
    // The target is computed at click time from the configuration then in force.
    connect(m_node, &QAbstractButton::clicked, this,
        [this] { m_navigation.show(ActivityRules::currentNodeTarget(m_context.core.config().summary())); });
    connect(m_proxy, &QAbstractButton::clicked, this, [this] { m_navigation.show(Pane::overview); });

    const Core &core = context.core;
    // Each of the four signals runs the same full refresh.
    connect(&core, &Core::policiesChanged, this, &RouteRowCard::refresh);
    connect(&core, &Core::profileChanged, this, &RouteRowCard::refresh);
    connect(&core, &Core::statusChanged, this, &RouteRowCard::refresh);
    connect(&core, &Core::takeoverChanged, this, &RouteRowCard::refresh);
    refresh();
}

void RouteRowCard::refresh()
{
    const Core &core = m_context.core;
    // The facts hold their values as shown: the page's words translated, the outbound's name as written.
    ActivityRules::Cell mode = ActivityRules::modeCell(core.routing().mode());
    mode.value = Localization::translate(mode.value);
    const QString outbound = core.routing().currentOutboundReference();
    // The node cell shows the outbound's policy label when ActivityRules says it is a name, and
    // translated text otherwise. It has no tone.
    const ActivityRules::Cell node { u"globe.asia.australia"_s,
        ActivityRules::currentNodeIsName(core.routing().mode(), core.config().summary(), core.state(), outbound)
            ? FilledText::policyLabel(outbound)
            : Localization::translate(ActivityRules::currentNode(core.routing().mode(), core.config().summary(), core.state(), outbound)),
        std::nullopt };
    ActivityRules::Cell proxy = ActivityRules::systemProxyCell(core.takeover().systemProxyOn(), core.state(), core.desktopHasSystemProxy());
    proxy.value = Localization::translate(proxy.value);
    // After the first pass, unchanged cells skip all three setCell() calls and the redraw count.
    if (m_started && mode == m_mode->cell() && node == m_node->cell() && proxy == m_proxy->cell())
        return;
    m_started = true;
    ++m_redraws;
    m_mode->setCell(mode);
    m_node->setCell(node);
    m_proxy->setCell(proxy);
}
