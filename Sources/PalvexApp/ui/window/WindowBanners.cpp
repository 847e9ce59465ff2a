#include "WindowBanners.h"

#include "UpdateAvailableBanner.h"
#include "WindowRules.h"
#include "WindowPaint.h"
#include "WindowTexts.h"

#include "engine/Core.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/UiContext.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The warning capsule: surface, warn at 0.07 over it, a 0.75 border of warn at 0.24.
class WarningCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = WindowPaint::rounded(area, area.height() / 2);
        p.fillPath(shape, DS::color(DS::ColorToken::surface, this));
        QColor warn = DS::color(DS::ColorToken::warn, this);
        QColor wash = warn;
        wash.setAlphaF(0.07f);
        p.fillPath(shape, wash);
        warn.setAlphaF(0.24f);
        p.setPen(QPen(warn, 0.75));
        p.drawPath(shape);
    }
};

} // namespace

BusySpinner::BusySpinner(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
    if (!DS::reduceMotion())
        startTimer(50);
}

void BusySpinner::timerEvent(QTimerEvent *)
{
    m_angle = (m_angle + 30) % 360;
    update();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor track = DS::color(DS::ColorToken::ink3, this);
    track.setAlphaF(0.25f);
    p.setPen(QPen(track, 2));
    p.drawEllipse(ring);
    p.setPen(QPen(DS::color(DS::ColorToken::ink2, this), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, -m_angle * 16, 100 * 16);
}

OtherProxyNotice::OtherProxyNotice(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"otherProxyNotice"_s);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(28, 8, 28, 0);
    m_capsule = new WarningCapsule(this);
    m_capsule->setFixedHeight(capsuleHeight);
    m_capsule->setToolTip(Localization::translateKey(WindowTexts::otherProxyHelp));
    auto *row = new QHBoxLayout(m_capsule);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(7);
    auto *symbol = new SymbolView(u"exclamationmark.circle.fill"_s, m_capsule);
    symbol->setTone(DS::ColorToken::warn);
    symbol->setGlyphSize(14);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(new TokenLabel(Localization::translate(WindowTexts::otherProxyTitle), DS::FontToken::smallStrong,
                       DS::ColorToken::ink, m_capsule),
        0, Qt::AlignVCenter);
    m_detail = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, m_capsule);
    m_detail->setObjectName(u"otherProxyDetail"_s);
    row->addWidget(m_detail, 1, Qt::AlignVCenter);
    // The capsule takes what it needs at the leading edge; a long detail is shortened in the middle.
    outer->addWidget(m_capsule, 1, Qt::AlignLeft);
}

void OtherProxyNotice::setDescription(const QString &description)
{
    m_detail->setText(Localization::translate(WindowRules::otherProxyDetail(description)));
    m_detail->setElideMode(Qt::ElideMiddle);
    const QFontMetrics fm(DS::font(DS::FontToken::small));
    // Room for the whole detail when the window has it.
    m_detail->setMinimumWidth(0);
    m_detail->setMaximumWidth(fm.horizontalAdvance(m_detail->text()) + 2);
}

QString OtherProxyNotice::detail() const
{
    return m_detail->text();
}

SwitchingNotice::SwitchingNotice(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"switchingNotice"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(28, 8, 28, 0);
    row->setSpacing(8);
    row->addWidget(new BusySpinner(this), 0, Qt::AlignVCenter);
    m_text = new TokenLabel(QString(), DS::FontToken::small, DS::ColorToken::ink2, this);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void SwitchingNotice::setProfile(const QString &profile)
{
    m_text->setText(WindowRules::switchingText(profile));
}

QString SwitchingNotice::text() const
{
    return m_text->text();
}

WindowBanners::WindowBanners(UiContext &context, Updater *updater, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_core(context.core)
{
    setObjectName(u"windowBanners"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_update = new UpdateAvailableBanner(updater, m_core.defaults(), this);
    m_column->addWidget(m_update);

    connect(&m_core, &Core::noticesChanged, this, &WindowBanners::refreshError);
    for (auto signal : { &Core::takeoverChanged, &Core::statusChanged, &Core::profileChanged })
        connect(&m_core, signal, this, &WindowBanners::refresh);
    refreshError();
    refresh();
}

void WindowBanners::refreshError()
{
    const QString message = m_core.lastActionError().value_or(QString());
    if (message == m_errorMessage && (m_error != nullptr) == !message.isEmpty())
        return;
    m_errorMessage = message;
    delete m_error.data();
    if (message.isEmpty())
        return;
    m_error = new ErrorBanner(m_context.clipboard, message, this);
    m_error->setObjectName(u"errorBanner"_s);
    connect(m_error.data(), &ErrorBanner::dismissRequested, this, [this] { m_core.setLastActionError(std::nullopt); });
    m_column->insertWidget(0, m_error);
}

void WindowBanners::refresh()
{
    // Position of each later banner: after the error and the update banner.
    const auto placeAfter = [this](QWidget *widget, std::initializer_list<QWidget *> before) {
        int index = 0;
        for (QWidget *w : before)
            if (w)
                index = std::max(index, m_column->indexOf(w) + 1);
        m_column->insertWidget(index, widget);
    };

    const std::optional<QString> &other = m_core.otherSystemProxy();
    if (WindowRules::otherProxyShown(other, m_core.displayedSystemProxyOn())) {
        if (!m_otherProxy) {
            m_otherProxy = new OtherProxyNotice(this);
            placeAfter(m_otherProxy, { m_error, m_update });
        }
        m_otherProxy->setDescription(*other);
    } else {
        delete m_otherProxy.data();
    }

    if (const std::optional<QString> &profile = m_core.switchingProfile()) {
        if (!m_switching) {
            m_switching = new SwitchingNotice(this);
            placeAfter(m_switching, { m_error, m_update, m_otherProxy });
        }
        m_switching->setProfile(*profile);
    } else {
        delete m_switching.data();
    }

    if (WindowRules::coreStoppedShown(m_core.systemProxyOn(), m_core.takeoverBusy(), m_core.state().kind())) {
        if (!m_coreStopped) {
            m_coreStopped = new NoticeCard(DS::ColorToken::warn, u"exclamationmark.triangle.fill"_s,
                WindowTexts::coreStoppedTitle, WindowTexts::coreStoppedDetail);
            m_coreStopped->setObjectName(u"coreStoppedNotice"_s);
            auto *off = new CapsuleButton(Localization::translate(WindowTexts::turnProxyOff), CapsuleButton::Kind::secondary);
            off->setObjectName(u"turnProxyOff"_s);
            connect(off, &QAbstractButton::clicked, this, [this] { m_context.actions.setSystemProxy(false); });
            m_coreStopped->addAction(off);
            auto *on = new CapsuleButton(Localization::translate(WindowTexts::turnProxyOnAgain), CapsuleButton::Kind::primary);
            on->setObjectName(u"turnProxyOnAgain"_s);
            connect(on, &QAbstractButton::clicked, this, [this] { m_context.actions.setSystemProxy(true); });
            m_coreStopped->addAction(on);
            // 28 at the sides, 8 above, like the other banners.
            auto *box = new QWidget(this);
            auto *layout = new QVBoxLayout(box);
            layout->setContentsMargins(28, 8, 28, 0);
            m_coreStopped->setParent(box);
            layout->addWidget(m_coreStopped);
            m_coreStoppedBox = box;
            m_column->addWidget(box);
        }
    } else {
        delete m_coreStoppedBox.data();
    }
}
