/*
 * Installs a fatal-signal handler that writes a short text report into a directory opened in
 * advance. install creates and opens the directory, copies the version text, loads the backtrace
 * machinery and sets up an alternate stack, all before any signal arrives. handle then uses only
 * those prepared globals and raw system calls, so it never allocates. After writing, it runs the
 * signal's default action again.
 */
#include "CrashReports.h"

#include <QDir>
#include <QFile>

#include <array>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything the handler touches is prepared here: it may only make async-signal-safe calls.
int crashDirectory = -1;
char versionText[64] = {};
std::array<char, 64 * 1024> alternateStack;

// Writes `value` in decimal to `out` (room for 20 digits), returns its length.
int decimal(unsigned long long value, char *out)
{
    char reversed[24];
    int n = 0;
    // Digits come out least significant first and are then reversed. The do-while makes zero give
    // "0". For example, 407 gives reversed "704", out "407" and length 3.
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 24);
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

void put(int fd, const char *text)
{
    const size_t size = std::strlen(text);
    size_t done = 0;
    while (done < size) {
        // write may take only part of the text, so the loop resumes after what was written. An
        // error or a zero-length write gives up instead of spinning.
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void putNumber(int fd, unsigned long long value)
{
    char digits[24] = {};
    digits[decimal(value, digits)] = 0;
    put(fd, digits);
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void handle(int sig)
{
    if (crashDirectory >= 0) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Palvex-crash-<seconds since 1970>-<pid>.txt
        char name[96] = "Palvex-crash-";
        int at = int(std::strlen(name));
        at += decimal((unsigned long long)now.tv_sec, name + at);
        name[at++] = '-';
        at += decimal((unsigned long long)::getpid(), name + at);
        std::memcpy(name + at, ".txt", 5);
        // O_EXCL makes the open fail rather than overwrite when a file of that name exists, and
        // then no report is written. openat resolves the name against the descriptor opened by
        // install, not a path.
        const int fd = ::openat(crashDirectory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            put(fd, "Palvex ");
            put(fd, versionText);
            put(fd, "\nsignal: ");
            putNumber(fd, (unsigned long long)sig);
            put(fd, " (");
            put(fd, signalName(sig));
            put(fd, ")\ntime: ");
            putNumber(fd, (unsigned long long)now.tv_sec);
            put(fd, "\npid: ");
            putNumber(fd, (unsigned long long)::getpid());
            put(fd, "\n\nstack:\n");
            void *frames[64];
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            ::close(fd);
        }
    }
    // The default action, as without the handler (a core dump where the system keeps them).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

QString CrashReports::directoryIn(const QString &stateHome)
{
    return stateHome + QStringLiteral("/Palvex/crashes");
}

bool CrashReports::install(const QString &path, const QByteArray &version)
{
    if (!QDir().mkpath(path))
        return false;
    const QByteArray encoded = QFile::encodeName(path);
    // The directory is kept as a descriptor so the handler needs no path lookup. Any early return
    // here leaves whatever was installed before unchanged.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0700);
    if (crashDirectory >= 0)
        ::close(crashDirectory);
    crashDirectory = fd;
    // strncpy stops one byte short of the buffer, and that last byte starts as zero, so the copy
    // always stays terminated.
    std::strncpy(versionText, version.isEmpty() ? "development build" : version.constData(), sizeof versionText - 1);
    // backtrace() loads its unwinder on first use, which allocates: never first in the handler.
    void *warm[1];
    ::backtrace(warm, 1);

    stack_t stack {};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = handle;
    // SA_ONSTACK runs the handler on the alternate stack, so a stack overflow can still be
    // reported. SA_RESETHAND restores the default action on entry, so a fault inside the handler
    // is not caught again.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
        ::sigaction(sig, &action, nullptr);
    return true;
}
