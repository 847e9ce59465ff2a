/*
 * Builds rtnetlink requests as byte vectors with Message, sends them on one NETLINK_ROUTE socket
 * and reads the kernel's replies. request() sends one message with an acknowledgement asked for
 * and waits for the NLMSG_ERROR with its sequence number; that message's error field is 0 or a
 * negative errno. dump() gathers the parts of a multi-part listing up to NLMSG_DONE. rules() and
 * routes() decode those parts and keep each message whole, so remove() can send it back with only
 * its type and flags changed. Prefix parses, prints and matches the prefixes these calls take.
 */
#include "Netlink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace palvex::tun {
namespace {

// A request being written: header, family header, attributes.
class Message {
public:
    Message(std::uint16_t type, std::uint16_t flags, const void *head, std::size_t headSize)
    {
        // The header starts zeroed; take() fills in nlmsg_len once the size is final, and
        // request() or dump() the sequence number.
        m_bytes.resize(NLMSG_HDRLEN);
        auto *h = header();
        h->nlmsg_type = type;
        h->nlmsg_flags = std::uint16_t(flags | NLM_F_REQUEST | NLM_F_ACK);
        append(head, headSize);
    }
    void attribute(std::uint16_t type, const void *data, std::size_t size)
    {
        rtattr a{};
        // rta_len counts the four-byte attribute header and the data but not the padding: a u32
        // attribute has rta_len 8.
        a.rta_len = std::uint16_t(RTA_LENGTH(size));
        a.rta_type = type;
        append(&a, sizeof a);
        append(data, size);
    }
    void u32(std::uint16_t type, std::uint32_t value) { attribute(type, &value, sizeof value); }
    std::vector<std::uint8_t> take()
    {
        header()->nlmsg_len = std::uint32_t(m_bytes.size());
        return std::move(m_bytes);
    }

private:
    nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(m_bytes.data()); }
    void append(const void *data, std::size_t size)
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
        // Each part is padded to a four-byte boundary, so the next attribute starts where RTA_NEXT
        // expects it.
        m_bytes.resize(NLMSG_ALIGN(m_bytes.size()));
    }
    std::vector<std::uint8_t> m_bytes;
};

template<class F>
void eachAttribute(const std::uint8_t *begin, std::size_t length, F &&f)
{
    auto *attr = reinterpret_cast<const rtattr *>(begin);
    int left = int(length);
    // RTA_OK stops at the first attribute whose stated length is too short or runs past what is
    // left, so a truncated tail is ignored.
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
        f(attr->rta_type, static_cast<const std::uint8_t *>(RTA_DATA(attr)), std::size_t(RTA_PAYLOAD(attr)));
}

std::uint32_t readU32(const std::uint8_t *data)
{
    std::uint32_t v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

// NLMSG_OK, without its comparison of the unsigned message length with the signed count left.
bool messageFits(const nlmsghdr *h, int left)
{
    return left >= int(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= unsigned(left);
}

} // namespace

std::optional<Prefix> Prefix::parse(const std::string &input)
{
    std::string text = input;
    // Spaces and tabs around the text are dropped; an all-blank input ends up empty and fails
    // inet_pton below.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    Prefix p;
    std::string address = text;
    int length = -1;
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        address = text.substr(0, slash);
        const auto bits = text.substr(slash + 1);
        // Three digits at most keeps std::stoi from overflowing; the range is checked once the
        // family is known.
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        length = std::stoi(bits);
    }
    if (::inet_pton(AF_INET, address.c_str(), p.bytes.data()) == 1)
        p.family = AF_INET;
    else if (::inet_pton(AF_INET6, address.c_str(), p.bytes.data()) == 1)
        p.family = AF_INET6;
    else
        return std::nullopt;
    const int max = p.family == AF_INET ? 32 : 128;
    p.length = length < 0 ? max : length;
    if (p.length > max)
        return std::nullopt;
    // The host bits go: "10.1.2.3/8" names the network 10.0.0.0/8.
    for (int bit = p.length; bit < max; ++bit)
        p.bytes[std::size_t(bit / 8)] &= std::uint8_t(~(0x80u >> (bit % 8)));
    return p;
}

std::string Prefix::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, bytes.data(), buffer, sizeof buffer);
    return std::string(buffer) + "/" + std::to_string(length);
}

bool Prefix::contains(const std::uint8_t *address, int addressFamily) const
{
    if (addressFamily != family)
        return false;
    // Only the first `length` bits are compared, so a zero-length prefix contains every address of
    // its family.
    for (int bit = 0; bit < length; ++bit) {
        const std::uint8_t mask = std::uint8_t(0x80u >> (bit % 8));
        if ((address[bit / 8] & mask) != (bytes[std::size_t(bit / 8)] & mask))
            return false;
    }
    return true;
}

Netlink::Netlink()
{
    // Failing to open or bind throws; with nl_pid left 0 the kernel assigns the socket's port id.
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "netlink socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw std::system_error(error, std::generic_category(), "netlink bind");
    }
    // After five seconds without a reply recv fails, so request() returns the negative errno and
    // dump() returns what it has gathered.
    timeval timeout{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

Netlink::~Netlink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int Netlink::request(std::vector<std::uint8_t> message)
{
    auto *h = reinterpret_cast<nlmsghdr *>(message.data());
    // A fresh sequence number lets a reply left over from an earlier call be told apart and
    // skipped.
    h->nlmsg_seq = m_sequence++;
    h->nlmsg_flags |= NLM_F_ACK;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return -errno;
    std::vector<std::uint8_t> buffer(16384);
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        int left = int(n);
        // One datagram may hold several replies; only the NLMSG_ERROR with this sequence number
        // ends the wait, and an error of 0 there is the acknowledgement of success.
        for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer.data()); messageFits(reply, left); reply = NLMSG_NEXT(reply, left)) {
            if (reply->nlmsg_seq != h->nlmsg_seq || reply->nlmsg_type != NLMSG_ERROR)
                continue;
            return static_cast<const nlmsgerr *>(NLMSG_DATA(reply))->error;
        }
    }
}

std::vector<std::vector<std::uint8_t>> Netlink::dump(std::uint16_t type, int family)
{
    std::vector<std::vector<std::uint8_t>> out;
    rtmsg head{};
    head.rtm_family = std::uint8_t(family);
    Message m(type, NLM_F_DUMP, &head, sizeof head);
    auto message = m.take();
    auto *h = reinterpret_cast<nlmsghdr *>(message.data());
    // A dump ends with NLMSG_DONE, so no acknowledgement is asked for.
    h->nlmsg_flags &= std::uint16_t(~NLM_F_ACK);
    h->nlmsg_seq = m_sequence++;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return out;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return out;
        }
        int left = int(n);
        // A listing may span many datagrams; parts with this sequence number are copied whole
        // until NLMSG_DONE, and an error ends the listing with what was gathered.
        for (auto *reply = reinterpret_cast<nlmsghdr *>(buffer.data()); messageFits(reply, left); reply = NLMSG_NEXT(reply, left)) {
            if (reply->nlmsg_seq != h->nlmsg_seq)
                continue;
            if (reply->nlmsg_type == NLMSG_DONE || reply->nlmsg_type == NLMSG_ERROR)
                return out;
            const auto *p = reinterpret_cast<const std::uint8_t *>(reply);
            out.emplace_back(p, p + reply->nlmsg_len);
        }
    }
}

int Netlink::setLinkUp(int index, int mtu)
{
    ifinfomsg head{};
    head.ifi_family = AF_UNSPEC;
    head.ifi_index = index;
    // ifi_change limits the change to IFF_UP, leaving the link's other flags as they are; an mtu
    // of 0 or less keeps the current MTU.
    head.ifi_flags = IFF_UP;
    head.ifi_change = IFF_UP;
    Message m(RTM_NEWLINK, 0, &head, sizeof head);
    if (mtu > 0)
        m.u32(IFLA_MTU, std::uint32_t(mtu));
    return request(m.take());
}

int Netlink::deleteLink(int index)
{
    ifinfomsg head{};
    head.ifi_family = AF_UNSPEC;
    head.ifi_index = index;
    Message m(RTM_DELLINK, 0, &head, sizeof head);
    return request(m.take());
}

int Netlink::addAddress(int index, const Prefix &address)
{
    ifaddrmsg head{};
    head.ifa_family = std::uint8_t(address.family);
    head.ifa_prefixlen = std::uint8_t(address.length);
    head.ifa_index = std::uint32_t(index);
    // A point-to-point device has no neighbours to detect duplicates with.
    head.ifa_flags = address.family == AF_INET6 ? IFA_F_NODAD : 0;
    Message m(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, &head, sizeof head);
    // IFA_LOCAL and IFA_ADDRESS carry the same address; with NLM_F_REPLACE, adding an address
    // already present replaces it.
    m.attribute(IFA_LOCAL, address.bytes.data(), address.size());
    m.attribute(IFA_ADDRESS, address.bytes.data(), address.size());
    if (address.family == AF_INET6)
        m.u32(IFA_FLAGS, IFA_F_NODAD);
    return request(m.take());
}

int Netlink::addRoute(std::uint32_t table, const Prefix &destination, int index)
{
    rtmsg head{};
    head.rtm_family = std::uint8_t(destination.family);
    head.rtm_dst_len = std::uint8_t(destination.length);
    // rtm_table is one byte, so a table of 256 or more travels only in RTA_TABLE, which is always
    // sent: table 1000 goes as RT_TABLE_UNSPEC in the header and 1000 in the attribute.
    head.rtm_table = table < 256 ? std::uint8_t(table) : std::uint8_t(RT_TABLE_UNSPEC);
    head.rtm_protocol = RTPROT_STATIC;
    head.rtm_scope = index > 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    head.rtm_type = index > 0 ? RTN_UNICAST : RTN_THROW;
    Message m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, &head, sizeof head);
    m.u32(RTA_TABLE, table);
    // A zero-length destination is the default route, sent without RTA_DST.
    if (destination.length > 0)
        m.attribute(RTA_DST, destination.bytes.data(), destination.size());
    if (index > 0)
        m.u32(RTA_OIF, std::uint32_t(index));
    return request(m.take());
}

int Netlink::addRule(int family, std::uint32_t priority, std::uint32_t table, std::optional<std::uint32_t> fwmark, bool invert)
{
    fib_rule_hdr head{};
    head.family = std::uint8_t(family);
    if (invert)
        head.flags |= FIB_RULE_INVERT;
    head.table = table < 256 ? std::uint8_t(table) : std::uint8_t(RT_TABLE_UNSPEC);
    head.action = FR_ACT_TO_TBL;
    // With NLM_F_EXCL an identical rule already present is refused rather than added a second
    // time.
    Message m(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, &head, sizeof head);
    m.u32(FRA_PRIORITY, priority);
    m.u32(FRA_TABLE, table);
    if (fwmark) {
        m.u32(FRA_FWMARK, *fwmark);
        // The all-ones mask makes the mark match exactly; with invert, packets whose mark differs
        // take the rule.
        m.u32(FRA_FWMASK, 0xFFFFFFFFu);
    }
    return request(m.take());
}

std::vector<RuleInfo> Netlink::rules(int family)
{
    std::vector<RuleInfo> out;
    for (auto &message : dump(RTM_GETRULE, family)) {
        const auto *h = reinterpret_cast<const nlmsghdr *>(message.data());
        const auto *head = static_cast<const fib_rule_hdr *>(NLMSG_DATA(h));
        RuleInfo rule;
        rule.family = head->family;
        rule.table = head->table;
        const auto *attrs = reinterpret_cast<const std::uint8_t *>(head) + NLMSG_ALIGN(sizeof *head);
        // The attributes fill the message past the rule header. FRA_TABLE overrides the header's
        // one-byte table, values shorter than four bytes are ignored, and a missing FRA_PRIORITY
        // leaves 0.
        eachAttribute(attrs, h->nlmsg_len - NLMSG_LENGTH(sizeof *head), [&](std::uint16_t type, const std::uint8_t *data, std::size_t size) {
            if (size < 4)
                return;
            if (type == FRA_PRIORITY)
                rule.priority = readU32(data);
            else if (type == FRA_TABLE)
                rule.table = readU32(data);
            else if (type == FRA_FWMARK)
                rule.fwmark = readU32(data);
        });
        rule.message = std::move(message);
        out.push_back(std::move(rule));
    }
    return out;
}

std::vector<RouteInfo> Netlink::routes(int family)
{
    std::vector<RouteInfo> out;
    for (auto &message : dump(RTM_GETROUTE, family)) {
        const auto *h = reinterpret_cast<const nlmsghdr *>(message.data());
        const auto *head = static_cast<const rtmsg *>(NLMSG_DATA(h));
        RouteInfo route;
        route.family = head->rtm_family;
        route.table = head->rtm_table;
        route.type = head->rtm_type;
        const auto *attrs = reinterpret_cast<const std::uint8_t *>(head) + NLMSG_ALIGN(sizeof *head);
        eachAttribute(attrs, h->nlmsg_len - NLMSG_LENGTH(sizeof *head), [&](std::uint16_t type, const std::uint8_t *data, std::size_t size) {
            // Only the table is decoded; RTA_TABLE gives the full number for tables the one-byte
            // rtm_table cannot hold.
            if (type == RTA_TABLE && size >= 4)
                route.table = readU32(data);
        });
        route.message = std::move(message);
        out.push_back(std::move(route));
    }
    return out;
}

int Netlink::remove(const RuleInfo &rule)
{
    auto message = rule.message;
    auto *h = reinterpret_cast<nlmsghdr *>(message.data());
    // The listed message goes back with its rule header and attributes intact, so the kernel
    // deletes the rule they describe; request() gives it a new sequence number.
    h->nlmsg_type = RTM_DELRULE;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    return request(std::move(message));
}

int Netlink::remove(const RouteInfo &route)
{
    auto message = route.message;
    auto *h = reinterpret_cast<nlmsghdr *>(message.data());
    // As for rules, the listed route is deleted by its own header and attributes.
    h->nlmsg_type = RTM_DELROUTE;
    h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    return request(std::move(message));
}

} // namespace palvex::tun
