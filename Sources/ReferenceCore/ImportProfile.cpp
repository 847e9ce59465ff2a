/*
 * Turns a downloaded source into a new profile text merged with the user's active profile, and
 * runs the import-profile command around that merge. The source is either a full profile or a
 * plain node list. The command takes the source URL from argv or standard input, reads the active
 * profile and downloads the source on a single-threaded io_context. It rejects bytes that are not
 * UTF-8, calls buildImportedProfile, checks the result with parseProfile and then prints it.
 * buildImportedProfile works line by line on string_views: a node list is added to the base
 * profile as a subscription offered by the FINAL rule's select group. A full profile keeps its own
 * sections but takes the base's listener keys, and its proxy names become references to the new
 * subscription.
 */
#include "ImportProfile.h"

#include "Hooks.h"
#include "Subscriptions.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>

namespace refcore {

namespace asio = boost::asio;

namespace {

// Keys that decide where and how the core listens: always the active profile's, never a download's.
constexpr std::array kBaseKeys = { "http-listen", "socks5-listen", "api-listen", "enhanced-mode", "enhanced-backend",
                                   "tun-mtu", "fake-ip-range", "tun-included-routes", "tun-excluded-routes" };
// Group parameters whose value is not a policy.
constexpr std::array kPlainGroupKeys = { "url", "interval", "tolerance", "policy-priority", "policy-path", "use",
                                         "node-filter", "import-groups", "update-interval", "policy-regex-filter",
                                         "user-agent", "timeout" };

// Linear scan comparing each C string with s, which is enough for the short key arrays above.
template <class Array> bool contains(const Array &a, std::string_view s)
{
    for (const char *k : a)
        if (s == k)
            return true;
    return false;
}

// Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line, so
// "a\r\nb\n" gives {"a","b"}. The views point into text, so its buffer must outlive them.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

bool isComment(std::string_view t)
{
    // Blank lines count as comments, so callers skip them too.
    return t.empty() || t.front() == '#' || t.front() == ';' || t.substr(0, 2) == "//";
}

std::optional<std::string> sectionOf(std::string_view t)
{
    // Needs at least "[]": "[ Rule ]" gives "Rule" and "[]" gives "".
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        return std::string(trimSpaces(t.substr(1, t.size() - 2)));
    return std::nullopt;
}

// "name = rest" split at the first '='.
std::pair<std::string, std::string> entry(std::string_view t)
{
    const auto eq = t.find('=');
    // A line with no '=' becomes a name with an empty value; "a = b = c" gives {"a", "b = c"}.
    if (eq == std::string_view::npos)
        return { std::string(trimSpaces(t)), {} };
    return { std::string(trimSpaces(t.substr(0, eq))), std::string(trimSpaces(t.substr(eq + 1))) };
}

std::string join(const std::vector<std::string> &fields, std::string_view sep)
{
    std::string out;
    for (const auto &f : fields) {
        // Empty fields are dropped along with their separator, so {"x","","y"} joined by ", "
        // gives "x, y".
        if (f.empty())
            continue;
        if (!out.empty())
            out += sep;
        out += f;
    }
    return out;
}

bool isProfileText(const std::vector<std::string_view> &ls)
{
    for (auto l : ls)
        if (auto s = sectionOf(trimSpaces(l)); s && (*s == "General" || *s == "Proxy" || *s == "Proxy Group" || *s == "Rule"))
            return true;
    return false;
}

std::string defaultName(std::string_view source)
{
    // Called only after the command's scheme check, so source holds "://" and rest starts just
    // after it.
    std::string_view rest = source.substr(source.find("://") + 3);
    std::string raw;
    if (iequals(source.substr(0, 7), "file://")) {
        const std::string path = percentDecode(rest).value_or(std::string(rest));
        raw = std::filesystem::path(path).stem().string();
    } else {
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (const auto at = rest.rfind('@'); at != std::string_view::npos)
            rest.remove_prefix(at + 1); // never a user name or password
        if (!rest.empty() && rest.front() == '[')
            raw = std::string(rest.substr(1, rest.find(']') - 1));
        else
            raw = std::string(rest.substr(0, rest.find(':')));
    }
    std::string name;
    for (char c : raw)
        name += (c == '|' || c == ',' || c == '=' || c == '"' || c == '\r' || c == '\n') ? '-' : c;
    while (!name.empty() && (name.front() == '@' || name.front() == '#' || name.front() == ';' || name.front() == '/' || name.front() == '['))
        name.erase(0, 1);
    name = std::string(trimSpaces(name));
    if (!isValidSubscriptionName(name) || !isValidUtf8(name))
        name = "Imported";
    return name;
}

} // namespace

bool isValidSubscriptionName(std::string_view name)
{
    // A name must be non-empty, carry no surrounding spaces, and must not be DIRECT or REJECT.
    if (name.empty() || name != trimSpaces(name) || name == "DIRECT" || name == "REJECT")
        return false;
    if (name.find_first_of("|,=\"\r\n") != std::string_view::npos)
        return false;
    // A name may not start the way a comment or section header does, since it begins its own
    // profile line.
    return !(name.front() == '@' || name.front() == '#' || name.front() == ';' || name.front() == '[' || name.substr(0, 2) == "//");
}

ImportedProfile buildImportedProfile(std::string_view source, std::string_view body, std::string_view baseText, std::string name,
                                     bool hasNodes, std::string &error)
{
    // The source is written inside a quoted policy-path value, where a quote or line break would
    // end it early.
    if (source.find_first_of("\"\r\n") != std::string_view::npos) {
        error = "the source URL cannot be written into a profile";
        return {};
    }
    // A UTF-8 byte order mark is dropped so the first line's header is still recognised.
    if (body.substr(0, 3) == "\xEF\xBB\xBF")
        body.remove_prefix(3);
    if (baseText.substr(0, 3) == "\xEF\xBB\xBF")
        baseText.remove_prefix(3);
    const auto src = lines(body);
    const auto base = lines(baseText);
    const bool profile = isProfileText(src);
    // Names come from the download when it is a full profile and from the base otherwise, because
    // that is the text whose groups and subscriptions are kept.
    const std::vector<std::string_view> &names = profile ? src : base;

    // Names already taken in the profile being written: proxies, groups, subscriptions.
    std::set<std::string> taken, sourceProxies;
    std::string section;
    for (auto l : names) {
        const auto t = trimSpaces(l);
        if (auto s = sectionOf(t)) {
            section = *s;
            continue;
        }
        if (isComment(t))
            continue;
        if (section == "Proxy Group" || section == "Subscription")
            taken.insert(entry(t).first);
        // A full profile's proxies are collected apart: they are not copied and are referenced
        // through the subscription, so they do not block the name. A node list leaves the base's
        // proxies in place, so those do block it.
        if (section == "Proxy" && profile)
            sourceProxies.insert(entry(t).first);
        if (section == "Proxy" && !profile)
            taken.insert(entry(t).first);
    }
    // Refused before any text is built; an empty out.text tells the caller the build failed.
    if (!profile && !hasNodes) {
        error = "no nodes in the downloaded list";
        return {};
    }
    const std::string asked = name;
    // Numbers from 2 until free: with "Foo" and "Foo 2" taken, the name becomes "Foo 3".
    for (int n = 2; taken.count(name); ++n)
        name = asked + " " + std::to_string(n);
    ImportedProfile out;
    // Without nodes, out.subscription stays empty, and wroteSubscription starts true, so no
    // subscription line is ever written.
    if (hasNodes)
        out.subscription = name;
    // Only a full profile's line gets import-groups=false; update-interval is always 86400.
    const std::string subscriptionLine = name + " = policy-path=\"" + std::string(source) + "\", update-interval=86400"
        + (profile ? ", import-groups=false" : "");

    // This header is discarded for a node list when text is cleared, and kept for a full profile.
    std::string text = "# Imported by palvex.\n";
    auto emit = [&text](std::string_view l) {
        text.append(l);
        text += '\n';
    };
    bool wroteSubscription = !hasNodes;
    if (!profile) {
        // A plain node list: the active profile as it is, with the list as one more subscription,
        // offered by the group the final rule sends to.
        std::string finalPolicy;
        section.clear();
        // First pass finds the policy of the FINAL rule; a later FINAL line overrides an earlier
        // one.
        for (auto l : base) {
            const auto t = trimSpaces(l);
            if (auto s = sectionOf(t))
                section = *s;
            else if (section == "Rule" && !isComment(t)) {
                const auto fields = splitOutsideParens(t);
                if (fields.size() >= 2 && iequals(fields[0], "FINAL"))
                    finalPolicy = fields[1];
            }
        }
        text.clear();
        section.clear();
        for (auto l : base) {
            const auto t = trimSpaces(l);
            if (auto s = sectionOf(t)) {
                section = *s;
                emit(l);
                // The new line goes straight after the first [Subscription] header, ahead of that
                // section's existing entries.
                if (section == "Subscription" && !wroteSubscription) {
                    emit(subscriptionLine);
                    wroteSubscription = true;
                }
                continue;
            }
            if (section == "Proxy Group" && hasNodes && !isComment(t) && !finalPolicy.empty()) {
                auto [group, rest] = entry(t);
                auto fields = splitOutsideQuotes(rest, ',');
                // Only a select group named by FINAL changes: an existing use value is unquoted
                // and gets "|name" appended, e.g. use="A" becomes use=A|Foo. Without a use field,
                // use=Foo is appended.
                if (group == finalPolicy && !fields.empty() && iequals(fields[0], "select")) {
                    bool used = false;
                    for (auto &f : fields)
                        if (const auto eq = f.find('='); eq != std::string::npos && iequals(trimSpaces(std::string_view(f).substr(0, eq)), "use")) {
                            f = "use=" + unquote(trimSpaces(std::string_view(f).substr(eq + 1))) + "|" + name;
                            used = true;
                        }
                    if (!used)
                        fields.push_back("use=" + name);
                    emit(group + " = " + join(fields, ", "));
                    continue;
                }
            }
            emit(l);
        }
        // A base with no [Subscription] section gets one appended at the end.
        if (!wroteSubscription)
            emit("\n[Subscription]\n" + subscriptionLine);
        out.text = std::move(text);
        return out;
    }

    std::map<std::string, std::string> baseValues; // listener and mode keys of the active profile
    std::set<std::string> sourceKeys;
    // baseOrder keeps the first-seen order of the base's General keys, while baseValues keeps each
    // key's last value.
    std::vector<std::string> baseOrder;
    section.clear();
    for (auto l : base) {
        const auto t = trimSpaces(l);
        if (auto s = sectionOf(t)) {
            section = *s;
            continue;
        }
        if (section != "General" || isComment(t) || t.find('=') == std::string_view::npos)
            continue;
        auto [key, value] = entry(t);
        key = toLower(key);
        if (!baseValues.count(key))
            baseOrder.push_back(key);
        baseValues[key] = value;
    }
    section.clear();
    for (auto l : src) {
        const auto t = trimSpaces(l);
        if (auto s = sectionOf(t))
            section = *s;
        else if (section == "General" && !isComment(t) && t.find('=') != std::string_view::npos)
            sourceKeys.insert(toLower(entry(t).first));
    }
    auto reference = [&](const std::string &policy) -> std::string {
        return hasNodes && sourceProxies.count(policy) ? makeNodeReference(name, policy) : policy;
    };

    emit("[General]");
    // Listener and mode keys always come from the base; other base keys are written only when the
    // download does not set them, since the download's own line follows below.
    for (const auto &key : baseOrder)
        if (contains(kBaseKeys, key) || !sourceKeys.count(key))
            emit(key + " = " + baseValues[key]);
    section.clear();
    bool sawSubscription = false;
    for (auto l : src) {
        const auto t = trimSpaces(l);
        if (auto s = sectionOf(t)) {
            section = *s;
            // These headers are not repeated: General lines continue under the header already
            // written, and Proxy lines are dropped.
            if (section == "General" || section == "Proxy")
                continue;
            emit("");
            emit(t);
            if (section == "Subscription") {
                sawSubscription = true;
                if (!wroteSubscription)
                    emit(subscriptionLine);
                wroteSubscription = true;
            }
            continue;
        }
        // Lines before the first header would follow the base's [General] lines and become its
        // keys: a download must not set a listener or the enhanced mode that way.
        if (section.empty())
            continue;
        if (section == "Proxy")
            continue; // the nodes come through the subscription
        // Comments under General and blank lines are dropped; other comments keep their original
        // indentation.
        if (isComment(t)) {
            if (section != "General" && !t.empty())
                emit(l);
            continue;
        }
        if (section == "General") {
            if (!contains(kBaseKeys, toLower(entry(t).first)))
                emit(t);
        } else if (section == "Proxy Group") {
            // fields[0] is the group type, so rewriting starts at 1. Bare fields and key=value
            // fields naming a source proxy become references, except keys in kPlainGroupKeys such
            // as url. A rewritten value loses its quotes.
            auto [group, rest] = entry(t);
            auto fields = splitOutsideQuotes(rest, ',');
            for (std::size_t i = 1; i < fields.size(); ++i) {
                auto &f = fields[i];
                if (const auto eq = f.find('='); eq != std::string::npos) {
                    const std::string key = toLower(trimSpaces(std::string_view(f).substr(0, eq)));
                    const std::string value = unquote(trimSpaces(std::string_view(f).substr(eq + 1)));
                    if (!contains(kPlainGroupKeys, key) && sourceProxies.count(value))
                        f = std::string(trimSpaces(std::string_view(f).substr(0, eq))) + "=" + reference(value);
                } else {
                    f = reference(f);
                }
            }
            emit(group + " = " + join(fields, ", "));
        } else if (section == "Rule") {
            auto fields = splitOutsideParens(t);
            // In "FINAL,policy" the policy is field 1, and in "TYPE,value,policy" it is field 2. A
            // rule too short for that field is left as it is, and fields are joined with "," and
            // no spaces.
            const std::size_t at = !fields.empty() && iequals(fields[0], "FINAL") ? 1 : 2;
            if (at < fields.size())
                fields[at] = reference(fields[at]);
            emit(join(fields, ","));
        } else {
            emit(l);
        }
    }
    // A full profile without a [Subscription] section gets one at the end, carrying the new line.
    if (!sawSubscription && !wroteSubscription) {
        emit("");
        emit("[Subscription]");
        emit(subscriptionLine);
    }
    out.text = std::move(text);
    return out;
}

int runImportProfileCommand(int argc, char **argv)
{
    // argv[1] is the subcommand, then come the source, the profile path and an optional name; a
    // usage error exits with 2, every other failure with 1.
    if (argc != 4 && argc != 5) {
        std::fputs("usage: palvex import-profile <source>|- <profile> [<name>]\n", stderr);
        return 2;
    }
    auto fail = [](const std::string &message) {
        std::fputs((message + "\n").c_str(), stderr);
        return 1;
    };
    std::string source = argv[2];
    if (source == "-") {
        // The source may hold a token: it comes on standard input, never on a command line.
        std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        source = std::string(trimSpaces(in));
        while (!source.empty() && (source.back() == '\n' || source.back() == '\r' || source.back() == ' '))
            source.pop_back();
        while (!source.empty() && (source.front() == '\n' || source.front() == '\r' || source.front() == ' '))
            source.erase(0, 1);
    }
    // The scheme is the lowercased prefix up to and including "://"; without "://" it is empty and
    // the source is refused.
    const std::string scheme = toLower(source.substr(0, source.find("://") == std::string::npos ? 0 : source.find("://") + 3));
    if (scheme != "http://" && scheme != "https://" && scheme != "file://")
        return fail("unsupported source: expected an http://, https:// or file:// URL");
    if (source.find_first_of("\"\r\n \t") != std::string::npos)
        return fail("unsupported source: the URL holds spaces, quotes or line breaks");
    std::string name = argc == 5 ? std::string(argv[4]) : defaultName(source);
    if (!isValidSubscriptionName(name))
        return fail("invalid subscription name \"" + name + "\"");

    std::error_code ec;
    // The absolute, normalised path's parent directory becomes the download's baseDir.
    const std::string profilePath = std::filesystem::absolute(argv[3], ec).lexically_normal().string();
    const auto baseText = readWholeFile(profilePath);
    if (!baseText)
        return fail("cannot read the profile " + profilePath);
    if (!isValidUtf8(*baseText))
        return fail(profilePath + ": invalid UTF-8");

    DownloadRequest request;
    request.url = source;
    request.baseDir = std::filesystem::path(profilePath).parent_path().string();
    request.proxy = downloadProxyFromEnvironment();
    // Each download gets its own deadline from downloadLimits().each.
    request.deadline = std::chrono::steady_clock::now() + downloadLimits().each;
    asio::io_context io;
    DownloadResult result;
    // If the coroutine ends with an exception, this preset result is kept, and its error text is
    // the one reported.
    result.error = "download failed";
    asio::co_spawn(io, download(request), [&](std::exception_ptr e, DownloadResult r) {
        if (!e)
            result = std::move(r);
    });
    // run returns once the download coroutine completes, since nothing else is posted to io.
    io.run();
    if (!result.ok)
        return fail("import failed: " + result.error);
    const std::string body = std::move(result.body);
    const auto invalid = invalidUtf8Bytes(body);
    const bool hasNodes = !parseSubscriptionBody(body).nodes.empty();
    // Bytes that are not UTF-8, together with no parsable nodes, mean the body is neither a
    // profile nor a node list.
    if (!invalid.empty() && !hasNodes)
        return fail("import failed: the source is not a profile or a node list");
    // A byte that is no UTF-8 would reach the user as a garbled name: it is named, with its line of
    // the download, among the download's faults, and nothing is imported.
    if (!invalid.empty()) {
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string out = "import failed: the download has errors\n";
        for (const auto &[line, byte] : invalid)
            out += "error: " + ProfileError { line, std::string("invalid UTF-8 byte 0x") + hex[byte >> 4] + hex[byte & 15] }.text() + "\n";
        // Drops the last newline so fail's own newline ends the message.
        out.pop_back();
        return fail(out);
    }

    std::string error;
    ImportedProfile imported = buildImportedProfile(source, body, *baseText, name, hasNodes, error);
    // Empty text means buildImportedProfile refused; the fallback covers an empty error message.
    if (imported.text.empty())
        return fail("import failed: " + (error.empty() ? std::string("no nodes in the downloaded list") : error));
    std::vector<ProfileError> problems;
    const Profile parsed = parseProfile(imported.text, problems);
    if (!hasNodes && parsed.subscriptions.empty() && parsed.groups.empty())
        return fail("import failed: no nodes in the downloaded list");
    if (!problems.empty()) {
        // A fault of the download shows in the profile made from it, on a line of that profile;
        // the download's own faults, numbered by its own lines as `check` gives them, are what
        // its author can mend.
        std::string_view ownText = body;
        // body still holds its byte order mark here, so it is stripped again before parsing.
        if (ownText.substr(0, 3) == "\xEF\xBB\xBF")
            ownText.remove_prefix(3);
        std::vector<ProfileError> own;
        // Only a full profile download is parsed on its own; for a node list, own stays empty and
        // the generic message is used.
        if (isProfileText(lines(ownText)))
            parseProfile(ownText, own);
        if (own.empty())
            return fail("import failed: the imported profile is not valid: " + problems.front().text());
        std::string out = "import failed: the downloaded profile has errors\n";
        for (const ProfileError &e : own)
            out += "error: " + e.text() + "\n";
        out.pop_back();
        return fail(out);
    }
    if (hasNodes) {
        // The list just fetched serves `check` and `catalog` of the new profile without a second download.
        SubscriptionDef def;
        def.name = imported.subscription;
        def.url = source;
        // result.body was moved out earlier, so the copy is put back before storing it.
        result.body = body;
        storeDownloadedList(def, result);
    }
    // The new profile goes to standard output; nothing is written to the profile file here.
    std::fwrite(imported.text.data(), 1, imported.text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace refcore
