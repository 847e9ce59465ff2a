/*
 * Turns the profile's lower-case [General] values into CaptureSettings. Defaults are set first,
 * and each recognised key replaces its default only when its value checks out. A rejected value
 * leaves a warning rather than failing.
 */
#include "CaptureSettings.h"

#include <algorithm>

namespace palvex::tun {
namespace {

std::vector<Prefix> prefixList(const std::map<std::string, std::string> &values, const std::string &key, std::vector<std::string> &warnings)
{
    std::vector<Prefix> out;
    const auto it = values.find(key);
    if (it == values.end())
        return out;
    std::string_view rest = it->second;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string item(rest.substr(0, comma));
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            if (const auto prefix = Prefix::parse(item))
                out.push_back(*prefix);
            else
                warnings.push_back(key + ": \"" + item + "\" is not an address range; ignored");
        }
        // With no comma left, the remainder is emptied so the loop ends.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
}

} // namespace

CaptureSettings CaptureSettings::fromGeneral(const std::map<std::string, std::string> &values)
{
    CaptureSettings s;
    s.fakeRange = *Prefix::parse("198.18.0.0/15");
    s.deviceV6 = *Prefix::parse("fdfe:dcba:9876::1/126");
    s.deviceV6.bytes[15] = 1; // parse cleared the host bits
    if (const auto it = values.find("tun-mtu"); it != values.end()) {
        const auto &text = it->second;
        int mtu = 0;
        // Only digits, and at most five of them, so stoi cannot throw or overflow. Any other text
        // leaves mtu at 0 and takes the warning below.
        if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos)
            mtu = std::stoi(text);
        // IPv6 needs 1280; a TUN device takes at most 65535.
        if (mtu >= 1280 && mtu <= 65535)
            s.mtu = mtu;
        else
            s.warnings.push_back("tun-mtu: \"" + text + "\" is not an MTU between 1280 and 65535; 9000 is used");
    }
    if (const auto it = values.find("fake-ip-range"); it != values.end()) {
        // Accepted only with family 2 and a length of at most 28, which is 16 addresses or more; a
        // /29 is refused.
        const auto range = Prefix::parse(it->second);
        // At least the device's address, a reserve and some names.
        if (range && range->family == 2 && range->length <= 28)
            s.fakeRange = *range;
        else
            s.warnings.push_back("fake-ip-range: \"" + it->second + "\" is not an IPv4 range of 16 addresses or more; 198.18.0.0/15 is used");
    }
    s.included = prefixList(values, "tun-included-routes", s.warnings);
    s.excluded = prefixList(values, "tun-excluded-routes", s.warnings);
    return s;
}

} // namespace palvex::tun
