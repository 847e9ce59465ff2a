// What the chain editor's hop menus offer and where a new hop goes: the profile's own nodes, then
// the nodes its subscriptions yield, each id once. Pure functions of the snapshot and the hops.
#pragma once

#include "config/ProxyChainHop.h"

#include <QList>
#include <QString>

struct SubscriptionCatalog;

struct ChainNodeChoice {
    QString id;           // what a hop stores: a [Proxy] name or a catalogue node's reference
    QString title;        // the node's name
    QString source;       // "本地节点" (translated) or the subscription's name
    QString protocolName; // upper case; may be empty

    // The non-empty parts of source, protocol and title, joined with " · ".
    QString label() const;
    bool operator==(const ChainNodeChoice &) const = default;
};

namespace ChainNodeChoices {

inline constexpr qsizetype maximumHops = 16;
// Fewer hops than this cannot lose one.
inline constexpr qsizetype minimumRemovable = 3;

// The snapshot's policies that are neither groups nor DIRECT or REJECT, with their line's kind.
QList<ChainNodeChoice> local(const QString &snapshot);
// The catalogue's nodes in its order.
QList<ChainNodeChoice> catalogue(const SubscriptionCatalog &catalog);
// The first choice of each id, in order.
QList<ChainNodeChoice> firstOfEachId(const QList<ChainNodeChoice> &choices);

struct MenuItem {
    QString label; // shown as is: node names are data ("选择节点" comes translated)
    QString node;  // what choosing it stores in the hop

    bool operator==(const MenuItem &) const = default;
};
// The picker of hop `index`: "选择节点", then every choice that is its own node or no other hop's,
// then its own node when no choice has that id (a node deleted since), by its display label.
QList<MenuItem> menu(const QList<ProxyChainHop> &hops, qsizetype index, const QList<ChainNodeChoice> &choices);

// Where "添加中转" inserts so that the exit stays last: 1 (or the end) below three hops, else before
// the last.
qsizetype insertIndex(qsizetype count);
// "入口", "出口" or "中转" (untranslated).
QString role(qsizetype index, qsizetype count);

} // namespace ChainNodeChoices
