/*
 * Keeps the main window's column of banners in step with the core. The column holds an
 * action-error banner, a passive problem notice, the update banner, a notice about another system
 * proxy, a profile-switching notice and a core-stopped notice. Each refresh compares the core's
 * current value with what it last built and returns early when nothing changed. Otherwise it
 * removes the old banner and builds a new one, inserting it after the banners that belong above
 * it. Error and problem banners follow noticesChanged; the rest follow takeover, status and
 * profile changes. The capsule, spinner and notice widgets defined here are the pieces these
 * banners are built from.
 */
#include "WindowBanners.h"

#include "UpdateAvailableBanner.h"
#include "WindowRules.h"
#include "WindowPaint.h"
#include "WindowTexts.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/KitTexts.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SpringTransition.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/context/UiContext.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Padding at each end, the gap between symbol, title and detail, and the glyph's pixel size;
// sizeHint, minimumSizeHint and paintEvent all use these, so they must agree.
constexpr int capsulePadding = 12;
constexpr int capsuleSpacing = 7;
constexpr int warningGlyph = 14;

} // namespace

// The warning capsule: surface, warn at 0.07 over it, a 0.75 border of warn at 0.24; the symbol,
// the title and the detail, which is shortened in the middle when the row is narrow.
class OtherProxyCapsule : public QWidget {
public:
    explicit OtherProxyCapsule(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(OtherProxyNotice::capsuleHeight);
        // Maximum horizontally: never wider than its hint, but it may shrink down to
        // minimumSizeHint, and the detail gives up that room.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    void setTexts(const QString &title, const QString &detail)
    {
        m_title = title;
        m_detail = detail;
        updateGeometry();
        update();
    }
    QString detail() const { return m_detail; }

    QSize sizeHint() const override
    {
        const int title = QFontMetrics(DS::font(DS::FontToken::smallStrong)).horizontalAdvance(m_title);
        const int detail = QFontMetrics(DS::font(DS::FontToken::small)).horizontalAdvance(m_detail);
        // At this width, paintEvent's title ends at x = 40 + title, so the detail gets room =
        // width − 12 − x = detail + 1, enough to draw it in full.
        return { 2 * capsulePadding + warningGlyph + 2 * capsuleSpacing + title + detail + 1,
            OtherProxyNotice::capsuleHeight };
    }
    QSize minimumSizeHint() const override
    {
        const int title = QFontMetrics(DS::font(DS::FontToken::smallStrong)).horizontalAdvance(m_title);
        // The detail and its gap are left out: at this width room works out to −7, so the title
        // always shows and no detail is drawn.
        return { 2 * capsulePadding + warningGlyph + capsuleSpacing + title, OtherProxyNotice::capsuleHeight };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 0.75 pen, centred on the path, inside the widget.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = WindowPaint::rounded(area, area.height() / 2);
        p.fillPath(shape, DS::color(DS::ColorToken::surface, this));
        const QColor warn = DS::color(DS::ColorToken::warn, this);
        p.fillPath(shape, Blend::faded(warn, 0.07));
        p.setPen(QPen(Blend::faded(warn, 0.24), 0.75));
        p.drawPath(shape);

        qreal x = capsulePadding;
        p.setPen(warn);
        p.setFont(Symbols::font(warningGlyph));
        p.drawText(QRectF(x, 0, warningGlyph, height()), Qt::AlignCenter, Symbols::glyph(u"exclamationmark.circle.fill"_s));
        x += warningGlyph + capsuleSpacing;
        const QFont strong = DS::font(DS::FontToken::smallStrong);
        p.setFont(strong);
        p.setPen(DS::color(DS::ColorToken::ink, this));
        const int titleWidth = QFontMetrics(strong).horizontalAdvance(m_title);
        // The rectangle is one pixel wider than the measured advance, so the title is not clipped
        // by rounding.
        p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
        x += titleWidth + capsuleSpacing;
        const QFont small = DS::font(DS::FontToken::small);
        p.setFont(small);
        p.setPen(DS::color(DS::ColorToken::ink2, this));
        const int room = int(width() - capsulePadding - x);
        // At zero or negative room, elidedText would have nothing to fit, so the detail is
        // skipped.
        if (room > 0)
            p.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(m_detail, Qt::ElideMiddle, room));
    }

private:
    QString m_title;
    QString m_detail;
};

BusySpinner::BusySpinner(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void BusySpinner::showEvent(QShowEvent *)
{
    // The timer starts only if none is running, and never with reduce motion, where the arc stays
    // still. At 50 ms per 30° step, one turn takes 600 ms.
    if (!m_timer && !DS::reduceMotion())
        m_timer = startTimer(50);
}

void BusySpinner::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    // The id is reset to zero so the next showEvent can start a timer again.
    m_timer = 0;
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
    // Qt measures arc angles in sixteenths of a degree, with positive angles going
    // counter-clockwise; using −m_angle as the start makes the 100° arc move clockwise.
    p.drawArc(ring, -m_angle * 16, 100 * 16);
}

OtherProxyNotice::OtherProxyNotice(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"otherProxyNotice"_s);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(28, 8, 28, 0);
    m_capsule = new OtherProxyCapsule(this);
    m_capsule->setToolTip(Localization::translateKey(WindowTexts::otherProxyHelp));
    // At the leading edge, as wide as its texts while the row has the room.
    outer->addWidget(m_capsule, 1, Qt::AlignLeft);
}

void OtherProxyNotice::setDescription(const QString &description)
{
    // The title is a fixed text; only the detail changes with the description.
    m_capsule->setTexts(Localization::translate(WindowTexts::otherProxyTitle),
        Localization::translate(WindowRules::otherProxyDetail(description)));
}

QString OtherProxyNotice::detail() const
{
    return m_capsule->detail();
}

SwitchingNotice::SwitchingNotice(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"switchingNotice"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(28, 8, 28, 0);
    row->setSpacing(8);
    m_spinner = new BusySpinner(this);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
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

QWidget *WindowBanners::makeCoreStoppedNotice(UiContext &context, QWidget *parent)
{
    // 28 at the sides, 8 above, like the other banners.
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(28, 8, 28, 0);
    auto *notice = new NoticeCard(DS::ColorToken::warn, u"exclamationmark.triangle.fill"_s, WindowTexts::coreStoppedTitle,
        WindowTexts::coreStoppedDetail, box);
    notice->setObjectName(u"coreStoppedNotice"_s);
    // Long translations wrap rather than widen the smallest window.
    for (TokenLabel *label : notice->findChildren<TokenLabel *>())
        label->setWordWrap(true);
    auto *off = new CapsuleButton(Localization::translate(WindowTexts::turnProxyOff), CapsuleButton::Kind::secondary, notice);
    off->setObjectName(u"turnProxyOff"_s);
    // Using box as the receiver ends the connection when the banner is deleted; context is
    // captured by reference and must outlive the box.
    QObject::connect(off, &QAbstractButton::clicked, box, [&context] { context.commands.takeover.setSystemProxy(false); });
    notice->addAction(off);
    auto *on = new CapsuleButton(Localization::translate(WindowTexts::turnProxyOnAgain), CapsuleButton::Kind::primary, notice);
    on->setObjectName(u"turnProxyOnAgain"_s);
    QObject::connect(on, &QAbstractButton::clicked, box, [&context] { context.commands.takeover.setSystemProxy(true); });
    notice->addAction(on);
    layout->addWidget(notice);
    return box;
}

QWidget *WindowBanners::makeProblemBanner(const ProblemNotice &notice, std::function<void()> dismiss, QWidget *parent)
{
    // A warning, not the failure of an action: its headline and hint, the whole text in the
    // tooltip, and a close button that dismisses it. 28 at the sides, 8 above.
    auto *box = new QWidget(parent);
    box->setObjectName(u"problemBanner"_s);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(28, 8, 28, 0);
    const FriendlyError &error = notice.error;
    auto *card = new NoticeCard(DS::ColorToken::warn, u"exclamationmark.triangle.fill"_s,
        Localization::translate(error.headline), Localization::translate(error.hint.value_or(QString())), box);
    // The tooltip carries the full detail, while the card shows only the headline and the hint.
    card->setToolTip(Localization::translate(error.detail.value_or(QString())));
    for (TokenLabel *label : card->findChildren<TokenLabel *>())
        label->setWordWrap(true);
    auto *close = new RoundIconButton(u"xmark"_s, false, card);
    close->setObjectName(u"closeBanner"_s);
    close->setAccessibleName(Localization::translateKey(KitTexts::close));
    // The caller's dismiss is moved into the connection, which runs it on each click.
    QObject::connect(close, &QAbstractButton::clicked, box, std::move(dismiss));
    card->addAction(close);
    layout->addWidget(card);
    return box;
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
    connect(&m_core, &Core::noticesChanged, this, &WindowBanners::refreshProblem);
    for (auto signal : { &Core::takeoverChanged, &Core::statusChanged, &Core::profileChanged })
        connect(&m_core, signal, this, &WindowBanners::refresh);
    // The signals report only later changes, so the three refreshes build whatever the core
    // already holds.
    refreshError();
    refreshProblem();
    refresh();
}

void WindowBanners::refreshError()
{
    const QString message = m_core.lastActionError().value_or(QString());
    // This returns early when the message is the same and a banner exists exactly when there is a
    // message; e.g. an empty message with no banner does nothing.
    if (message == m_errorMessage && (m_error != nullptr) == !message.isEmpty())
        return;
    m_errorMessage = message;
    // A new message replaces the old one in place; only the first arrives and the last leaves.
    const bool replacing = m_error && !message.isEmpty();
    if (!replacing)
        leave(m_error);
    delete m_error.data();
    if (message.isEmpty())
        return;
    m_error = new ErrorBanner(m_context.clipboard, message, this);
    m_error->setObjectName(u"errorBanner"_s);
    // Dismissing clears the core's error; the banner itself is removed by a later refreshError,
    // not here.
    connect(m_error.data(), &ErrorBanner::dismissRequested, this, [this] { m_core.setLastActionError(std::nullopt); });
    // Index 0 puts the error at the top of the column.
    m_column->insertWidget(0, m_error);
    if (replacing)
        m_error->show();
    else
        Motion::moveIn(m_error);
}

void WindowBanners::refreshProblem()
{
    const std::optional<ProblemNotice> &notice = m_core.problemNotice();
    // Only passive notices appear as banners here.
    const bool shown = notice && notice->passive;
    // The detail is compared when there is one, else the headline, so a change in either rebuilds
    // the banner.
    const QString text = shown ? notice->error.detail.value_or(notice->error.headline) : QString();
    // This skips work when presence already matches and either nothing shows or the same notice id
    // carries the same text.
    if (shown == (m_problem != nullptr) && (!shown || (notice->id == m_problemID && text == m_problemText)))
        return;
    const bool replacing = m_problem && shown;
    if (!replacing)
        leave(m_problem);
    delete m_problem.data();
    // With nothing shown the id becomes a null QUuid, so any later notice compares as new.
    m_problemID = shown ? notice->id : QUuid();
    m_problemText = text;
    if (!shown)
        return;
    m_problem = makeProblemBanner(*notice, [this] { m_core.setProblemNotice(std::nullopt); }, this);
    // The problem goes right below the error when there is one, else at the top.
    m_column->insertWidget(m_error ? m_column->indexOf(m_error) + 1 : 0, m_problem);
    if (replacing)
        m_problem->show();
    else
        Motion::moveIn(m_problem);
}

void WindowBanners::leave(QWidget *banner)
{
    if (banner)
        Motion::moveOut(banner);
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

    const std::optional<QString> &other = m_core.takeover().otherSystemProxy();
    if (WindowRules::otherProxyShown(other, m_core.takeoverOperations().displayedSystemProxyOn())) {
        const bool arriving = !m_otherProxy;
        if (arriving) {
            m_otherProxy = new OtherProxyNotice(this);
            placeAfter(m_otherProxy, { m_error, m_update });
        }
        // The description is set on every refresh, not only on arrival, so a change in the other
        // proxy updates the text in place.
        m_otherProxy->setDescription(*other);
        if (arriving)
            Motion::moveIn(m_otherProxy);
    } else {
        leave(m_otherProxy);
        delete m_otherProxy.data();
    }

    if (const std::optional<QString> &profile = m_core.config().switchingProfile()) {
        const bool arriving = !m_switching;
        if (arriving) {
            m_switching = new SwitchingNotice(this);
            // Switching goes below the other-proxy notice as well, when there is one.
            placeAfter(m_switching, { m_error, m_update, m_otherProxy });
        }
        m_switching->setProfile(*profile);
        if (arriving)
            Motion::moveIn(m_switching);
    } else {
        leave(m_switching);
        delete m_switching.data();
    }

    if (WindowRules::coreStoppedShown(m_core.takeover().systemProxyOn(), m_core.takeover().busy(), m_core.state().kind())) {
        // This banner has no changing text, so it is built once and then left alone until it is no
        // longer needed; it is appended at the bottom of the column.
        if (!m_coreStopped) {
            m_coreStoppedBox = makeCoreStoppedNotice(m_context, this);
            // The card is looked up so that later refreshes can tell whether this notice already
            // exists.
            m_coreStopped = m_coreStoppedBox->findChild<NoticeCard *>();
            m_column->addWidget(m_coreStoppedBox);
            Motion::moveIn(m_coreStoppedBox);
        }
    } else {
        leave(m_coreStoppedBox);
        delete m_coreStoppedBox.data();
    }
}
