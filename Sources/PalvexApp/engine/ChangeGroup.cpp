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
    // A receiver may change values again: those go out after this round, each group once more at most.
    while (!m_pending.isEmpty()) {
        const QList<ChangeGroup *> groups = std::exchange(m_pending, {});
        for (ChangeGroup *group : groups)
            group->m_pending = false;
        for (ChangeGroup *group : groups)
            group->m_emit();
    }
}
