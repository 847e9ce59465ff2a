// One copy of each long name that decoded records hold. A subscription may give a node or group a
// name of a megabyte, and every recent or open connection through it names it again (as its
// outbound, policy, rule or chain entry): two thousand records would hold two thousand copies.
// Records decoded through the pool share one (QString's implicit sharing), and views that key
// work by a name's storage do it once for all of them. Safe from any thread.
#pragma once

#include <QString>

namespace NamePool {

// Names shorter than this are cheap to hold twice and pass through untouched.
inline constexpr qsizetype pooledLength = 64;

// `name`, or an equal name already held by another record (then sharing its storage).
QString shared(QString name);

// The names the pool keeps now, for tests: it lets go of a name once no record holds it.
qsizetype size();

} // namespace NamePool
