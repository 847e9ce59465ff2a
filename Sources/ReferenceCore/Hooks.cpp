/*
 * Builds a `Hooks` value from process environment variables and returns all defaults unless the
 * master switch is exactly "1". Small local helpers split strings on a separator, parse bounded
 * signed integers and turn "k=v,k=v" text into maps. `fromEnvironment` applies one of them to each
 * variable and stores the result in the matching field. Most optional integer fields stay empty
 * when their variable is unset or unparsable. `delayFor` answers lookups from the delay map, and
 * `readWholeFile` is a standalone helper that returns a file's bytes.
 */
#include "Hooks.h"

#include "Text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace refcore {

namespace {

// Returns nullopt only when the variable is unset; a variable that is set but empty yields an
// empty string.
std::optional<std::string> env(const char *name)
{
    if (const char *v = std::getenv(name))
        return std::string(v);
    return std::nullopt;
}

// Always returns at least one piece: "" gives {""}, "a;;b" with ';' gives {"a","","b"}, and a
// trailing separator adds an empty last piece.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = s.find(sep, start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// Trims, takes an optional leading '-', and hands the rest to parseU64; magnitudes above
// 1,000,000,000 are refused, so the int cast and negation stay in range.
std::optional<int> toInt(std::string_view s)
{
    s = trimSpaces(s);
    bool negative = !s.empty() && s.front() == '-';
    if (negative)
        s.remove_prefix(1);
    const auto v = parseU64(s);
    if (!v || *v > 1'000'000'000)
        return std::nullopt;
    return negative ? -int(*v) : int(*v);
}

// "a=1,b=2" -> {a:1, b:2}
std::map<std::string, std::string> pairs(const std::string &s)
{
    std::map<std::string, std::string> out;
    // Items without '=' are dropped, keys and values are trimmed, and a repeated key keeps its
    // last value: "a=1, b , a=3" gives {a:"3"}.
    for (const std::string &item : split(s, ',')) {
        const auto eq = item.find('=');
        if (eq != std::string::npos)
            out[std::string(trimSpaces(std::string_view(item).substr(0, eq)))]
                = std::string(trimSpaces(std::string_view(item).substr(eq + 1)));
    }
    return out;
}

} // namespace

// Binary mode keeps bytes such as "\r\n" unchanged; a readable empty file yields an empty string,
// not nullopt.
std::optional<std::string> readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Hooks Hooks::fromEnvironment()
{
    Hooks h;
    // An unset variable gives nullopt, which differs from "1", so every hook stays at its default
    // and enabled stays false.
    if (env("PALVEX_TEST_HOOKS") != "1")
        return h;
    h.enabled = true;
    if (auto v = env("PALVEX_TEST_START_DELAY_MS"))
        h.startDelayMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_START_FAIL")) {
        // Format "code;text;text…": parts.at(0) always exists because split returns at least one
        // piece. A bad code falls back to 1, so "3;boom;bye" gives code 3 and texts
        // {"boom","bye"}.
        auto parts = split(*v, ';');
        h.startFailCode = toInt(parts.at(0)).value_or(1);
        h.startFailTexts.assign(parts.begin() + 1, parts.end());
    }
    if (auto v = env("PALVEX_TEST_EXIT_AFTER_MS")) {
        // Format "ms;code;text": a missing or bad code leaves 0, and only the third piece becomes
        // the text, so in "500;2;done;x" the "x" is dropped.
        auto parts = split(*v, ';');
        h.exitAfterMs = toInt(parts.at(0));
        if (parts.size() > 1)
            h.exitAfterCode = toInt(parts[1]).value_or(0);
        if (parts.size() > 2)
            h.exitAfterText = parts[2];
    }
    if (auto v = env("PALVEX_TEST_IGNORE_SIGNALS")) {
        // Names are trimmed and uppercased, and the flags are ORed, so a later unknown name never
        // clears an earlier match: " int ,Term" sets both.
        for (const std::string &s : split(*v, ',')) {
            const std::string t = toUpper(trimSpaces(s));
            h.ignoreInt |= t == "INT";
            h.ignoreTerm |= t == "TERM";
        }
    }
    if (auto v = env("PALVEX_TEST_STATUS"))
        h.status = pairs(*v);
    if (auto v = env("PALVEX_TEST_HTTP_STATUS"))
        for (const auto &[k, s] : pairs(*v))
            if (auto n = toInt(s))
                h.httpStatus[k] = *n;
    if (auto v = env("PALVEX_TEST_DELAY"))
        for (const auto &[k, s] : pairs(*v))
            if (auto n = toInt(s))
                h.delayMs[k] = *n;
    // Only the exact value "1" turns this on.
    h.splitUtf8 = env("PALVEX_TEST_SPLIT_UTF8") == "1";
    h.outputFile = env("PALVEX_TEST_OUTPUT");
    h.finalOutput = env("PALVEX_TEST_FINAL_OUTPUT");
    if (auto v = env("PALVEX_TEST_EXIT_DELAY_MS"))
        h.exitDelayMs = toInt(*v);
    h.fixtureFile = env("PALVEX_TEST_FIXTURE");
    h.sseScriptFile = env("PALVEX_TEST_SSE_SCRIPT");
    h.probeFile = env("PALVEX_TEST_PROBE");
    // An unset variable becomes an empty string here rather than nullopt.
    h.groupTest = env("PALVEX_TEST_GROUP_TEST").value_or("");
    h.ipInfoFile = env("PALVEX_TEST_IPINFO");
    h.diagReplyPath = env("PALVEX_TEST_DIAG_REPLY_PATH");
    h.profileRoot = env("PALVEX_TEST_PROFILE_ROOT");
    h.subscriptionInfoFile = env("PALVEX_TEST_SUBSCRIPTION_INFO");
    h.testUrl = env("PALVEX_TEST_TEST_URL");
    if (auto v = env("PALVEX_TEST_API_AUTH_MS"))
        h.apiAuthenticateMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_HALF_CLOSE_MS"))
        h.halfCloseIdleMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_SILENT_TUNNEL_MS"))
        h.silentTunnelMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_WALL_STEP_MS"))
        h.wallClockStepMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_SOCK_DIAG_FAIL"))
        h.sockDiagFailSends = toInt(*v);
    h.processNameGate = env("PALVEX_TEST_PROCESS_NAME_GATE");
    if (auto v = env("PALVEX_TEST_CLOSE_NAME_WAIT_MS"))
        h.closeNameWaitMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_PROCESS_NAME_DELAY_MS"))
        h.processNameDelayMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_REFUSAL_NAME_WAIT_MS"))
        h.refusalNameWaitMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_EVENT_STALL_MS"))
        h.eventStallMs = toInt(*v);
    if (auto v = env("PALVEX_TEST_LONG_REPLY_WINDOW_MS"))
        h.longReplyWindowMs = toInt(*v);
    return h;
}

// An unknown key gives 0 ms, so callers need no presence check.
int Hooks::delayFor(const std::string &key) const
{
    auto it = delayMs.find(key);
    return it == delayMs.end() ? 0 : it->second;
}

} // namespace refcore
