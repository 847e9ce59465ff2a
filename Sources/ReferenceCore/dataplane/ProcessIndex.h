// The program holding a local client's socket, found under /proc and kept in an index: one scan
// of a process's descriptors indexes every socket it holds, so a program with thousands of
// connections is read once per burst of them, not once per connection. Only the sockets' own
// users' processes are read, newest first: a short-lived client (every command-line call is a new
// process) must be read before it ends. The few processes that held a client socket lately come
// after the newest few (a running program's next request is found without a walk past every
// process). Scans run on the lookup pool, never on an I/O loop, one at a time; a question that
// arrives during a scan cuts it short, and the next one starts again from the newest processes
// with every question still open (a process read since a socket existed is not read again for it).
#pragma once

#include "ProcessLookup.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace palvex::dataplane {

class ProcessIndex {
public:
    using Clock = std::chrono::steady_clock;
    using Answer = std::function<void(const std::string &name)>;

    static constexpr std::size_t kRecentHolders = 16;
    // Processes read before the recent holders, newest first: a new client is among them.
    static constexpr std::size_t kNewestFirst = 64;
    static constexpr std::size_t kMaxIndexed = 1 << 20;  // sockets; past it the index starts again
    static constexpr std::size_t kMaxWaiting = 1 << 16;  // questions; past it they are answered ""
    // A socket no scan found is not looked for again for a while (the sessions of one UDP
    // association all ask for its TCP connection's holder).
    static constexpr std::chrono::seconds kUnseenFor{10};
    static constexpr std::size_t kMaxUnseen = 4096;
    // While processes are read in turn, whether the sockets still looked for exist is asked
    // again this often (a client that ends while the walk goes on is not looked for to its end).
    static constexpr int kRecheckEvery = 64;

    // The process's index. Never destroyed: a scan may still run during exit.
    static ProcessIndex &shared();

    // The program a scan saw holding `inode`; nullopt when none has seen it.
    std::optional<std::string> known(std::uint64_t inode) const;
    // Calls `answer` with the basename of the executable holding `socket` ("" when no process this
    // one may see holds it): at once when it is known, else from a pool thread after a scan.
    // `answer` must be short: every answer of a scan is given on its thread.
    void request(const PeerSocket &socket, Answer answer);
    // The same in the calling thread (benchmarks, tests).
    std::string find(const PeerSocket &socket);

    // Test hook: scans wait until the file at `path` exists.
    void holdUntil(std::string path);

private:
    struct Wanted {
        std::uint32_t uid = 0;
        Clock::time_point since; // the socket existed then
        std::function<bool()> alive;
    };
    // Drops the wanted sockets that no longer exist (their clients have ended).
    static void dropGone(std::map<std::uint64_t, Wanted> &wanted);
    struct Holder {
        std::string name;
        std::vector<std::uint64_t> inodes;
        Clock::time_point scanned;
    };
    struct Waiting {
        PeerSocket socket;
        Clock::time_point since;
        Answer answer;
    };

    // Reads processes until every wanted socket is found or every candidate was read, or (with
    // `yield`) a new question arrives; the names of those found. `wanted` keeps the sockets
    // neither found nor gone; `cut` tells whether the scan ended for a new question.
    std::map<std::uint64_t, std::string> scan(std::map<std::uint64_t, Wanted> &wanted, bool yield, bool &cut);
    // Whether `pid` (its /proc entry named `entry`) was read; adds what it holds to the index.
    bool read(int proc, const char *entry, long pid, std::map<std::uint64_t, Wanted> &wanted,
              std::map<std::uint64_t, std::string> &names);
    void forget(long pid);     // an ended process: what the index holds of it goes
    void dropLocked(long pid); // its sockets and name (needs m_indexMutex)
    void drain();
    void waitForGate() const;

    mutable std::shared_mutex m_indexMutex;
    std::unordered_map<std::uint64_t, long> m_byInode; // socket inode → pid
    std::unordered_map<long, Holder> m_holders;
    std::deque<long> m_recent; // pids that held a client socket lately, most recent first
    std::unordered_map<std::uint64_t, Clock::time_point> m_unseen; // inode → when a scan missed it

    mutable std::mutex m_queueMutex;
    std::vector<Waiting> m_waiting;
    bool m_draining = false;
    std::atomic<bool> m_arrived {false}; // a question waits for the next scan
    std::string m_gate; // test hook
};

// The program holding `socket`, waited for at most `wait` ("" then, and when none is found).
boost::asio::awaitable<std::string> processName(PeerSocket socket, std::chrono::milliseconds wait);

} // namespace palvex::dataplane
