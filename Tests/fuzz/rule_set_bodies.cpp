// A remote rule set's body, as the control side keeps it in the cache and the data plane reads it
// back from there: the input is both a RULE-SET (rules without a policy) and a DOMAIN-SET (one
// name or ".suffix" a line).
//
// Properties: no crash or undefined behaviour; every DOMAIN and DOMAIN-SUFFIX line of the set
// matches its own name, and every name and suffix of the domain set matches too (and a name
// under the suffix), so no line is lost to line ends, spaces, case or a final dot.
#include "FuzzCheck.h"

#include "Download.h"
#include "Text.h"
#include "dataplane/ProfileBridge.h"
#include "dataplane/Rules.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dp = palvex::dataplane;

namespace {

const std::string kUrl = "https://rules.example/set.list";

// A private cache folder, made once; the cached copy's path in it.
const std::string &cachedCopy()
{
    static const std::string *path = [] {
        char pattern[] = "/tmp/palvex-fuzz-rules-XXXXXX";
        static const std::string home = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        });
        auto *cached = new std::string(refcore::ruleSetCachePath(kUrl));
        std::filesystem::create_directories(std::filesystem::path(*cached).parent_path());
        return cached;
    }();
    return *path;
}

dp::RuleLine setRule(dp::RuleType type)
{
    dp::RuleLine rule;
    rule.type = type;
    rule.typeText = type == dp::RuleType::RuleSet ? "RULE-SET" : "DOMAIN-SET";
    rule.value = kUrl;
    rule.policy = "DIRECT";
    return rule;
}

bool matches(const dp::RuleMatcher &matcher, const std::string &host)
{
    dp::MatchInput input;
    input.target.host = host;
    input.target.port = 443;
    return matcher.matchWithoutLookup(input) == 0;
}

// The name as the rules compare it: lower case, no final dot; empty when it is no host name.
std::string nameOf(std::string_view text)
{
    text = refcore::trimSpaces(text);
    if (!dp::isHostName(text))
        return {};
    std::string name = refcore::toLower(text);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    // A literal address is no name: name rules never match it.
    return dp::Target::parse(name).value_or(dp::Target{}).literal ? std::string() : name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    std::ofstream(cachedCopy(), std::ios::binary | std::ios::trunc) << body;
    const dp::RuleSetLoader loader = dp::localRuleSets("/nonexistent/profile.conf");

    const dp::RuleMatcher rules({setRule(dp::RuleType::RuleSet)}, loader);
    const dp::RuleMatcher domains({setRule(dp::RuleType::DomainSet)}, loader);
    FUZZ_CHECK(rules.warnings().empty() && domains.warnings().empty());

    std::string_view rest = body;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = refcore::trimSpaces(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line = refcore::trimSpaces(line.substr(0, line.size() - 1));
        if (line.empty() || line.front() == '#' || line.front() == ';' || line.starts_with("//"))
            continue;
        if (line.front() == '.') {
            if (const std::string suffix = nameOf(line.substr(1)); !suffix.empty()) {
                FUZZ_CHECK(matches(domains, suffix));
                if (suffix.size() < 250)
                    FUZZ_CHECK(matches(domains, "a." + suffix));
            }
        } else if (const std::string name = nameOf(line); !name.empty()) {
            FUZZ_CHECK(matches(domains, name));
        }
        const auto fields = refcore::splitOutsideParens(line);
        if (fields.size() >= 2) {
            const std::string type = refcore::toUpper(fields[0]);
            const std::string name = nameOf(fields[1]);
            if ((type == "DOMAIN" || type == "DOMAIN-SUFFIX") && !name.empty())
                FUZZ_CHECK(matches(rules, name));
        }
    }
    return 0;
}
