// Runs a program as one of a user's subordinate uids, the way a user's containers run them:
//   palvex_userns_exec <owner> <inner> <base> [--nest] [--claim] -- <program> [args…]
// in a user namespace the user <owner> made, whose uid and gid maps (written from outside by
// root, as newuidmap would) give it <base>..<base>+65535; the program runs there as <inner>,
// which is <base>+<inner> outside. With --nest it runs one namespace deeper, one that <inner>
// made inside the first. No login uid is set: the process keeps the caller's; with --claim root
// unsets it first and the program's process then writes its own uid, <inner> as it names it
// there, as its login uid (which reads as <base>+<inner> outside: its very uid). Run as root;
// exits 125 when the namespace cannot be made, 124 when the login uid cannot be unset, 123 when
// the claim is refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "userns_exec: %s: %s\n", what, std::strerror(errno));
    std::_Exit(125);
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

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    const uid_t owner = uid_t(std::strtoul(argv[1], nullptr, 10));
    const uid_t inner = uid_t(std::strtoul(argv[2], nullptr, 10));
    const unsigned long base = std::strtoul(argv[3], nullptr, 10);
    int next = 4;
    const bool nest = std::strcmp(argv[next], "--nest") == 0;
    if (nest)
        ++next;
    const bool claim = std::strcmp(argv[next], "--claim") == 0;
    if (claim)
        ++next;
    if (claim && !writeFile("/proc/self/loginuid", "4294967295"))
        std::_Exit(124);
    if (std::strcmp(argv[next], "--") != 0 || next + 1 >= argc)
        return 2;
    char **program = argv + next + 1;

    int ready[2];
    int mapped[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(mapped, O_CLOEXEC) != 0)
        fail("pipe");
    const pid_t self = ::getpid();
    const pid_t writer = ::fork();
    if (writer < 0)
        fail("fork");
    if (writer == 0) {
        // Root, outside: the maps of the namespace the parent is about to make.
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1)
            std::_Exit(1);
        const std::string proc = "/proc/" + std::to_string(self) + "/";
        const std::string map = "0 " + std::to_string(base) + " 65536\n";
        if (!writeFile(proc + "uid_map", map) || !writeFile(proc + "gid_map", map))
            std::_Exit(1);
        std::_Exit(::write(mapped[1], "1", 1) == 1 ? 0 : 1);
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(owner, owner, owner) != 0 || ::setresuid(owner, owner, owner) != 0)
        fail("becoming the owner");
    if (::unshare(CLONE_NEWUSER) != 0)
        fail("unshare");
    char byte = 0;
    int status = 0;
    if (::write(ready[1], "1", 1) != 1 || ::read(mapped[0], &byte, 1) != 1 || ::waitpid(writer, &status, 0) != writer || status != 0)
        fail("mapping");
    if (::setgroups(0, nullptr) != 0 || ::setresgid(inner, inner, inner) != 0 || ::setresuid(inner, inner, inner) != 0)
        fail("becoming the inner uid");
    // The uid change made the process undumpable (its /proc files root's), as an exec would undo.
    if (claim && (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || !writeFile("/proc/self/loginuid", std::to_string(inner))))
        std::_Exit(123);
    if (nest && ::unshare(CLONE_NEWUSER) != 0)
        fail("unshare inside");
    ::execv(program[0], program);
    fail("exec");
}
