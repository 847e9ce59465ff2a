/*
 * Always returns null, so callers get no proxy chain card.
 */
#include "ProxyChainCardSlot.h"

namespace ProxyChainCardSlot {

QWidget *make(UiContext &, QWidget *)
{
    return nullptr;
}

} // namespace ProxyChainCardSlot
