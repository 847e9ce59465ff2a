#include "Relay.h"

#include "BufferCache.h"
#include "Splice.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace palvex::dataplane {
namespace {

using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

// splice(2) into a socket cannot pass MSG_NOSIGNAL, so a reset peer would raise SIGPIPE.
// `run` ignores it already; this covers a host that embeds the engine and left the default.
void ignoreSigpipeUnlessHandled()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

using RelayEnd = SpliceEnd;

// Waits on this loop for a transfer on a thread of its own. Cancelled (the tunnel is torn down),
// it leaves the thread to be stopped by its owner.
asio::awaitable<RelayEnd> awaitThread(SpliceThread &thread)
{
    asio::posix::stream_descriptor done(co_await asio::this_coro::executor, thread.doneDescriptor());
    // The descriptor is the thread's: it must outlive every write the thread may still make.
    struct Release {
        asio::posix::stream_descriptor &done;
        ~Release() { done.release(); }
    } release {done};
    boost::system::error_code ec;
    co_await done.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return RelayEnd::Failed;
    co_return thread.finish();
}

// The kernel path until the end. Once `options.ownThreadAfter` bytes have passed on this loop,
// a transfer that goes on moves to a thread started for it (see SpliceThread for why), when one
// may be started. The sockets' handles are read afresh after every wait: a close from elsewhere
// leaves -1 (EBADF), never a reused descriptor.
asio::awaitable<RelayEnd> spliceUntilEnd(tcp::socket &from, tcp::socket &to, Pipe &pipe, const RelayOptions &options,
                                         std::atomic<std::uint64_t> &delivered)
{
    SpliceState state;
    bool mayMove = options.ownThreadAfter > 0;
    boost::system::error_code ec;
    for (;;) {
        const auto step = spliceUntilWait(from.native_handle(), to.native_handle(), pipe, options.maxBufferSize, state, delivered);
        if (step.end)
            co_return *step.end;
        if (mayMove && state.spliced >= options.ownThreadAfter) {
            mayMove = false; // one attempt
            if (auto thread = SpliceThread::start(from.native_handle(), to.native_handle(), pipe, options.maxBufferSize, state, delivered))
                co_return co_await awaitThread(*thread);
        }
        if (step.wait == SpliceWait::Output)
            co_await to.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
        else
            co_await from.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return RelayEnd::Failed;
    }
}

// Both ends plain TCP and willing to stay non-blocking: the kernel path can take over.
bool prepareForSplice(tcp::socket *from, tcp::socket *to)
{
    if (!from || !to)
        return false;
    boost::system::error_code ec;
    from->native_non_blocking(true, ec);
    if (!ec)
        to->native_non_blocking(true, ec);
    if (ec)
        return false;
    ignoreSigpipeUnlessHandled();
    return true;
}

// One buffer per thread for the socket path: bytes are read into it and written out before the
// coroutine can suspend, so thousands of idle tunnels hold no memory of their own. Only what the
// peer does not take at once is copied into a buffer of the tunnel's, for that one write.
constexpr std::size_t kSharedBufferSize = 64 * 1024;
char *sharedBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[kSharedBufferSize]);
    return buffer.get();
}

asio::awaitable<RelayEnd> copySockets(tcp::socket &from, tcp::socket &to, std::atomic<std::uint64_t> &delivered, const RelayOptions &options)
{
    boost::system::error_code ec;
    from.non_blocking(true, ec);
    if (!ec)
        to.non_blocking(true, ec);
    if (ec)
        co_return RelayEnd::Failed;
    bool spliceRefused = !options.allowSplice;
    std::size_t size = std::min(kSharedBufferSize, std::max<std::size_t>(options.firstBufferSize, 1));
    for (;;) {
        co_await from.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return RelayEnd::Failed;
        char *buffer = sharedBuffer();
        const std::size_t n = from.read_some(asio::buffer(buffer, size), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            continue;
        if (ec == asio::error::eof)
            co_return RelayEnd::Eof;
        if (ec)
            co_return RelayEnd::Failed;
        std::size_t written = to.write_some(asio::buffer(buffer, n), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            written = 0;
        else if (ec)
            co_return RelayEnd::Failed;
        delivered.fetch_add(written, std::memory_order_relaxed);
        if (written < n) {
            std::unique_ptr<char[]> rest(new char[n - written]);
            std::memcpy(rest.get(), buffer + written, n - written);
            // What was written before a failure was delivered all the same.
            const std::size_t rested = co_await asio::async_write(to, asio::buffer(rest.get(), n - written),
                                                                  asio::redirect_error(use_awaitable, ec));
            delivered.fetch_add(rested, std::memory_order_relaxed);
            if (ec)
                co_return RelayEnd::Failed;
        }
        if (n < size)
            continue;
        size = std::min(kSharedBufferSize, std::max(size, options.maxBufferSize));
        if (spliceRefused)
            continue;
        // A full read: this is a bulk transfer. Short exchanges never get this far.
        spliceRefused = true; // whatever happens, at most one attempt
        Pipe pipe;
        if (prepareForSplice(&from, &to) && pipe.open(options.pipeSize)) {
            const auto end = co_await spliceUntilEnd(from, to, pipe, options, delivered);
            // At an urgent mark the kernel path has handed back an empty pipe: the reads here
            // pass the mark, and the rest of the tunnel is copied.
            if (end != RelayEnd::Refused && end != RelayEnd::UrgentMark)
                co_return end;
        }
    }
}

// One direction; true when it ended with the sending side of `to` shut down (the other
// direction goes on), false when both streams were closed.
asio::awaitable<bool> relayDirection(Stream &from, Stream &to, std::atomic<std::uint64_t> &delivered, RelayOptions options)
{
    tcp::socket *fromSocket = from.tcpSocket();
    tcp::socket *toSocket = to.tcpSocket();
    RelayEnd end = RelayEnd::Failed;
    if (fromSocket && toSocket) {
        end = co_await copySockets(*fromSocket, *toSocket, delivered, options);
    } else {
        // A layered stream (TLS, bytes read ahead) reports its end as an exception.
        try {
            // A small buffer of its own until a read fills it (a bulk transfer), then a large one
            // from the cache until the burst is over.
            const std::size_t first = std::max<std::size_t>(options.firstBufferSize, 1);
            const std::size_t bulk = std::max(first, std::min(options.maxBufferSize, BufferCache::kBufferSize));
            std::unique_ptr<char[]> small;
            BufferCache::Buffer large;
            for (;;) {
                // An idle tunnel holds no buffer: wait for its first bytes before taking one.
                if (fromSocket) {
                    co_await fromSocket->async_wait(tcp::socket::wait_read, use_awaitable);
                }
                if (!large && !small)
                    small.reset(new char[first]);
                char *buffer = large ? large.get() : small.get();
                const std::size_t size = large ? bulk : first;
                const std::size_t n = co_await from.readSome(asio::buffer(buffer, size));
                co_await to.writeAll(asio::buffer(buffer, n));
                delivered.fetch_add(n, std::memory_order_relaxed);
                if (!large && n == size && bulk > first) {
                    large = BufferCache::take();
                    if (large)
                        small.reset();
                } else if (large && n < size / 4) {
                    // The burst is over: the large buffer goes back.
                    large.reset();
                }
            }
        } catch (const boost::system::system_error &error) {
            if (error.code() == asio::error::eof)
                end = RelayEnd::Eof;
        } catch (...) {
        }
    }
    if (end == RelayEnd::Eof) {
        // Half-close: the other direction may still carry the reply.
        try {
            co_await to.shutdownSend();
            co_return true;
        } catch (...) {
        }
    }
    from.close();
    to.close();
    co_return false;
}

// What the two directions of a tunnel know of each other.
struct TunnelEnds {
    bool ended[2] = {false, false};
    asio::steady_timer *watching = nullptr; // the finished direction's wait for the other
    asio::steady_timer *silence = nullptr;  // the watch over a tunnel silent both ways
    TunnelEnd end = TunnelEnd::Finished;
};

// Shows a branch's timer to the other branches while the branch's frame holds it. A cancelled
// branch leaves by an exception from its wait: the pointer is cleared on every way out, so the
// branches still running never cancel a destroyed timer.
class ShownTimer {
public:
    ShownTimer(asio::steady_timer *&slot, asio::steady_timer &timer) : m_slot(slot) { m_slot = &timer; }
    ShownTimer(const ShownTimer &) = delete;
    ShownTimer &operator=(const ShownTimer &) = delete;
    ~ShownTimer() { m_slot = nullptr; }

private:
    asio::steady_timer *&m_slot;
};

asio::awaitable<void> tunnelDirection(Stream &from, Stream &to, std::atomic<std::uint64_t> &delivered,
                                      const std::atomic<std::uint64_t> &otherDelivered, RelayOptions options, TunnelEnds &ends,
                                      int self)
{
    const bool halfClosed = co_await relayDirection(from, to, delivered, options);
    ends.ended[self] = true;
    if (ends.watching)
        ends.watching->cancel(); // the other side's watch is over
    if (ends.ended[1 - self] && ends.silence)
        ends.silence->cancel();
    if (!halfClosed || ends.ended[1 - self])
        co_return;
    // Both directions run on one executor: the watch and the other relay never race.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const ShownTimer shown(ends.watching, timer);
    for (;;) {
        const std::uint64_t seen = otherDelivered.load(std::memory_order_relaxed);
        timer.expires_after(options.halfCloseIdle);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        if (ends.ended[1 - self])
            break;
        if (ec != asio::error::operation_aborted && otherDelivered.load(std::memory_order_relaxed) == seen) {
            ends.end = TunnelEnd::HalfClosedSilence;
            from.close();
            to.close();
            break;
        }
    }
}

// Closes the tunnel once neither direction has moved a byte for `options.silentClose`. Looks
// four times per limit, so a silent tunnel ends between one and one and a quarter limits.
asio::awaitable<void> watchSilence(Stream &client, Stream &upstream, const std::atomic<std::uint64_t> &up,
                                   const std::atomic<std::uint64_t> &down, RelayOptions options, TunnelEnds &ends)
{
    if (options.silentClose.count() <= 0)
        co_return;
    const auto step = std::max(options.silentClose / 4, std::chrono::milliseconds(1));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const ShownTimer shown(ends.silence, timer);
    auto lastMove = std::chrono::steady_clock::now();
    std::uint64_t seen = up.load(std::memory_order_relaxed) + down.load(std::memory_order_relaxed);
    while (!(ends.ended[0] && ends.ended[1])) {
        timer.expires_after(step);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        if (ends.ended[0] && ends.ended[1])
            break;
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t moved = up.load(std::memory_order_relaxed) + down.load(std::memory_order_relaxed);
        if (moved != seen) {
            seen = moved;
            lastMove = now;
        } else if (now - lastMove >= options.silentClose) {
            ends.end = TunnelEnd::Silence;
            client.close();
            upstream.close();
            break;
        }
    }
}

} // namespace

asio::awaitable<void> relay(Stream &from, Stream &to, std::atomic<std::uint64_t> &delivered, RelayOptions options)
{
    co_await relayDirection(from, to, delivered, options);
}

asio::awaitable<TunnelEnd> relayTunnel(Stream &client, Stream &upstream, std::atomic<std::uint64_t> &up,
                                       std::atomic<std::uint64_t> &down, RelayOptions options)
{
    TunnelEnds ends;
    co_await (tunnelDirection(client, upstream, up, down, options, ends, 0)
              && tunnelDirection(upstream, client, down, up, options, ends, 1) && watchSilence(client, upstream, up, down, options, ends));
    co_return ends.end;
}

} // namespace palvex::dataplane
