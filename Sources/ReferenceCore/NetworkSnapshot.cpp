/*
 * Builds a plain-text report of the machine's network in four sections. Addresses come from
 * getifaddrs, routes and policy rules from netlink dump requests for IPv4 then IPv6, and the last
 * section holds the first 64 KiB of the resolver file. A section that cannot be read writes a note
 * in place of its data, so a report is always returned. The route and rule readers share dump,
 * which sends one request on its own socket and calls back for each answer, and eachAttribute and
 * u32, which walk and read rtattr attributes.
 */
#include "NetworkSnapshot.h"

#include "Hooks.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace refcore {

namespace {

std::string addressText(int family, const void *bytes)
{
    // A failed conversion prints "?" rather than an empty field.
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(family, bytes, text, sizeof text) ? std::string(text) : std::string("?");
}

std::string interfaceName(unsigned index)
{
    char name[IF_NAMESIZE] = {};
    // An index with no interface behind it, e.g. 7, prints as "#7".
    return ::if_indextoname(index, name) ? std::string(name) : "#" + std::to_string(index);
}

// NLMSG_OK, without its comparison of the unsigned message length with the signed count left.
bool messageFits(const nlmsghdr *h, int remaining)
{
    // remaining is checked first so reading nlmsg_len never goes past the received bytes. Then the
    // declared length must lie between a bare header and what is left.
    return remaining >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= unsigned(remaining);
}

// One dump request over a fresh NETLINK_ROUTE socket; calls `each` for every answer. False (with
// errno's text in `error`) when the kernel refuses or the socket fails.
bool dump(std::uint16_t type, unsigned char family, const std::function<void(const nlmsghdr *)> &each, std::string &error)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request {};
    // NLMSG_LENGTH adds the aligned header size to the rtgenmsg body; rtgen_family selects the
    // IPv4 or IPv6 answers.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = family;
    sockaddr_nl kernel {};
    // A zero nl_pid addresses the kernel.
    kernel.nl_family = AF_NETLINK;
    bool ok = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) >= 0;
    if (!ok)
        error = std::strerror(errno);
    // Each recv takes up to 64 KiB and may carry several messages, which are walked below.
    std::vector<char> buffer(64 * 1024);
    // A dump is bounded: a machine with more answers than this is cut short, not waited on.
    for (int reads = 0; ok && reads < 4096; ++reads) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::strerror(errno);
            ok = false;
            break;
        }
        // A zero-byte read ends the dump as if NLMSG_DONE had arrived.
        bool done = n == 0;
        int remaining = int(n);
        for (auto *h = reinterpret_cast<const nlmsghdr *>(buffer.data()); !done && messageFits(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
            } else if (h->nlmsg_type == NLMSG_ERROR) {
                const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                // The kernel reports a negative errno value in nlmsgerr, hence the negation.
                error = std::strerror(-e->error);
                ok = false;
                done = true;
            } else {
                each(h);
            }
        }
        // Stops once DONE or an error has arrived; otherwise the next recv continues the
        // multi-part dump.
        if (done)
            break;
    }
    ::close(fd);
    return ok;
}

void eachAttribute(const rtattr *attr, int length, const std::function<void(const rtattr *)> &each)
{
    // RTA_OK stops at the first attribute whose length does not fit in what is left.
    for (; RTA_OK(attr, length); attr = RTA_NEXT(attr, length))
        each(attr);
}

std::uint32_t u32(const rtattr *attr)
{
    std::uint32_t value = 0;
    // A payload shorter than four bytes reads as 0 rather than past its end.
    if (RTA_PAYLOAD(attr) >= sizeof value)
        std::memcpy(&value, RTA_DATA(attr), sizeof value);
    return value;
}

void addresses(std::string &out)
{
    out += "== interfaces and addresses\n";
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        out += "(unreadable: " + std::string(std::strerror(errno)) + ")\n";
        return;
    }
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
            continue;
        const int family = a->ifa_addr->sa_family;
        // Points at the address bytes inside the sockaddr of the matching family.
        const void *address = family == AF_INET ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr)
                                                : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a->ifa_addr)->sin6_addr);
        int prefix = 0;
        if (a->ifa_netmask) {
            const auto *mask = family == AF_INET ? reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr)
                                                 : reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in6 *>(a->ifa_netmask)->sin6_addr);
            for (int i = 0; i < (family == AF_INET ? 4 : 16); ++i)
                prefix += __builtin_popcount(mask[i]);
        }
        out += std::string(a->ifa_name) + (a->ifa_flags & IFF_UP ? " up " : " down ") + addressText(family, address) + "/"
            + std::to_string(prefix) + "\n";
    }
    ::freeifaddrs(list);
}

void routes(std::string &out)
{
    out += "\n== routes (every table)\n";
    std::string error;
    for (const unsigned char family : { AF_INET, AF_INET6 }) {
        const bool ok = dump(RTM_GETROUTE, family, [&](const nlmsghdr *h) {
            const auto *r = static_cast<const rtmsg *>(NLMSG_DATA(h));
            // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, carries the full
            // table id and replaces it.
            std::uint32_t table = r->rtm_table;
            // A route without RTA_DST is the default route of its family.
            std::string destination = "default";
            std::string line;
            eachAttribute(RTM_RTA(r), int(RTM_PAYLOAD(h)), [&](const rtattr *a) {
                switch (a->rta_type) {
                case RTA_DST:
                    destination = addressText(r->rtm_family, RTA_DATA(a)) + "/" + std::to_string(r->rtm_dst_len);
                    break;
                case RTA_GATEWAY:
                    line += " via " + addressText(r->rtm_family, RTA_DATA(a));
                    break;
                case RTA_OIF:
                    line += " dev " + interfaceName(u32(a));
                    break;
                case RTA_PRIORITY:
                    line += " metric " + std::to_string(u32(a));
                    break;
                case RTA_PREFSRC:
                    line += " src " + addressText(r->rtm_family, RTA_DATA(a));
                    break;
                case RTA_TABLE:
                    table = u32(a);
                    break;
                default:
                    break;
                }
            });
            // Only these four route types get a label; unicast and all other types print without
            // one.
            const char *kind = r->rtm_type == RTN_THROW ? "throw " : r->rtm_type == RTN_UNREACHABLE ? "unreachable "
                : r->rtm_type == RTN_LOCAL ? "local " : r->rtm_type == RTN_BROADCAST ? "broadcast " : "";
            out += std::string(family == AF_INET ? "inet  " : "inet6 ") + "table " + std::to_string(table) + " " + kind
                + destination + line + "\n";
        }, error);
        // A failed family is noted and the other family is still read.
        if (!ok)
            out += std::string("(") + (family == AF_INET ? "IPv4" : "IPv6") + " routes unreadable: " + error + ")\n";
    }
}

void rules(std::string &out)
{
    out += "\n== policy rules\n";
    std::string error;
    for (const unsigned char family : { AF_INET, AF_INET6 }) {
        const bool ok = dump(RTM_GETRULE, family, [&](const nlmsghdr *h) {
            const auto *r = static_cast<const fib_rule_hdr *>(NLMSG_DATA(h));
            std::uint32_t priority = 0;
            std::uint32_t table = r->table;
            std::string line;
            // fib_rule_hdr is not an rtmsg, so the first attribute is located by hand after the
            // aligned header.
            const auto *first = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(r) + NLMSG_ALIGN(sizeof *r));
            // The attribute length is what the message holds beyond that header.
            eachAttribute(first, int(h->nlmsg_len - NLMSG_LENGTH(sizeof *r)), [&](const rtattr *a) {
                switch (a->rta_type) {
                case FRA_PRIORITY:
                    priority = u32(a);
                    break;
                case FRA_TABLE:
                    table = u32(a);
                    break;
                case FRA_FWMARK:
                    line += " fwmark " + std::to_string(u32(a));
                    break;
                default:
                    break;
                }
            });
            // Gives a line such as "inet  32766: lookup 254". "not" marks an inverted rule, and a
            // rule without FRA_PRIORITY prints priority 0.
            out += std::string(family == AF_INET ? "inet  " : "inet6 ") + std::to_string(priority) + ":"
                + (r->flags & FIB_RULE_INVERT ? " not" : "") + line + " lookup " + std::to_string(table) + "\n";
        }, error);
        if (!ok)
            out += std::string("(") + (family == AF_INET ? "IPv4" : "IPv6") + " rules unreadable: " + error + ")\n";
    }
}

} // namespace

std::string networkSnapshot(const std::string &resolvConf)
{
    std::string out;
    addresses(out);
    routes(out);
    rules(out);
    out += "\n== " + resolvConf + "\n";
    // Only the first 64 KiB of the file is kept.
    if (auto text = readWholeFile(resolvConf))
        out += text->substr(0, 64 * 1024);
    else
        out += "(unreadable)\n";
    return out;
}

} // namespace refcore
