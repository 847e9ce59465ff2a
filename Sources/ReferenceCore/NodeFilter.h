// A compiled node filter (`policy-regex-filter`, `node-filter`): the same engine and flags as the
// application's checks, searched anywhere in a node name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace refcore {

class NodeFilter {
public:
    // nullopt when the pattern does not compile; an empty pattern passes every name.
    static std::optional<NodeFilter> compile(std::string_view pattern);
    bool matches(std::string_view name) const;

private:
    struct Code;
    std::shared_ptr<Code> m_code; // null: passes everything
};

} // namespace refcore
