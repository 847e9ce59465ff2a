/*
 * Builds the takeover state's change group so that it emits changed, and runs each assignment to
 * the pending switch through the shown-state guard.
 */
#include "engine/TakeoverState.h"

TakeoverState::TakeoverState(ChangeBatcher &batcher, ShownStateGuard shownState, QObject *parent)
    : QObject(parent)
    , m_changes(batcher, [this] { Q_EMIT changed(); })
    , m_shownState(std::move(shownState))
{
}

void TakeoverState::setPendingTakeover(std::optional<PendingTakeover> value)
{
    m_shownState([&] { m_changes.assign(m_pendingTakeover, std::move(value)); });
}
