/*
 * Builds the sidebar's foot and keeps it in step with the core. The constructor lays out an icon
 * beside a two-line column: the name with the enhanced-mode badge above, the status dot and state
 * text below. It then connects the core's status, takeover and profile signals to refresh. refresh
 * reads the core state and the enhanced-mode flag and pushes them into the dot, the label and the
 * badge. The rounded background is drawn into a cached image and copied onto the widget on each
 * paint.
 */
#include "StatusFooter.h"

#include "WindowRules.h"
#include "WindowPaint.h"
#include "WindowTexts.h"

#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "ui/kit/AppIconView.h"
#include "ui/kit/CachedPicture.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/KitRules.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/pages/lists/KitFeeds.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

StatusFooter::StatusFooter(Core &core, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
{
    setObjectName(u"statusFooter"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);

    // The icon takes no stretch; the column added later takes stretch 1, so any extra width goes
    // to the texts.
    row->addWidget(new AppIconView(iconSize, this), 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    auto *first = new QHBoxLayout;
    first->setSpacing(5);
    auto *name = new TokenLabel(Localization::translate(WindowTexts::appName), DS::FontToken::labelStrong, DS::ColorToken::ink, this);
    first->addWidget(name);
    m_enhanced = new SymbolView(u"shield.lefthalf.filled"_s, this);
    m_enhanced->setObjectName(u"enhancedBadge"_s);
    m_enhanced->setTone(DS::ColorToken::accent);
    // The badge is sized from the caption font plus one pixel, not a fixed number, so it follows
    // the design system's type scale.
    m_enhanced->setGlyphSize(DS::font(DS::FontToken::caption).pixelSize() + 1);
    m_enhanced->setToolTip(Localization::translateKey(WindowTexts::enhancedMode));
    m_enhanced->setAccessibleName(Localization::translateKey(WindowTexts::enhancedMode));
    first->addWidget(m_enhanced);
    first->addStretch(1);
    column->addLayout(first);

    auto *second = new QHBoxLayout;
    second->setSpacing(4);
    // The dot starts as stopped only until the refresh at the end of the constructor sets the real
    // state.
    m_dot = new StatusDot(RunState::stopped, this);
    second->addWidget(m_dot);
    m_state = new TokenLabel(QString(), DS::FontToken::caption, DS::ColorToken::ink2, this);
    m_state->setObjectName(u"footerState"_s);
    // Minimum horizontally: the label may grow but never gets narrower than its text, and the
    // stretch after it takes what is left.
    m_state->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    second->addWidget(m_state);
    second->addStretch(1);
    column->addLayout(second);
    row->addLayout(column, 1);

    connect(&core, &Core::statusChanged, this, &StatusFooter::refresh);
    connect(&core, &Core::takeoverChanged, this, &StatusFooter::refresh);
    connect(&core, &Core::profileChanged, this, &StatusFooter::refresh);
    // The signals report only later changes, so one refresh here fills the texts for the first
    // paint.
    refresh();
}

QString StatusFooter::stateText() const
{
    return m_state->text();
}

bool StatusFooter::enhancedBadgeShown() const
{
    // isHidden reads the badge's own flag, so the answer holds even while the footer itself is off
    // screen.
    return !m_enhanced->isHidden();
}

void StatusFooter::refresh()
{
    // A single snapshot feeds both the dot and the text, so they cannot disagree within one
    // refresh.
    const CoreState state = m_core.displayedCoreState();
    m_dot->setState(KitFeeds::runState(state));
    m_state->setText(Localization::translate(WindowRules::stateText(state.kind())));
    m_enhanced->setVisible(m_core.takeoverOperations().displayedEnhancedModeOn());
}

void StatusFooter::paintEvent(QPaintEvent *)
{
    QColor fill = DS::color(DS::ColorToken::surface, this);
    // The surface at 65 % of its own alpha: an opaque surface becomes alpha 0.65, so whatever is
    // behind the sidebar shows through.
    fill.setAlphaF(float(fill.alphaF() * 0.65));
    const QColor hairline = DS::color(DS::ColorToken::hairline, this);
    // Both colours as #AARRGGBB strings form the cache key, so a change to either one redraws the
    // image; size and pixel ratio are passed separately.
    const QString key = fill.name(QColor::HexArgb) + hairline.name(QColor::HexArgb);
    const QImage &background = cachedPicture(m_background, size(), devicePixelRatioF(), key, [&](QPainter &painter) {
        // A quarter-pixel inset keeps the 0.5-wide hairline, which is centred on the path, inside
        // the image instead of cut off at its edges.
        const QRectF area = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        painter.fillPath(WindowPaint::rounded(area, radius), fill);
        painter.setPen(QPen(hairline, 0.5));
        painter.drawPath(WindowPaint::rounded(area, radius));
    });
    QPainter p(this);
    p.drawImage(QPointF(), background); // clipped to the part that is repainted
}
