/*
 * Shows a dashboard card with the active connection count as a large number and, beneath it, three
 * smaller counts: recorded requests, rejected requests and policy groups. The constructor reads
 * the starting values through current() and then connects to the live data and Core signals. Each
 * signal marks what must be recounted and calls refresh(), which asks current() for the new values
 * and updates only the numbers that differ. The active count is read on every refresh. Recorded
 * and rejected are recounted only after the request rows changed, and groups only after policies
 * changed.
 */
#include "ConnectionsCard.h"

#include "ActivityPageTexts.h"
#include "ActivityRules.h"

#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/context/UiContext.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/Routing.h"

#include "Platform/Localization.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A number over its label; the column takes the width its slot offers.
BigNumber *statistic(QHBoxLayout *row, QWidget *parent, qint64 value, const QString &label, const QString &name)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    auto *number = new BigNumber(QString::number(value), QString(), 60, 18, parent);
    number->setObjectName(name);
    number->setMinimumWidth(0);
    number->setMaximumWidth(QWIDGETSIZE_MAX);
    number->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(number);
    auto *text = new TokenLabel(Localization::translate(label), DS::FontToken::small, DS::ColorToken::ink2, parent);
    text->setWordWrap(true);
    column->addWidget(text);
    row->addLayout(column, 1);
    return number;
}

} // namespace

ConnectionsCard::ConnectionsCard(UiContext &context, QWidget *parent)
    : DashboardCard(ActivityPageTexts::connectionsTitle, ActivityPageTexts::connectionsIcon, parent)
    , m_context(context)
{
    setObjectName(u"connectionsCard"_s);
    setNote(ActivityPageTexts::connectionsNote);
    // The numbers start at the values they show; later changes count toward the new value.
    const Core &core = context.core;
    // Both dirty flags start true, so this first call computes all four values and clears the
    // flags before any widget exists.
    m_values = current();
    m_active = new BigNumber(QString::number(m_values.active), ActivityPageTexts::connectionsUnit, 120, 24, bodyWidget());
    m_active->setObjectName(u"activeConnections"_s);
    body()->addWidget(m_active);
    // A flexible gap of at least 12 (a box layout puts no spacing beside spacers).
    body()->addSpacing(12);
    // The stretch pushes the divider and the statistics row to the bottom of the body.
    body()->addStretch(1);
    auto *divider = new InsetDivider(0, 0.6, bodyWidget());
    divider->setFixedHeight(1);
    body()->addWidget(divider);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // Each statistic column is added with stretch 1, so the three columns share the row's width
    // equally.
    m_recorded = statistic(row, bodyWidget(), m_values.recorded, ActivityPageTexts::recorded, u"recordedRequests"_s);
    m_rejected = statistic(row, bodyWidget(), m_values.rejected, ActivityPageTexts::rejected, u"rejectedRequests"_s);
    m_groups = statistic(row, bodyWidget(), m_values.groups, ActivityPageTexts::policyGroups, u"policyGroups"_s);
    body()->addLayout(row);

    // The requests are counted once per turn of the event loop after a burst of changes.
    connect(&core.live(), &LiveData::requestsUpdated, this, [this](const RequestsDelta &delta) {
        // The same rows with new values (counters, a program's name learned late) count alike.
        if (delta.valuesOnly())
            return;
        // The flag is set even when a refresh is already queued, so that pending refresh still
        // recounts the requests.
        m_requestsDirty = true;
        if (m_queued)
            return;
        // At most one refresh is pending at a time: three updates in one burst cause a single
        // recount.
        m_queued = true;
        QMetaObject::invokeMethod(this, [this] {
            // The flag is cleared before refresh(), so an update that arrives during the refresh
            // queues a new one.
            m_queued = false;
            refresh();
        }, Qt::QueuedConnection);
    });
    connect(&core, &Core::policiesChanged, this, [this] {
        // A policy change refreshes at once, without queueing.
        m_groupsDirty = true;
        refresh();
    });
    // A traffic change sets no dirty flag, so it updates only the active count unless a recount is
    // already pending.
    connect(&core, &Core::trafficChanged, this, &ConnectionsCard::refresh);
}

ConnectionsCard::Values ConnectionsCard::current()
{
    const Core &core = m_context.core;
    Values next = m_values;
    // With no traffic snapshot the active count is 0.
    next.active = core.live().traffic() ? core.live().traffic()->active : 0;
    if (m_requestsDirty) {
        m_requestsDirty = false;
        // The recorded count is the length of the live connections list.
        next.recorded = core.live().connections().size();
        next.rejected = ActivityRules::rejectedCount(core.live().connections());
    }
    if (m_groupsDirty) {
        m_groupsDirty = false;
        next.groups = core.routing().strategyGroups().size();
    }
    return next;
}

void ConnectionsCard::refresh()
{
    const Values next = current();
    // Identical values change nothing and are not counted as a redraw.
    if (next == m_values)
        return;
    // m_redraws counts only refreshes that changed at least one value.
    ++m_redraws;
    const auto set = [](BigNumber *number, qint64 was, qint64 now) {
        if (was != now)
            number->setValue(QString::number(now));
    };
    set(m_active, m_values.active, next.active);
    set(m_recorded, m_values.recorded, next.recorded);
    set(m_rejected, m_values.rejected, next.rejected);
    set(m_groups, m_values.groups, next.groups);
    // The values are stored only after the widgets are set, so each set() call compares against
    // the previously shown value.
    m_values = next;
}
