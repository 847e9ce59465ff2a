// `fuse_hang <mountpoint> <uid> <name> [--serve <file>]`: a FUSE file system, mounted for <uid>
// (as that user's own mount would be), holding one regular file <name> of <uid> whose reads are
// never answered. It prints "ready" once mounted and serves until its standard input closes, then
// unmounts. Spoken straight to /dev/fuse: the tests need no FUSE library.
// With --serve, <name> is an executable copy of <file> that others may open too (allow_other, as
// a user may mount where fuse.conf allows it), answered in full until the line "hang" comes on
// standard input: from then on an open of it is never answered ("hanging" once that holds).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kFileNode = 2;

int g_fd = -1;
uid_t g_uid = 0;
std::vector<char> g_served; // --serve: the file's content
bool g_serving = false;
std::atomic<bool> g_hangOpens = false;

void reply(uint64_t unique, int error, const void *body, size_t size)
{
    char buffer[sizeof(fuse_out_header) + 256] = {};
    auto *header = reinterpret_cast<fuse_out_header *>(buffer);
    header->len = uint32_t(sizeof(fuse_out_header) + (error == 0 ? size : 0));
    header->error = -error;
    header->unique = unique;
    if (error == 0 && size > 0)
        std::memcpy(buffer + sizeof(fuse_out_header), body, size);
    [[maybe_unused]] const ssize_t n = ::write(g_fd, buffer, header->len);
}

fuse_attr attrOf(uint64_t node)
{
    fuse_attr attr {};
    attr.ino = node;
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : g_serving ? (S_IFREG | 0755) : (S_IFREG | 0644);
    attr.size = node == FUSE_ROOT_ID ? 0 : g_serving ? g_served.size() : 4096;
    attr.uid = g_uid;
    attr.gid = g_uid;
    attr.blksize = 4096;
    return attr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--serve") == 0)) {
        std::fputs("usage: fuse_hang <mountpoint> <uid> <name> [--serve <file>]\n", stderr);
        return 2;
    }
    if (argc == 6) {
        g_serving = true;
        const int in = ::open(argv[5], O_RDONLY | O_CLOEXEC);
        char chunk[65536];
        ssize_t n = 0;
        while (in >= 0 && (n = ::read(in, chunk, sizeof chunk)) > 0)
            g_served.insert(g_served.end(), chunk, chunk + n);
        if (in < 0 || n < 0) {
            std::perror("fuse_hang: --serve");
            return 1;
        }
        ::close(in);
    }
    const char *mountpoint = argv[1];
    g_uid = uid_t(std::strtoul(argv[2], nullptr, 10));
    const std::string name = argv[3];
    g_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (g_fd < 0) {
        std::perror("fuse_hang: /dev/fuse");
        return 1;
    }
    std::string options = "fd=" + std::to_string(g_fd) + ",rootmode=40000,user_id=" + std::to_string(g_uid) + ",group_id=" + std::to_string(g_uid);
    if (g_serving)
        options += ",allow_other";
    if (::mount("palvex-hang", mountpoint, "fuse.palvex-hang", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::perror("fuse_hang: mount");
        return 1;
    }
    // Unmounts once the test closes our input (or exits).
    std::thread([mountpoint] {
        char c;
        std::string line;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "hang") {
                g_hangOpens = true;
                std::puts("hanging");
                std::fflush(stdout);
            }
            line.clear();
        }
        ::umount2(mountpoint, MNT_DETACH);
        ::_exit(0);
    }).detach();
    std::puts("ready");
    std::fflush(stdout);

    std::string buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(g_fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == ENOENT))
            continue;
        if (n < ssize_t(sizeof(fuse_in_header)))
            return 0; // unmounted
        const auto *in = reinterpret_cast<const fuse_in_header *>(buffer.data());
        const char *body = buffer.data() + sizeof(fuse_in_header);
        switch (in->opcode) {
        case FUSE_INIT: {
            fuse_init_out out {};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = 65536;
            out.max_write = 65536;
            out.max_background = 16;
            out.congestion_threshold = 12;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP: {
            if (in->nodeid != FUSE_ROOT_ID || name != body) {
                reply(in->unique, ENOENT, nullptr, 0);
                break;
            }
            fuse_entry_out out {};
            out.nodeid = kFileNode;
            out.attr = attrOf(kFileNode);
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out {};
            out.attr = attrOf(in->nodeid);
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_OPEN:
            if (g_hangOpens)
                break; // never answered
            [[fallthrough]];
        case FUSE_OPENDIR: {
            fuse_open_out out {};
            out.fh = 1;
            // Served files go through the page cache: an executable is mapped.
            out.open_flags = g_serving ? FOPEN_KEEP_CACHE : FOPEN_DIRECT_IO;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_READ:
            if (g_serving) {
                const auto *read = reinterpret_cast<const fuse_read_in *>(body);
                const size_t offset = std::min<size_t>(read->offset, g_served.size());
                const size_t size = std::min<size_t>(read->size, g_served.size() - offset);
                std::vector<char> out(sizeof(fuse_out_header) + size);
                auto *header = reinterpret_cast<fuse_out_header *>(out.data());
                header->len = uint32_t(out.size());
                header->unique = in->unique;
                std::memcpy(out.data() + sizeof(fuse_out_header), g_served.data() + offset, size);
                [[maybe_unused]] const ssize_t n = ::write(g_fd, out.data(), out.size());
                break;
            }
            break; // a read is never answered
        case FUSE_INTERRUPT:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            break; // a read is never answered
        case FUSE_STATFS: {
            // An overlay asks when the mount is its layer.
            fuse_statfs_out out {};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
            reply(in->unique, 0, nullptr, 0);
            break;
        default:
            reply(in->unique, ENOSYS, nullptr, 0);
            break;
        }
    }
}
