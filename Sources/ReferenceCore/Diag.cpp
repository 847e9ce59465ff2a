#include "Diag.h"

#include "Hooks.h"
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
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace refcore {

constexpr std::size_t kLogTailBytes = 512 * 1024;
constexpr const char *kCoreVersion = "0.1.0";

namespace {

bool isSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where a URL written in a line stops: white space, a quote, a closing parenthesis (logical rules
// nest their sub-rules in them), or a comma that separates fields (one inside double quotes
// belongs to the value).
bool endsUrl(char c, bool quoted)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '"':
    case '\'':
    case ')':
    case '<':
    case '>':
        return true;
    case ',':
        return !quoted;
    default:
        return false;
    }
}

// One query parameter: its value goes; a parameter without "=" may be a token itself.
void appendMaskedParameter(std::string &out, std::string_view parameter)
{
    const auto eq = parameter.find('=');
    if (eq == std::string_view::npos)
        out += parameter.empty() ? "" : "***";
    else
        out.append(parameter.substr(0, eq + 1)).append(eq + 1 < parameter.size() ? "***" : "");
}

// What follows "://": user information and query values masked, host, path and fragment kept.
void appendMaskedUrlRest(std::string &out, std::string_view rest)
{
    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos && at > 0)
        out.append("***").append(authority.substr(at));
    else
        out.append(authority);
    std::string_view tail = rest.substr(authorityEnd);
    const auto question = tail.find('?');
    const auto hash = tail.find('#');
    if (question == std::string_view::npos || (hash != std::string_view::npos && hash < question)) {
        out.append(tail);
        return;
    }
    out.append(tail.substr(0, question + 1));
    const std::size_t queryEnd = hash == std::string_view::npos ? tail.size() : hash;
    std::string_view query = tail.substr(question + 1, queryEnd - question - 1);
    while (true) {
        const auto amp = query.find('&');
        appendMaskedParameter(out, query.substr(0, amp));
        if (amp == std::string_view::npos)
            break;
        out += '&';
        query.remove_prefix(amp + 1);
    }
    out.append(tail.substr(queryEnd));
}

// Every "scheme://" URL of a line with its user information and query values masked; every
// other byte as it was.
std::string maskUrls(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    bool quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.compare(i, 3, "://") == 0) {
            std::size_t scheme = i;
            while (scheme > 0 && isSchemeChar(line[scheme - 1]))
                --scheme;
            while (scheme < i && !std::isalpha(static_cast<unsigned char>(line[scheme])))
                ++scheme;
            if (scheme < i) {
                std::size_t end = i + 3;
                while (end < line.size() && !endsUrl(line[end], quoted))
                    ++end;
                // "…?key=abc: timed out" in a log line: the colon is the sentence's.
                while (end > i + 3 && line[end - 1] == ':')
                    --end;
                out += "://";
                appendMaskedUrlRest(out, line.substr(i + 3, end - i - 3));
                i = end;
                continue;
            }
        }
        if (line[i] == '"')
            quoted = !quoted;
        out += line[i++];
    }
    return out;
}

} // namespace

std::string maskSecrets(std::string_view text)
{
    static constexpr std::array secretKeys = {
        "password", "passwd", "token", "psk", "uuid", "private-key", "pre-shared-key", "auth", "auth-str",
        "obfs-password", "username",
    };
    std::string out;
    std::size_t start = 0;
    // In these sections a line starts with an entry's name and "=": a name such as "Auth" or
    // "Token" is no parameter, and its line stays readable.
    bool namedEntries = false;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The CR of a CR LF line end is no part of the last value: it stays when that value goes.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr)
            line.remove_suffix(1);
        if (const std::string_view t = trimSpaces(line); t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            const std::string_view section = trimSpaces(t.substr(1, t.size() - 2));
            namedEntries = section == "Proxy" || section == "Proxy Group" || section == "Subscription";
        }
        std::string masked;
        std::size_t fieldStart = 0;
        bool quoted = false; // fields split at commas outside double quotes, as the profile reader does
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '"')
                quoted = !quoted;
            if (i < line.size() && (line[i] != ',' || quoted))
                continue;
            std::string_view field = line.substr(fieldStart, i - fieldStart);
            const auto eq = field.find('=');
            bool secret = false;
            if (eq != std::string_view::npos && !(namedEntries && fieldStart == 0)) {
                const std::string key = toLower(trimSpaces(field.substr(0, eq)));
                for (const char *k : secretKeys)
                    secret |= key == k;
            }
            masked += secret ? std::string(field.substr(0, eq + 1)) + "***" : std::string(field);
            if (i < line.size())
                masked += ',';
            fieldStart = i + 1;
        }
        // A subscription or rule-set URL hands out what its token guards: every node's password.
        out += maskUrls(masked);
        if (cr)
            out += '\r';
        if (end == std::string_view::npos)
            break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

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
        // A crash report holds no profile, but a stack line may quote one: masked all the same.
        reports.push_back({ "crashes/" + found[i].second.filename().string(), maskSecrets(text) });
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
    // Only the end of the log: a long run's core.log can be large.
    std::string logTail;
    if (std::ifstream in(logPath, std::ios::binary | std::ios::ate); in) {
        const std::streamoff size = in.tellg();
        const std::streamoff from = size > std::streamoff(kLogTailBytes) ? size - std::streamoff(kLogTailBytes) : 0;
        in.seekg(from);
        logTail.resize(std::size_t(size - from));
        in.read(logTail.data(), std::streamsize(logTail.size()));
        logTail.resize(std::size_t(in.gcount()));
        if (from > 0)
            if (auto nl = logTail.find('\n'); nl != std::string::npos)
                logTail.erase(0, nl + 1); // start at a whole line
    }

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
                ok = addBuffer(zip, "profile.conf", maskSecrets(*text));
        // The log may quote a rule set's or a subscription's URL.
        ok = ok && addBuffer(zip, "core.log", maskSecrets(logTail));
        ok = ok && addBuffer(zip, "network.txt", networkSnapshot());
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
