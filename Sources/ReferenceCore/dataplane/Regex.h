// PCRE2 patterns, compiled with Unicode properties so \w and \d mean what the app's Qt means.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace palvex::dataplane {

class Regex {
public:
    // nullopt with `error` set when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern, std::string *error = nullptr);
    bool search(std::string_view subject) const; // unanchored, like a node filter

private:
    struct Code;
    std::shared_ptr<Code> m_code;
};

} // namespace palvex::dataplane
