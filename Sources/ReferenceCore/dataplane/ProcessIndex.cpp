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

// The pids under the /proc directory open as `procFd`, in directory order. The duplicate shares
// the descriptor's offset with every earlier listing: it starts again from the top.
std::vector<long> listPids(int procFd)
{
    std::vector<long> pids;
    if (DIR *all = ::fdopendir(::dup(procFd))) {
        ::rewinddir(all);
        while (const dirent *entry = ::readdir(all))
            if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
                pids.push_back(std::strtol(entry->d_name, nullptr, 10));
        ::closedir(all);
    }
    return pids;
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
        // Answers leave without the lock: the bound is only ever briefly stricter than it is.
        if (m_held.load(std::memory_order_relaxed) < kMaxWaiting) {
            m_held.fetch_add(1, std::memory_order_relaxed);
            m_waiting.push_back({socket, Clock::now(), std::move(answer)});
            if (std::exchange(m_draining, true)) {
                m_arrived = true; // the running scan takes it in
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
    std::string found;
    Search search;
    search.shared = false;
    add(search, Waiting {socket, Clock::now(), [&found](const std::string &name) { found = name; }});
    scan(search);
    return found;
}

void ProcessIndex::holdUntil(std::string path)
{
    std::lock_guard lock(m_queueMutex);
    m_gate = std::move(path);
}

void ProcessIndex::holdFor(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_queueMutex);
    m_delay = delay;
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

void ProcessIndex::add(Search &search, Waiting &&question)
{
    const auto inode = question.socket.inode;
    if (search.shared) {
        if (const auto name = known(inode)) { // indexed by a scan since it was asked
            try {
                question.answer(*name);
            } catch (...) { // an answer's failure costs only its connection's name
            }
            m_held.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
    auto [at, added] = search.open.try_emplace(inode);
    Open &open = at->second;
    if (added) {
        open.uid = question.socket.uid;
        open.since = question.since;
        open.alive = std::move(question.socket.alive);
    } else { // asked again: the socket existed since the first question
        open.since = std::min(open.since, question.since);
    }
    open.answers.push_back(std::move(question.answer));
    auto &fresh = search.fresh[open.uid];
    fresh = std::max(fresh, question.since);
}

bool ProcessIndex::takeIn(Search &search, bool closing)
{
    std::vector<Waiting> batch;
    {
        std::lock_guard lock(m_queueMutex);
        if (closing && m_waiting.empty() && search.open.empty()) {
            m_draining = false;
            return false;
        }
        batch.swap(m_waiting);
        m_arrived = false;
    }
    for (auto &question : batch)
        add(search, std::move(question));
    return true;
}

void ProcessIndex::settle(Search &search, std::map<std::uint64_t, Open>::iterator it, const std::string &name)
{
    search.whole -= it->second.wholeScan ? 1 : 0;
    const std::vector<Answer> answers = std::move(it->second.answers);
    search.open.erase(it);
    for (const auto &answer : answers) {
        try {
            answer(name);
        } catch (...) { // an answer's failure costs only its connection's name
        }
    }
    if (search.shared)
        m_held.fetch_sub(answers.size(), std::memory_order_relaxed);
}

void ProcessIndex::drain()
{
    Search search;
    search.listed = std::move(m_listed);
    bool first = true;
    for (;;) {
        if (search.open.empty()) {
            // The last listing passes to the next drain (one runs at a time): it reads first only
            // the processes started since.
            m_listed = std::move(search.listed);
            if (!takeIn(search, true))
                return;
            search.listed = std::move(m_listed);
        } else {
            takeIn(search, false);
        }
        if (std::exchange(first, false)) {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(m_queueMutex);
                delay = m_delay;
            }
            if (delay.count() > 0) {
                std::this_thread::sleep_for(delay);
                takeIn(search, false);
            }
        }
        waitForGate();
        if (!search.open.empty())
            scan(search);
    }
}

bool ProcessIndex::read(int proc, long pid, Search &search, bool forAll)
{
    // Only the sockets' own users' processes can hold them (short of a passed descriptor), and a
    // process read since the last of them existed holds none of them.
    const std::string entry = std::to_string(pid);
    struct stat owner {};
    if (::fstatat(proc, entry.c_str(), &owner, 0) != 0) {
        if (errno == ENOENT) // it has ended (a recent holder): its sockets leave the index
            forget(pid);
        return false;
    }
    std::optional<Clock::time_point> newest;
    if (const auto it = search.latest.find(owner.st_uid); it != search.latest.end())
        newest = it->second;
    if (const auto it = search.fresh.find(owner.st_uid); forAll && it != search.fresh.end())
        newest = std::max(newest.value_or(it->second), it->second);
    if (!newest)
        return false;
    {
        std::shared_lock lock(m_indexMutex);
        if (const auto it = m_holders.find(pid); it != m_holders.end() && it->second.scanned > *newest)
            return false;
    }
    const auto scanned = Clock::now();
    const int pidDir = ::openat(proc, entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pidDir < 0)
        return false;
    auto inodes = socketsHeld(pidDir);
    const std::string name = inodes ? executableName(pidDir) : std::string();
    ::close(pidDir);
    if (!inodes)
        return false;

    std::vector<std::uint64_t> found;
    for (const auto inode : *inodes)
        if (search.open.count(inode))
            found.push_back(inode);
    {
        std::unique_lock lock(m_indexMutex);
        dropLocked(pid);
        if (m_byInode.size() + inodes->size() > kMaxIndexed) {
            m_byInode.clear();
            m_holders.clear();
        }
        for (const auto inode : *inodes)
            m_byInode[inode] = pid;
        m_holders[pid] = Holder {name, std::move(*inodes), scanned};
        if (!found.empty()) {
            std::erase(m_recent, pid);
            m_recent.push_front(pid);
            if (m_recent.size() > kRecentHolders)
                m_recent.pop_back();
        }
    }
    for (const auto inode : found) // a duplicated descriptor names its socket twice
        if (const auto it = search.open.find(inode); it != search.open.end())
            settle(search, it, name);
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

void ProcessIndex::dropGone(Search &search)
{
    // In turn from where the last check stopped: every open socket is asked in time, however
    // many there are.
    std::vector<std::uint64_t> gone;
    auto it = search.open.lower_bound(search.recheckFrom);
    const std::size_t count = std::min(kRecheckAtOnce, search.open.size());
    for (std::size_t asked = 0; asked < count; ++asked, ++it) {
        if (it == search.open.end())
            it = search.open.begin();
        if (it->second.alive && !it->second.alive())
            gone.push_back(it->first);
    }
    search.recheckFrom = it == search.open.end() ? 0 : it->first;
    for (const auto inode : gone)
        settle(search, search.open.find(inode), {});
}

std::vector<long> ProcessIndex::front(int proc, Search &search)
{
    std::vector<long> started;
    const long last = readNumber("/proc/sys/kernel/ns_last_pid");
    if (last != search.lastPid) {
        for (const long pid : listPids(proc))
            if (!search.listed.count(pid))
                started.push_back(pid);
        search.listed.insert(started.begin(), started.end());
        search.lastPid = last;
    }
    if (started.size() > 1) {
        const PidOrder order;
        std::sort(started.begin(), started.end(), [&](long a, long b) { return order.age(a) < order.age(b); });
        if (started.size() > kNewestFirst)
            started.resize(kNewestFirst);
    }
    std::vector<long> recent;
    {
        std::shared_lock lock(m_indexMutex);
        recent.assign(m_recent.begin(), m_recent.end());
    }
    for (const long pid : recent)
        if (std::find(started.begin(), started.end(), pid) == started.end())
            started.push_back(pid);
    return started;
}

void ProcessIndex::scan(Search &search)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        while (!search.open.empty())
            settle(search, search.open.begin(), {});
        return;
    }
    const long lastPid = readNumber("/proc/sys/kernel/ns_last_pid");
    std::vector<long> pids = listPids(proc);
    const PidOrder order;
    std::set<long> live(pids.begin(), pids.end());
    {
        // Processes that have ended leave the index.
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
    }
    // Newest first: a short-lived client, a new process, must be read before it ends. The few
    // that held a client socket lately come after those started since the last listing: a
    // program that keeps running opens its next connection soon, and is then found without a
    // walk past every process.
    std::sort(pids.begin(), pids.end(), [&](long a, long b) { return order.age(a) < order.age(b); });
    std::vector<long> sequence;
    sequence.reserve(pids.size() + kRecentHolders);
    for (const long pid : pids)
        if (!search.listed.count(pid) && sequence.size() < kNewestFirst)
            sequence.push_back(pid);
    search.listed = std::move(live);
    search.lastPid = lastPid;
    std::set<long> early(sequence.begin(), sequence.end());
    {
        std::shared_lock lock(m_indexMutex);
        for (const long pid : m_recent) // ended ones left the list above
            if (early.insert(pid).second)
                sequence.push_back(pid);
    }
    for (const long pid : pids)
        if (!early.count(pid))
            sequence.push_back(pid);

    // Every socket open now is looked for through the whole walk; those taken in later are
    // looked for again in the next scan, which reads the processes this one passed before them.
    search.latest.clear();
    search.fresh.clear();
    for (auto &[inode, open] : search.open) {
        open.wholeScan = true;
        auto &latest = search.latest[open.uid];
        latest = std::max(latest, open.since);
    }
    search.whole = search.open.size();
    // Those carried from the last scan had time to end: the ended ones are not walked for.
    dropGone(search);
    search.untilRecheck = kRecheckEvery;
    auto sliceStart = Clock::now();
    Clock::duration lastTakeIn {};
    for (const long pid : sequence) {
        if (search.whole == 0)
            break;
        // New questions join the walk after a slice of it: the processes started since and the
        // recent holders are read for them at once, then the walk goes on where it was.
        if (search.shared && m_arrived.load(std::memory_order_relaxed)) {
            const auto now = Clock::now();
            if (now - sliceStart >= std::max<Clock::duration>(kSlice, lastTakeIn)) {
                takeIn(search, false);
                for (const long first : front(proc, search)) {
                    if (search.open.empty())
                        break;
                    read(proc, first, search, true);
                }
                sliceStart = Clock::now();
                lastTakeIn = sliceStart - now;
                if (search.whole == 0)
                    break;
            }
        }
        // Whether the sockets still looked for exist is asked now and then: a client that ended
        // is not looked for through every process.
        if (--search.untilRecheck <= 0) {
            search.untilRecheck = kRecheckEvery;
            dropGone(search);
            if (search.whole == 0)
                break;
        }
        read(proc, pid, search, false);
    }
    ::close(proc);

    const auto now = Clock::now();
    std::vector<std::uint64_t> missed;
    for (auto it = search.open.begin(); it != search.open.end();) {
        if (!it->second.wholeScan) {
            ++it;
            continue;
        }
        missed.push_back(it->first);
        const auto next = std::next(it);
        settle(search, it, {});
        it = next;
    }
    if (!missed.empty()) {
        std::unique_lock lock(m_indexMutex);
        if (m_unseen.size() + missed.size() > kMaxUnseen)
            m_unseen.clear();
        for (std::size_t i = 0; i < missed.size() && m_unseen.size() < kMaxUnseen; ++i)
            m_unseen[missed[i]] = now;
    }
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
