#include "engine/PublicIP.h"

PublicIP::PublicIP(ChangeBatcher &batcher, QObject *parent)
    : QObject(parent)
    , m_changes(batcher, [this] { Q_EMIT changed(); })
{
}
