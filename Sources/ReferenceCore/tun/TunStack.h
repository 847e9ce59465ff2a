// The user-space TCP/IP stack behind the TUN device: lwIP, driven from one thread of its own
// (its core is not thread-safe). Packets from the device are translated so that lwIP sees every
// flow as one to its own address: (client, port) -> (destination, port) becomes
// (peer, flow port) -> (stack, listener port), and back on the way out.
#pragma once

#include "PacketNat.h"
#include "ReceivedSegments.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct tcp_pcb;
struct udp_pcb;
struct netif;
struct pbuf;

namespace palvex::tun {

class TunStack;
struct VnetHeader;

// One TCP connection accepted by the stack. Its buffers are shared between the stack's thread
// and the data plane's; pcb is touched on the stack's thread only.
struct TcpFlow {
    static constexpr std::size_t kSendLimit = 1024 * 1024; // bytes queued towards the client
    // Memory of segments from the client held for the data plane before the window stops
    // opening: while the data plane writes one burst upstream, the client already sends the
    // next (lwIP's own window is only 64 KiB).
    static constexpr std::size_t kReceiveLimit = 1024 * 1024;
    // The receive window the stack offers a client that scales windows. lwIP's own (64 KiB) lets
    // one large segment be in flight: each waits for the stack's thread to acknowledge the last.
    static constexpr std::size_t kReceiveWindow = 1024 * 1024;
    static constexpr std::uint8_t kWindowShift = 5; // announces up to 2 MiB

    FlowKey key; // as the client sent it: client -> destination
    TunStack *stack = nullptr;
    tcp_pcb *pcb = nullptr;

    std::mutex mutex;
    ReceivedSegments received; // from the client, not yet taken by the reader
    std::size_t receivedMemory = 0; // held by segments not yet read, the reader's included
    bool clientEnded = false; // FIN from the client
    bool failed = false;      // reset or aborted
    std::string toSend;       // for the client; from sentAt on not yet handed to lwIP
    std::size_t sentAt = 0;
    bool shutdownWanted = false, shutdownDone = false;
    bool closeWanted = false;
    // Wake the data plane's reader / writer (set once the stream exists), only while one waits:
    // every wake costs a switch between threads.
    std::function<void()> wakeReader, wakeWriter;
    bool readerWaiting = false, writerWaiting = false;
    std::size_t windowHeld = 0; // received while `received` was full: given back as it is read
    bool windowQueued = false;
    // Stack thread only: window and a wake of the reader owed for segments of the current batch
    // of device reads (see TunStack::settle).
    std::size_t windowDue = 0;
    bool wakeDue = false;
    bool settleQueued = false;
    std::atomic<bool> pumpQueued{false};
};

class TunStack {
public:
    struct Callbacks {
        // On the stack's thread: a new TCP connection, and a datagram of a UDP flow (not DNS).
        std::function<void(std::shared_ptr<TcpFlow>)> accepted;
        std::function<void(const FlowKey &, std::string)> datagram;
        // On the stack's thread: the answer to a DNS query through the device, or nullopt.
        std::function<std::optional<std::string>(const std::uint8_t *, std::size_t)> dns;
    };

    // `offload`: the device's packets carry a virtio-net header (VnetHeader.h).
    TunStack(int deviceFd, int mtu, bool offload, Callbacks callbacks);
    ~TunStack();

    void start();
    // Aborts every connection and ends the thread; idempotent.
    void stop();

    // Runs `f` on the stack's thread.
    void post(std::function<void()> f);
    // Sends a datagram back to the client of a UDP flow.
    void sendDatagram(const FlowKey &key, std::string payload);
    // Called after the data plane read segments of `flow` holding `released` bytes of memory /
    // queued bytes for it / ended it.
    void consumed(const std::shared_ptr<TcpFlow> &flow, std::size_t released);
    void pump(const std::shared_ptr<TcpFlow> &flow);
    void abort(const std::shared_ptr<TcpFlow> &flow);

    // lwIP callbacks (stack thread).
    void onAccept(tcp_pcb *pcb);
    void onDatagram(const void *addr, std::uint16_t port, const std::uint8_t *data, std::size_t size);
    void onOutput(const std::uint8_t *packet, std::size_t size);
    void forget(TcpFlow *flow);
    void pumpNow(TcpFlow &flow);
    // Owes `flow` the window and the wake its segments just earned, paid by settle().
    void settleLater(TcpFlow &flow);

private:
    void run();
    // Reads one packet from the device and takes it in; false when none was waiting.
    bool readDevice(std::vector<std::uint8_t> &spill);
    // `device`: the device's header (with the offloads); `inHeld`: the bytes lie in m_held,
    // which may be handed on to lwIP as it is.
    void received(const VnetHeader *device, std::uint8_t *data, std::size_t size, bool inHeld);
    // `partial`: the device's header of a packet whose checksum is partial; `vouched`: the
    // kernel vouches for its checksum.
    void inbound(std::uint8_t *data, std::size_t size, const VnetHeader *partial, bool vouched, bool inHeld);
    // Payload bytes of one wire-sized segment, and of the segments lwIP makes for the device.
    std::uint16_t wireSegment(int family) const;
    std::uint16_t stackSegment(int family) const;
    struct Mapping {
        FlowKey key;
        std::chrono::steady_clock::time_point used;
        bool closed = false; // its connection ended (TCP)
    };
    std::uint16_t mapPort(const FlowKey &key);
    void sweep();
    // Opens the windows and wakes the readers owed since the last call: once per flow for a
    // batch of segments, not once per segment (each is a packet to the client, or a switch
    // between threads).
    void settle();

    int m_fd;
    int m_mtu;
    bool m_offload;
    int m_wake = -1; // eventfd
    Callbacks m_callbacks;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_wakePending{false};
    std::mutex m_queueMutex;
    std::vector<std::function<void()>> m_queue;

    // Stack thread only.
    std::unique_ptr<netif> m_netif;
    tcp_pcb *m_listener = nullptr;
    pbuf *m_held = nullptr; // the buffer the device's next packet is read into
    std::vector<TcpFlow *> m_settle; // flows owed a window or a wake (settle())
    udp_pcb *m_udp = nullptr;
    std::map<FlowKey, std::uint16_t> m_ports[2];  // [tcp, udp]: client flow -> flow port
    std::map<std::uint16_t, Mapping> m_flows[2];  // flow port -> client flow
    std::uint16_t m_nextPort[2] = {1024, 1024};
    std::map<TcpFlow *, std::shared_ptr<TcpFlow>> m_tcp;
    std::chrono::steady_clock::time_point m_lastSweep;
};

} // namespace palvex::tun
