// `core_launch_as <user> <core> <arguments…>`: runs the core through the daemon's launch routine
// as <user> (its uid, gid and groups, CAP_NET_ADMIN alone as in enhanced mode, no_new_privs, executed
// from a descriptor), so that core tests can run it as an ordinary user does.
#include "PalvexHelper/CoreLaunch.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: core_launch_as <user> <core> <arguments…>\n", stderr);
        return 2;
    }
    const auto account = CoreLaunch::accountNamed(argv[1]);
    if (!account) {
        std::fprintf(stderr, "core_launch_as: no such user: %s\n", argv[1]);
        return 2;
    }
    const int core = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (core < 0) {
        std::perror("core_launch_as: open");
        return 2;
    }
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CoreLaunch::Plan plan(*account, core, arguments, QProcessEnvironment::systemEnvironment(), {}, CoreLaunch::Privilege::networkAdmin);
    CoreLaunch::reportFailure(STDERR_FILENO, "core_launch_as: ", plan.exec());
    return 127;
}
