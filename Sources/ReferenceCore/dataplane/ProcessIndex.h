// The program holding a local client's socket, found under /proc and kept in an index: one scan
// of a process's descriptors indexes every socket it holds, so a program with thousands of
// connections is read once per burst of them, not once per connection. Only the sockets' own
// users' processes are read, newest first: a short-lived client (every command-line call is a new
// process) must be read before it ends. The few processes that held a client socket lately come
// right after the processes started since the last look (a running program's next request is found
// without a walk past every process). Scans run on the lookup pool, one at a time. Questions that
// arrive during a scan join it: the processes started meanwhile and the recent holders are read for
// them at once, then the scan goes on where it was, so a stream of new questions never holds back an
// older one; the scan takes them in only after a slice of its own work, so it always advances.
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
#include <set>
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
    // At most this many of the processes started since the last look are read first, newest first.
    static constexpr std::size_t kNewestFirst = 64;
    static constexpr std::size_t kMaxIndexed = 1 << 20;  // sockets; past it the index starts again
    // Questions held at once, waiting for a scan or looked for in one; past it they are answered "".
    static constexpr std::size_t kMaxWaiting = 1 << 16;
    // A socket no scan found is not looked for again for a while (the sessions of one UDP
    // association all ask for its TCP connection's holder).
    static constexpr std::chrono::seconds kUnseenFor{10};
    static constexpr std::size_t kMaxUnseen = 4096;
    // At each scan's start and every this many processes passed (counted over every scan of a
    // drain), up to kRecheckAtOnce of the sockets still looked for are asked whether they still
    // exist, in turn: a client that ended is not looked for to the end of the walk, and a stream
    // of ended ones is dropped at a steady rate however short the scans.
    static constexpr int kRecheckEvery = 64;
    static constexpr std::size_t kRecheckAtOnce = 256;
    // A scan takes in new questions only after this much of its own work, and after at least as
    // long as the last taking-in took: at least half of its time goes on where it was.
    static constexpr std::chrono::milliseconds kSlice{2};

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

    // Test hooks: scans wait until the file at `path` exists; each drain of questions starts
    // `delay` after its first question.
    void holdUntil(std::string path);
    void holdFor(std::chrono::milliseconds delay);

private:
    struct Waiting {
        PeerSocket socket;
        Clock::time_point since;
        Answer answer;
    };
    // A socket looked for, and who asked.
    struct Open {
        std::uint32_t uid = 0;
        Clock::time_point since; // the socket existed then
        std::function<bool()> alive;
        std::vector<Answer> answers;
        bool wholeScan = false; // looked for since its scan began: not found by its end, it is no one's
    };
    // What one drain of questions keeps from scan to scan.
    struct Search {
        bool shared = true; // the drain's: takes in new questions, counts what it holds
        std::map<std::uint64_t, Open> open;
        std::size_t whole = 0; // open sockets looked for since the scan began
        // Per uid, the newest socket looked for since the scan began, and among those taken in
        // during it: a process read since then holds none of them.
        std::map<std::uint32_t, Clock::time_point> latest, fresh;
        std::set<long> listed;   // pids of the last listing of /proc
        long lastPid = -1;       // the newest pid then
        int untilRecheck = kRecheckEvery;
        std::uint64_t recheckFrom = 0; // the next socket asked whether it still exists
    };
    struct Holder {
        std::string name;
        std::vector<std::uint64_t> inodes;
        Clock::time_point scanned;
    };

    // Moves the waiting questions into `search` (answering those a scan indexed meanwhile); false
    // when nothing is left to look for, the drain then over.
    bool takeIn(Search &search, bool closing);
    // Adds one question; answers it at once when the index knows its socket.
    void add(Search &search, Waiting &&question);
    // Reads processes until every socket open at its start is found or every candidate was read;
    // those still not found are answered "". Questions taken in meanwhile have the processes
    // started since and the recent holders read for them at once, and the next scan looks for
    // them through every process: a scan never grows longer for new questions.
    void scan(Search &search);
    // The processes started since `search`'s last listing, newest first (at most kNewestFirst),
    // and the recent holders after them; lists /proc again only when a process was started since.
    std::vector<long> front(int proc, Search &search);
    // Whether `pid` was read; adds what it holds to the index and answers the questions about
    // the sockets it holds. The walk reads it for the sockets looked for since the scan began,
    // `forAll` for those taken in since too (the processes read first for new questions).
    bool read(int proc, long pid, Search &search, bool forAll);
    // Asks up to kRecheckAtOnce open sockets, in turn, whether they still exist; answers "" for
    // those that do not.
    void dropGone(Search &search);
    void settle(Search &search, std::map<std::uint64_t, Open>::iterator it, const std::string &name);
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
    std::atomic<std::size_t> m_held {0}; // questions waiting or looked for by the drain
    bool m_draining = false;
    std::atomic<bool> m_arrived {false}; // a question waits to be taken in
    std::set<long> m_listed; // the last drain's listing of /proc (only the drain running uses it)
    std::string m_gate; // test hooks
    std::chrono::milliseconds m_delay {0};
};

// The program holding `socket`, waited for at most `wait` ("" then, and when none is found).
boost::asio::awaitable<std::string> processName(PeerSocket socket, std::chrono::milliseconds wait);

} // namespace palvex::dataplane
