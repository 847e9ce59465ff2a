#include "Relay.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace palvex::dataplane {
namespace {

using asio::use_awaitable;

// A pipe for splice(2); opened only once a tunnel carries bulk data, so idle tunnels hold none.
class Pipe {
public:
    Pipe() = default;
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe()
    {
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    bool open(std::size_t size)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false; // out of descriptors: the copying path still works
        m_read = fds[0];
        m_write = fds[1];
        // Best effort: an unprivileged user past its pipe quota keeps the default size.
        ::fcntl(m_write, F_SETPIPE_SZ, int(size));
        return true;
    }
    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }

private:
    int m_read = -1;
    int m_write = -1;
};

[[noreturn]] void throwErrno()
{
    throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()));
}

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

// Moves bytes socket → pipe → socket inside the kernel, never through this process's memory.
// Each chunk is written out whole before the next is read, so the pipe is empty whenever this
// waits for `from`, and `delivered` counts exactly the bytes `to` accepted. Returns only when
// the kernel refuses the very first splice (the caller then copies); otherwise ends by
// throwing: asio::error::eof at the end of `from`, any other error otherwise. The sockets'
// handles are read afresh after every wait: a close from elsewhere leaves -1 (EBADF), never a
// reused descriptor.
asio::awaitable<void> spliceUntilEnd(tcp::socket &from, tcp::socket &to, Pipe &pipe, std::size_t chunk,
                                     std::atomic<std::uint64_t> &delivered)
{
    bool moved = false;
    for (;;) {
        const ssize_t in = ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr, chunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (in == 0)
            throw boost::system::system_error(asio::error::eof);
        if (in < 0) {
            if (errno == EINTR)
                continue;
            if (!moved && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                co_return;
            if (errno != EAGAIN)
                throwErrno();
            co_await from.async_wait(tcp::socket::wait_read, use_awaitable);
            continue;
        }
        moved = true;
        std::size_t pending = std::size_t(in);
        while (pending > 0) {
            const ssize_t out = ::splice(pipe.readEnd(), nullptr, to.native_handle(), nullptr, pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (out < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    throwErrno();
                co_await to.async_wait(tcp::socket::wait_write, use_awaitable);
                continue;
            }
            pending -= std::size_t(out);
            delivered.fetch_add(std::uint64_t(out), std::memory_order_relaxed);
        }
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

} // namespace

asio::awaitable<void> relay(Stream &from, Stream &to, std::atomic<std::uint64_t> &delivered, RelayOptions options)
{
    tcp::socket *fromSocket = from.tcpSocket();
    tcp::socket *toSocket = to.tcpSocket();
    bool endOfStream = false;
    try {
        // An idle tunnel holds no buffer: wait for its first bytes before taking one.
        if (fromSocket)
            co_await fromSocket->async_wait(tcp::socket::wait_read, use_awaitable);
        std::size_t size = options.firstBufferSize;
        std::unique_ptr<char[]> buffer(new char[size]);
        bool spliceRefused = !options.allowSplice;
        for (;;) {
            std::size_t n = 0;
            if (fromSocket)
                n = co_await fromSocket->async_read_some(asio::buffer(buffer.get(), size), use_awaitable);
            else
                n = co_await from.readSome(asio::buffer(buffer.get(), size));
            if (toSocket)
                co_await asio::async_write(*toSocket, asio::buffer(buffer.get(), n), use_awaitable);
            else
                co_await to.writeAll(asio::buffer(buffer.get(), n));
            delivered.fetch_add(n, std::memory_order_relaxed);
            if (n < size)
                continue;
            // A full read: this is a bulk transfer. Short exchanges never get this far.
            if (!spliceRefused) {
                Pipe pipe;
                if (prepareForSplice(fromSocket, toSocket) && pipe.open(options.pipeSize)) {
                    buffer.reset();
                    co_await spliceUntilEnd(*fromSocket, *toSocket, pipe, options.maxBufferSize, delivered);
                    buffer.reset(new char[size]);
                }
                spliceRefused = true; // no pipe, or the kernel would not splice these sockets: copy
            }
            if (size < options.maxBufferSize) {
                size = std::min(size * 4, options.maxBufferSize);
                buffer.reset(new char[size]);
            }
        }
    } catch (const boost::system::system_error &error) {
        endOfStream = error.code() == asio::error::eof;
    } catch (...) {
    }
    if (endOfStream) {
        // Half-close: the other direction may still carry the reply.
        try {
            co_await to.shutdownSend();
            co_return;
        } catch (...) {
        }
    }
    from.close();
    to.close();
}

} // namespace palvex::dataplane
