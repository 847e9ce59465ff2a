// The kernel path of a relay: bytes move socket → pipe → socket through splice(2), never through
// this process's memory. The steps are shared by the loop's coroutine and a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace palvex::dataplane {

// A pipe for splice(2); opened only once a tunnel carries bulk data, so idle tunnels hold none.
class Pipe {
public:
    Pipe() = default;
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe();
    // False when out of descriptors: the copying path still works.
    bool open(std::size_t size);
    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }

private:
    int m_read = -1;
    int m_write = -1;
};

// Refused: the kernel refused the very first splice (the caller then copies).
// UrgentMark: the input has reached a TCP urgent mark, which splice never passes (it answers
// EAGAIN there, or 0 once the peer has finished, while poll reports the socket readable); the
// pipe has been emptied into the output, and the caller copies from here on, as recv reads past
// the mark.
enum class SpliceEnd { Eof, Failed, Refused, UrgentMark };
enum class SpliceWait { Input, Output };

struct SpliceState {
    bool moved = false; // a splice has succeeded: a refusal now is a failure
    bool ended = false; // the input's end has been read
    bool atMark = false; // the input waits at an urgent mark: only the pipe is still emptied
    std::size_t pending = 0; // in the pipe
    std::uint64_t spliced = 0; // into the output, in all
};

// Splices from `from` into `to` until one side must wait (the side is returned) or the transfer
// ends (`end` is set). Reads go on while the output waits, up to `chunk` in the pipe, so a wait
// on either side finds the pipe stocked; every splice is tried before its side is waited for,
// so a wait is only for an edge still to come. `delivered` grows by exactly what `to` accepted.
// An input that cannot be spliced on (an urgent mark) ends the step once the pipe is empty.
struct SpliceStep {
    std::optional<SpliceEnd> end;
    SpliceWait wait = SpliceWait::Input;
};
SpliceStep spliceUntilWait(int from, int to, const Pipe &pipe, std::size_t chunk, SpliceState &state,
                           std::atomic<std::uint64_t> &delivered);

// A transfer on a thread started for it, with duplicates of both sockets (a close elsewhere can
// then never leave it a reused descriptor; closing a socket must shut it down to reach it).
// Threads are started fresh rather than pooled: the scheduler places a new thread on an idle
// CPU, while a thread woken after a long sleep tends to be stacked on the busy CPU that woke it
// and waits there (a quarter of a one-tunnel transfer on an idle machine).
class SpliceThread {
public:
    // Nothing when no thread may be started now (too many running, out of descriptors or
    // threads): the caller carries on itself.
    static std::optional<SpliceThread> start(int from, int to, const Pipe &pipe, std::size_t chunk, SpliceState state,
                                             std::atomic<std::uint64_t> &delivered);
    SpliceThread(SpliceThread &&other) noexcept;
    SpliceThread &operator=(SpliceThread &&) = delete;
    // Stops the transfer if still running (both sockets shut down) and waits for the thread.
    ~SpliceThread();
    // Becomes readable once the transfer has ended.
    int doneDescriptor() const;
    // Waits for the thread; how the transfer ended.
    SpliceEnd finish();
    // Threads that may run at once, process-wide; each holds three descriptors of its own.
    static std::size_t limit();
    // Transfers on threads now, and ever started.
    static std::size_t running();
    static std::uint64_t started();

private:
    struct Shared;
    explicit SpliceThread(Shared *shared) : m_shared(shared) {}
    Shared *m_shared = nullptr;
};

} // namespace palvex::dataplane
