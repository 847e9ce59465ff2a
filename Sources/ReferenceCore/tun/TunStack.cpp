#include "TunStack.h"

#include "Checksum.h"
#include "LwipHeap.h"
#include "VnetHeader.h"

// <netinet/tcp.h> names a socket option TCP_MSS; lwIP's options name its segment size so.
#undef TCP_MSS
extern "C" {
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/ip4_frag.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
#include <lwip/timeouts.h>
#include <lwip/udp.h>
}

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace palvex::tun {
namespace {
// Sums the stack's thread knows without reading the bytes (see lwip_standard_chksum).
struct KnownSums {
    // The next sum over exactly `size` bytes is `sum`: a TCP segment the kernel vouched for,
    // whose sum follows from its pseudo header (0 = none armed).
    std::size_t size = 0;
    std::uint16_t sum = 0;
    bool outputUnneeded = false; // sums of outgoing data the device's offloads replace anyway
};
thread_local KnownSums t_knownSums;
} // namespace
} // namespace palvex::tun

// Replaces the library's checksum routine (its calls go through the dynamic linker, and a
// definition in the program comes first): same result, several times faster, and no pass at all
// over bytes whose sum is known or unused. The library wants the sum as a 16-bit value read
// from memory, i.e. in network byte order.
extern "C" u16_t lwip_standard_chksum(const void *data, int size)
{
    auto &known = palvex::tun::t_knownSums;
    if (known.outputUnneeded)
        return 0;
    if (known.size != 0 && std::size_t(size) == known.size) {
        known.size = 0;
        return lwip_htons(known.sum);
    }
    return size <= 0 ? 0 : lwip_htons(palvex::tun::onesComplementSum(static_cast<const std::uint8_t *>(data), std::size_t(size)));
}

namespace palvex::tun {
namespace {

// lwIP's own view: it is 172.31.255.1 / fd00:7076::1 and every client is the peer. These
// addresses never reach the wire: the translation replaces them both ways.
constexpr std::uint8_t kStack4[4] = {172, 31, 255, 1};
constexpr std::uint8_t kPeer4[4] = {172, 31, 255, 2};
constexpr std::uint8_t kStack6[16] = {0xfd, 0, 0x70, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr std::uint8_t kPeer6[16] = {0xfd, 0, 0x70, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr std::uint16_t kListenPort = 7076;
constexpr auto kTcpLinger = std::chrono::seconds(60);  // a closed flow's port rests this long
constexpr auto kUdpIdle = std::chrono::seconds(120);
constexpr std::size_t kLargestStackPacket = 65000;
// Vouched TCP segments at least this long skip the stack's checksum pass: far longer than any IP
// header, whose sum the library takes first.
constexpr std::size_t kKnownSumMinimum = 512;
// The device is read straight into a packet buffer of lwIP's this large (its largest). A packet
// of at least kHandOverMinimum bytes keeps that buffer, uncopied; a smaller one is copied into a
// buffer of its own size, so that segments lwIP holds (out of order) never pin more than twice
// their size.
constexpr std::size_t kHeldSize = 65535;
constexpr std::size_t kHandOverMinimum = 32 * 1024;
// Device reads between two settlements of windows and wakes (TunStack::settle).
constexpr int kSettleEvery = 8;

Address stackAddress(int family)
{
    Address a;
    a.family = family;
    if (family == AF_INET)
        std::memcpy(a.bytes.data(), kStack4, 4);
    else
        std::memcpy(a.bytes.data(), kStack6, 16);
    return a;
}

Address peerAddress(int family)
{
    Address a;
    a.family = family;
    if (family == AF_INET)
        std::memcpy(a.bytes.data(), kPeer4, 4);
    else
        std::memcpy(a.bytes.data(), kPeer6, 16);
    return a;
}

ip_addr_t lwipAddress(const Address &a)
{
    ip_addr_t out;
    std::memset(&out, 0, sizeof out);
    if (a.family == AF_INET) {
        IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
        std::memcpy(&ip_2_ip4(&out)->addr, a.bytes.data(), 4);
    } else {
        IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
        std::memcpy(ip_2_ip6(&out)->addr, a.bytes.data(), 16);
    }
    return out;
}

int protocolIndex(std::uint8_t protocol)
{
    return protocol == kTcp ? 0 : 1;
}

TunStack *g_stack = nullptr; // the one stack of the process (lwIP has a single global state)

// The library sends each packet as one buffer (LWIP_NETIF_TX_SINGLE_PBUF); a chain is copied
// together. The buffer itself stays as it is: a segment may be sent again.
err_t output(struct pbuf *p)
{
    if (!p->next) {
        g_stack->onOutput(static_cast<const std::uint8_t *>(p->payload), p->len);
        return ERR_OK;
    }
    thread_local std::uint8_t buffer[65536];
    const auto size = pbuf_copy_partial(p, buffer, p->tot_len, 0); // tot_len is 16 bits: it fits
    g_stack->onOutput(buffer, size);
    return ERR_OK;
}

err_t output4(struct netif *, struct pbuf *p, const ip4_addr_t *)
{
    return output(p);
}

err_t output6(struct netif *, struct pbuf *p, const ip6_addr_t *)
{
    return output(p);
}

err_t netifInit(struct netif *n)
{
    n->name[0] = 'p';
    n->name[1] = 'v';
    n->output = output4;
    n->output_ip6 = output6;
    return ERR_OK;
}

// Gives `size` bytes of receive window back to the client. lwIP's tcp_recved() caps the window
// at its build's 64 KiB; a connection that scales windows has ours (see TunStack::onAccept).
void openWindow(tcp_pcb *pcb, std::size_t size)
{
    if (!(pcb->flags & TF_WND_SCALE) || pcb->rcv_scale != TcpFlow::kWindowShift) {
        while (size > 0) {
            const auto chunk = std::min<std::size_t>(size, 0xFFFF);
            tcp_recved(pcb, u16_t(chunk));
            size -= chunk;
        }
        return;
    }
    pcb->rcv_wnd = tcpwnd_size_t(std::min<std::size_t>(pcb->rcv_wnd + size, TcpFlow::kReceiveWindow));
    // As tcp_recved(): an update the client should hear of goes out at once.
    if (tcp_update_rcv_ann_wnd(pcb) >= TCP_WND_UPDATE_THRESHOLD) {
        tcp_ack_now(pcb);
        tcp_output(pcb);
    }
}

err_t onRecv(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t)
{
    auto *flow = static_cast<TcpFlow *>(arg);
    if (!flow) {
        if (p) {
            tcp_recved(pcb, p->tot_len);
            pbuf_free(p);
        }
        return ERR_OK;
    }
    {
        std::lock_guard lock(flow->mutex);
        if (!p) {
            flow->clientEnded = true;
        } else {
            // Kept as it came: the reader copies it (and frees it) on its own thread.
            const std::size_t size = p->tot_len;
            flow->receivedMemory += flow->received.push(p);
            if (flow->receivedMemory <= TcpFlow::kReceiveLimit)
                flow->windowDue += size; // given back with the batch
            else
                flow->windowHeld += size;
        }
        if (flow->readerWaiting) {
            flow->readerWaiting = false;
            flow->wakeDue = true;
        }
    }
    flow->stack->settleLater(*flow);
    return ERR_OK;
}

err_t onSent(void *arg, struct tcp_pcb *, u16_t)
{
    if (auto *flow = static_cast<TcpFlow *>(arg))
        flow->stack->pumpNow(*flow);
    return ERR_OK;
}

void onError(void *arg, err_t)
{
    auto *flow = static_cast<TcpFlow *>(arg);
    if (!flow)
        return;
    std::function<void()> reader, writer;
    {
        std::lock_guard lock(flow->mutex);
        flow->pcb = nullptr; // already freed by lwIP
        flow->failed = true;
        reader = flow->wakeReader;
        writer = flow->wakeWriter;
    }
    if (reader)
        reader();
    if (writer)
        writer();
    flow->stack->forget(flow);
}

err_t onAccept(void *arg, struct tcp_pcb *pcb, err_t err)
{
    if (err != ERR_OK || !pcb)
        return ERR_VAL;
    static_cast<TunStack *>(arg)->onAccept(pcb);
    return ERR_OK;
}

void onUdp(void *arg, struct udp_pcb *, struct pbuf *p, const ip_addr_t *addr, u16_t port)
{
    std::string bytes(p->tot_len, '\0');
    pbuf_copy_partial(p, bytes.data(), p->tot_len, 0);
    pbuf_free(p);
    static_cast<TunStack *>(arg)->onDatagram(addr, port, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

TunStack::TunStack(int deviceFd, int mtu, bool offload, Callbacks callbacks)
    : m_fd(deviceFd), m_mtu(mtu), m_offload(offload), m_callbacks(std::move(callbacks))
{
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TunStack::~TunStack()
{
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
}

void TunStack::start()
{
    m_thread = std::thread([this] { run(); });
}

void TunStack::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
}

void TunStack::post(std::function<void()> f)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(f));
    }
    if (!m_wakePending.exchange(true)) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

void TunStack::run()
{
    static bool initialised = false;
    if (!initialised) {
        lwip_init();
        initialised = true;
    }
    g_stack = this;
    m_netif = std::make_unique<netif>();
    ip4_addr_t address, mask, gateway;
    std::memcpy(&address.addr, kStack4, 4);
    const std::uint8_t maskBytes[4] = {255, 255, 255, 0};
    std::memcpy(&mask.addr, maskBytes, 4);
    std::memcpy(&gateway.addr, kPeer4, 4);
    netif_add(m_netif.get(), &address, &mask, &gateway, this, netifInit, ip_input);
    // With the offloads lwIP's packets may be larger than the device's MTU (the kernel cuts TCP
    // segments itself where it must): lwIP must not cut them into IP fragments.
    m_netif->mtu = m_offload ? 0xFFFF : std::uint16_t(std::min(m_mtu, 65535));
#if LWIP_IPV6
    m_netif->mtu6 = m_netif->mtu;
    ip6_addr_t address6;
    std::memcpy(address6.addr, kStack6, 16);
    ip6_addr_clear_zone(&address6);
    netif_ip6_addr_set(m_netif.get(), 0, &address6);
    netif_ip6_addr_set_state(m_netif.get(), 0, IP6_ADDR_PREFERRED);
#endif
    netif_set_default(m_netif.get());
    netif_set_link_up(m_netif.get());
    netif_set_up(m_netif.get());

    tcp_pcb *listener = tcp_new_ip_type(IPADDR_TYPE_ANY);
    tcp_bind(listener, IP_ANY_TYPE, kListenPort);
    m_listener = tcp_listen_with_backlog(listener, 255);
    tcp_arg(m_listener, this);
    tcp_accept(m_listener, palvex::tun::onAccept);
    m_udp = udp_new_ip_type(IPADDR_TYPE_ANY);
    udp_bind(m_udp, IP_ANY_TYPE, kListenPort);
    udp_recv(m_udp, onUdp, this);
    m_lastSweep = std::chrono::steady_clock::now();

    // The largest packet the kernel hands over: 64 KiB of IPv6 payload after its header.
    std::vector<std::uint8_t> packet(kVnetHeaderSize + 40 + 65536);
    bool busy = false;
    while (!m_stopping) {
        const u32_t sleep = sys_timeouts_sleeptime();
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Straight on while there is work: a sleep and a wake-up cost more than the poll.
        ::poll(fds, 2, busy ? 0 : int(std::min<u32_t>(sleep, 250)));
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(m_wake, &count, sizeof count);
        }
        m_wakePending = false;
        std::vector<std::function<void()>> queue;
        {
            std::lock_guard lock(m_queueMutex);
            queue.swap(m_queue);
        }
        for (auto &f : queue)
            f();
        busy = !queue.empty();
        // A bounded batch: queued work and timers are not starved by a busy device. Windows
        // and wakes are settled every few packets, so the reader starts on a batch early.
        for (int i = 0; i < 256 && readDevice(packet); ++i) {
            busy = true;
            if (i % kSettleEvery == kSettleEvery - 1)
                settle();
        }
        sys_check_timeouts();
        settle();
        if (std::chrono::steady_clock::now() - m_lastSweep > std::chrono::seconds(10))
            sweep();
    }

    for (auto &[raw, flow] : m_tcp) {
        std::function<void()> reader, writer;
        {
            std::lock_guard lock(flow->mutex);
            if (flow->pcb) {
                tcp_arg(flow->pcb, nullptr);
                tcp_abort(flow->pcb);
                flow->pcb = nullptr;
            }
            flow->failed = true;
            reader = flow->wakeReader;
            writer = flow->wakeWriter;
        }
        if (reader)
            reader();
        if (writer)
            writer();
    }
    m_tcp.clear();
    if (m_held)
        pbuf_free(std::exchange(m_held, nullptr));
    tcp_close(m_listener);
    udp_remove(m_udp);
    netif_remove(m_netif.get());
    g_stack = nullptr;
}

std::uint16_t TunStack::mapPort(const FlowKey &key)
{
    const int index = protocolIndex(key.protocol);
    auto &flows = m_flows[index];
    for (int tries = 0; tries < 65535 - 1024; ++tries) {
        const std::uint16_t port = m_nextPort[index];
        m_nextPort[index] = port == 65535 ? 1024 : std::uint16_t(port + 1);
        if (flows.find(port) != flows.end())
            continue;
        flows[port] = Mapping{key, std::chrono::steady_clock::now()};
        m_ports[index][key] = port;
        return port;
    }
    return 0;
}

void TunStack::sweep()
{
    const auto now = std::chrono::steady_clock::now();
    m_lastSweep = now;
    for (int index = 0; index < 2; ++index) {
        for (auto it = m_flows[index].begin(); it != m_flows[index].end();) {
            const auto &m = it->second;
            bool idle = now - m.used > (index == 0 ? kTcpLinger : kUdpIdle);
            if (idle && index == 0) {
                // An open connection keeps its port however quiet it is.
                for (const auto &[raw, flow] : m_tcp)
                    if (flow->key == m.key) {
                        idle = false;
                        break;
                    }
            }
            if (idle) {
                if (const auto p = m_ports[index].find(m.key); p != m_ports[index].end() && p->second == it->first)
                    m_ports[index].erase(p);
                it = m_flows[index].erase(it);
            } else {
                ++it;
            }
        }
    }
    // A connection that carried a burst keeps a buffer of up to a megabyte; a quiet one gives it
    // back (one that is busy at this moment makes it again, once per sweep).
    constexpr std::size_t kQuietBuffer = 64 * 1024;
    for (const auto &[raw, flow] : m_tcp) {
        std::lock_guard lock(flow->mutex);
        if (flow->toSend.empty() && flow->toSend.capacity() > kQuietBuffer)
            std::string().swap(flow->toSend);
    }
    trimLwipHeap(); // downloads have stopped for a while: the kept packet buffers go
}

bool TunStack::readDevice(std::vector<std::uint8_t> &spill)
{
    if (!m_held)
        m_held = pbuf_alloc(PBUF_RAW, u16_t(kHeldSize), PBUF_RAM);
    VnetHeader header;
    ssize_t n = 0;
    std::uint8_t *data = spill.data();
    bool inHeld = false;
    if (m_held) {
        // The device's header apart, the packet itself where lwIP's buffer starts (aligned).
        auto *bytes = static_cast<std::uint8_t *>(m_held->payload);
        const iovec parts[3] = {{&header, kVnetHeaderSize}, {bytes, kHeldSize}, {spill.data(), spill.size() - kHeldSize}};
        n = ::readv(m_fd, m_offload ? parts : parts + 1, m_offload ? 3 : 2);
        if (n <= 0)
            return false;
        n -= m_offload ? ssize_t(kVnetHeaderSize) : 0;
        if (n <= 0)
            return true;
        if (std::size_t(n) > kHeldSize) {
            // Longer than lwIP's buffer: put together in one piece (received() cuts it up).
            std::memcpy(spill.data() + kHeldSize, spill.data(), std::size_t(n) - kHeldSize);
            std::memcpy(spill.data(), bytes, kHeldSize);
        } else {
            data = bytes;
            inHeld = true;
        }
    } else {
        const iovec parts[2] = {{&header, kVnetHeaderSize}, {spill.data(), spill.size()}};
        n = ::readv(m_fd, m_offload ? parts : parts + 1, m_offload ? 2 : 1);
        if (n <= 0)
            return false;
        n -= m_offload ? ssize_t(kVnetHeaderSize) : 0;
        if (n <= 0)
            return true;
    }
    received(m_offload ? &header : nullptr, data, std::size_t(n), inHeld);
    return true;
}

void TunStack::received(const VnetHeader *device, std::uint8_t *data, std::size_t size, bool inHeld)
{
    if (!device) {
        inbound(data, size, nullptr, false, inHeld);
        return;
    }
    const VnetHeader &header = *device;
    // lwIP allocates a packet and its own bookkeeping in one 16-bit size: a larger segment is
    // cut to wire size first (each piece with checksums of its own).
    if (size > kLargestStackPacket) {
        const auto view = readPacket(data, size);
        if (view && view->key.protocol == kTcp)
            segmentTcp(data, size, *view, header.gsoSize ? header.gsoSize : wireSegment(view->key.source.family),
                       [this](std::uint8_t *p, std::size_t n) { inbound(p, n, nullptr, false, false); });
        return;
    }
    // A partial checksum comes from a socket of this machine, and a checked one was checked:
    // the kernel vouches for both, as it does for its own sockets.
    const bool partial = header.flags & VnetHeader::kNeedsChecksum;
    inbound(data, size, partial ? &header : nullptr, partial || (header.flags & VnetHeader::kDataValid), inHeld);
}

std::uint16_t TunStack::wireSegment(int family) const
{
    // Also bounded by what lwIP can allocate as one segment (see kLargestStackPacket).
    const int headers = family == AF_INET ? 40 : 60;
    return std::uint16_t(std::clamp(m_mtu - headers, 536, int(kLargestStackPacket) - 60));
}

std::uint16_t TunStack::stackSegment(int family) const
{
    const std::uint16_t wire = wireSegment(family);
    if (!m_offload)
        return wire;
    // As many wire segments as one packet of at most 64 KiB holds: the kernel cuts it, if at all.
    const int headers = family == AF_INET ? 40 : 60;
    return std::uint16_t(std::max(1, (int(kLargestStackPacket) - headers) / wire) * wire);
}

void TunStack::inbound(std::uint8_t *data, std::size_t size, const VnetHeader *partial, bool vouched, bool inHeld)
{
    const auto view = readPacket(data, size);
    if (!view)
        return; // ICMP, fragments, extension headers: not carried
    // lwIP checks every checksum. A long TCP segment the kernel vouched for gets its sum from the
    // pseudo header (below) instead of a pass over its bytes; anything else with a partial
    // checksum is completed first, as the kernel would.
    const std::size_t transportSize = size - view->transportOffset;
    const bool knownSum = vouched && view->key.protocol == kTcp && transportSize >= kKnownSumMinimum;
    if (partial && !knownSum && !completeChecksum(data, size, *partial))
        return;
    const int index = protocolIndex(view->key.protocol);
    std::uint16_t port = 0;
    if (const auto it = m_ports[index].find(view->key); it != m_ports[index].end()) {
        port = it->second;
        // A new connection that reuses a closed one's ports gets a fresh flow port, away from
        // lwIP's memory of the old one (a SYN sent again keeps its port).
        if (view->tcpSyn && m_flows[index][port].closed)
            port = mapPort(view->key);
    } else if (index == 1 || view->tcpSyn) {
        port = mapPort(view->key);
    }
    if (port == 0)
        return;
    m_flows[index][port].used = std::chrono::steady_clock::now();
    FlowKey to;
    to.protocol = view->key.protocol;
    to.source = peerAddress(view->key.source.family);
    to.destination = stackAddress(view->key.source.family);
    to.sourcePort = port;
    to.destinationPort = kListenPort;
    rewritePacket(data, size, *view, to);
    // One contiguous buffer: the library's pool buffers (malloc-backed) are smaller than its chains assume.
    pbuf *p = nullptr;
    if (inHeld && size >= kHandOverMinimum) {
        p = std::exchange(m_held, nullptr); // `data` is its payload
        pbuf_realloc(p, u16_t(size));
    } else {
        p = pbuf_alloc(PBUF_RAW, u16_t(size), PBUF_RAM);
        if (!p)
            return;
        pbuf_take(p, data, u16_t(size));
    }
    if (knownSum) {
        // The segment's words sum to the complement of its pseudo header's (addresses as
        // rewritten, protocol, length): that is what a valid checksum means.
        const bool v4 = view->key.source.family == AF_INET;
        t_knownSums.size = transportSize;
        t_knownSums.sum = internetChecksum(data + (v4 ? 12 : 8), v4 ? 8 : 32, std::uint32_t(kTcp) + std::uint32_t(transportSize));
    }
    if (m_netif->input(p, m_netif.get()) != ERR_OK)
        pbuf_free(p);
    t_knownSums.size = 0;
}

void TunStack::onOutput(const std::uint8_t *packet, std::size_t size)
{
    const auto view = readPacket(packet, size);
    if (!view || view->key.sourcePort != kListenPort)
        return;
    const int index = protocolIndex(view->key.protocol);
    const auto it = m_flows[index].find(view->key.destinationPort);
    if (it == m_flows[index].end())
        return;
    it->second.used = std::chrono::steady_clock::now();
    FlowKey to;
    to.protocol = view->key.protocol;
    to.source = it->second.key.destination;
    to.destination = it->second.key.source;
    to.sourcePort = it->second.key.destinationPort;
    to.destinationPort = it->second.key.sourcePort;
    // Only the headers change: they are rewritten in a copy, the payload goes as it is.
    std::uint8_t headers[128];
    std::memcpy(headers, packet, view->payloadOffset);
    rewritePacket(headers, view->payloadOffset, *view, to);
    // The SYN-ACK announces our window scale, not the one lwIP was built with (see onAccept),
    // and the segment size the device carries, not lwIP's 1460 bytes: the client's segments are
    // then as large as the device's MTU allows, and its congestion window (counted in segments)
    // holds as many more bytes.
    if (view->key.protocol == kTcp && (headers[view->transportOffset + 13] & 0x12) == 0x12) {
        setWindowScale(headers, *view, TcpFlow::kWindowShift);
        setMaximumSegment(headers, *view, wireSegment(view->key.source.family));
    }
    VnetHeader offload;
    if (m_offload)
        offload = offloadHeader(headers, size, *view, wireSegment(view->key.source.family));
    const iovec parts[3] = {{&offload, kVnetHeaderSize},
                            {headers, view->payloadOffset},
                            {const_cast<std::uint8_t *>(packet) + view->payloadOffset, size - view->payloadOffset}};
    // A full device queue drops the packet; TCP sends it again.
    (void)!::writev(m_fd, m_offload ? parts : parts + 1, m_offload ? 3 : 2);
}

void TunStack::onAccept(tcp_pcb *pcb)
{
    const auto it = m_flows[0].find(pcb->remote_port);
    if (it == m_flows[0].end()) {
        tcp_abort(pcb);
        return;
    }
    auto flow = std::make_shared<TcpFlow>();
    flow->key = it->second.key;
    flow->stack = this;
    flow->pcb = pcb;
    tcp_arg(pcb, flow.get());
    tcp_recv(pcb, onRecv);
    tcp_sent(pcb, onSent);
    tcp_err(pcb, onError);
    tcp_nagle_disable(pcb);
    // The client is this machine's own stack behind the device: its segments may be as large
    // as the device's MTU allows, where the library would stop at 1460 bytes, and with the
    // offloads as large as 64 KiB. Every packet costs a system call and a pass through the
    // kernel's stack, so fewer larger ones carry more.
    pcb->mss = stackSegment(flow->key.source.family);
    // The library's send buffer (64 KiB) caps a download at that much per round trip; its
    // segment queue holds more, the more so with large segments.
    const auto buffer = tcpwnd_size_t(std::min<std::size_t>(std::size_t(TCP_SND_QUEUELEN - 8) * pcb->mss, TcpFlow::kSendLimit));
    pcb->snd_buf = std::max<tcpwnd_size_t>(buffer, TCP_SND_BUF);
    pcb->ssthresh = pcb->snd_buf;
    // The client scales windows: it was told our shift with the SYN-ACK (onOutput), and the
    // window it may fill grows to ours. The first acknowledgement announces it.
    if (pcb->flags & TF_WND_SCALE) {
        pcb->rcv_scale = TcpFlow::kWindowShift;
        pcb->rcv_wnd = tcpwnd_size_t(TcpFlow::kReceiveWindow);
        pcb->rcv_ann_wnd = pcb->rcv_wnd;
        tcp_ack_now(pcb);
    }
    m_tcp.emplace(flow.get(), flow);
    if (m_callbacks.accepted)
        m_callbacks.accepted(flow);
}

void TunStack::onDatagram(const void *addr, std::uint16_t port, const std::uint8_t *data, std::size_t size)
{
    (void)addr;
    const auto it = m_flows[1].find(port);
    if (it == m_flows[1].end())
        return;
    const FlowKey key = it->second.key;
    if (key.destinationPort == 53 && m_callbacks.dns) {
        if (auto answer = m_callbacks.dns(data, size))
            sendDatagram(key, std::move(*answer));
        return;
    }
    if (m_callbacks.datagram)
        m_callbacks.datagram(key, std::string(reinterpret_cast<const char *>(data), size));
}

void TunStack::sendDatagram(const FlowKey &key, std::string payload)
{
    auto send = [this, key, payload = std::move(payload)] {
        const auto it = m_ports[1].find(key);
        if (it == m_ports[1].end() || payload.size() > 65000)
            return;
        pbuf *p = pbuf_alloc(PBUF_TRANSPORT, u16_t(payload.size()), PBUF_RAM);
        if (!p)
            return;
        pbuf_take(p, payload.data(), u16_t(payload.size()));
        const ip_addr_t peer = lwipAddress(peerAddress(key.source.family));
        udp_sendto(m_udp, p, &peer, it->second);
        pbuf_free(p);
    };
    if (std::this_thread::get_id() == m_thread.get_id())
        send();
    else
        post(std::move(send));
}

void TunStack::consumed(const std::shared_ptr<TcpFlow> &flow, std::size_t released)
{
    {
        std::lock_guard lock(flow->mutex);
        flow->receivedMemory -= released;
        // Nothing held back, still full (a later read looks again), or the queued update looks
        // again anyway.
        if (flow->windowHeld == 0 || flow->receivedMemory > TcpFlow::kReceiveLimit || flow->windowQueued)
            return;
        flow->windowQueued = true;
    }
    post([flow] {
        std::size_t window = 0;
        {
            std::lock_guard lock(flow->mutex);
            flow->windowQueued = false;
            if (flow->receivedMemory > TcpFlow::kReceiveLimit)
                return; // full again: a later read gives it back
            window = std::exchange(flow->windowHeld, 0);
        }
        if (flow->pcb)
            openWindow(flow->pcb, window);
    });
}

void TunStack::pump(const std::shared_ptr<TcpFlow> &flow)
{
    if (flow->pumpQueued.exchange(true))
        return;
    post([flow] {
        flow->pumpQueued = false;
        flow->stack->pumpNow(*flow);
    });
}

void TunStack::pumpNow(TcpFlow &flow)
{
    std::function<void()> wake;
    bool closeNow = false;
    {
        std::lock_guard lock(flow.mutex);
        if (!flow.pcb)
            return;
        bool wrote = false;
        while (flow.toSend.size() > flow.sentAt) {
            const auto room = std::size_t(tcp_sndbuf(flow.pcb));
            if (room == 0 || tcp_sndqueuelen(flow.pcb) >= TCP_SND_QUEUELEN - 1)
                break;
            const auto n = std::min({room, flow.toSend.size() - flow.sentAt, std::size_t(0xFFFF)});
            // With the offloads onOutput hands the kernel a partial checksum: the sum lwIP
            // takes while copying would be thrown away.
            t_knownSums.outputUnneeded = m_offload;
            const err_t written = tcp_write(flow.pcb, flow.toSend.data() + flow.sentAt, u16_t(n), TCP_WRITE_FLAG_COPY);
            t_knownSums.outputUnneeded = false;
            if (written != ERR_OK)
                break;
            flow.sentAt += n;
            wrote = true;
        }
        // Handed over bytes leave the buffer in one move, not one per segment.
        if (flow.sentAt == flow.toSend.size()) {
            flow.toSend.clear();
            flow.sentAt = 0;
        } else if (flow.sentAt > TcpFlow::kSendLimit / 2) {
            flow.toSend.erase(0, flow.sentAt);
            flow.sentAt = 0;
        }
        if (flow.toSend.empty() && flow.shutdownWanted && !flow.shutdownDone) {
            flow.shutdownDone = true;
            tcp_shutdown(flow.pcb, 0, 1);
            wrote = true;
        }
        if (wrote && flow.pcb)
            tcp_output(flow.pcb);
        closeNow = flow.closeWanted && flow.toSend.empty();
        if (flow.writerWaiting && flow.toSend.size() - flow.sentAt <= TcpFlow::kSendLimit / 2) {
            flow.writerWaiting = false;
            wake = flow.wakeWriter;
        }
    }
    if (wake)
        wake();
    if (closeNow) {
        std::lock_guard lock(flow.mutex);
        if (flow.pcb) {
            tcp_pcb *pcb = flow.pcb;
            flow.pcb = nullptr;
            tcp_arg(pcb, nullptr);
            tcp_recv(pcb, nullptr);
            tcp_sent(pcb, nullptr);
            tcp_err(pcb, nullptr);
            if (tcp_close(pcb) != ERR_OK)
                tcp_abort(pcb);
        }
    }
    if (closeNow)
        forget(&flow);
}

void TunStack::abort(const std::shared_ptr<TcpFlow> &flow)
{
    post([this, flow] {
        {
            std::lock_guard lock(flow->mutex);
            flow->failed = true;
            if (flow->pcb) {
                tcp_pcb *pcb = flow->pcb;
                flow->pcb = nullptr;
                tcp_arg(pcb, nullptr);
                tcp_abort(pcb);
            }
        }
        forget(flow.get());
    });
}

void TunStack::settleLater(TcpFlow &flow)
{
    if (!std::exchange(flow.settleQueued, true))
        m_settle.push_back(&flow);
}

void TunStack::settle()
{
    if (m_settle.empty())
        return;
    auto owed = std::move(m_settle);
    m_settle.clear();
    for (TcpFlow *raw : owed) {
        // A flow forgotten meanwhile has left the list (forget()).
        const auto it = m_tcp.find(raw);
        if (it == m_tcp.end())
            continue;
        TcpFlow &flow = *it->second;
        flow.settleQueued = false;
        if (const auto window = std::exchange(flow.windowDue, 0); window > 0 && flow.pcb)
            openWindow(flow.pcb, window);
        std::function<void()> wake;
        if (std::exchange(flow.wakeDue, false)) {
            std::lock_guard lock(flow.mutex);
            wake = flow.wakeReader;
        }
        if (wake)
            wake();
    }
}

void TunStack::forget(TcpFlow *flow)
{
    const auto it = m_tcp.find(flow);
    if (it == m_tcp.end())
        return;
    // The port rests before it is used again (see sweep).
    if (const auto p = m_ports[0].find(flow->key); p != m_ports[0].end())
        if (const auto f = m_flows[0].find(p->second); f != m_flows[0].end()) {
            f->second.used = std::chrono::steady_clock::now();
            f->second.closed = true;
        }
    auto keep = it->second; // the flow may be freed with the entry
    m_tcp.erase(it);
    std::erase(m_settle, flow);
}

} // namespace palvex::tun
