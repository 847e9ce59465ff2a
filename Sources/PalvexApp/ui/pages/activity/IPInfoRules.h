// What the IP information card shows, decided from plain values: the subtitle, each family tile's
// status, address line and notes, the rows of the local addresses and the tiles' columns.
#pragma once

#include "api/PublicIPInfo.h"
#include "Platform/LocalAddressSource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace IPInfoRules {

// The exit is the machine's own network: no core runs, or traffic goes to DIRECT.
bool direct(bool running, const QString &currentPolicy);
QString subtitle(bool direct);
// "IPv4" or "IPv6".
QString familyTitle(IPFamily family);
// The family of a local address text: "IPv6" when it holds ":", else "IPv4".
QString localFamily(const QString &address);
// On a direct route, no local address is IPv6.
bool missingLocalIPv6(bool direct, const QList<LocalIPAddress> &local);

struct TileInput {
    IPFamily family = IPFamily::ipv4;
    std::optional<PublicIPInfo> info;
    std::optional<QString> error;
    bool loading = false;
    bool disabled = false;
    bool missingLocalIPv6 = false;
    bool operator==(const TileInput &) const = default;
};

enum class TileStatus { none, loading, connected, lastResult };

// Texts are untranslated: interface wording is translated where it is drawn, data never.
struct TileLook {
    TileStatus status = TileStatus::none;
    QString address; // the exit address, or a placeholder when `hasAddress` is false
    bool hasAddress = false;
    std::optional<QString> tooltip; // the error of the last lookup
    std::optional<QString> note; // without an address
    // With an address: the flag, the location (none: "归属地暂不可用") and the operator.
    std::optional<QString> flag;
    std::optional<QString> location;
    std::optional<QString> isp;
    bool operator==(const TileLook &) const = default;
};

TileLook tile(const TileInput &input, bool english);

// One row of the local section: an interface and its addresses, in list order.
struct InterfaceRow {
    QString interface;
    std::optional<QString> name; // of the first entry; none: "网络接口"
    QString symbol;
    QStringList addresses;
    bool operator==(const InterfaceRow &) const = default;
};
// One row per distinct interface, sorted by name as plain text.
QList<InterfaceRow> interfaceRows(const QList<LocalIPAddress> &local);

// The two tiles: side by side from 680 wide (14 apart), else stacked (12 apart); 320 when the
// width is left open.
namespace Columns {
inline constexpr int openWidth = 320;
inline constexpr int sideBySideFrom = 680;
inline constexpr int columnGap = 14;
inline constexpr int rowGap = 12;
bool sideBySide(double width);
double columnWidth(double width);
} // namespace Columns

} // namespace IPInfoRules
