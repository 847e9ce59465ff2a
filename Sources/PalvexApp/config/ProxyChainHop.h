// A hop of the chain being edited and the reordering of hops by dragging one onto another.
#pragma once

#include <QList>
#include <QString>
#include <QUuid>

struct ProxyChainHop {
    QUuid id = QUuid::createUuid(); // the row's identity while it exists and is dragged
    QString node;                   // a [Proxy] name or a catalogue node's id; "" while none is chosen

    bool operator==(const ProxyChainHop &) const = default;
};

namespace ProxyChainReorder {

// Moves the hop `dragged` so that it ends where `target` stood: just after it moving down, just
// before it moving up. False, and the list untouched, when either id is missing or they are equal.
bool move(const QUuid &dragged, const QUuid &target, QList<ProxyChainHop> &hops);

} // namespace ProxyChainReorder
