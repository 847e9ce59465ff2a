// A scriptable client of the daemon's socket for the tests. It connects (or takes an inherited
// descriptor) and then follows commands on stdin, one per line:
//   send <json>    sends the JSON text as one frame
//   raw <hex>      sends raw bytes
//   read           prints the next frame's payload, "closed" or "timeout"
//   exec <path>    runs another program on the same socket (`<path> --fd N`)
//   close          closes the socket
//   hold <n>       opens n more connections and keeps them ("held <k>": k of them connected)
//   flood <n> [m]  sends n requests of method m (hello by default) without reading a reply
//                  ("flooded <k>": k of them sent before the daemon closed the connection)
//   peer           whether the daemon still has the connection open ("open" or "closed")
//   starts <owner> <uid> <count> <rounds> <config>
//                  (as root) rounds of one start each from the uids uid…uid+count-1, seven at a
//                  time, each from a child of the probe that became that uid and names itself as
//                  the app; with an owner other than 0 each child runs in a user namespace that
//                  owner made (a user's subordinate uids), whose map gives it its uid unchanged.
//                  After each round it says "round <k> <no account> <busy> <other>", the kinds of
//                  reply that round got
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_fd = -1;
std::string g_buffer;
std::vector<int> g_held;

int connectTo(const char *path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void say(const std::string &line)
{
    std::cout << line << std::endl;
}

bool sendAll(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(g_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string readFrame()
{
    for (;;) {
        if (g_buffer.size() >= 4) {
            const auto *p = reinterpret_cast<const unsigned char *>(g_buffer.data());
            const size_t n = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
            if (g_buffer.size() >= n + 4) {
                std::string payload = g_buffer.substr(4, n);
                g_buffer.erase(0, n + 4);
                return payload;
            }
        }
        pollfd p { g_fd, POLLIN, 0 };
        const int rc = ::poll(&p, 1, 30000);
        if (rc == 0)
            return "timeout";
        char chunk[65536];
        const ssize_t n = ::recv(g_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "closed";
        g_buffer.append(chunk, size_t(n));
    }
}

std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool writeFile(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// In a child of the probe, as root: enters a user namespace that `owner` makes, its uids and gids
// from 1 up mapped to themselves (written from outside by root, as newuidmap would).
bool enterNamespaceOf(unsigned owner)
{
    int ready[2];
    int mapped[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(mapped, O_CLOEXEC) != 0)
        return false;
    const pid_t self = ::getpid();
    const pid_t writer = ::fork();
    if (writer < 0)
        return false;
    if (writer == 0) {
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1)
            ::_exit(1);
        const std::string proc = "/proc/" + std::to_string(self) + "/";
        const std::string map = "1 1 4000000000\n";
        if (!writeFile(proc + "uid_map", map) || !writeFile(proc + "gid_map", map))
            ::_exit(1);
        ::_exit(::write(mapped[1], "1", 1) == 1 ? 0 : 1);
    }
    char byte = 0;
    int status = 0;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(owner, owner, owner) == 0 && ::setresuid(owner, owner, owner) == 0
        && ::unshare(CLONE_NEWUSER) == 0 && ::write(ready[1], "1", 1) == 1 && ::read(mapped[0], &byte, 1) == 1
        && ::waitpid(writer, &status, 0) == writer && status == 0;
}

// In a child of the probe: becomes `uid` (in `owner`'s namespace unless 0), asks for a start and
// sorts the reply.
[[noreturn]] void startAs(const char *socketPath, unsigned owner, unsigned uid, const std::string &config)
{
    if (owner != 0 && !enterNamespaceOf(owner))
        ::_exit(4);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
        ::_exit(4);
    const std::string json = R"({"id":1,"method":"start","args":{"config":")" + config + R"(","appPID":)" + std::to_string(::getpid()) + "}}";
    const uint32_t n = uint32_t(json.size());
    std::string reply = "closed";
    // A place of the person that the last round's connection still held (its end not yet seen
    // by the daemon) closes this one unanswered: asked again.
    for (int attempt = 0; attempt < 200 && reply == "closed"; ++attempt) {
        if (attempt > 0) {
            ::close(g_fd);
            ::usleep(10000);
        }
        g_fd = connectTo(socketPath);
        g_buffer.clear();
        if (g_fd < 0 || !sendAll(std::string { char(n >> 24), char(n >> 16), char(n >> 8), char(n) } + json))
            continue;
        reply = readFrame();
    }
    if (reply.find("has no account") != std::string::npos)
        ::_exit(0);
    if (reply.find("busy") != std::string::npos)
        ::_exit(1);
    std::fprintf(stderr, "uid %u: %s\n", uid, reply.c_str());
    ::_exit(2);
}

void starts(const char *socketPath, unsigned owner, unsigned first, int count, int rounds, const std::string &config)
{
    constexpr int kAtOnce = 7; // below a person's eight connection places
    for (int round = 1; round <= rounds; ++round) {
        int kinds[3] = {};
        for (int base = 0; base < count; base += kAtOnce) {
            std::vector<pid_t> children;
            for (int i = base; i < count && i < base + kAtOnce; ++i) {
                const pid_t child = ::fork();
                if (child == 0)
                    startAs(socketPath, owner, first + unsigned(i), config);
                if (child > 0)
                    children.push_back(child);
            }
            for (const pid_t child : children) {
                int status = 0;
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
                ++kinds[code <= 2 ? code : 2];
            }
        }
        say("round " + std::to_string(round) + " " + std::to_string(kinds[0]) + " " + std::to_string(kinds[1]) + " " + std::to_string(kinds[2]));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *socketPath = argc == 2 ? argv[1] : nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--fd") == 0) {
        g_fd = std::atoi(argv[2]);
        ::fcntl(g_fd, F_SETFD, FD_CLOEXEC);
    } else if (argc == 2 || (argc == 3 && std::strcmp(argv[1], "--wait") == 0)) {
        if (argc == 3) {
            // Runs first, connects once told to.
            say("waiting");
            std::string go;
            std::getline(std::cin, go);
        }
        g_fd = connectTo(argv[argc - 1]);
        if (g_fd < 0) {
            say(std::string("error ") + std::strerror(errno));
            return 1;
        }
    } else {
        say("usage: helper_probe [--wait] <socket> | --fd N");
        return 2;
    }
    say("ready " + std::to_string(::getpid()));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("send ", 0) == 0) {
            const std::string json = line.substr(5);
            const uint32_t n = uint32_t(json.size());
            std::string frame { char(n >> 24), char(n >> 16), char(n >> 8), char(n) };
            say(sendAll(frame + json) ? "sent" : "send failed");
        } else if (line.rfind("raw ", 0) == 0) {
            say(sendAll(unhex(line.substr(4))) ? "sent" : "send failed");
        } else if (line == "read") {
            say(readFrame());
        } else if (line.rfind("exec ", 0) == 0) {
            const std::string path = line.substr(5);
            ::fcntl(g_fd, F_SETFD, 0);
            const std::string fd = std::to_string(g_fd);
            ::execl(path.c_str(), path.c_str(), "--fd", fd.c_str(), static_cast<char *>(nullptr));
            say(std::string("exec failed ") + std::strerror(errno));
        } else if (line.rfind("hold ", 0) == 0 && socketPath) {
            const int n = std::stoi(line.substr(5));
            int held = 0;
            for (int i = 0; i < n; ++i) {
                const int fd = connectTo(socketPath);
                if (fd >= 0) {
                    g_held.push_back(fd);
                    ++held;
                }
            }
            say("held " + std::to_string(held));
        } else if (line.rfind("flood ", 0) == 0) {
            const std::string rest = line.substr(6);
            const size_t space = rest.find(' ');
            const int n = std::stoi(rest.substr(0, space));
            const std::string method = space == std::string::npos ? "hello" : rest.substr(space + 1);
            const std::string json = R"({"id":1,"method":")" + method + R"(","args":{}})";
            const uint32_t size = uint32_t(json.size());
            const std::string frame = std::string { char(size >> 24), char(size >> 16), char(size >> 8), char(size) } + json;
            int sent = 0;
            while (sent < n && sendAll(frame))
                ++sent;
            say("flooded " + std::to_string(sent));
        } else if (line.rfind("starts ", 0) == 0 && socketPath) {
            unsigned owner = 0, first = 0;
            int count = 0, rounds = 0;
            char config[4096] = {};
            if (std::sscanf(line.c_str(), "starts %u %u %d %d %4095s", &owner, &first, &count, &rounds, config) == 5)
                starts(socketPath, owner, first, count, rounds, config);
            else
                say("usage: starts <owner> <uid> <count> <rounds> <config>");
        } else if (line == "peer") {
            // Closed by the daemon: the socket reads as hung up once what was sent is drained.
            pollfd p { g_fd, POLLRDHUP, 0 };
            say(::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) ? "closed" : "open");
        } else if (line == "close") {
            ::close(g_fd);
            say("ok");
        }
    }
    return 0;
}
