// `connect_loop <socket> <processes> <seconds> [<burst>]`: forks <processes> children that connect
// to the socket and close the connection at once, in a loop, for <seconds>; with <burst>, each
// child opens that many connections before it closes them all. Prints "running" once the children
// run, then "connects <n>" (all children's connects together) when they are done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fputs("usage: connect_loop <socket> <processes> <seconds> [<burst>]\n", stderr);
        return 2;
    }
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
    const int processes = std::atoi(argv[2]);
    const int burst = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[3]));
    // One counter per child, shared with this process.
    auto *counts = static_cast<long *>(::mmap(nullptr, sizeof(long) * size_t(processes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (counts == MAP_FAILED)
        return 1;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            long n = 0;
            std::vector<int> open;
            while (std::chrono::steady_clock::now() < until) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    continue;
                if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                    counts[i] = ++n;
                open.push_back(fd);
                if (int(open.size()) >= burst) {
                    for (const int o : open)
                        ::close(o);
                    open.clear();
                }
            }
            ::_exit(0);
        }
        if (pid > 0)
            children.push_back(pid);
    }
    std::puts("running");
    std::fflush(stdout);
    long total = 0;
    for (int i = 0; i < int(children.size()); ++i) {
        ::waitpid(children[size_t(i)], nullptr, 0);
        total += counts[i];
    }
    std::printf("connects %ld\n", total);
    return 0;
}
