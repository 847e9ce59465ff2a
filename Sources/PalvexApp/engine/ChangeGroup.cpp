#include "engine/ChangeGroup.h"

void ChangeGroup::mark()
{
    if (!m_batcher->batching()) {
        m_emit();
        return;
    }
    if (m_pending)
        return;
    m_pending = true;
    m_batcher->m_pending.append(this);
}

void ChangeBatcher::end()
{
    if (--m_depth > 0)
        return;
    // Cleared before emitting: a receiver that changes values again is outside any batch and
    // announces its change at once.
    const QList<ChangeGroup *> groups = std::exchange(m_pending, {});
    for (ChangeGroup *group : groups)
        group->m_pending = false;
    for (ChangeGroup *group : groups)
        group->m_emit();
}
