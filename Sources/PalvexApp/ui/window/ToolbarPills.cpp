/*
 * Builds the toolbar's pill pair and drives the system proxy pill. The proxy pill copies a
 * snapshot of core and takeover state into ProxyPillInputs and passes it to
 * WindowRules::proxyPill. It then applies the resulting look: on, warning, enabled and tooltip.
 * This re-runs on every status, takeover, profile or policy change. A click asks the takeover
 * commands for the opposite of what the pill displays. The rounded plate behind both pills is
 * painted fresh on each paint event, with no cache.
 */
#include "ToolbarPills.h"

#include "WindowTexts.h"
#include "WindowPaint.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/pages/lists/KitFeeds.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>

using namespace Qt::StringLiterals;

SystemProxyPill::SystemProxyPill(UiContext &context, QWidget *parent)
    : TogglePill(WindowTexts::systemProxy, u"network"_s, parent)
    , m_context(context)
{
    setObjectName(u"systemProxyPill"_s);
    // The click negates the displayed state rather than the confirmed one, so it targets the
    // opposite of what the pill shows, even while a switch is pending.
    connect(this, &QAbstractButton::clicked, this,
        [this] { m_context.commands.takeover.setSystemProxy(!m_context.core.takeoverOperations().displayedSystemProxyOn()); });
    for (auto signal : { &Core::statusChanged, &Core::takeoverChanged, &Core::profileChanged, &Core::policiesChanged })
        connect(&context.core, signal, this, &SystemProxyPill::follow);
    // This first follow sets the look before any signal arrives.
    follow();
}

WindowRules::ProxyPillInputs SystemProxyPill::inputs(const Core &core)
{
    WindowRules::ProxyPillInputs in;
    in.displayedOn = core.takeoverOperations().displayedSystemProxyOn();
    in.pending = core.takeover().pendingTakeover().has_value();
    in.systemProxyOn = core.takeover().systemProxyOn();
    in.unconfirmed = core.takeover().systemProxyUnconfirmed();
    in.state = core.state().kind();
    in.attached = core.attachment().has_value();
    in.workerRunning = core.takeover().workerRunning();
    in.canToggleTakeover = core.takeoverOperations().canToggleTakeover();
    // A listener on either protocol is enough.
    in.hasListener = core.config().summary().httpListen.has_value() || core.config().summary().socksListen.has_value();
    in.desktopHasSystemProxy = core.desktopHasSystemProxy();
    return in;
}

void SystemProxyPill::follow()
{
    apply(WindowRules::proxyPill(inputs(m_context.core)));
}

void SystemProxyPill::apply(const WindowRules::ProxyPillLook &look)
{
    // The look is stored before it is applied, so look() reports exactly what the pill shows.
    m_look = look;
    setOn(look.on);
    setWarning(look.warning);
    setEnabled(look.enabled);
    setToolTip(Localization::translateKey(look.help));
}

ToolbarPills::ToolbarPills(UiContext &context, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"toolbarPills"_s);
    auto *row = new QHBoxLayout(this);
    // The 3-pixel inset keeps the pills clear of the plate's rim and hairline.
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(8);
    m_systemProxy = new SystemProxyPill(context, this);
    row->addWidget(m_systemProxy);
    m_enhanced = new EnhancedModePill(this);
    // The enhanced-mode pill gets its data through KitFeeds; only the proxy pill follows the core
    // itself.
    KitFeeds::feed(m_enhanced, context);
    m_enhanced->setObjectName(u"enhancedModePill"_s);
    row->addWidget(m_enhanced);
    // Fixed both ways, so the group keeps its pills' combined size hint and the toolbar does not
    // stretch it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolbarPills::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QColor fill = DS::color(DS::ColorToken::surface, this);
    // The plate takes the surface colour at 72 % of its alpha, slightly more opaque than the
    // sidebar footer's 65 %.
    fill.setAlphaF(float(fill.alphaF() * 0.72));
    p.fillPath(WindowPaint::rounded(plate, 12), fill);
    p.setPen(QPen(DS::color(DS::ColorToken::hairline, this), 0.5));
    p.drawPath(WindowPaint::rounded(plate, 12));
}
