/*
 * Shows or hides the update banner, based on what the updater offers and which version the user
 * dismissed. refresh is the single path. It gets a look from WindowRules::updateBanner using the
 * available version, whether it is ready, and the stored dismissed version. With no look it hides
 * the banner; otherwise it sets the message and button text. refresh re-runs when the updater's
 * availability changes and when the dismissed-version key changes in the defaults. So the close
 * button only writes that key, and the hiding happens through the defaults' signal.
 */
#include "UpdateAvailableBanner.h"

#include "WindowTexts.h"
#include "WindowPaint.h"

#include "shell/Updater.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The capsule: the accent at 8 % under a 0.5 border of the accent at 25 %.
class BannerCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        // A radius of half the height gives round ends, whatever the height turns out to be.
        const QPainterPath shape = WindowPaint::rounded(area, area.height() / 2);
        // The opaque surface goes down first, so the 8 % accent wash tints a known base and not
        // whatever lies behind the banner.
        p.fillPath(shape, DS::color(DS::ColorToken::surface, this));
        QColor accent = DS::color(DS::ColorToken::accent, this);
        QColor wash = accent;
        wash.setAlphaF(0.08f);
        p.fillPath(shape, wash);
        accent.setAlphaF(0.25f);
        p.setPen(QPen(accent, 0.5));
        p.drawPath(shape);
    }
};

} // namespace

UpdateAvailableBanner::UpdateAvailableBanner(Updater *updater, Defaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_defaults(defaults)
{
    setObjectName(u"updateBanner"_s);
    auto *outer = new QHBoxLayout(this);
    // 28 at the sides and 8 above, with no bottom margin, the same as the other window banners.
    outer->setContentsMargins(28, 8, 28, 0);
    m_capsule = new BannerCapsule(this);
    auto *row = new QHBoxLayout(m_capsule);
    row->setContentsMargins(14, 4, 10, 4);
    row->setSpacing(9);
    m_symbol = new SymbolView(u"sparkles"_s, m_capsule);
    m_symbol->setTone(DS::ColorToken::accent);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    m_message = new TokenLabel(QString(), DS::FontToken::smallStrong, DS::ColorToken::ink, m_capsule);
    m_message->setObjectName(u"updateMessage"_s);
    row->addWidget(m_message, 0, Qt::AlignVCenter);
    m_action = new CapsuleButton(QString(), CapsuleButton::Kind::primary, m_capsule);
    m_action->setObjectName(u"updateAction"_s);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    m_close = new QToolButton(m_capsule);
    m_close->setObjectName(u"updateDismiss"_s);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFont(Symbols::font(10));
    m_close->setText(Symbols::glyph(u"xmark"_s));
    m_close->setToolTip(Localization::translateKey(WindowTexts::dismissVersion));
    m_close->setAccessibleName(Localization::translateKey(WindowTexts::dismissVersion));
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    // The capsule keeps its content's width at the leading edge.
    outer->addWidget(m_capsule, 0, Qt::AlignLeft);
    outer->addStretch(1);

    connect(m_action, &QAbstractButton::clicked, this, [this] {
        if (m_updater)
            m_updater->showAvailable();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        // The shown version is written only while a look exists; the banner then goes away through
        // the defaults' changed signal and refresh, not here.
        if (m_look)
            m_defaults.setString(dismissedKey, m_version);
    });
    connect(&defaults, &Defaults::changed, this, [this](const QString &key) {
        // Other keys in the defaults are ignored.
        if (key == dismissedKey)
            refresh();
    });
    // With no updater nothing is connected, and the refresh below finds no version, so the banner
    // stays hidden.
    if (updater)
        connect(updater, &Updater::availabilityChanged, this, &UpdateAvailableBanner::refresh);
    refresh();
}

QString UpdateAvailableBanner::dismissed() const
{
    return m_defaults.string(dismissedKey).value_or(QString());
}

void UpdateAvailableBanner::refresh()
{
    // m_updater is a QPointer, so an updater destroyed after construction reads as null here, and
    // the banner treats it as having no version.
    const std::optional<QString> version = m_updater ? m_updater->availableVersion() : std::nullopt;
    const bool ready = m_updater && m_updater->availableReady();
    // The old state is kept before m_look and m_version are overwritten, so the steps below can
    // tell arriving, replaced and unchanged apart.
    const bool wasShown = m_look.has_value();
    const QString previous = m_version;
    m_look = WindowRules::updateBanner(version, ready, dismissed());
    m_version = version.value_or(QString());
    if (!m_look) {
        // Dismissed or withdrawn: it moves out to the top edge.
        if (wasShown)
            Motion::moveOut(this);
        hide();
        return;
    }
    m_message->setText(m_look->message);
    m_action->setText(Localization::translate(m_look->button));
    // The button's size hint changes with its text; updateGeometry makes the layout measure it
    // again, so the left-aligned capsule resizes to fit.
    m_action->updateGeometry();
    // It arrives from the top edge; a newer version while shown bounces the sparkles instead, and
    // the same version turning ready changes the texts in place.
    if (!wasShown)
        Motion::moveIn(this);
    else if (m_version != previous)
        m_symbol->bounce();
}
