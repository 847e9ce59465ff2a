// Where the activity page gets its proxy chain card. There is no chain card yet: the page shows
// nothing in its place rather than a placeholder.
#pragma once

class QWidget;
struct UiContext;

namespace ProxyChainCardSlot {

// The card, or null when there is none to show.
QWidget *make(UiContext &context, QWidget *parent);

} // namespace ProxyChainCardSlot
