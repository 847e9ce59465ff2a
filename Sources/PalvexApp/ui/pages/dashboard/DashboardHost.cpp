#include "DashboardHost.h"

namespace DashboardHost {

QString of(const QString &target)
{
    if (target.startsWith(u'[')) {
        const qsizetype close = target.indexOf(u']');
        if (close > 0 && close + 1 < target.size() && target.at(close + 1) == u':')
            return target.mid(1, close - 1);
        return target;
    }
    const qsizetype colon = target.indexOf(u':');
    // Exactly one colon: more is an IPv6 address without brackets, which names no port.
    if (colon > 0 && colon == target.lastIndexOf(u':') && !target.contains(u' '))
        return target.left(colon);
    return target;
}

}
