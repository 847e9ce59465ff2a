/*
 * Turns plain values into what the card shows. tile picks a status and then either the address
 * details or a placeholder with a note. interfaceRows groups local addresses by interface. Columns
 * holds the width arithmetic shared with IPFamilyLayout.
 */
#include "IPInfoRules.h"

#include "IPInfoTexts.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace IPInfoRules {

bool direct(bool running, const QString &currentPolicy)
{
    // The policy is compared as exact text.
    return !running || currentPolicy == u"DIRECT"_s;
}

QString subtitle(bool direct)
{
    return direct ? IPInfoTexts::directExit : IPInfoTexts::proxyExit;
}

QString familyTitle(IPFamily family)
{
    return u"IPv"_s + familyNumber(family);
}

QString localFamily(const QString &address)
{
    // Any colon counts, so "fe80::1" is IPv6.
    return address.contains(u':') ? u"IPv6"_s : u"IPv4"_s;
}

bool missingLocalIPv6(bool direct, const QList<LocalIPAddress> &local)
{
    // An empty local list counts as missing IPv6 on a direct route.
    return direct
        && std::none_of(local.cbegin(), local.cend(), [](const LocalIPAddress &a) { return a.address.contains(u':'); });
}

TileLook tile(const TileInput &input, bool english)
{
    TileLook look;
    look.tooltip = input.error;
    // Loading wins. With info, an error alongside it marks the shown result as stale (lastResult).
    // Without info and not loading, the status stays none.
    if (input.loading)
        look.status = TileStatus::loading;
    else if (input.info)
        look.status = input.error ? TileStatus::lastResult : TileStatus::connected;

    if (input.info) {
        look.address = input.info->ip;
        look.hasAddress = true;
        look.flag = input.info->flag();
        const QString location = input.info->location(english);
        // An empty location stays unset rather than being stored as empty text.
        if (!location.isEmpty())
            look.location = location;
        if (input.info->isp && !input.info->isp->isEmpty())
            look.isp = input.info->isp;
        return look;
    }

    // Placeholder priority is disabled, then loading, then nothing found.
    if (input.disabled)
        look.address = IPInfoTexts::off;
    else if (input.loading)
        look.address = IPInfoTexts::detecting;
    else
        look.address = IPInfoTexts::noAddress;

    // Note priority is disabled, loading, missing local IPv6, then unfinished.
    if (input.disabled)
        look.note = IPInfoTexts::turnOnToDetect;
    else if (input.loading)
        look.note = IPInfoTexts::fetching;
    else if (input.missingLocalIPv6)
        look.note = IPInfoTexts::noLocalIPv6;
    else
        look.note = IPInfoTexts::unfinished;
    return look;
}

QList<InterfaceRow> interfaceRows(const QList<LocalIPAddress> &local)
{
    QList<InterfaceRow> rows;
    for (const LocalIPAddress &entry : local) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const InterfaceRow &r) { return r.interface == entry.interface; });
        if (row == rows.end()) {
            // The first entry of an interface supplies its name and symbol; later entries only add
            // addresses.
            rows.append({ entry.interface, entry.interfaceName, entry.interfaceSymbol, {} });
            row = rows.end() - 1;
        }
        row->addresses.append(entry.address);
    }
    // Plain QString order, so "en10" sorts before "en2".
    std::stable_sort(rows.begin(), rows.end(), [](const InterfaceRow &a, const InterfaceRow &b) { return a.interface < b.interface; });
    return rows;
}

namespace Columns {

bool sideBySide(double width)
{
    return width >= sideBySideFrom;
}

double columnWidth(double width)
{
    // Worked case: 680 gives (680 − 14) / 2 = 333 per column; 679 stays a single 679-wide column.
    return sideBySide(width) ? (width - columnGap) / 2 : width;
}

} // namespace Columns

} // namespace IPInfoRules
