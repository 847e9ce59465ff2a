#include "ProcessIndex.h"

#include "LookupPool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace palvex::dataplane {
namespace {

// Reads a symbolic link into `out`; false when it cannot be read.
bool readLink(int dirFd, const char *name, std::string &out)
{
    std::array<char, 4096> target {};
    const auto n = ::readlinkat(dirFd, name, target.data(), target.size() - 1);
    if (n <= 0)
        return false;
    out.assign(target.data(), std::size_t(n));
    return true;
}

std::string executableName(int pidDirFd)
{
    std::string path;
    if (!readLink(pidDirFd, "exe", path))
        return {};
    std::string name = path.substr(path.rfind('/') + 1);
    // A replaced executable reads "<path> (deleted)".
    if (const auto mark = name.rfind(" (deleted)"); mark != std::string::npos && mark + 10 == name.size())
        name.resize(mark);
    return name;
}

// The inodes of every socket the process whose /proc directory is open as `pidDirFd` holds;
// nullopt when its descriptors cannot be read (another user's process, or one that has ended).
std::optional<std::vector<std::uint64_t>> socketsHeld(int pidDirFd)
{
    const int fdDir = ::openat(pidDirFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return std::nullopt;
    DIR *fds = ::fdopendir(fdDir);
    if (!fds) {
        ::close(fdDir);
        return std::nullopt;
    }
    std::vector<std::uint64_t> inodes;
    std::string target;
    constexpr std::string_view kSocket = "socket:[";
    while (const dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        if (readLink(fdDir, entry->d_name, target) && target.starts_with(kSocket) && target.back() == ']')
            if (const auto inode = std::strtoull(target.c_str() + kSocket.size(), nullptr, 10); inode != 0)
                inodes.push_back(inode);
    }
    ::closedir(fds);
    return inodes;
}

long readNumber(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[32] = {};
    const auto n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::strtol(text, nullptr, 10) : -1;
}

// How new a process is by its pid: the kernel hands pids out in turn up to pid_max and then
// wraps, so counting down from the last one handed out, then down from the top, meets the newest
// processes first. This process comes last: it holds a client's socket only in tests.
struct PidOrder {
    long last = readNumber("/proc/sys/kernel/ns_last_pid");
    long max = readNumber("/proc/sys/kernel/pid_max");
    long self = ::getpid();
    long age(long pid) const // 0 for the newest
    {
        if (pid == self)
            return std::numeric_limits<long>::max();
        if (last <= 0 || max <= 0 || pid > max)
            return -pid;
        return (last - pid + max) % max;
    }
};

} // namespace

ProcessIndex &ProcessIndex::shared()
{
    static auto *index = new ProcessIndex;
    return *index;
}

std::optional<std::string> ProcessIndex::known(std::uint64_t inode) const
{
    std::shared_lock lock(m_indexMutex);
    const auto it = m_byInode.find(inode);
    if (it == m_byInode.end())
        return std::nullopt;
    const auto holder = m_holders.find(it->second);
    return holder == m_holders.end() ? std::nullopt : std::optional<std::string>(holder->second.name);
}

void ProcessIndex::request(const PeerSocket &socket, Answer answer)
{
    if (socket.inode == 0) {
        answer({});
        return;
    }
    if (const auto name = known(socket.inode)) {
        answer(*name);
        return;
    }
    {
        std::shared_lock lock(m_indexMutex);
        if (const auto it = m_unseen.find(socket.inode); it != m_unseen.end() && Clock::now() - it->second < kUnseenFor) {
            lock.unlock();
            answer({});
            return;
        }
    }
    {
        std::lock_guard lock(m_queueMutex);
        if (m_waiting.size() < kMaxWaiting) {
            m_waiting.push_back({socket, Clock::now(), std::move(answer)});
            if (std::exchange(m_draining, true)) {
                m_arrived = true; // the running scan makes way for it
                return;
            }
            answer = nullptr;
        }
    }
    if (answer) {
        answer({}); // a flood of new sockets: better unnamed than a queue without end
        return;
    }
    LookupPool::shared().post([this] { drain(); });
}

std::string ProcessIndex::find(const PeerSocket &socket)
{
    if (socket.inode == 0)
        return {};
    if (const auto name = known(socket.inode))
        return *name;
    std::map<std::uint64_t, Wanted> wanted {{socket.inode, Wanted {socket.uid, Clock::now(), socket.alive}}};
    bool cut = false;
    const auto names = scan(wanted, false, cut);
    const auto it = names.find(socket.inode);
    return it == names.end() ? std::string() : it->second;
}

void ProcessIndex::holdUntil(std::string path)
{
    std::lock_guard lock(m_queueMutex);
    m_gate = std::move(path);
}

void ProcessIndex::waitForGate() const
{
    std::string gate;
    {
        std::lock_guard lock(m_queueMutex);
        gate = m_gate;
    }
    while (!gate.empty() && ::access(gate.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void ProcessIndex::drain()
{
    std::vector<Waiting> carried; // questions of a scan cut short, asked again in the next one
    for (;;) {
        std::vector<Waiting> batch;
        {
            std::lock_guard lock(m_queueMutex);
            if (m_waiting.empty() && carried.empty()) {
                m_draining = false;
                return;
            }
            batch.swap(m_waiting);
            m_arrived = false;
        }
        std::move(carried.begin(), carried.end(), std::back_inserter(batch));
        carried.clear();
        waitForGate();
        std::map<std::uint64_t, Wanted> wanted;
        std::map<std::uint64_t, std::string> names;
        for (const auto &w : batch) {
            if (const auto name = known(w.socket.inode)) {
                names.emplace(w.socket.inode, *name); // indexed by a scan since it was asked
            } else {
                auto [at, added] = wanted.try_emplace(w.socket.inode, Wanted {w.socket.uid, w.since, w.socket.alive});
                if (!added) // asked again (a scan cut short): the socket existed since the first question
                    at->second.since = std::min(at->second.since, w.since);
            }
        }
        bool cut = false;
        if (!wanted.empty()) {
            std::vector<std::uint64_t> asked;
            for (const auto &[inode, w] : wanted)
                asked.push_back(inode);
            names.merge(scan(wanted, true, cut));
            const auto now = Clock::now();
            std::unique_lock lock(m_indexMutex);
            if (m_unseen.size() > kMaxUnseen)
                m_unseen.clear();
            for (const auto inode : asked)
                if (!names.count(inode) && !(cut && wanted.count(inode)))
                    m_unseen[inode] = now;
        }
        for (auto &w : batch) {
            if (cut && wanted.count(w.socket.inode)) {
                carried.push_back(std::move(w));
                continue;
            }
            const auto it = names.find(w.socket.inode);
            try {
                w.answer(it == names.end() ? std::string() : it->second);
            } catch (...) { // an answer's failure costs only its connection's name
            }
        }
    }
}

bool ProcessIndex::read(int proc, const char *entry, long pid, std::map<std::uint64_t, Wanted> &wanted,
                        std::map<std::uint64_t, std::string> &names)
{
    // Only the sockets' own users' processes can hold them (short of a passed descriptor), and a
    // process read since the last of them existed holds none of them.
    struct stat owner {};
    if (::fstatat(proc, entry, &owner, 0) != 0) {
        if (errno == ENOENT) // it has ended (a recent holder): its sockets leave the index
            forget(pid);
        return false;
    }
    bool ownersProcess = false;
    Clock::time_point latest;
    for (const auto &[inode, w] : wanted) {
        if (w.uid != owner.st_uid)
            continue;
        ownersProcess = true;
        latest = std::max(latest, w.since);
    }
    if (!ownersProcess)
        return false;
    {
        std::shared_lock lock(m_indexMutex);
        if (const auto it = m_holders.find(pid); it != m_holders.end() && it->second.scanned > latest)
            return false;
    }
    const auto scanned = Clock::now();
    const int pidDir = ::openat(proc, entry, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pidDir < 0)
        return false;
    auto inodes = socketsHeld(pidDir);
    const std::string name = inodes ? executableName(pidDir) : std::string();
    ::close(pidDir);
    if (!inodes)
        return false;

    bool holdsWanted = false;
    for (const auto inode : *inodes)
        if (wanted.erase(inode)) {
            names[inode] = name;
            holdsWanted = true;
        }
    std::unique_lock lock(m_indexMutex);
    dropLocked(pid);
    if (m_byInode.size() + inodes->size() > kMaxIndexed) {
        m_byInode.clear();
        m_holders.clear();
    }
    for (const auto inode : *inodes)
        m_byInode[inode] = pid;
    m_holders[pid] = Holder {name, std::move(*inodes), scanned};
    if (holdsWanted) {
        std::erase(m_recent, pid);
        m_recent.push_front(pid);
        if (m_recent.size() > kRecentHolders)
            m_recent.pop_back();
    }
    return true;
}

void ProcessIndex::dropLocked(long pid)
{
    const auto holder = m_holders.find(pid);
    if (holder == m_holders.end())
        return;
    for (const auto inode : holder->second.inodes)
        if (const auto it = m_byInode.find(inode); it != m_byInode.end() && it->second == pid)
            m_byInode.erase(it);
    m_holders.erase(holder);
}

void ProcessIndex::forget(long pid)
{
    std::unique_lock lock(m_indexMutex);
    dropLocked(pid);
    std::erase(m_recent, pid);
}

void ProcessIndex::dropGone(std::map<std::uint64_t, Wanted> &wanted)
{
    std::erase_if(wanted, [](const auto &entry) { return entry.second.alive && !entry.second.alive(); });
}

std::map<std::uint64_t, std::string> ProcessIndex::scan(std::map<std::uint64_t, Wanted> &wanted, bool yield, bool &cut)
{
    cut = false;
    std::map<std::uint64_t, std::string> names;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return names;
    std::vector<long> pids;
    if (DIR *all = ::fdopendir(::dup(proc))) {
        while (const dirent *entry = ::readdir(all))
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                pids.push_back(std::strtol(entry->d_name, nullptr, 10));
        ::closedir(all);
    }
    const PidOrder order;
    std::vector<long> recent;
    {
        // Processes that have ended leave the index.
        const std::set<long> live(pids.begin(), pids.end());
        std::unique_lock lock(m_indexMutex);
        for (auto it = m_holders.begin(); it != m_holders.end();) {
            if (live.count(it->first)) {
                ++it;
                continue;
            }
            for (const auto inode : it->second.inodes)
                if (const auto at = m_byInode.find(inode); at != m_byInode.end() && at->second == it->first)
                    m_byInode.erase(at);
            std::erase(m_recent, it->first);
            it = m_holders.erase(it);
        }
        recent.assign(m_recent.begin(), m_recent.end());
    }
    // Newest first: a short-lived client, a new process, must be read before it ends. The few
    // that held a client socket lately come after the newest few: a program that keeps running
    // opens its next connection soon, and is then found without a walk past every process.
    std::sort(pids.begin(), pids.end(), [&](long a, long b) { return order.age(a) < order.age(b); });
    const std::size_t newest = std::min(pids.size(), kNewestFirst);
    std::vector<long> sequence(pids.begin(), pids.begin() + long(newest));
    sequence.reserve(pids.size() + recent.size());
    const std::set<long> early(sequence.begin(), sequence.end());
    for (const long pid : recent) // ended ones left the list above
        if (!early.count(pid))
            sequence.push_back(pid);
    const std::set<long> first(recent.begin(), recent.end());
    for (std::size_t i = newest; i < pids.size(); ++i)
        if (!first.count(pids[i]))
            sequence.push_back(pids[i]);
    int untilRecheck = kRecheckEvery;
    bool readOne = false;
    for (const long pid : sequence) {
        if (wanted.empty())
            break;
        // A new question: the next scan starts again from the newest, with the questions still
        // open. Each scan reads at least one process, so a stream of questions cannot stall it.
        if (yield && readOne && m_arrived.load(std::memory_order_relaxed)) {
            cut = true;
            break;
        }
        // Whether the sockets still wanted exist is asked again now and then: a client that
        // ended is not looked for through every process.
        if (--untilRecheck == 0) {
            dropGone(wanted);
            untilRecheck = kRecheckEvery;
            if (wanted.empty())
                break;
        }
        readOne = read(proc, std::to_string(pid).c_str(), pid, wanted, names) || readOne;
    }
    ::close(proc);
    return names;
}

asio::awaitable<std::string> processName(PeerSocket socket, std::chrono::milliseconds wait)
{
    struct Result {
        std::mutex mutex;
        bool done = false;
        std::string name;
    };
    struct Waiter {
        explicit Waiter(asio::any_io_executor executor) : timer(executor) {}
        asio::steady_timer timer;
    };
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto result = std::make_shared<Result>();
    // Only this frame owns the timer: an answer that comes after the wait ended finds it gone.
    auto waiter = std::make_shared<Waiter>(executor);
    waiter->timer.expires_at(deadline);
    ProcessIndex::shared().request(socket, [result, weak = std::weak_ptr<Waiter>(waiter), executor](const std::string &name) {
        {
            std::lock_guard lock(result->mutex);
            result->done = true;
            result->name = name;
        }
        // The waiter's own executor cancels its timer: the timer is not safe across threads.
        asio::post(executor, [weak] {
            if (const auto w = weak.lock())
                w->timer.cancel();
        });
    });
    for (;;) {
        {
            std::lock_guard lock(result->mutex);
            if (result->done)
                co_return result->name;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::string();
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace palvex::dataplane
