#include "engine/Routing.h"

Routing::Routing(ChangeBatcher &batcher, QObject *parent)
    : QObject(parent)
    , m_changes(batcher, [this] { Q_EMIT changed(); })
{
}

void Routing::adoptCoreMode(const QString &mode)
{
    if (!m_changingMode)
        setMode(mode);
}
