#include "ResidentMemory.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <malloc.h>

namespace ResidentMemory {

void trimHeap()
{
    ::malloc_trim(0);
}

std::size_t privateBytes()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    std::size_t anonymousKb = 0;
    std::size_t privateDirtyKb = 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        // "Anonymous:          1236 kB"
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
        const std::size_t kb = value.left(value.indexOf(' ')).toULongLong();
        if (line.startsWith("Anonymous:"))
            anonymousKb = kb;
        else if (line.startsWith("Private_Dirty:"))
            privateDirtyKb = kb;
    }
    // An anonymous page no other process maps is also a private dirty one: the union of the two
    // sets is the larger (this process shares no anonymous pages with a child).
    return std::max(anonymousKb, privateDirtyKb) * 1024;
}

} // namespace ResidentMemory
