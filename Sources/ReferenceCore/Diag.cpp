#include "Diag.h"

#include "DiagMask.h"
#include "Hooks.h"
#include "Log.h"
#include "NetworkSnapshot.h"
#include "Text.h"

#include <boost/json.hpp>

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace refcore {

constexpr std::size_t kLogTailBytes = 512 * 1024;
constexpr const char *kCoreVersion = "0.1.0";

namespace {

bool addBuffer(zip_t *zip, const char *name, const std::string &bytes)
{
    // libzip keeps the buffer until zip_close; the copy lives in a malloc'ed block it frees. An
    // empty entry gets no block: libzip ignores (and never frees) the data of an empty buffer.
    void *copy = nullptr;
    if (!bytes.empty()) {
        copy = std::malloc(bytes.size());
        if (!copy)
            return false;
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t *src = zip_source_buffer(zip, copy, bytes.size(), 1);
    if (!src) {
        std::free(copy);
        return false;
    }
    const zip_int64_t index = zip_file_add(zip, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        return false;
    }
    // libzip stores rw-rw-rw- unless told: an unpacked member is as private as the archive.
    constexpr zip_uint32_t privateFile = zip_uint32_t(S_IFREG | 0600) << 16;
    return zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, privateFile) == 0;
}

// The end of a log (a long run's log can be large) from its first whole line; nullopt when there is
// no regular file at `path`.
std::optional<std::string> logTail(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = std::uint64_t(st.st_size);
    const std::uint64_t from = size > kLogTailBytes ? size - kLogTailBytes : 0;
    std::string tail(std::size_t(size - from), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, off_t(from + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    tail.resize(got);
    if (from > 0)
        if (const auto nl = tail.find('\n'); nl != std::string::npos)
            tail.erase(0, nl + 1); // start at a whole line
    return tail;
}

constexpr std::size_t kCrashReports = 10;
constexpr std::size_t kCrashReportBytes = 256 * 1024;

// The application's crash reports beside its logs ("<state>/Palvex/crashes" for
// "<state>/Palvex/logs/core.log"): the latest few, regular files only, each cut to a bound.
std::vector<std::pair<std::string, std::string>> crashReports(const std::string &logPath)
{
    std::vector<std::pair<std::string, std::string>> reports;
    const std::string suffix = "/Palvex/logs/core.log";
    if (logPath.size() <= suffix.size() || logPath.compare(logPath.size() - suffix.size(), suffix.size(), suffix) != 0)
        return reports;
    const std::string directory = logPath.substr(0, logPath.size() - std::string("/logs/core.log").size()) + "/crashes";
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(directory, ec)) {
        std::error_code entryError;
        if (!entry.is_regular_file(entryError) || entry.is_symlink(entryError))
            continue;
        const std::string name = entry.path().filename().string();
        if (name.rfind("Palvex-crash-", 0) != 0)
            continue;
        found.push_back({ entry.last_write_time(entryError), entry.path() });
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (std::size_t i = 0; i < found.size() && reports.size() < kCrashReports; ++i) {
        const int fd = ::open(found[i].second.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        std::string text;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            text.resize(std::min<std::size_t>(std::size_t(st.st_size), kCrashReportBytes));
            const ssize_t n = ::read(fd, text.data(), text.size());
            text.resize(n > 0 ? std::size_t(n) : 0);
        }
        ::close(fd);
        // A crash report holds no profile, but a stack line may quote a URL: masked all the same.
        reports.push_back({ "crashes/" + found[i].second.filename().string(), maskText(text) });
    }
    return reports;
}

} // namespace

bool writeDiagArchive(const std::string &output, const std::string &profilePath, const std::string &logPath,
                      std::string &error)
{
    utsname uts {};
    ::uname(&uts);
    boost::json::object manifest {
        { "version", kCoreVersion },
        { "time", isoTimeUtc(nowMs() / 1000) },
        { "platform", std::string(uts.sysname) + " " + uts.release + " " + uts.machine },
    };
    // Replace only a regular file: a fresh archive, never merged into an old one, and never a
    // directory or whatever a symbolic link points at.
    struct stat st {};
    if (::lstat(output.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write diagnostics archive " + output + ": not a regular file";
            return false;
        }
        ::unlink(output.c_str());
    }
    const mode_t oldMask = ::umask(077);
    int code = 0;
    zip_t *zip = zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    bool ok = zip != nullptr;
    if (ok) {
        ok = addBuffer(zip, "manifest.json", boost::json::serialize(manifest));
        if (ok && !profilePath.empty())
            if (auto text = readWholeFile(profilePath))
                ok = addBuffer(zip, "profile.conf", maskProfile(*text));
        // The log quotes the URLs of rule sets and subscriptions it fetched; the network snapshot
        // holds none, but every member passes a mask, so none is shared by oversight.
        ok = ok && addBuffer(zip, "core.log", maskText(logTail(logPath).value_or(std::string())));
        // The run before this one: after a crash, the lines that tell what happened.
        if (const auto previous = logTail(previousLogPath(logPath)))
            ok = ok && addBuffer(zip, "core.previous.log", maskText(*previous));
        ok = ok && addBuffer(zip, "network.txt", maskText(networkSnapshot()));
        for (const auto &[name, text] : crashReports(logPath))
            ok = ok && addBuffer(zip, name.c_str(), text);
        if (!ok) {
            error = zip_strerror(zip);
            zip_discard(zip);
        } else if (zip_close(zip) != 0) {
            error = zip_strerror(zip);
            zip_discard(zip);
            ok = false;
        }
    } else {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        error = zip_error_strerror(&ze);
        zip_error_fini(&ze);
    }
    ::umask(oldMask);
    if (ok) // never through a link swapped in meanwhile: a root core must not change another file's mode
        ::fchmodat(AT_FDCWD, output.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
    else
        error = "cannot write diagnostics archive " + output + ": " + error;
    return ok;
}

int runDiagCommand(int argc, char **argv)
{
    if ((argc != 4 && argc != 5) || std::string_view(argv[2]) != "export") {
        std::fputs("usage: palvex diag export <output> [<profile>]\n", stderr);
        return 2;
    }
    auto env = [](const char *name, std::string fallback) {
        const char *v = std::getenv(name);
        return v && *v ? std::string(v) : fallback;
    };
    const std::string home = env("HOME", "/");
    const std::string logPath = env("XDG_STATE_HOME", home + "/.local/state") + "/Palvex/logs/core.log";
    std::string error;
    if (!writeDiagArchive(argv[3], argc == 5 ? argv[4] : std::string(), logPath, error)) {
        std::fputs((error + "\n").c_str(), stderr);
        return 1;
    }
    return 0;
}

} // namespace refcore
