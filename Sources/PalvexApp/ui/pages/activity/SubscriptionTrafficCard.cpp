/*
 * Shows today's traffic per subscription as rows of name, bytes, a share bar and seven day bars,
 * and lets the user reset the counting after a confirmation. The card rebuilds from
 * `SubscriptionTrafficCardModel::of` each time Core reports a change in subscriptions or status,
 * and throws its body away and builds it again only when `sameShown` finds a difference.
 * `SubscriptionShareBar` and `SubscriptionWeekBars` only paint what the model hands them. The
 * header action opens a window-modal box, and only its reset button starts `runReset`, a coroutine
 * that needs nothing from the card once it has begun.
 */
#include "SubscriptionTrafficCard.h"

#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"

#include "engine/Core.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using Model = SubscriptionTrafficCardModel;

// Compares only the fields the card shows, so `refresh` can skip a rebuild when a new model would
// look the same. Row equality depends on `Model::Row`'s own `==`.
bool sameShown(const Model &a, const Model &b)
{
    return a.rows == b.rows && a.total == b.total && a.note == b.note && a.actionEnabled == b.actionEnabled
        && a.emptyText == b.emptyText && a.moreText == b.moreText;
}

// Runs the confirmed reset; a message it answers goes to the error banner. Lives on after the
// card, which may be gone when the answer comes.
QCoro::Task<> runReset(SubscriptionCommands *subscriptions, QPointer<Core> core)
{
    // An empty optional means the reset went through, and then nothing is reported.
    std::optional<QString> message;
    try {
        QCoro::Task<std::optional<QString>> reset = subscriptions->resetSubscriptionTraffic();
        message = co_await reset;
    } catch (...) {
        // An exception from the command ends the task quietly and sets no banner.
        co_return;
    }
    // The QPointer is null once Core is destroyed, so a late answer never reaches a deleted
    // object.
    if (message && core)
        core->setLastActionError(Model::resetFailedPrefix + *message);
}

QWidget *makeRow(const Model::Row &row, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(u"subscriptionTrafficRow"_s);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *left = new QVBoxLayout;
    left->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    // A subscription name is data: shown as it is.
    auto *name = new TokenLabel(row.name, DS::FontToken::labelStrong, DS::ColorToken::ink, widget);
    name->setElideMode(Qt::ElideMiddle);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(name, 1);
    auto *bytes = new TokenLabel(Localization::translate(row.todayText), DS::FontToken::label, DS::ColorToken::ink, widget);
    line->addWidget(bytes, 0, Qt::AlignRight);
    left->addLayout(line);
    auto *share = new SubscriptionShareBar(row.share, widget);
    left->addWidget(share);
    layout->addLayout(left, 1);

    auto *week = new SubscriptionWeekBars(row.bars, widget);
    week->setAccessibleName(Localization::translate(Model::weekLabel));
    layout->addWidget(week, 0, Qt::AlignBottom);
    return widget;
}

} // namespace

// The share is stored as given and is clamped only when painted.
SubscriptionShareBar::SubscriptionShareBar(double share, QWidget *parent) : QWidget(parent), m_share(share)
{
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SubscriptionShareBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    p.setBrush(DS::color(DS::ColorToken::wellStrong, this));
    p.drawRoundedRect(track, 2, 2);
    // Clamps the share to [0, 1]. For example, a 200-wide track with share 0.25 gets a 50-wide
    // accent part, and a negative share draws no accent part at all.
    const double width = track.width() * std::clamp(m_share, 0.0, 1.0);
    if (width > 0) {
        p.setBrush(DS::color(DS::ColorToken::accent, this));
        // The horizontal radius is at most half the width, so a bar narrower than 4 px still forms
        // a valid rounded shape.
        p.drawRoundedRect(QRectF(0, 0, width, track.height()), std::min(2.0, width / 2), 2);
    }
}

SubscriptionWeekBars::SubscriptionWeekBars(QList<SubscriptionTrafficCardModel::Bar> bars, QWidget *parent)
    : QWidget(parent)
    , m_bars(std::move(bars))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

QSize SubscriptionWeekBars::sizeHint() const
{
    const int n = int(m_bars.size());
    // With n bars the width is n·6 + (n−1)·3. Seven bars give 42 + 18 = 60, and no bars give 0.
    return {n > 0 ? n * barWidth + (n - 1) * barSpacing : 0, int(SubscriptionTrafficCardModel::barAreaHeight)};
}

QRectF SubscriptionWeekBars::barRect(int index) const
{
    const double h = m_bars.at(index).height;
    // Bars advance 9 px each (6 wide plus a 3 gap) and hang from the widget's bottom edge. For
    // example, index 2 at height 10 in a 26-high widget spans x 18–24 and y 16–26.
    return {double(index * (barWidth + barSpacing)), height() - h, double(barWidth), h};
}

bool SubscriptionWeekBars::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        for (int i = 0; i < m_bars.size(); ++i) {
            const QRectF r = barRect(i);
            // The whole column of a bar answers, not only its painted part.
            if (help->pos().x() >= r.left() && help->pos().x() < r.right() + barSpacing) {
                QToolTip::showText(help->globalPos(), Localization::translate(m_bars.at(i).tooltip), this);
                return true;
            }
        }
        // No bar lies under the pointer, so any tooltip still showing is hidden. Returning true
        // keeps QWidget from showing a tooltip of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void SubscriptionWeekBars::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor accent = DS::color(DS::ColorToken::accent, this);
    QColor earlier = accent;
    // Earlier days use the accent at 35% of its own alpha, and today's bar uses the full accent.
    earlier.setAlphaF(float(accent.alphaF() * 0.35));
    for (int i = 0; i < m_bars.size(); ++i) {
        p.setBrush(m_bars.at(i).today ? accent : earlier);
        p.drawRoundedRect(barRect(i), 1.5, 1.5);
    }
}

SubscriptionTrafficCard::SubscriptionTrafficCard(UiContext &context, QWidget *parent)
    : DashboardCard(Model::title, Model::icon, parent)
    , m_context(context)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    setObjectName(u"subscriptionTrafficCard"_s);
    setAction(Action{Model::actionTitle, Model::actionIcon, [this] { confirmReset(); }});
    connect(&context.core, &Core::subscriptionsChanged, this, &SubscriptionTrafficCard::refresh);
    connect(&context.core, &Core::statusChanged, this, &SubscriptionTrafficCard::refresh);
    // The first refresh always builds, because `m_built` is still false.
    refresh();
}

void SubscriptionTrafficCard::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    refresh();
}

QStringList SubscriptionTrafficCard::shownNames() const
{
    QStringList names;
    for (const Model::Row &row : m_model.shown())
        names.append(row.name);
    return names;
}

void SubscriptionTrafficCard::refresh()
{
    Model model = Model::of(m_context.core, m_clock());
    // `m_built` forces the first build even when the new model matches the default-constructed
    // `m_model`.
    if (m_built && sameShown(model, m_model))
        return;
    m_model = std::move(model);
    m_built = true;
    rebuild();
}

void SubscriptionTrafficCard::rebuild()
{
    setNote(m_model.note);
    setActionEnabled(m_model.actionEnabled);

    QVBoxLayout *layout = body();
    // Taking every item out also removes the stretches and the rows' nested layout from the last
    // build.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item; // the rows' layout too; the widgets go below
    // Row widgets, the empty label and the "more" label are all direct children of the body
    // widget. Deleting them also deletes each row's labels and bars.
    qDeleteAll(bodyWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // When the model has an empty text, that text sits centred between two stretches and no rows
    // are built.
    if (m_model.emptyText) {
        layout->addStretch(1);
        auto *empty = new TokenLabel(Localization::translate(*m_model.emptyText), DS::FontToken::small,
            DS::ColorToken::ink3, bodyWidget());
        empty->setObjectName(u"subscriptionTrafficEmpty"_s);
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty);
        layout->addStretch(1);
        return;
    }
    // The rows stand 10 apart, closer than the card's body spacing.
    auto *rows = new QVBoxLayout;
    rows->setSpacing(10);
    for (const Model::Row &row : m_model.shown())
        rows->addWidget(makeRow(row, bodyWidget()));
    layout->addLayout(rows);
    layout->addStretch(1);
    // The "more" line follows the stretch, so it sits at the body's bottom under the rows.
    if (m_model.moreText) {
        auto *more = new TokenLabel(Localization::translate(*m_model.moreText), DS::FontToken::caption,
            DS::ColorToken::ink3, bodyWidget());
        more->setObjectName(u"subscriptionTrafficMore"_s);
        layout->addWidget(more, 0, Qt::AlignHCenter);
    }
}

QMessageBox *SubscriptionTrafficCard::confirmation() const
{
    return m_confirmation;
}

void SubscriptionTrafficCard::confirmReset()
{
    // The QPointer goes null when the box is deleted on close, so only one confirmation can be
    // open at a time.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"subscriptionTrafficResetConfirmation"_s);
    box->setWindowModality(Qt::WindowModal);
    // The one translated title serves as both the window title and the main text.
    const QString title = Localization::translateKey(Model::confirmTitle);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(Localization::translate(Model::confirmMessage));
    QPushButton *reset = box->addButton(Localization::translate(Model::confirmButton), QMessageBox::DestructiveRole);
    reset->setObjectName(u"confirmSubscriptionTrafficReset"_s);
    QPushButton *cancel = box->addButton(Localization::translate(Model::cancelButton), QMessageBox::RejectRole);
    cancel->setObjectName(u"cancelSubscriptionTrafficReset"_s);
    // Cancel is both the default and the escape button, so neither Enter nor Esc resets anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The lambda captures these pointers rather than the card. `runReset` can then go on after the
    // card is gone, and `core` is re-checked when the answer arrives.
    SubscriptionCommands *subscriptions = &m_context.commands.subscriptions;
    QPointer<Core> core(&m_context.core);
    // `finished` fires however the box closes, and only a click on the reset button starts the
    // reset.
    connect(box, &QDialog::finished, this, [box, reset, subscriptions, core] {
        if (box->clickedButton() == reset)
            runReset(subscriptions, core);
    });
    m_confirmation = box;
    // `open` returns at once; the box blocks only its window and deletes itself when closed.
    box->open();
}
