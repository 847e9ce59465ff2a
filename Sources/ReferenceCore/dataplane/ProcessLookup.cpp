#include "ProcessLookup.h"

#include "Connectors.h"

#include <array>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace palvex::dataplane {
namespace {

using boost::asio::ip::tcp;

// "0100007F:1F90" (IPv4) or 32 hex digits ":" port (IPv6): each 32-bit word in host order.
bool sameEndpoint(const std::string &text, const tcp::endpoint &endpoint)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const auto hex = text.substr(0, colon);
    if (std::strtoul(text.c_str() + colon + 1, nullptr, 16) != endpoint.port())
        return false;
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped() && hex.size() == 8)
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    std::vector<unsigned char> bytes;
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        bytes.assign(b.begin(), b.end());
    } else {
        const auto b = address.to_v6().to_bytes();
        bytes.assign(b.begin(), b.end());
    }
    if (hex.size() != bytes.size() * 2)
        return false;
    for (std::size_t word = 0; word < bytes.size() / 4; ++word) {
        const auto value = std::uint32_t(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
        for (std::size_t i = 0; i < 4; ++i)
            if (((value >> (8 * i)) & 0xFF) != bytes[word * 4 + i])
                return false;
    }
    return true;
}

std::string socketInode(const tcp::endpoint &client, const tcp::endpoint &server)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (sameEndpoint(local, client) && sameEndpoint(remote, server))
                return inode;
        }
    }
    return {};
}

} // namespace

std::string processOwningConnection(const tcp::endpoint &client, const tcp::endpoint &server)
{
    // A remote client has no socket here (captured connections come from this machine's own
    // addresses, the device's among them).
    if (!client.address().is_loopback() && !(client.address().is_v6() && client.address().to_v6().is_v4_mapped())
        && !isLocalAddress(client.address()))
        return {};
    const auto inode = socketInode(client, server);
    if (inode.empty() || inode == "0")
        return {};
    const std::string wanted = "socket:[" + inode + "]";
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return {};
    std::string found;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent *fd = ::readdir(fds)) {
            std::array<char, 64> target{};
            const auto n = ::readlink((fdDir + "/" + fd->d_name).c_str(), target.data(), target.size() - 1);
            if (n > 0 && std::string(target.data(), std::size_t(n)) == wanted) {
                std::array<char, 4096> exe{};
                const auto length = ::readlink(("/proc/" + pid + "/exe").c_str(), exe.data(), exe.size() - 1);
                if (length > 0) {
                    const std::string path(exe.data(), std::size_t(length));
                    found = path.substr(path.rfind('/') + 1);
                    // A replaced executable reads "<path> (deleted)".
                    if (const auto mark = found.rfind(" (deleted)"); mark != std::string::npos && mark + 10 == found.size())
                        found.resize(mark);
                }
                break;
            }
        }
        ::closedir(fds);
        if (!found.empty())
            break;
    }
    ::closedir(proc);
    return found;
}

} // namespace palvex::dataplane
