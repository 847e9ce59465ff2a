/*
 * Provides the process-wide lookup pool and the two blocking address lookups it runs: the system
 * resolver through getaddrinfo, and a scan of the hosts file alone. Both return each address once,
 * in the order first seen.
 */
#include "LookupPool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include <netdb.h>
#include <sys/socket.h>

namespace palvex::dataplane {

LookupPool &LookupPool::shared()
{
    // Allocated once and never freed, so the pool's threads are never joined at exit.
    static auto *pool = new LookupPool();
    return *pool;
}

std::vector<asio::ip::address> systemLookup(const std::string &host, bool ipv6)
{
    addrinfo hints {};
    // AF_UNSPEC lets both families through when IPv6 is allowed. SOCK_STREAM keeps the resolver
    // from listing each address once per socket type.
    hints.ai_family = ipv6 ? AF_UNSPEC : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        throw boost::system::system_error(asio::error::host_not_found);
    std::vector<asio::ip::address> out;
    for (addrinfo *i = list; i; i = i->ai_next) {
        asio::ip::address address;
        if (i->ai_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(i->ai_addr);
            address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (i->ai_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(i->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, 16);
            // The scope id is kept, which link-local addresses need.
            address = asio::ip::address_v6(bytes, in6->sin6_scope_id);
        } else {
            continue;
        }
        if (std::find(out.begin(), out.end(), address) == out.end())
            out.push_back(address);
    }
    ::freeaddrinfo(list);
    // A list with only other families also counts as not found.
    if (out.empty())
        throw boost::system::system_error(asio::error::host_not_found);
    return out;
}

std::vector<asio::ip::address> hostsFileLookup(const std::string &host, bool ipv6)
{
    std::vector<asio::ip::address> out;
    // An unreadable file yields an empty list. Text after '#' is dropped, names are compared
    // case-insensitively, and IPv6 lines are skipped unless `ipv6`.
    std::ifstream file("/etc/hosts");
    std::string line;
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string wanted = lower(host);
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string addressText, name;
        if (!(fields >> addressText))
            continue;
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(addressText, ec);
        if (ec || (!ipv6 && !address.is_v4()))
            continue;
        while (fields >> name)
            if (lower(name) == wanted && std::find(out.begin(), out.end(), address) == out.end())
                out.push_back(address);
    }
    return out;
}

} // namespace palvex::dataplane
