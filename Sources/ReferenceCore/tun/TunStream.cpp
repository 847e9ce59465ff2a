/*
 * Turns a TCP connection accepted by the user-space stack into a data-plane stream run by
 * coroutines on an asio executor. Reads take the flow's received segments under its mutex, copy
 * them outside it, and report the memory freed so the stack can reopen the window. Writes append
 * to the flow's send buffer, up to its limit, and ask the stack to pump. An operation that cannot
 * proceed parks on a timer that never expires, and the stack's thread wakes it by posting a cancel
 * of that timer. close() aborts the connection, while destroying an unclosed stream lets queued
 * bytes drain before the connection closes.
 */
#include "TunStream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace palvex::tun {
namespace {

namespace asio = boost::asio;

class TunStream final : public dataplane::Stream {
public:
    TunStream(std::shared_ptr<TcpFlow> flow, asio::any_io_executor executor)
        : m_flow(std::move(flow)), m_executor(executor), m_timers(std::make_shared<Timers>(executor))
    {
        // The stack's thread wakes a waiting operation through the strand.
        std::weak_ptr<Timers> weak = m_timers;
        // The stack's thread only posts, so the timers are touched on the executor alone. The weak
        // pointer turns a wake that lands after the stream is destroyed into nothing.
        auto wake = [executor, weak](bool reader) {
            return [executor, weak, reader] {
                asio::post(executor, [weak, reader] {
                    if (auto timers = weak.lock())
                        (reader ? timers->reader : timers->writer).cancel();
                });
            };
        };
        // Both wakes are installed under the flow's mutex, which is the lock the stack's thread
        // holds when it reads them.
        std::lock_guard lock(m_flow->mutex);
        m_flow->wakeReader = wake(true);
        m_flow->wakeWriter = wake(false);
    }

    ~TunStream() override
    {
        {
            std::lock_guard lock(m_flow->mutex);
            m_flow->wakeReader = nullptr;
            m_flow->wakeWriter = nullptr;
            // After close() the flow has already been aborted, so there is nothing left to flush.
            if (m_closed)
                return;
            // Ended normally: what is queued still goes out, then the connection closes.
            m_flow->closeWanted = true;
        }
        m_flow->stack->pump(m_flow);
    }

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer) override
    {
        for (;;) {
            // What arrived is taken under the lock, and copied outside it: the stack's thread
            // goes on meanwhile.
            if (m_taken.bytes() < buffer.size()) {
                std::lock_guard lock(m_flow->mutex);
                // The flow is drained only when m_taken cannot fill the buffer, and then
                // everything queued is moved over at once.
                m_taken.append(m_flow->received);
                // Bytes already taken are returned before any end is reported. Of the ends, a
                // local close wins, then the client's FIN, then a reset.
                if (m_taken.empty()) {
                    if (m_closed)
                        throw boost::system::system_error(asio::error::operation_aborted);
                    if (m_flow->clientEnded)
                        throw boost::system::system_error(asio::error::eof);
                    if (m_flow->failed)
                        throw boost::system::system_error(asio::error::connection_reset);
                    // The flag is set under the same lock as the emptiness check, so a segment
                    // arriving afterwards finds it and wakes this reader.
                    m_flow->readerWaiting = true;
                }
            }
            if (!m_taken.empty()) {
                const auto read = m_taken.read(buffer.data(), buffer.size());
                m_flow->stack->consumed(m_flow, read.released); // opens the window again if it was held
                co_return read.bytes;
            }
            // Any wake or close ends the wait, and the loop checks everything again.
            co_await wait(m_timers->reader);
        }
    }

    asio::awaitable<void> writeAll(asio::const_buffer buffer) override
    {
        const auto *data = static_cast<const char *>(buffer.data());
        std::size_t left = buffer.size();
        while (left > 0) {
            bool queued = false;
            {
                std::lock_guard lock(m_flow->mutex);
                if (m_closed)
                    throw boost::system::system_error(asio::error::operation_aborted);
                // A flow that has lost its pcb without a close being asked for is treated as
                // reset.
                if (m_flow->failed || (!m_flow->pcb && !m_flow->closeWanted))
                    throw boost::system::system_error(asio::error::connection_reset);
                const auto pending = m_flow->toSend.size() - m_flow->sentAt;
                if (pending < TcpFlow::kSendLimit) {
                    // For example, with 900 KiB pending and 300 KiB left, 124 KiB is queued now
                    // and the writer waits for the other 176 KiB.
                    const auto n = std::min(left, TcpFlow::kSendLimit - pending);
                    m_flow->toSend.append(data, n);
                    data += n;
                    left -= n;
                    queued = true;
                }
                m_flow->writerWaiting = left > 0;
            }
            if (queued)
                m_flow->stack->pump(m_flow);
            if (left > 0)
                co_await wait(m_timers->writer);
        }
    }

    asio::awaitable<void> shutdownSend() override
    {
        {
            std::lock_guard lock(m_flow->mutex);
            m_flow->shutdownWanted = true;
        }
        m_flow->stack->pump(m_flow);
        co_return;
    }

    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        // m_closed is set before the timers are cancelled, so a woken operation sees it and throws
        // operation_aborted.
        m_flow->stack->abort(m_flow);
        m_timers->reader.cancel();
        m_timers->writer.cancel();
    }

    asio::any_io_executor executor() override { return m_executor; }

private:
    struct Timers {
        explicit Timers(asio::any_io_executor executor) : reader(executor), writer(executor) {}
        asio::steady_timer reader, writer;
    };

    static asio::awaitable<void> wait(asio::steady_timer &timer)
    {
        // Only a cancel can end this wait, so the operation_aborted it produces is the normal
        // outcome and is ignored.
        timer.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    std::shared_ptr<TcpFlow> m_flow;
    ReceivedSegments m_taken; // taken from the flow, not yet read
    asio::any_io_executor m_executor;
    std::shared_ptr<Timers> m_timers;
    bool m_closed = false;
};

} // namespace

std::unique_ptr<dataplane::Stream> makeTunStream(std::shared_ptr<TcpFlow> flow, asio::any_io_executor executor)
{
    return std::make_unique<TunStream>(std::move(flow), std::move(executor));
}

} // namespace palvex::tun
