#include "Splice.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace palvex::dataplane {

Pipe::~Pipe()
{
    if (m_read >= 0)
        ::close(m_read);
    if (m_write >= 0)
        ::close(m_write);
}

bool Pipe::open(std::size_t size)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_read = fds[0];
    m_write = fds[1];
    // Best effort: an unprivileged user past its pipe quota keeps the default size.
    ::fcntl(m_write, F_SETPIPE_SZ, int(size));
    return true;
}

namespace {

// Whether the next byte to read is a TCP urgent mark. Asked only where splice moved nothing, so
// the cost is one call per wait for input.
bool atUrgentMark(int socket)
{
    int mark = 0;
    return ::ioctl(socket, SIOCATMARK, &mark) == 0 && mark != 0;
}

} // namespace

SpliceStep spliceUntilWait(int from, int to, const Pipe &pipe, std::size_t chunk, SpliceState &state,
                           std::atomic<std::uint64_t> &delivered)
{
    for (;;) {
        bool inputWaits = false;
        // A full pipe refuses more (EAGAIN as well): then only the output can make room.
        if (!state.ended && !state.atMark && state.pending < chunk) {
            const ssize_t in = ::splice(from, nullptr, pipe.writeEnd(), nullptr, chunk - state.pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (in > 0) {
                state.moved = true;
                state.pending += std::size_t(in);
            } else if (in == 0) {
                // At a mark splice reports the end too once the peer has finished, with the
                // bytes from the mark on still unread.
                if (atUrgentMark(from))
                    state.atMark = true;
                else
                    state.ended = true;
            } else if (errno == EINTR) {
                continue;
            } else if (!state.moved && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                return {SpliceEnd::Refused};
            } else if (errno == EAGAIN) {
                // With the pipe empty the socket itself has nothing splice can take: either it
                // is drained (wait for more) or it stands at an urgent mark, where it would stay
                // readable for ever and a wait would return at once, again and again.
                if (state.pending == 0 && atUrgentMark(from))
                    state.atMark = true;
                else
                    inputWaits = state.pending == 0;
            } else {
                return {SpliceEnd::Failed};
            }
        }
        if (state.pending > 0) {
            const ssize_t out = ::splice(pipe.readEnd(), nullptr, to, nullptr, state.pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (out > 0) {
                state.pending -= std::size_t(out);
                state.spliced += std::uint64_t(out);
                delivered.fetch_add(std::uint64_t(out), std::memory_order_relaxed);
                continue;
            }
            if (out < 0 && errno == EINTR)
                continue;
            if (out == 0 || errno != EAGAIN)
                return {SpliceEnd::Failed};
            return {std::nullopt, SpliceWait::Output};
        }
        if (state.ended)
            return {SpliceEnd::Eof};
        if (state.atMark)
            return {SpliceEnd::UrgentMark};
        if (inputWaits)
            return {std::nullopt, SpliceWait::Input};
    }
}

namespace {
std::atomic<std::size_t> g_running {0};
std::atomic<std::uint64_t> g_started {0};
}

struct SpliceThread::Shared {
    int from = -1, to = -1; // duplicates, this thread's own
    int done = -1;          // an eventfd, written once the transfer has ended
    const Pipe *pipe = nullptr;
    std::size_t chunk = 0;
    SpliceState state;
    std::atomic<std::uint64_t> *delivered = nullptr;
    SpliceEnd end = SpliceEnd::Failed;
    std::thread thread;
    bool joined = false;

    ~Shared()
    {
        for (const int fd : {from, to, done})
            if (fd >= 0)
                ::close(fd);
        g_running.fetch_sub(1, std::memory_order_relaxed);
    }
    void run()
    {
        // splice(2) into a socket cannot pass MSG_NOSIGNAL. A peer that is gone raises SIGPIPE at
        // the calling thread: blocked here, the splice reports EPIPE and the signal ends with the
        // thread, whatever the process's handler is.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (;;) {
            const auto step = spliceUntilWait(from, to, *pipe, chunk, state, *delivered);
            if (step.end) {
                end = *step.end;
                break;
            }
            pollfd waitFor {step.wait == SpliceWait::Output ? to : from, short(step.wait == SpliceWait::Output ? POLLOUT : POLLIN), 0};
            if (::poll(&waitFor, 1, -1) < 0 && errno != EINTR)
                break;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(done, &one, sizeof one);
    }
};

std::size_t SpliceThread::limit()
{
    // More transfers than CPUs gain nothing from threads of their own; the cap keeps the three
    // descriptors each holds beyond its loop's well inside the engine's reserve.
    static const std::size_t threads = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    return threads;
}

std::size_t SpliceThread::running()
{
    return g_running.load(std::memory_order_relaxed);
}

std::uint64_t SpliceThread::started()
{
    return g_started.load(std::memory_order_relaxed);
}

std::optional<SpliceThread> SpliceThread::start(int from, int to, const Pipe &pipe, std::size_t chunk, SpliceState state,
                                                std::atomic<std::uint64_t> &delivered)
{
    if (g_running.fetch_add(1, std::memory_order_relaxed) >= limit()) {
        g_running.fetch_sub(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    auto shared = std::make_unique<Shared>(); // from here on it gives its place back itself
    shared->from = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    shared->to = ::fcntl(to, F_DUPFD_CLOEXEC, 0);
    shared->done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->from < 0 || shared->to < 0 || shared->done < 0)
        return std::nullopt;
    shared->pipe = &pipe;
    shared->chunk = chunk;
    shared->state = state;
    shared->delivered = &delivered;
    try {
        shared->thread = std::thread([s = shared.get()] { s->run(); });
    } catch (const std::system_error &) {
        return std::nullopt;
    }
    g_started.fetch_add(1, std::memory_order_relaxed);
    return SpliceThread(shared.release());
}

SpliceThread::SpliceThread(SpliceThread &&other) noexcept : m_shared(std::exchange(other.m_shared, nullptr)) {}

SpliceThread::~SpliceThread()
{
    if (!m_shared)
        return;
    if (!m_shared->joined) {
        // Wakes the thread wherever it waits; it then ends at its next splice.
        ::shutdown(m_shared->from, SHUT_RDWR);
        ::shutdown(m_shared->to, SHUT_RDWR);
        m_shared->thread.join();
    }
    delete m_shared;
}

int SpliceThread::doneDescriptor() const
{
    return m_shared->done;
}

SpliceEnd SpliceThread::finish()
{
    if (!m_shared->joined) {
        m_shared->thread.join();
        m_shared->joined = true;
    }
    return m_shared->end;
}

} // namespace palvex::dataplane
