// Blocking name lookups (the system resolver, queries to the profile's name servers) on a few
// threads of their own, each bounded by its caller's deadline. A lookup that hangs is abandoned at
// the deadline (its thread stays busy until the resolver gives up); while every thread is held by
// such a lookup, new ones fail at once instead of queueing behind them.
#pragma once

#include "Connectors.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace palvex::dataplane {

inline constexpr const char *kLookupTimedOut = "dns lookup timed out";

class LookupPool {
public:
    static constexpr std::size_t kThreads = 4;
    using Deadline = std::chrono::steady_clock::time_point;

    explicit LookupPool(std::size_t threads = kThreads) : m_threads(threads), m_pool(threads) {}
    // The process's pool. Never destroyed: a lookup still waiting for an answer must not hold up
    // the process's exit.
    static LookupPool &shared();

    std::size_t busy() const { return m_busy.load(); }

    // Runs `work` on a pool thread without taking a lookup's place: short local work (a scan of
    // /proc) that must never make a lookup fail at once. A lookup may wait behind it.
    template<class F>
    void post(F &&work)
    {
        asio::post(m_pool, std::forward<F>(work));
    }

    // Runs `work` on a pool thread and waits for it until `deadline`. Throws
    // ConnectError(TimedOut, "dns lookup timed out") at the deadline or at once when every thread
    // is busy; what `work` throws is thrown here.
    // `work` is taken by reference and copied before the first suspension: it lives in the
    // caller's full expression (GCC 12 mishandles class-type coroutine parameters taken by value).
    template<class F, class T = std::invoke_result_t<F &>>
    asio::awaitable<T> run(F &&work, Deadline deadline)
    {
        if (!reserve())
            throw ConnectError(ConnectError::Kind::TimedOut, kLookupTimedOut);
        struct Result {
            std::mutex mutex;
            bool done = false;
            std::optional<T> value;
            std::exception_ptr error;
        };
        struct Waiter {
            explicit Waiter(asio::any_io_executor executor) : timer(executor) {}
            asio::steady_timer timer;
        };
        // (the executor is fetched on its own: GCC 12 miscompiles co_await inside a call's arguments)
        const auto executor = co_await asio::this_coro::executor;
        auto result = std::make_shared<Result>();
        // Only this frame owns the timer: a lookup abandoned at its deadline keeps the result, never
        // the timer of a caller that is gone.
        auto waiter = std::make_shared<Waiter>(executor);
        waiter->timer.expires_at(deadline);
        asio::post(m_pool, [this, result, weak = std::weak_ptr<Waiter>(waiter), executor, work = std::decay_t<F>(work)]() mutable {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            m_busy.fetch_sub(1);
            {
                std::lock_guard lock(result->mutex);
                result->done = true;
                result->value = std::move(value);
                result->error = error;
            }
            // The waiter's own executor cancels its timer: the timer is not safe across threads.
            asio::post(executor, [weak] {
                if (const auto w = weak.lock())
                    w->timer.cancel();
            });
        });
        bool done = false;
        std::exception_ptr error;
        std::optional<T> value;
        while (!done) {
            boost::system::error_code ec;
            co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            {
                std::lock_guard lock(result->mutex);
                done = result->done;
                if (done) {
                    error = result->error;
                    value = std::move(result->value);
                }
            }
            if (!done && (!ec || std::chrono::steady_clock::now() >= deadline))
                throw ConnectError(ConnectError::Kind::TimedOut, kLookupTimedOut);
        }
        if (error)
            std::rethrow_exception(error);
        co_return std::move(*value);
    }

private:
    bool reserve()
    {
        auto busy = m_busy.load();
        do {
            if (busy >= m_threads)
                return false;
        } while (!m_busy.compare_exchange_weak(busy, busy + 1));
        return true;
    }

    std::size_t m_threads;
    asio::thread_pool m_pool;
    std::atomic<std::size_t> m_busy{0};
};

// The system resolver (hosts file, then DNS) for `host`, TCP addresses only; IPv4 only unless
// `ipv6`. Throws boost::system::system_error(host_not_found) when nothing is found.
std::vector<asio::ip::address> systemLookup(const std::string &host, bool ipv6);
// `host` in the hosts file, without asking any name server; empty when not listed.
std::vector<asio::ip::address> hostsFileLookup(const std::string &host, bool ipv6);

} // namespace palvex::dataplane
